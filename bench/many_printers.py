#!/usr/bin/python3
"""Many network printers in one process, for discovery benchmarks on a crowded link.

  many_printers.py serve --base 10.213.121.0 --count 1100
      Run in a namespace that owns the printers' addresses (local routes): printer i has
      base + (i // 250) * 256 + i % 250 + 1 and answers SNMPv1 GET and GET-NEXT with community
      "public" as the printer agents of tests/support/printer_net.sh (snmpd) do: sysDescr.0,
      sysName.0, sysLocation.0, hrDeviceType.1 = hrDevicePrinter, hrDeviceDescr.1
      "Velmora Merinta M<100 + i>", hrPrinterStatus.1 = idle (3), its device ID on the PWG object
      and snmpSetSerialNo.0 (which snmpd has after the enterprises, so that a GET-NEXT past a
      maker's subtree gets the next object); other objects get noSuchName, as from a version-1
      agent. A request to the limited broadcast address is answered once from every printer
      address. TCP 9100 accepts (and closes) connections at every address, as a printer port
      does. On standard error: a
      line for each broadcast answered; on SIGUSR1 (and at the end, on SIGTERM) what it was
      asked and how fast it answered since the last such report, ending with a line "totals".
  many_printers.py probe [--wait SECONDS]
      Run in the client namespace: one GET of hrPrinterStatus.1 to 255.255.255.255; prints the
      number of distinct addresses that answered.

Standard library only; the answers to a request are cached per printer (the request id aside),
so that a broadcast is answered at the rate the kernel takes datagrams.
"""

import argparse
import bisect
import collections
import ipaddress
import os
import selectors
import signal
import socket
import struct
import sys
import time

SYS_DESCR = (1, 3, 6, 1, 2, 1, 1, 1, 0)
SYS_NAME = (1, 3, 6, 1, 2, 1, 1, 5, 0)
SYS_LOCATION = (1, 3, 6, 1, 2, 1, 1, 6, 0)
SET_SERIAL = (1, 3, 6, 1, 6, 3, 1, 1, 6, 1, 0)
STATUS = (1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 1, 1)
DEVICE_TYPE = (1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 2, 1)
DESCRIPTION = (1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1)
DEVICE_ID = (1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1)
PRINTER_TYPE = (1, 3, 6, 1, 2, 1, 25, 3, 1, 5)

GET, GET_NEXT, RESPONSE = 0xA0, 0xA1, 0xA2
NO_SUCH_NAME = 2
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
SO_RCVBUFFORCE = getattr(socket, "SO_RCVBUFFORCE", 33)
PER_SUBNET = 250


# --- BER ---------------------------------------------------------------------------------------

def length_bytes(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, value):
    return bytes([tag]) + length_bytes(len(value)) + value


