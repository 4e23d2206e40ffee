#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Lab benchmark of what one local caller costs the next: the time of a get whose block is 64,000
empty names, the descriptors toravhost holds after 1,500 failing read-alls (no such interface,
LCMP and SCP in turn), and the descriptors, resident memory and rate of 3,000 back-to-back
single-parameter gets from one client to the LCMP device emulator.

Descriptors are counted in /proc/PID/fd every 50 requests and right after each series; peak
resident memory is the kernel's high-water mark (VmHWM). In a throwaway lab; needs root.

    /usr/bin/python3 bench/local_callers_bench.py [--build-dir DIR]

Goals: at least 1,000 gets per second sustained, at most 64 descriptors and 16 MB resident.
"""

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "lab"))

PASSWORD = "bench-secret"
PORT = 55567
STORE = "toravlab.emulators.config_store:ConfigStore"


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def peak_resident_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return -1


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=None)
    parser.add_argument("--gets", type=int, default=3000)
    parser.add_argument("--failing", type=int, default=1500)
    args = parser.parse_args(argv)
    if os.geteuid() != 0:
        print("the lab benchmark needs root (namespaces, veth pairs)", file=sys.stderr)
        return 2

    from toravlab import BuildTree, Lab, UdpClient
    from toravlab.client import build_request
    from toravlab.config_requests import GET, GET_ALL, KIND_LCMP, KIND_SCP, config_body, names_block

    build = BuildTree(args.build_dir)
    try:
        run(args, build, Lab, UdpClient, build_request, GET, GET_ALL, KIND_LCMP, KIND_SCP, config_body,
            names_block)
    except subprocess.TimeoutExpired as error:
        # A process holding thousands of packet sockets takes minutes to end: each close waits.
        print(f"teardown: {error}")
    print(f"build tree: {build.path}; load average {os.getloadavg()[0]:.1f}")
    return 0


def run(args, build, Lab, UdpClient, build_request, GET, GET_ALL, KIND_LCMP, KIND_SCP, config_body,
        names_block):
    with Lab() as lab:
        link = lab.add_link()
        store = {"public": [["NET.NAME", 10, b"bench".hex()]]}
        device = lab.devices.start_python("toravlab.emulators.lcmp_device", [
            link.device_ifname, "--password", PASSWORD, "--handler", STORE, "--handler-args",
            json.dumps(store)], name="lcmpdev")
        device.wait_for_text("ready ", 15)
        server = lab.host.start([build.toravhost, str(PORT)], name="toravhost")
        server.wait_for_text(f"Server running in port {PORT}\n", 15)
        pid = server.pid
        with UdpClient(PORT, netns=lab.host.name, timeout=60) as client:
            empty = config_body(link.host_ifname, link.device_mac, PASSWORD, block=b"\0" * 64000)
            times = []
            for _ in range(3):
                started = time.monotonic()
                reply = client.exchange(build_request(client.next_seq(), GET, empty))
                times.append(time.monotonic() - started)
            print(f"get of 64,000 empty names: reply {reply.code}, "
                  f"{', '.join(f'{t * 1000:.1f}' for t in times)} ms")

            start_fds = descriptors(pid)
            for i in range(args.failing):
                kind = KIND_LCMP if i % 2 == 0 else KIND_SCP
                client.request(GET_ALL, config_body("nosuch0", link.device_mac, PASSWORD, kind=kind))
            print(f"descriptors: {start_fds} at start, {descriptors(pid)} right after {args.failing} "
                  "failing read-alls")
            time.sleep(3)
            print(f"descriptors 3 s later: {descriptors(pid)}")

            body = config_body(link.host_ifname, link.device_mac, PASSWORD, block=names_block(["NET.NAME"]))
            most, failed = 0, 0
            started = time.monotonic()
            for i in range(args.gets):
                if client.request(GET, body).code != 7:
                    failed += 1
                if i % 50 == 0:
                    most = max(most, descriptors(pid))
            elapsed = time.monotonic() - started
            most = max(most, descriptors(pid))
            print(f"{args.gets} back-to-back gets: {args.gets / elapsed:.0f} per second, {failed} failed, "
                  f"at most {most} descriptors, {descriptors(pid)} right after, "
                  f"peak resident {peak_resident_kb(pid) / 1024:.1f} MB")
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
