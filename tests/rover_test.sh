#!/usr/bin/env bash
# The whole shared day through zeb -nw and the real rover: Debian's rnx2rtkp
# in static PPP on NIST 2023-001 with ZEB's RTCM-SSR and IGS-SSR uploads.
#   GPS+GLONASS without URA: final 3D within 1.5 cm of the precise run, and
#     within 10 cm of its final position no later than 75 min after the
#     precise run itself;
#   GPS+GLONASS with URA 25 mm: within 0.6 cm, no later than 15 min after it;
#   GPS+Galileo without URA: within 2 cm;
#   GPS+GLONASS with an IOD hold-off of 60 s: no worse than without it;
#   the rover's own satellite positions (single point, RTCM-SSR, 12-13 h):
#     radial within 2 mm, along and cross within 35 mm, clock within 0.01 ns
#     of the precise orbit at the antenna phase centre.
# Binaries of the build folder $1; exit 77 (skipped) without the real data.
set -uo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
data=${ZEB_TEST_DATA:-$2}
day=$data/2023-001
if [ ! -r "$day/NIST00USA_R_20230010000_01D_30S_MO.rnx.gz" ]; then
  echo "real data 2023-001 not found in $data: set ZEB_TEST_DATA to the shared data folder"
  exit 77
fi
command -v rnx2rtkp >/dev/null || { echo "rnx2rtkp not installed (tools/install-deps.sh)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source_dir"

bash tools/rover/replay-day.sh --out "$work/ura0" --build "$build" --data "$data" &
r0=$!
bash tools/rover/replay-day.sh --out "$work/ura25" --ura 25 --build "$build" --data "$data" &
r25=$!
bash tools/rover/replay-day.sh --out "$work/hold" --iod-delay 60 --build "$build" --data "$data" &
rh=$!
wait "$r0" || { echo "FAIL: replay without URA"; exit 1; }
wait "$r25" || { echo "FAIL: replay with URA"; exit 1; }
wait "$rh" || { echo "FAIL: replay with the hold-off"; exit 1; }

run_rover() {  # name systems uploads-folder
  bash tools/rover/rover.sh --out "$work/rover-$1" --data "$data" --systems "$2" --no-broadcast \
    --rtcm-ssr "$3/RTCMSSR.rtcm" --igs-ssr "$3/IGSSSR.rtcm" >"$work/rover-$1.txt" 2>&1
}
run_rover gr "gr" "$work/ura0" &
p1=$!
run_rover gr-ura "gr" "$work/ura25" &
p2=$!
run_rover ge "ge" "$work/ura0" &
p3=$!
run_rover gr-hold "gr" "$work/hold" &
p4=$!
wait "$p1"; wait "$p2"; wait "$p3"; wait "$p4"
for run in gr gr-ura ge gr-hold; do echo "== $run"; tail -5 "$work/rover-$run.txt"; done

# The rover's satellite positions at their transmission times.
mkdir -p "$work/trace"
gunzip -c "$day/NIST00USA_R_20230010000_01D_30S_MO.rnx.gz" >"$work/trace/nist.rnx"
cp "$work/ura0/RTCMSSR.rtcm" "$work/trace/ssr.rtcm3"  # the rover knows RTCM by its name
cat >"$work/trace/spp.conf" <<'CONF'
pos1-posmode       =single
pos1-frequency     =l1+l2
pos1-elmask        =10
pos1-ionoopt       =dual-freq
pos1-tropopt       =saas
pos1-sateph        =brdc+ssrapc
pos1-navsys        =11
out-solformat      =xyz
CONF
(cd "$work/trace" && rnx2rtkp -k spp.conf -x 4 -ts 2023/01/01 12:00:00 -te 2023/01/01 13:00:00 \
  -o spp.pos nist.rnx "$day/BRDC00IGS_R_20230010000_01D_MN.rnx" ssr.rtcm3 >/dev/null 2>&1)
trace=0
python3 tools/rover/tracecheck.py "$work/trace/spp.pos.trace" \
  --sp3 "$day/COD0OPSFIN_20230010000_01D_05M_ORB.SP3" \
  --antex "$data/antennas/igs20-2023001-subset.atx" \
  --max-radial 2 --max-along 35 --max-cross 35 --max-clock 0.01 || trace=$?

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]

def table(name):
    rows = {}
    for line in open('%s/rover-%s.txt' % (work, name)):
        f = line.split()
        if len(f) >= 4 and f[0] in ('precise', 'rtcm-ssr', 'igs-ssr'):
            try:
                final = float(f[2])
            except ValueError:
                continue
            within = float(f[3]) if f[3] != 'never' and len(f) > 4 else None
            rows[f[0]] = (final, within)
    return rows

ok = True
def check(name, limit_cm, lag_min):
    global ok
    rows = table(name)
    precise = rows.get('precise', (None, None))[1]
    for run in ('rtcm-ssr', 'igs-ssr'):
        if run not in rows:
            print('FAIL: %s %s has no solution' % (name, run)); ok = False; continue
        final, within = rows[run]
        if not final <= limit_cm:
            print('FAIL: %s %s ends %.2f cm from the precise run (limit %.1f cm)' % (name, run, final, limit_cm)); ok = False
        if lag_min is not None:
            if within is None or precise is None or within - precise > lag_min:
                print('FAIL: %s %s within 10 cm from %s min, precise from %s min (at most %d min later)'
                      % (name, run, within, precise, lag_min)); ok = False
check('gr', 1.5, 75)
check('gr-ura', 0.6, 15)
check('ge', 2.0, None)
# The hold-off costs the rover nothing: within 0.1 cm and 5 min of the run
# without it.
base, hold = table('gr'), table('gr-hold')
for run in ('rtcm-ssr', 'igs-ssr'):
    if run not in base or run not in hold:
        print('FAIL: %s missing with or without the hold-off' % run); ok = False; continue
    if hold[run][0] > base[run][0] + 0.1 or (hold[run][1] or 1e9) > (base[run][1] or 0) + 5:
        print('FAIL: %s with a 60 s hold-off %s against %s without' % (run, hold[run], base[run])); ok = False
sys.exit(0 if ok else 1)
PY
figures=$?
[ "$trace" -eq 0 ] || echo "FAIL: the rover's satellite positions are off (see above)"
[ "$figures" -eq 0 ] && [ "$trace" -eq 0 ]
