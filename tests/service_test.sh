#!/usr/bin/env bash
# The shipped systemd unit: "systemd-analyze verify" without a single
# complaint, and an exposure of at most 3.0 ("OK") in "systemd-analyze
# security". The unit's ExecStart names the installed program; verify needs
# an executable there, so the copy under test runs the built one.
# Usage: service_test.sh UNIT ZEB_BINARY. Exit 77 (skipped) without systemd.
set -uo pipefail
unit=${1:?unit file}
zeb=$(realpath "${2:?zeb binary}")
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze not installed (Debian package systemd): skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -q '^ExecStart=/usr/local/bin/zeb -nw --config /etc/zeb/zeb.conf$' "$unit" || {
  echo "FAIL: ExecStart is not the installed zeb -nw --config /etc/zeb/zeb.conf"; exit 1; }
sed "s#^ExecStart=/usr/local/bin/zeb #ExecStart=$zeb #" "$unit" >"$work/zeb.service"

status=0
out=$(systemd-analyze verify "$work/zeb.service" 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify (status $rc):"; echo "$out"; status=1
else
  echo "verify: clean"
fi

out=$(systemd-analyze security --offline=yes "$work/zeb.service" 2>&1)
rc=$?
level=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for zeb.service: \([0-9.]*\).*/\1/p')
echo "security: exposure ${level:-?}"
if [ $rc -ne 0 ] || [ -z "$level" ] || ! awk -v l="$level" 'BEGIN { exit !(l <= 3.0) }'; then
  echo "FAIL: exposure above 3.0 or not reported (status $rc):"; printf '%s\n' "$out" | grep -E '✗|Overall'
  status=1
fi
exit $status
