#!/usr/bin/env bash
# The handsets on SIP, with the real programs: kt6100, kt6100-sip with its
# baresip, base-sim, and sipp as the far end. Usage: sip_e2e.sh BIN_DIR
#
# Runs itself again in private user, process and network namespaces: SIP,
# RTP and the control port stay on a loopback of their own, and the
# process list holds only these programs. Where the machine allows no such
# namespaces the roads are skipped (77). Each road starts fresh programs;
# kt6100 starts the gateway itself, from the registry file, as it starts
# the Skype client. KT_E2E_ONLY=FUNCTION runs one road; KT_E2E_KEEP=1
# keeps each road's folder.
set -u
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${KT_SIP_E2E_INSIDE:-}" ]; then
  export KT_SIP_E2E_INSIDE=1
  if unshare --user --map-root-user --pid --fork --mount-proc --net true 2>/dev/null; then
    exec unshare --user --map-root-user --pid --fork --mount-proc --net dbus-run-session -- "$0" "$bin"
  fi
  echo "no private namespaces here: the SIP roads are skipped"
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
  for pid in "${pids[@]}" $(pgrep -x kt6100-sip) $(pgrep -x baresip) $(pgrep -x sipp); do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    [ -z "$(pgrep -x 'kt6100-sip|baresip|sipp')" ] && break
    sleep 0.1
  done
  pkill -KILL -x 'kt6100-sip|baresip|sipp' 2>/dev/null || true
  pids=()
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
  echo '<sip:phone@127.0.0.1:15081>;regint=0;answermode=manual;audio_codecs=PCMU/8000/1,PCMA/8000/1' \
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
  if [ "${1:-}" = "gateway-first" ]; then
    $command >"$work/gateway.log" 2>&1 </dev/null &
    pids+=($!)
    wait_for gateway.log "baresip is up" 10 || return 1
  fi
  # kt6100 starts the gateway (its output joins kt6100's), which starts
  # baresip and tells kt6100 that the API is there.
  "$bin/kt6100" >"$work/kt6100.log" 2>&1 &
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

# wait_for LOG PATTERN SECONDS: true once LOG has a line matching PATTERN.
wait_for() {
  local file="$work/$1" pattern=$2 deadline=$((SECONDS + $3))
  while [ $SECONDS -le $deadline ]; do
    grep -E -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "    waited $3 s in vain for /$pattern/ in $1"
  return 1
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

count() { grep -E -c -- "$2" "$work/$1" 2>/dev/null || true; }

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

road() {  # road NAME FUNCTION [start mode]
  [ -n "${KT_E2E_ONLY:-}" ] && [ "$KT_E2E_ONLY" != "$2" ] && return 0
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
  # And back: carol held, alice taken back.
  wait_received carol "^a=sendonly" 5 || return 1
  wait_received alice "^a=sendrecv" 5 2 || return 1
  wait_for kt6100.log "-> CALL [0-9]+ STATUS INPROGRESS" 1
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
road "the figures over 20 calls" figures_over_20_calls

for f in "${figures[@]}"; do echo "figure: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
