#!/usr/bin/env bash
# Self-contained demo of what ZEB is for, on a fresh Debian 12 machine:
# installs what is missing, builds ZEB and the replay tool if needed, and
# runs everything in a temporary folder (settings in XDG_CONFIG_HOME there,
# never your own).
#
# Default: the real day 2023-001 from the shared data folder. Three hours
# are replayed at 30 s epochs, as fast as ZEB takes them, through `zeb -nw`
# with an RTCM-SSR stream (URA 25 mm) and a 4056 stream into a local
# recording caster; then Debian's rnx2rtkp does static PPP on the NIST
# observations of those hours three ways (broadcast ephemeris only,
# broadcast + ZEB's RTCM-SSR upload, precise orbits directly), prints each
# run's final 3D difference from the precise run and the time from which it
# stays within 10 cm, and draws the differences against time (PNG).
#
# --synthetic: a synthetic constellation with known injected orbit and clock
# errors instead, and a summary of the errors ZEB recovered.
#
# Environment: ZEB_BUILD_DIR (default: build), ZEB_TEST_DATA (default:
# ../shared/data), ZEB_DEMO_SKIP_BUILD=1 (use the binaries as they are);
# synthetic: ZEB_DEMO_SPEED (default 180), ZEB_DEMO_EPOCHS (default 120).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEB_BUILD_DIR:-build}
speed=${ZEB_DEMO_SPEED:-180}
epochs=${ZEB_DEMO_EPOCHS:-120}

mode=real
case ${1:-} in
  --synthetic) mode=synthetic ;;
  '') ;;
  -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  *) echo "demo: unknown option $1 (--synthetic or nothing)" >&2; exit 2 ;;
esac
data=${ZEB_TEST_DATA:-../shared/data}
if [ "$mode" = real ] && [ ! -r "$data/2023-001/NIST00USA_R_20230010000_01D_30S_MO.rnx.gz" ]; then
  echo "demo: the real day is not in $data (set ZEB_TEST_DATA); try --synthetic" >&2
  exit 1
fi
[ "$mode" = real ] && data=$(cd "$data" && pwd)

if [ "${ZEB_DEMO_SKIP_BUILD:-0}" != 1 ]; then
  bash tools/install-deps.sh
  # Configuring again is cheap and picks up tools added since the last time.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target zeb zebreplay -j6 >/dev/null
