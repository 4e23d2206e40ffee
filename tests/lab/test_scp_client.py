# SPDX-License-Identifier: MIT
"""The library's SCP client against the lab's SCP device emulator, through the lab_scp helper run
inside the host namespace with the client's time-outs shortened by its setters."""

import json
import struct
import subprocess

import pytest

from toravlab.l2 import L2Socket

PASSWORD = "lab-secret"
HELPER_TIMEOUT = 60

# Texts of the emulator's default table as the client must render them (independent of the code).
PUBLIC_TABLE = [
    ("SYSTEM.PRODUCTION.MAC_ADDR", None),  # the device's own MAC, filled in per lab
    ("SYSTEM.GENERAL.DEVICE_NAME", "kaldor-lab"),
    ("SYSTEM.GENERAL.UPTIME", "123456"),
    ("NODE.GENERAL.PORT_COUNT", "4"),
    ("NODE.GENERAL.VLAN_ID", "42"),
    ("NODE.GENERAL.OFFSET", "-5"),
    ("NODE.GENERAL.ENABLE", "YES"),
    ("NETWORK.IP.ADDRESS", "192.0.2.10"),
]
PRIVATE_TABLE = [("SYSTEM.PRODUCTION.SERIAL", "SN-0001"), ("SYSTEM.PRODUCTION.CALIBRATION", "7")]
NOT_INSTALLED = "ERROR -36 Searching for a parameter that has not been installed"
NO_PERMIT = "ERROR -55 Trying to perform an operation without the necessary permits"
NOT_SETTABLE = "ERROR -60 Parameter cannot be set via scp"

# t_scpErrorCode and t_scpErrorTimeoutCode values
NONE, TIMEOUT, CRC, FORMAT, GET_TOO_BIG, RX_FORMAT, PARAM_OP_FAILED = 0, -5, -9, -10, -13, -15, -16
GET_1, GET_3, SET_1 = 1, 3, 4

GET_REQ, SET_REQ, FACTORY_REQ, GETP_REQ, SETP_REQ = 1, 2, 3, 7, 8
PAD = 0xE6


def bulk_table(count):
    return [(f"LAB.BULK.PARAM_{i:03d}", f"bulk value number {i:03d}") for i in range(count)]


class ScpLab:
    """One veth link; the emulator on its device end, lab_scp on its host end."""

    def __init__(self, lab, build):
        self.lab = lab
        self.build = build
        self.link = lab.add_link()
        self.device = None

    def start_device(self, *options, password=PASSWORD):
        self.device = self.lab.devices.start_python(
            "toravlab.emulators.scp_device",
            ["--ifname", self.link.device_ifname, "--password", password, *options], name="scp_device")
        self.device.wait_for_text("ready\n", 15)
        return self.device

    def public_table(self):
        mac = self.link.device_mac.upper()
        return [(name, mac if value is None else value) for name, value in PUBLIC_TABLE]

    def run(self, op, *texts, timeout=1, retries=3, password=PASSWORD, hexdata=None, ifname=None,
            mac=None):
        argv = [self.build.helper("lab_scp"), "--timeout", timeout, "--retries", retries]
        if hexdata is not None:
            argv += ["--hex", hexdata]
        argv += [op, ifname or self.link.host_ifname, mac or self.link.device_mac, password, *texts]
        out = self.lab.host.run(argv, timeout=HELPER_TIMEOUT).stdout
        fields = dict(line.split(" ", 1) if " " in line else (line, "") for line in out.splitlines())
        return ClientResult(int(fields["result"].split()[0]), int(fields["timeout_code"]),
                            texts_of(bytes.fromhex(fields["text"])))

    def command(self, code, *texts, timeout=1, retries=3, password=PASSWORD, ifname=None):
        argv = [self.build.helper("lab_scp"), "--timeout", timeout, "--retries", retries,
                "command", code, ifname or self.link.host_ifname, self.link.device_mac, password, *texts]
        out = self.lab.host.run(argv, timeout=HELPER_TIMEOUT).stdout
        return bytes.fromhex(out.split("reply ", 1)[1].strip())

    def requests(self):
        """Every request the device saw, as logged."""
        if self.device is None:
            return []
        return [json.loads(line) for line in self.device.stdout().splitlines() if line.startswith("{")]


