#!/usr/bin/env python3
"""What went over the wire in the end-to-end calls, and a far end's events.

  sip_wire.py capture IFACE FILE     writes what IFACE carries to FILE (pcap)
                                     until it is ended (SIGTERM)
  sip_wire.py clear FILE             the SIP messages in clear and the TLS
                                     records in FILE: "sip N", "tls N"
  sip_wire.py rtp FILE PT            the RTP packets of payload type PT, one
                                     line per flow: "SRC > DST COUNT LENGTHS"
                                     (the distinct UDP payload lengths)
  sip_wire.py events PORT FILE       keeps a baresip's control port on
                                     127.0.0.1:PORT open and writes each event
                                     type (and its param) to FILE, a line each

The capture needs a network namespace of the caller's own (CAP_NET_RAW
there); tcpdump cannot drop its rights inside a user namespace.
"""
import json
import signal
import socket
import struct
import sys
import time


def capture(iface, path):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))  # ETH_P_ALL
    s.bind((iface, 0))
    out = open(path, "wb", buffering=0)
    out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))  # Ethernet
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("capturing", flush=True)
    while True:
        data, address = s.recvfrom(65535)
        # The loopback shows each packet going out and coming in: once is enough.
        if iface == "lo" and address[2] == socket.PACKET_OUTGOING:
            continue
        now = time.time()
        out.write(struct.pack("<IIII", int(now), int((now % 1) * 1e6), len(data), len(data)) + data)


def packets(path):
    """(proto, src, sport, dst, dport, payload) of each IPv4 TCP or UDP packet."""
    with open(path, "rb") as f:
        data = f.read()
    at = 24
    while at + 16 <= len(data):
        _, _, incl, _ = struct.unpack_from("<IIII", data, at)
        frame = data[at + 16:at + 16 + incl]
        at += 16 + incl
        if len(frame) < 34 or frame[12:14] != b"\x08\x00":
            continue
        ip = frame[14:]
        ihl = (ip[0] & 15) * 4
        proto = ip[9]
        src, dst = socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20])
        total = struct.unpack_from(">H", ip, 2)[0]
        body = ip[ihl:total]
        if proto == 17 and len(body) >= 8:
            sport, dport = struct.unpack_from(">HH", body)
            yield "udp", src, sport, dst, dport, body[8:]
        elif proto == 6 and len(body) >= 20:
            sport, dport = struct.unpack_from(">HH", body)
            yield "tcp", src, sport, dst, dport, body[(body[12] >> 4) * 4:]


def clear(path):
    sip = tls = 0
    for _, _, _, _, _, payload in packets(path):
        if b"SIP/2.0" in payload[:300]:
            sip += 1
        # A TLS record: handshake, change of cipher, alert or data, version 3.x.
        if len(payload) >= 5 and payload[0] in (20, 21, 22, 23) and payload[1] == 3:
            tls += 1
    print("sip", sip)
    print("tls", tls)


def rtp(path, pt):
    flows = {}
    for proto, src, sport, dst, dport, payload in packets(path):
        # RTP version 2, the payload type asked for (RTCP's types are 200-204).
        if proto != "udp" or len(payload) < 12 or payload[0] >> 6 != 2 or payload[1] & 0x7F != pt:
            continue
        key = "%s:%d > %s:%d" % (src, sport, dst, dport)
        count, lengths = flows.get(key, (0, set()))
        lengths.add(len(payload))
        flows[key] = (count + 1, lengths)
    for key, (count, lengths) in sorted(flows.items()):
        print(key, count, ",".join(str(n) for n in sorted(lengths)))


def events(port, path):
    out = open(path, "w", buffering=1)
    s = None
    for _ in range(100):
        try:
            s = socket.create_connection(("127.0.0.1", port))
            break
        except OSError:
            time.sleep(0.1)
    if s is None:
        sys.exit("no control port at %d" % port)
    out.write("connected\n")
    buf = b""
    while True:
        data = s.recv(65536)
        if not data:
            return
        buf += data
        while True:
            colon = buf.find(b":")
            if colon < 0 or not buf[:colon].isdigit():
                break
            n = int(buf[:colon])
            if len(buf) < colon + 2 + n:
                break
            try:
                msg = json.loads(buf[colon + 1:colon + 1 + n])
            except ValueError:
                msg = {}
            buf = buf[colon + 2 + n:]
            if msg.get("event"):
                out.write("%s %s\n" % (msg.get("type", ""), msg.get("param", "")))


if __name__ == "__main__":
    what = sys.argv[1] if len(sys.argv) > 1 else ""
    if what == "capture" and len(sys.argv) == 4:
        capture(sys.argv[2], sys.argv[3])
    elif what == "clear" and len(sys.argv) == 3:
        clear(sys.argv[2])
    elif what == "rtp" and len(sys.argv) == 4:
        rtp(sys.argv[2], int(sys.argv[3]))
    elif what == "events" and len(sys.argv) == 4:
        events(int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(__doc__)