fi
case $build in /*) ;; *) build=$PWD/$build ;; esac
zeb=$build/zeb
replay=$build/tools/replay/zebreplay

work=$(mktemp -d /tmp/zeb-demo.XXXXXX)
export XDG_CONFIG_HOME=$work/config
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

wait_for_file() {  # file, seconds
  for _ in $(seq $(( $2 * 10 ))); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  echo "demo: $1 did not appear" >&2
  return 1
}

start_zeb() {
  echo "== zeb -nw (settings in $XDG_CONFIG_HOME)"
  # Without a session bus ZEB keeps to the temporary store for the password
  # too and never looks into the user's credential store.
  env -u DBUS_SESSION_BUS_ADDRESS "$zeb" -nw >"$work/zeb.out" 2>&1 &
  zeb_pid=$!
  pids+=("$zeb_pid")
}

stop_zeb() {
  sleep 1  # the last epoch's frames reach the caster
  kill -TERM "$zeb_pid"
  status=0
  wait "$zeb_pid" || status=$?
  echo "== zeb stopped with SIGTERM, exit status $status"
}

synthetic_demo() {
  echo "== Synthetic input (8 GPS + 4 GLONASS satellites, known errors)"
  "$replay" synthetic --out "$work/input" --epochs "$epochs" --interval 30

  echo "== Caster stand-in"
  "$replay" caster --port 0 --port-file "$work/caster.port" --capture-dir "$work" \
    --password demo >"$work/caster.log" 2>&1 &
  pids+=($!)
  wait_for_file "$work/caster.port" 10
  caster_port=$(cat "$work/caster.port")
  read -r clk_port eph_port < <("$replay" free-port --count 2)

  mkdir -p "$XDG_CONFIG_HOME/Quelm" "$work/rinex" "$work/sp3"
  cat >"$XDG_CONFIG_HOME/Quelm/Quelm_NTRIP_Server.conf" <<CONF
[General]
logFile=$work/zeb.log
fileAppend=0
clkPort=$clk_port
inpEcho=$work/clock-input.txt
ephHost=127.0.0.1
ephPort=$eph_port
ephEcho=$work/ephemeris-input.txt
mountpoint_1=ZEBDEMO
outHost1=127.0.0.1
outPort1=$caster_port
password1=demo
outFile_1=$work/corrections.txt
refSys_1=IGS05
rnxPath=$work/rinex
rnxIntr=15 min
rnxSampl=0
sp3Path=$work/sp3
sp3Intr=15 min
sp3Sampl=0
CONF

  start_zeb

  echo "== Replay at x$speed"
  "$replay" --nav "$work/input/synthetic.rnx" --sp3 "$work/input/synthetic.sp3" \
    --clock-port "$clk_port" --eph-port "$eph_port" --speed "$speed"

  stop_zeb

  echo
  echo "Correction log:   $work/corrections.txt"
  echo "Upload capture:   $work/ZEBDEMO.rtcm"
  echo "Activity log:     $work/zeb.log"
  echo "Clock RINEX, SP3: $work/rinex, $work/sp3"
  echo "Inputs and copies: $work/input, $work/clock-input.txt, $work/ephemeris-input.txt"
  echo
  summary=0
  "$replay" summary --log "$work/corrections.txt" --capture "$work/ZEBDEMO.rtcm" \
    --injected "$work/input/injected.txt" || summary=$?
  [ "$status" -eq 0 ] && [ "$summary" -eq 0 ]
}

real_demo() {
  echo "== Real day 2023-001, 00:00 to 03:00 GPS time, 30 s epochs"
  day=$data/2023-001

  echo "== Caster stand-in"
  "$replay" caster --port 0 --port-file "$work/caster.port" --capture-dir "$work" \
    --password demo >"$work/caster.log" 2>&1 &
  pids+=($!)
  wait_for_file "$work/caster.port" 10
  caster_port=$(cat "$work/caster.port")
  read -r clk_port eph_port < <("$replay" free-port --count 2)

  mkdir -p "$XDG_CONFIG_HOME/Quelm"
  cat >"$XDG_CONFIG_HOME/Quelm/Quelm_NTRIP_Server.conf" <<CONF
[General]
logFile=$work/zeb.log
fileAppend=0
clkPort=$clk_port
ephSource=ntrip
ephHost=127.0.0.1
ephPort=$eph_port
ephMountpoint=EPH
antexFile=$data/antennas/igs20-2023001-subset.atx
ssrUra=25
mountpoint_1=ZEBSSR
outHost1=127.0.0.1
outPort1=$caster_port
password1=demo
outFile_1=$work/corrections-rtcm-ssr.txt
refSys_1=IGS05
format_1=RTCM-SSR
mountpoint_2=ZEB4056
outHost2=127.0.0.1
outPort2=$caster_port
password2=demo
outFile_2=$work/corrections-4056.txt
refSys_2=IGS05
format_2=4056
CONF

  start_zeb

  # Ephemeris as a real deployment gets it: RTCM 3 messages from an NTRIP
  # mountpoint (the day's broadcast records as a caster relays them).
  echo "== Replay, as fast as ZEB takes the epochs; ephemeris from the NTRIP mountpoint EPH"
  "$replay" --rtcm3 "$day/ephemeris-stream.rtcm3" \
    --rtcm3-schedule "$day/ephemeris-stream-rtcm3-schedule.txt" --mountpoint EPH \
    --sp3 "$day/COD0OPSFIN_20230010000_01D_05M_ORB.SP3" --interval 30 \
    --start "2023-01-01 00:00:00" --end "2023-01-01 03:00:00" \
    --clock-port "$clk_port" --eph-port "$eph_port" --speed 1000000 --pause 10 \
    | tee "$work/replay.log" \
    | awk '/ epoch [0-9]+\/[0-9]+/ { split($5, n, "/"); if (n[1] % 40 && n[1] != n[2]) next }
           { print; fflush() }' 

  stop_zeb

  echo "== Rover: rnx2rtkp static PPP on NIST, 00:00 to 03:00, GPS+GLONASS, three ways"
  rover=0
  bash tools/rover/rover.sh --out "$work/rover" --data "$data" \
    --start '2023/01/01 00:00:00' --end '2023/01/01 03:00:00' \
    --rtcm-ssr "$work/ZEBSSR.rtcm" --plot "$work/position-error.png" \
    --title "NIST 2023-001 00-03 h: static PPP, 3D difference from the final precise position" \
    || rover=$?

  echo
  echo "Picture:          $work/position-error.png"
  echo "Uploads:          $work/ZEBSSR.rtcm (RTCM-SSR), $work/ZEB4056.rtcm (4056)"
  echo "Correction logs:  $work/corrections-rtcm-ssr.txt, $work/corrections-4056.txt"
  echo "Logs:             $work/zeb.log, $work/zeb.out, $work/replay.log, $work/caster.log"
  echo "Rover runs:       $work/rover (<run>.pos, <run>.conf, <run>.log, summary.txt)"
  [ "$status" -eq 0 ] && [ "$rover" -eq 0 ]
}

if [ "$mode" = synthetic ]; then synthetic_demo; else real_demo; fi
