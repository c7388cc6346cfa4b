#!/usr/bin/env bash
# CopyFolder, MergeFolder and RemoveAll of a chain of folders with two small
# files at every level, at 2,500 to 20,000 levels: the time of each, the median
# of interleaved rounds, and how it grows with four times the depth (the goal:
# at most about five times as long).
# The trees lie in a tmpfs folder: on a disk file system the kernel's search
# for free inodes, which grows with how many were freed lately, would be
# measured along with the copy.
# Usage: scripts/bench/tree_copy.sh BUILD_DIR   (a Release build with QV_BUILD_BENCH=ON)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
program="$build/bench/tree_copy/qv_bench_tree_copy"
rounds=3
depths=(2500 5000 10000 20000)
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/qv-bench-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A figures
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < ${#depths[@]}; i++)); do  # each round starts with the next depth
    d=${depths[(r + i) % ${#depths[@]}]}
    folder=$(mktemp -d "$work/run.XXXXXX")
    while read -r what seconds; do
      figures[$what-$d]+="$seconds "
    done < <("$program" "$folder" "$d")
    rm -rf "$folder"
  done
done

printf '\nchains with two small files at every level, in %s; medians of %d interleaved rounds\n' "$base" "$rounds"
printf '  %-8s %10s %10s %10s\n' levels "copy s" "merge s" "remove s"
declare -A median_of
for d in "${depths[@]}"; do
  for what in copy merge remove; do
    # shellcheck disable=SC2086
    median_of[$what-$d]=$(printf '%s\n' ${figures[$what-$d]} | median)
  done
  printf '  %-8s %10.3f %10.3f %10.3f\n' "$d" "${median_of[copy-$d]}" "${median_of[merge-$d]}" "${median_of[remove-$d]}"
done
for what in copy merge remove; do
  awk -v w="$what" -v a="${median_of[$what-2500]}" -v b="${median_of[$what-10000]}" \
      -v c="${median_of[$what-5000]}" -v e="${median_of[$what-20000]}" \
    'BEGIN { printf "  goal, %s: 4x the depth costs <= 5x: 2,500 to 10,000 levels x%.1f, 5,000 to 20,000 levels x%.1f\n",
             w, (a > 0 ? b / a : 0), (c > 0 ? e / c : 0) }'
done
