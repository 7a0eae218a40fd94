#!/usr/bin/env bash
# Replays the shared day 2023-001 at 30 s epochs, as fast as the engine takes
# them, through `zeb -nw` with one RTCM-SSR and one IGS-SSR stream into the
# replay tool's recording caster stand-in. The uploads land in
# OUT/RTCMSSR.rtcm and OUT/IGSSSR.rtcm, the correction logs beside them.
# With --upstream FILE the precise orbits and clocks come instead from that
# upstream state-space stream, which the replay serves as an NTRIP caster
# epoch by epoch in step with the ephemeris, and the engine also writes SP3
# and Clock RINEX files of the day (5 min) into OUT.
#
# usage: tools/rover/replay-day.sh --out DIR [--ura MM] [--iod-delay S] [--build DIR] [--data DIR]
#                                  [--upstream FILE]
# Nothing is written outside --out; the settings store is a folder in it.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="" upstream="" ura=0 iod_delay=0 build=${ZEB_BUILD_DIR:-build} data=${ZEB_TEST_DATA:-../shared/data}
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --ura) ura=$2; shift 2 ;;
    --iod-delay) iod_delay=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --upstream) upstream=$2; shift 2 ;;
    *) echo "replay-day: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] || { echo "replay-day: --out DIR is required" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
data=$(cd "$data" && pwd)
case $upstream in ''|/*) ;; *) upstream=$PWD/$upstream ;; esac
case $build in /*) ;; *) build=$PWD/$build ;; esac
day=$data/2023-001
replay=$build/tools/replay/zebreplay

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

export XDG_CONFIG_HOME=$out/config
mkdir -p "$XDG_CONFIG_HOME/Quelm"
"$replay" caster --port 0 --port-file "$out/caster.port" --capture-dir "$out" \
  --password demo >"$out/caster.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$out/caster.port" ] && break; sleep 0.1; done
caster_port=$(cat "$out/caster.port")
read -r clk_port eph_port < <("$replay" free-port --count 2)

{
  echo "[General]"
  echo "logFile=$out/zeb.log"
  echo "clkPort=$clk_port"
  echo "ephHost=127.0.0.1"
  echo "ephPort=$eph_port"
  echo "antexFile=$data/antennas/igs20-2023001-subset.atx"
  echo "ssrUra=$ura"
  echo "iodDelay=$iod_delay"
  if [ -n "$upstream" ]; then
    echo "preciseSource=ntrip"
    echo "preciseHost=127.0.0.1"
    echo "precisePort=$clk_port"
    echo "preciseMountpoint=SSRA00ZEB0"
    echo "sp3Path=$out"
    echo "sp3Intr=1 day"
    echo "sp3Sampl=300"
    echo "rnxPath=$out"
    echo "rnxIntr=1 day"
    echo "rnxSampl=300"
  fi
  n=1
  for format in RTCM-SSR IGS-SSR; do
    mount=${format//-/}
    echo "mountpoint_$n=$mount"
    echo "outHost$n=127.0.0.1"
    echo "outPort$n=$caster_port"
    echo "password$n=demo"
    echo "outFile_$n=$out/corrections-$mount.txt"
    echo "format_$n=$format"
    n=$((n + 1))
  done
} >"$XDG_CONFIG_HOME/Quelm/Quelm_NTRIP_Server.conf"

precise=(--clock-port "$clk_port")
[ -z "$upstream" ] || precise=(--ssr "$upstream" --ssr-port "$clk_port")
# Without a session bus ZEB keeps to the temporary store for the password.
env -u DBUS_SESSION_BUS_ADDRESS "$build/zeb" -nw >"$out/zeb.out" 2>&1 &
zeb_pid=$!
pids+=("$zeb_pid")
"$replay" --nav "$day/BRDC00IGS_R_20230010000_01D_MN.rnx" \
  --sp3 "$day/COD0OPSFIN_20230010000_01D_05M_ORB.SP3" --interval 30 \
  "${precise[@]}" --eph-port "$eph_port" --speed 1000000 --pause 10 \
  >"$out/replay.log" 2>&1
sleep 1  # the last epoch's frames reach the caster
kill -TERM "$zeb_pid"
status=0
wait "$zeb_pid" || status=$?
tail -1 "$out/replay.log"
echo "zeb exit status $status; uploads: $out/RTCMSSR.rtcm $out/IGSSSR.rtcm"
[ "$status" -eq 0 ] && [ -s "$out/RTCMSSR.rtcm" ] && [ -s "$out/IGSSSR.rtcm" ]
