#!/usr/bin/env bash
# kt6100-sip on a machine shared with other programs and users: nobody but
# the gateway drives its baresip, the gateway speaks to its own baresip
# only, two gateways run side by side, the account's files stay private,
# baresip ends with the gateway and the gateway with its session bus, and
# bad option values are refused. Usage: sip_shared_e2e.sh BIN_DIR
#
# Runs itself again in private process and network namespaces (and a user
# namespace where it does not run as root): the control ports stay on a
# loopback of their own. As root the other user is "nobody" (uid 65534);
# in a user namespace there is no other uid to be, and those probes are
# left out. KT_E2E_ONLY=FUNCTION runs one road; KT_E2E_KEEP=1 keeps the
# folders.
set -u
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_common.sh"

if [ -z "${KT_SHARED_E2E_INSIDE:-}" ]; then
  export KT_SHARED_E2E_INSIDE=1
  if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc --net true 2>/dev/null; then
    exec unshare --pid --fork --mount-proc --net "$0" "$bin"
  fi
  if unshare --user --map-root-user --pid --fork --mount-proc --net true 2>/dev/null; then
    export KT_SHARED_E2E_USERNS=1
    exec unshare --user --map-root-user --pid --fork --mount-proc --net "$0" "$bin"
  fi
  echo "no private namespaces here: the roads are skipped"
  exit 77
fi
ip link set lo up || { echo "no loopback in the private network"; exit 1; }
for tool in baresip dbus-daemon ss sipp; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (tools/deps)"; exit 1; }
done

# The other user, where there can be one.
others=(self)
if [ -z "${KT_SHARED_E2E_USERNS:-}" ] && command -v setpriv >/dev/null; then others+=(nobody); fi
as() {  # as self|nobody COMMAND...
  if [ "$1" = nobody ]; then
    shift
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
  else
    shift
    "$@"
  fi
}

passed=0
failed=0
work=""
pids=()

stop_all() {
  stop_images kt6100-sip baresip dbus-daemon ctrl_probe
  [ -n "$work" ] && [ -z "${KT_E2E_KEEP:-}" ] && rm -rf "$work"
  work=""
}
trap stop_all EXIT

gone() {  # gone PID SECONDS: true once the process has ended
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -le $deadline ]; do
    kill -0 "$1" 2>/dev/null || return 0
    # An ended child of this shell is a zombie until it is waited for.
    [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" = Z ] && return 0
    sleep 0.05
  done
  return 1
}

# start_bus NAME: a session bus of its own for a gateway; its address in
# NAME.bus, its process in bus_pid.
start_bus() {
  "${gateway_run[@]}" dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/$1.bus" 2>"$work/$1.bus.err" &
  bus_pid=$!
  pids+=("$bus_pid")
  for _ in $(seq 100); do
    [ -s "$work/$1.bus" ] && return 0
    sleep 0.05
  done
  echo "    no session bus for $1"
  return 1
}

# The user that start_bus and start_gateway run as: self, or nobody (then
# gateway_run holds what makes a program run as nobody).
gateway_user=self
gateway_run=()

# start_gateway NAME SIPPORT [OPTIONS...]: a gateway on a bus of its own
# with the folder NAME/ (made here unless it exists); its log NAME.log, its
# trace NAME.trace, its process in gateway_pid.
start_gateway() {
  local name=$1 sipport=$2
  shift 2
  start_bus "$name" || return 1
  if [ ! -d "$work/$name" ]; then
    mkdir -p "$work/$name"
    echo '<sip:phone@127.0.0.1>;regint=0;answermode=manual;audio_codecs=PCMU/8000/1' >"$work/$name/accounts"
    : >"$work/$name/contacts"
  fi
  [ "$gateway_user" = nobody ] && chown -R 65534:65534 "$work/$name"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/$name.bus") "${gateway_run[@]}" "$bin/kt6100-sip" --config "$work/$name" \
    --listen "127.0.0.1:$sipport" --audio-source ausine,440 --audio-player aubridge,nullsink \
    --trace "$work/$name.trace" "$@" >"$work/$name.log" 2>&1 </dev/null &
  gateway_pid=$!
  pids+=("$gateway_pid")
}

# The control port that gateway NAME's baresip listens on.
ctrl_port() {
  local port
  port=$(grep -E -o "control port 127\.0\.0\.1:[0-9]+" "$work/$1.log" | tail -n 1 | cut -d: -f2)
  echo "${port:-4444}"
}

# baresip's process under the gateway.
child_of() { pgrep -P "$1" -x baresip; }

