#!/usr/bin/env bash
# Side-by-side figures of two zeb programs, end to end through `zeb -nw` on
# the real day (bench/latency.cpp plays every peer): the same set-ups, run in
# interleaved rounds (base, new, base, new, ...) so that both see the same
# machine, and the median of the rounds per figure.
#
#   bash bench/compare.sh BASE_ZEB [NEW_ZEB [MORE_ZEB ...]]
#
# NEW_ZEB defaults to this tree's build. With more than two programs every
# one of them takes its turn in each round (names in ZEB_COMPARE_NAMES,
# space-separated; default base, new, then p3, p4, ...). Set-ups (each a
# latency_bench run):
#   4056-closed       two 4056 streams (GPS+GLONASS), closed loop, clkSettle 0
#   4056-pipe8        the same with 8 epochs in flight
#   4056-settle10     closed loop with the default clkSettle (10 ms)
#   std-closed        RTCM-SSR + IGS-SSR, GPS+GLONASS+Galileo, antenna file,
#                     closed loop, clkSettle 0, files off
#   std-files         the same with every file on
#   std-settle10      the standard pair with the default clkSettle
#   std-pipe8         the standard pair with 8 epochs in flight
# with ZEB_COMPARE_DAY=1 the whole day at 1 s epochs, closed loop (4056-day,
# std-day) for the memory figure, and with ZEB_COMPARE_STREAMS=1 one stream
# against 16 (RTCM-SSR and IGS-SSR in turn, files on, closed loop, default
# clkSettle: std-1, std-16); a program with fewer streams fails those.
#
# Environment: ZEB_BUILD_DIR (default: build), ZEB_TEST_DATA (default:
# ../shared/data), ZEB_COMPARE_ROUNDS (default 3), ZEB_COMPARE_EPOCHS
# (default 3000), ZEB_COMPARE_ONLY (space-separated set-up names),
# ZEB_COMPARE_ARGS (more latency_bench options for every set-up, such as
# --spin: casters that do not sleep, so that zeb's writes do not pay for
# waking them).
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: compare.sh BASE_ZEB [NEW_ZEB [MORE_ZEB ...]]" >&2; exit 2; }
build=${ZEB_BUILD_DIR:-build}
cmake --build "$build" --target zeb latency_bench -j"$(nproc)" >/dev/null
programs=("$@")
[ ${#programs[@]} -ge 2 ] || programs+=("$PWD/$build/zeb")
read -r -a names <<<"${ZEB_COMPARE_NAMES:-}"
for i in "${!programs[@]}"; do
  if [ -z "${names[$i]:-}" ]; then
    case $i in 0) names[$i]=base ;; 1) names[$i]=new ;; *) names[$i]=p$((i + 1)) ;; esac
  fi
done
bench=$build/bench/latency_bench
rounds=${ZEB_COMPARE_ROUNDS:-3}
epochs=${ZEB_COMPARE_EPOCHS:-3000}
std="--formats RTCM-SSR,IGS-SSR"

declare -A setups=(
  [4056-closed]="--in-flight 1 --settle 0 --epochs $epochs"
  [4056-pipe8]="--in-flight 8 --settle 0 --epochs $epochs"
  [4056-settle10]="--in-flight 1 --epochs $((epochs / 3))"
  [std-closed]="$std --in-flight 1 --settle 0 --epochs $epochs"
  [std-files]="$std --in-flight 1 --settle 0 --files --epochs $epochs"
  [std-settle10]="$std --in-flight 1 --epochs $((epochs / 3))"
  [std-pipe8]="$std --in-flight 8 --settle 0 --epochs $epochs"
  [4056-day]="--in-flight 1 --settle 0 --epochs 86370"
  [std-day]="$std --in-flight 1 --settle 0 --epochs 86370"
  [std-1]="$std --streams 1 --in-flight 1 --files --epochs $((epochs / 3))"
  [std-16]="$std --streams 16 --in-flight 1 --files --epochs $((epochs / 3))"
)
order="4056-closed 4056-pipe8 4056-settle10 std-closed std-files std-settle10 std-pipe8"
[ "${ZEB_COMPARE_DAY:-0}" = 1 ] && order="$order 4056-day std-day"
[ "${ZEB_COMPARE_STREAMS:-0}" = 1 ] && order="$order std-1 std-16"
order=${ZEB_COMPARE_ONLY:-$order}

results=$(mktemp /tmp/zeb-compare.XXXXXX)
for i in "${!programs[@]}"; do echo "compare: ${names[$i]} ${programs[$i]}"; done
echo "compare: $rounds rounds, results in $results"
for round in $(seq "$rounds"); do
  for setup in $order; do
    for i in "${!programs[@]}"; do
      side=${names[$i]}
      zeb=${programs[$i]}
      # shellcheck disable=SC2086
      line=$("$bench" --zeb "$zeb" --label "$setup/$side" ${setups[$setup]} ${ZEB_COMPARE_ARGS:-} 2>&1 | grep '^result:' || true)
      [ -n "$line" ] || line="result: label=$setup/$side failed=1"
      echo "$line" | tee -a "$results" | sed "s/^/compare: round $round: /" >&2
    done
  done
done

# Median over the rounds of each figure, per set-up and side.
awk -v order="$order" -v sides="${names[*]}" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    if (n == 0) return "-"
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  # "min-max" of the rounds: the spread beside the median.
  function spread(list,   n, a, i, lo, hi) {
    n = split(list, a, " ")
    if (n == 0) return "-"
    lo = hi = a[1] + 0
    for (i = 2; i <= n; ++i) { if (a[i] + 0 < lo) lo = a[i] + 0; if (a[i] + 0 > hi) hi = a[i] + 0 }
    return lo "-" hi
  }
  /^result:/ {
    delete f
    for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
    key = f["label"]
    if ("failed" in f) { failed[key]++; next }
    cpu[key] = cpu[key] " " f["sched_us"]; rate[key] = rate[key] " " f["rate"]
    med[key] = med[key] " " f["median_ms"]; p99[key] = p99[key] " " f["p99_ms"]
    smed[key] = smed[key] " " f["socket_median_ms"]; sp99[key] = sp99[key] " " f["socket_p99_ms"]
    growth[key] = growth[key] " " (f["rss_end_kb"] - f["rss_start_kb"])
    rss[key] = rss[key] " " f["rss_end_kb"]; missing[key] += f["missing"]
  }
  END {
    printf "%-14s %-5s %10s %13s %10s %10s %10s %10s %10s %10s %10s %s\n", "set-up", "zeb", "CPU us/ep", "CPU min-max", "epochs/s", "socket med", "socket p99", "read med", "read p99", "RSS kB", "growth kB", "missing/failed"
    n = split(order, names, " ")
    m = split(sides, side, " ")
    for (k = 1; k <= n; ++k) for (s = 1; s <= m; ++s) {
      key = names[k] "/" side[s]
      printf "%-14s %-5s %10s %13s %10s %10s %10s %10s %10s %10s %10s %d/%d\n", names[k], side[s], median(cpu[key]), spread(cpu[key]), median(rate[key]), median(smed[key]), median(sp99[key]), median(med[key]), median(p99[key]), median(rss[key]), median(growth[key]), missing[key], failed[key]
    }
  }' "$results"
