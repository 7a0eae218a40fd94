#!/usr/bin/env bash
# Soak run: the whole of 2023-001 (289 epochs) through `zeb -nw` at high
# speed, with both casters (IGS05 and ETRF2000) and every output on (activity
# log, both input copies, both correction logs, Clock RINEX and SP3 files).
# Reports zeb's resident memory (VmRSS) after the first hour and at the end,
# and checks that every epoch produced its frames at both casters, each
# frame equal to its correction log line.
#
# Environment: ZEB_BUILD_DIR (default: build), ZEB_TEST_DATA (default:
# ../shared/data), ZEB_SOAK_SPEED (default 2000).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEB_BUILD_DIR:-build}
data=${ZEB_TEST_DATA:-../shared/data}/2023-001
speed=${ZEB_SOAK_SPEED:-2000}
epochs=289
nav=$data/BRDC00IGS_R_20230010000_01D_MN.rnx
sp3=$data/COD0OPSFIN_20230010000_01D_05M_ORB.SP3
[ -f "$nav" ] && [ -f "$sp3" ] || { echo "soak: no data in $data (set ZEB_TEST_DATA)" >&2; exit 2; }

# Configuring again is cheap and picks up tools added since the last time.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target zeb zebreplay -j"$(nproc)" >/dev/null
zeb=$PWD/$build/zeb
replay=$PWD/$build/tools/replay/zebreplay

work=$(mktemp -d /tmp/zeb-soak.XXXXXX)
export XDG_CONFIG_HOME=$work/config
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

"$replay" caster --port 0 --port-file "$work/caster.port" --capture-dir "$work" >"$work/caster.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/caster.port" ] && break; sleep 0.1; done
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
mountpoint_1=SOAKIGS
outHost1=127.0.0.1
outPort1=$caster_port
outFile_1=$work/corrections-1.txt
refSys_1=IGS05
mountpoint_2=SOAKETRF
outHost2=127.0.0.1
outPort2=$caster_port
outFile_2=$work/corrections-2.txt
refSys_2=ETRF2000
rnxPath=$work/rinex
rnxIntr=15 min
rnxSampl=0
sp3Path=$work/sp3
sp3Intr=15 min
sp3Sampl=0
CONF

env -u DBUS_SESSION_BUS_ADDRESS "$zeb" -nw >"$work/zeb.out" 2>&1 &
zeb_pid=$!
pids+=("$zeb_pid")

echo "soak: $epochs epochs at x$speed, work folder $work"
rss_hour=""
start=$(date +%s)
while IFS= read -r line; do
  echo "$line" >>"$work/replay.log"
  # 01:05 is the first epoch after a full hour has been processed.
  if [ -z "$rss_hour" ] && [[ $line == *" epoch 14/$epochs "* ]]; then
    rss_hour=$(rss_kb "$zeb_pid")
  fi
done < <("$replay" --nav "$nav" --sp3 "$sp3" --clock-port "$clk_port" --eph-port "$eph_port" \
           --speed "$speed" --plain)
sleep 1  # the last epoch's frames reach the caster
rss_end=$(rss_kb "$zeb_pid")
elapsed=$(( $(date +%s) - start ))
kill -TERM "$zeb_pid"
status=0
wait "$zeb_pid" || status=$?

ok=1
echo "soak: replay took ${elapsed}s; zeb exit status after SIGTERM: $status"
[ "$status" -eq 0 ] || ok=0
growth=$(( rss_end - ${rss_hour:-0} ))
echo "soak: zeb VmRSS after the first hour ${rss_hour:-?} kB, at the end $rss_end kB (growth $growth kB)"
if [ -z "$rss_hour" ] || [ "$growth" -gt 1024 ]; then
  echo "soak: resident memory grew by more than 1 MB"
  ok=0
fi
for stream in 1 2; do
  mount=$([ "$stream" -eq 1 ] && echo SOAKIGS || echo SOAKETRF)
  report=$("$replay" summary --log "$work/corrections-$stream.txt" --capture "$work/$mount.rtcm" || true)
  frames=$(grep '^Upload:' <<<"$report" || true)
  echo "soak: stream $stream: $frames"
  if ! grep -q "($epochs x 4056, $epochs x 4057)" <<<"$frames" ||
     ! grep -q "every one equals its correction log line" <<<"$frames"; then
    echo "soak: stream $stream: not every epoch produced its frames"
    ok=0
  fi
done
echo "soak: files in $work"
[ "$ok" -eq 1 ] && echo "soak: PASS" || { echo "soak: FAIL"; exit 1; }
