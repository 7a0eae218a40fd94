#!/usr/bin/env bash
# Self-contained demo of ZEB's main job, on a fresh Debian 12 machine:
# installs what is missing, builds ZEB and the replay tool if needed, writes a
# settings store into a temporary folder (XDG_CONFIG_HOME, never your own),
# starts a local caster stand-in, `zeb -nw` and the replay tool on a
# synthetic constellation with known injected orbit and clock errors, stops
# ZEB with SIGTERM and prints where everything is, with a summary.
#
# Environment: ZEB_BUILD_DIR (default: build), ZEB_DEMO_SPEED (default 180),
# ZEB_DEMO_EPOCHS (default 120, one every 30 s).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEB_BUILD_DIR:-build}
speed=${ZEB_DEMO_SPEED:-180}
epochs=${ZEB_DEMO_EPOCHS:-120}

bash tools/install-deps.sh
# Configuring again is cheap and picks up tools added since the last time.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target zeb zebreplay -j"$(nproc)" >/dev/null
zeb=$PWD/$build/zeb
replay=$PWD/$build/tools/replay/zebreplay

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

echo "== zeb -nw (settings in $XDG_CONFIG_HOME)"
# Without a session bus ZEB keeps to the temporary store for the password
# too and never looks into the user's credential store.
env -u DBUS_SESSION_BUS_ADDRESS "$zeb" -nw >"$work/zeb.out" 2>&1 &
zeb_pid=$!
pids+=("$zeb_pid")

echo "== Replay at x$speed"
"$replay" --nav "$work/input/synthetic.rnx" --sp3 "$work/input/synthetic.sp3" \
  --clock-port "$clk_port" --eph-port "$eph_port" --speed "$speed"

sleep 1  # the last epoch's frames reach the caster
kill -TERM "$zeb_pid"
status=0
wait "$zeb_pid" || status=$?
echo "== zeb stopped with SIGTERM, exit status $status"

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
