# SPDX-License-Identifier: MIT
"""The demo: a throwaway lab of emulated devices, toravhost inside it, and a tour of what the
service does, shown with toravctl as a user would type it. Everything is removed at the end, also
on failure or Ctrl-C.

    python3 -m toravlab.demo [--build-dir DIR] [--port P] [--shell]

--shell sets the same lab up and opens a shell inside it instead of the tour, with toravctl on
the PATH; leaving the shell removes the lab.

A step of the tour needs the device emulator of its capability; a checkout without it leaves the
step out and says so.
"""

import argparse
import importlib.util
import json
import os
import random
import shlex
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

from .build import TOP, BuildTree
from .client import DEFAULT_PORT
from .cleanup import install_sigterm_handler
from .lab import Lab, lab_mac
from .server import start_toravhost
from .tools import IP

VLAN = 10          # the second link carries its devices' frames tagged with this VLAN id
STEP_TIMEOUT = 90  # seconds for one toravctl call; toravctl bounds its own waits below this
FIRMWARE_SIZE = 2 * 1024 * 1024
LOADER_SIZE = 24 * 1024
BOOT_MAGIC = bytes.fromhex("AA55AA55")
PASSWORD = "demo"  # of every configurable device; the tour passes it through TORAVCTL_PASSWORD


class DemoError(RuntimeError):
    pass


