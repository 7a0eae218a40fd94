#!/usr/bin/env bash
# cmake --install into a temporary prefix: zeb in bin/, its window module in
# lib/zeb/ beside the program library, the unit under lib/systemd/system naming the installed program,
# the sample settings and README under share/doc/zeb. The installed program
# answers --version and, in window mode (offscreen), loads its module from
# lib/zeb.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
prefix=$(mktemp -d)
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$prefix" "$home"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
for f in bin/zeb lib/zeb/libzebcore.so lib/zeb/libzebgui.so lib/systemd/system/zeb.service \
         share/doc/zeb/zeb.conf.sample share/doc/zeb/README.md; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
[ -x "$prefix/bin/zeb" ] || fail "bin/zeb not executable"
grep -qx "ExecStart=$prefix/bin/zeb -nw --config /etc/zeb/zeb.conf" \
  "$prefix/lib/systemd/system/zeb.service" || fail "unit does not run the installed zeb"
[ "$(env -u DISPLAY "$prefix/bin/zeb" --version)" = "zeb $(cat "$build/zeb-version.txt")" ] ||
  fail "--version of the installed program"

# Window mode with its module from lib/zeb (nothing beside the program).
XDG_CONFIG_HOME=$home QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS= \
  "$prefix/bin/zeb" >"$home/out" 2>&1 &
pid=$!
for _ in $(seq 1 500); do
  grep -q "$prefix/lib/zeb/libzebgui.so" "/proc/$pid/maps" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$home/out"; fail "window mode ended"; }
  sleep 0.02
done
grep -q "$prefix/lib/zeb/libzebgui.so" "/proc/$pid/maps" || fail "window module not loaded from lib/zeb"
echo "installed layout and window module: ok"
