#!/usr/bin/env bash
# Benchmarks for the team, never run by CI: builds a Release copy with the
# benchmark programs, then runs every section in scripts/bench/ against it.
# Each section prints medians of interleaved rounds beside its peers.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TEST_HOOKS=ON \
      -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"

for section in scripts/bench/*.sh; do
  [ -e "$section" ] || continue
  echo "== $(basename "$section" .sh)"
  bash "$section" "$PWD/$dir"
done
