#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build and one under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for variant in normal sanitize; do
  dir="build/test-$variant"
  # The sanitizer build is unoptimised: it compiles faster and its reports
  # point at the right lines.
  sanitize=OFF build_type=RelWithDebInfo
  [ "$variant" = sanitize ] && sanitize=ON build_type=Debug
  echo "== $variant build"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DQV_TEST_HOOKS=ON \
        -DQV_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $variant tests"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300) || status=1
done
exit $status
