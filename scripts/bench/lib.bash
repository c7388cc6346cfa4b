# Shared by the benchmark sections (sourced, not run: scripts/bench.sh runs
# only the *.sh files here). Times are wall-clock milliseconds.

source "$(dirname "${BASH_SOURCE[0]}")/../team-signer.bash"

# Microseconds since an arbitrary start, from bash itself:
# reading the clock starts no process.
bench_now_us() {
  local t=${EPOCHREALTIME/[.,]/}
  echo $((10#$t))
}

# The median of the numbers given as arguments.
bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Times the commands (function names) given after ROUNDS and RUNS: in each
# round every command runs RUNS times, the runs of all commands interleaved one
# by one (the order turning each time), so that every command meets the same
# load of the machine. Fills bench_times[command] with one figure per round,
# the mean time of one run in milliseconds. A run that fails stops the
# benchmark: a figure of a failing run would mean nothing.
declare -A bench_times
bench_interleaved() {
  local rounds=$1 runs=$2
  shift 2
  local commands=("$@") n=$# r i k command start end
  local -A sum
  for ((r = 0; r < rounds; ++r)); do
    sum=()
    for ((i = 0; i < runs; ++i)); do
      for ((k = 0; k < n; ++k)); do
        command=${commands[$(((k + i + r) % n))]}
        start=${EPOCHREALTIME/[.,]/}
        "$command" >/dev/null 2>&1 || { echo "bench: run failed ($?): $command" >&2; exit 1; }
        end=${EPOCHREALTIME/[.,]/}
        sum[$command]=$((${sum[$command]:-0} + 10#$end - 10#$start))
      done
    done
    for command in "${commands[@]}"; do
      bench_times[$command]+="$(awk -v d="${sum[$command]}" -v n="$runs" 'BEGIN { printf "%.3f", d / n / 1000 }') "
    done
  done
}

# a / b with two decimals.
bench_ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}

# Makes a code-signing key and certificate for the team of the build in
# `build`, issued by the build's development root, into `folder`:
# folder/signer.key and folder/signer.pem (what qv_sign takes).
bench_make_signer() {
  make_team_signer "$1" "$2/signer.key" "$2/signer.pem" "Quoventa Bench Installer" 2
}

# Signs `input` into `output` with the signer made by bench_make_signer.
bench_sign() {
  local build=$1 folder=$2 input=$3 output=$4
  "$build/tools/qv_sign/qv_sign" --key "$folder/signer.key" --chain "$folder/signer.pem" \
    --out "$output" "$input"
}
