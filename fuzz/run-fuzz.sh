#!/usr/bin/env bash
# Builds the decodeSsr fuzzer with clang (own build folder build-fuzz) and runs
# it for SECONDS seconds (default 60) from the committed seed corpus. Exits
# non-zero on any finding: crash, sanitizer report, timeout or memory limit.
set -euo pipefail
seconds=${1:-60}
cd "$(dirname "$0")/.."
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZEB_BUILD_FUZZ=ON \
  -DZEB_BUILD_TESTS=OFF -DZEB_BUILD_BENCH=OFF -DZEB_WITH_GUI=OFF >/dev/null
cmake --build "$build" --target ssr_decode_fuzz -j "$(nproc)"

# The fuzzer adds what it finds to its corpus folder: work on a copy so that
# the committed seeds stay as they are. Findings land in build-fuzz/fuzz/.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/* "$work/"
log="$build/fuzz/ssr_decode_fuzz.log"
# A small quarantine keeps the resident size flat over long runs (the decoder
# allocates nothing; the default 256 MB quarantine only fills up with the
# fuzzer's own allocations). Options given by the caller take precedence.
export ASAN_OPTIONS="quarantine_size_mb=32:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
status=0
"$build/fuzz/ssr_decode_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=5 \
  -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$build/fuzz/" "$work" \
  >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "decodeSsr fuzzing: finding (exit $status), see $log and $build/fuzz/" >&2
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
echo "decodeSsr fuzzing: ${runs:-?} executions ran clean in $seconds s"
