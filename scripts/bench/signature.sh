#!/usr/bin/env bash
# Signature check of a 256 MiB signed file (the platform verifier on a
# descriptor, bench/signature) against `openssl dgst -sha256` of the same
# file, with the peak memory of each.
#
#   scripts/bench/signature.sh BUILD_FOLDER     (BENCH_ROUNDS: how many)
#
# The file is signed with tools/qv_sign, so it has whatever form the signer
# writes. Rounds are interleaved (the order turns each round); each figure is
# the median over the rounds, the file being in the page cache throughout.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.bash"

build=${1:?usage: signature.sh BUILD_FOLDER}
rounds=${BENCH_ROUNDS:-7}
verify="$build/bench/signature/qv_bench_verify"
for tool in "$verify" "$build/tools/qv_sign/qv_sign" /usr/bin/time; do
  [ -x "$tool" ] || { echo "signature: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qv-bench-signature.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/keys"
bench_make_signer "$build" "$work/keys"
head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/unsigned"
bench_sign "$build" "$work/keys" "$work/unsigned" "$work/signed"
rm -f "$work/unsigned"
file="$work/signed"
cat "$file" >/dev/null

# The peers, as commands /usr/bin/time can start.
run_verify=("$verify" "$file")
run_dgst=(openssl dgst -sha256 "$file")

# Runs one peer once; appends its time (ms) and peak memory (KiB) to the
# peer's lists.
declare -A times memory
measure() {
  local peer=$1 start end
  local -n command=$peer
  start=$(bench_now_us)
  /usr/bin/time -f %M -o "$work/peak" "${command[@]}" >/dev/null ||
    { echo "signature: $peer failed" >&2; exit 1; }
  end=$(bench_now_us)
  times[$peer]+="$(awk -v d=$((end - start)) 'BEGIN { printf "%.1f", d / 1000 }') "
  memory[$peer]+="$(tail -n 1 "$work/peak") "
}

peers=(run_verify run_dgst)
for ((r = 0; r < rounds; ++r)); do
  for ((k = 0; k < ${#peers[@]}; ++k)); do
    measure "${peers[$(((k + r) % ${#peers[@]}))]}"
  done
done

# shellcheck disable=SC2086
verify_ms=$(bench_median ${times[run_verify]})
# shellcheck disable=SC2086
dgst_ms=$(bench_median ${times[run_dgst]})
# shellcheck disable=SC2086
verify_kib=$(bench_median ${memory[run_verify]})
# shellcheck disable=SC2086
dgst_kib=$(bench_median ${memory[run_dgst]})

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
printf 'signature check of a 256 MiB signed file: median of %d interleaved rounds\n' "$rounds"
printf '  %-34s %9s %10s %14s\n' "" "ms" "x dgst" "peak MiB"
printf '  %-34s %9.1f %9sx %14s\n' "openssl dgst -sha256" "$dgst_ms" "1.00" "$(mib "$dgst_kib")"
printf '  %-34s %9.1f %9sx %14s\n' "platform verifier (descriptor)" "$verify_ms" \
  "$(bench_ratio "$verify_ms" "$dgst_ms")" "$(mib "$verify_kib")"
printf '  verifier / dgst: %sx (goal <= 1.15), verifier peak %s MiB (goal <= 32)\n' \
  "$(bench_ratio "$verify_ms" "$dgst_ms")" "$(mib "$verify_kib")"
