#!/usr/bin/env bash
# The whole shared day through zeb -nw with its precise orbits and clocks
# from an upstream state-space stream of 2023-001, served by the replay's
# caster epoch by epoch in step with the ephemeris: the IGS SSR stream
# (centre of mass) and the RTCM SSR stream (phase centre).
#   The RTCM-SSR (phase centre) and IGS-SSR (centre of mass) uploads carry
#     Debian's rnx2rtkp in static PPP on NIST (GPS+GLONASS+Galileo) to
#     within 1.5 cm of the precise-orbit run at the end of the day;
#   the SP3 and Clock RINEX files written from either stream keep within
#     3 mm and 0.01 ns of the precise file at its epochs.
# Binaries of the build folder $1; exit 77 (skipped) without the real data.
set -uo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
data=${ZEB_TEST_DATA:-$2}
day=$data/2023-001
for f in NIST00USA_R_20230010000_01D_30S_MO.rnx.gz ssr-upstream-igs-com.rtcm3 ssr-upstream-rtcm-apc.rtcm3; do
  if [ ! -r "$day/$f" ]; then
    echo "real data 2023-001 not found in $data: set ZEB_TEST_DATA to the shared data folder"
    exit 77
  fi
done
command -v rnx2rtkp >/dev/null || { echo "rnx2rtkp not installed (tools/install-deps.sh)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source_dir"

bash tools/rover/replay-day.sh --out "$work/igs" --upstream "$day/ssr-upstream-igs-com.rtcm3" \
  --build "$build" --data "$data" >"$work/replay-igs.txt" 2>&1 &
ri=$!
bash tools/rover/replay-day.sh --out "$work/rtcm" --upstream "$day/ssr-upstream-rtcm-apc.rtcm3" \
  --build "$build" --data "$data" >"$work/replay-rtcm.txt" 2>&1 &
rr=$!
wait "$ri" || { echo "FAIL: replay of the IGS SSR stream"; tail -3 "$work/replay-igs.txt"; exit 1; }
wait "$rr" || { echo "FAIL: replay of the RTCM SSR stream"; tail -3 "$work/replay-rtcm.txt"; exit 1; }

for run in igs rtcm; do
  bash tools/rover/rover.sh --out "$work/rover-$run" --data "$data" --systems gre --no-broadcast \
    --rtcm-ssr "$work/$run/RTCMSSR.rtcm" --igs-ssr "$work/$run/IGSSSR.rtcm" >"$work/rover-$run.txt" 2>&1 &
done
wait

files=0
for run in igs rtcm; do
  echo "== from the $run stream: SP3 and Clock RINEX against the precise file"
  python3 tools/rover/precisecheck.py --sp3 "$day/COD0OPSFIN_20230010000_01D_05M_ORB.SP3" \
    --written-sp3 "$work/$run"/*.sp3 --written-clk "$work/$run"/*.clk \
    --max-position 3 --max-clock 0.01 || files=1
  echo "== from the $run stream: rover"
  tail -3 "$work/rover-$run.txt"
done

python3 - "$work" <<'PY'
import sys
ok = True
for stream in ('igs', 'rtcm'):
    final = {}
    for line in open('%s/rover-%s.txt' % (sys.argv[1], stream)):
        f = line.split()
        if len(f) >= 3 and f[0] in ('rtcm-ssr', 'igs-ssr'):
            try:
                final[f[0]] = float(f[2])
            except ValueError:
                pass
    for run in ('rtcm-ssr', 'igs-ssr'):
        if run not in final:
            print('FAIL: %s stream, %s upload: no solution' % (stream, run)); ok = False
        elif not final[run] <= 1.5:
            print('FAIL: %s stream, %s upload ends %.2f cm from the precise run (limit 1.5 cm)'
                  % (stream, run, final[run])); ok = False
sys.exit(0 if ok else 1)
PY
figures=$?
[ "$files" -eq 0 ] || echo "FAIL: the SP3 or Clock RINEX files are off (see above)"
[ "$figures" -eq 0 ] && [ "$files" -eq 0 ]
