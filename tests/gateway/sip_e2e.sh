#!/usr/bin/env bash
# The handsets on SIP, with the real programs: kt6100, kt6100-sip with its
# baresip, base-sim, and sipp as the far end. Usage: sip_e2e.sh BIN_DIR
#
# Runs itself again in private user, process and network namespaces: SIP,
# RTP and the control port stay on a loopback of their own, and the
# process list holds only these programs. Where the machine allows no such
# namespaces the roads cannot run: they are skipped (77), and said so
# loudly; under CI=true that is a failure, as this is the only test of
# kt6100-sip with a real baresip. Each road starts fresh programs;
# kt6100 starts the gateway itself, from the registry file, as it starts
# the Skype client. KT_E2E_ONLY=FUNCTION runs one road, KT_E2E_PART=K/N
# every N-th road from the K-th; KT_E2E_KEEP=1 keeps each road's folder.
set -u
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_common.sh"

if [ -z "${KT_SIP_E2E_INSIDE:-}" ]; then
  export KT_SIP_E2E_INSIDE=1
  if unshare --user --map-root-user --pid --fork --mount-proc --net true 2>/dev/null; then
    exec unshare --user --map-root-user --pid --fork --mount-proc --net dbus-run-session -- "$0" "$bin"
  fi
  if [ "${CI:-}" = true ]; then
    echo "FAILED: no private user and network namespaces here (unshare --user --net fails), and in CI the SIP roads must run"
    exit 1
  fi
  echo "SKIPPED: no private user and network namespaces here (unshare --user --net fails): the SIP roads did not run"
  exit 77
fi
ip link set lo up || { echo "no loopback in the private network"; exit 1; }
for tool in sipp baresip; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (tools/deps)"; exit 1; }
done

passed=0
failed=0
work=""
pids=()
figures=()

stop_all() {
  { echo quit >&4; } 2>/dev/null || true
  exec 4>&- 2>/dev/null || true
  # Everything of the road, kt6100's gateway and its baresip included.
  stop_images kt6100-sip baresip sipp
  [ -n "${KT_SKYPE_RECORD:-}" ] && [ -f "$work/kt6100.log" ] && sleep 0.2 &&
    grep -E '^[0-9.]+ (<-|->) ' "$work/kt6100.log" >"$KT_SKYPE_RECORD/$current_road.skype"
  [ -n "$work" ] && [ -z "${KT_E2E_KEEP:-}" ] && rm -rf "$work"
  work=""
}
trap stop_all EXIT

# Lines with the time they were printed, for the figures.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

