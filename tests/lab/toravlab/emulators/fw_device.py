# SPDX-License-Identifier: MIT
"""Firmware-server peers: a device that asks for a firmware file, and a device waiting in ROM boot.

Written from the frame format alone. Every frame is an IEEE 802.3 frame: destination, source, a
big-endian length of what follows, the SNAP header AA AA 03 02 3A 71, type 0x0B, a subtype, a
little-endian sequence number at 22 and a little-endian payload length at 24.

  upgrade  The running firmware broadcasts file requests (magic 00 00 00 00 at 28) until a start
           frame (0x01) comes; it acknowledges start (0x02), each data frame (0x04 with the frame's
           sequence number; payload at 52) and the end frame (0x07).
  rom      The ROM broadcasts ROM-boot announcements (magic 2D 5A D2 A5 at 28, subversion at 32,
           version at 34, chip identifier at 40..47) until a start frame comes. A version 3 ROM with
           a subversion takes the MAC found at 36 of a broadcast start frame that carries its chip
           identifier at 28..35, and answers from it from then on. The loader arrives in fixed-size
           data frames (payload at 28) and an end frame; then the loader runs, broadcasts file
           requests, and takes a start frame, for each chunk a chunk-information frame (0x0E, load
           field at 52), its data frames (payload at 52), the entry-point frame (0x10, at 52) and an
           end frame.

What it received goes to --out DIR: frames.jsonl (one line per frame received and per
acknowledgement sent), and when a transfer ends, summary.json with the transferred bytes in
upgrade.bin, loader.bin and image.bin.

Faults (--fault KIND:FRAME:SEQ[:ARG], repeatable) act on the acknowledgement of FRAME (start, data,
end, chunkinfo, entry; loaderstart, loaderdata, loaderend in the ROM's loader phase) with sequence
SEQ (or * for any):
  drop      leave the next ARG (default 1) acknowledgements out
  never     never acknowledge
  delay     acknowledge after ARG milliseconds
  dup       send the acknowledgement twice (ARG times)
  wrongseq  send an acknowledgement with another sequence number first (ARG times)
  wrongonly send one with another sequence number instead of the right one (ARG times)
  forged    a stranger answers instead: the acknowledgement comes from FORGED_MAC, not from this
            device (ARG times); a server that counts it skips the frame's retransmission
--again makes the upgrade device ask for a file again after each upgrade, as after a restart.

    python3 -m toravlab.emulators.fw_device --ifname dev0 --mode upgrade --out DIR [options]
"""

import argparse
import json
import os
import signal
import struct
import sys
import time

from toravlab.l2 import BROADCAST, L2Socket, mac_bytes, mac_text, split_vlan, vlan_tag

SNAP = bytes.fromhex("AAAA03023A71")
FRAME_TYPE = 0x0B
FILE_REQUEST_MAGIC = bytes(4)
ROM_MAGIC = bytes.fromhex("2D5AD2A5")

ANNOUNCEMENT, START, START_ACK, DATA, DATA_ACK, END, END_ACK = 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07
CHUNK_INFO, CHUNK_INFO_ACK, ENTRY, ENTRY_ACK = 0x0E, 0x0F, 0x10, 0x11
ACK_OF = {START: START_ACK, DATA: DATA_ACK, END: END_ACK, CHUNK_INFO: CHUNK_INFO_ACK, ENTRY: ENTRY_ACK}
NAMES = {START: "start", DATA: "data", END: "end", CHUNK_INFO: "chunkinfo", ENTRY: "entry"}
WRONG_SEQ_OFFSET = 1000
FORGED_MAC = bytes.fromhex("02666f726765")


def build_frame(dst, src, subtype, seq=0, payload_length=0, body=b"", size=60, tag=None):
    """A frame of `size` bytes (untagged): header, then `body` from offset 26, zero padding."""
    frame = bytearray(size)
    frame[0:6] = dst
    frame[6:12] = src
    struct.pack_into("!H", frame, 12, size - 14)
    frame[14:20] = SNAP
    frame[20] = FRAME_TYPE
    frame[21] = subtype
    struct.pack_into("<HH", frame, 22, seq & 0xFFFF, payload_length)
    frame[26:26 + len(body)] = body
    frame = bytes(frame)
    return frame[:12] + tag + frame[12:] if tag else frame