def write_boot_image(path, chunks, entry):
    """A boot image: 68 header bytes, the magic word, 8 bytes, then per chunk a little-endian word
    count (load field and data), the 4-byte load field and the data; a zero word and the 4-byte
    entry point end it."""
    rng = random.Random(5)
    image = bytearray(rng.randbytes(68)) + BOOT_MAGIC + bytes(8)
    for load, data in chunks:
        image += struct.pack("<I", (len(data) + 8) // 4) + load + data
    image += bytes(4) + entry
    with open(path, "wb") as out:
        out.write(image)


def emulator_present(name):
    return importlib.util.find_spec(f"toravlab.emulators.{name}") is not None


@dataclass
class Port:
    ifname: str   # the device's interface, in the device namespace
    mac: str


@dataclass
class DemoLab:
    """The lab of the demo. lab0 leads to a switch (a bridge in the device namespace) with one
    port per emulated device, so that each has an address of its own; lab1 leads straight to a
    device in ROM boot whose frames are tagged with VLAN 10."""
    lab: Lab
    build: BuildTree
    port: int
    workdir: str
    devices: list = field(default_factory=list)   # (host interface, MAC, what) for the banner
    left_out: list = field(default_factory=list)  # capabilities without their emulator
    steps: list = field(default_factory=list)     # the tour: toravctl argument lists
    env: dict = field(default_factory=dict)       # environment of the toravctl calls
    ports: int = 0

    def __post_init__(self):
        self.untagged = self.lab.add_link()
        self.tagged = self.lab.add_link()
        ns = self.lab.devices
        ns.ip("link", "add", "switch0", "mtu", str(self.untagged.mtu), "type", "bridge")
        ns.ip("link", "set", self.untagged.device_ifname, "master", "switch0")
        ns.ip("link", "set", "switch0", "up")

    def switch_port(self):
        """A new device interface on lab0's switch, with its own MAC."""
        self.ports += 1
        port = Port(f"sw0p{self.ports}", lab_mac("device", 0x100 + self.ports))
        ns = self.lab.devices
        ns.ip("link", "add", port.ifname, "address", port.mac, "mtu", str(self.untagged.mtu), "type", "veth",
              "peer", "name", f"{port.ifname}b", "mtu", str(self.untagged.mtu))
        ns.sysctl({f"net.ipv6.conf.{port.ifname}.disable_ipv6": 1, f"net.ipv6.conf.{port.ifname}b.disable_ipv6": 1})
        ns.ip("link", "set", f"{port.ifname}b", "master", "switch0")
        ns.ip("link", "set", f"{port.ifname}b", "up")
        ns.ip("link", "set", port.ifname, "up")
        return port

    def start_devices(self):
        # toravctl's device cache lives with the lab, not in the user's own cache.
        self.env["XDG_CACHE_HOME"] = os.path.join(self.workdir, "cache")
        self.firmware = emulator_present("fw_device")
        self.rom_device = Port(self.tagged.device_ifname, self.tagged.device_mac)
        # One SCP device: discovery finds it, and it answers the configuration commands.
        self.scp_port = self.switch_port()
        if emulator_present("discovery_devices") or emulator_present("scp_device"):
            self.devices.append((self.untagged.host_ifname, self.scp_port.mac, f"SCP device, password '{PASSWORD}'"))
        lcmp = emulator_present("config_store") and emulator_present("lcmp_device")
        self.discovered = emulator_present("discovery_devices")
        if self.discovered:
            self.start_discovery_devices()
        else:
            self.left_out.append("discovery of SCP and ROM-boot devices")
        # Found by discovery, every device is then named by its MAC alone: toravctl looks up its
        # interface and kind in the device cache.
        steps = [["version"]]
        if self.discovered or lcmp:
            steps += [["discover"], ["devices"]]
        if lcmp:
            steps += self.start_lcmp_device()
        else:
            self.left_out.append("configuration of LCMP devices")
        if emulator_present("scp_device"):
            steps += self.start_scp_device()
        else:
            self.left_out.append("configuration of SCP devices")
        if self.firmware:
            steps += self.start_firmware_devices()
        else:
            self.left_out.append("upgrade and Ethernet boot")
        self.steps = steps

    def start_discovery_devices(self):
        """An SCP device on lab0's switch that answers discovery; the device in ROM boot behind lab1
        announces itself (the firmware emulator's, or else one of the discovery emulator's)."""
        scp = self.scp_port
        devices = [f"kind=scp,if={scp.ifname},mac={scp.mac}"]
        if not self.firmware:
            devices.append(f"kind=rom,if={self.rom_device.ifname},mac={self.rom_device.mac},vlan={VLAN}")
            self.devices.append((self.tagged.host_ifname, self.rom_device.mac, f"waiting in ROM boot, VLAN {VLAN}"))
        process = self.lab.devices.start_python("toravlab.emulators.discovery_devices",
                                                [arg for device in devices for arg in ("--device", device)],
                                                name="discovery_devices")
        process.wait_for_text("ready", 10)

    def start_lcmp_device(self):
        """An LCMP device on lab0's switch with a handful of typed parameters, protected by the
        password that the tour passes through TORAVCTL_PASSWORD (so it shows in no command line)."""
        port = self.switch_port()
        store = {"public": [
            ["SYSTEM.PRODUCTION.MAC_ADDR", 8, port.mac.replace(":", "")],
            ["SYSTEM.GENERAL.DEVICE_NAME", 10, b"living-room".hex()],
            ["NODE.GENERAL.NODE_TYPE", 13, "01000000"],
            ["NODE.GENERAL.ENABLE", 7, "01"],
            ["NETWORK.IP.ADDRESS", 9, "c000020a"],
            ["NETWORK.IP.VLAN_ID", 4, "2a00"],
            ["SYSTEM.GENERAL.UPTIME", 6, "40e20100"],
        ]}
        process = self.lab.devices.start_python("toravlab.emulators.lcmp_device", [
            port.ifname, "--password", PASSWORD, "--handler", "toravlab.emulators.config_store:ConfigStore",
            "--handler-args", json.dumps(store)], name="lcmp_device")
        process.wait_for_text("ready ", 10)
        self.devices.append((self.untagged.host_ifname, port.mac, f"LCMP device, password '{PASSWORD}'"))
        self.env["TORAVCTL_PASSWORD"] = PASSWORD
        device = ["-d", port.mac]
        return [
            ["get-all", *device],
            ["set", *device, "SYSTEM.GENERAL.DEVICE_NAME=kitchen", "NETWORK.IP.VLAN_ID=7"],
            ["get", *device, "SYSTEM.GENERAL.DEVICE_NAME", "NETWORK.IP.VLAN_ID", "--json"],
        ]

    def start_scp_device(self):
        """The SCP device's configuration side: an older device's parameter table."""
        process = self.lab.devices.start_python("toravlab.emulators.scp_device", [
            "--ifname", self.scp_port.ifname, "--password", PASSWORD], name="scp_device")
        process.wait_for_text("ready", 10)
        self.env["TORAVCTL_PASSWORD"] = PASSWORD
        device = ["-d", self.scp_port.mac]
        if not self.discovered:
            device = ["--kind", "scp", "-i", self.untagged.host_ifname, *device]
        return [
            ["get", *device, "SYSTEM.GENERAL.DEVICE_NAME", "NETWORK.IP.ADDRESS", "NODE.GENERAL.VLAN_ID"],
            ["set", *device, "SYSTEM.GENERAL.DEVICE_NAME=hallway"],
        ]

    def start_firmware_devices(self):
        """A device on lab0's switch whose firmware asks for an upgrade, and the device waiting in
        ROM boot behind lab1, on VLAN 10."""
        rng = random.Random(11)
        firmware = os.path.join(self.workdir, "firmware.bin")
        with open(firmware, "wb") as out:
            out.write(rng.randbytes(FIRMWARE_SIZE))
        loader = os.path.join(self.workdir, "loader.bin")
        with open(loader, "wb") as out:
            out.write(rng.randbytes(LOADER_SIZE))
        image = os.path.join(self.workdir, "image.bin")
        write_boot_image(image, [(bytes.fromhex("00100000"), rng.randbytes(768 * 1024)),
                                 (bytes.fromhex("00800000"), rng.randbytes(256 * 1024))], bytes.fromhex("00100040"))
        target = self.switch_port()
        emulator = "toravlab.emulators.fw_device"
        upgrade = self.lab.devices.start_python(emulator, [
            "--ifname", target.ifname, "--mode", "upgrade", "--ack-delay-ms", "1",
            "--again", "--lifetime", "86400", "--out", os.path.join(self.workdir, "upgrade-device")],
            name="fw_device-upgrade")
        rom = self.lab.devices.start_python(emulator, [
            "--ifname", self.rom_device.ifname, "--mode", "rom", "--rom-version", "3", "--rom-subversion", "1",
            "--ack-delay-ms", "1",
            "--vlan", str(VLAN), "--lifetime", "86400", "--out", os.path.join(self.workdir, "rom-device")],
            name="fw_device-rom")
        for process in (upgrade, rom):
            process.wait_for_text("fw_device", 10)
        self.devices.append((self.untagged.host_ifname, target.mac, "firmware asking for an upgrade"))
        self.devices.append((self.tagged.host_ifname, self.rom_device.mac, f"waiting in ROM boot, VLAN {VLAN}"))
        # No terminal to ask on in the tour: --yes stands for the user's consent.
        return [
            ["upgrade", "-i", self.untagged.host_ifname, "-d", target.mac, firmware, "--yes"],
            ["status"],
            ["boot", "-i", self.tagged.host_ifname, "--vlan", str(VLAN), loader, image, "--yes"],
        ]

    def start_toravhost(self, restart=False):
        if restart:
            # For a shell session: the watchdog ends an idle toravhost after a minute; start it
            # again, as a socket unit would on the next request.
            loop = f"while :; do {shlex.quote(str(self.build.toravhost))} {self.port}; sleep 0.2; done"
            self.lab.host.start(["/bin/sh", "-c", loop], name="toravhost-loop")
            return
        start_toravhost(self.lab.host, self.build.toravhost, port=self.port)

    def describe(self):
        print(f"lab: toravhost's namespace {self.lab.host.name}, devices in {self.lab.devices.name}")
        print(f"  {self.untagged.host_ifname} ({self.untagged.host_mac}): a switch of untagged devices")
        print(f"  {self.tagged.host_ifname} ({self.tagged.host_mac}): a device on VLAN {VLAN}")
        for ifname, mac, what in sorted(self.devices):
            print(f"  {ifname}  {mac}  {what}")
        for what in self.left_out:
            print(f"  ({what}: not in this checkout, left out)")


class Tour:
    """Runs toravctl commands inside the lab's host namespace, shown as typed, output live on
    this terminal (so the progress bar of a transfer is drawn as a user sees it)."""

    def __init__(self, demo):
        self.demo = demo

    def run(self, *args, expect=0):
        shown = " ".join(shlex.quote(str(a)) for a in args)
        print(f"\n$ toravctl {shown}", flush=True)
        argv = [IP, "netns", "exec", self.demo.lab.host.name, str(self.demo.build.toravctl), *map(str, args),
                "--port", str(self.demo.port)]
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, env={**os.environ, **self.demo.env})
        try:
            status = child.wait(timeout=STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
            raise DemoError(f"toravctl {shown} did not end within {STEP_TIMEOUT} s") from None
        except KeyboardInterrupt:
            # toravctl has the Ctrl-C too: let it stop a transfer and say how it ended.
            try:
                child.wait(timeout=20)
            except (subprocess.TimeoutExpired, KeyboardInterrupt):
                child.kill()
                child.wait()
            raise
        if status != expect:
            raise DemoError(f"toravctl {shown} ended with status {status}, expected {expect}")

    def all(self):
        for step in self.demo.steps:
            self.run(*step)


def run_tour(build, port, workdir):
    started = time.monotonic()
    with Lab(log_dir=workdir) as lab:
        demo = DemoLab(lab, build, port, workdir)
        demo.start_devices()
        demo.start_toravhost()
        demo.describe()
        print(f"toravhost {build.toravhost} listening on 127.0.0.1:{port} inside {lab.host.name}")
        Tour(demo).all()
    print(f"\nlab removed; the tour took {time.monotonic() - started:.0f} s")


def run_shell(build, port, workdir):
    with Lab(log_dir=workdir) as lab:
        demo = DemoLab(lab, build, port, workdir)
        demo.start_devices()
        demo.start_toravhost(restart=True)
        demo.describe()
        toravctl_dir = os.path.dirname(str(build.toravctl))
        print(f"\nA shell inside {lab.host.name}: toravhost runs on 127.0.0.1:{port}, toravctl is on the "
              f"PATH. Try toravctl --help, or:")
        for step in demo.steps:
            print("  toravctl " + " ".join(shlex.quote(str(a)) for a in step))
        print("Leave the shell (exit or Ctrl-D) to remove the lab.\n", flush=True)
        env = dict(os.environ, **demo.env, PATH=f"{toravctl_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                   PS1="(toravlab) \\w\\$ ")
        subprocess.run([IP, "netns", "exec", lab.host.name, "/bin/bash", "--norc", "-i"], env=env, check=False)
    print("lab removed")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="toravlab.demo", description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=str(TOP / "build"))
    parser.add_argument("--port", type=int, default=DEFAULT_PORT)
    parser.add_argument("--shell", action="store_true", help="open a shell inside the lab instead of the tour")
    args = parser.parse_args(argv)
    install_sigterm_handler()
    build = BuildTree(args.build_dir)
    with tempfile.TemporaryDirectory(prefix="tvlab-demo-") as workdir:
        try:
            (run_shell if args.shell else run_tour)(build, args.port, workdir)
        except KeyboardInterrupt:
            print("\ninterrupted; lab removed", file=sys.stderr)
            return 130
        except Exception as error:
            print(f"demo failed: {error}; lab removed", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