def integer(n):
    return tlv(0x02, n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big", signed=True))


def encode_oid(oid):
    out = bytearray([oid[0] * 40 + oid[1]])
    for arc in oid[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def decode_oid(body):
    if not body:
        raise ValueError("empty object identifier")
    arcs = list(divmod(body[0], 40)) if body[0] < 80 else [2, body[0] - 80]
    arc = 0
    for byte in body[1:]:
        arc = (arc << 7) | (byte & 0x7F)
        if not byte & 0x80:
            arcs.append(arc)
            arc = 0
    return tuple(arcs)


def element(data, at):
    """Tag, start and end of the value of the element at `at`."""
    if at + 2 > len(data):
        raise ValueError("truncated")
    tag, first = data[at], data[at + 1]
    at += 2
    length = first
    if first & 0x80:
        count = first & 0x7F
        if count == 0 or count > 3 or at + count > len(data):
            raise ValueError("bad length")
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    if at + length > len(data):
        raise ValueError("truncated")
    return tag, at, at + length


def parse(data):
    """(community, head, PDU type, request-id element, variable-binding list element, OIDs) of a
    version-1 request; head is the version and community elements as they came."""
    tag, start, _ = element(data, 0)
    if tag != 0x30:
        raise ValueError("no message")
    tag, vs, ve = element(data, start)
    if tag != 0x02 or data[vs:ve] != b"\x00":
        raise ValueError("not version 1")
    tag, cs, ce = element(data, ve)
    if tag != 0x04:
        raise ValueError("no community")
    community = data[cs:ce]
    head = data[start:ce]
    pdu, ps, _ = element(data, ce)
    _, _, ie = element(data, ps)
    request_id = data[ps:ie]
    _, _, e1 = element(data, ie)   # error status
    _, _, e2 = element(data, e1)   # error index
    tag, ls, le = element(data, e2)
    bindings = data[e2:le]
    oids = []
    at = ls
    while at < le:
        _, bs, be = element(data, at)
        tag, os_, oe = element(data, bs)
        if tag != 0x06:
            raise ValueError("binding without an object identifier")
        oids.append(decode_oid(data[os_:oe]))
        at = be
    return community, head, pdu, request_id, bindings, tuple(oids)


# --- the printers ------------------------------------------------------------------------------

def printer_address(base, i):
    return str(ipaddress.IPv4Address(int(ipaddress.IPv4Address(base)) + (i // PER_SUBNET) * 256 + i % PER_SUBNET + 1))


class Printer:
    __slots__ = ("values", "answers")

    def __init__(self, model):
        device_id = "MFG:Velmora;CMD:PCL,PS;MDL:%s;CLS:PRINTER;" % model
        objects = {
            SYS_DESCR: tlv(0x04, ("Velmora " + model).encode()),
            SYS_NAME: tlv(0x04, model.replace(" ", "-").lower().encode()),
            SYS_LOCATION: tlv(0x04, b"Unknown"),
            SET_SERIAL: integer(1),
            STATUS: integer(3),
            DEVICE_TYPE: encode_oid(PRINTER_TYPE),
            DESCRIPTION: tlv(0x04, ("Velmora " + model).encode()),
            DEVICE_ID: tlv(0x04, device_id.encode()),
        }
        # Each object's whole binding, encoded once.
        self.values = {oid: tlv(0x30, encode_oid(oid) + value) for oid, value in objects.items()}
        self.answers = {}  # (pdu type, bindings as asked) -> the response PDU after its request id


ORDER = sorted((SYS_DESCR, SYS_NAME, SYS_LOCATION, SET_SERIAL, STATUS, DEVICE_TYPE, DESCRIPTION, DEVICE_ID))


def response_body(printer, pdu, bindings, oids):
    out = []
    for index, oid in enumerate(oids, 1):
        if pdu == GET:
            name = oid if oid in printer.values else None
        else:
            at = bisect.bisect_right(ORDER, oid)
            name = ORDER[at] if at < len(ORDER) else None
        if name is None:
            return integer(NO_SUCH_NAME) + integer(index) + bindings
        out.append(printer.values[name])
    return integer(0) + integer(0) + tlv(0x30, b"".join(out))


def answer(printer, head, pdu, request_id, bindings, oids):
    key = (pdu, bindings)
    body = printer.answers.get(key)
    if body is None:
        body = printer.answers[key] = response_body(printer, pdu, bindings, oids)
    return tlv(0x30, head + tlv(RESPONSE, request_id + body))


def pktinfo(source):
    # struct in_pktinfo: interface index, local address (the source to use), header destination
    return struct.pack("@i4s4s", 0, socket.inet_aton(source), b"\0\0\0\0")


def serve(args):
    names = [printer_address(args.base, i) for i in range(args.count)]
    # Each printer with the ancillary data that sends from its address.
    printers = {name: (Printer("Merinta M%d" % (100 + i)), [(socket.IPPROTO_IP, IP_PKTINFO, pktinfo(name))])
                for i, name in enumerate(names)}

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 8 << 20)
    udp.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    udp.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    udp.bind(("0.0.0.0", 161))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(("0.0.0.0", 9100))
    tcp.listen(4096)
    tcp.setblocking(False)

    asked = collections.Counter()     # (asked at, pdu, OIDs) -> requests
    unicast_delays = []               # ns from arrival (kernel time) to the reply sent
    totals = dict.fromkeys(("connections", "dropped", "broadcasts"), 0)
    stop, wanted = [], []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    signal.signal(signal.SIGUSR1, lambda *_: wanted.append(1))

    def report():
        kinds = {GET: "get", GET_NEXT: "get-next"}
        for (where, pdu, oids), n in sorted(asked.items()):
            print("asked %-9s %-8s %s: %d" % (where, kinds.get(pdu, hex(pdu)), " ".join(
                "." + ".".join(map(str, o)) for o in oids), n), file=sys.stderr)
        if unicast_delays:
            unicast_delays.sort()
            print("unicast: %d answered, arrival to reply sent: median %.2f ms, 99%% %.2f ms, max %.2f ms" % (
                len(unicast_delays), unicast_delays[len(unicast_delays) // 2] / 1e6,
                unicast_delays[len(unicast_delays) * 99 // 100] / 1e6, unicast_delays[-1] / 1e6), file=sys.stderr)
        print("totals: broadcasts %(broadcasts)d, TCP 9100 connections %(connections)d, requests not "
              "answered %(dropped)d" % totals, file=sys.stderr)
        sys.stderr.flush()
        asked.clear()
        unicast_delays.clear()
        totals.update(dict.fromkeys(totals, 0))

    selector = selectors.DefaultSelector()
    selector.register(udp, selectors.EVENT_READ)
    selector.register(tcp, selectors.EVENT_READ)
    print("serving %d printers, %s to %s" % (len(names), names[0], names[-1]), file=sys.stderr, flush=True)
    # Broadcast requests being answered: [printers left, asker, message parts, arrival ns, sent]. They
    # are answered a few replies at a time, in turn with each other and with unicast requests, as
    # printers that answer at once and each on its own would.
    bursts = collections.deque()
    while not stop:
        if wanted:
            wanted.clear()
            report()
        ready = selector.select(0 if bursts else 0.05)
        for key, _ in ready:
            if key.fileobj is tcp:
                while True:
                    try:
                        connection, _ = tcp.accept()
                    except (BlockingIOError, InterruptedError):
                        break
                    connection.close()
                    totals["connections"] += 1
                continue
            while True:
                try:
                    data, ancillary, _, peer = udp.recvmsg(65536, 256, socket.MSG_DONTWAIT)
                except (BlockingIOError, InterruptedError):
                    break
                arrived = time.time_ns()
                destination = None
                for level, kind, value in ancillary:
                    if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                        destination = socket.inet_ntoa(value[8:12])
                    elif level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                        seconds, nanoseconds = struct.unpack("@qq", value[:16])
                        arrived = seconds * 1_000_000_000 + nanoseconds
                try:
                    community, head, pdu, request_id, bindings, oids = parse(data)
                except (ValueError, IndexError):
                    totals["dropped"] += 1
                    continue
                broadcast = destination == "255.255.255.255"
                asked["broadcast" if broadcast else "unicast", pdu, oids] += 1
                if community != b"public" or pdu not in (GET, GET_NEXT):
                    totals["dropped"] += 1
                    continue
                if broadcast:
                    bursts.append([iter(printers.values()), peer, (head, pdu, request_id, bindings, oids), arrived, 0])
                    continue
                if destination not in printers:
                    totals["dropped"] += 1
                    continue
                printer, control = printers[destination]
                # A blocking send: it waits for room in the send buffer, drops nothing.
                udp.sendmsg([answer(printer, head, pdu, request_id, bindings, oids)], control, 0, peer)
                unicast_delays.append(time.time_ns() - arrived)
        for _ in range(64):
            if not bursts:
                break
            burst = bursts[0]
            following = next(burst[0], None)
            if following is None:
                bursts.popleft()
                totals["broadcasts"] += 1
                print("broadcast %s from %s:%d: %d replies, the last sent %.2f ms after the request arrived"
                      % ("get" if burst[2][1] == GET else "get-next", burst[1][0], burst[1][1], burst[4],
                         (time.time_ns() - burst[3]) / 1e6), file=sys.stderr, flush=True)
                continue
            printer, control = following
            udp.sendmsg([answer(printer, *burst[2])], control, 0, burst[1])
            burst[4] += 1
            bursts.rotate(-1)
    report()


def probe(args):
    request = tlv(0x30, integer(0) + tlv(0x04, b"public") + tlv(GET, integer(os.getpid()) + integer(0) + integer(0) +
                                                             tlv(0x30, tlv(0x30, encode_oid(STATUS) + b"\x05\x00"))))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 8 << 20)
    s.sendto(request, ("255.255.255.255", 161))
    seen = set()
    end = time.monotonic() + args.wait
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        s.settimeout(left)
        try:
            _, peer = s.recvfrom(65536)
        except socket.timeout:
            break
        seen.add(peer[0])
    print(len(seen))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    s = commands.add_parser("serve")
    s.add_argument("--base", default="10.213.121.0")
    s.add_argument("--count", type=int, default=1100)
    p = commands.add_parser("probe")
    p.add_argument("--wait", type=float, default=1.0)
    args = parser.parse_args()
    serve(args) if args.command == "serve" else probe(args)


if __name__ == "__main__":
    main()
