#!/usr/bin/env bash
# Idle cost of `zeb -nw`: with the ephemeris server, the clock feeder and both
# casters connected and no input for a while (default 20 s), the CPU time zeb
# uses (utime + stime from /proc/PID/stat), with a per-thread breakdown.
# Target: under 0.5 % of one core.
#
# Environment: ZEB_BUILD_DIR (default: build), ZEB_TEST_DATA (default:
# ../shared/data), ZEB_IDLE_SECONDS (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEB_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target zeb latency_bench -j"$(nproc)" >/dev/null
exec "$build/bench/latency_bench" --idle "${ZEB_IDLE_SECONDS:-20}" "$@"
