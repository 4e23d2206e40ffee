# SPDX-License-Identifier: MIT
"""The configuration commands end to end: UDP requests to toravhost in the lab host namespace,
LCMP on a veth link to the LCMP device emulator with a configuration store in the devices
namespace. The device reports every request it accepted, so the tests see the wire too."""

import json
import struct

import pytest

from conftest import assert_no_sanitizer_report
from toravlab.config_requests import (FACTORY_RESET, GET, GET_ALL, KIND_LCMP, REPLY_DONE,
                                      REPLY_FAILED, REPLY_PARAMS, REPLY_REJECTED, SET, Param,
                                      config_body, names_block, pairs_block, parse_params)
from toravlab.emulators.config_store import generated_text

PASSWORD = "lab-secret"
READY_TIMEOUT = 15
LCMP_TIMEOUT = 3.0          # the library's default exchange time-out
NO_DEVICE_TIMEOUT = 4 * LCMP_TIMEOUT + 10
STORE = "toravlab.emulators.config_store:ConfigStore"
INFO, DATAMODEL = 0, 32
READ_REQ, WRITE_REQ, GET_ALL_REQ = 35, 33, 39
READ_OPCODE, WRITE_OPCODE = 352, 354

# type code, value hex, text, element count: one parameter of every kind of encoding
TYPED = [
    (1, "ff01", "-1,1", 2),
    (2, "07", "7", 1),
    (3, "ffff0100", "-1,1", 2),
    (4, "3412", "4660", 1),
    (5, "feffffff", "-2", 1),
    (6, "ffffffff", "4294967295", 1),
    (7, "010500", "YES,,NO", 3),
    (8, "0274764400ab000000000000", "02:74:76:44:00:AB,00:00:00:00:00:00", 2),
    (9, "0a000001c0000201", "10.0.0.1,192.0.2.1", 2),
    (10, "68656c6c6f", "hello", 1),
    (11, "00" * 15 + "01", ":".join(["0000"] * 7 + ["0001"]), 1),
    (12, "02000000", "L2", 1),
    (13, "01000000", "DOMAIN_MASTER", 1),
    (15, "78563412", "Unknown", 1),
    (16, "02000100", "1_2", 1),
    (17, "f9ffffff", "-7", 1),
    (19, "01", "LOCAL", 1),
    (21, "03000000", "2500", 1),
    (26, "0b000000", "b115k2", 1),
    (30, struct.pack("<9I", 7, 4, 9, 5, 2, 124, 2, 0, 0).hex(), "Tue Mar 5 09:04:07 2024", 1),
    (31, "0000000001000000", "4294967296", 1),
    (35, "00000000", "???", 1),
    (36, "02000000", "TRUNK", 1),
]
TYPED_STORE = [[f"TYPED.T{code:02d}", code, value] for code, value, _, _ in TYPED]
FACTORY = "FACTORYRESET.GENERAL.FORCE_RESET"
WRITABLE = [
    ["NET.IP", 9, "0a000001"],
    ["NET.NAME", 10, "6f6c64"],
    ["NET.MAC", 8, "027476440001"],
    ["NET.ENABLE", 7, "00"],
    ["NET.PORT", 4, "5000"],
    ["NET.LOCKED", 2, "01"],
    [FACTORY, 2, "00"],
]


def start_device(lab, link, store, hashes="sha256,legacy", extra=(), name="lcmpdev"):
    args = [link.device_ifname, "--password", PASSWORD, "--hashes", hashes,
            "--handler", STORE, "--handler-args", json.dumps(store), *extra]
    process = lab.devices.start_python("toravlab.emulators.lcmp_device", args, name=name)
    process.wait_for_text("ready ", READY_TIMEOUT)
    return process


def device_log(process, kind="request"):
    return [json.loads(line[len(kind) + 1:]) for line in process.stdout().splitlines()
            if line.startswith(kind + " ")]


def value_types(request):
    """The value types of a logged request after INFO and DATAMODEL."""
    assert [t for t, _ in request["values"][:2]] == [INFO, DATAMODEL]
    return [t for t, _ in request["values"][2:]]


@pytest.fixture
def link(lab):
    return lab.add_link()


