#!/usr/bin/env bash
# Runs the real-day demo once (binaries of the build folder $1) and checks
# its printed figures: the RTCM-SSR rover run ends within 3 cm of the precise
# run, the broadcast-only run at least 10 times further, and the picture
# exists. Exit 77 (skipped) without the real data.
set -uo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
data=${ZEB_TEST_DATA:-$2}
if [ ! -r "$data/2023-001/NIST00USA_R_20230010000_01D_30S_MO.rnx.gz" ]; then
  echo "real data 2023-001 not found in $data: set ZEB_TEST_DATA to the shared data folder"
  exit 77
fi
for tool in rnx2rtkp gnuplot python3; do
  command -v "$tool" >/dev/null || { echo "$tool not installed (tools/install-deps.sh)"; exit 1; }
done
output=$(ZEB_BUILD_DIR=$build ZEB_TEST_DATA=$data ZEB_DEMO_SKIP_BUILD=1 bash "$source_dir/tools/demo.sh" 2>&1)
status=$?
echo "$output"
echo "demo exit status: $status"

final() {  # run label -> final 3D difference [cm], empty without a solution
  echo "$output" | awk -v run="$1" '$1 == run && $2 > 0 && $3 ~ /^[0-9.]+$/ { print $3 }'
}
ssr=$(final rtcm-ssr)
broadcast=$(final broadcast)
picture=$(echo "$output" | sed -n 's/^Picture: *//p')
fail=0
if [ -z "$ssr" ] || [ -z "$broadcast" ]; then
  echo "FAIL: no final figure for the rtcm-ssr run (${ssr:-none}) or the broadcast run (${broadcast:-none})"
  fail=1
else
  python3 - "$ssr" "$broadcast" <<'PY' || fail=1
import sys
ssr, brdc = float(sys.argv[1]), float(sys.argv[2])
ok = True
if not ssr < 3.0:
    print('FAIL: RTCM-SSR run ends %.2f cm from the precise run (limit 3 cm)' % ssr); ok = False
if not brdc >= 10 * ssr:
    print('FAIL: broadcast run ends %.2f cm away, not 10 times the RTCM-SSR run\'s %.2f cm' % (brdc, ssr)); ok = False
print('RTCM-SSR %.2f cm, broadcast %.2f cm from the precise run at the end of the window' % (ssr, brdc))
sys.exit(0 if ok else 1)
PY
fi
if [ -z "$picture" ] || [ ! -s "$picture" ] || [ "$(head -c 4 "$picture" | tail -c 3)" != PNG ]; then
  echo "FAIL: no PNG picture (${picture:-not printed})"
  fail=1
fi
[ "$status" -eq 0 ] || { echo "FAIL: the demo exited with $status"; fail=1; }
exit "$fail"
