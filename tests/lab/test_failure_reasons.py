# SPDX-License-Identifier: MIT
"""Why a request failed: toravhost keeps a reason for each request that ends in reply 3 or 4,
answers it to the request's own sender through extension command 11, and logs one line naming
command, device, interface and reason. Asked here with the lab's own client (written from the
protocol, not from toravctl); toravctl's use of it is tested with toravctl."""

import struct

import pytest

from fwlab import COMMAND_START, start_body
from toravlab.config_requests import GET, KIND_LCMP, REPLY_FAILED, REPLY_REJECTED, config_body, names_block
from toravlab.ctl import run_toravctl

REASON, REPLY_REASON = 11, 10
MAC = "02:74:76:44:00:07"


def reason_of(client, seq):
    """(code, detail) of the earlier request `seq` of this client, decoded from the layout."""
    reply = client.request(REASON, bytes([seq]))
    assert reply.code == REPLY_REASON, reply
    body = reply.body
    n = body[1]
    code = body[2:2 + n].decode()
    (m,) = struct.unpack("!H", body[2 + n:4 + n])
    assert len(body) == 4 + n + m
    return code, body[4 + n:4 + n + m].decode()


def get_body(ifname, vlan=0, names=("A.B",)):
    return config_body(ifname, MAC, "pw", vlan, KIND_LCMP, names_block(names))


@pytest.mark.parametrize("case, expected_reply, code", [
    ("unknown interface", REPLY_FAILED, "interface-unknown"),
    ("interface down", REPLY_FAILED, "interface-down"),
    ("silent device", REPLY_FAILED, "device-no-answer"),
    ("reserved VLAN", REPLY_FAILED, "vlan-invalid"),
    ("empty name", REPLY_REJECTED, "malformed-request"),
    ("empty firmware file", REPLY_REJECTED, "file-empty"),
])
def test_each_failure_keeps_its_reason(lab, server, client, tmp_path, case, expected_reply, code):
    link = lab.add_link()
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    empty.chmod(0o644)
    tmp_path.chmod(0o755)
    if case == "interface down":
        lab.host.ip("link", "set", link.host_ifname, "down")
    command, body = {
        "unknown interface": (GET, get_body("nosuch0")),
        "interface down": (GET, get_body(link.host_ifname)),
        "silent device": (GET, get_body(link.host_ifname)),
        "reserved VLAN": (GET, get_body(link.host_ifname, vlan=4095)),
        "empty name": (GET, get_body(link.host_ifname, names=("A", ""))),
        "empty firmware file": (COMMAND_START, start_body(link.host_ifname, str(empty), device_mac=MAC)),
    }[case]
    seq = client.next_seq()
    assert client.request(command, body, seq=seq, timeout=30).code == expected_reply
    found, detail = reason_of(client, seq)
    assert found == code and detail
    assert "pw" not in detail
    assert "Failed: " in server.process.stdout() and code in server.process.stdout()


def test_a_reason_is_told_only_to_the_request_s_sender(lab, server, client):
    seq = client.next_seq()
    assert client.request(GET, get_body("nosuch0"), seq=seq).code == REPLY_FAILED
    with server.client() as other:
        assert other.request(REASON, bytes([seq])).code == REPLY_FAILED
    assert reason_of(client, seq)[0] == "interface-unknown"


def test_toravctl_says_why_with_the_fix(lab, server, build):
    """toravctl's own checks catch an unknown or down interface before sending; a silent device is
    toravhost's reason, printed with what to check."""
    link = lab.add_link()
    silent = run_toravctl(lab.host, build.toravctl, "get", "-i", link.host_ifname, "-d", MAC, "A", "--json",
                          "--timeout", "30")
    assert silent.returncode == 4
    document = silent.json()
    assert document["error"]["code"] == "device-no-answer" and "check the password" in document["error"]["fix"]
    assert MAC in silent.stderr and link.host_ifname in silent.stderr
    lab.host.ip("link", "set", link.host_ifname, "down")
    down = run_toravctl(lab.host, build.toravctl, "get", "-i", link.host_ifname, "-d", MAC, "A")
    assert down.returncode == 1 and f"ip link set dev {link.host_ifname} up" in down.stderr
    unknown = run_toravctl(lab.host, build.toravctl, "get", "-i", "nosuch0", "-d", MAC, "A", "--json")
    assert unknown.returncode == 2 and unknown.json()["error"]["code"] == "interface-unknown"
