#!/usr/bin/env bash
# Runs the program's desktop test on a private session bus and, where the
# machine allows, in a network namespace of its own, so that the
# machine-wide single-instance lock neither meets a phone program running
# elsewhere nor stops one from starting.
#   desktop_e2e.sh <test binary> <screenshot folder>
set -euo pipefail
if [ -z "${KT_DESKTOP_E2E_INNER:-}" ]; then
  export KT_DESKTOP_E2E_INNER=1
  if unshare --net true 2>/dev/null; then
    exec unshare --net dbus-run-session -- "$0" "$@"
  fi
  exec dbus-run-session -- "$0" "$@"
fi
mkdir -p "$2"
rm -f "$2"/*.png
unset DISPLAY WAYLAND_DISPLAY KT6100_SYSTEM_VERSION
KT_SCREENSHOT_DIR="$2" exec "$1"
