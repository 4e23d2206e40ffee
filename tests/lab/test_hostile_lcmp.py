# SPDX-License-Identifier: MIT
"""LCMP on a hostile link: a device that never stops answering, a station without the password
that answers in clear, an answer from another segment, exchange numbers that repeat from one start
to the next, and a flood of wrong transaction ids. Each against toravhost (or the library's lab
helper, where the default three-second time-out would only slow the test down), with the device
emulator's hostile modes."""

import json
import re
import struct
import time

import pytest

from conftest import LAB_PORT, assert_no_sanitizer_report
from toravlab import start_toravhost
from toravlab.client import UdpClient
from toravlab.config_requests import (GET, GET_ALL, KIND_LCMP, REPLY_FAILED, REPLY_PARAMS,
                                      config_body, names_block, parse_params)

EMULATOR = "toravlab.emulators.lcmp_device"
STORE = "toravlab.emulators.config_store:ConfigStore"
PASSWORD = "lab-secret"
NAME = "NET.NAME"
STORE_ARGS = json.dumps({"public": [[NAME, 10, "6f6c64"]]})  # "old"
MEMORY_GOAL_KB = 64 * 1024


def start_device(lab, ifname, *args, name="lcmpdev"):
    process = lab.devices.start_python(EMULATOR, [ifname, *map(str, args)], name=name)
    process.wait_for_text("ready ", 15)
    return process


def device_log(process, kind="request"):
    return [json.loads(line[len(kind) + 1:]) for line in process.stdout().splitlines()
            if line.startswith(kind + " ")]


def body(link, block=None):
    return config_body(link.host_ifname, link.device_mac, PASSWORD, 0, KIND_LCMP, block)


def memory_kb(pid):
    status = open(f"/proc/{pid}/status").read()
    return {key: int(re.search(rf"^{key}:\s+(\d+) kB", status, re.M).group(1))
            for key in ("VmRSS", "VmHWM")}


@pytest.fixture
def link(lab):
    return lab.add_link()


def test_a_never_ending_answer_is_cut_off_and_its_memory_returned(lab, link, build):
    """Confirmation after confirmation of one-byte values and never an end marker: the exchange
    collects no more than a reply could carry, and toravhost's memory comes back afterwards."""
    # Under AddressSanitizer freed blocks would stay in its quarantine and look resident.
    server = start_toravhost(lab.host, build.toravhost, port=LAB_PORT,
                             env={"ASAN_OPTIONS": "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"})
    device = start_device(lab, link.device_ifname, "--password", PASSWORD, "--flood", 8000)
    memory = [memory_kb(server.process.pid)]
    with server.client(timeout=30) as client:
        for _ in range(2):
            reply = client.request(GET_ALL, body(link))
            time.sleep(0.5)  # the rest of the flood, which nobody takes any more
            memory.append(memory_kb(server.process.pid))
            assert reply.code == REPLY_FAILED
    print(f"toravhost memory (kB): idle, after one attack, after two: {memory}")
    assert device_log(device), "the device never saw the request"
    idle, first, second = memory
    if "tsan" in build.path.name:
        # ThreadSanitizer's allocator and shadow memory keep what they like: the figures say nothing.
        assert_no_sanitizer_report(server.process)
        return
    assert second["VmHWM"] <= MEMORY_GOAL_KB, f"peak {second['VmHWM']} kB"
    # What the allocator keeps for reuse is bounded by one exchange's bound, and the next attack
    # reuses it rather than adding to it.
    assert first["VmRSS"] <= idle["VmRSS"] + 8 * 1024, f"kept {first['VmRSS'] - idle['VmRSS']} kB"
    assert second["VmRSS"] <= first["VmRSS"] + 1024, f"grew to {second['VmRSS']} kB"
    assert_no_sanitizer_report(server.process)


def test_a_clear_answer_to_an_enciphered_get_gives_no_values(lab, link, server, client):
    """A station without the password sees the Get on the segment and answers it in clear with its
    own value: toravhost must report a failure, never that value."""
    item = lambda control, vtype, payload: struct.pack("<HBB", len(payload) + 2, control, vtype) + payload
    forged = item(1, 10, NAME.encode()) + item(0, 10, b"forged")
    device = start_device(lab, link.device_ifname, "--forge-clear", forged.hex())
    reply = client.request(GET, body(link, names_block([NAME])), timeout=20)
    assert device_log(device, "forged"), "the forger never answered"
    values = [p.value for p in parse_params(reply.body)] if reply.code == REPLY_PARAMS else []
    assert (reply.code, values) == (REPLY_FAILED, [])


def test_an_answer_from_another_interface_is_not_taken(lab, build):
    """The asked device's answer, right transaction id and address, arrives on another interface
    of the host than the request left by (another segment): the exchange must not take it."""
    asked = lab.add_link()
    lab.add_link()  # the other segment: lab1 <-> dev1
    device = start_device(lab, asked.device_ifname, "--answer-via", "dev1")
    run = lab.host.run([build.lab_lcmp, "--timeout", "500", "read", asked.host_ifname,
                        asked.device_mac, "0:713a020000", "32:00", "35:0500010a412e42"],
                       check=False, timeout=30)
    assert device_log(device), "the device never saw the request"
    assert "result LCMP_ERROR_UNICAST_READ_TIMEOUT" in run.stdout, run.stdout + run.stderr


def test_transaction_ids_differ_from_one_start_to_the_next(lab, link, build):
    """toravhost started twice the same way (here: first process of its own PID namespace, as in
    a container) must not number its exchanges the same: a recorded answer would fit again."""
    device = start_device(lab, link.device_ifname, "--password", PASSWORD,
                          "--handler", STORE, "--handler-args", STORE_ARGS)
    for start in range(2):
        server = lab.host.start(["unshare", "--pid", "--fork", "--kill-child", build.toravhost,
                                 LAB_PORT], name=f"toravhost-{start}")
        server.wait_for_text(f"Server running in port {LAB_PORT}\n", 15)
        with UdpClient(LAB_PORT, netns=lab.host.name, timeout=20) as client:
            for _ in range(2):
                assert client.request(GET, body(link, names_block([NAME]))).code == REPLY_PARAMS
        server.stop()
    tids = [r["tid"] for r in device_log(device)]
    assert len(tids) == 4
    assert tids[:2] != tids[2:], f"the same exchange numbers after a restart: {tids}"


def test_a_flood_of_wrong_transaction_ids_prints_a_few_lines_and_a_count(lab, link, server,
                                                                          client):
    device = start_device(lab, link.device_ifname, "--password", PASSWORD, "--handler", STORE,
                          "--handler-args", STORE_ARGS, "--tid-flood", 1000)
    started = time.monotonic()
    for attempt in range(2):
        if attempt:
            time.sleep(1.2)  # the next window: its first line says how many were left out
        reply = client.request(GET, body(link, names_block([NAME])), timeout=20)
        assert [p.value for p in parse_params(reply.body)] == ["old"]
    seconds = time.monotonic() - started
    stderr = server.process.stderr()
    lines = [l for l in stderr.splitlines() if l.startswith("Warning: Discard data, bad Transaction ID")]
    print(f"{len(lines)} warning lines for {1000 * len(device_log(device))} wrong transaction ids "
          f"in {seconds:.1f} s")
    assert len(lines) <= 5 * (int(seconds) + 2)  # a few per second
    assert re.search(r"^Warning: \d+ similar lines left out$", stderr, re.M), stderr[-2000:]
