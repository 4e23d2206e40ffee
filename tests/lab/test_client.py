# SPDX-License-Identifier: MIT
"""The lab's UDP client against a scripted peer on loopback: the reassembly that every lab test
relies on must reject what a broken server could send. Needs no root."""

import socket
import threading

import pytest

from toravlab.client import ProtocolError, ReplyTimeout, UdpClient

SEQ = 0x5A
OTHER = 0x11


def dgram(total, index, payload, seq=SEQ):
    return bytes([seq, total, index]) + payload


@pytest.fixture
def scripted_peer():
    """Yields (port, script): the peer answers each request with the datagrams in script[0]."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(5)
    script = []

    def serve():
        try:
            _, client = sock.recvfrom(65535)
        except OSError:
            return
        for data in script[0]:
            sock.sendto(data, client)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    yield sock.getsockname()[1], script
    sock.close()
    thread.join(5)


@pytest.mark.parametrize("sent, payload", [
    ([dgram(1, 0, b"\x09\x02\x00\x27")], b"\x09\x02\x00\x27"),
    ([dgram(3, 0, b"\x07ab"), dgram(3, 1, b"cd"), dgram(3, 2, b"e")], b"\x07abcde"),
    ([dgram(3, 2, b"e"), dgram(3, 0, b"\x07ab"), dgram(3, 1, b"cd")], b"\x07abcde"),
    ([dgram(2, 0, b"\x01zz", seq=OTHER), dgram(2, 1, b"y"), dgram(2, 0, b"\x07x")], b"\x07xy"),
    ([bytes([SEQ])], None),
])
def test_reassembles(scripted_peer, sent, payload):
    port, script = scripted_peer
    script.append(sent)
    with UdpClient(port, timeout=3) as client:
        reply = client.request(9, seq=SEQ)
    assert reply.payload == payload
    assert sorted(reply.datagrams) == sorted(d for d in sent if d[0] == SEQ)


@pytest.mark.parametrize("sent, error", [
    ([dgram(2, 0, b"\x07a"), dgram(3, 1, b"b")], ProtocolError),    # total changes
    ([dgram(2, 0, b"\x07a"), dgram(2, 0, b"\x07a")], ProtocolError),  # index twice
    ([dgram(2, 2, b"\x07a")], ProtocolError),                      # index beyond total
    ([dgram(0, 0, b"\x07a")], ProtocolError),                      # total zero
    ([dgram(2, 0, b"\x07a"), bytes([SEQ])], ProtocolError),        # bare inside a segmented one
    ([dgram(1, 0, b"")], ProtocolError),                           # no reply code
    ([dgram(2, 0, b"\x07a")], ReplyTimeout),                       # second datagram never comes
])
def test_rejects(scripted_peer, sent, error):
    port, script = scripted_peer
    script.append(sent)
    with UdpClient(port, timeout=0.5) as client, pytest.raises(error):
        client.request(9, seq=SEQ)
