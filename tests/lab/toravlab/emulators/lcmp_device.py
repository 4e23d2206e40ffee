# SPDX-License-Identifier: MIT
"""An LCMP device on a lab link, written from the LCMP wire formats alone.

Run it inside a device namespace:

    python3 -m toravlab.emulators.lcmp_device IFNAME [options]

It prints "ready <mac>" on stdout once it listens, then one line per request it accepted:
"request {json}" with the keys src, dst, tci (null when untagged), opcode, control, tid, hash
("sha256", "legacy" or null for a plain request), host_mac and values ([[type, hex], ...], the
plain request values, the marker with its own content only). Requests it cannot decipher with any
accepted hash are reported as "undecipherable {json}" and not answered.

What the device answers
-----------------------
The answer to a READ, WRITE or CONTROL request comes from a replaceable handler object; everything
about the wire (frames, segmentation and reassembly, transaction ids, enciphering with either key
derivation, VLAN tags, fault injection) stays here. A handler is any object with

    answer(opcode, values, request) -> None | [(type, bytes), ...] | [[(type, bytes), ...], ...]

  opcode   LCMP_READ_REQ (352), LCMP_WRITE_REQ (354) or LCMP_CTRL_REQ (356)
  values   the request's values in order, deciphered: [(type, bytes), ...]; the marker value
           (by default the 1-byte data model value, type 32) holds only its own content
  request  the Request record (source and destination MAC, control code, tid, hash, tci)
  result   None: no answer. A list of values: one confirmation holding them, in that order (the
           handler writes INFO, DATAMODEL, its response values and the END_MARKER itself). A list
           of lists: one confirmation per inner list, sent in order.

The confirmation opcode is the request's plus one; the control code and transaction id are the
request's. When the request was enciphered, each confirmation holding the marker value is
enciphered after it with the key the request was deciphered with (padding to 8 bytes, the marker's
length field grown by the enciphered bytes, the values length left unpadded).

Choose the handler with --handler MODULE:FACTORY and --handler-args JSON (keyword arguments of
FACTORY). The default, EchoHandler, answers INFO and DATAMODEL as received, then every other value
with its response type (READ_REQ 35 -> READ_RESP 36, WRITE_REQ 33 -> 34, GET_ALL_REQ 39 -> 37,
others unchanged) and the same bytes, then `extra` values ([[type, length], ...], a byte pattern),
then the end marker (type 38, `end_marker` hex content, empty by default; none when null).

In a test process, LcmpDevice(ifname, handler, faults).serve(stop_event) runs the same device.

Faults (per device, from the command line): --drop N (ignore the first N requests), --delay MS
(answer that much later), --duplicate (every answer frame twice), --corrupt MODE (send a broken
confirmation first; --corrupt-only: instead of the answer), --confirmations N (split a one-list
answer into N confirmations), --reorder (segments last first), --vlan VID[:PCP] (tag answers),
--mac (the device's own address, default the interface's), --segment-size.
Corrupt modes: tid (another transaction id), overlong (values length larger than the bytes held),
lying-value (last value's length runs past the values), short (values length 2), mmh-overlong (MMH
segment length beyond the frame), garbage (random payload), bad-cipher (enciphered block not a
multiple of 8 bytes).

Hostile behaviours (a device or a station on the segment that means harm): --flood N (answer each
request with N confirmations of one-byte values, enciphered like any answer, and never an end
marker), --tid-flood N (N confirmations with a wrong transaction id before each answer),
--forge-clear HEX (a station without the password: it answers every request, which it cannot
decipher, in clear with INFO, a one-byte data model marker, a READ_RESP holding HEX and the end
marker), --answer-via IFNAME (answers leave through another interface, that is from another
segment, with the device's address and the request's transaction id).
"""

import argparse
import dataclasses
import heapq
import importlib
import json
import os
import random
import select
import struct
import sys
import time

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from ..l2 import L2Socket, mac_bytes, mac_text, split_vlan, vlan_tag

ETHERTYPE = 0x22E3
ETH_P_ALL = 0x0003
MULTICAST = bytes.fromhex("0119a7527696")
BROADCAST = b"\xff" * 6
MAX_SEGMENT = 1496
MIN_PAYLOAD = 46  # MMH + segment + zero padding