class ClientResult:
    def __init__(self, code, timeout_code, texts):
        self.code, self.timeout_code, self.texts = code, timeout_code, texts

    def pairs(self):
        return list(zip(self.texts[0::2], self.texts[1::2]))

    def __repr__(self):
        return f"ClientResult({self.code}, {self.timeout_code}, {self.texts})"


def texts_of(block):
    """The NUL-terminated texts of a reply block."""
    assert block == b"" or block.endswith(b"\0"), block
    return [t.decode("latin-1") for t in block.split(b"\0")[:-1]]


def items_of(request):
    return [(tag, ptype, bytes.fromhex(content)) for tag, ptype, content in request["items"]]


@pytest.fixture
def scp(lab, build):
    return ScpLab(lab, build)


# --- get ----------------------------------------------------------------------------------------

def test_get_names_with_one_unknown(scp):
    scp.start_device()
    result = scp.run("get", "NODE.GENERAL.VLAN_ID", "NO.SUCH.PARAM", "NETWORK.IP.ADDRESS")
    assert result.code == PARAM_OP_FAILED
    assert result.pairs() == [("NODE.GENERAL.VLAN_ID", "42"), ("NO.SUCH.PARAM", NOT_INSTALLED),
                              ("NETWORK.IP.ADDRESS", "192.0.2.10")]
    first = scp.requests()[0]
    assert first["code"] == GET_REQ and first["key"] is None and first["seq"] == 1
    assert items_of(first) == [(1, 10, b"NODE.GENERAL.VLAN_ID"), (1, 10, b"NO.SUCH.PARAM"),
                               (1, 10, b"NETWORK.IP.ADDRESS")]
    assert first["payload_length"] == 24 + 17 + 22, "a plain get is neither padded nor enciphered"


def test_read_all_is_an_empty_get_in_a_minimum_frame(scp):
    scp.start_device()
    result = scp.run("get")
    assert result.code == NONE
    assert result.pairs() == scp.public_table()
    [request] = scp.requests()
    assert (request["frame_len"], request["length8023"], request["payload_length"], request["crc"]) == \
        (46, 22, 0, 0xFFFFFFFF)
    assert request["raw"].endswith("00" * 10), "a message shorter than 24 bytes is zero-filled"


@pytest.mark.parametrize("op", ["get", "getp"])
@pytest.mark.parametrize("frame_payload", [40, 64, 1478])
def test_reply_over_several_frames_with_items_spanning_them(scp, op, frame_payload):
    scp.start_device("--bulk", "60", "--frame-payload", str(frame_payload), "--stray")
    result = scp.run(op)
    assert result.code == NONE, result
    expected = scp.public_table()
    if op == "getp":
        expected = expected + PRIVATE_TABLE
    assert result.pairs() == expected + bulk_table(60)


@pytest.mark.both_builds
def test_a_reply_beyond_80000_bytes_of_items_is_refused(scp):
    scp.start_device("--bulk", "2000")
    assert scp.run("get").code == GET_TOO_BIG


@pytest.mark.both_builds
def test_missing_further_frame_ends_with_get_3(scp):
    scp.start_device("--frame-payload", "40", "--drop-frame", "2")
    result = scp.run("get", retries=1)
    assert (result.code, result.timeout_code) == (TIMEOUT, GET_3)


# --- private get and set ------------------------------------------------------------------------

def test_private_parameters(scp):
    scp.start_device()
    public = scp.run("get", "SYSTEM.PRODUCTION.SERIAL")
    assert (public.code, public.pairs()) == (PARAM_OP_FAILED, [("SYSTEM.PRODUCTION.SERIAL", NO_PERMIT)])
    assert scp.run("getp", "SYSTEM.PRODUCTION.SERIAL").pairs() == [("SYSTEM.PRODUCTION.SERIAL", "SN-0001")]

    before = len(scp.requests())
    written = scp.run("setp", "SYSTEM.PRODUCTION.SERIAL", "SN-0042")
    assert (written.code, written.pairs()) == (NONE, [("SYSTEM.PRODUCTION.SERIAL", "OK")])
    query, write = scp.requests()[before:]
    assert (query["code"], query["key"], write["code"], write["key"]) == (GETP_REQ, "sha", SETP_REQ, "sha")
    assert write["op"] == (query["op"] + 1) & 0xFF
    assert items_of(write) == [(1, 10, b"SYSTEM.PRODUCTION.SERIAL"), (2, 10, b"SN-0042")]
    assert scp.run("getp", "SYSTEM.PRODUCTION.SERIAL").pairs() == [("SYSTEM.PRODUCTION.SERIAL", "SN-0042")]


