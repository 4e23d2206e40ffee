# SPDX-License-Identifier: MIT
"""UDP client for toravhost's command protocol, written from the wire format.

Request: seq (1 byte), two bytes the server ignores, a byte that must be 0, command code, body.
Reply: datagrams of [seq, total, index, payload...]; the payloads, concatenated in index order,
give the reply message, whose first byte is the reply code. Requests the server refuses are
answered by a single datagram holding only the sequence number.

Command line (run it inside the namespace, or give --netns):
    python3 -m toravlab.client [--netns NS] [--port P] [--seq S] version
    python3 -m toravlab.client [--netns NS] [--port P] command CODE [HEXBODY]
"""

import argparse
import select
import socket
import sys
import time
from dataclasses import dataclass, field

from .netns import socket_in_netns

DEFAULT_PORT = 55567
LOOPBACK = "127.0.0.1"
MAX_DATAGRAM = 65535

COMMAND_VERSION = 9
REPLY_VERSION = 9


class ProtocolError(AssertionError):
    """The reply's datagrams do not form one consistent message."""


class ReplyTimeout(AssertionError):
    """The reply was not complete within the time allowed."""


def build_request(seq, command, body=b"", byte3=0, ignored=b"\0\0"):
    return bytes([seq & 0xFF, *ignored[:2], byte3 & 0xFF, command & 0xFF]) + bytes(body)


@dataclass
class Reply:
    seq: int
    datagrams: list           # raw datagrams of this reply, in arrival order
    payload: bytes = None     # reassembled message from the reply code on; None for a bare reply
    stray: list = field(default_factory=list)  # datagrams seen meanwhile with another seq

    @property
    def bare(self):
        """A reply that is only the sequence number (invalid or unknown request)."""
        return self.payload is None

    @property
    def code(self):
        return None if self.bare else self.payload[0]

    @property
    def body(self):
        return b"" if self.bare else self.payload[1:]


class Reassembly:
    """Collects the datagrams of one reply; feed() returns the Reply once it is complete."""

    def __init__(self, seq):
        self.seq = seq
        self.datagrams = []
        self.by_index = {}
        self.total = None

    def feed(self, data):
        self.datagrams.append(data)
        if len(data) < 3:
            if len(self.datagrams) > 1:
                raise ProtocolError(f"short datagram {data.hex()} inside a segmented reply")
            return Reply(self.seq, list(self.datagrams))
        total, index = data[1], data[2]
        if total == 0 or index >= total:
            raise ProtocolError(f"index {index} of total {total} in {data[:3].hex()}")
        if self.total is None:
            self.total = total
        elif total != self.total:
            raise ProtocolError(f"total changed from {self.total} to {total}")
        if index in self.by_index:
            raise ProtocolError(f"index {index} received twice")
        self.by_index[index] = data
        if len(self.by_index) < self.total:
            return None
        payload = b"".join(self.by_index[i][3:] for i in range(self.total))
        if not payload:
            raise ProtocolError("reply without reply code")
        return Reply(self.seq, list(self.datagrams), payload)


class UdpClient:
    """Talks to toravhost at 127.0.0.1:port; with `netns`, from inside that namespace."""

    def __init__(self, port=DEFAULT_PORT, netns=None, host=LOOPBACK, timeout=5.0):
        self.server = (host, port)
        self.timeout = timeout
        self.sock = socket_in_netns(netns, socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self._next_seq = 1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        self.sock.close()

    def next_seq(self):
        seq = self._next_seq
        self._next_seq = seq % 255 + 1
        return seq

    def send_raw(self, data):
        """Sends one datagram as it is; waits for nothing."""
        sent = self.sock.sendto(bytes(data), self.server)
        if sent != len(data):
            raise OSError(f"sent {sent} of {len(data)} bytes")

    def drain(self):
        """Discards what has arrived so far (late answers to earlier datagrams); returns it."""
        old = []
        while select.select([self.sock], [], [], 0)[0]:
            old.append(self.sock.recvfrom(MAX_DATAGRAM)[0])
        return old

    def receive_reply(self, seq, timeout=None):
        """Collects the reply carrying `seq`; other datagrams go to Reply.stray."""
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        assembly = Reassembly(seq)
        stray = []
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self.sock], [], [], remaining)[0]:
                raise ReplyTimeout(f"reply {seq} incomplete after {timeout} s; got "
                                   f"{[d[:3].hex() for d in assembly.datagrams]}, "
                                   f"stray {[d[:3].hex() for d in stray]}")
            data, source = self.sock.recvfrom(MAX_DATAGRAM)
            if source != self.server or not data or data[0] != seq:
                stray.append(data)
                continue
            reply = assembly.feed(data)
            if reply is not None:
                reply.stray = stray
                return reply

    def exchange(self, data, timeout=None):
        """Sends a prepared request (its byte 0 is the seq) and returns the reply."""
        self.drain()
        self.send_raw(data)
        return self.receive_reply(data[0], timeout)

    def request(self, command, body=b"", seq=None, byte3=0, timeout=None):
        seq = self.next_seq() if seq is None else seq
        return self.exchange(build_request(seq, command, body, byte3), timeout)

    def version(self, timeout=None):
        """(major, minor, build) from the version command; raises if the reply is malformed."""
        reply = self.request(COMMAND_VERSION, timeout=timeout)
        if reply.code != REPLY_VERSION or len(reply.body) != 3:
            raise ProtocolError(f"unexpected version reply {[d.hex() for d in reply.datagrams]}")
        return tuple(reply.body)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="toravlab.client", description=__doc__.split("\n")[0])
    parser.add_argument("--netns", help="lab namespace to talk from (default: this one)")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT)
    parser.add_argument("--seq", type=int, default=None)
    parser.add_argument("--timeout", type=float, default=5.0)
    sub = parser.add_subparsers(dest="what", required=True)
    sub.add_parser("version")
    raw = sub.add_parser("command")
    raw.add_argument("code", type=int)
    raw.add_argument("body", nargs="?", default="", help="body as hex")
    args = parser.parse_args(argv)

    with UdpClient(args.port, netns=args.netns, timeout=args.timeout) as client:
        try:
            if args.what == "version":
                major, minor, build = client.version()
                print(f"toravhost {major}.{minor}.{build}")
                return 0
            reply = client.request(args.code, bytes.fromhex(args.body), seq=args.seq)
        except (ReplyTimeout, ProtocolError) as error:
            print(f"error: {error}", file=sys.stderr)
            return 1
    for data in reply.datagrams:
        print(data.hex())
    print("bare reply (request refused)" if reply.bare else
          f"reply code {reply.code}, {len(reply.body)} body bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
