# SPDX-License-Identifier: MIT
"""What one local caller can do to toravhost's next caller: hold the single server thread, pile up
descriptors, or leave a setting behind that changes the next request. The device side is the LCMP
emulator with a configuration store; the wire is read from the emulator's log and from a capture
of the host's end of the link."""

import json
import os

import pytest

from toravlab.config_requests import (FACTORY_RESET, GET, GET_ALL, KIND_LCMP, KIND_SCP, REPLY_FAILED,
                                      REPLY_PARAMS, REPLY_REJECTED, SET, config_body, names_block,
                                      pairs_block)
from toravlab.pcap import LinkRecorder, read_pcap

PASSWORD = "lab-secret"
STORE = "toravlab.emulators.config_store:ConfigStore"
PARAM = ["NET.NAME", 10, b"old".hex()]
FD_BOUND = 64                # open descriptors allowed at any time, whatever the request rate
RESERVED_VLAN = 0xF000 | 4095  # the top 4 bits of the field are not part of the id


def start_device(lab, link, extra=()):
    args = [link.device_ifname, "--password", PASSWORD, "--handler", STORE,
            "--handler-args", json.dumps({"public": [PARAM]}), *extra]
    device = lab.devices.start_python("toravlab.emulators.lcmp_device", args, name="lcmpdev")
    device.wait_for_text("ready ", 15)
    return device


def requests_seen(device):
    return [json.loads(line[len("request "):]) for line in device.stdout().splitlines()
            if line.startswith("request ")]


def open_descriptors(process):
    return len(os.listdir(f"/proc/{process.pid}/fd"))


@pytest.fixture
def link(lab):
    return lab.add_link()


def test_a_block_of_empty_names_is_refused_and_the_next_caller_served(lab, link, server, client):
    device = start_device(lab, link)
    for kind in (KIND_LCMP, KIND_SCP):
        body = config_body(link.host_ifname, link.device_mac, PASSWORD, kind=kind, block=b"\0" * 64000)
        client.send_raw(bytes([1, 0, 0, 0, GET]) + body)
        # A second caller meanwhile: answered within its own wait, not after the first's list.
        with server.client(timeout=5) as other:
            assert other.version() == (2, 0, 39)
        reply = client.receive_reply(1, timeout=5)
        assert reply.datagrams == [bytes([1, 1, 0, REPLY_REJECTED])], kind
        # An empty name among named ones is refused too, for get and set alike.
        for command, block in ((GET, b"NET.NAME\0\0"), (SET, pairs_block([("NET.NAME", "x"), ("", "y")]))):
            body = config_body(link.host_ifname, link.device_mac, PASSWORD, kind=kind, block=block)
            assert client.request(command, body).code == REPLY_REJECTED, (kind, command)
    assert requests_seen(device) == []
    # An empty value is a value: still written.
    body = config_body(link.host_ifname, link.device_mac, PASSWORD, block=pairs_block([("NET.NAME", "")]))
    assert client.request(SET, body).code == REPLY_PARAMS


def test_descriptors_stay_few_after_failing_and_during_back_to_back_requests(lab, link, server, client):
    start_device(lab, link)
    # Failing fast: no such interface, for both protocols.
    for i in range(1500):
        kind = KIND_LCMP if i % 2 == 0 else KIND_SCP
        reply = client.request(GET_ALL, config_body("nosuch0", link.device_mac, PASSWORD, kind=kind))
        assert reply.code == REPLY_FAILED
    after_failing = open_descriptors(server.process)
    assert after_failing <= FD_BOUND

    body = config_body(link.host_ifname, link.device_mac, PASSWORD, block=names_block(["NET.NAME"]))
    most = 0
    for i in range(3000):
        assert client.request(GET, body).code == REPLY_PARAMS, i
        if i % 50 == 0:
            most = max(most, open_descriptors(server.process))
    assert most <= FD_BOUND, (after_failing, most)


def test_reserved_vlan_is_refused_before_the_wire_and_changes_nothing(lab, link, server, client, tmp_path):
    device = start_device(lab, link, extra=["--vlan", "100:0"])
    names = names_block(["NET.NAME"])

    def body(kind=KIND_LCMP, vlan=0, block=None):
        return config_body(link.host_ifname, link.device_mac, PASSWORD, vlan, kind, block)

    assert client.request(GET, body(vlan=100, block=names)).code == REPLY_PARAMS
    cases = [(kind, command, block) for kind in (KIND_LCMP, KIND_SCP) for command, block in (
        (GET_ALL, None), (GET, names), (SET, pairs_block([("NET.NAME", "new")])), (FACTORY_RESET, None))]
    recorder = LinkRecorder(lab.host.name, link.host_ifname, tmp_path / "reserved.pcap")
    try:
        for kind, command, block in cases:
            reply = client.request(command, body(kind, RESERVED_VLAN, block), timeout=30)
            assert reply.datagrams == [bytes([reply.seq, 1, 0, REPLY_FAILED])], (kind, command)
    finally:
        recorder.close()
    assert read_pcap(recorder.path) == []
    # The next requests are tagged as they ask, the earlier VLAN neither kept nor changed.
    assert client.request(GET, body(block=names)).code == REPLY_PARAMS
    assert client.request(GET, body(vlan=100, block=names)).code == REPLY_PARAMS
    assert [r["tci"] for r in requests_seen(device)] == [100, None, 100]
    assert "4095" not in server.process.stdout() + server.process.stderr()
