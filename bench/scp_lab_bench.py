# SPDX-License-Identifier: MIT
"""Lab benchmark: the median time of an SCP get through toravhost (UDP request to complete UDP
reply) next to the same SCP request and reply exchanged by a minimal raw-socket client of this
benchmark's own with the same emulated device, in one run.

Everything (this client, toravhost, the emulator) is pinned to one CPU, so the two figures differ
by what toravhost adds: UDP, request parsing, the per-operation packet socket, reply building.

    sudo /usr/bin/python3 bench/scp_lab_bench.py [--build-dir build] [--rounds 300]
"""

import argparse
import os
import random
import select
import statistics
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "lab"))

from toravlab import BuildTree, Lab, start_toravhost  # noqa: E402
from toravlab.l2 import L2Socket  # noqa: E402
from toravlab.tools import PYTHON  # noqa: E402

CPU = 0
NAME = "NODE.GENERAL.VLAN_ID"
SNAP = bytes([0xAA, 0xAA, 0x03, 0x02, 0x3A, 0x71, 0x16, 0x01])


def pin(pid):
    subprocess.run(["taskset", "-a", "-p", "-c", str(CPU), str(pid)], check=True, capture_output=True)


def raw_get(sock, host_mac, device_mac, op):
    """One plain get for NAME, as the wire format says; returns when the reply frame is in."""
    payload = struct.pack("!HBB", len(NAME) + 2, 1, 10) + NAME.encode()
    message = struct.pack("!BBBBBBHHI", 1, 1, 0, op, 1, 0, 0, len(payload),
                          zlib.crc32(payload) ^ 0xFFFFFFFF) + payload
    frame = device_mac + host_mac + struct.pack("!H", len(message) + 8) + SNAP + message
    sock.send(frame)
    deadline = time.monotonic() + 3
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([sock], [], [], left)[0]:
            raise TimeoutError("no reply from the emulator")
        reply = sock.sock.recv(2048)
        if (len(reply) >= 36 and reply[6:12] == device_mac and reply[0:6] == host_mac
                and reply[14:22] == SNAP and reply[25] == op and reply[26] == 1):
            return reply


def median_us(samples):
    return statistics.median(samples) * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=None)
    parser.add_argument("--rounds", type=int, default=300)
    args = parser.parse_args()
    build = BuildTree(args.build_dir)
    os.sched_setaffinity(0, {CPU})

    with Lab() as lab:
        link = lab.add_link()
        device = lab.devices.start(
            [PYTHON, "-m", "toravlab.emulators.scp_device", "--ifname", link.device_ifname],
            name="scp_device", env={"PYTHONPATH": str(TOP / "tests" / "lab"), "PYTHONUNBUFFERED": "1"})
        device.wait_for_text("ready\n", 15)
        pin(device.pid)
        server = start_toravhost(lab.host, build.toravhost, port=55567)
        pin(server.process.pid)

        name = link.host_ifname.encode()
        body = bytes([2, len(name)]) + name + b"\0\0" + bytes.fromhex(link.device_mac.replace(":", ""))
        block = NAME.encode() + b"\0"
        body += b"\0" + struct.pack("!I", len(block)) + block

        udp = []
        with server.client(timeout=10) as client:
            for i in range(args.rounds + 10):
                start = time.perf_counter()
                reply = client.request(3, body)
                elapsed = time.perf_counter() - start
                if reply.code != 6:
                    raise RuntimeError(f"unexpected reply {reply.datagrams}")
                if i >= 10:
                    udp.append(elapsed)

        raw = []
        host_mac = bytes.fromhex(link.host_mac.replace(":", ""))
        device_mac = bytes.fromhex(link.device_mac.replace(":", ""))
        rng = random.Random(1)
        with L2Socket(link.host_ifname, netns=lab.host.name) as sock:
            for i in range(args.rounds + 10):
                start = time.perf_counter()
                raw_get(sock, host_mac, device_mac, rng.randrange(256))
                elapsed = time.perf_counter() - start
                if i >= 10:
                    raw.append(elapsed)

    print(f"SCP get of one parameter, {args.rounds} rounds, all on CPU {CPU}")
    print(f"  through toravhost (UDP request to reply): median {median_us(udp):8.1f} us")
    print(f"  raw-socket client, same emulator:        median {median_us(raw):8.1f} us")
    print(f"  overhead of toravhost:                    {median_us(udp) - median_us(raw):8.1f} us")
    return 0


if __name__ == "__main__":
    sys.exit(main())
