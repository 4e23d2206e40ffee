# SPDX-License-Identifier: MIT
"""The configuration commands for SCP devices end to end: the lab's UDP client talks to toravhost in
the host namespace, toravhost speaks SCP over a veth pair to the SCP device emulator."""

import json
import shutil
import struct
import subprocess

import pytest

from conftest import assert_no_sanitizer_report

PASSWORD = "lab-secret"
GET_ALL, GET, SET, FACTORY_RESET = 2, 3, 4, 5
REPLY_DONE, REPLY_REJECTED, REPLY_FAILED, REPLY_SCP_DATA = 1, 3, 4, 6
KIND_SCP = 2
COMMAND_TIMEOUT = 40  # a device that knows only the legacy key costs one unanswered series (9 s)
NOT_INSTALLED = "ERROR -36 Searching for a parameter that has not been installed"


def body(kind, ifname, mac, password=PASSWORD, block=None, vlan=0, block_length=None):
    name, pw = ifname.encode(), password.encode()
    data = bytes([kind, len(name)]) + name + struct.pack("!H", vlan) + bytes.fromhex(mac.replace(":", ""))
    data += bytes([len(pw)]) + pw
    if block is not None:
        data += struct.pack("!I", len(block) if block_length is None else block_length) + block
    return data


def block_of(*texts):
    return b"".join(t.encode() + b"\0" for t in texts)


def texts_of(reply):
    """The texts of an SCP information reply (code 6, 4-byte length, the block)."""
    assert reply.code == REPLY_SCP_DATA, reply.datagrams
    (length,) = struct.unpack_from("!I", reply.body)
    block = reply.body[4:]
    assert len(block) == length and block.endswith(b"\0")
    return [t.decode() for t in block.split(b"\0")[:-1]]


class ScpBench:
    def __init__(self, lab, server, client, link):
        self.lab, self.server, self.client, self.link = lab, server, client, link
        self.device = None

    def start_device(self, *options):
        self.device = self.lab.devices.start_python(
            "toravlab.emulators.scp_device",
            ["--ifname", self.link.device_ifname, "--password", PASSWORD, *options], name="scp_device")
        self.device.wait_for_text("ready\n", 15)

    def request(self, command, *texts, block=None, **fields):
        if command in (GET, SET) and block is None:
            block = block_of(*texts)
        data = body(fields.pop("kind", KIND_SCP), fields.pop("ifname", self.link.host_ifname),
                    self.link.device_mac, block=block, **fields)
        return self.client.request(command, data, timeout=COMMAND_TIMEOUT)

    def requests(self):
        return [json.loads(line) for line in self.device.stdout().splitlines() if line.startswith("{")]


@pytest.fixture
def scp(lab, server, client):
    bench = ScpBench(lab, server, client, lab.add_link())
    yield bench
    assert_no_sanitizer_report(server.process)


def test_get_several_names(scp):
    scp.start_device()
    reply = scp.request(GET, "NODE.GENERAL.VLAN_ID", "NO.SUCH.PARAM", "NETWORK.IP.ADDRESS")
    # A refused parameter is answered like a success, with the device's text for it.
    assert texts_of(reply) == ["NODE.GENERAL.VLAN_ID", "42", "NO.SUCH.PARAM", NOT_INSTALLED,
                               "NETWORK.IP.ADDRESS", "192.0.2.10"]


def test_read_all_over_several_frames_and_datagrams(scp):
    scp.start_device("--bulk", "60", "--frame-payload", "100", "--stray")
    reply = scp.request(GET_ALL)
    assert len(reply.datagrams) > 1, "a reply beyond 1400 bytes is segmented"
    texts = texts_of(reply)
    assert texts[:2] == ["SYSTEM.PRODUCTION.MAC_ADDR", scp.link.device_mac.upper()]
    assert texts[-2:] == ["LAB.BULK.PARAM_059", "bulk value number 059"]
    assert len(texts) == 2 * (8 + 60), "the public table and the bulk, no private parameter"
    [request] = scp.requests()
    assert (request["code"], request["payload_length"], request["length8023"]) == (1, 0, 22)


def test_set_then_get(scp):
    scp.start_device()
    assert texts_of(scp.request(SET, "NODE.GENERAL.VLAN_ID", "77", "NODE.GENERAL.OFFSET", "-9")) == \
        ["NODE.GENERAL.VLAN_ID", "OK", "NODE.GENERAL.OFFSET", "OK"]
    query, write = scp.requests()
    assert (query["code"], write["code"], write["key"]) == (1, 2, "sha")
    assert texts_of(scp.request(GET, "NODE.GENERAL.VLAN_ID", "NODE.GENERAL.OFFSET")) == \
        ["NODE.GENERAL.VLAN_ID", "77", "NODE.GENERAL.OFFSET", "-9"]