road() {  # road NAME FUNCTION
  [ -n "${KT_E2E_ONLY:-}" ] && [ "$KT_E2E_ONLY" != "$2" ] && return 0
  echo "== $1"
  work=$(mktemp -d "${TMPDIR:-/tmp}/kt6100-sip-shared.XXXXXX")
  # Other users may pass through (but not into what the gateway keeps).
  chmod 755 "$work"
  if "$2"; then
    passed=$((passed + 1))
    echo "   ok"
  else
    failed=$((failed + 1))
    echo "   FAILED; the logs:"
    for f in "$work"/*.log; do
      [ -f "$f" ] && grep -v -E '^(aucodec|ausrc|auplay): ' "$f" | sed "s#^#    $(basename "$f")| #" | tail -n 30
    done
  fi
  stop_all
}

# ---- the roads ----

another_program_cannot_drive_baresip() {
  start_gateway a 15060 || return 1
  wait_for a.log "= baresip is up" 10 || return 1
  local port
  port=$(ctrl_port a)
  local who command out
  for who in "${others[@]}"; do
    for command in "dial sip:intruder@127.0.0.1:15999" "insmod ./evil.so" "quit"; do
      # shellcheck disable=SC2086
      out=$(as "$who" "$bin/ctrl_probe" send "$port" $command 2>&1)
      if echo "$out" | grep -q '^got'; then
        echo "    $who sent \"$command\" and baresip answered: $out"
        return 1
      fi
      echo "$out" | grep -q -x 'open' && { echo "    $who's connection stays open: $out"; return 1; }
    done
  done
  sleep 0.3
  # The gateway's own link stayed up all along, to the same baresip.
  [ "$(count a.log "control port closed|baresip ended")" -eq 0 ] ||
    { echo "    the gateway lost its link to baresip"; return 1; }
  [ "$(count a.log "= baresip is up")" -eq 1 ] || { echo "    baresip was started again"; return 1; }
  ss -tnpH state established "( dport = :$port )" | grep -q '"kt6100-sip"' ||
    { echo "    the gateway is no longer connected"; ss -tnp; return 1; }
  grep -q '"dial"\|intruder' "$work/a.trace" && { echo "    the intruder's dial reached baresip"; return 1; }
  return 0
}

another_listener_is_never_spoken_to() {
  # Someone listens on the port baresip took before.
  "$bin/ctrl_probe" listen 4444 30 >"$work/fake.log" 2>&1 &
  pids+=($!)
  wait_for fake.log "listening" 5 || return 1
  start_gateway a 15060 || return 1
  wait_for a.log "= baresip is up" 10 || return 1
  [ "$(ctrl_port a)" != 4444 ] || { echo "    the gateway took the fake's port for baresip's"; return 1; }
  # Told to use that very port, the gateway finds it held by another.
  start_gateway b 15062 --ctrl-port 4444 || return 1
  wait_for b.log "port 4444 .*(another|not baresip)" 10 || return 1
  sleep 1
  [ "$(count b.log "= baresip is up")" -eq 0 ] || { echo "    b took the fake for its baresip"; return 1; }
  [ "$(count fake.log "^got")" -eq 0 ] || { echo "    the fake listener was sent: $(grep '^got' "$work/fake.log")"; return 1; }
  return 0
}

two_gateways_side_by_side() {
  start_gateway a 15060 || return 1
  local a=$gateway_pid
  # The second is another user's, where there can be one.
  if [ "${others[-1]}" = nobody ]; then
    gateway_user=nobody
    gateway_run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chown 65534:65534 "$work"
  fi
  start_gateway b 15062
  local started=$? b=$gateway_pid
  gateway_user=self
  gateway_run=()
  [ "$started" -eq 0 ] || return 1
  wait_for a.log "= baresip is up" 10 || return 1
  wait_for b.log "= baresip is up" 10 || return 1
  if [ "${others[-1]}" = nobody ]; then
    [ "$(ps -o uid= -p "$b" | tr -d ' ')" = 65534 ] || { echo "    b does not run as nobody"; return 1; }
  fi
  sleep 4
  local name
  for name in a b; do
    [ "$(count $name.log "= baresip is up")" -eq 1 ] || { echo "    $name's baresip was started again"; return 1; }
    [ "$(count $name.log "asked to quit|control port closed|baresip ended")" -eq 0 ] ||
      { echo "    $name lost its baresip"; return 1; }
  done
  [ -n "$(child_of "$a")" ] && [ -n "$(child_of "$b")" ] || { echo "    not both baresips run"; return 1; }
  [ "$(ctrl_port a)" != "$(ctrl_port b)" ] || { echo "    both on one control port"; return 1; }
}

mode_of() { stat -c %a "$work/$1"; }

the_account_stays_private() {
  # A folder made by hand, readable by all.
  mkdir -m 755 "$work/a"
  echo '<sip:phone@127.0.0.1>;regint=0;auth_pass=secret;answermode=manual' >"$work/a/accounts"
  : >"$work/a/contacts"
  chmod 644 "$work/a/accounts" "$work/a/contacts"
  start_gateway a 15060 || return 1
  wait_for a.log "= baresip is up" 10 || return 1
  local what
  for what in a:700 a/accounts:600 a/contacts:600 a/config:600 a.trace:600; do
    [ "$(mode_of "${what%%:*}")" = "${what#*:}" ] ||
      { echo "    ${what%%:*} is $(mode_of "${what%%:*}"), not ${what#*:}"; return 1; }
  done
  [ "$(count a.log "was open to others")" -ge 1 ] || { echo "    the gateway did not say what it mended"; return 1; }
  local who
  for who in "${others[@]}"; do
    [ "$who" = nobody ] || continue
    as nobody cat "$work/a/accounts" >/dev/null 2>&1 && { echo "    nobody reads the password"; return 1; }
  done
  # Once mended, nothing more is said at the next start.
  kill "$gateway_pid"
  gone "$gateway_pid" 5 || return 1
  mv "$work/a.log" "$work/a.first.log"
  start_gateway a 15060 || return 1
  wait_for a.log "= baresip is up" 10 || return 1
  [ "$(count a.log "was open to others")" -eq 0 ] || { echo "    said again"; return 1; }
}

baresip_ends_with_the_gateway() {
  start_gateway a 15060 || return 1
  local a=$gateway_pid child
  wait_for a.log "= baresip is up" 10 || return 1
  child=$(child_of "$a")
  [ -n "$child" ] || { echo "    no baresip under the gateway"; return 1; }
  kill -KILL "$a"
  gone "$child" 5 || { echo "    baresip outlives the killed gateway"; return 1; }
  # The gateway ends when its session bus goes, and its baresip with it.
  start_gateway b 15062 || return 1
  local b=$gateway_pid bus=$bus_pid
  wait_for b.log "= baresip is up" 10 || return 1
  child=$(child_of "$b")
  kill -KILL "$bus"
  gone "$b" 10 || { echo "    the gateway outlives its session bus"; return 1; }
  gone "$child" 5 || { echo "    baresip outlives the gateway"; return 1; }
}

bad_values_are_refused() {
  local option value code out
  local -a cases=(
    "--audio-source" $'alsa,default\nmodule_app\t/tmp/evil.so'
    "--audio-player" $'aubridge,nullsink\r'
    "--listen" $'127.0.0.1:5060\nsip_trans_def tcp'
    "--mailbox" $'*97\x1b[2J'
    "--config" $'/tmp/a\nb'
    "--baresip" $'baresip\t-v'
  )
  local i
  for ((i = 0; i < ${#cases[@]}; i += 2)); do
    option=${cases[i]}
    value=${cases[i + 1]}
    out=$(DBUS_SESSION_BUS_ADDRESS= "$bin/kt6100-sip" --config "$work/c" "$option" "$value" 2>&1 </dev/null)
    code=$?
    [ "$code" -eq 2 ] || { echo "    $option with a control character: exit $code, not 2: $out"; return 1; }
    echo "$out" | grep -q -- "$option" || { echo "    the message does not name $option: $out"; return 1; }
  done
  [ ! -e "$work/c/config" ] || { echo "    a configuration was written"; return 1; }
}

a_refused_registration_says_why() {
  sipp -sf "$here/sipp/registrar_refuses.xml" -i 127.0.0.1 -p 15090 -m 1 -nostdin -timeout 30s \
    >"$work/registrar.out" 2>&1 &
  pids+=($!)
  mkdir -p "$work/a"
  echo '<sip:phone@127.0.0.1:15090>;regint=60;auth_pass=secret;answermode=manual' >"$work/a/accounts"
  : >"$work/a/contacts"
  start_gateway a 15060 || return 1
  wait_for a.log "registration .*403 Forbidden" 10 || return 1
  # The password never shows.
  grep -q secret "$work/a.log" "$work/a.trace" && { echo "    the password is in the log"; return 1; }
  return 0
}

road "another program, of this user and of another, cannot drive baresip" another_program_cannot_drive_baresip
road "a listener that is not the gateway's baresip is never spoken to" another_listener_is_never_spoken_to
road "two gateways, each with its baresip, side by side" two_gateways_side_by_side
road "the account's folder and files are the user's alone" the_account_stays_private
road "baresip ends with the gateway, the gateway with its session bus" baresip_ends_with_the_gateway
road "control characters in option values are refused" bad_values_are_refused
road "a registration refused is told with its reason" a_refused_registration_says_why

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
