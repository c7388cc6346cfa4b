# Shared by the benchmark sections (sourced, not run: scripts/bench.sh runs
# only the *.sh files here). Times are wall-clock milliseconds.

# Milliseconds since an arbitrary start, with microseconds, from bash itself:
# reading the clock starts no process.
bench_now_ms() {
  local t=${EPOCHREALTIME/[.,]/}
  echo $((10#$t))
}

# The median of the numbers given as arguments.
bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs "$@" `count` times with no output and prints the mean time of one run
# in milliseconds. A run that fails stops the benchmark: a figure of a failing
# run would mean nothing.
bench_time_runs() {
  local count=$1
  shift
  local start end i
  start=$(bench_now_ms)
  for ((i = 0; i < count; ++i)); do
    "$@" >/dev/null 2>&1 || { echo "bench: run failed ($?): $*" >&2; exit 1; }
  done
  end=$(bench_now_ms)
  awk -v d=$((end - start)) -v n="$count" 'BEGIN { printf "%.3f", d / n / 1000 }'
}

# a / b with two decimals.
bench_ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}

# Makes a code-signing key and certificate for the team of the build in
# `build`, issued by the build's development root, into `folder`:
# folder/signer.key and folder/signer.pem (what qv_sign takes).
bench_make_signer() {
  local build=$1 folder=$2 team
  team="$(sed -n 's/^QV_TEAM_IDENTIFIER:[A-Z]*=//p' "$build/CMakeCache.txt")"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$folder/signer.key" -out "$folder/signer.csr" \
    -subj "/O=Quoventa Development/OU=$team/CN=Quoventa Bench Installer" 2>/dev/null
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" >"$folder/signer.ext"
  openssl x509 -req -in "$folder/signer.csr" -CA "$build/dev-signing/root.pem" \
    -CAkey "$build/dev-signing/root.key" -set_serial "0x$(openssl rand -hex 8)" -days 2 \
    -extfile "$folder/signer.ext" -out "$folder/signer.pem" 2>/dev/null
}

# Signs `input` into `output` with the signer made by bench_make_signer.
bench_sign() {
  local build=$1 folder=$2 input=$3 output=$4
  "$build/tools/qv_sign/qv_sign" --key "$folder/signer.key" --chain "$folder/signer.pem" \
    --out "$output" "$input"
}
