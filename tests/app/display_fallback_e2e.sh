#!/usr/bin/env bash
# kt6100 started with a display named that is not there (an X display with
# no server, a Wayland display where there is none or no Wayland support)
# starts as it does with no display at all: it says which display failed,
# its start-up box is written to standard error with the default answer
# taken, and it ends with the same exit status.
#   display_fallback_e2e.sh <kt6100>
set -euo pipefail
# The lock is machine-wide: private user and network namespaces keep the
# test from meeting another phone program or blocking one. Where the
# machine allows none the test is skipped, but never in CI.
if [ -z "${KT_DISPLAY_FALLBACK_INNER:-}" ]; then
  export KT_DISPLAY_FALLBACK_INNER=1
  if unshare --user --map-root-user --net true 2>/dev/null; then
    exec unshare --user --map-root-user --net dbus-run-session -- "$0" "$@"
  fi
  if [ "${CI:-}" = true ]; then
    echo "FAIL: no private user and network namespaces on this CI machine"
    exit 1
  fi
  echo "no private namespaces here: skipped"
  exit 77
fi
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.err; do echo "== $f"; cat "$f"; done; exit 1; }
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE
mkdir -m 700 "$work/vhid" "$work/runtime"
export KT6100_VHID_DIR="$work/vhid" KT6100_REGISTRY="$work/registry.ini" KT6100_SYSTEM_VERSION=5.1
export XDG_RUNTIME_DIR="$work/runtime"
# No Skype client and no way to start one: a box, then the program ends.
printf '[HKEY_LOCAL_MACHINE\\software\\skype\\rudir]\n' >"$KT6100_REGISTRY"
box='KT6100: Cannot find SKYPE; please launch and login SKYPE'

# An X display whose socket is not there (abstract sockets are the
# namespace's own).
x=99
while [ -e "/tmp/.X11-unix/X$x" ]; do x=$((x + 1)); done

start() {  # name, then the environment of the start
  local name=$1
  shift
  set +e
  env "$@" timeout 30 "$program" 2>"$work/$name.err"
  echo $? >"$work/$name.code"
  set -e
}
start none
expected=$(cat "$work/none.code")
grep -qx "$box" "$work/none.err" || fail "without a display: no box text"
[ "$expected" -ne 124 ] || fail "without a display: did not end"

# name | environment | what standard error names
cases=(
  "x11|DISPLAY=:$x|DISPLAY=:$x"
  "wayland|WAYLAND_DISPLAY=kt6100-none|WAYLAND_DISPLAY=kt6100-none"
  "both|WAYLAND_DISPLAY=kt6100-none DISPLAY=:$x|WAYLAND_DISPLAY=kt6100-none, DISPLAY=:$x"
  "wayland-session|XDG_SESSION_TYPE=wayland DISPLAY=:$x|DISPLAY=:$x"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name environment named <<<"$c"
  # shellcheck disable=SC2086
  start "$name" $environment
  code=$(cat "$work/$name.code")
  [ "$code" -eq "$expected" ] || fail "$name: exit $code, not $expected as without a display"
  grep -qx "$box" "$work/$name.err" || fail "$name: no box text"
  grep -qF "kt6100: cannot open the display ($named)" "$work/$name.err" || fail "$name: the display is not named"
  if grep -q 'Reinstalling' "$work/$name.err"; then fail "$name: Qt gave up"; fi
done
echo "ok"
