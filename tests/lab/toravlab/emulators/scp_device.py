# SPDX-License-Identifier: MIT
"""An SCP device: answers get, private get, set, private set and factory-reset requests in IEEE
802.3 frames with an LLC/SNAP header (OUI 02:3A:71, protocol 0x1601), as an older device does.

Written from the wire format alone. Message header (after the 22 bytes of Ethernet and SNAP
headers): code, 1, 0, op_number, seq_number, last_item, 0, 0, payload_length (16 bits), CRC
(32 bits), all big-endian; the CRC is the CRC-32 register started at all ones without final
inversion, over the payload in clear including its padding. Items: length (content + 2, 16 bits),
tag (1 name, 2 value, 3 error), type, content. Enciphered payloads (every code but the plain get
and its reply) are padded with 0xE6 to whole 8-byte blocks and enciphered with Triple-DES-CBC
keyed by 32 bytes of key material (K1 K2 K3 IV): the SHA-256 digest of the password, or the
older material (the password repeated over 24 bytes, then 8 zero bytes).

The device has its own parameter table (public and private parameters, typed values held in their
wire encoding). Faults for tests are chosen on the command line. Every request it sees is written
to standard output as one JSON line; "ready" is printed once it listens.

    python3 -m toravlab.emulators.scp_device --ifname dev0 [--password P] [--accept sha,legacy] ...
"""

import argparse
import hashlib
import json
import socket
import struct
import sys
import threading
import time
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:  # cryptography >= 43 moved Triple-DES to the decrepit module
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # pragma: no cover - Debian 12's version
    TripleDES = algorithms.TripleDES

from toravlab.l2 import L2Socket, mac_bytes

SNAP = bytes([0xAA, 0xAA, 0x03, 0x02, 0x3A, 0x71, 0x16, 0x01])
PAD = 0xE6
MAX_PAYLOAD = 1478

GET_REQ, SET_REQ, FACTORY_REQ, GET_CNF, SET_CNF, FACTORY_CNF = 1, 2, 3, 4, 5, 6
GETP_REQ, SETP_REQ, GETP_CNF, SETP_CNF = 7, 8, 9, 10
REPLY_CODE = {GET_REQ: GET_CNF, GETP_REQ: GETP_CNF, SET_REQ: SET_CNF, SETP_REQ: SETP_CNF,
              FACTORY_REQ: FACTORY_CNF}
ENCIPHERED_REQUESTS = {SET_REQ, FACTORY_REQ, GETP_REQ, SETP_REQ}

NAME, VALUE, ERROR = 1, 2, 3

# Type codes and the wire encodings the device uses for them (numbers big-endian).
T_INT8U, T_INT16U, T_INT32S, T_INT32U, T_BOOL, T_MAC, T_IP, T_STRING = 2, 4, 5, 6, 7, 8, 9, 10

# Error codes of the device's configuration store (reported negated).
E_WRONG_PARAMETER = 4
E_NOT_INSTALLED = 36
E_NO_PERMIT = 55
E_NOT_SETTABLE = 60

FACTORY_RESET_NAME = "FACTORYRESET.GENERAL.FORCE_RESET"


class Param:
    def __init__(self, ptype, value, private=False, writable=True):
        self.type = ptype
        self.value = bytes(value)
        self.default = bytes(value)
        self.private = private
        self.writable = writable


def default_table(device_mac, bulk=0):
    table = {
        "SYSTEM.PRODUCTION.MAC_ADDR": Param(T_MAC, device_mac, writable=False),
        "SYSTEM.GENERAL.DEVICE_NAME": Param(T_STRING, b"kaldor-lab\0"),
        "SYSTEM.GENERAL.UPTIME": Param(T_INT32U, struct.pack("!I", 123456), writable=False),
        "NODE.GENERAL.PORT_COUNT": Param(T_INT8U, b"\x04"),
        "NODE.GENERAL.VLAN_ID": Param(T_INT16U, struct.pack("!H", 42)),
        "NODE.GENERAL.OFFSET": Param(T_INT32S, struct.pack("!i", -5)),
        "NODE.GENERAL.ENABLE": Param(T_BOOL, b"\x01"),
        "NETWORK.IP.ADDRESS": Param(T_IP, bytes([192, 0, 2, 10])),
        "SYSTEM.PRODUCTION.SERIAL": Param(T_STRING, b"SN-0001\0", private=True),
        "SYSTEM.PRODUCTION.CALIBRATION": Param(T_INT16U, struct.pack("!H", 7), private=True),
    }
    for i in range(bulk):
        table[f"LAB.BULK.PARAM_{i:03d}"] = Param(T_STRING, f"bulk value number {i:03d}".encode() + b"\0")
    return table


