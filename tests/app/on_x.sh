#!/usr/bin/env bash
# Runs a test program on a private X server and a private session bus.
#   on_x.sh <program> [arguments...]
set -euo pipefail
if [ -z "${KT_ON_X_INNER:-}" ]; then
  export KT_ON_X_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d)
cleanup() {
  [ -s "$work/xvfb.pid" ] && kill "$(cat "$work/xvfb.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
echo $! >"$work/xvfb.pid"
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
"$@"
