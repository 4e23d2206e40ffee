# SPDX-License-Identifier: MIT
"""toravhost's command server end to end: started in a lab host namespace, spoken to over its
loopback with the lab's own client, its output read from the captured files."""

import random
import time

import pytest

from conftest import LAB_PORT, assert_no_sanitizer_report
from toravlab import ReplyTimeout, build_request



def version_reply(variant):
    """After the seq: total 1, index 0, code 9, then 2.0.39 (toravhost) or 2.0.29 (toravhost-pcap)."""
    return bytes([1, 0, 9, 2, 0, 29 if variant == "pcap" else 39])
START_LINE = f"Server running in port {LAB_PORT}\n"
EXIT_TIMEOUT = 10
ALIVE_TIMEOUT = 30         # a request ahead of the check may block the server for seconds
WATCHDOG_BOUND = 75        # the watchdog ends an idle server after about 61 s
MAX_UDP_PAYLOAD = 65507    # largest UDP datagram over IPv4
BAD_SEQ = 0                # byte 0 of hostile datagrams; checks use 1..255, so replies never mix


def assert_alive(server, client):
    """The server still runs, answers a version request exactly and has reported nothing."""
    process = server.process
    assert process.running, process.output_report()
    seq = client.next_seq()
    try:
        reply = client.request(9, seq=seq, timeout=ALIVE_TIMEOUT)
    except ReplyTimeout as error:
        raise AssertionError(f"{error}\n{process.output_report()}") from None
    assert reply.datagrams == [bytes([seq]) + version_reply(server.variant)]
    assert_no_sanitizer_report(process)


@pytest.mark.parametrize("seq, ignored, body", [
    (0x00, b"\0\0", b""),
    (0x7F, b"\xab\xcd", b"\x01\x02\x03"),          # bytes 1 and 2 are not read
    (0xFF, b"\0\0", random.Random(9).randbytes(1395)),
])
@pytest.mark.both_builds
def test_version_reply_is_exactly_seven_bytes(server, client, seq, ignored, body):
    reply = client.exchange(build_request(seq, 9, body, ignored=ignored))
    assert reply.datagrams == [bytes([seq]) + version_reply(server.variant)]


@pytest.mark.parametrize("byte3, command, message", [
    (5, 9, "Invalid message (5) received\n"),
    (255, 9, "Invalid message (255) received\n"),   # printed as a byte, not as a signed char
    (0, 1, ""),
    (0, 200, ""),
])
def test_refused_request_gets_its_seq_alone(server, client, byte3, command, message):
    reply = client.request(command, seq=0x42, byte3=byte3)
    assert reply.datagrams == [b"\x42"]
    # The server prints before it replies, so the output is complete now.
    assert server.process.stdout() == START_LINE + message


@pytest.mark.both_builds
def test_empty_datagram_gets_no_reply(server, client):
    client.send_raw(b"")
    client.send_raw(build_request(0x31, 9))
    reply = client.receive_reply(0x31)
    assert reply.datagrams == [b"\x31" + version_reply(server.variant)]
    assert reply.stray == [], "something answered the empty datagram"


@pytest.mark.both_builds
@pytest.mark.parametrize("port", [None, 40001])
def test_start_line_names_the_port(start_server, port):
    server = start_server(port=port)
    assert server.process.stdout() == f"Server running in port {port or 55567}\n"
    with server.client() as client:
        assert_alive(server, client)


@pytest.mark.both_builds
def test_second_instance_on_the_same_port_fails(server, client, lab, build):
    second = lab.host.start([build.toravhost, str(LAB_PORT)], name="second")
    assert second.wait(EXIT_TIMEOUT) == 253
    assert second.stdout() == f"Error: bind failed (port {LAB_PORT} is already in use)\n"
    assert_alive(server, client)


@pytest.mark.both_builds
@pytest.mark.parametrize("args", [["1", "2"], ["1", "2", "3"]])
def test_more_than_one_argument_prints_usage(lab, build, args):
    process = lab.host.start([build.toravhost, *args], name="usage")
    assert process.wait(EXIT_TIMEOUT) == 0
    assert process.stdout() == f"Usage: {build.toravhost} <port>\n"


@pytest.mark.slow
def test_watchdog_ends_idle_server_but_not_one_that_gets_requests(start_server):
    # One test for both, so that the minute of waiting is spent once.
    idle = start_server(port=LAB_PORT, name="idle")
    busy = start_server(port=LAB_PORT + 1, name="busy")
    started = time.monotonic()
    with busy.client() as client:
        time.sleep(40)
        assert_alive(busy, client)
        assert idle.process.wait(WATCHDOG_BOUND - (time.monotonic() - started)) == 0
        assert idle.process.stdout() == START_LINE + "Watchdog: 61 seconds without requests!\n"
        assert_no_sanitizer_report(idle.process)
        time.sleep(max(0.0, started + 70 - time.monotonic()))
        assert_alive(busy, client)


# --- hostile datagrams: after each batch the server must still answer and report nothing ---

@pytest.fixture
def bare_server(lab, server):
    """The server in a lab whose host namespace has no interface but lo. Many hostile datagrams
    read as a discovery (command 0, a name that fits); with no interface to walk, each ends at once
    instead of listening for 3 seconds, and no discovery frame leaves the namespace."""
    links = lab.host.ip("-o", "link", "show").stdout.splitlines()
    assert [line.split(":")[1].strip() for line in links] == ["lo"]
    return server


