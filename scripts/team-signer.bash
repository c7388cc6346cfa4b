# Sourced by the demo and the benchmarks (not run on its own).
#
# make_team_signer BUILD KEY CERT CN DAYS: makes a P-256 code-signing key and
# certificate for the team of the build in BUILD (its CMake cache names the
# team), issued by the build's development root, into the files KEY and CERT
# (what qv_sign takes).
make_team_signer() {
  local build=$1 key=$2 cert=$3 cn=$4 days=$5 team
  team="$(sed -n 's/^QV_TEAM_IDENTIFIER:[A-Z]*=//p' "$build/CMakeCache.txt")"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$key" -out "$cert.csr" \
    -subj "/O=Quoventa Development/OU=$team/CN=$cn" 2>/dev/null
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" >"$cert.ext"
  openssl x509 -req -in "$cert.csr" -CA "$build/dev-signing/root.pem" \
    -CAkey "$build/dev-signing/root.key" -set_serial "0x$(openssl rand -hex 8)" -days "$days" \
    -extfile "$cert.ext" -out "$cert" 2>/dev/null
  rm -f "$cert.csr" "$cert.ext"
}
