#!/usr/bin/env bash
# Benchmarks for the team, never run by CI: builds a Release copy with the
# benchmark programs, then runs every section in scripts/bench/ against it.
# Each section prints medians of interleaved rounds beside its peers.
# BENCH_JOBS limits the build jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
# Needed by the benchmarks only: /usr/bin/time, for peak memory.
if ! dpkg-query -W -f='${Status}' time 2>/dev/null | grep -q 'install ok installed'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends time >/dev/null
fi
# The benchmarks run under a temporary platform root (the test hooks), and
# measure the copy of libcrypto linked in that a Setup shipped in an update
# bundle carries.
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TEST_HOOKS=ON \
      -DQV_STATIC_LIBCRYPTO=ON -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "${BENCH_JOBS:-$(nproc)}"

for section in scripts/bench/*.sh; do
  [ -e "$section" ] || continue
  echo "== $(basename "$section" .sh)"
  bash "$section" "$PWD/$dir"
done
