#!/usr/bin/env bash
# Static PPP with Debian's rnx2rtkp on the NIST observations of 2023-001,
# three ways: broadcast ephemeris only, broadcast plus a recorded state-space
# correction upload, and the precise orbits and clocks directly; prints each
# run's final 3D difference from the precise run's final position and the
# time from which it stays within 10 cm of it, and draws the differences.
#
# usage: tools/rover/rover.sh --out DIR [options]
#   --out DIR            results: <run>.pos, <run>.conf, summary.txt, error.txt
#   --data DIR           shared data folder (default: $ZEB_TEST_DATA or ../shared/data)
#   --start 'Y/M/D h:m:s', --end 'Y/M/D h:m:s'   window (GPS time; default: the whole day)
#   --systems gr|ge|gre  GPS+GLONASS (default), GPS+Galileo or all three
#   --rtcm-ssr FILE      recorded RTCM-SSR upload (1060/1066/...), antenna phase centre
#   --igs-ssr FILE       recorded IGS-SSR upload (4076), centre of mass
#   --no-broadcast       leave out the broadcast-only run
#   --plot FILE.png      draw the 3D differences against time
#   --tuning FILE        extra rnx2rtkp option lines for every run
#   --title TEXT         title of the picture
# Nothing is written outside --out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

out='' data=${ZEB_TEST_DATA:-$root/../shared/data} start='' end='' systems=gr
rtcmssr='' igsssr='' broadcast=1 plot='' tuning="$here/tuning.conf" title=''
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --start) start=$2; shift 2 ;;
    --end) end=$2; shift 2 ;;
    --systems) systems=$2; shift 2 ;;
    --rtcm-ssr) rtcmssr=$2; shift 2 ;;
    --igs-ssr) igsssr=$2; shift 2 ;;
    --no-broadcast) broadcast=0; shift ;;
    --plot) plot=$2; shift 2 ;;
    --tuning) tuning=$2; shift 2 ;;
    --title) title=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "rover: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] || { echo "rover: --out is required" >&2; exit 2; }
command -v rnx2rtkp >/dev/null || { echo "rover: rnx2rtkp not installed (tools/install-deps.sh)" >&2; exit 1; }
case $systems in
  gr) navsys=5 ;;
  ge) navsys=9 ;;
  gre) navsys=13 ;;
  *) echo "rover: --systems gr, ge or gre" >&2; exit 2 ;;
esac

day=$data/2023-001
nav=$day/BRDC00IGS_R_20230010000_01D_MN.rnx
sp3=$day/COD0OPSFIN_20230010000_01D_05M_ORB.SP3
obsgz=$day/NIST00USA_R_20230010000_01D_30S_MO.rnx.gz
atx=$data/antennas/igs20-2023001-subset-rover.atx
for f in "$nav" "$sp3" "$obsgz" "$atx"; do
  [ -r "$f" ] || { echo "rover: $f not found" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The shared folder is read-only and the rover decompresses next to its input.
obs=$out/NIST00USA_R_20230010000_01D_30S_MO.rnx
[ -s "$obs" ] || gzip -dc "$obsgz" >"$obs"

window=()
[ -n "$start" ] && window+=(-ts ${start})
[ -n "$end" ] && window+=(-te ${end})

runs=()  # label=pos file, reference first
pids=()
start_run() {  # label sateph input...
  local label=$1 sateph=$2
  shift 2
  local tune=''
  [ -r "$tuning" ] && tune=$(grep -v '^#' "$tuning" || true)
  awk -v sateph="$sateph" -v navsys="$navsys" -v atx="$atx" -v tune="$tune" '
    { gsub(/@SATEPH@/, sateph); gsub(/@NAVSYS@/, navsys); gsub(/@ATX@/, atx) }
    /^@TUNING@$/ { print tune; next } { print }' "$here/ppp.conf.in" >"$out/$label.conf"
  rnx2rtkp -k "$out/$label.conf" "${window[@]}" -o "$out/$label.pos" "$obs" "$@" \
    >"$out/$label.log" 2>&1 &
  pids+=($!)
  runs+=("$label=$out/$label.pos")
}

start_run precise precise "$nav" "$sp3"
[ "$broadcast" = 1 ] && start_run broadcast brdc "$nav"
if [ -n "$rtcmssr" ]; then
  # The rover recognises the stream by the file name's ending.
  ln -sf "$(cd "$(dirname "$rtcmssr")" && pwd)/$(basename "$rtcmssr")" "$out/rtcm-ssr.rtcm3"
  start_run rtcm-ssr brdc+ssrapc "$nav" "$out/rtcm-ssr.rtcm3"
fi
if [ -n "$igsssr" ]; then
  ln -sf "$(cd "$(dirname "$igsssr")" && pwd)/$(basename "$igsssr")" "$out/igs-ssr.rtcm3"
  start_run igs-ssr brdc+ssrcom "$nav" "$out/igs-ssr.rtcm3"
fi
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$status" = 0 ] || { echo "rover: rnx2rtkp failed, see $out/*.log" >&2; exit 1; }

others=()
for r in "${runs[@]:1}"; do others+=(--run "$r"); done
compared=0
python3 "$here/compare.py" --reference "${runs[0]}" "${others[@]}" --series "$out/error.txt" \
  >"$out/summary.txt" || compared=$?
cat "$out/summary.txt"

if [ -n "$plot" ]; then
  labels=$(for r in "${runs[@]}"; do printf '%s ' "${r%%=*}"; done)
  gnuplot -e "datafile='$out/error.txt'; outfile='$plot'; labels='$labels'; plottitle='$title'" \
    "$here/error.gp"
  echo "picture: $plot"
fi
exit "$compared"
