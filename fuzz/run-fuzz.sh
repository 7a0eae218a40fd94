#!/usr/bin/env bash
# Builds the fuzzers with clang (own build folder build-fuzz) and runs each
# for SECONDS seconds (default 60): decodeSsr from the committed seed corpus,
# the RTCM 3 framer and ephemeris decoders from frames of the real day's
# ephemeris stream when ../shared/data is there, the ephemeris reader's
# framer and record parsers from its committed seeds, the NTRIP answer
# reading and de-chunking from theirs, the clock and orbit port's number and
# position-line reading from its own. Exits non-zero on any
# finding: crash, sanitizer report, timeout or memory limit.
set -euo pipefail
seconds=${1:-60}
cd "$(dirname "$0")/.."
build=build-fuzz
data=${ZEB_TEST_DATA:-../shared/data}

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZEB_BUILD_FUZZ=ON \
  -DZEB_BUILD_TESTS=OFF -DZEB_BUILD_BENCH=OFF -DZEB_WITH_GUI=OFF >/dev/null
cmake --build "$build" --target ssr_decode_fuzz rtcm3_eph_fuzz eph_reader_fuzz ntrip_answer_fuzz \
  clock_line_fuzz -j "$(nproc)"

# The fuzzer adds what it finds to its corpus folder: work on copies so that
# the committed seeds stay as they are. Findings land in build-fuzz/fuzz/.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/ssr" "$work/rtcm3" "$work/eph" "$work/ntrip" "$work/clock"
cp fuzz/corpus/* "$work/ssr/"
cp fuzz/corpus-eph/* "$work/eph/"
cp fuzz/ntrip-corpus/* "$work/ntrip/"
cp fuzz/corpus-clock/* "$work/clock/"
# Seeds of the RTCM 3 fuzzer: runs of real frames cut from the day's stream
# (kept in the temporary folder; the data stays out of the repository), and
# one byte when the data is missing.
stream="$data/2023-001/ephemeris-stream.rtcm3"
if [ -r "$stream" ]; then
  for offset in 0 2211 40000 200000 478000; do
    head -c "$((offset + 2048))" "$stream" | tail -c 2048 >"$work/rtcm3/day-$offset"
  done
else
  printf '\323' >"$work/rtcm3/preamble"
fi
# A small quarantine keeps the resident size flat over long runs (the decoders
# allocate nothing; the default 256 MB quarantine only fills up with the
# fuzzer's own allocations). Options given by the caller take precedence.
export ASAN_OPTIONS="quarantine_size_mb=32:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"

# fuzz <target> <corpus> <what>
fuzz() {
  local target=$1 corpus=$2 what=$3 status=0
  local log="$build/fuzz/$target.log"
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=5 \
    -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$build/fuzz/" "$corpus" \
    >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "$what fuzzing: finding (exit $status), see $log and $build/fuzz/" >&2
    exit 1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "$what fuzzing: ${runs:-?} executions ran clean in $seconds s"
}
fuzz ssr_decode_fuzz "$work/ssr" decodeSsr
fuzz rtcm3_eph_fuzz "$work/rtcm3" "RTCM 3 ephemeris"
fuzz eph_reader_fuzz "$work/eph" "Ephemeris reader"
fuzz ntrip_answer_fuzz "$work/ntrip" "NTRIP answer"
fuzz clock_line_fuzz "$work/clock" "Clock port line"