LCMP_READ_REQ, LCMP_READ_CNF = 352, 353
LCMP_WRITE_REQ, LCMP_WRITE_CNF = 354, 355
LCMP_CTRL_REQ, LCMP_CTRL_CNF = 356, 357
LCMP_NOTIFY_IND = 358
REQUEST_OPCODES = (LCMP_READ_REQ, LCMP_WRITE_REQ, LCMP_CTRL_REQ)

VALUE_INFO = 0
VALUE_DATAMODEL = 32
VALUE_WRITE_REQ, VALUE_WRITE_RESP = 33, 34
VALUE_READ_REQ, VALUE_READ_RESP = 35, 36
VALUE_GET_ALL_RESP, VALUE_END_MARKER, VALUE_GET_ALL_REQ = 37, 38, 39

HASHES = ("sha256", "legacy")


# --- frames -------------------------------------------------------------------------------------

def mmh(segment_length, opcode, last, index, seq):
    """The 8-byte management message header."""
    word = (segment_length & 0xFFF) | (opcode & 0xFFF) << 12
    return bytes([word & 0xFF, word >> 8 & 0xFF, word >> 16 & 0xFF, 0,
                  (index & 0xF) << 4 | (last & 0xF), seq & 0xFF, seq >> 8 & 0xFF, 0x10])


def build_frames(dst, src, opcode, payload, seq, tag=None, segment_size=MAX_SEGMENT):
    """One message as frames: floor(L / segment_size) + 1 segments, zero padding to 46 bytes of
    MMH + segment, the 802.1Q tag (bytes) after the source when given."""
    last = len(payload) // segment_size
    frames = []
    for index in range(last + 1):
        segment = payload[index * segment_size:(index + 1) * segment_size]
        body = mmh(len(segment), opcode, last, index, seq) + segment
        body += bytes(max(0, MIN_PAYLOAD - len(body)))
        frames.append(bytes(dst) + bytes(src) + (tag or b"") + struct.pack("!H", ETHERTYPE) + body)
    return frames


@dataclasses.dataclass
class Segment:
    dst: bytes
    src: bytes
    tci: object
    opcode: int
    last: int
    index: int
    seq: int
    data: bytes


def parse_frame(frame):
    """A received LCMP frame (tag reinserted or not) -> Segment, or None if it is not one."""
    untagged, tci = split_vlan(frame)
    if len(untagged) < 22 or untagged[12:14] != struct.pack("!H", ETHERTYPE):
        return None
    header = untagged[14:22]
    word = header[0] | header[1] << 8 | header[2] << 16
    length, opcode = word & 0xFFF, word >> 12
    data = untagged[22:22 + length]
    if len(data) != length:
        return None
    return Segment(untagged[0:6], untagged[6:12], tci, opcode, header[4] & 0xF, header[4] >> 4,
                   header[5] | header[6] << 8, data)


class Reassembler:
    """Collects the segments of messages keyed by (source, opcode, sequence number)."""

    def __init__(self, max_age=1.0):
        self.pending = {}
        self.max_age = max_age

    def add(self, seg):
        """The whole payload once the message is complete, else None."""
        if seg.last == 0:
            return seg.data
        now = time.monotonic()
        for key in [k for k, (t, _) in self.pending.items() if now - t > self.max_age]:
            del self.pending[key]
        key = (seg.src, seg.opcode, seg.seq)
        _, parts = self.pending.get(key, (now, {}))
        parts.setdefault(seg.index, seg.data)
        self.pending[key] = (now, parts)
        if len(parts) < seg.last + 1:
            return None
        del self.pending[key]
        return b"".join(parts[i] for i in sorted(parts))


# --- keys and ciphers ---------------------------------------------------------------------------

def key_material(password, hash_name):
    """32 bytes: K1, K2, K3, IV."""
    secret = password.encode() if isinstance(password, str) else bytes(password)
    if hash_name == "sha256":
        digest = hashes.Hash(hashes.SHA256())
        digest.update(secret)
        return digest.finalize()
    if hash_name == "legacy":
        keys = bytes(secret[i % len(secret)] for i in range(24)) if secret else bytes(24)
        return keys + bytes(8)
    raise ValueError(hash_name)


def _des3(key, data, encrypt):
    cipher = Cipher(algorithms.TripleDES(key[:24]), modes.CBC(key[24:32]))
    worker = cipher.encryptor() if encrypt else cipher.decryptor()
    return worker.update(bytes(data)) + worker.finalize()


def encipher(data, key):
    return _des3(key, data, True)


def decipher(data, key):
    return _des3(key, data, False)


# --- values and bodies --------------------------------------------------------------------------