@pytest.mark.both_builds
def test_short_datagrams(bare_server, client):
    # Missing bytes read as zero: one byte is command 0 with an empty body.
    for data in [b"", bytes([BAD_SEQ]), bytes([BAD_SEQ, 0, 0, 0])]:
        client.send_raw(data)
        assert_alive(bare_server, client)


@pytest.mark.both_builds
def test_maximal_datagrams_of_noise(bare_server, client):
    rng = random.Random(20261212)
    # 300000 bytes in all, the size of the server's message buffer.
    sizes = [MAX_UDP_PAYLOAD] * 4 + [300000 - 4 * MAX_UDP_PAYLOAD]
    noise = [bytearray(rng.randbytes(size)) for size in sizes]
    # And noise behind a valid header for every command the server knows.
    for command in range(10):
        noise.append(bytearray(build_request(BAD_SEQ, command, rng.randbytes(MAX_UDP_PAYLOAD - 5))))
    for data in noise:
        data[0] = BAD_SEQ
        client.send_raw(data)
        assert_alive(bare_server, client)


MAC = bytes.fromhex("027476440000")
NO_IF = b"\x06tvnone"  # name length and a name no interface has
# Every command gets bodies whose first length fields claim far more than was sent; commands
# with a body layout also get bodies valid up to one lying length field.
ANY_COMMAND = [b"\xff", b"\xff" * 40]
CONFIG_COMMAND = [bytes([kind]) + body for kind in (3, 2) for body in [
    b"\xff" + b"tv",                                                    # interface name
    NO_IF + b"\0\0" + MAC + b"\xff" + b"pa",                            # password
    NO_IF + b"\0\0" + MAC + b"\x04pass" + b"\xff\xff\xff\xff" + b"ab\0c",  # parameter block
    NO_IF + b"\0\0" + MAC + b"\x04pass" + b"\0\0\x01\x00" + b"ab\0c",      # 256 claimed, 4 sent
]]
FIRMWARE_COMMAND = [
    NO_IF + b"\0\0" + MAC + b"\xff\xff" + b"/nox",                     # firmware path
    NO_IF + b"\0\0" + MAC + b"\0\x04/nox" + b"\xff\xff" + b"/lo",      # loader path
]
DISCOVER_COMMAND = [b"\x05lab", b"\x04lab0"]  # a name 2 bytes short; a whole request
SHAPED_BODIES = {0: DISCOVER_COMMAND, 2: CONFIG_COMMAND, 3: CONFIG_COMMAND, 4: CONFIG_COMMAND, 5: CONFIG_COMMAND,
                 6: FIRMWARE_COMMAND}


# The configuration commands answer a length that runs past the datagram with reply 3
# (rejected), having read nothing beyond it. Only get (3) and set (4) carry a parameter block.
LYING_CONFIG = {command: [body for kind in (3, 2) for body in [
    bytes([kind]) + b"\xff" + b"tv",
    bytes([kind]) + NO_IF + b"\0\0" + MAC + b"\xff" + b"pa",
    *([bytes([kind]) + NO_IF + b"\0\0" + MAC + b"\x04pass" + b"\xff\xff\xff\xff" + b"ab\0c",
       bytes([kind]) + NO_IF + b"\0\0" + MAC + b"\x04pass" + b"\0\0\x01\x00" + b"ab\0c"]
      if command in (3, 4) else []),
]] + [b"\xff" * 40] for command in (2, 3, 4, 5)}


@pytest.mark.both_builds
def test_lengths_pointing_past_the_datagram(bare_server, client):
    for command in range(256):
        for body in ANY_COMMAND + SHAPED_BODIES.get(command, []):
            client.send_raw(build_request(BAD_SEQ, command, body))
        assert_alive(bare_server, client)


@pytest.mark.parametrize("command", sorted(LYING_CONFIG))
def test_configuration_command_with_a_lying_length_is_rejected(bare_server, client, command):
    for body in LYING_CONFIG[command]:
        seq = client.next_seq()
        reply = client.request(command, body, seq=seq)
        assert reply.datagrams == [bytes([seq, 1, 0, 3])], body.hex()
    assert_alive(bare_server, client)


@pytest.mark.both_builds
@pytest.mark.parametrize("args, status, stream, text", [
    (["--help"], 0, "stdout", "Usage: "),
    (["--version"], 0, "stdout", "VERSION"),
    (["abc"], 2, "stderr", "invalid port 'abc'"),
    (["0"], 2, "stderr", "invalid port '0'"),
    (["65536"], 2, "stderr", "invalid port '65536'"),
])
def test_command_line_answers_without_listening(lab, build, args, status, stream, text):
    process = lab.host.start([build.toravhost, *args], name="cli")
    assert process.wait(EXIT_TIMEOUT) == status
    version = "toravhost-pcap 2.0.29" if build.variant == "pcap" else "toravhost 2.0.39"
    output = process.stdout() if stream == "stdout" else process.stderr()
    assert text.replace("VERSION", version) in output
    assert "Server running" not in process.stdout()
