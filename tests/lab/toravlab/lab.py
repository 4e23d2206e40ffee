# SPDX-License-Identifier: MIT
"""A lab: a host namespace (where toravhost runs) linked by veth pairs to device namespaces
(where device emulators run)."""

import tempfile
from dataclasses import dataclass
from pathlib import Path

from . import cleanup
from .netns import Namespace
from .pcap import LinkRecorder

DEFAULT_MTU = 1504  # a full protocol segment is a 1518-byte frame, 1522 with a VLAN tag


@dataclass
class Link:
    """One veth pair: host_ifname (in host_ns) <-> device_ifname (in device_ns)."""
    host_ns: Namespace
    host_ifname: str
    host_mac: str
    device_ns: Namespace
    device_ifname: str
    device_mac: str
    mtu: int

    def set_mtu(self, mtu):
        self.host_ns.ip("link", "set", self.host_ifname, "mtu", str(mtu))
        self.device_ns.ip("link", "set", self.device_ifname, "mtu", str(mtu))
        self.mtu = mtu


def lab_mac(side, index):
    """Locally administered unicast MACs: 02:74:76:<48 host | 44 device>:<hi>:<lo>."""
    marker = {"host": 0x48, "device": 0x44}[side]
    return f"02:74:76:{marker:02x}:{index >> 8 & 0xff:02x}:{index & 0xff:02x}"


class Lab:
    """Use as a context manager (or call close()); everything it made goes on exit, failure or
    Ctrl-C. Namespaces: `host`, `devices`, and any made by add_namespace().

    With `capture`, every link's host end is recorded from its creation to close() into
    LOG_DIR/<host_ifname>.pcap (both directions, VLAN tags kept), to open in Wireshark with
    tools/wireshark/torav.lua.
    """

    def __init__(self, log_dir=None, mtu=DEFAULT_MTU, capture=False):
        cleanup.sweep_stale_namespaces()
        self._tempdir = None
        if log_dir is None:
            self._tempdir = tempfile.TemporaryDirectory(prefix="tvlab-logs-")
            log_dir = self._tempdir.name
        self.log_dir = log_dir
        self.mtu = mtu
        self.capture = capture
        self.recorders = []
        self.links = []
        self.namespaces = []
        try:
            self.host = self.add_namespace("host")
            self.devices = self.add_namespace("dev")
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def add_namespace(self, role):
        namespace = Namespace(role, self.log_dir)
        self.namespaces.append(namespace)
        return namespace

    def add_link(self, host_ifname=None, device_ifname=None, host_mac=None, device_mac=None,
                 mtu=None, device_ns=None, up=True):
        """Creates a veth pair from the host namespace to `device_ns` (default: `devices`).

        Names default to labN / devN and MACs to lab_mac(), N counting the lab's links.
        """
        index = len(self.links)
        device_ns = device_ns or self.devices
        link = Link(host_ns=self.host, host_ifname=host_ifname or f"lab{index}",
                    host_mac=host_mac or lab_mac("host", index), device_ns=device_ns,
                    device_ifname=device_ifname or f"dev{index}",
                    device_mac=device_mac or lab_mac("device", index), mtu=mtu or self.mtu)
        self.host.ip("link", "add", link.host_ifname, "address", link.host_mac,
                     "mtu", str(link.mtu), "type", "veth",
                     "peer", "name", link.device_ifname, "address", link.device_mac,
                     "mtu", str(link.mtu), "netns", device_ns.name)
        self.links.append(link)
        if self.capture:
            self.recorders.append(LinkRecorder(self.host.name, link.host_ifname,
                                               Path(self.log_dir) / f"{link.host_ifname}.pcap"))
        # The defaults already cover new links; set them per link too, in case the peer end was
        # made before it arrived in its namespace.
        self.host.sysctl({f"net.ipv6.conf.{link.host_ifname}.disable_ipv6": 1})
        device_ns.sysctl({f"net.ipv6.conf.{link.device_ifname}.disable_ipv6": 1})
        if up:
            self.host.ip("link", "set", link.host_ifname, "up")
            device_ns.ip("link", "set", link.device_ifname, "up")
        return link

    def close(self):
        # Processes first, in every namespace, so that nothing holds a namespace alive.
        for namespace in self.namespaces:
            for process in reversed(namespace.processes):
                process.stop()
        for recorder in self.recorders:
            recorder.close()
        self.recorders = []
        for namespace in reversed(self.namespaces):
            namespace.close()
        self.namespaces = []
        if self._tempdir is not None:
            self._tempdir.cleanup()
            self._tempdir = None
