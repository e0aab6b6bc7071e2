#!/usr/bin/env bash
# End-to-end roads with the real programs. Usage: e2e.sh BIN_DIR
#
# Runs itself again in a private process and network namespace where the
# machine allows it (so that proc_stop and the machine-wide lock see only
# these processes), then on a private X server and session bus.
set -u
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${KT_E2E_INSIDE:-}" ]; then
  export KT_E2E_INSIDE=1
  if unshare --user --map-root-user --pid --fork --mount-proc --net true 2>/dev/null; then
    export KT_E2E_PRIVATE=1
    exec unshare --user --map-root-user --pid --fork --mount-proc --net dbus-run-session -- "$0" "$bin"
  fi
  echo "(no private namespaces here: the roads run beside the machine's processes)"
  exec dbus-run-session -- "$0" "$bin"
fi

# A private X server, so that a message box can be seen and answered. In
# the private namespaces it has a socket folder and display number of its
# own: X servers elsewhere on the machine cannot see its processes, so they
# would take its lock for a stale one, and it theirs.
xdir=$(mktemp -d "${TMPDIR:-/tmp}/kt6100-e2e-x.XXXXXX")
xopts=()
if [ -n "${KT_E2E_PRIVATE:-}" ] && mkdir -p /tmp/.X11-unix 2>/dev/null && mount -t tmpfs tmpfs /tmp/.X11-unix; then
  chmod 1777 /tmp/.X11-unix
  xopts=(-nolock)
fi
Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp "${xopts[@]}" 5>"$xdir/display" 2>"$xdir/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$xdir/display" ] && break; sleep 0.1; done
[ -s "$xdir/display" ] || { echo "Xvfb did not start"; cat "$xdir/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$xdir/display")"
export QT_QPA_PLATFORM=xcb

passed=0
failed=0
work=""
pids=()

stop_all() {
  { echo quit >&3; echo quit >&4; } 2>/dev/null || true
  exec 3>&- 4>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  [ -n "$work" ] && rm -rf "$work"
  work=""
}
trap 'stop_all; kill $xvfb 2>/dev/null; rm -rf "$xdir"' EXIT

# Fresh peers and a fresh kt6100 for each road.
start_all() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/kt6100-e2e.XXXXXX")
  export KT6100_VHID_DIR="$work/vhid"
  mkdir -m 700 "$KT6100_VHID_DIR"
  export KT6100_REGISTRY="$work/registry.ini"
  printf '[HKEY_LOCAL_MACHINE\\software\\skype\\rudir]\nskypepath=true\n' >"$KT6100_REGISTRY"
  mkfifo "$work/skype.in" "$work/base.in"
  # kt6100 finds no process named "skype" and starts the registry's command
  # (true); the client it attaches to is skype-sim. (Running skype-sim as
  # "skype" would be found by other tests' phone programs too.)
  "$bin/skype-sim" <"$work/skype.in" >"$work/skype.log" 2>&1 &
  pids+=($!)
  "$bin/base-sim" --handsets 2 <"$work/base.in" >"$work/base.log" 2>&1 &
  pids+=($!)
  exec 3>"$work/skype.in" 4>"$work/base.in"
  # kt6100 broadcasts its discovery once: the client must be on the bus.
  wait_for skype.log "Skype client at window" 10 || return 1
  wait_for base.log "base station with" 10 || return 1
  "$bin/kt6100" >"$work/kt6100.log" 2>&1 &
  kt=$!
  pids+=($kt)
  # Start-up is done when the audio is routed at the end of the queries.
  wait_for skype.log "<- SET AUDIO_OUT" 20
}

skype() { echo "$*" >&3; }
base() { echo "$*" >&4; }

# wait_for LOG PATTERN SECONDS: true once LOG has a line matching PATTERN.
wait_for() {
  local file="$work/$1" pattern=$2 deadline=$((SECONDS + $3))
  while [ $SECONDS -le $deadline ]; do
    grep -E -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "    waited $3 s in vain for /$pattern/ in $1"
  return 1
}

count() { grep -E -c -- "$2" "$work/$1" 2>/dev/null || true; }

road() {  # road NAME FUNCTION; KT_E2E_ONLY=FUNCTION runs just that one
  [ -n "${KT_E2E_ONLY:-}" ] && [ "$KT_E2E_ONLY" != "$2" ] && return 0
  echo "== $1"
  if start_all && "$2"; then
    passed=$((passed + 1))
    echo "   ok"
  else
    failed=$((failed + 1))
    echo "   FAILED; kt6100 $(kill -0 "$kt" 2>/dev/null && echo runs || echo "has ended"); its windows:"
    for w in $(xdotool search --pid "$kt" --name . 2>/dev/null); do
      echo "    window: $(xdotool getwindowname "$w" 2>/dev/null) ($(xwininfo -id "$w" 2>/dev/null | grep -o 'Map State: [A-Za-z]*'))"
    done
    echo "   the logs:"
    for log in skype base kt6100; do sed "s/^/    $log| /" "$work/$log.log" | tail -n 25; done
  fi
  stop_all
}