def test_set_asks_the_types_then_writes(scp):
    scp.start_device()
    result = scp.run("set", "NODE.GENERAL.VLAN_ID", "77", "NODE.GENERAL.OFFSET", "-9")
    assert (result.code, result.pairs()) == (NONE, [("NODE.GENERAL.VLAN_ID", "OK"), ("NODE.GENERAL.OFFSET", "OK")])
    query, write = scp.requests()
    assert (query["code"], query["key"]) == (GET_REQ, None)
    assert items_of(query) == [(1, 10, b"NODE.GENERAL.VLAN_ID"), (1, 10, b"NODE.GENERAL.OFFSET")]
    assert (write["code"], write["key"], write["op"]) == (SET_REQ, "sha", (query["op"] + 1) & 0xFF)
    assert items_of(write) == [(1, 10, b"NODE.GENERAL.VLAN_ID"), (2, 4, b"\x00\x4d"),
                               (1, 10, b"NODE.GENERAL.OFFSET"), (2, 5, struct.pack("!i", -9))]
    clear = bytes.fromhex(write["clear"])
    assert len(clear) % 8 == 0 and clear.endswith(bytes([PAD])) and len(clear) == write["payload_length"]
    assert scp.run("get", "NODE.GENERAL.VLAN_ID", "NODE.GENERAL.OFFSET").pairs() == \
        [("NODE.GENERAL.VLAN_ID", "77"), ("NODE.GENERAL.OFFSET", "-9")]


@pytest.mark.parametrize("texts, hexdata, code, queries", [
    (["NO.SUCH.PARAM", "1"], None, RX_FORMAT, 2),          # the type query returns an error item
    (["NODE.GENERAL.PORT_COUNT", "300"], None, FORMAT, 2),  # 300 is no INT8U
    ([], "4e4f44452e47454e4552414c2e564c414e5f494400", FORMAT, 0),  # a name without value
])
def test_set_refused_before_anything_is_written(scp, texts, hexdata, code, queries):
    scp.start_device()
    assert scp.run("set", *texts, hexdata=hexdata).code == code
    seen = scp.requests()
    assert [r["code"] for r in seen] == [GET_REQ] * queries, "one type query per attempt, no write"


def test_refused_parameter_keeps_the_answer_when_the_second_attempt_gets_none(scp):
    # The device knows only the SHA-256 key: the legacy attempt after a refused parameter is
    # not answered, and the first, complete answer must stand.
    scp.start_device()
    result = scp.run("set", "NODE.GENERAL.VLAN_ID", "77", "SYSTEM.GENERAL.UPTIME", "1")
    assert result.code == PARAM_OP_FAILED
    assert result.pairs() == [("NODE.GENERAL.VLAN_ID", "OK"), ("SYSTEM.GENERAL.UPTIME", NOT_SETTABLE)]
    assert [r["verdict"] for r in scp.requests() if r["code"] == SET_REQ] == ["answered"] + ["rejected"] * 3


# --- factory reset --------------------------------------------------------------------------------

def test_factory_reset(scp):
    scp.start_device()
    assert scp.run("set", "NODE.GENERAL.VLAN_ID", "77").code == NONE
    result = scp.run("reset")
    assert (result.code, result.texts) == (NONE, ["FACTORYRESET.GENERAL.FORCE_RESET", "OK"])
    reset = scp.requests()[-1]
    assert (reset["code"], reset["key"], reset["payload_length"]) == (FACTORY_REQ, "sha", 48)
    clear = bytes.fromhex(reset["clear"])
    assert clear == (struct.pack("!HBB", 34, 1, 10) + b"FACTORYRESET.GENERAL.FORCE_RESET"
                     + struct.pack("!HBBB", 3, 2, 2, 1) + bytes([PAD]) * 7)
    assert scp.run("get", "NODE.GENERAL.VLAN_ID").pairs() == [("NODE.GENERAL.VLAN_ID", "42")]


