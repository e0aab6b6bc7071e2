#!/usr/bin/env bash
# kt6100 started where no box can be seen: each start-up box is written to
# standard error, the default answer is taken, and the program ends with the
# same exit reason as on a desktop, releasing the machine-wide lock.
#   nodisplay_e2e.sh <kt6100>
set -euo pipefail
# The lock is machine-wide: user, process and network namespaces of its own
# (an ordinary user can make them, where the machine allows), so the test
# neither meets another phone program nor blocks one, also under ctest -j.
if [ -z "${KT_NODISPLAY_INNER:-}" ]; then
  export KT_NODISPLAY_INNER=1
  if unshare --user --map-root-user --pid --fork --mount-proc --net true 2>/dev/null; then
    exec unshare --user --map-root-user --pid --fork --mount-proc --net dbus-run-session -- "$0" "$@"
  fi
  if unshare --net true 2>/dev/null; then
    exec unshare --net dbus-run-session -- "$0" "$@"
  fi
  echo "(no private namespaces here: the test runs beside the machine's processes and meets any kt6100 there)" >&2
  exec dbus-run-session -- "$0" "$@"
fi
program=$1
work=$(mktemp -d)
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export KT6100_VHID_DIR="$work/vhid" KT6100_REGISTRY="$work/registry.ini" KT6100_SYSTEM_VERSION=5.1
mkdir -m 700 "$work/vhid"
fail() { echo "FAIL: $*"; for f in "$work"/*.err; do echo "== $f"; cat "$f"; done; exit 1; }

# No Skype client and no way to start one: the box, then exit reason 4.
printf '[HKEY_LOCAL_MACHINE\\software\\skype\\rudir]\n' >"$KT6100_REGISTRY"
timeout 30 "$program" 2>"$work/noskype.err" || fail "without Skype: exit $?"
grep -qx 'KT6100: Cannot find SKYPE; please launch and login SKYPE' "$work/noskype.err" || fail "no box text"

# The lock was given back: a copy that finds its Skype client starts and runs.
printf '[HKEY_LOCAL_MACHINE\\software\\skype\\rudir]\nskypepath=/bin/true\n' >"$KT6100_REGISTRY"
"$program" 2>"$work/first.err" &
first=$!
sleep 2
kill -0 "$first" 2>/dev/null || fail "the first copy ended"
# A second copy says so and ends with 1.
set +e
timeout 30 "$program" 2>"$work/second.err"
code=$?
set -e
[ "$code" -eq 1 ] || fail "second copy: exit $code"
grep -qx 'KT6100: Korvale KT6100 phone driver is already running' "$work/second.err" || fail "no box text"
kill -0 "$first" 2>/dev/null || fail "the first copy ended"
echo "ok"
