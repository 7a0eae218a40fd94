#!/usr/bin/env bash
# The whole shared day through zeb -nw with its precise orbits and clocks
# from the upstream IGS SSR stream (centre of mass) of 2023-001, served by the
# replay's caster epoch by epoch in step with the ephemeris; the RTCM-SSR
# (phase centre) and IGS-SSR uploads it writes carry Debian's rnx2rtkp in
# static PPP on NIST (GPS+GLONASS+Galileo) to within 1.5 cm of the
# precise-orbit run at the end of the day.
# Binaries of the build folder $1; exit 77 (skipped) without the real data.
set -uo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
data=${ZEB_TEST_DATA:-$2}
day=$data/2023-001
if [ ! -r "$day/NIST00USA_R_20230010000_01D_30S_MO.rnx.gz" ] || [ ! -r "$day/ssr-upstream-igs-com.rtcm3" ]; then
  echo "real data 2023-001 not found in $data: set ZEB_TEST_DATA to the shared data folder"
  exit 77
fi
command -v rnx2rtkp >/dev/null || { echo "rnx2rtkp not installed (tools/install-deps.sh)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source_dir"

bash tools/rover/replay-day.sh --out "$work/igs" --upstream "$day/ssr-upstream-igs-com.rtcm3" \
  --build "$build" --data "$data" || { echo "FAIL: replay of the upstream stream"; exit 1; }
bash tools/rover/rover.sh --out "$work/rover-igs" --data "$data" --systems gre --no-broadcast \
  --rtcm-ssr "$work/igs/RTCMSSR.rtcm" --igs-ssr "$work/igs/IGSSSR.rtcm" >"$work/rover-igs.txt" 2>&1
tail -4 "$work/rover-igs.txt"

python3 - "$work/rover-igs.txt" <<'PY'
import sys
final = {}
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) >= 3 and f[0] in ('rtcm-ssr', 'igs-ssr'):
        try:
            final[f[0]] = float(f[2])
        except ValueError:
            pass
ok = True
for run in ('rtcm-ssr', 'igs-ssr'):
    if run not in final:
        print('FAIL: %s has no solution' % run); ok = False
    elif not final[run] <= 1.5:
        print('FAIL: %s ends %.2f cm from the precise run (limit 1.5 cm)' % (run, final[run])); ok = False
sys.exit(0 if ok else 1)
PY