def encode_values(values):
    return b"".join(struct.pack("<BH", t, len(v)) + bytes(v) for t, v in values)


def parse_values(data):
    """[(type, bytes)] filling `data` exactly, or None."""
    values, pos = [], 0
    while pos < len(data):
        if pos + 3 > len(data):
            return None
        vtype, length = struct.unpack_from("<BH", data, pos)
        pos += 3
        if pos + length > len(data):
            return None
        values.append((vtype, bytes(data[pos:pos + length])))
        pos += length
    return values


@dataclasses.dataclass
class Request:
    opcode: int
    src: bytes
    dst: bytes
    tci: object
    control: int
    host_mac: bytes
    tid: int
    values: list
    hash: object = None   # the hash that deciphered it; None: plain
    key: object = None


class Undecipherable(Exception):
    pass


def decode_request(opcode, body, passwords_hashes, marker_type, marker_length):
    """(control, host_mac, tid, values, hash, key) of a request body, or raises ValueError /
    Undecipherable. `passwords_hashes`: [(hash name, key)] to try on an enciphered request."""
    if len(body) < 11:
        raise ValueError("short body")
    control = body[0]
    host_mac = bytes(body[1:7])
    values_length, tid = struct.unpack_from("<HH", body, 7)
    region = bytes(body[11:])
    if values_length > len(region):
        raise ValueError("values length beyond the body")
    # Walk the values up to the last marker, as they are written; the marker's length field may
    # cover an enciphered block.
    values, pos, marker_at = [], 0, None
    while pos < values_length:
        if pos + 3 > len(region):
            raise ValueError("truncated value header")
        vtype, length = struct.unpack_from("<BH", region, pos)
        if pos + 3 + length > len(region):
            raise ValueError("value runs past the body")
        if vtype == marker_type and length > marker_length and opcode != LCMP_CTRL_REQ:
            marker_at = (pos, length)
            values.append((vtype, region[pos + 3:pos + 3 + marker_length]))
            break
        values.append((vtype, region[pos + 3:pos + 3 + length]))
        pos += 3 + length
    if marker_at is None:
        if pos != values_length:
            raise ValueError("values length does not end on a value")
        return control, host_mac, tid, values, None, None
    pos, length = marker_at
    start = pos + 3 + marker_length
    block = region[start:pos + 3 + length]
    plain_length = values_length - start
    if len(block) % 8 or plain_length < 0 or plain_length > len(block):
        raise Undecipherable("enciphered block is not whole blocks")
    for hash_name, key in passwords_hashes:
        plain = decipher(block, key)
        inner = parse_values(plain[:plain_length])
        if inner is not None and not any(plain[plain_length:]):
            return control, host_mac, tid, values + inner, hash_name, key
    raise Undecipherable("no accepted key deciphers the request")


def encode_confirmation(control, tid, values, key=None, marker_type=VALUE_DATAMODEL):
    """A confirmation body; enciphered after the last marker value when `key` is given."""
    plain = encode_values(values)
    body_values = plain
    if key is not None:
        marker = max((i for i, (t, _) in enumerate(values) if t == marker_type), default=None)
        if marker is not None:
            start = len(encode_values(values[:marker + 1]))
            tail = plain[start:]
            if tail:
                tail += bytes((8 - len(tail) % 8) % 8)
                enciphered = encipher(tail, key)
                head = bytearray(plain[:start])
                length_at = start - len(values[marker][1]) - 2
                struct.pack_into("<H", head, length_at, len(values[marker][1]) + len(enciphered))
                body_values = bytes(head) + enciphered
    return struct.pack("<BHH", control, len(plain), tid) + body_values


# --- handlers -----------------------------------------------------------------------------------

RESPONSE_TYPE = {VALUE_READ_REQ: VALUE_READ_RESP, VALUE_WRITE_REQ: VALUE_WRITE_RESP,
                 VALUE_GET_ALL_REQ: VALUE_GET_ALL_RESP}


def pattern(length, seed=0):
    return bytes((seed + i) % 251 for i in range(length))


class EchoHandler:
    """Answers every request with its own values, response-typed, and an end marker."""

    def __init__(self, extra=(), end_marker=""):
        self.extra = [(int(t), int(n)) for t, n in extra]
        self.end_marker = None if end_marker is None else bytes.fromhex(end_marker)

    def answer(self, opcode, values, request):
        answer = []
        for vtype, data in values:
            answer.append((RESPONSE_TYPE.get(vtype, vtype), data))
        for seed, (vtype, length) in enumerate(self.extra):
            answer.append((vtype, pattern(length, seed)))
        if self.end_marker is not None:
            answer.append((VALUE_END_MARKER, self.end_marker))
        return answer


