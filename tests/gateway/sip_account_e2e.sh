#!/usr/bin/env bash
# The phone on a real account, with the real programs: kt6100, kt6100-sip
# with its baresip and base-sim on the phone's side, sipp or a second
# baresip as the far end, coturn as the STUN and TURN server. The codecs
# offered, TLS and SRTP, and calls from behind a masquerading router.
# Usage: sip_account_e2e.sh BIN_DIR
#
# Runs itself again in private user, process, mount and network
# namespaces; the router and the outside world are network namespaces
# made here, and every address used lies in them. Where the machine allows
# no such namespaces the roads are skipped (77), except under CI=true,
# where that is a failure. KT_E2E_ONLY=FUNCTION runs one road;
# KT_E2E_KEEP=1 keeps each road's folder.
set -u
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_common.sh"
wire="$here/sip_wire.py"

if [ -z "${KT_ACCOUNT_E2E_INSIDE:-}" ]; then
  export KT_ACCOUNT_E2E_INSIDE=1
  if unshare --user --map-root-user --pid --fork --mount-proc --net true 2>/dev/null; then
    exec unshare --user --map-root-user --pid --fork --mount-proc --net dbus-run-session -- "$0" "$bin"
  fi
  echo "no private namespaces here"
  [ "${CI:-}" = true ] && exit 1
  echo "the roads are skipped"
  exit 77
fi
ip link set lo up || { echo "no loopback in the private network"; exit 1; }
for tool in sipp baresip openssl turnserver nft nsenter python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (tools/deps)"; exit 1; }
done

passed=0
failed=0
work=""
pids=()

stop_all() {
  { echo quit >&4; } 2>/dev/null || true
  exec 4>&- 2>/dev/null || true
  stop_images kt6100-sip baresip sipp turnserver
  # The router and the outside world go with their holders.
  ip link del i0 2>/dev/null || true
  [ -n "$work" ] && [ -z "${KT_E2E_KEEP:-}" ] && rm -rf "$work"
  work=""
}
trap stop_all EXIT