def body(link, block=None, vlan=0, password=PASSWORD, mac=None):
    return config_body(link.host_ifname, mac or link.device_mac, password, vlan, KIND_LCMP, block)


def params_of(reply):
    assert reply.code == REPLY_PARAMS, reply.datagrams[:2]
    return parse_params(reply.body)


def test_get_of_named_parameters_of_every_type(lab, link, server, client):
    device = start_device(lab, link, {"public": TYPED_STORE})
    names = [name for name, _, _ in TYPED_STORE]
    reply = client.request(GET, body(link, names_block(names)))
    assert params_of(reply) == [Param(name, text, code, count)
                                for name, (code, _, text, count) in zip(names, TYPED)]
    [request] = device_log(device)
    assert request["opcode"] == READ_OPCODE and request["hash"] == "sha256"
    assert value_types(request) == [READ_REQ] * len(names)
    # One name item per value: length, control 1, type 10 (STRING), the name.
    first = bytes.fromhex(request["values"][2][1])
    assert first == struct.pack("<HBB", len(names[0]) + 2, 1, 10) + names[0].encode()
    assert_no_sanitizer_report(server.process)


def test_each_command_reads_the_host_address_afresh(lab, link, server, client):
    """The host address is asked once per LCMP session: a later command on an interface whose
    address changed in between must carry the new one, in the frame and in the request."""
    device = start_device(lab, link, {"public": TYPED_STORE[:1]})
    names = names_block(["TYPED.T01"])
    assert params_of(client.request(GET, body(link, names)))
    changed = "02:74:76:0a:0b:0c"
    lab.host.ip("link", "set", link.host_ifname, "address", changed)
    assert params_of(client.request(GET, body(link, names)))
    first, second = device_log(device)
    assert (first["src"], first["host_mac"]) == (link.host_mac, link.host_mac)
    assert (second["src"], second["host_mac"]) == (changed, changed)


def test_get_of_an_unknown_name_answers_the_device_error(lab, link, server, client):
    device = start_device(lab, link, {"public": TYPED_STORE[:2]})
    reply = client.request(GET, body(link, names_block(["TYPED.T01", "NO.SUCH"])))
    assert params_of(reply) == [
        Param("TYPED.T01", "-1,1", 1, 2),
        Param("NO.SUCH", "ERROR -36 Searching for a parameter that has not been installed", 255, 1)]
    # A device error is not a success: the legacy key material is tried as well.
    assert [r["hash"] for r in device_log(device)] == ["sha256", "legacy"]


def test_get_all_reads_in_batches_of_twelve_in_the_devices_order(lab, link, server, client):
    device = start_device(lab, link, {"generate": 30})
    reply = client.request(GET_ALL, body(link))
    params = params_of(reply)
    assert [(p.name, p.value) for p in params] == [
        (f"GEN.BLOCK00.PARAM_{i:04d}", generated_text(i)) for i in range(30)]
    requests = device_log(device)
    assert [value_types(r) for r in requests] == [
        [GET_ALL_REQ], [READ_REQ] * 12, [READ_REQ] * 12, [READ_REQ] * 6]
    assert {r["hash"] for r in requests} == {"sha256"}


@pytest.mark.parametrize("max_answer", [20000, 1500])  # 1500: the name list in many confirmations
def test_get_all_of_hundreds_of_parameters_is_segmented(lab, link, server, client, max_answer):
    device = start_device(lab, link, {"generate": 500, "max_answer": max_answer})
    reply = client.request(GET_ALL, body(link), timeout=30)
    params = params_of(reply)
    assert [(p.name, p.value) for p in params] == [
        (f"GEN.BLOCK{i // 50:02d}.PARAM_{i:04d}", generated_text(i)) for i in range(500)]
    assert len(reply.datagrams) > 10
    assert len(device_log(device)) == 1 + 42  # the name list, then ceil(500 / 12) batches


