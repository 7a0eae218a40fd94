#!/usr/bin/env bash
# End-to-end latency of `zeb -nw` over loopback: an epoch of 31 GPS + 24
# GLONASS satellites from the clock feeder to the last byte of its 4056 and
# 4057 frames at both casters (streams IGS05 and ETRF2000), 500 epochs, once
# with no output files and once with all of them (input copies, correction
# logs, Clock RINEX, SP3). Target: median under 1 ms, 99th percentile under
# 3 ms for the later of the two casters, beyond the 10 ms settle time
# (clkSettle) that ends each epoch.
#
# Arguments are passed to the program instead (one run), for example
#   bash bench/latency.sh --epochs 100 --files rinex --trace
# Environment: ZEB_BUILD_DIR (default: build), ZEB_TEST_DATA (default:
# ../shared/data).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEB_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target zeb latency_bench -j"$(nproc)" >/dev/null
bench=$build/bench/latency_bench

if [ $# -gt 0 ]; then
  exec "$bench" "$@"
fi
status=0
for files in "" "--files"; do
  rc=0
  "$bench" $files || rc=$?
  [ "$rc" -le "$status" ] || status=$rc
  echo
done
exit "$status"
