#!/usr/bin/env bash
# Runs the program's desktop test on a private session bus and, where the
# machine allows, in user, process and network namespaces of its own (an
# ordinary user can make them), so that the machine-wide single-instance
# lock neither meets a phone program running elsewhere nor stops one from
# starting.
#   desktop_e2e.sh <test binary> <screenshot folder>
set -euo pipefail
if [ -z "${KT_DESKTOP_E2E_INNER:-}" ]; then
  export KT_DESKTOP_E2E_INNER=1
  if unshare --user --map-root-user --pid --fork --mount-proc --net true 2>/dev/null; then
    exec unshare --user --map-root-user --pid --fork --mount-proc --net dbus-run-session -- "$0" "$@"
  fi
  if unshare --net true 2>/dev/null; then
    exec unshare --net dbus-run-session -- "$0" "$@"
  fi
  echo "(no private namespaces here: the test runs beside the machine's processes and meets any kt6100 there)" >&2
  exec dbus-run-session -- "$0" "$@"
fi
mkdir -p "$2"
rm -f "$2"/*.png
unset DISPLAY WAYLAND_DISPLAY KT6100_SYSTEM_VERSION
KT_SCREENSHOT_DIR="$2" exec "$1"
