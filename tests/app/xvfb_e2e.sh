#!/usr/bin/env bash
# Runs the program's X test on a private X server with a system tray
# (trayer) and a private session bus. The program finds no Skype client
# running and starts the peer from the registry file, as it would start
# Skype.
#   xvfb_e2e.sh <test binary> <peer binary> <screenshot folder>
set -euo pipefail

# The single-instance lock is machine-wide; where the machine allows, the
# test gets user and network namespaces of its own (an ordinary user can
# make them), so that it neither meets a phone program running elsewhere
# nor stops one from starting. Not a process namespace: X servers elsewhere
# would take this one's lock files for stale ones, and it theirs.
if [ -z "${KT_APP_E2E_INNER:-}" ]; then
  export KT_APP_E2E_INNER=1
  if unshare --user --map-root-user --net true 2>/dev/null; then
    exec unshare --user --map-root-user --net dbus-run-session -- "$0" "$@"
  fi
  if unshare --net true 2>/dev/null; then
    exec unshare --net dbus-run-session -- "$0" "$@"
  fi
  echo "(no private namespaces here: the test runs beside the machine's processes and meets any kt6100 there)" >&2
  exec dbus-run-session -- "$0" "$@"
fi
test_bin=$1
peer_bin=$2
shots=$3

work=$(mktemp -d)
chmod 700 "$work"
cleanup() {
  for f in "$work"/peer.pid "$work"/trayer.pid "$work"/xvfb.pid; do
    [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # seconds, command...
  local tries=$(( $1 * 10 )); shift
  until "$@" >/dev/null 2>&1; do
    tries=$(( tries - 1 ))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
echo $! >"$work/xvfb.pid"
wait_for 10 test -s "$work/display" || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  --transparent false --tint 0x303040 >"$work/trayer.log" 2>&1 &
echo $! >"$work/trayer.pid"
wait_for 10 xdotool search --classname trayer || { echo "trayer did not start"; cat "$work/trayer.log"; exit 1; }

mkdir -m 700 "$work/vhid"
export KT6100_VHID_DIR="$work/vhid"
export KT6100_REGISTRY="$work/registry.ini"
printf '[HKEY_LOCAL_MACHINE\\software\\skype\\rudir]\nskypepath=%q %q %q 90\n' \
  "$peer_bin" "$work/vhid/base" "$work/peer.pid" >"$KT6100_REGISTRY"
unset KT6100_SYSTEM_VERSION QT_QPA_PLATFORM WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

mkdir -p "$shots"
rm -f "$shots"/*.png
KT_SCREENSHOT_DIR="$shots" "$test_bin"