incoming_call() {
  skype call-in alice.liddell '"Alice Liddell"'
  wait_for base.log "1: +Call from alice.liddell \"Alice Lidd\"" 5 || return 1
  wait_for base.log "2: +Call from alice.liddell" 5 || return 1
  base 1 talk
  wait_for skype.log "<- SET CALL [0-9]+ STATUS INPROGRESS" 5 || return 1
  base 1 onhook
  wait_for skype.log "<- SET CALL [0-9]+ STATUS FINISHED" 5
}

outgoing_call() {
  base 2 offhook
  wait_for base.log "2: +Call status: dial tone" 5 || return 1
  base 2 dial 5551234
  wait_for skype.log "<- CALL 5551234" 5 || return 1
  skype answer
  sleep 0.5
  base 2 dial 9
  wait_for skype.log "<- SET CALL [0-9]+ DTMF 9" 5 || return 1
  base 2 onhook
  wait_for skype.log "<- SET CALL [0-9]+ STATUS FINISHED" 5
}

base_unplugged_during_a_call() {
  skype call-in bob.builder
  wait_for base.log "1: +Call from bob.builder" 5 || return 1
  base 1 talk
  wait_for skype.log "<- SET CALL [0-9]+ STATUS INPROGRESS" 5 || return 1
  local before
  before=$(count skype.log "<- SET AUDIO_IN")
  base unplug
  # The call is finished at Skype as soon as the base is missed.
  wait_for skype.log "<- SET CALL [0-9]+ STATUS FINISHED" 5 || return 1
  sleep 6
  base plug
  # Found again: the audio is routed once at once (and once more 5 s later).
  wait_for base.log "plugged in" 5 || return 1
  sleep 2
  local found=$(( $(count skype.log "<- SET AUDIO_IN") - before ))
  [ "$found" -eq 1 ] || { echo "    audio routed $found times on the return, not once"; return 1; }
  # In the settling period a call request is refused; afterwards it is not.
  base 2 offhook
  wait_for base.log "2: .*(released|refused|cause 50)" 5 || return 1
  sleep 11
  base 2 offhook
  wait_for base.log "2: +Call status: dial tone" 5
}

skype_logs_out_and_in() {
  local before
  before=$(count skype.log "<- NAME Tarnidesk")
  skype logout
  sleep 2
  skype login
  wait_for skype.log "<- NAME Tarnidesk" 10 || return 1
  sleep 3
  local after
  after=$(count skype.log "<- NAME Tarnidesk")
  [ "$after" -eq $((before + 1)) ] || { echo "    start-up queries ran $((after - before)) more times"; return 1; }
}

skype_stops_answering() {
  skype hang 12
  sleep 0.5
  base 1 offhook   # connecting routes the audio: sends that get no answer
  local start=$SECONDS
  sleep 1
  # The program still serves the handsets; each unanswered send costs at
  # most 5 s, never more.
  base 2 poll
  wait_for base.log "2: .*(poll|Poll|status)" 12 || return 1
  local waited=$((SECONDS - start))
  [ "$waited" -le 11 ] || { echo "    the program froze for $waited s"; return 1; }
  kill -0 "$kt" 2>/dev/null || { echo "    kt6100 ended"; return 1; }
}

second_instance_refused() {
  "$bin/kt6100" >"$work/second.log" 2>&1 &
  local second=$!
  local window=""
  for _ in $(seq 50); do
    window=$(xdotool search --pid "$second" --name '^KT6100$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "    the second copy shows no message box"; kill "$second"; return 1; }
  # It asked nothing of Skype or the base.
  [ "$(count skype.log "<- NAME Tarnidesk")" -eq 1 ] || return 1
  timeout 5 xdotool windowfocus "$window" 2>/dev/null
  sleep 0.3
  timeout 5 xdotool key Return 2>/dev/null
  local code=0
  for _ in $(seq 50); do
    kill -0 "$second" 2>/dev/null || break
    sleep 0.1
  done
  wait "$second" || code=$?
  [ "$code" -eq 1 ] || { echo "    the second copy ended with $code, not 1"; return 1; }
  kill -0 "$kt" 2>/dev/null || { echo "    the first copy ended"; return 1; }
}

proc_stop_ends_kt6100() {
  "$bin/proc_stop" || { echo "    proc_stop did not exit 0"; return 1; }
  for _ in $(seq 50); do
    kill -0 "$kt" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "    kt6100 still runs"
  return 1
}

road "an incoming call answered on handset 1" incoming_call
road "an outgoing call with a DTMF tone" outgoing_call
road "the base unplugged during a call and plugged in again" base_unplugged_during_a_call
road "Skype logging out and in again" skype_logs_out_and_in
road "a Skype client that stops answering" skype_stops_answering
road "a second kt6100 is refused" second_instance_refused
road "proc_stop ends kt6100" proc_stop_ends_kt6100

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
