#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Lab benchmark: how long one MAC discovery takes over 1, 8 and 32 interfaces, against its
listening window (3000 ms unless --window is given).

Interfaces are listened to in parallel, so every discovery should take the window once, whatever
the number of interfaces; the goal is each within 10% of the window. Each interface of a throwaway
lab has one emulated SCP device and one ROM-boot device, so every receive thread has frames to
classify. Two figures per size:
  library   MACDiscoverGet as timed inside the lab_discover helper (interface list, sockets,
            threads, the window, the stop and the drain)
  command   a discovery request to toravhost, sent and answered over its loopback UDP socket
The programs and the emulator run pinned to one CPU (taskset), as every wire benchmark here.

    sudo /usr/bin/python3 bench/discovery_bench.py [--build-dir build] [--repeat 3] [--window MS]

Needs root (namespaces, veth pairs); uses the normal build (build/) unless told otherwise.
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "lab"))

from toravlab import BuildTree, Lab, build_request, start_toravhost  # noqa: E402
from toravlab.tools import PYTHON  # noqa: E402

SIZES = (1, 8, 32)
CPU = "0"
PORT = 55567
EMULATOR = "toravlab.emulators.discovery_devices"


def pinned(argv):
    return ["taskset", "-c", CPU, *map(str, argv)]


def start_devices(lab, first, count):
    descriptions = []
    for i in range(first, first + count):
        descriptions += ["--device", f"kind=scp,if=dev{i},mac=02:74:76:44:{i >> 8:02x}:{i & 0xff:02x}",
                  "--device", f"kind=rom,if=dev{i},mac=02:74:76:45:{i >> 8:02x}:{i & 0xff:02x},"
                              f"version=3,period=0.5"]
    emulator = lab.devices.start(pinned([PYTHON, "-m", EMULATOR, *descriptions]), name=f"devices-{first}",
                                 env={"PYTHONPATH": str(TOP / "tests" / "lab"), "PYTHONUNBUFFERED": "1"})
    emulator.wait_for_text("ready\n", 30)


def library_ms(lab, build, window, expected):
    run = lab.host.run(pinned([build.program("tests/lab/lab_discover"), "--timeout", window]), timeout=120)
    devices = [line for line in run.stdout.splitlines() if line.startswith("device ")]
    assert len(devices) == expected, run.stdout + run.stderr
    result = next(line for line in run.stdout.splitlines() if line.startswith("result "))
    return int(result.split("ms=")[1].split()[0])


def command_ms(client, expected):
    seq = client.next_seq()
    started = time.perf_counter()
    reply = client.exchange(build_request(seq, 0, b"\x04lab0\x00\x00"), timeout=60)
    elapsed = (time.perf_counter() - started) * 1000
    assert reply.payload[0] == 5 and len(reply.payload) >= 2, reply.payload[:2].hex()
    entries, rest = 0, reply.payload[2:]
    while rest:
        entries, rest = entries + 1, rest[8 + rest[1]:]
    assert entries == expected, f"{entries} devices listed, {expected} expected"
    return elapsed


def summary(values, window):
    median = statistics.median(values)
    return (f"median {median:7.1f} ms  min {min(values):7.1f}  max {max(values):7.1f}  "
            f"= {100 * median / window:5.1f}% of the window")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=str(TOP / "build"))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--window", type=int, default=3000, help="discovery window in ms (library only; "
                        "the server always uses the default 3000)")
    args = parser.parse_args()
    build = BuildTree(args.build_dir)

    rows = []
    with Lab() as lab:
        server = start_toravhost(lab.host, build.toravhost, port=PORT)
        # pin the server after its start line, so the harness need not know about taskset
        lab.host.run(["taskset", "-a", "-c", "-p", CPU, str(server.process.pid)])
        with server.client(timeout=60) as client:
            made = 0
            for size in SIZES:
                while len(lab.links) < size:
                    lab.add_link()
                start_devices(lab, made, size - made)
                made = size
                time.sleep(1.0)  # every ROM-boot device has announced itself at least once
                library = [library_ms(lab, build, args.window, 2 * size) for _ in range(args.repeat)]
                command = [command_ms(client, 2 * size) for _ in range(args.repeat)]
                rows.append((size, library, command))
                print(f"{size:2d} interfaces: library {summary(library, args.window)}", flush=True)
                print(f"{'':14s} command {summary(command, 3000)}", flush=True)

    print(f"\nwindow {args.window} ms (library), 3000 ms (command); goal: each within 10% "
          f"({1.1 * args.window:.0f} / 3300 ms)")
    worst = max(max(statistics.median(library) / args.window, statistics.median(command) / 3000)
                for _, library, command in rows)
    print(f"worst median: {100 * worst:.1f}% of its window -> {'met' if worst <= 1.1 else 'NOT met'}")


if __name__ == "__main__":
    main()
