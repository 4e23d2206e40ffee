#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""LCMP wire benchmark in one go (as root): makes a throwaway lab, starts the LCMP device
emulator in its device namespace and lcmp_wire_bench in its host namespace, both pinned to one
CPU, and prints the medians of LCMPRead and of the raw-socket reference client from the same run.

    bench/lcmp_wire_bench.py [--build-dir DIR] [--count N] [--cpu C]

The build tree defaults to build/ (a sanitizer build measures the sanitizer).
"""

import argparse
import os
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "tests" / "lab"))

from toravlab import Lab  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=str(TOP / "build"))
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--cpu", type=int, default=0)
    args = parser.parse_args()
    program = Path(args.build_dir) / "bench" / "lcmp_wire_bench"
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} is missing: build it first (cmake --build {args.build_dir} "
                 "--target lcmp_wire_bench)")
    if os.geteuid() != 0:
        sys.exit("the lab needs root")
    cpu = str(args.cpu)
    with Lab() as lab:
        link = lab.add_link()
        device = lab.devices.start(
            ["taskset", "-c", cpu, "/usr/bin/python3", "-m", "toravlab.emulators.lcmp_device",
             link.device_ifname, "--password", "bench-password"], name="lcmp-device",
            env={"PYTHONPATH": str(TOP / "tests" / "lab"), "PYTHONUNBUFFERED": "1"})
        device.wait_for_text("ready", 10)
        result = lab.host.run(["taskset", "-c", cpu, str(program), link.host_ifname,
                               link.device_mac, str(args.count)], timeout=600, check=False)
        sys.stdout.write(result.stdout)
        sys.stderr.write(result.stderr)
        return result.returncode


if __name__ == "__main__":
    sys.exit(main())
