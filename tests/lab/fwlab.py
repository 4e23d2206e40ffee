# SPDX-License-Identifier: MIT
"""Shared pieces of the firmware-server lab tests: the start request, status polls, emulated
devices and the files they are sent."""

import json
import os
import random
import struct
import time
from pathlib import Path

from toravlab.l2 import mac_bytes

COMMAND_START, COMMAND_STOP, COMMAND_STATUS = 6, 7, 8
REPLY_DONE, REPLY_REJECTED, REPLY_STATUS = 1, 3, 8
IDLE, WAITING, UPLOADING, LOADER, FIRMWARE, SUCCESSFUL, ERROR = range(7)
FINISHED = (SUCCESSFUL, ERROR)
DEFAULT_ASSIGNED_MAC = "47:1e:40:14:28:48"
BOOT_MAGIC = bytes.fromhex("AA55AA55")


def start_body(ifname, firmware, loader="", vlan=0, device_mac="00:00:00:00:00:00"):
    name, fw, ld = ifname.encode(), str(firmware).encode(), str(loader).encode()
    return (bytes([len(name)]) + name + struct.pack("!H", vlan) + mac_bytes(device_mac)
            + struct.pack("!H", len(fw)) + fw + struct.pack("!H", len(ld)) + ld)


def status(client):
    reply = client.request(COMMAND_STATUS)
    assert reply.code == REPLY_STATUS and len(reply.body) == 9, reply.datagrams
    state, uploaded, total = struct.unpack("!BII", reply.body)
    return state, uploaded, total


def wait_finished(client, timeout, period=0.02):
    """Polls the status until the operation ends; returns (final status, every status seen)."""
    seen = []
    deadline = time.monotonic() + timeout
    while True:
        seen.append(status(client))
        if seen[-1][0] in FINISHED:
            return seen[-1], seen
        assert time.monotonic() < deadline, f"still running after {timeout} s: {seen[-5:]}"
        time.sleep(period)


def wait_for(predicate, timeout, what, period=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        assert time.monotonic() < deadline, f"no {what} within {timeout} s"
        time.sleep(period)


class FwDevice:
    """An emulated device (toravlab.emulators.fw_device) on a link's device end."""

    def __init__(self, lab, link, out_dir, mode="upgrade", args=()):
        self.link = link
        self.out = Path(out_dir)
        self.process = lab.devices.start_python(
            "toravlab.emulators.fw_device",
            ["--ifname", link.device_ifname, "--mode", mode, "--out", str(self.out), *map(str, args)],
            name=f"fw_device-{self.out.name}")
        self.process.wait_for_text("fw_device", 10)

    def frames(self, event="frame"):
        path = self.out / "frames.jsonl"
        if not path.exists():
            return []
        lines = path.read_text().splitlines()
        return [e for e in map(json.loads, lines) if e.get("event") == event]

    def summary(self, timeout=5, complete=True):
        path = self.out / "summary.json"

        def ready():
            if not path.exists():
                return None
            data = json.loads(path.read_text())
            return data if data["complete"] or not complete else None
        return wait_for(ready, timeout, f"summary from {self.process.output_report()}")

    def received(self, name):
        return (self.out / name).read_bytes()


def random_file(path, size, seed=1):
    data = random.Random(seed).randbytes(size)
    Path(path).write_bytes(data)
    return data


def boot_image(path, chunks, entry, magic=BOOT_MAGIC):
    """A boot image: 68 bytes, the magic, 8 bytes, chunk records (word, load field, data), a zero
    word and the entry point. `chunks` is [(load bytes, data bytes) or (load, data, word)]."""
    image = bytearray(random.Random(3).randbytes(68)) + magic + bytes(8)
    for chunk in chunks:
        load, data = chunk[0], chunk[1]
        word = chunk[2] if len(chunk) > 2 else (len(data) + 8) // 4
        image += struct.pack("<I", word) + load + data
    image += bytes(4) + entry
    Path(path).write_bytes(bytes(image))
    return bytes(image)


def mkfifo(path):
    os.mkfifo(path)
    return path