@pytest.mark.parametrize("texts", [("NO.SUCH.PARAM", "1"), ("NODE.GENERAL.PORT_COUNT", "300")])
def test_set_that_cannot_be_written_fails_without_a_write(scp, texts):
    scp.start_device()
    assert scp.request(SET, *texts).code == REPLY_FAILED
    assert {r["code"] for r in scp.requests()} == {1}, "only type queries went out"


def test_factory_reset(scp):
    scp.start_device()
    scp.request(SET, "NODE.GENERAL.VLAN_ID", "77")
    reply = scp.request(FACTORY_RESET)
    assert (reply.code, reply.body) == (REPLY_DONE, b"")
    reset = scp.requests()[-1]
    assert (reset["code"], reset["payload_length"], reset["length8023"]) == (3, 48, 8 + 14 + 48)
    assert bytes.fromhex(reset["clear"])[41:] == b"\xe6" * 7
    assert texts_of(scp.request(GET, "NODE.GENERAL.VLAN_ID")) == ["NODE.GENERAL.VLAN_ID", "42"]


def test_wrong_crc_reply_is_retried(scp):
    scp.start_device("--bad-crc", "1")
    assert texts_of(scp.request(GET, "NODE.GENERAL.PORT_COUNT")) == ["NODE.GENERAL.PORT_COUNT", "4"]
    assert len(scp.requests()) == 2


def test_device_that_accepts_only_the_legacy_key(scp):
    scp.start_device("--accept", "legacy")
    assert texts_of(scp.request(SET, "NODE.GENERAL.PORT_COUNT", "8")) == ["NODE.GENERAL.PORT_COUNT", "OK"]
    assert [r.get("key") for r in scp.requests() if r["code"] == 2] == [None, None, None, "legacy"]


@pytest.mark.parametrize("command, fields, expected", [
    (GET, {"kind": 3 + 5}, REPLY_REJECTED),                     # neither SCP nor LCMP
    (GET, {"kind": 0}, REPLY_REJECTED),                         # a device in ROM boot
    (GET, {"block": b"A\0", "block_length": 3}, REPLY_REJECTED),  # block beyond the datagram
    (SET, {"block": b"A\0", "block_length": 0xFFFFFFFF}, REPLY_REJECTED),
    (GET_ALL, {"ifname": "nosuch0"}, REPLY_FAILED),             # no such interface: nothing sent
])
def test_bad_requests(scp, command, fields, expected):
    scp.start_device()
    assert scp.request(command, "NODE.GENERAL.VLAN_ID", **fields).code == expected
    assert scp.requests() == []


def test_frames_decode_in_tshark_as_8023_llc_snap(scp, tmp_path):
    tshark = shutil.which("tshark")
    if tshark is None:
        pytest.skip("tshark is not installed (scripts/install-deps installs it)")
    capture = tmp_path / "scp.pcap"
    scp.start_device("--pcap", str(capture))
    scp.request(GET, "NODE.GENERAL.VLAN_ID")
    scp.request(SET, "NODE.GENERAL.VLAN_ID", "5")
    scp.request(FACTORY_RESET)
    fields = ["eth.dst", "eth.len", "eth.type", "llc.dsap", "llc.ssap", "llc.control", "llc.oui", "llc.pid"]
    decoded = subprocess.run([tshark, "-r", capture, "-T", "fields", "-E", "separator=,",
                              *[arg for f in fields for arg in ("-e", f)]],
                             capture_output=True, text=True, timeout=60, check=True).stdout
    rows = [dict(zip(fields, line.split(","))) for line in decoded.splitlines()]
    assert len(rows) == 8, decoded  # get, type query, set, reset: each request and its answer
    for row in rows:
        assert row["eth.type"] == "", "an 802.3 length, not an ethertype"
        assert (row["llc.dsap"], row["llc.ssap"], row["llc.control"]) == ("0xaa", "0xaa", "0x0003")
        assert int(row["llc.oui"]) == 0x023A71 and row["llc.pid"] == "0x1601"
    # The get for one name: 8 + 14-byte header + one 24-byte name item.
    assert (rows[0]["eth.dst"], rows[0]["eth.len"]) == (scp.link.device_mac, str(8 + 14 + 24))