# --- faults ---------------------------------------------------------------------------------------

def test_one_wrong_crc_is_retried(scp):
    scp.start_device("--bad-crc", "1")
    result = scp.run("get", "NODE.GENERAL.VLAN_ID")
    assert (result.code, result.pairs()) == (NONE, [("NODE.GENERAL.VLAN_ID", "42")])
    first, second = scp.requests()
    assert first["op"] == second["op"], "a retransmission repeats the exchange"


def test_wrong_crc_every_time(scp):
    scp.start_device("--bad-crc", "1000")
    result = scp.run("get", "NODE.GENERAL.VLAN_ID")
    assert (result.code, result.timeout_code) == (CRC, GET_1)
    assert len(scp.requests()) == 6


@pytest.mark.both_builds
def test_absent_device_gets_two_series_of_three(scp, lab):
    """toravhost-pcap keys with the legacy hash only and makes one series: its failure is final."""
    with L2Socket(scp.link.device_ifname, netns=lab.devices.name) as capture:
        result = scp.run("get", "NODE.GENERAL.VLAN_ID")
        frames = []
        while (frame := capture.receive(0.5)) is not None:
            frames.append(frame)
    assert (result.code, result.timeout_code) == (TIMEOUT, GET_1)
    ops = [frame[25] for frame in frames]
    assert len(ops) == (3 if scp.build.pcap else 6)
    assert ops[:3] == [ops[0]] * 3 and ops[3:] == [ops[-1]] * (len(ops) - 3)


def test_device_that_knows_only_the_legacy_key(scp):
    scp.start_device("--accept", "legacy")
    result = scp.run("set", "NODE.GENERAL.VLAN_ID", "100")
    assert (result.code, result.pairs()) == (NONE, [("NODE.GENERAL.VLAN_ID", "OK")])
    writes = [(r["verdict"], r.get("key")) for r in scp.requests() if r["code"] == SET_REQ]
    assert writes == [("rejected", None)] * 3 + [("answered", "legacy")]
    assert scp.run("getp", "SYSTEM.PRODUCTION.CALIBRATION").pairs() == [("SYSTEM.PRODUCTION.CALIBRATION", "7")]


@pytest.mark.both_builds
def test_stream_of_unrelated_frames_does_not_hold_the_wait_open(scp):
    scp.start_device("--flood-seconds", "40")
    try:
        result = scp.run("get", "NODE.GENERAL.VLAN_ID", retries=1)
    except subprocess.TimeoutExpired:
        pytest.fail("the client kept waiting while unrelated frames arrived")
    assert (result.code, result.timeout_code) == (TIMEOUT, GET_1)


def test_unknown_interface(scp):
    result = scp.run("get", ifname="nosuch0")
    assert result.code == -3  # SCP_ERROR_ETH_IF_MAC


# --- the configuration commands for SCP devices ----------------------------------------------------

def scp_data(reply):
    assert reply[0] == 6, reply
    (length,) = struct.unpack_from("!I", reply, 1)
    assert len(reply) == 5 + length
    return texts_of(reply[5:])


def test_commands(scp):
    scp.start_device()
    assert scp_data(scp.command(2)) == [t for pair in scp.public_table() for t in pair]
    assert scp_data(scp.command(3, "NODE.GENERAL.VLAN_ID", "NO.SUCH.PARAM")) == \
        ["NODE.GENERAL.VLAN_ID", "42", "NO.SUCH.PARAM", NOT_INSTALLED]
    assert scp_data(scp.command(4, "NODE.GENERAL.VLAN_ID", "5")) == ["NODE.GENERAL.VLAN_ID", "OK"]
    assert scp.command(5) == b"\x01"
    assert scp_data(scp.command(3, "NODE.GENERAL.VLAN_ID")) == ["NODE.GENERAL.VLAN_ID", "42"]
    assert scp.command(4, "NODE.GENERAL.PORT_COUNT", "300") == b"\x04"
    assert scp.command(3, "NODE.GENERAL.VLAN_ID", ifname="nosuch0") == b"\x04"