start_all() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/kt6100-sip-e2e.XXXXXX")
  export KT6100_VHID_DIR="$work/vhid"
  mkdir -m 700 "$KT6100_VHID_DIR" "$work/sip"
  # The account: no registrar; numbers are called at sipp's answering side.
  # With a provider, sipp there is the registrar and the mailbox too.
  local registration='regint=0'
  [ "${1:-}" = provider ] && registration='regint=600;mwi=yes'
  echo "<sip:phone@127.0.0.1:15081>;$registration;answermode=manual;audio_codecs=PCMU/8000/1,PCMA/8000/1" \
    >"$work/sip/accounts"
  echo '"Alice Liddell" <sip:alice@127.0.0.1>' >"$work/sip/contacts"
  local command="$bin/kt6100-sip --config $work/sip --listen 127.0.0.1:15060 --audio-source ausine,440"
  command+=" --audio-player aubridge,nullsink"
  # KT_SIP_RECORD=DIR keeps each road's whole traffic there (the recordings
  # the gateway's unit tests replay).
  [ -n "${KT_SIP_RECORD:-}" ] && command+=" --trace $KT_SIP_RECORD/$current_road.trace"
  [ ${#command} -lt 256 ] || { echo "    the command line is too long for the registry: $command"; return 1; }
  export KT6100_REGISTRY="$work/registry.ini"
  printf '[HKEY_LOCAL_MACHINE\\software\\skype\\rudir]\nskypepath=%s\nskypeimage=kt6100-sip\n' "$command" \
    >"$KT6100_REGISTRY"
  mkfifo "$work/base.in"
  "$bin/base-sim" --handsets 2 <"$work/base.in" > >(stamp >"$work/base.log") 2>&1 &
  pids+=($!)
  exec 4>"$work/base.in"
  wait_for base.log "base station with" 10 || return 1
  [ "${1:-}" = provider ] && { provider_up || return 1; }
  if [ "${1:-}" = "gateway-first" ]; then
    $command >"$work/gateway.log" 2>&1 </dev/null &
    pids+=($!)
    wait_for gateway.log "baresip is up" 10 || return 1
  fi
  # kt6100 starts the gateway (its output joins kt6100's), which starts
  # baresip and tells kt6100 that the API is there.
  # KT_SKYPE_RECORD=DIR: kt6100's lines with their times, and at the road's
  # end the Skype texts each way (tones and numbers masked) in
  # DIR/ROAD.skype, to hold the simulation's client to the real one.
  if [ -n "${KT_SKYPE_RECORD:-}" ]; then
    "$bin/kt6100" > >(stamp >"$work/kt6100.log") 2>&1 &
  else
    "$bin/kt6100" >"$work/kt6100.log" 2>&1 &
  fi
  kt=$!
  pids+=($kt)
  log=kt6100.log
  [ "${1:-}" = "gateway-first" ] && log=gateway.log
  wait_for "$log" "<- SET AUDIO_OUT" 30
}

base() { echo "$*" >&4; }

# sipp NAME SCENARIO ARGS...: sipp in the background, its messages logged
# with their times in NAME.msg.
sipp_run() {
  local name=$1 scenario=$2
  shift 2
  sipp -sf "$here/sipp/$scenario" -i 127.0.0.1 -mi 127.0.0.1 -m 1 -nostdin -timeout 40s \
    -trace_msg -message_file "$work/$name.msg" "$@" >"$work/$name.out" 2>&1 &
  sipp_pid=$!
  pids+=($sipp_pid)
}

# A call from sipp to the gateway as CALLER with display NAME.
call_in() {  # call_in NAME SCENARIO CALLER DISPLAY PORT RTPPORT [ARGS...]
  local name=$1 scenario=$2 caller=$3 display=$4 port=$5 rtp=$6
  shift 6
  sipp_run "$name" "$scenario" 127.0.0.1:15060 -s phone -p "$port" -key caller "$caller" -key name "$display" \
    -key rtpport "$rtp" "$@"
}

# The messages sipp received, one "RECEIVED <first line>" or body line each.
received() {
  awk '/^-----/ {r=0} /message received/ {r=1; next} r && NF {print}' "$work/$1.msg" 2>/dev/null
}

wait_received() {  # wait_received NAME PATTERN SECONDS [COUNT]
  local deadline=$((SECONDS + $3)) want=${4:-1}
  while [ $SECONDS -le $deadline ]; do
    [ "$(received "$1" | grep -E -c -- "$2")" -ge "$want" ] && return 0
    sleep 0.05
  done
  echo "    sipp $1 did not receive /$2/ ($want times) in $3 s"
  return 1
}

wait_count() {  # wait_count LOG PATTERN COUNT SECONDS
  local deadline=$((SECONDS + $4))
  while [ "$(count "$1" "$2")" -lt "$3" ]; do
    [ $SECONDS -le $deadline ] || { echo "    /$2/ not $3 times in $1 within $4 s"; return 1; }
    sleep 0.05
  done
}

# The time of the first line of LOG that matches PATTERN.
time_of() { grep -E -m 1 -- "$2" "$work/$1" | cut -d' ' -f1; }

# The time sipp sent or received the first message whose first line
# matches PATTERN ("sent" or "received").
sipp_time() {  # sipp_time NAME sent|received PATTERN
  local when
  when=$(awk -v dir="$2" -v pat="$3" '
    /^-----/ {stamp=$2" "$3; next}
    /message (sent|received)/ {d=($0 ~ /sent/) ? "sent" : "received"; first=1; next}
    first && NF {first=0; if (d == dir && $0 ~ pat) {print stamp; exit}}' "$work/$1.msg")
  [ -n "$when" ] && date -d "$when" +%s.%N
}

ms_between() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", (b - a) * 1000}'; }

sipp_ended_well() {  # sipp_ended_well PID NAME
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  wait "$1"
  local code=$?
  [ "$code" -eq 0 ] || { echo "    sipp $2 ended with $code"; tail -n 5 "$work/$2.out"; return 1; }
}

roads=0
road() {  # road NAME FUNCTION [start mode]
  roads=$((roads + 1))
  [ -n "${KT_E2E_ONLY:-}" ] && [ "$KT_E2E_ONLY" != "$2" ] && return 0
  # KT_E2E_PART=K/N: the K-th of every N roads, so that N runs share them.
  if [ -n "${KT_E2E_PART:-}" ]; then
    [ $(((roads - 1) % ${KT_E2E_PART#*/} + 1)) = "${KT_E2E_PART%/*}" ] || return 0
  fi
  echo "== $1"
  current_road=$2
  if start_all "${3:-}" && "$2"; then
    passed=$((passed + 1))
    echo "   ok"
  else
    failed=$((failed + 1))
    echo "   FAILED; the logs:"
    for f in base.log kt6100.log gateway.log; do
      [ -f "$work/$f" ] && grep -v -E '^(aucodec|ausrc|auplay): ' "$work/$f" | sed "s/^/    $f| /" | tail -n 40
    done
  fi
  stop_all
}

# ---- the roads ----

incoming_answered_and_hung_up() {
  call_in alice caller_stays.xml alice "Alice Liddell" 15070 30000
  local alice=$sipp_pid
  wait_for base.log "1: +Call from alice@127.0.0.1 \"Alice Lidd\"" 10 || return 1
  wait_for base.log "2: +Call from alice@127.0.0.1 \"Alice Lidd\"" 5 || return 1
  base 1 talk
  wait_received alice "^SIP/2.0 200 " 5 || return 1
  base 1 onhook
  wait_received alice "^BYE sip:" 5 || return 1
  sipp_ended_well "$alice" alice || return 1
  local invite ring answer ok
  invite=$(sipp_time alice sent "^INVITE")
  ring=$(time_of base.log "1: Handset 1  \\[ringing\\]")
  answer=$(time_of base.log "1: Handset 1  \\[answering\\]")
  ok=$(sipp_time alice received "^SIP/2.0 200 ")
  figures+=("sipp's INVITE to the handsets' ring: $(ms_between "$invite" "$ring") ms")
  figures+=("handset's answer to sipp's 200 OK: $(ms_between "$answer" "$ok") ms")
}

a_call_ended_by_the_far_end() {
  call_in alice caller_hangs_up.xml alice "Alice Liddell" 15070 30000 -d 1500
  local alice=$sipp_pid
  wait_for base.log "1: +Call from alice@127.0.0.1" 10 || return 1
  base 1 talk
  wait_received alice "^SIP/2.0 200 " 5 || return 1
  sipp_ended_well "$alice" alice || return 1
  wait_for base.log "1: +Call ended" 5 || return 1
  wait_for kt6100.log "-> CALL [0-9]+ STATUS FINISHED" 1
}

outgoing_with_tones() {
  "$bin/rtp_events" 30400 101 30 >"$work/tones.log" 2>&1 &
  pids+=($!)
  sipp_run bob callee_5551234.xml -p 15081 -key rtpport 30400
  local bob=$sipp_pid
  wait_for tones.log "listening" 5 || return 1
  base 2 offhook
  wait_for base.log "2: +Dial tone" 5 || return 1
  base 2 dial 5551234
  wait_received bob "^INVITE sip:5551234@127.0.0.1:15081" 10 || return 1
  wait_for kt6100.log "-> CALL [0-9]+ STATUS INPROGRESS" 10 || return 1
  sleep 0.5  # kt6100 takes the answer on its next tick
  base 2 dial 1
  sleep 0.4
  base 2 dial 2
  sleep 0.4
  base 2 dial "#"
  wait_for tones.log "event #" 5 || return 1
  [ "$(grep '^event' "$work/tones.log" | tr -d '\n')" = "event 1event 2event #" ] ||
    { echo "    the far end heard: $(grep '^event' "$work/tones.log" | tr '\n' ' ')"; return 1; }
  base 2 onhook
  wait_received bob "^BYE sip:" 5 || return 1
  sipp_ended_well "$bob" bob
}

call_waiting_and_recall() {
  call_in alice caller_stays.xml alice "Alice Liddell" 15070 30000
  wait_for base.log "1: +Call from alice@127.0.0.1" 10 || return 1
  base 1 talk
  wait_received alice "^SIP/2.0 200 " 5 || return 1
  call_in carol caller_stays.xml carol "Carol Danvers" 15071 30002
  # The second call waits: the handset hears it, nothing is answered.
  wait_for base.log "1: +Call status: call waiting" 10 || return 1
  [ "$(received carol | grep -c "^SIP/2.0 200 ")" -eq 0 ] || { echo "    carol was answered at once"; return 1; }
  base 1 recall
  # alice is held (re-INVITE, sendonly), carol answered.
  wait_received alice "^a=sendonly" 5 || return 1
  wait_received carol "^SIP/2.0 200 " 5 || return 1
  # The handset is back to talking once kt6100 has the answer, a tick later.
  wait_count kt6100.log "-> CALL [0-9]+ STATUS INPROGRESS" 2 5 || return 1
  sleep 0.5
  base 1 recall
  # And back: carol held, alice taken back, and kt6100 told that the first
  # call is in progress again.
  wait_received carol "^a=sendonly" 5 || return 1
  wait_received alice "^a=sendrecv" 5 2 || return 1
  local first
  first=$(grep -E -o -m 1 -- "-> CALL [0-9]+ STATUS INPROGRESS" "$work/kt6100.log" | cut -d' ' -f3)
  [ -n "$first" ] || { echo "    kt6100 never had the first call in progress"; return 1; }
  wait_count kt6100.log "-> CALL $first STATUS INPROGRESS" 2 5
}

baresip_killed_during_a_call() {
  call_in alice caller_stays.xml alice "Alice Liddell" 15070 30000
  wait_for base.log "1: +Call from alice@127.0.0.1" 10 || return 1
  base 1 talk
  wait_received alice "^SIP/2.0 200 " 5 || return 1
  wait_for kt6100.log "-> CALL [0-9]+ STATUS INPROGRESS" 5 || return 1
  local gateway baresip
  gateway=$(pgrep -x kt6100-sip)
  baresip=$(pgrep -P "$gateway" -x baresip)
  [ -n "$baresip" ] || { echo "    no baresip under the gateway"; return 1; }
  kill -KILL "$baresip"
  wait_for base.log "1: +Call ended" 10 || return 1
  wait_for kt6100.log "-> CALL [0-9]+ STATUS FINISHED" 1 || return 1
  # Started again, and the next call rings.
  wait_count kt6100.log "= baresip is up" 2 15 || return 1
  call_in bob caller_stays.xml bob "Bob Builder" 15072 30004
  wait_for base.log "1: +Call from bob@127.0.0.1 \"Bob Builde\"" 10
}

a_running_gateway_is_found() {
  # kt6100 finds the gateway by its image and does not start another.
  [ "$(pgrep -c -x kt6100-sip)" -eq 1 ] || { echo "    $(pgrep -c -x kt6100-sip) gateways run"; return 1; }
  call_in alice caller_hangs_up.xml alice "Alice Liddell" 15070 30000 -d 500
  wait_for base.log "1: +Call from alice@127.0.0.1" 10 || return 1
  base 1 talk
  wait_received alice "^SIP/2.0 200 " 5
}

# ---- a held call stays held until a handset takes it back ----

# The time of the last line of LOG that matches PATTERN.
time_of_last() { grep -E -- "$2" "$work/$1" | tail -n 1 | cut -d' ' -f1; }

# press HANDSET KEY: the key goes to base-sim; $pressed is the time it took it.
press() {
  local before
  before=$(count base.log "> $1 $2\$")
  base "$1" "$2"
  wait_count base.log "> $1 $2\$" $((before + 1)) 5 || return 1
  pressed=$(time_of_last base.log "> $1 $2\$")
}

# wait_after LOG PATTERN SINCE SECONDS: true once LOG has a line matching
# PATTERN stamped after SINCE.
wait_after() {
  local deadline=$((SECONDS + $4))
  while [ $SECONDS -le $deadline ]; do
    awk -v since="$3" -v pat="$2" '$1 > since && $0 ~ pat {found=1; exit} END {exit !found}' "$work/$1" && return 0
    sleep 0.05
  done
  echo "    waited $4 s in vain for /$2/ in $1 after $3"
  return 1
}

# The re-INVITEs sipp NAME received, "TIME DIRECTION" each.
reinvites() {
  awk '{sub(/\r$/, "")}
       /^-----/ {stamp=$2" "$3; next}
       /message (sent|received)/ {got=($0 ~ /received/); first=1; invite=0; next}
       first && NF {first=0; invite=(got && $0 ~ /^INVITE /); next}
       invite && /^a=(sendonly|sendrecv|recvonly|inactive)$/ {print stamp, substr($0, 3); invite=0}' "$work/$1.msg" |
    while read -r day clock direction; do echo "$(date -d "$day $clock" +%s.%N) $direction"; done
}

# held_until NAME PICKUP [WINDOW_MS]: from its first hold until PICKUP (a
# handset took it back) NAME's call got no re-INVITE that took it off
# hold. With WINDOW_MS, one is let pass when a hold follows it within that
# time; the longest such window is kept as a figure.
held_until() {
  local verdict
  verdict=$(reinvites "$1" | awk -v pickup="$2" -v window="${3:-0}" '
    !held {held = ($2 == "sendonly"); next}
    $1 >= pickup {exit}
    $2 == "sendrecv" && !live {live = $1; next}
    $2 == "sendonly" && live {
      w = ($1 - live) * 1000; if (w > worst) worst = w
      if (w > window) bad = bad sprintf(" resumed at %.6f and held again %.1f ms later;", live, w)
      live = 0 }
    END {
      if (!held) bad = " never held;"
      if (live) bad = bad sprintf(" resumed at %.6f, %.0f ms before a handset took it back;", live, (pickup - live) * 1000)
      if (bad != "") {print "bad" bad; exit}
      printf "ok %.1f\n", worst }')
  case $verdict in
    ok*) [ -n "${3:-}" ] && figures+=("$1's call taken off hold by baresip and held again within ${verdict#ok } ms");
         return 0 ;;
    *) echo "    the held call of $1:${verdict#bad}"; reinvites "$1" | sed 's/^/      re-INVITE /'; return 1 ;;
  esac
}

# quiet_while_held NAME FROM TO [PACKETS]: NAME's audio port (its
# rtp_events log NAME.rtp) heard at most PACKETS packets (default none)
# from FROM to TO. Runs are told once they end: the call has ended first.
quiet_while_held() {
  local heard
  heard=$(awk -v from="$2" -v to="$3" '$1 == "rtp" && $3 >= from && $2 <= to {n += $4; print "      rtp " $2 " to " $3 ": " $4 " packets" > "/dev/stderr"} END {print n + 0}' "$work/$1.rtp")
  [ "$heard" -le "${4:-0}" ] && return 0
  echo "    $1 heard the phone's audio while held: $heard packets between $2 and $3"
  return 1
}

# Alice calls, her audio port listened to, and handset 1 answers.
alice_answered() {
  "$bin/rtp_events" 30000 101 60 >"$work/alice.rtp" 2>&1 &
  pids+=($!)
  wait_for alice.rtp "listening" 5 || return 1
  call_in alice caller_stays.xml alice "Alice Liddell" 15070 30000
  wait_for base.log "1: +Call from alice@127.0.0.1" 10 || return 1
  base 1 talk
  wait_received alice "^SIP/2.0 200 " 5 || return 1
  wait_for kt6100.log "-> CALL [0-9]+ STATUS INPROGRESS" 5
}

# Carol calls (SCENARIO, ARGS) and waits; recall holds alice and answers carol.
carol_taken_over_alice() {
  local scenario=$1
  shift
  call_in carol "$scenario" carol "Carol Danvers" 15071 30002 "$@"
  carol=$sipp_pid
  wait_for base.log "1: +Call status: call waiting" 10 || return 1
  base 1 recall
  wait_received alice "^a=sendonly" 5 || return 1
  wait_received carol "^SIP/2.0 200 " 5 || return 1
  wait_count kt6100.log "-> CALL [0-9]+ STATUS INPROGRESS" 2 5 || return 1
  sleep 0.5  # kt6100 takes the answer on its next tick
}

# Dave calls while two calls are up, or one is held: he is turned away.
dave_turned_away() {
  call_in dave caller_refused.xml dave "Dave Lister" 15072 30004
  local dave=$sipp_pid
  wait_received dave "^SIP/2.0 486 " 10 || return 1
  sipp_ended_well "$dave" dave
}

# Handset 1 takes alice back (KEY: talk or recall); she is live again, and
# was held until then.
alice_taken_back() {
  local key=$1 window=${2:-} pickup
  sleep 1  # what baresip would do by itself has shown by now
  press 1 "$key" || return 1
  pickup=$pressed
  for _ in $(seq 100); do
    reinvites alice | awk -v t="$pickup" '$1 >= t && $2 == "sendrecv" {found=1} END {exit !found}' && break
    sleep 0.05
  done
  held_until alice "$pickup" $window || return 1
  reinvites alice | awk -v t="$pickup" '$1 >= t && $2 == "sendrecv" {found=1} END {exit !found}' ||
    { echo "    alice was not taken off hold when handset 1 took her back"; return 1; }
  wait_for kt6100.log "-> CALL [0-9]+ STATUS INPROGRESS" 1 || return 1
  base 1 onhook
  wait_received alice "^BYE sip:" 5 || return 1
  sleep 0.5  # her audio port tells the last run
  local held
  held=$(reinvites alice | awk '$2 == "sendonly" {print $1; exit}')
  quiet_while_held alice "$(awk -v t="$held" 'BEGIN {printf "%.6f", t + 0.05}')" "$pickup" ${3:-}
}

held_call_stays_held_when_the_handset_hangs_up() {
  alice_answered || return 1
  carol_taken_over_alice caller_stays.xml || return 1
  press 1 onhook || return 1
  wait_received carol "^BYE sip:" 5 || return 1
  # The handsets ring for alice again; handset 1 answers that ring.
  wait_after base.log "1: Handset 1  \\[ringing\\]" "$pressed" 10 || return 1
  alice_taken_back talk
}

held_call_stays_held_when_a_caller_is_turned_away() {
  alice_answered || return 1
  base 1 recall
  wait_received alice "^a=sendonly" 5 || return 1
  dave_turned_away || return 1
  alice_taken_back recall
}

held_call_stays_held_when_a_third_caller_is_turned_away() {
  alice_answered || return 1
  carol_taken_over_alice caller_stays.xml || return 1
  dave_turned_away || return 1
  alice_taken_back recall
}

held_call_stays_held_when_the_far_end_hangs_up() {
  alice_answered || return 1
  carol_taken_over_alice caller_hangs_up.xml -d 1000 || return 1
  sipp_ended_well "$carol" carol || return 1
  wait_for kt6100.log "-> CALL [0-9]+ STATUS FINISHED" 5 || return 1
  # baresip resumes alice as carol's call closes; the gateway holds her
  # again within 250 ms: at most that window's audio (50 packets a second),
  # 13 packets.
  alice_taken_back recall 250 13
}

# ---- two calls ringing at once ----

# Alice rings; Bob calls before she is answered. The handset answers
# Alice: she gets her 200 OK, and Bob is not left ringing.
two_calls_ringing_at_once() {
  call_in alice caller_stays.xml alice "Alice Liddell" 15070 30000
  local alice=$sipp_pid
  wait_for base.log "1: +Call from alice@127.0.0.1" 10 || return 1
  call_in bob caller_refused.xml bob "Bob Builder" 15072 30004
  local bob=$sipp_pid
  # The handset answers as Bob's call comes in, before the phone turns it
  # away.
  wait_received bob "^SIP/2.0 (180|486) " 5 || return 1
  press 1 talk || return 1
  wait_received alice "^SIP/2.0 200 " 5 || return 1
  wait_received bob "^SIP/2.0 486 " 5 || return 1
  sipp_ended_well "$bob" bob || return 1
  wait_for kt6100.log "-> CALL [0-9]+ STATUS INPROGRESS" 5 || return 1
  press 1 onhook || return 1
  wait_received alice "^BYE sip:" 5 || return 1
  sipp_ended_well "$alice" alice
}

# ---- a call that comes while baresip starts again ----

# baresip is killed; the gateway starts it again and is stopped before it
# reaches the control port, so that Bob's call rings there with nobody
# listening. Let go, the gateway offers it, and the handset answers it.
a_call_that_came_while_nobody_listened() {
  local gateway baresip starts deadline=$((SECONDS + 15))
  gateway=$(pgrep -x kt6100-sip)
  baresip=$(pgrep -P "$gateway" -x baresip)
  [ -n "$baresip" ] || { echo "    no baresip under the gateway"; return 1; }
  starts=$(count kt6100.log "= starting baresip")
  kill -KILL "$baresip"
  until [ "$(count kt6100.log "= starting baresip")" -gt "$starts" ]; do
    [ $SECONDS -le $deadline ] || { echo "    baresip was not started again"; return 1; }
    sleep 0.01
  done
  kill -STOP "$gateway"
  [ "$(count kt6100.log "= baresip is up")" -eq 1 ] ||
    { kill -CONT "$gateway"; echo "    the gateway reached baresip before it was stopped"; return 1; }
  # baresip has no account until the gateway gives it one: the caller is
  # answered at once, and never rings where nobody can see it.
  call_in bob caller_stays.xml bob "Bob Builder" 15072 30004
  wait_received bob "^SIP/2.0 [3-6][0-9][0-9] " 10 || { kill -CONT "$gateway"; return 1; }
  kill -CONT "$gateway"
  [ "$(received bob | grep -E -c "^SIP/2.0 180 ")" -eq 0 ] || { echo "    bob rang while nobody listened"; return 1; }
  wait_count kt6100.log "= baresip is up" 2 10 || return 1
  wait_count kt6100.log 'sip< .*"token":"setup' 2 10 || return 1
  call_in carol caller_stays.xml carol "Carol Singer" 15073 30006
  local carol=$sipp_pid
  wait_for base.log "1: +Call from carol@127.0.0.1" 10 || return 1
  press 1 talk || return 1
  wait_received carol "^SIP/2.0 200 " 5 || return 1
  press 1 onhook || return 1
  wait_received carol "^BYE sip:" 5 || return 1
  sipp_ended_well "$carol" carol
}

# ---- random calls and handset actions (KT_SIP_SOAK_SECONDS, KT_SIP_SOAK_SEED) ----

# soak_call K SLOT HANGUP_MS: caller cK calls from slot SLOT (its own SIP
# and audio port); answered, it hangs up after HANGUP_MS without a message
# (0: waits for the phone's BYE); turned away, it ends.
soak_call() {
  local k=$1 slot=$2 ms=$3 scenario="$work/caller_random_$3.xml"
  [ -f "$scenario" ] || sed "s/timeout=\"600000\"/timeout=\"${ms/#0/600000}\"/" "$here/sipp/caller_random.xml" >"$scenario"
  echo "$k $slot" >>"$work/soak.calls"
  sipp -sf "$scenario" -i 127.0.0.1 -mi 127.0.0.1 -m 1 -nostdin -timeout 60s -trace_msg \
    -message_file "$work/c$k.msg" 127.0.0.1:15060 -s phone -p $((15070 + slot)) -key caller "c$k" \
    -key name "Caller $k" -key rtpport $((30000 + 2 * slot)) >"$work/c$k.out" 2>&1 &
  slot_pid[slot]=$!
  pids+=($!)
}

# Everything the soak checks, one event a line in time order: "TIME pickup
# K" for kt6100 answering or resuming cK's call at the gateway (K is "*"
# for a call it never asked the caller of), "TIME answered
# K", "TIME sendonly K", "TIME sendrecv K", "TIME end K", "FIRST rtp SLOT
# LAST PACKETS".
soak_events() {
  local k slot t
  awk '$2 == "->" && $3 == "CALL" && $5 == "PARTNER_HANDLE" {split($6, user, "@"); who[$4] = substr(user[1], 2)}
       $2 == "<-" && $4 == "CALL" && (($3 == "SET" && $6 == "STATUS" && $7 == "INPROGRESS") ||
                                      ($3 == "ALTER" && ($6 == "RESUME" || $6 == "ANSWER"))) {
         print $1, "pickup", ($5 in who) ? who[$5] : "*" }' "$work/kt6100.stamped"
  while read -r k slot; do
    t=$(sipp_time "c$k" received "^SIP/2.0 200 ") && echo "$t answered $k"
    reinvites "c$k" | awk -v k="$k" '{print $1, $2, k}'
    t=$( (sipp_time "c$k" received "^BYE"; sipp_time "c$k" sent "^BYE") | sort -n | head -n 1)
    [ -n "$t" ] && echo "$t end $k"
    echo "slot $k $slot"
  done <"$work/soak.calls"
  for slot in 0 1 2 3; do awk -v s="$slot" '$1 == "rtp" {print $2, "rtp", s, $3, $4}' "$work/slot$slot.rtp"; done
}

# The invariants: a held call is live again only once kt6100 resumed that
# call (a resume by baresip that the gateway holds again within 150 ms is
# counted as a window, not a fault); at most one call talks at a time
# (beyond 300 ms); a held call's far end hears no audio after 250 ms on
# hold and until 250 ms before its resume (beyond a window: what was on
# its way when the hold went out, and the audio of the resume that sipp's
# log of the re-INVITE trails, are no fault on a busy machine; a call that
# was never stopped sends 50 packets a second). kt6100's lines get their
# times as the soak
# reads them, later than they were written: a resume it asked for that is
# read within 500 ms after the call went live is that call's resume.
soak_verdict() {
  soak_events | sort -n -k1,1 | awk '
    $1 == "slot" {slotOf[$2] = $3; next}
    function settle(t,   c) {
      for (c in pending) if (t - pending[c] > 0.5) {
        faults++; printf "    fault: c%s taken off hold at %.3f without kt6100 (not held again %d ms later)\n", c, pending[c], (t - pending[c]) * 1000
        delete pending[c] }
    }
    function live_count(   c, n) { n = 0; for (c in state) if (state[c] == "live") n++; return n }
    function talk_check(t) {
      if (live_count() > 1) { if (!overlap) overlap = t }
      else if (overlap) { if (t - overlap > 0.3) { faults++; printf "    fault: two calls talked at once from %.3f for %d ms\n", overlap, (t - overlap) * 1000 } overlap = 0 }
    }
    { t = $1 + 0; settle(t) }
    $2 == "pickup" {
      lastPickup[$3] = t
      for (c in pending) if (($3 == c || $3 == "*") && t - pending[c] < 0.5) {
        resumes++; spans[c] = spans[c] sprintf(" %.6f:%.6f", heldSince[c] + 0.25, pending[c]); delete held[c]; delete pending[c]
      }
    }
    $2 == "answered" {state[$3] = "live"; calls++}
    $2 == "sendonly" {
      c = $3
      if (c in pending) {
        w = (t - pending[c]) * 1000
        if (w > 150) { faults++; printf "    fault: c%s taken off hold at %.3f without kt6100, held again only %d ms later\n", c, pending[c], w }
        else { if (w > worst) worst = w; windows++; window[c, ++nw[c]] = pending[c] }
        delete pending[c]
      }
      if (!(c in held)) { held[c] = 1; holds++; heldSince[c] = t }
      state[c] = "held"
    }
    $2 == "sendrecv" {
      c = $3
      if (c in held) {
        p = lastPickup[c] > lastPickup["*"] ? lastPickup[c] : lastPickup["*"]
        if (p > heldSince[c] && t - p < 1.0) {
          resumes++; spans[c] = spans[c] sprintf(" %.6f:%.6f", heldSince[c] + 0.25, t); delete held[c]
        } else if (!(c in pending)) pending[c] = t
      }
      state[c] = "live"
    }
    $2 == "end" {
      c = $3
      for (o in held) if (o != c) {besideHeld++; break}
      if (c in held) spans[c] = spans[c] sprintf(" %.6f:%.6f", heldSince[c] + 0.25, t)
      delete held[c]
      state[c] = "ended"
    }
    $2 == "rtp" {runs[++nruns] = $0}
    {talk_check(t)}
    END {
      settle(1e12)
      for (c in held) spans[c] = spans[c] sprintf(" %.6f:1e12", heldSince[c] + 0.25)
      for (i = 1; i <= nruns; i++) {
        split(runs[i], r, " ")
        for (c in spans) {
          if (slotOf[c] != r[3]) continue
          n = split(spans[c], list, " ")
          for (j = 1; j <= n; j++) {
            split(list[j], span, ":")
            if (r[1] > span[2] - 0.25 || r[4] < span[1]) continue
            forgiven = 0
            for (w = 1; w <= nw[c]; w++) if (r[1] >= window[c, w] - 0.05 && r[4] <= window[c, w] + 0.2) forgiven = 1
            if (forgiven) { windowPackets += r[5]; continue }
            faults++; printf "    fault: c%s heard %d packets of audio while held (%.3f to %.3f)\n", c, r[5], r[1], r[4]
          }
        }
      }
      printf "soak: %d calls answered, %d holds, %d resumes by kt6100, %d calls ended beside a held one, %d taken off hold by baresip and held again (longest %.1f ms, %d packets heard), %d faults\n", calls, holds, resumes, besideHeld, windows, worst, windowPackets + 0, faults + 0
      exit faults > 0
    }'
}

random_calls_soak() {
  local seconds=${KT_SIP_SOAK_SECONDS:-120} keys=() key k=0 h s ms end
  slot_pid=()
  RANDOM=${KT_SIP_SOAK_SEED:-1}
  : >"$work/soak.calls"
  # kt6100's requests at the gateway, with their times.
  tail -n +1 -F "$work/kt6100.log" 2>/dev/null | stamp >"$work/kt6100.stamped" &
  pids+=($!)
  for s in 0 1 2 3; do
    "$bin/rtp_events" $((30000 + 2 * s)) 101 $((seconds + 90)) >"$work/slot$s.rtp" 2>&1 &
    pids+=($!)
  done
  for s in 0 1 2 3; do wait_for "slot$s.rtp" listening 5 || return 1; done
  end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    case $((RANDOM % 10)) in
      0 | 1 | 2)
        s=$((RANDOM % 4))
        ms=$(((RANDOM % 4) * 2000))
        if [ -z "${slot_pid[s]:-}" ] || ! kill -0 "${slot_pid[s]}" 2>/dev/null; then
          k=$((k + 1))
          soak_call "$k" "$s" "$ms"
        fi ;;
      9) ;;
      *)
        # A key at random, among those that do something in the state the
        # handset shows.
        h=$((1 + RANDOM % 2))
        case $(grep -E "^[0-9.]+ $h: Handset $h  \[" "$work/base.log" | tail -n 1 | sed 's/.*\[//; s/\].*//') in
          ringing) keys=(talk talk talk onhook) ;;
          connected | answering) keys=(recall recall recall onhook onhook) ;;
          idle) keys=(- - - talk) ;;
          *) keys=(onhook onhook recall) ;;
        esac
        key=${keys[RANDOM % ${#keys[@]}]}
        [ "$key" = - ] || base "$h" "$key" ;;
    esac
    sleep "0.$((3 + RANDOM % 7))"
  done
  base 1 onhook
  base 2 onhook
  sleep 2
  for s in 0 1 2 3; do [ -n "${slot_pid[s]:-}" ] && kill "${slot_pid[s]}" 2>/dev/null; done
  sleep 0.5  # the audio ports tell their last runs
  figures+=("soak of $seconds s, seed ${KT_SIP_SOAK_SEED:-1}: $k calls placed")
  local verdict
  verdict=$(soak_verdict)
  local code=$?
  echo "$verdict"
  figures+=("$(echo "$verdict" | tail -n 1)")
  # The gateway and its baresip lasted the whole soak.
  [ "$(count kt6100.log "= baresip is up")" -eq 1 ] || { echo "    baresip was started again"; return 1; }
  return $code
}

# The numbers dialled and the keys pressed stay off the output (the
# journal): the gateway masks them, and baresip's own lines go to its file.
numbers_and_tones_stay_off_the_output() {
  outgoing_with_tones || return 1
  local leaks
  leaks=$(grep -n -E '5551234|DTMF [0-9#*]|DTMF digit|"params":"[0-9#]"' "$work/kt6100.log" | grep -v 'DTMF \*')
  [ -z "$leaks" ] || { echo "    on the output:"; echo "$leaks" | sed 's/^/      /'; return 1; }
  grep -q "DTMF digit: '1'" "$work/sip/baresip.log" || { echo "    baresip's own output is not in its file"; return 1; }
  [ "$(stat -c %a "$work/sip/baresip.log")" = 600 ] || { echo "    baresip.log is not 0600"; return 1; }
}

# ---- the mailbox hears the keys ----

# The provider at 15081, up before baresip registers there: registrar,
# message waiting and the mailbox, whose audio port 30400 rtp_events
# listens to.
provider_up() {
  "$bin/rtp_events" 30400 101 60 >"$work/mailbox.rtp" 2>&1 &
  pids+=($!)
  sipp -sf "$here/sipp/provider_mailbox.xml" -i 127.0.0.1 -mi 127.0.0.1 -p 15081 -m 3 -nostdin -timeout 60s \
    -key rtpport 30400 -trace_msg -message_file "$work/provider.msg" >"$work/provider.out" 2>&1 &
  provider=$!
  pids+=($provider)
  wait_for mailbox.rtp "listening" 5
}

# The voicemail waiting plays on handset 1, and the mailbox hears the keys
# pressed meanwhile (its PIN), in order; none is left on the output.
mailbox_hears_the_keys() {
  # Told as it came, or in the list kt6100 asked for at its start.
  wait_for kt6100.log "-> VOICEMAIL [0-9]+ STATUS UNPLAYED|-> VOICEMAILS [0-9]+" 15 || return 1
  local vm
  vm=$(grep -o -m 1 -E -- "-> VOICEMAILS? [0-9]+" "$work/kt6100.log" | cut -d' ' -f3)
  base 1 play "$vm"
  wait_received provider "^ACK sip:" 10 || return 1
  wait_for kt6100.log "-> VOICEMAIL $vm STATUS PLAYING" 5 || return 1
  sleep 0.5
  local key
  for key in 4 2 "*" "#"; do
    base 1 dial "$key"
    sleep 0.4
  done
  wait_for mailbox.rtp "event #" 5 ||
    { echo "    the mailbox heard: $(grep '^event' "$work/mailbox.rtp" | tr '\n' ' ')"; return 1; }
  [ "$(grep '^event' "$work/mailbox.rtp" | tr -d '\n')" = "event 4event 2event *event #" ] ||
    { echo "    the mailbox heard: $(grep '^event' "$work/mailbox.rtp" | tr '\n' ' ')"; return 1; }
  base 1 onhook
  wait_received provider "^BYE sip:" 5 || return 1
  sipp_ended_well "$provider" provider || return 1
  wait_for kt6100.log "-> VOICEMAIL $vm STATUS PLAYED" 5 || return 1
  local leaks
  leaks=$(grep -n -E 'DTMF [0-9#*]|"params":"[0-9#*]"' "$work/kt6100.log" | grep -v 'DTMF \*' | grep -v '"params":"\*"')
  [ -z "$leaks" ] || { echo "    on the output:"; echo "$leaks" | sed 's/^/      /'; return 1; }
}

# A caller whose address is a number keeps its name on the handsets.
a_numeric_caller_keeps_its_name() {
  call_in bob caller_hangs_up.xml 5550100 "Bob Example" 15070 30000 -d 500
  wait_for base.log "1: +Call from 5550100 \"Bob Exampl" 10 || return 1
  base 1 talk
  wait_received bob "^SIP/2.0 200 " 5
}

# The figures over 20 calls: sipp's INVITE to the handsets' ring, the
# handset's answer to sipp's 200 OK; the medians printed.
figures_over_20_calls() {
  local i ring=() answer=() invite ok rang answered
  for i in $(seq 20); do
    call_in "c$i" caller_hangs_up.xml alice "Alice Liddell" 15070 30000 -d 200
    local pid=$sipp_pid
    wait_count base.log "1: Handset 1  \\[ringing\\]" "$i" 10 || return 1
    base 1 talk
    wait_received "c$i" "^SIP/2.0 200 " 5 || return 1
    sipp_ended_well "$pid" "c$i" || return 1
    wait_count base.log "1: +Call ended" "$i" 5 || return 1
    invite=$(sipp_time "c$i" sent "^INVITE")
    ok=$(sipp_time "c$i" received "^SIP/2.0 200 ")
    rang=$(grep -E -- "1: Handset 1  \\[ringing\\]" "$work/base.log" | sed -n "${i}p" | cut -d' ' -f1)
    answered=$(grep -E -- "1: Handset 1  \\[answering\\]" "$work/base.log" | sed -n "${i}p" | cut -d' ' -f1)
    ring+=("$(ms_between "$invite" "$rang")")
    answer+=("$(ms_between "$answered" "$ok")")
    sleep 0.3
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%.1f", (v[int((NR+1)/2)] + v[int(NR/2)+1]) / 2}'; }
  figures+=("median of 20 calls, sipp's INVITE to the handsets' ring: $(median "${ring[@]}") ms")
  figures+=("median of 20 calls, handset's answer to sipp's 200 OK: $(median "${answer[@]}") ms")
}

road "an incoming call rings both handsets, handset 1 answers and hangs up" incoming_answered_and_hung_up
road "a call ended by the far end releases the handset" a_call_ended_by_the_far_end
road "handset 2 dials a number, and its keys reach the far end" outgoing_with_tones
road "a second call waits; recall holds the first and back" call_waiting_and_recall
road "baresip killed during a call: the handset is released, the next call rings" baresip_killed_during_a_call
road "a gateway that runs already is found by its image" a_running_gateway_is_found gateway-first
road "the numbers dialled and the keys pressed stay off the output" numbers_and_tones_stay_off_the_output
road "a caller whose address is a number keeps its name on the handsets" a_numeric_caller_keeps_its_name
road "the mailbox of the voicemail playing hears the keys pressed on the handset" mailbox_hears_the_keys provider
road "the figures over 20 calls" figures_over_20_calls
road "a held call stays held when the handset hangs up the other" held_call_stays_held_when_the_handset_hangs_up
road "a held call stays held when a caller is turned away" held_call_stays_held_when_a_caller_is_turned_away
road "a held call stays held when a third caller is turned away" held_call_stays_held_when_a_third_caller_is_turned_away
road "a held call stays held when the other's far end hangs up" held_call_stays_held_when_the_far_end_hangs_up
road "two calls ring at once: the one answered is answered" two_calls_ringing_at_once
road "a call that comes while baresip starts again is turned away, and the next one rings" a_call_that_came_while_nobody_listened
[ -n "${KT_SIP_SOAK_SECONDS:-}" ] &&
  road "random calls and handset actions for ${KT_SIP_SOAK_SECONDS} s (seed ${KT_SIP_SOAK_SEED:-1})" random_calls_soak

for f in "${figures[@]}"; do echo "figure: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