class Fault:
    def __init__(self, description):
        parts = description.split(":")
        if len(parts) not in (3, 4):
            raise ValueError(f"fault {description!r}: KIND:FRAME:SEQ[:ARG]")
        self.kind, self.frame, seq = parts[0], parts[1], parts[2]
        if self.kind not in ("drop", "never", "delay", "dup", "wrongseq", "wrongonly", "forged"):
            raise ValueError(f"fault kind {self.kind!r}")
        self.seq = None if seq == "*" else int(seq)
        self.arg = int(parts[3]) if len(parts) == 4 else (0 if self.kind == "delay" else 1)
        self.left = self.arg

    def applies(self, name, seq):
        if self.frame != name or (self.seq is not None and self.seq != seq):
            return False
        if self.kind in ("never", "delay"):
            return True
        if self.left <= 0:
            return False
        self.left -= 1
        return True


class Device:
    def __init__(self, args):
        self.args = args
        self.sock = L2Socket(args.ifname)
        self.own_mac = self.sock.mac
        self.mac = self.own_mac
        self.tag = vlan_tag(args.vlan) if args.vlan else None
        self.out = args.out
        os.makedirs(self.out, exist_ok=True)
        self.log = open(os.path.join(self.out, "frames.jsonl"), "w", buffering=1)
        self.faults = [Fault(description) for description in args.fault]
        self.phase = "announce" if args.mode == "upgrade" else "rom"
        self.server = None
        self.assigned_mac = None
        self.upgrade = {}      # seq -> payload
        self.loader = {}
        self.chunks = []       # [{"load": hex, "seqs": [..]}]
        self.image = {}
        self.entry = None
        self.mismatches = 0
        self.loader_start_size = None
        self.loader_start_dst = None
        self.done = False

    # --- frames ----------------------------------------------------------------------------------

    def record(self, **event):
        self.log.write(json.dumps(event) + "\n")

    def send(self, frame):
        self.sock.send(frame)

    def announce(self):
        if self.phase == "rom":
            body = (bytes(2) + ROM_MAGIC + struct.pack("<HH", self.args.rom_subversion, self.args.rom_version)
                    + bytes(4) + bytes.fromhex(self.args.chip_id))
        else:
            body = bytes(2) + FILE_REQUEST_MAGIC
        self.send(build_frame(BROADCAST, self.mac, ANNOUNCEMENT, body=body, tag=self.tag))

    def acknowledge(self, subtype, seq, name):
        ack = ACK_OF[subtype]
        ack_seq = seq if subtype == DATA else 0
        sends = [ack_seq]
        source = self.mac
        delay_ms = self.args.ack_delay_ms if subtype == DATA else 0
        for fault in self.faults:
            if not fault.applies(name, seq):
                continue
            if fault.kind in ("drop", "never"):
                sends = []
            elif fault.kind == "delay":
                delay_ms += fault.arg
            elif fault.kind == "dup":
                sends = sends + sends
            elif fault.kind == "wrongseq":
                sends = [ack_seq + WRONG_SEQ_OFFSET] + sends
            elif fault.kind == "wrongonly":
                sends = [ack_seq + WRONG_SEQ_OFFSET]
            elif fault.kind == "forged":
                source = FORGED_MAC
            self.record(event="fault", kind=fault.kind, frame=name, seq=seq)
        if delay_ms:
            time.sleep(delay_ms / 1000)
        for number in sends:
            self.send(build_frame(self.server, source, ack, seq=number, tag=self.tag))
            self.record(event="ack", subtype=ack, seq=number, src=mac_text(source))

    # --- protocol --------------------------------------------------------------------------------

    def handle(self, wire):
        frame, tci = split_vlan(wire)
        if len(frame) < 26 or frame[14:20] != SNAP or frame[20] != FRAME_TYPE:
            return
        dst, src, subtype = frame[0:6], frame[6:12], frame[21]
        if subtype in (ANNOUNCEMENT, START_ACK, DATA_ACK, END_ACK, CHUNK_INFO_ACK, ENTRY_ACK):
            return  # our own kind of frame (another device's, or looped back)
        if dst not in (self.mac, BROADCAST, self.own_mac):
            return
        seq, payload_length = struct.unpack_from("<HH", frame, 22)
        loader_phase = self.phase in ("rom", "loader")
        name = ("loader" if loader_phase else "") + NAMES.get(subtype, f"x{subtype:02x}")
        self.record(event="frame", phase=self.phase, subtype=subtype, seq=seq, plen=payload_length,
                    size=len(frame), length_field=struct.unpack_from("!H", frame, 12)[0], tci=tci,
                    dst=mac_text(dst), src=mac_text(src))
        if subtype not in ACK_OF:
            return
        if subtype == START:
            self.on_start(frame, dst, src)
        elif self.server is None or src != self.server:
            return
        elif subtype == DATA:
            self.on_data(frame, seq, payload_length)
        elif subtype == CHUNK_INFO:
            if self.phase == "fw":
                self.chunks.append({"load": frame[52:56].hex(), "seqs": []})
        elif subtype == ENTRY:
            self.entry = frame[52:56].hex()
        elif subtype == END:
            self.on_end()
        self.acknowledge(subtype, seq, name)

    def on_start(self, frame, dst, src):
        if self.phase == "rom":
            self.loader_start_size = len(frame)
            self.loader_start_dst = mac_text(dst)
            assigns = (self.args.rom_version == 3 and self.args.rom_subversion != 0 and dst == BROADCAST)
            if assigns:
                if frame[28:36] != bytes.fromhex(self.args.chip_id):
                    return  # a MAC for another chip
                self.assigned_mac = frame[36:42]
                self.mac = self.assigned_mac
            self.phase = "loader"
        elif self.phase == "request":
            self.phase = "fw"
        elif self.phase == "announce":
            self.phase = "data"
            self.upgrade = {}
        self.server = src

    def on_data(self, frame, seq, payload_length):
        if self.phase == "loader":
            store, offset = self.loader, 28
        elif self.phase == "fw":
            store, offset = self.image, 52
            if self.chunks and seq not in self.chunks[-1]["seqs"]:
                self.chunks[-1]["seqs"].append(seq)
        else:
            store, offset = self.upgrade, 52
        payload = frame[offset:offset + payload_length]
        if len(payload) != payload_length:
            self.mismatches += 1
            return
        if seq in store and store[seq] != payload:
            self.mismatches += 1
        store.setdefault(seq, payload)

    def on_end(self):
        if self.phase == "loader":
            self.phase = "request"  # the loader runs and asks for the firmware
            self.write_summary(complete=False)
        elif self.phase in ("data", "fw"):
            self.write_summary(complete=True)
            if self.args.again and self.phase == "data":
                self.phase = "announce"  # restarted, and asking for a file once more

    def write_summary(self, complete):
        def joined(store):
            return b"".join(store[seq] for seq in sorted(store))

        for name, store in (("upgrade.bin", self.upgrade), ("loader.bin", self.loader),
                            ("image.bin", self.image)):
            with open(os.path.join(self.out, name), "wb") as f:
                f.write(joined(store))
        summary = {
            "complete": complete,
            "phase": self.phase,
            "device_mac": mac_text(self.own_mac),
            "assigned_mac": mac_text(self.assigned_mac) if self.assigned_mac else None,
            "loader_start_size": self.loader_start_size,
            "loader_start_dst": self.loader_start_dst,
            "server": mac_text(self.server) if self.server else None,
            "chunks": [{"load": c["load"], "size": sum(len(self.image[s]) for s in c["seqs"]),
                        "seqs": c["seqs"]} for c in self.chunks],
            "entry": self.entry,
            "mismatches": self.mismatches,
            "sequences": {"upgrade": sorted(self.upgrade), "loader": sorted(self.loader),
                          "image": sorted(self.image)},
        }
        path = os.path.join(self.out, "summary.json")
        with open(path + ".tmp", "w") as f:
            json.dump(summary, f)
        os.replace(path + ".tmp", path)

    def run(self):
        print(f"fw_device {self.args.mode} on {self.args.ifname} {mac_text(self.own_mac)}", flush=True)
        end = time.monotonic() + self.args.lifetime
        next_announcement = 0.0
        while time.monotonic() < end:
            now = time.monotonic()
            if self.phase in ("announce", "rom", "request") and now >= next_announcement:
                self.announce()
                next_announcement = now + self.args.announce_interval
            wait = max(0.0, min(next_announcement - now, end - now)) if self.phase in (
                "announce", "rom", "request") else end - now
            wire = self.sock.receive(min(wait, 0.5))
            if wire is not None:
                self.handle(wire)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="fw_device", description=__doc__.split("\n")[0])
    parser.add_argument("--ifname", required=True)
    parser.add_argument("--mode", choices=("upgrade", "rom"), default="upgrade")
    parser.add_argument("--out", required=True)
    parser.add_argument("--rom-version", type=int, default=2)
    parser.add_argument("--rom-subversion", type=int, default=0)
    parser.add_argument("--chip-id", default="0102030405060708", help="8 bytes, hex, as sent at 40..47")
    parser.add_argument("--vlan", type=int, default=0, help="tag the frames this device sends")
    parser.add_argument("--announce-interval", type=float, default=0.1)
    parser.add_argument("--ack-delay-ms", type=float, default=0, help="before every data acknowledgement")
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--again", action="store_true", help="ask for a file again after an upgrade")
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    Device(args).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