def test_get_all_with_a_refused_parameter_keeps_every_batch(lab, link, server, client):
    device = start_device(lab, link, {"generate": 30, "read_errors": {"GEN.BLOCK00.PARAM_0005": 4}})
    params = params_of(client.request(GET_ALL, body(link)))
    # The failing batch ends at its error; the next batches are still read.
    expected = [f"GEN.BLOCK00.PARAM_{i:04d}" for i in list(range(6)) + list(range(12, 30))]
    assert [p.name for p in params] == expected
    assert params[5] == Param("GEN.BLOCK00.PARAM_0005", "ERROR -4 Wrong parameter", 255, 1)
    assert len(device_log(device)) == 4


def test_reply_beyond_the_message_buffer_is_refused_cleanly(lab, link, server, client):
    start_device(lab, link, {"long_strings": [170, 1800]})  # ~310 kB of records
    reply = client.request(GET_ALL, body(link), timeout=30)
    assert reply.datagrams == [bytes([reply.seq, 1, 0, REPLY_FAILED])]
    assert client.version() == (2, 0, 39)
    assert_no_sanitizer_report(server.process)


def test_set_of_several_types_then_read_back(lab, link, server, client):
    device = start_device(lab, link, {"public": WRITABLE,
                                      "write_errors": {"NET.LOCKED": 55}})
    pairs = [("NET.IP", "192.0.2.7"), ("NET.NAME", "new name"), ("NET.MAC", "02:74:76:44:0A:0B"),
             ("NET.ENABLE", "YES"), ("NET.PORT", "8080,8081"), ("NET.LOCKED", "2")]
    reply = client.request(SET, body(link, pairs_block(pairs)))
    error55 = "ERROR -55 Trying to perform an operation without the necessary permits"
    assert params_of(reply) == [Param(n, "OK", 254, 1) for n, _ in pairs[:-1]] + [
        Param("NET.LOCKED", error55, 255, 1)]
    read, write = device_log(device)
    assert (read["opcode"], write["opcode"]) == (READ_OPCODE, WRITE_OPCODE)
    # Each write value: the name item, then a value item of the device's type with the encoding.
    encodings = [(9, "c0000207"), (10, b"new name".hex()), (8, "027476440a0b"), (7, "01"),
                 (4, "901f911f"), (2, "02")]
    for (name, _), (vtype, value), (t, logged) in zip(pairs, encodings, write["values"][2:]):
        raw = bytes.fromhex(value)
        assert t == WRITE_REQ
        assert bytes.fromhex(logged) == (struct.pack("<HBB", len(name) + 2, 1, 10) + name.encode()
                                         + struct.pack("<HBB", len(raw) + 2, 0, vtype) + raw)
    got = params_of(client.request(GET, body(link, names_block([n for n, _ in pairs]))))
    assert [p.value for p in got] == ["192.0.2.7", "new name", "02:74:76:44:0A:0B", "YES",
                                      "8080,8081", "1"]
    assert server.process.stdout().count("Configlayer error") == 0


def test_set_of_a_value_that_does_not_convert(lab, link, server, client):
    device = start_device(lab, link, {"public": WRITABLE})
    reply = client.request(SET, body(link, pairs_block([("NET.IP", "10.0.0.256")])))
    assert reply.datagrams == [bytes([reply.seq, 1, 0, REPLY_FAILED])]
    assert "Configlayer error -13" in server.process.stdout().splitlines()
    assert server.process.stderr().count("Error: conversion from string to value failed\n") == 2
    # Read under both key derivations, and nothing written.
    assert [(r["opcode"], r["hash"]) for r in device_log(device)] == [
        (READ_OPCODE, "sha256"), (READ_OPCODE, "legacy")]


def test_set_of_a_name_without_value_is_refused(lab, link, server, client):
    start_device(lab, link, {"public": WRITABLE})
    reply = client.request(SET, body(link, b"NET.IP\0"))
    assert reply.code == REPLY_FAILED
    assert "Error: Input type is not string\n" in server.process.stderr()


def test_name_longer_than_a_request_carries_is_refused_before_the_wire(lab, link, server, client):
    device = start_device(lab, link, {"public": WRITABLE})
    reply = client.request(GET, body(link, names_block(["N" * 397])))
    assert reply.code == REPLY_FAILED
    assert "Error: parameter name of 397 characters" in server.process.stderr()
    assert device_log(device) == []


