# SPDX-License-Identifier: MIT
"""pcap files for the lab: a writer, a reader, and a recorder of one lab interface.

Classic pcap (not pcapng): every tool opens it, and the format is small enough to write here.
"""

import errno
import os
import select
import socket
import struct
import sys
import threading
import time

from .l2 import _AUXDATA, ETH_P_ALL, PACKET_AUXDATA, SOL_PACKET, with_vlan_tag

LINKTYPE_ETHERNET = 1
MAGIC_MICROSECONDS = 0xA1B2C3D4
MAGIC_NANOSECONDS = 0xA1B23C4D
SNAPLEN = 65535
_HEADER = struct.Struct("<IHHiIII")   # magic, version 2.4, zone, sigfigs, snaplen, link type
_RECORD = struct.Struct("<IIII")      # seconds, fraction, captured length, original length

SO_TIMESTAMPNS = 35                   # asm-generic/socket.h; SCM_TIMESTAMPNS has the same value
_TIMESPEC = struct.Struct("=qq")


class PcapWriter:
    """Writes frames to `path`; timestamps are seconds as float, or (seconds, nanoseconds)."""

    def __init__(self, path, nanoseconds=False):
        self._ns = nanoseconds
        self._file = open(path, "wb")
        magic = MAGIC_NANOSECONDS if nanoseconds else MAGIC_MICROSECONDS
        self._file.write(_HEADER.pack(magic, 2, 4, 0, 0, SNAPLEN, LINKTYPE_ETHERNET))

    def write(self, frame, timestamp):
        if isinstance(timestamp, tuple):
            seconds, nanoseconds = timestamp
            fraction = nanoseconds if self._ns else nanoseconds // 1000
        else:
            unit = 10**9 if self._ns else 10**6
            seconds, fraction = divmod(round(timestamp * unit), unit)
        self._file.write(_RECORD.pack(seconds, fraction, len(frame), len(frame)))
        self._file.write(frame)

    def close(self):
        self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def write_pcap(path, frames, start=1_700_000_000.0, step=0.001):
    """Writes `frames` (bytes, or (timestamp, bytes)) one `step` apart from `start`."""
    with PcapWriter(path) as writer:
        for number, frame in enumerate(frames):
            if isinstance(frame, tuple):
                writer.write(frame[1], frame[0])
            else:
                writer.write(frame, start + number * step)


def read_pcap(path):
    """[(timestamp, frame)] of a classic pcap file of either timestamp resolution."""
    data = open(path, "rb").read()
    magic = struct.unpack_from("<I", data)[0]
    if magic not in (MAGIC_MICROSECONDS, MAGIC_NANOSECONDS):
        raise ValueError(f"{path}: not a little-endian pcap file")
    scale = 1e-9 if magic == MAGIC_NANOSECONDS else 1e-6
    frames, offset = [], _HEADER.size
    while offset + _RECORD.size <= len(data):
        seconds, fraction, captured, _original = _RECORD.unpack_from(data, offset)
        offset += _RECORD.size
        frames.append((seconds + fraction * scale, data[offset:offset + captured]))
        offset += captured
    return frames


class LinkRecorder:
    """Records every frame on one interface of a lab namespace, both directions, into a pcap file,
    with 802.1Q tags put back where the kernel moved them into packet metadata.

    Capturing has begun when the constructor returns, so nothing sent afterwards is missed;
    close() takes in what is still queued, then writes and closes the file.
    """

    JOIN_TIMEOUT = 5.0

    def __init__(self, netns, ifname, path):
        from .netns import socket_in_netns
        self.path = path
        self._sock = socket_in_netns(netns, socket.AF_PACKET, socket.SOCK_RAW, 0)
        try:
            self._sock.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)
            self._sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            self._sock.bind((ifname, ETH_P_ALL))
            self._sock.setblocking(False)
            self._writer = PcapWriter(path, nanoseconds=True)
        except BaseException:
            self._sock.close()
            raise
        self._wake_read, self._wake_write = os.pipe()
        self._thread = threading.Thread(target=self._run, name=f"record-{ifname}", daemon=True)
        self._thread.start()

    def _receive_queued(self):
        ancillary = socket.CMSG_SPACE(_AUXDATA.size) + socket.CMSG_SPACE(_TIMESPEC.size)
        while True:
            try:
                data, ancdata, _flags, _address = self._sock.recvmsg(SNAPLEN, ancillary)
            except BlockingIOError:
                return
            except OSError as error:
                # Bound while the link was still down: the socket reports ENETDOWN once, then
                # captures from the moment the link comes up.
                if error.errno == errno.ENETDOWN:
                    continue
                raise
            stamp = next((_TIMESPEC.unpack_from(payload) for level, kind, payload in ancdata
                          if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS
                          and len(payload) >= _TIMESPEC.size), None)
            self._writer.write(with_vlan_tag(data, ancdata), stamp or time.time())

    def _run(self):
        try:
            while True:
                ready, _, _ = select.select([self._sock, self._wake_read], [], [])
                if self._sock in ready:
                    self._receive_queued()
                if self._wake_read in ready:
                    self._receive_queued()
                    return
        except OSError as error:
            print(f"capture into {self.path} stopped: {error}", file=sys.stderr)

    def close(self):
        if self._thread is None:
            return
        os.write(self._wake_write, b"x")
        self._thread.join(self.JOIN_TIMEOUT)
        alive = self._thread.is_alive()
        self._thread = None
        self._sock.close()
        os.close(self._wake_read)
        os.close(self._wake_write)
        if not alive:
            self._writer.close()
