# SPDX-License-Identifier: MIT
"""Devices that MAC discovery finds, emulated from the wire formats alone.

Two kinds, any number of each, on any number of interfaces of the namespace the emulator runs in:

- an SCP device answers every discovery frame (802.3 frame to 01:19:A7:52:76:96 with the SNAP
  header AA AA 03 02 3A 71 0C 01) with a discovery answer (SNAP ... 0C 02) sent to the frame's
  source;
- a device in ROM boot broadcasts, every `period` seconds, an announcement of the layer-2 firmware
  server format: SNAP AA AA 03 02 3A 71, type 0x0B, subtype 0x00, the ROM-boot magic word
  2D 5A D2 A5 at offset 28, ROM subversion at 32 and ROM version at 34 (both little-endian), the
  chip identifier at 40..47.

Each device is given as one --device argument of comma-separated key=value pairs:

    kind=scp,if=dev0,mac=02:74:76:44:10:01[,vlan=none|echo|ID][,answers=N][,to=MAC][,delay=S][,fakes=N[,spread=S]]
    kind=rom,if=dev1,mac=02:74:76:44:20:01[,version=3][,subversion=1][,period=S][,vlan=ID][,to=MAC]

vlan: untagged (none, the default), tagged like the discovery frame that is answered (echo), or
always tagged with that VLAN id. answers: how many copies of each answer to send (a device that
answers twice). to: send answers or announcements to this MAC instead (a stray frame the host must
ignore). delay: seconds between a discovery frame and its answer. fakes (hostile): after its own
answer, a flood of N more answers from N made-up addresses (02:66:xx:xx:xx:xx), as a station
that wants to hide the real devices would send; spread: seconds over which the N are sent evenly
(0, the default: as fast as the socket takes them).

Every discovery frame received is reported on stdout, one line each:
    discovery if=dev0 src=02:74:76:48:00:00 len=64 vlan=10 prio=0 dst=01:19:a7:52:76:96
("vlan=none" when untagged), after "ready" once every socket is bound.
"""

import argparse
import heapq
import itertools
import select
import signal
import struct
import sys
import time

from ..l2 import BROADCAST, L2Socket, mac_bytes, mac_text, split_vlan, vlan_tag

ITU_MAC = bytes.fromhex("0119a7527696")
SNAP = bytes.fromhex("aaaa03023a71")
DISCOVERY_REQUEST = SNAP + b"\x0c\x01"
DISCOVERY_ANSWER = SNAP + b"\x0c\x02"
ROM_BOOT = SNAP + b"\x0b\x00"
ROM_BOOT_MAGIC = bytes.fromhex("2d5ad2a5")
MIN_FRAME = 60  # without the frame check sequence


def ieee8023(destination, source, tag, payload):
    """destination, source, optional 802.1Q tag, 802.3 length, payload, zero padding to 60 bytes
    (64 tagged): the length field counts the bytes after it, padding included."""
    padded = payload.ljust(MIN_FRAME - 14, b"\0")
    return destination + source + tag + struct.pack("!H", len(padded)) + padded


class ScpDevice:
    def __init__(self, description):
        self.ifname = description["if"]
        self.mac = mac_bytes(description["mac"])
        self.vlan = description.get("vlan", "none")
        self.answers = int(description.get("answers", 1))
        self.to = mac_bytes(description["to"]) if "to" in description else None
        self.delay = float(description.get("delay", 0))
        self.fakes = int(description.get("fakes", 0))
        self.spread = float(description.get("spread", 0))

    def answer(self, request_source, request_tci):
        if self.vlan == "none":
            tag = b""
        elif self.vlan == "echo":
            tag = b"" if request_tci is None else struct.pack("!HH", 0x8100, request_tci)
        else:
            tag = vlan_tag(int(self.vlan))
        frame = ieee8023(self.to or request_source, self.mac, tag, DISCOVERY_ANSWER)
        fakes = [(self.delay + self.spread * n / self.fakes,
                  ieee8023(self.to or request_source, b"\x02\x66" + struct.pack("!I", n), tag, DISCOVERY_ANSWER))
                 for n in range(self.fakes)]
        return [(self.delay, frame)] * self.answers + fakes


class RomBootDevice:
    def __init__(self, description):
        self.ifname = description["if"]
        self.mac = mac_bytes(description["mac"])
        self.version = int(description.get("version", 3))
        self.subversion = int(description.get("subversion", 1))
        self.period = float(description.get("period", 0.5))
        self.tag = vlan_tag(int(description["vlan"])) if "vlan" in description else b""
        self.to = mac_bytes(description["to"]) if "to" in description else BROADCAST
        self.next_at = time.monotonic()

    def announcement(self):
        payload = (ROM_BOOT
                   + struct.pack("<HH", 0, 0)          # sequence number, payload length: 22..25
                   + b"\0\0"                           # 26..27
                   + ROM_BOOT_MAGIC                    # 28..31
                   + struct.pack("<HH", self.subversion, self.version)  # 32..35
                   + b"\0" * 4                         # 36..39
                   + bytes.fromhex("11223344") + bytes.fromhex("55667788"))  # chip id 40..47
        return ieee8023(self.to, self.mac, self.tag, payload)


def parse_device(text):
    description = dict(part.split("=", 1) for part in text.split(","))
    kinds = {"scp": ScpDevice, "rom": RomBootDevice}
    if description.get("kind") not in kinds or "if" not in description or "mac" not in description:
        raise argparse.ArgumentTypeError(f"bad device {text!r}")
    return kinds[description["kind"]](description)


def discovery_request(frame):
    """(source, tci or None) when `frame` is a discovery frame, else None."""
    untagged, tci = split_vlan(frame)
    if len(untagged) < 22 or untagged[0:6] != ITU_MAC or untagged[14:22] != DISCOVERY_REQUEST:
        return None
    return untagged[6:12], tci


def run(devices):
    sockets = {}
    for device in devices:
        if device.ifname not in sockets:
            sockets[device.ifname] = L2Socket(device.ifname)
    print("ready", flush=True)
    pending = []  # heap of (send time, order, socket, frame)
    order = itertools.count()
    roms = [d for d in devices if isinstance(d, RomBootDevice)]
    while True:
        now = time.monotonic()
        for rom in roms:
            if now >= rom.next_at:
                sockets[rom.ifname].send(rom.announcement())
                rom.next_at = now + rom.period
        while pending and pending[0][0] <= now:
            _, _, sock, frame = heapq.heappop(pending)
            sock.send(frame)
        wake = [rom.next_at for rom in roms] + ([pending[0][0]] if pending else [])
        timeout = max(0.0, min(wake) - time.monotonic()) if wake else 1.0
        ready, _, _ = select.select(list(sockets.values()), [], [], timeout)
        for sock in ready:
            frame = sock.receive(0.001)  # readable now; skips our own sends
            request = discovery_request(frame) if frame else None
            if request is None:
                continue
            source, tci = request
            vlan = "none" if tci is None else f"{tci & 0x0FFF} prio={tci >> 13}"
            print(f"discovery if={sock.ifname} src={mac_text(source)} len={len(frame)} "
                  f"vlan={vlan} dst={mac_text(frame[0:6])}", flush=True)
            for device in devices:
                if isinstance(device, ScpDevice) and device.ifname == sock.ifname:
                    start = time.monotonic()
                    for delay, copy in device.answer(source, tci):
                        heapq.heappush(pending, (start + delay, next(order), sock, copy))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--device", action="append", type=parse_device, required=True)
    args = parser.parse_args(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    run(args.device)


if __name__ == "__main__":
    main()