# start_phone ACCOUNT LISTEN [GATEWAY OPTIONS...]: base-sim with two
# handsets and kt6100, which starts the gateway on the account.
start_phone() {
  local account=$1 listen=$2
  shift 2
  export KT6100_VHID_DIR="$work/vhid"
  mkdir -m 700 "$KT6100_VHID_DIR" "$work/sip"
  echo "$account" >"$work/sip/accounts"
  echo '"Alice Liddell" <sip:alice@127.0.0.1>' >"$work/sip/contacts"
  local command="$bin/kt6100-sip --config $work/sip --listen $listen --audio-source ausine,440"
  command+=" --audio-player aubridge,nullsink --trace $work/t $*"
  [ ${#command} -lt 256 ] || { echo "    the command line is too long for the registry: $command"; return 1; }
  export KT6100_REGISTRY="$work/registry.ini"
  printf '[HKEY_LOCAL_MACHINE\\software\\skype\\rudir]\nskypepath=%s\nskypeimage=kt6100-sip\n' "$command" \
    >"$KT6100_REGISTRY"
  mkfifo "$work/base.in"
  "$bin/base-sim" --handsets 2 <"$work/base.in" >"$work/base.log" 2>&1 &
  pids+=($!)
  exec 4>"$work/base.in"
  wait_for base.log "base station with" 10 || return 1
  "$bin/kt6100" >"$work/kt6100.log" 2>&1 &
  pids+=($!)
  wait_for kt6100.log "<- SET AUDIO_OUT" 30
}

base() { echo "$*" >&4; }

# A handset dials; kt6100 and the gateway call the number at the account's
# domain.
dial() {
  base 2 offhook
  wait_for base.log "2: +Dial tone" 5 || return 1
  base 2 dial "$1"
}

# far_end NAME SIPADDR CTRLPORT ACCOUNT [CONFIG LINES...]: a second baresip
# that answers by itself; its events in NAME.events, its output NAME.log.
# Runs in the network namespace of $far_ns when that is set.
far_end() {
  local name=$1 listen=$2 ctrl=$3 account=$4
  shift 4
  local dir="$work/$name"
  mkdir -p "$dir"
  {
    printf '%s\n' "poll_method epoll" "sip_listen $listen" "net_interface ${listen%:*}" \
      "audio_source ausine,440" "ausrc_srate 48000" "ausrc_channels 2" "audio_player aubridge,nullsink" \
      "audio_alert aubridge,nullsink" "rtcp_mux no" "module_path /usr/lib/baresip/modules"
    local module
    for module in opus g722 g711 ausine aubridge srtp dtls_srtp stun turn ice account; do
      echo "module $module.so"
    done
    printf '%s\n' "module_app menu.so" "module_app ctrl_tcp.so" "ctrl_tcp_listen 127.0.0.1:$ctrl" \
      "menu_bell no" "statmode_default off" "$@"
  } >"$dir/config"
  echo "$account" >"$dir/accounts"
  : >"$dir/contacts"
  ${far_ns:+nsenter --net=/proc/$far_ns/ns/net} baresip -4 -f "$dir" </dev/null >"$work/$name.log" 2>&1 &
  pids+=($!)
  ${far_ns:+nsenter --net=/proc/$far_ns/ns/net} python3 "$wire" events "$ctrl" "$work/$name.events" &
  pids+=($!)
  wait_for "$name.events" "^connected" 10
}

# capture IFACE NAME: the wire of this network namespace into NAME.pcap.
capture() {
  python3 "$wire" capture "$1" "$work/$2.pcap" >"$work/$2.capture" 2>&1 &
  capture_pid=$!
  pids+=($capture_pid)
  wait_for "$2.capture" "capturing" 5
}

capture_end() {
  kill "$capture_pid" 2>/dev/null
  wait "$capture_pid" 2>/dev/null
  return 0
}

road() {  # road NAME FUNCTION [ARGS...]
  [ -n "${KT_E2E_ONLY:-}" ] && [ "$KT_E2E_ONLY" != "$2" ] && return 0
  local name=$1 function=$2
  shift 2
  echo "== $name"
  # Short: the gateway's command line must fit the registry's line.
  work=$(mktemp -d "${TMPDIR:-/tmp}/ka.XXXXXX")
  if "$function" "$@"; then
    passed=$((passed + 1))
    echo "   ok"
  else
    failed=$((failed + 1))
    echo "   FAILED; the logs:"
    for f in "$work"/*.log "$work"/*.events; do
      [ -f "$f" ] && grep -v -E '^(aucodec|ausrc|auplay|mediaenc|medianat): ' "$f" |
        sed "s#^#    $(basename "$f")| #" | tail -n 25
    done
  fi
  stop_all
}

# ---- the roads ----

# The offer lists Opus first, G.722 next, G.711 after: the m=audio line's
# payload types named by their rtpmap lines.
codecs_best_first() {
  start_phone '<sip:phone@127.0.0.1:15081>;regint=0;answermode=manual' 127.0.0.1:15060 || return 1
  sipp -sf "$here/sipp/callee_5551234.xml" -i 127.0.0.1 -mi 127.0.0.1 -m 1 -nostdin -timeout 30s -p 15081 \
    -key rtpport 30400 -trace_msg -message_file "$work/bob.msg" >"$work/bob.out" 2>&1 &
  pids+=($!)
  dial 5551234 || return 1
  wait_for bob.msg "^m=audio" 10 || return 1
  local order
  order=$(awk '/message received/ {r=1} /^-----/ {if (r && done) exit} r && /^m=audio/ {m=$0}
    r && /^a=rtpmap:/ {split($1, a, ":"); split($2, c, "/"); name[a[2]]=c[1]}
    r && /^m=audio/ {done=1}
    END {n=split(m, f, " "); for (i=4; i<=n; i++) printf "%s ", name[f[i]]}' "$work/bob.msg")
  echo "    offered: $order"
  [ "$(echo "$order" | grep -o -E 'opus|G722|PCMU|PCMA' | tr '\n' ' ')" = "opus G722 PCMU PCMA " ] ||
    { echo "    not Opus, G.722, G.711 in that order"; return 1; }
  base 2 onhook
}

# make_certificates [other-authority|other-name]: a certificate authority
# of this road's own (ca.pem, the gateway's --ca-file) and the far end's
# certificate (far.pem) for 127.0.0.1 signed by it; or signed by another
# authority; or for another name.
make_certificates() {
  local kind=${1:-}
  (
    cd "$work" || exit 1
    local name="IP:127.0.0.1" signer=ca
    [ "$kind" = other-name ] && name="DNS:sip.example.org"
    [ "$kind" = other-authority ] && signer=other
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=kt6100-test-ca -keyout ca.key -out ca.pem &&
      openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other-ca -keyout other.key -out other.pem &&
      openssl req -newkey rsa:2048 -nodes -subj /CN=far -keyout far.key -out far.csr &&
      printf 'subjectAltName=%s\n' "$name" >far.ext &&
      openssl x509 -req -in far.csr -CA $signer.pem -CAkey $signer.key -CAcreateserial -days 1 -extfile far.ext \
        -out far.crt &&
      cat far.crt far.key >far.pem
  ) >"$work/openssl.out" 2>&1 || { echo "    openssl failed"; cat "$work/openssl.out"; return 1; }
}

# A TLS server whose certificate the account's authorities do not sign, or
# that names another host, could be anyone: no call is made through it.
tls_server_refused() {  # other-authority|other-name
  make_certificates "$1" || return 1
  far_end far 127.0.0.1:15079 14445 "<sip:5551234@127.0.0.1>;regint=0;answermode=auto" \
    "sip_certificate $work/far.pem" || return 1
  start_phone "<sip:phone@127.0.0.1:15080;transport=tls>;regint=0;answermode=manual" 127.0.0.1:15060 \
    --ca-file "$work/ca.pem" || return 1
  dial 5551234 || return 1
  wait_for kt6100.log "-> CALL [0-9]+ STATUS (FAILED|FINISHED|REFUSED)" 15 || return 1
  grep -q "^CALL_" "$work/far.events" && { echo "    the far end got the call"; return 1; }
  return 0
}

# A call set up over TLS, its media in SRTP (or, to show that the wire is
# read right, in plain RTP): SIP in clear never crosses the wire, and each
# PCMU packet is 160 bytes of sound behind its header, plus SRTP's
# 10-byte authentication tag where the media is encrypted.
tls_and_srtp() {  # MEDIAENC (empty: none) RTPLENGTH
  local mediaenc=$1 length=$2
  local enc=${mediaenc:+;mediaenc=$mediaenc}
  make_certificates || return 1
  capture lo wire || return 1
  # baresip takes TLS one port above its sip_listen.
  far_end far 127.0.0.1:15079 14445 "<sip:5551234@127.0.0.1>;regint=0;answermode=auto$enc" \
    "sip_certificate $work/far.pem" || return 1
  start_phone "<sip:phone@127.0.0.1:15080;transport=tls>;regint=0;answermode=manual;audio_codecs=PCMU/8000/1$enc" \
    127.0.0.1:15060 --ca-file "$work/ca.pem" || return 1
  dial 5551234 || return 1
  wait_for far.events "^CALL_RTPESTAB" 10 || return 1
  wait_for t "CALL_RTPESTAB" 5 || return 1
  sleep 1
  base 2 onhook
  wait_for far.events "^CALL_CLOSED" 5 || return 1
  capture_end
  local clear flows
  clear=$(python3 "$wire" clear "$work/wire.pcap")
  echo "    on the wire: $(echo "$clear" | tr '\n' ' ')"
  [ "$(echo "$clear" | awk '$1 == "sip" {print $2}')" = 0 ] || { echo "    SIP in clear"; return 1; }
  [ "$(echo "$clear" | awk '$1 == "tls" {print $2}')" -gt 0 ] || { echo "    no TLS"; return 1; }
  flows=$(python3 "$wire" rtp "$work/wire.pcap" 0)
  echo "$flows" | sed 's/^/    RTP /'
  [ "$(echo "$flows" | awk 'NF && $4 >= 20' | wc -l)" -eq 2 ] || { echo "    not media both ways"; return 1; }
  [ "$(echo "$flows" | awk 'NF {print $5}' | sort -u | tr '\n' ' ')" = "$length " ] ||
    { echo "    the packets are not all $length bytes"; return 1; }
  if [ -n "$mediaenc" ]; then
    grep -q "SRTP is Enabled\|DTLS-SRTP\|dtls_srtp: .*established\|Secure" "$work/far.log" "$work/sip/baresip.log" ||
      { echo "    baresip says nothing of SRTP"; return 1; }
  fi
  return 0
}

# The phone behind a home router that masquerades (192.168.77.2, the
# router 192.168.77.1 and 203.0.113.1), the STUN and TURN server outside
# at 203.0.113.2, the far end further out at 198.51.100.2 (each party its
# own namespace, so each sends from its own address). Media must reach
# both ends. Like most home routers it drops what comes in unasked: an
# early packet of the far end leaves no trace that would move the phone's
# mapping.
behind_nat() {  # MEDIANAT (empty: none) EXPECT(both|not)
  local medianat=$1 expect=$2
  unshare --net sleep 600 &
  local router=$!
  unshare --net sleep 600 &
  local outer=$!
  unshare --net sleep 600 &
  local far=$!
  pids+=("$router" "$outer" "$far")
  sleep 0.2
  local r="nsenter --net=/proc/$router/ns/net" o="nsenter --net=/proc/$outer/ns/net"
  local f="nsenter --net=/proc/$far/ns/net"
  ip link add i0 type veth peer name r0 netns "$router" &&
    $o ip link add o0 type veth peer name r1 netns "$router" &&
    $o ip link add o1 type veth peer name f0 netns "$far" &&
    ip addr add 192.168.77.2/24 dev i0 && ip link set i0 up && ip route add default via 192.168.77.1 &&
    $r ip addr add 192.168.77.1/24 dev r0 && $r ip link set r0 up && $r ip link set lo up &&
    $r ip addr add 203.0.113.1/24 dev r1 && $r ip link set r1 up && $r ip route add default via 203.0.113.2 &&
    $o ip addr add 203.0.113.2/24 dev o0 && $o ip link set o0 up && $o ip link set lo up &&
    $o ip addr add 198.51.100.1/24 dev o1 && $o ip link set o1 up && $o sysctl -qw net.ipv4.ip_forward=1 &&
    $f ip addr add 198.51.100.2/24 dev f0 && $f ip link set f0 up && $f ip link set lo up &&
    $f ip route add default via 198.51.100.1 &&
    $r sysctl -qw net.ipv4.ip_forward=1 &&
    $r nft add table ip nat &&
    $r nft add chain ip nat post '{ type nat hook postrouting priority 100; }' &&
    $r nft add rule ip nat post oifname r1 masquerade &&
    $r nft add table ip filter &&
    $r nft add chain ip filter in '{ type filter hook input priority 0; }' &&
    $r nft add rule ip filter in iifname r1 ct state new drop ||
    { echo "    the machine cannot make the router's namespaces"; return 1; }
  # The outside cannot reach the home network but through the router's mapping.
  $o ip route show | grep -q 192.168.77 && { echo "    the outside has a route in"; return 1; }
  $o turnserver -n --listening-ip=203.0.113.2 --relay-ip=203.0.113.2 --listening-port=3478 \
    --min-port=40000 --max-port=40100 --lt-cred-mech --user=phone:secret --realm=kt6100.test --no-tls --no-dtls \
    --no-cli --userdb="$work/turn.db" --log-file=stdout --simple-log --pidfile="$work/turn.pid" >"$work/turn.log" 2>&1 &
  pids+=($!)
  local nat=""
  case $medianat in
    stun) nat=";medianat=stun;stunserver=stun:203.0.113.2:3478" ;;
    turn) nat=";medianat=turn;stunserver=turn:203.0.113.2:3478;stunuser=phone;stunpass=secret" ;;
    ice) nat=";medianat=ice;stunserver=turn:203.0.113.2:3478;stunuser=phone;stunpass=secret" ;;
  esac
  # The far end needs no help where it stands, but ICE takes both ends.
  local farnat=""
  [ "$medianat" = ice ] && farnat=";medianat=ice;stunserver=stun:203.0.113.2:3478"
  # Opus where both ends have it.
  far_ns=$far
  far_end far 198.51.100.2:5060 14445 "<sip:5551234@198.51.100.2>;regint=0;answermode=auto$farnat" || return 1
  far_ns=""
  capture i0 home || return 1
  start_phone "<sip:phone@198.51.100.2>;regint=0;answermode=manual$nat" 192.168.77.2:15060 || return 1
  dial 5551234 || return 1
  wait_for far.events "^CALL_ESTABLISHED" 10 || return 1
  local deadline=$((SECONDS + 5)) phone=0 far=0
  while [ $SECONDS -le $deadline ]; do
    grep -q CALL_RTPESTAB "$work/t" && phone=1
    grep -q "^CALL_RTPESTAB" "$work/far.events" && far=1
    [ $phone = 1 ] && [ $far = 1 ] && break
    sleep 0.1
  done
  echo "    media at the phone: $phone, at the far end: $far"
  base 2 onhook
  if [ "$expect" = not ]; then
    # Without help the far end's media is lost at the router.
    [ $phone = 0 ] || { echo "    media reached the phone without NAT traversal: the road proves nothing"; return 1; }
    return 0
  fi
  [ $phone = 1 ] && [ $far = 1 ] || return 1
  # The handset's call is the one that flows, not a failed one.
  grep -q -E -- "-> CALL [0-9]+ STATUS FAILED" "$work/kt6100.log" && { echo "    kt6100 was told FAILED"; return 1; }
  wait_for kt6100.log "-> CALL [0-9]+ STATUS INPROGRESS" 1 || return 1
  grep -q "Set audio decoder: opus" "$work/far.log" || { echo "    not Opus"; return 1; }
  # The way the media took: straight from the router's mapping (STUN), from
  # the relay (TURN), or as ICE's checks found, with the TURN server asked.
  local from
  from=$(grep -o "receiving from [0-9.]*" "$work/far.log" | head -n 1)
  echo "    the far end is $from"
  case $medianat in
    stun) [ "$from" = "receiving from 203.0.113.1" ] || return 1 ;;
    turn) [ "$from" = "receiving from 203.0.113.2" ] || return 1 ;;
    ice) grep -q "ice: new session with TURN-server at 203.0.113.2" "$work/sip/baresip.log" &&
      grep -q "connectivity check is complete" "$work/sip/baresip.log" || { echo "    no ICE at the phone"; return 1; } ;;
  esac
}

road "the phone offers Opus first, then G.722, then G.711" codecs_best_first
road "a call over TLS, its media in plain RTP (the wire check's control)" tls_and_srtp "" 172
road "a call over TLS, its media in SRTP (keys in the SDP)" tls_and_srtp srtp-mand 182
road "a call over TLS, its media in DTLS-SRTP" tls_and_srtp dtls_srtp 182
road "a TLS server signed by another authority gets no call" tls_server_refused other-authority
road "a TLS server whose certificate names another host gets no call" tls_server_refused other-name
road "behind a masquerading router without NAT traversal, the far end's media is lost" behind_nat "" not
road "behind the router with STUN, media flows both ways" behind_nat stun both
road "behind the router with TURN, media flows both ways through the relay" behind_nat turn both
road "behind the router with ICE, media flows both ways" behind_nat ice both

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