def load_handler(description, args):
    module_name, _, factory = description.partition(":")
    module = importlib.import_module(module_name)
    return getattr(module, factory)(**args)


# --- the device ---------------------------------------------------------------------------------

CORRUPT_MODES = ("tid", "overlong", "lying-value", "short", "mmh-overlong", "garbage", "bad-cipher")


@dataclasses.dataclass
class Faults:
    drop: int = 0
    delay_ms: float = 0.0
    duplicate: bool = False
    corrupt: object = None
    corrupt_only: bool = False
    confirmations: int = 1
    reorder: bool = False
    vlan: object = None          # (vid, pcp) or None
    answer_to: object = None     # destination of the answers (bytes), None: the requester
    segment_size: int = MAX_SEGMENT
    flood: int = 0               # confirmations of tiny values per request, no end marker
    tid_flood: int = 0           # confirmations with a wrong transaction id before each answer
    forge_clear: object = None   # READ_RESP content (bytes) answered in clear to any request
    answer_via: object = None    # interface (name) the answers leave through


class LcmpDevice:
    def __init__(self, ifname, handler, faults=None, mac=None, password=None, hashes=HASHES,
                 marker_type=VALUE_DATAMODEL, marker_length=1, out=None):
        self.sock = L2Socket(ifname, ETH_P_ALL)
        self.mac = mac_bytes(mac) if mac else bytes(self.sock.mac)
        self.faults = faults or Faults()
        self.out_sock = (L2Socket(self.faults.answer_via, ETH_P_ALL) if self.faults.answer_via
                         else self.sock)
        self.handler = handler
        self.password = password
        self.keys = [(h, key_material(password, h)) for h in hashes] if password is not None else []
        self.marker_type = marker_type
        self.marker_length = marker_length
        self.out = out or sys.stdout
        self.reassembler = Reassembler()
        self.requests_seen = 0
        self.seq = {}
        self.pending = []  # heap of (due, order, frame)
        self.order = 0
        self.rng = random.Random(1)

    def close(self):
        if self.out_sock is not self.sock:
            self.out_sock.close()
        self.sock.close()

    def report(self, kind, record):
        print(f"{kind} {json.dumps(record)}", file=self.out, flush=True)

    def serve(self, stop=None):
        """Answers requests until `stop` (a threading.Event) is set, or for ever."""
        while stop is None or not stop.is_set():
            now = time.monotonic()
            while self.pending and self.pending[0][0] <= now:
                _, _, frame = heapq.heappop(self.pending)
                self.out_sock.send(frame)
            wait = 0.2
            if self.pending:
                wait = max(0.0, min(wait, self.pending[0][0] - now))
            frame = self.sock.receive(wait)
            if frame is not None:
                self.handle_frame(frame)

    def handle_frame(self, frame):
        seg = parse_frame(frame)
        if seg is None or seg.opcode not in REQUEST_OPCODES:
            return
        if seg.dst not in (self.mac, MULTICAST, BROADCAST):
            return
        body = self.reassembler.add(seg)
        if body is None:
            return
        if self.faults.forge_clear is not None:
            self.forge_clear(seg, body)
            return
        try:
            control, host_mac, tid, values, hash_name, key = decode_request(
                seg.opcode, body, self.keys, self.marker_type, self.marker_length)
        except Undecipherable as error:
            self.report("undecipherable", {"src": mac_text(seg.src), "reason": str(error)})
            return
        except ValueError as error:
            self.report("malformed", {"src": mac_text(seg.src), "reason": str(error)})
            return
        request = Request(seg.opcode, seg.src, seg.dst, seg.tci, control, host_mac, tid, values,
                          hash_name, key)
        self.report("request", {
            "src": mac_text(seg.src), "dst": mac_text(seg.dst), "tci": seg.tci,
            "opcode": seg.opcode, "control": control, "tid": tid, "hash": hash_name,
            "host_mac": mac_text(host_mac), "values": [[t, v.hex()] for t, v in values]})
        self.requests_seen += 1
        if self.requests_seen <= self.faults.drop:
            return
        answer = self.handler.answer(seg.opcode, values, request)
        if answer is None:
            return
        confirmations = answer if answer and isinstance(answer[0], list) else [answer]
        if len(confirmations) == 1 and self.faults.confirmations > 1:
            answer = confirmations[0]
            head = answer[:2] if [t for t, _ in answer[:2]] == [VALUE_INFO, self.marker_type] else []
            if request.key is not None and head:
                # Enciphered, every part carries the clear head and its values after the marker.
                confirmations = [head + part for part in
                                 split(answer[2:], self.faults.confirmations)]
            else:
                confirmations = split(answer, self.faults.confirmations)
        self.send_answer(request, confirmations)

    def forge_clear(self, seg, body):
        """What a station without the password answers: the request's transaction id (sent in
        clear), a one-byte marker with nothing enciphered after it, and its own value in clear."""
        if len(body) < 11:
            return
        control = body[0]
        (tid,) = struct.unpack_from("<H", body, 9)
        values = [(VALUE_INFO, bytes.fromhex("713a020000")), (VALUE_DATAMODEL, b"\0"),
                  (VALUE_READ_RESP, self.faults.forge_clear), (VALUE_END_MARKER, b"")]
        self.report("forged", {"src": mac_text(seg.src), "tid": tid})
        frames = self.frames(seg.src, seg.opcode + 1, encode_confirmation(control, tid, values))
        self.queue(frames, time.monotonic())

    def flood_frames(self, request, opcode):
        """One frame's worth of one-byte values without an end marker, enciphered like an
        answer, to be sent again and again."""
        head = list(request.values[:2])
        room = MAX_SEGMENT - 5 - len(encode_values(head)) - 8  # header, head, cipher padding
        values = head + [(VALUE_GET_ALL_RESP, b"\0")] * (room // 4)
        body = encode_confirmation(request.control, request.tid, values, request.key,
                                   self.marker_type)
        return self.frames(request.src, opcode, body)

    def queue(self, frames, due, spacing=0.0):
        for frame in frames:
            for _ in range(2 if self.faults.duplicate else 1):
                self.order += 1
                heapq.heappush(self.pending, (due, self.order, frame))
            due += spacing

    def send_answer(self, request, confirmations):
        opcode = request.opcode + 1
        now = time.monotonic()
        if self.faults.flood:
            # Paced so that the host takes them in rather than its socket dropping them.
            self.queue(self.flood_frames(request, opcode) * self.faults.flood, now, 50e-6)
            return
        if self.faults.tid_flood:
            wrong = encode_confirmation(request.control, (request.tid + 1) & 0xFFFF,
                                        confirmations[0], request.key, self.marker_type)
            self.queue(self.frames(request.src, opcode, wrong) * self.faults.tid_flood, now, 20e-6)
            now += self.faults.tid_flood * 20e-6
        frames = []
        if self.faults.corrupt == "mmh-overlong":
            frames.append(self.mmh_overlong_frame(request.src, opcode))
        elif self.faults.corrupt:
            frames += self.frames(request.src, opcode, self.corrupted(request, confirmations[0]))
        if not self.faults.corrupt_only:
            for values in confirmations:
                body = encode_confirmation(request.control, request.tid, values, request.key,
                                           self.marker_type)
                frames += self.frames(request.src, opcode, body)
        self.queue(frames, now + self.faults.delay_ms / 1000.0)

    def frames(self, dst, opcode, body):
        seq = self.seq.get(opcode, 0)
        self.seq[opcode] = (seq + 1) & 0xFFFF
        tag = vlan_tag(*self.faults.vlan) if self.faults.vlan else None
        if self.faults.answer_to is not None:
            dst = self.faults.answer_to
        frames = build_frames(dst, self.mac, opcode, body, seq, tag, self.faults.segment_size)
        if self.faults.reorder:
            frames.reverse()
        return frames

    def corrupted(self, request, values):
        mode = self.faults.corrupt
        good = encode_confirmation(request.control, request.tid, values, request.key,
                                   self.marker_type)
        if mode == "tid":
            return encode_confirmation(request.control, (request.tid + 1) & 0xFFFF, values,
                                       request.key, self.marker_type)
        if mode == "overlong":
            return good[:1] + struct.pack("<H", len(good) + 100) + good[3:]
        if mode == "lying-value":
            # The last value claims more bytes than the values length holds.
            plain = encode_values(values)
            body = bytearray(struct.pack("<BHH", request.control, len(plain), request.tid) + plain)
            last_len_at = len(body) - len(values[-1][1]) - 2
            struct.pack_into("<H", body, last_len_at, len(values[-1][1]) + 50)
            return bytes(body)
        if mode == "short":
            return struct.pack("<BHH", request.control, 2, request.tid) + bytes(2)
        if mode == "garbage":
            return bytes(self.rng.randrange(256) for _ in range(self.rng.randrange(1, 200)))
        if mode == "bad-cipher":
            # The marker's length covers 5 bytes after its content: not whole cipher blocks.
            plain = encode_values(values[:2]) + bytes(5)
            body = bytearray(plain)
            struct.pack_into("<H", body, len(encode_values(values[:1])) + 1,
                             len(values[1][1]) + 5)
            return struct.pack("<BHH", request.control, len(body), request.tid) + bytes(body)
        raise ValueError(mode)

    def mmh_overlong_frame(self, dst, opcode):
        """A frame whose MMH declares 1000 payload bytes but which holds 38."""
        frame = bytearray(build_frames(dst, self.mac, opcode, bytes(38), 0)[0])
        offset = 18 if self.faults.vlan else 14
        frame[offset:offset + 8] = mmh(1000, opcode, 0, 0, 0)
        return bytes(frame)


def split(values, parts):
    """`values` cut into `parts` consecutive confirmations, none empty unless values run out."""
    size = max(1, -(-len(values) // parts))
    return [values[i:i + size] for i in range(0, len(values), size)] or [values]


def parse_vlan(text):
    vid, _, pcp = text.partition(":")
    return int(vid), int(pcp or 0)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="lcmp_device", description=__doc__.split("\n")[0])
    parser.add_argument("ifname")
    parser.add_argument("--mac", help="the device's address (default: the interface's)")
    parser.add_argument("--password", help="device password; without it requests are plain")
    parser.add_argument("--hashes", default="sha256,legacy",
                        help="key derivations the device accepts, in the order tried")
    parser.add_argument("--marker-type", type=int, default=VALUE_DATAMODEL)
    parser.add_argument("--marker-length", type=int, default=1)
    parser.add_argument("--handler", default=f"{__name__}:EchoHandler")
    parser.add_argument("--handler-args", default="{}", help="JSON keyword arguments")
    parser.add_argument("--drop", type=int, default=0)
    parser.add_argument("--delay", type=float, default=0.0, help="milliseconds")
    parser.add_argument("--duplicate", action="store_true")
    parser.add_argument("--corrupt", choices=CORRUPT_MODES)
    parser.add_argument("--corrupt-only", action="store_true")
    parser.add_argument("--confirmations", type=int, default=1)
    parser.add_argument("--reorder", action="store_true")
    parser.add_argument("--vlan", type=parse_vlan)
    parser.add_argument("--segment-size", type=int, default=MAX_SEGMENT)
    parser.add_argument("--flood", type=int, default=0)
    parser.add_argument("--tid-flood", type=int, default=0)
    parser.add_argument("--forge-clear", type=bytes.fromhex, help="READ_RESP content, hex")
    parser.add_argument("--answer-via", help="interface the answers leave through")
    parser.add_argument("--answer-to", help="destination MAC of the answers, \"multicast\" or "
                                            "\"broadcast\" (default: the requester)")
    args = parser.parse_args(argv)
    answer_to = {"multicast": MULTICAST, "broadcast": BROADCAST}.get(args.answer_to)
    if answer_to is None and args.answer_to:
        answer_to = mac_bytes(args.answer_to)
    hash_names = [h for h in args.hashes.split(",") if h]
    for name in hash_names:
        if name not in HASHES:
            parser.error(f"unknown hash {name}")
    faults = Faults(drop=args.drop, delay_ms=args.delay, duplicate=args.duplicate,
                    corrupt=args.corrupt, corrupt_only=args.corrupt_only,
                    confirmations=args.confirmations, reorder=args.reorder, vlan=args.vlan,
                    segment_size=args.segment_size, answer_to=answer_to, flood=args.flood,
                    tid_flood=args.tid_flood, forge_clear=args.forge_clear,
                    answer_via=args.answer_via)
    handler = load_handler(args.handler, json.loads(args.handler_args))
    device = LcmpDevice(args.ifname, handler, faults, mac=args.mac,
                               password=args.password, hashes=hash_names,
                               marker_type=args.marker_type, marker_length=args.marker_length)
    print(f"ready {mac_text(device.mac)}", flush=True)
    try:
        device.serve()
    except KeyboardInterrupt:
        pass
    finally:
        device.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