@pytest.mark.parametrize("refused, code", [(False, REPLY_DONE), (True, REPLY_FAILED)])
def test_factory_reset(lab, link, server, client, refused, code):
    store = {"public": WRITABLE, "write_errors": {FACTORY: 4} if refused else {}}
    device = start_device(lab, link, store)
    assert params_of(client.request(SET, body(link, pairs_block([("NET.NAME", "changed")]))))
    reply = client.request(FACTORY_RESET, body(link))
    assert reply.datagrams == [bytes([reply.seq, 1, 0, code])]
    write = device_log(device)[-1]
    assert write["opcode"] == WRITE_OPCODE
    name = FACTORY.encode()
    assert bytes.fromhex(write["values"][2][1]) == (struct.pack("<HBB", len(name) + 2, 1, 10) + name
                                                   + struct.pack("<HBB", 3, 0, 2) + b"\x01")
    [now] = params_of(client.request(GET, body(link, names_block(["NET.NAME"]))))
    assert now.value == ("changed" if refused else "old")


def test_device_that_accepts_only_the_legacy_key(lab, link, server, client):
    device = start_device(lab, link, {"public": TYPED_STORE[:3]}, hashes="legacy")
    reply = client.request(GET, body(link, names_block(["TYPED.T02"])), timeout=LCMP_TIMEOUT + 10)
    assert params_of(reply) == [Param("TYPED.T02", "7", 2, 1)]
    assert len(device_log(device, "undecipherable")) == 1
    assert [r["hash"] for r in device_log(device)] == ["legacy"]


def test_absent_device_fails_after_both_key_derivations(lab, link, server, client):
    device = start_device(lab, link, {"public": TYPED_STORE[:3]}, extra=["--mac", "02:74:76:44:99:99"])
    reply = client.request(GET, body(link, names_block(["TYPED.T02"])), timeout=NO_DEVICE_TIMEOUT)
    assert reply.datagrams == [bytes([reply.seq, 1, 0, REPLY_FAILED])]
    assert device_log(device) == []
    assert server.process.stderr().count("Warning: device did not reply in time\n") == 2


def test_vlan_of_every_request_tags_the_exchange(lab, link, server, client):
    device = start_device(lab, link, {"public": TYPED_STORE[:3]}, extra=["--vlan", "100:0"])
    block = names_block(["TYPED.T02"])
    assert params_of(client.request(GET, body(link, block, vlan=0xF064)))[0].value == "7"
    assert params_of(client.request(GET, body(link, block)))[0].value == "7"
    assert [r["tci"] for r in device_log(device)] == [100, None]


def test_truncated_and_lying_requests(lab, link, server, client):
    device = start_device(lab, link, {"public": TYPED_STORE[:3]})
    full = body(link, names_block(["TYPED.T02"]))
    # Lengths that claim bytes that were not received: refused, nothing sent to the device.
    name_cut = 4                                        # interface name: 4 claimed, 2 sent
    password_cut = 1 + 1 + len(link.host_ifname) + 2 + 6 + 1 + 5
    for cut in (name_cut, password_cut, len(full) - 1):
        assert client.request(GET, full[:cut]).code == REPLY_REJECTED, cut
    assert device_log(device) == []
    # Cut before any length field: the missing bytes read as zero (no interface, no password).
    assert client.request(GET_ALL, bytes([KIND_LCMP])).code == REPLY_FAILED
    assert params_of(client.request(GET, full))[0].value == "7"
    assert_no_sanitizer_report(server.process)


def test_set_refused_with_the_remote_file_access_code(lab, link, server, client):
    device = start_device(lab, link, {"public": WRITABLE, "write_errors": {"NET.PORT": 77}})
    reply = client.request(SET, body(link, pairs_block([("NET.PORT", "1")])))
    assert reply.datagrams == [bytes([reply.seq, 1, 0, REPLY_FAILED])]
    assert "Configlayer error -77" in server.process.stdout().splitlines()
    assert "LCMP failed due to Remote File Access\n" in server.process.stderr()
    # The device did answer: the other key derivation is not tried.
    assert [(r["opcode"], r["hash"]) for r in device_log(device)] == [
        (READ_OPCODE, "sha256"), (WRITE_OPCODE, "sha256")]
