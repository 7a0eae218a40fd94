#!/usr/bin/env bash
# Installs what is missing, builds ZEB and runs the whole test suite: the
# normal build, a sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer),
# a ThreadSanitizer build and bounded fuzzing runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)

# The real GNSS data: ZEB_TEST_DATA, else ../shared/data beside this folder,
# else beside the repository this clone was made from (a local clone made
# elsewhere). Without it the real-data tests are skipped, and this says so.
if [ -z "${ZEB_TEST_DATA:-}" ] && [ ! -d ../shared/data ]; then
  origin=$(git remote get-url origin 2>/dev/null || true)
  if [ -n "$origin" ] && [ -d "$origin/../shared/data" ]; then
    ZEB_TEST_DATA=$(cd "$origin/../shared/data" && pwd)
    export ZEB_TEST_DATA
  fi
fi
if [ -n "${ZEB_TEST_DATA:-}" ] || [ -d ../shared/data ]; then
  echo "Real GNSS data: ${ZEB_TEST_DATA:-$(cd ../shared/data && pwd)}"
else
  echo "Real GNSS data not found (set ZEB_TEST_DATA): the real-data tests are skipped"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZEB_SANITIZE=address,undefined \
  -DZEB_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 900)

# ThreadSanitizer build (skipped with ZEB_TSAN=0). Debian's Qt is not built
# with it, so only instrumented code is checked; what Qt orders internally is
# marked where the code hands objects over, and the one Qt mechanism left is
# in tools/tsan-suppressions.txt.
if [ "${ZEB_TSAN:-1}" = 1 ]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_SANITIZE=thread \
    -DZEB_BUILD_BENCH=OFF
  cmake --build build-tsan -j "$jobs"
  (cd build-tsan && TSAN_OPTIONS="ignore_noninstrumented_modules=1:halt_on_error=1:suppressions=$PWD/../tools/tsan-suppressions.txt" \
    ctest --output-on-failure -j "$jobs" --timeout 900)
fi

if [ -x fuzz/run-fuzz.sh ] || [ -f fuzz/run-fuzz.sh ]; then
  bash fuzz/run-fuzz.sh 60
fi
echo "All tests passed."
