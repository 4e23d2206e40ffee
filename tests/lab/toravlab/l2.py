# SPDX-License-Identifier: MIT
"""Raw Ethernet for emulators and lab tests: a packet socket on one interface that sends whole
frames and receives them with their 802.1Q tag put back.

The kernel strips a received frame's VLAN tag into packet metadata, so a raw socket would see it
untagged; `L2Socket.receive` reads the tag from PACKET_AUXDATA and reinserts it, so that callers
always see the frame as it was on the wire.
"""

import select
import socket
import struct
import time

ETH_P_ALL = 0x0003
SOL_PACKET = 263
PACKET_AUXDATA = 8
TP_STATUS_VLAN_VALID = 0x10
TP_STATUS_VLAN_TPID_VALID = 0x40
# struct tpacket_auxdata: status, len, snaplen, mac, net (u32, u32, u32, u16, u16), vlan_tci, vlan_tpid
_AUXDATA = struct.Struct("=IIIHHHH")

BROADCAST = b"\xff" * 6


def mac_bytes(mac):
    """'02:74:76:44:00:01' (or bytes) -> 6 bytes."""
    if isinstance(mac, (bytes, bytearray)):
        return bytes(mac)
    return bytes(int(part, 16) for part in mac.split(":"))


def mac_text(mac):
    return ":".join(f"{b:02x}" for b in mac)


def vlan_tag(vlan_id, priority=0, tpid=0x8100):
    return struct.pack("!HH", tpid, (priority << 13) | (vlan_id & 0x0FFF))


def with_vlan_tag(data, ancdata):
    """`data` with the 802.1Q tag that PACKET_AUXDATA in `ancdata` reports put back after the
    addresses, where it was on the wire."""
    for level, kind, payload in ancdata:
        if level == SOL_PACKET and kind == PACKET_AUXDATA and len(payload) >= _AUXDATA.size:
            status, _l, _s, _m, _n, tci, tpid = _AUXDATA.unpack_from(payload)
            if status & TP_STATUS_VLAN_VALID:
                tpid = tpid if status & TP_STATUS_VLAN_TPID_VALID else 0x8100
                return data[:12] + struct.pack("!HH", tpid, tci) + data[12:]
    return data


def split_vlan(frame):
    """(frame without its 802.1Q tag, tci or None)."""
    if len(frame) >= 18 and frame[12:14] == b"\x81\x00":
        return frame[:12] + frame[16:], struct.unpack("!H", frame[14:16])[0]
    return frame, None


class L2Socket:
    """A packet socket bound to `ifname` for every ethertype (or `ethertype`).

    `netns`: create it inside that lab namespace (None: the caller's own namespace, as inside an
    emulator process started in its namespace).
    """

    def __init__(self, ifname, ethertype=ETH_P_ALL, netns=None):
        from .netns import socket_in_netns  # emulators import this module without the harness
        self.ifname = ifname
        self.sock = socket_in_netns(netns, socket.AF_PACKET, socket.SOCK_RAW, 0)
        self.sock.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)
        self.sock.bind((ifname, ethertype))
        self.mac = self.sock.getsockname()[4]

    def fileno(self):
        return self.sock.fileno()

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def send(self, frame):
        return self.sock.send(frame)

    def receive(self, timeout):
        """The next frame received on the interface (tag reinserted), or None after `timeout` s.

        Frames this socket's host sent itself (PACKET_OUTGOING) are skipped.
        """
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return None
            data, ancdata, _flags, address = self.sock.recvmsg(65536, socket.CMSG_SPACE(_AUXDATA.size))
            if address[2] == socket.PACKET_OUTGOING:
                continue
            return with_vlan_tag(data, ancdata)