# --- keys, CRC, cipher ----------------------------------------------------------------------------

def key_material(password, kind):
    data = password.encode()
    if kind == "sha":
        return hashlib.sha256(data).digest()
    if not data:
        return bytes(32)
    repeated = (data * (24 // len(data) + 1))[:24]
    return repeated + bytes(8)


def scp_crc(data):
    """The register after the data, started at all ones, without the final inversion."""
    return zlib.crc32(data) ^ 0xFFFFFFFF


def _cipher(key):
    return Cipher(TripleDES(key[:24]), modes.CBC(key[24:32]))


def encipher(data, key):
    enc = _cipher(key).encryptor()
    return enc.update(data) + enc.finalize()


def decipher(data, key):
    dec = _cipher(key).decryptor()
    return dec.update(data) + dec.finalize()


def pad(data):
    return data + bytes([PAD]) * (-len(data) % 8)


# --- items ----------------------------------------------------------------------------------------

def item(tag, ptype, content):
    return struct.pack("!HBB", len(content) + 2, tag, ptype) + bytes(content)


def error_item(code):
    return item(ERROR, T_INT32S, struct.pack("!i", -code))


def parse_items(payload):
    """[(tag, type, content)] up to the end or to the padding."""
    items, off = [], 0
    while off < len(payload):
        if payload[off] == PAD and (off + 1 == len(payload) or payload[off + 1] == PAD):
            break
        if off + 4 > len(payload):
            raise ValueError(f"item header cut at {off}")
        length, tag, ptype = struct.unpack_from("!HBB", payload, off)
        if length < 2 or off + 2 + length > len(payload):
            raise ValueError(f"item at {off} runs past the payload")
        items.append((tag, ptype, payload[off + 4:off + 2 + length]))
        off += 2 + length
    return items


def item_starts(items_bytes):
    starts, off = set(), 0
    while off < len(items_bytes):
        starts.add(off)
        off += 2 + struct.unpack_from("!H", items_bytes, off)[0]
    return starts


def recorded_replies(path, mac):
    """The frames sent from `mac` in a capture written with --pcap, in their order."""
    with open(path, "rb") as capture:
        data = capture.read()
    frames, off = [], 24  # after the file header
    while off + 16 <= len(data):
        length = struct.unpack_from("<IIII", data, off)[2]
        frame = data[off + 16:off + 16 + length]
        off += 16 + length
        if frame[6:12] == mac:
            frames.append(frame)
    return frames


# --- the device -----------------------------------------------------------------------------------

class ScpDevice:
    def __init__(self, args):
        self.args = args
        self.sock = L2Socket(args.ifname)
        self.mac = self.sock.mac
        self.table = default_table(self.mac, args.bulk)
        self.keys = [(kind, key_material(args.password, kind)) for kind in args.accept]
        self.bad_crc_left = args.bad_crc
        self.ignore_left = args.ignore
        self.pcap = open(args.pcap, "wb") if args.pcap else None
        if self.pcap:
            self.pcap.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        self.flood_thread = None
        self.replay = recorded_replies(args.replay, self.mac) if args.replay else None

    # --- frames ---

    def record(self, frame):
        if self.pcap:
            now = time.time()
            self.pcap.write(struct.pack("<IIII", int(now), int(now % 1 * 1e6), len(frame), len(frame)))
            self.pcap.write(frame)
            self.pcap.flush()

    def send(self, frame):
        self.record(frame)
        self.sock.send(frame)

    def frame(self, dst, message, src=None):
        return dst + (src or self.mac) + struct.pack("!H", len(message) + 8) + SNAP + message

    def message(self, code, op, seq, last, payload, crc):
        return struct.pack("!BBBBBBHHI", code, 1, 0, op, seq, last, 0, len(payload), crc) + payload

    def reply_chunks(self, items_bytes, enciphered):
        """Splits the items into frame payloads; items may span frames."""
        size = min(self.args.frame_payload, MAX_PAYLOAD)
        if enciphered:
            size = max(16, size // 8 * 8)  # whole blocks in every frame; the last one padded
        starts = item_starts(items_bytes)
        chunks, off = [], 0
        while len(items_bytes) - off > size:
            cut = off + size
            # A frame that ends with the first byte of an item header would read as ending with
            # one padding byte: end it a block earlier.
            while enciphered and (cut - 1) in starts and cut - 8 > off:
                cut -= 8
            chunks.append(items_bytes[off:cut])
            off = cut
        chunks.append(items_bytes[off:])
        return chunks

    def send_reply(self, request_src, code, op, items_bytes, key):
        chunks = self.reply_chunks(items_bytes, key is not None)
        frames = []
        for index, chunk in enumerate(chunks):
            seq, last = index + 1, int(index == len(chunks) - 1)
            payload = pad(chunk) if key is not None else chunk
            crc = scp_crc(payload)
            if self.bad_crc_left > 0:
                self.bad_crc_left -= 1
                crc ^= 0x00010000
            wire = encipher(payload, key) if key is not None else payload
            if seq in self.args.drop_frame:
                continue
            frames.append(self.frame(request_src, self.message(code, op, seq, last, wire, crc)))
        if self.args.stray:
            self.send_strays(request_src, code, op, key)
        for frame in frames:
            self.send(frame)

    def send_strays(self, dst, code, op, key):
        """Frames a client must not take for the reply: another exchange, another frame number,
        another station, another SNAP protocol."""
        junk = item(NAME, T_STRING, b"STRAY") + item(ERROR, T_INT32S, struct.pack("!i", -1))
        payload = pad(junk) if key is not None else junk
        wire = encipher(payload, key) if key is not None else payload
        good_crc = scp_crc(payload)
        self.send(self.frame(dst, self.message(code, (op + 1) & 0xFF, 1, 1, wire, good_crc)))
        self.send(self.frame(dst, self.message(code, op, 7, 1, wire, good_crc)))
        other = bytes([0x02, 0x74, 0x76, 0x55, 0x00, 0x99])
        self.send(self.frame(dst, self.message(code, op, 1, 1, wire, good_crc), src=other))
        foreign = dst + self.mac + struct.pack("!H", 8 + 14 + len(wire)) + SNAP[:6] + b"\x16\x02" + \
            self.message(code, op, 1, 1, wire, good_crc)
        self.send(foreign)

    def flood(self, dst, op, seconds):
        """Unrelated frames every few milliseconds: they must not keep a client's wait open."""
        end = time.monotonic() + seconds
        junk = self.message(GET_CNF, (op + 1) & 0xFF, 1, 1, b"", scp_crc(b""))
        while time.monotonic() < end:
            self.send(self.frame(dst, junk))
            time.sleep(0.002)

    # --- requests ---

    def log(self, **entry):
        print(json.dumps(entry), flush=True)

    def handle(self, frame):
        if len(frame) < 36 or frame[0:6] != self.mac or frame[14:22] != SNAP:
            return
        self.record(frame)
        length8023 = struct.unpack_from("!H", frame, 12)[0]
        message = frame[22:14 + length8023]
        code, const, _res, op, seq, last, _res2, plen, crc = struct.unpack_from("!BBBBBBHHI", message)
        wire = message[14:14 + plen]
        entry = dict(code=code, op=op, seq=seq, last=last, const=const, frame_len=len(frame),
                     length8023=length8023, payload_length=plen, crc=crc, raw=frame.hex())
        if len(wire) != plen:
            self.log(verdict="short", **entry)
            return
        if self.replay is not None:
            # A station without the password that recorded an earlier exchange plays it back.
            self.log(verdict="replayed", **entry)
            for recorded in self.replay:
                self.send(recorded)
            return
        key_kind, key, payload = None, None, wire
        if code in ENCIPHERED_REQUESTS:
            for kind, material in self.keys:
                clear = decipher(wire, material) if plen % 8 == 0 else None
                if clear is not None and scp_crc(clear) == crc:
                    key_kind, key, payload = kind, material, clear
                    break
            if key is None:
                self.log(verdict="rejected", **entry)  # wrong password: a device stays silent
                return
        elif scp_crc(wire) != crc:
            self.log(verdict="bad-crc", **entry)
            return
        try:
            items = parse_items(payload)
        except ValueError as error:
            self.log(verdict=f"malformed: {error}", **entry)
            return
        entry.update(key=key_kind, clear=payload.hex(),
                     items=[[tag, ptype, content.hex()] for tag, ptype, content in items])
        if self.ignore_left > 0:
            self.ignore_left -= 1
            self.log(verdict="ignored", **entry)
            return
        if self.args.flood_seconds:
            self.log(verdict="flood", **entry)
            if not (self.flood_thread and self.flood_thread.is_alive()):
                self.flood_thread = threading.Thread(
                    target=self.flood, args=(frame[6:12], op, self.args.flood_seconds), daemon=True)
                self.flood_thread.start()
            return
        if code not in REPLY_CODE:
            self.log(verdict="unknown code", **entry)
            return
        self.log(verdict="answered", **entry)
        items_bytes = self.answer(code, items)
        # The reply is enciphered like the request, unless the key material starts with a zero
        # byte, which marks replies in clear.
        reply_key = key if key is not None and key[0] != 0 else None
        self.send_reply(frame[6:12], REPLY_CODE[code], op, items_bytes, reply_key)

    def answer(self, code, items):
        private = code in (GETP_REQ, SETP_REQ)
        out = b""
        if code in (GET_REQ, GETP_REQ):
            names = [content.decode("latin-1") for tag, _t, content in items if tag == NAME]
            if not names:  # read all
                names = [n for n, p in self.table.items() if private or not p.private]
            for name in names:
                out += item(NAME, T_STRING, name.encode("latin-1"))
                param = self.table.get(name)
                if param is None:
                    out += error_item(E_NOT_INSTALLED)
                elif param.private and not private:
                    out += error_item(E_NO_PERMIT)
                else:
                    out += item(VALUE, param.type, param.value)
            return out
        if code == FACTORY_REQ:
            ok = (len(items) == 2 and items[0][0] == NAME and items[0][2] == FACTORY_RESET_NAME.encode()
                  and items[1][:2] == (VALUE, T_INT8U) and items[1][2] == b"\x01")
            if ok:
                for param in self.table.values():
                    param.value = param.default
            return item(NAME, T_STRING, FACTORY_RESET_NAME.encode()) + \
                error_item(0 if ok else E_WRONG_PARAMETER)
        # set and private set: name, value pairs
        for index in range(0, len(items) - 1, 2):
            (ntag, _nt, name_bytes), (vtag, vtype, value) = items[index], items[index + 1]
            name = name_bytes.decode("latin-1")
            out += item(NAME, T_STRING, name_bytes)
            param = self.table.get(name)
            if ntag != NAME or vtag != VALUE or param is None:
                out += error_item(E_NOT_INSTALLED)
            elif param.private and not private:
                out += error_item(E_NO_PERMIT)
            elif not param.writable:
                out += error_item(E_NOT_SETTABLE)
            elif vtype != param.type:
                out += error_item(E_WRONG_PARAMETER)
            else:
                param.value = value
                out += error_item(0)
        return out

    def run(self):
        print("ready", flush=True)
        while True:
            frame = self.sock.receive(1.0)
            if frame is not None:
                self.handle(frame)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="scp_device", description=__doc__.split("\n")[0])
    parser.add_argument("--ifname", required=True)
    parser.add_argument("--password", default="")
    parser.add_argument("--accept", default="sha",
                        type=lambda text: [k for k in text.split(",") if k],
                        help="key materials the device accepts, in the order tried: sha,legacy")
    parser.add_argument("--bulk", type=int, default=0, help="extra public string parameters")
    parser.add_argument("--frame-payload", type=int, default=MAX_PAYLOAD,
                        help="largest payload per reply frame (items then span frames)")
    parser.add_argument("--bad-crc", type=int, default=0, help="reply frames sent with a wrong CRC first")
    parser.add_argument("--ignore", type=int, default=0, help="requests ignored first")
    parser.add_argument("--drop-frame", type=int, action="append", default=[],
                        help="reply frame number never sent")
    parser.add_argument("--stray", action="store_true", help="stray frames before every reply")
    parser.add_argument("--flood-seconds", type=float, default=0,
                        help="answer no request; send unrelated frames for this long instead")
    parser.add_argument("--pcap", help="write every frame received and sent to this pcap file")
    parser.add_argument("--replay", help="hostile: answer every request by sending again every frame "
                                         "this device sent in that --pcap recording, unchanged")
    args = parser.parse_args(argv)
    ScpDevice(args).run()


if __name__ == "__main__":
    sys.exit(main())
