# SPDX-License-Identifier: MIT
"""Upgrade throughput of the firmware server against the minimal stop-and-wait sender, one run.

Both senders upload the same 4 MB file to the same fast acknowledging peer (fw_ack_peer) over a lab
veth pair; the peer times each transfer from the start frame to the end frame. Sender and peer are
pinned to one CPU (a veth round trip costs ~5 us on one CPU, ~80 us across two), and the two
senders take turns, so that both see the same machine.

    /usr/bin/python3 bench/fw_upgrade_bench.py [--build-dir build] [--rounds 7] [--cpu 0]
Run as root: it makes its own network namespaces and removes them.
"""

import argparse
import os
import re
import statistics
import sys
import tempfile
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "lab"))

from toravlab import BuildTree, Lab  # noqa: E402

FILE_SIZE = 4 * 1024 * 1024
PEER = re.compile(r"peer bytes (\d+) frames (\d+) seconds ([\d.]+) MBps ([\d.]+)")
LIB = re.compile(r"state (\d+) error (-?\d+)")


def one_transfer(lab, link, build, sender, firmware, cpu):
    taskset = ["taskset", "-c", str(cpu)]
    peer = lab.devices.start([*taskset, build.program("bench/fw_ack_peer"), link.device_ifname], name="peer")
    peer.wait_for_text("peer ready", 10)
    if sender == "toravhost library":
        result = lab.host.run([*taskset, build.program("tests/lab/lab_fwserver"), "upgrade", link.host_ifname,
                               firmware, link.device_mac], timeout=120)
        outcome = LIB.search(result.stdout)
        assert outcome and outcome.group(1) == "5", result.stdout + result.stderr
    else:
        lab.host.run([*taskset, build.program("bench/fw_min_sender"), link.host_ifname, firmware], timeout=120)
    assert peer.wait(30) == 0, peer.output_report()
    match = PEER.search(peer.stdout())
    assert match and int(match.group(1)) == FILE_SIZE, peer.output_report()
    return float(match.group(4))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=str(TOP / "build"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpu", type=int, default=0)
    args = parser.parse_args()
    build = BuildTree(args.build_dir)
    senders = ["minimal sender", "toravhost library"]
    results = {name: [] for name in senders}
    with tempfile.TemporaryDirectory(prefix="fwbench-") as tmp, Lab() as lab:
        firmware = Path(tmp) / "fw.bin"
        firmware.write_bytes(os.urandom(FILE_SIZE))
        link = lab.add_link()
        one_transfer(lab, link, build, senders[1], firmware, args.cpu)  # warm-up
        for _ in range(args.rounds):
            for name in senders:
                results[name].append(one_transfer(lab, link, build, name, firmware, args.cpu))
    print(f"4 MB upgrade, peer-timed, {args.rounds} rounds, both sides on CPU {args.cpu}")
    for name in senders:
        values = results[name]
        print(f"  {name:18s} median {statistics.median(values):7.2f} MB/s  "
              f"(min {min(values):.2f}, max {max(values):.2f})")
    ratio = statistics.median(results["toravhost library"]) / statistics.median(results["minimal sender"])
    print(f"  ratio library / minimal: {ratio:.3f} (goal >= 0.9)")


if __name__ == "__main__":
    main()
