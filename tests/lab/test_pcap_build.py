# SPDX-License-Identifier: MIT
"""Where toravhost-pcap and the libpcap library differ from toravhost, end to end in the lab: each
test runs against both builds (the `build_variant` fixture) and asserts what each must do."""

import json
import re
import time

import pytest

from conftest import LAB_PORT, SANITIZER_MARKERS, assert_no_sanitizer_report
from fwlab import COMMAND_STOP, ERROR, REPLY_DONE, WAITING, start_body, status, wait_finished
from toravlab import build_request, start_toravhost

LCMP_EMULATOR = "toravlab.emulators.lcmp_device"
DISCOVERY_EMULATOR = "toravlab.emulators.discovery_devices"
REQUEST = ["0:713a020000", "32:00", "35:0500010a412e42"]
ANSWER = [(0, "713a020000"), (32, "00"), (36, "0500010a412e42")]
TIMEOUT_MS = 400
MAC_LINE = re.compile(r"^(\S+) ([0-9a-f]{2}(?::[0-9a-f]{2}){5})$")


def start_server(lab, build_variant):
    return start_toravhost(lab.host, build_variant.toravhost, port=LAB_PORT,
                           name=f"toravhost-{build_variant.variant}")


def assert_clean(text):
    found = [marker for marker in SANITIZER_MARKERS if marker in text]
    assert not found, text


# --- command server -----------------------------------------------------------------------------

def test_version_and_the_lines_of_each_datagram(lab, build_variant):
    server = start_server(lab, build_variant)
    with server.client() as client:
        reply = client.exchange(build_request(0x2A, 9, b"\0" * 5))          # 10 bytes
        refused = client.exchange(build_request(0x2B, 9, byte3=7))
    version = (2, 0, 29) if build_variant.pcap else (2, 0, 39)
    assert reply.datagrams == [bytes([0x2A, 1, 0, 9, *version])]
    assert refused.datagrams == [b"\x2b"]
    lines = server.process.stdout().splitlines()[1:]
    if build_variant.pcap:
        assert lines == ["Received: 10 bytes - SeqNum 42", "Command 9 received",
                         "Received: 5 bytes - SeqNum 43", "Invalid message (7) received"]
    else:
        assert lines == ["Invalid message (7) received"]
    assert_no_sanitizer_report(server.process)


# --- interface list and MAC lookup --------------------------------------------------------------

def pcap_devices(lab):
    """The capture devices libpcap lists in the host namespace (dumpcap -D uses pcap_findalldevs)."""
    listed = lab.host.run(["dumpcap", "-D"], check=False).stdout
    return {line.split(". ", 1)[1].split(" ", 1)[0] for line in listed.splitlines() if ". " in line}


def printed_macs(text):
    return [MAC_LINE.match(line).groups() for line in text.splitlines() if MAC_LINE.match(line)]


def test_interface_list_keeps_only_the_ethernet_interfaces(lab, build_variant):
    links = [lab.add_link(), lab.add_link(), lab.add_link(up=False)]
    lab.host.run(["ip", "tuntap", "add", "dev", "tun7", "mode", "tun"])    # no Ethernet frames
    lab.host.ip("link", "set", "lo", "up")
    devices = pcap_devices(lab)
    assert {"any", "lo", "tun7"} <= devices, f"libpcap lists pseudo-devices here: {devices}"
    result = lab.host.run([build_variant.lab_iflist])
    assert_clean(result.stderr)
    listed = printed_macs(result.stdout)
    expected = {(link.host_ifname, link.host_mac) for link in links}
    if build_variant.pcap:
        # MacAddressGet of this build prints the line the helper prints after it.
        assert listed[0::2] == listed[1::2]
        assert set(listed) == expected and len(listed) == 2 * len(expected)
        assert result.stdout.count("\n") == len(listed)
    else:
        # /proc/net/dev lists the tun device too, and the kernel gives it a zero address
        assert set(listed) == expected | {("tun7", "00:00:00:00:00:00")}


@pytest.mark.parametrize("name, found_by", [
    ("lab0", {"raw", "pcap"}),
    ("nosuch0", set()),
    ("lo", {"raw", "pcap"}),
    ("tun7", {"raw"}),            # no link-level address at all: the libpcap build finds none
])
def test_mac_lookup_prints_its_line_in_the_pcap_build(lab, build_variant, name, found_by):
    link = lab.add_link(host_ifname="lab0")
    lab.host.run(["ip", "tuntap", "add", "dev", "tun7", "mode", "tun"])
    result = lab.host.run([build_variant.lab_iflist, name])
    found = build_variant.variant in found_by
    macs = {"lab0": link.host_mac, "lo": "00:00:00:00:00:00", "tun7": "00:00:00:00:00:00"}
    if not found:
        assert result.stdout == f"{name} -\n"
    elif build_variant.pcap:
        assert result.stdout == f"{name} {macs[name]}\n" * 2
    else:
        assert result.stdout == f"{name} {macs[name]}\n"


# --- discovery ----------------------------------------------------------------------------------

def device_mac(group, index):
    return f"02:74:76:44:{group:02x}:{index:02x}"


def discover(server):
    with server.client() as client:
        reply = client.exchange(build_request(client.next_seq(), 0, b"\x04lab0\0\0"), timeout=20)
    payload, entries = reply.payload, []
    if payload[0] != 5:
        return payload[0], entries
    rest = payload[2:]
    while rest:
        length = rest[1]
        entries.append((rest[0], rest[2:2 + length].decode(),
                        ":".join(f"{b:02x}" for b in rest[2 + length:8 + length])))
        rest = rest[8 + length:]
    return 5, sorted(entries)


def test_discovery_opens_only_ethernet_interfaces_and_reads_answers_by_content(lab, build_variant):
    lab0, lab1 = lab.add_link(), lab.add_link()
    lab.host.run(["ip", "tuntap", "add", "dev", "tun7", "mode", "tun"])
    lab.host.ip("link", "set", "tun7", "up")
    lab.host.ip("link", "set", "lo", "up")
    assert {"any", "lo", "tun7"} <= pcap_devices(lab)
    emulator = lab.devices.start_python(DISCOVERY_EMULATOR, [
        "--device", f"kind=scp,if=dev0,mac={device_mac(1, 1)}",
        # an answer to another host's MAC, seen on the wire all the same
        "--device", f"kind=scp,if=dev1,mac={device_mac(1, 2)},to=02:74:76:48:00:99"])
    emulator.wait_for_text("ready\n", 15)
    server = start_server(lab, build_variant)
    code, devices = discover(server)
    assert code == 5
    expected = [(2, lab0.host_ifname, device_mac(1, 1))]
    if build_variant.pcap:
        expected.append((2, lab1.host_ifname, device_mac(1, 2)))
        # Each interface discovery opened printed its MAC line: the two veths, nothing else.
        opened = printed_macs(server.process.stdout())
        assert sorted(opened) == sorted([(lab0.host_ifname, lab0.host_mac),
                                         (lab1.host_ifname, lab1.host_mac)])
    assert devices == sorted(expected)
    if build_variant.pcap:
        assert "Unable to open" not in server.process.stderr()
    assert_no_sanitizer_report(server.process)


# --- LCMP over the capture filter ---------------------------------------------------------------

def start_lcmp_device(lab, link, *args):
    device = lab.devices.start_python(LCMP_EMULATOR, [link.device_ifname, *map(str, args)],
                                      name="lcmp-device")
    device.wait_for_text("ready", 10)
    return device


def lcmp_read(lab, build_variant, dest, *options, shm=False):
    argv = [build_variant.lab_lcmp, "--timeout", str(TIMEOUT_MS), *map(str, options), "read", "lab0",
            dest, *REQUEST]
    if shm:
        # A private /dev/shm: the named semaphores left behind are those of this run alone.
        script = 'mount -t tmpfs tmpfs /dev/shm && "$@"; status=$?; echo "shm:$(ls /dev/shm)"; exit $status'
        argv = ["unshare", "-m", "sh", "-c", script, "sh", *map(str, argv)]
    completed = lab.host.run(argv, check=False, timeout=60)
    assert_clean(completed.stderr)
    results = [line.split()[1] for line in completed.stdout.splitlines() if line.startswith("result ")]
    values = [(int(p[2]), "" if p[4] == "-" else p[4])
              for p in (line.split() for line in completed.stdout.splitlines()) if p[0] == "value"]
    return results, values, completed


@pytest.mark.parametrize("answer_to, vlan, received_by", [
    ("host", None, {"raw", "pcap"}),
    ("host", "12:3", {"raw", "pcap"}),            # tagged: the filter's second branch
    ("multicast", None, {"raw"}),                 # the capture filter takes this host's frames only
    ("broadcast", None, {"raw"}),
    ("02:74:76:48:00:99", None, {"raw"}),
])
def test_which_confirmations_reach_the_exchange(lab, build_variant, answer_to, vlan, received_by):
    link = lab.add_link(host_ifname="lab0")
    args = ["--answer-to", answer_to] if answer_to != "host" else []
    options = ["--vlan", vlan] if vlan else []
    device = start_lcmp_device(lab, link, *args, *(["--vlan", vlan] if vlan else []))
    results, values, completed = lcmp_read(lab, build_variant, link.device_mac, *options)
    if build_variant.variant in received_by:
        assert results == ["LCMP_ERROR_NONE"], completed.stderr
        assert values == ANSWER
    else:
        assert results == ["LCMP_ERROR_UNICAST_READ_TIMEOUT"]
        assert "Warning: device did not reply in time" in completed.stderr
    seen = [json.loads(line.split(" ", 1)[1]) for line in device.stdout().splitlines()
            if line.startswith("request ")]
    assert len(seen) == 1 and seen[0]["tci"] == (12 + 3 * 8192 if vlan else None)


def test_one_key_and_the_first_confirmation_completes(lab, build_variant):
    """The SHA-256 key the caller names is used by the raw build only; the libpcap build keys with
    the legacy hash, and completes at the first confirmation, end marker or not."""
    link = lab.add_link(host_ifname="lab0")
    device = start_lcmp_device(lab, link, "--password", "s3cret", "--handler-args",
                               json.dumps({"end_marker": None}))
    started = time.monotonic()
    results, values, completed = lcmp_read(lab, build_variant, link.device_mac, "--password", "s3cret")
    elapsed = time.monotonic() - started
    hashes = [json.loads(line.split(" ", 1)[1])["hash"] for line in device.stdout().splitlines()
              if line.startswith("request ")]
    assert values == ANSWER
    if build_variant.pcap:
        assert hashes == ["legacy"]
        assert results == ["LCMP_ERROR_NONE"], completed.stderr
    else:
        assert hashes == ["sha256"]
        assert results == ["LCMP_ERROR_UNICAST_READ_TIMEOUT"]
        assert elapsed >= TIMEOUT_MS / 1000


def test_named_semaphores_are_unlinked_after_answered_and_failed_exchanges(lab, build_variant):
    if not build_variant.pcap:
        pytest.skip("the raw-socket build waits on a condition variable, not a named semaphore")
    link = lab.add_link(host_ifname="lab0")
    start_lcmp_device(lab, link, "--drop", "1")
    results, values, completed = lcmp_read(lab, build_variant, link.device_mac, "--repeat", "3",
                                           shm=True)
    assert results == ["LCMP_ERROR_UNICAST_READ_TIMEOUT", "LCMP_ERROR_NONE", "LCMP_ERROR_NONE"]
    assert completed.stdout.splitlines()[-1] == "shm:", completed.stdout


# --- firmware server ----------------------------------------------------------------------------

def test_stop_during_the_wait_for_an_announcement(lab, build_variant, tmp_path):
    link = lab.add_link()
    (tmp_path / "fw.bin").write_bytes(bytes(4096))
    server = start_server(lab, build_variant)
    with server.client() as client:
        body = start_body(link.host_ifname, tmp_path / "fw.bin", device_mac=link.device_mac)
        assert client.request(6, body).code == REPLY_DONE
        assert status(client)[0] == WAITING
        assert client.request(COMMAND_STOP).code == REPLY_DONE
        if build_variant.pcap:
            final, _ = wait_finished(client, 2)
            assert final[0] == ERROR
        else:
            # The raw build's wait for the announcement is not cut short.
            time.sleep(1)
            assert status(client)[0] == WAITING
    assert_no_sanitizer_report(server.process)


# --- configuration layer ------------------------------------------------------------------------

def config_server(lab, build_variant):
    return start_server(lab, build_variant)


def test_write_errors_are_marked_and_the_answer_read_to_its_end(lab, build_variant):
    from test_config import WRITABLE, body, device_log, start_device
    from toravlab.config_requests import REPLY_PARAMS, SET, pairs_block, parse_params
    link = lab.add_link()
    device = start_device(lab, link, {"public": WRITABLE, "write_errors": {"NET.PORT": 4, "NET.NAME": 77}})
    server = config_server(lab, build_variant)
    with server.client() as client:
        reply = client.request(SET, body(link, pairs_block([("NET.PORT", "1"), ("NET.NAME", "x"),
                                                            ("NET.LOCKED", "0")])))
    if build_variant.pcap:
        assert reply.code == REPLY_PARAMS, reply.datagrams
        assert [(p.name, p.value, p.type) for p in parse_params(reply.body)] == [
            ("NET.PORT", "ERROR -4 Wrong parameter", 255),
            ("NET.NAME", "ERROR -77 Unknown error code", 255),
            ("NET.LOCKED", "", 254)]
        assert "Remote File Access" not in server.process.stderr()
        assert [r["hash"] for r in device_log(device)] == ["legacy", "legacy"]
    else:
        # The raw-socket build stops at the first error value.
        assert reply.code == REPLY_PARAMS, reply.datagrams
        assert [(p.name, p.value, p.type) for p in parse_params(reply.body)] == [
            ("NET.PORT", "ERROR -4 Wrong parameter", 255)]
        assert [r["hash"] for r in device_log(device)] == ["sha256", "sha256"]
    assert_no_sanitizer_report(server.process)


def test_an_unanswered_get_is_one_pass_in_the_pcap_build(lab, build_variant):
    from test_config import NO_DEVICE_TIMEOUT, body
    from toravlab.config_requests import GET, REPLY_FAILED, names_block
    link = lab.add_link()
    server = config_server(lab, build_variant)
    with server.client() as client:
        reply = client.request(GET, body(link, names_block(["TYPED.T02"])), timeout=NO_DEVICE_TIMEOUT)
    assert reply.code == REPLY_FAILED
    passes = server.process.stderr().count("Warning: device did not reply in time\n")
    assert passes == (1 if build_variant.pcap else 2)


# --- SCP client ---------------------------------------------------------------------------------

@pytest.fixture
def scp_lab(lab, build_variant):
    from test_scp_client import ScpLab
    return ScpLab(lab, build_variant)


def test_scp_keys_with_the_legacy_hash_in_one_attempt(scp_lab):
    from test_scp_client import NONE, SET_REQ
    scp_lab.start_device("--accept", "legacy")
    result = scp_lab.run("set", "NODE.GENERAL.VLAN_ID", "100")
    assert (result.code, result.pairs()) == (NONE, [("NODE.GENERAL.VLAN_ID", "OK")])
    writes = [(r["verdict"], r.get("key")) for r in scp_lab.requests() if r["code"] == SET_REQ]
    if scp_lab.build.pcap:
        assert writes == [("answered", "legacy")]
    else:
        assert writes == [("rejected", None)] * 3 + [("answered", "legacy")]


def test_scp_interface_that_cannot_be_opened(scp_lab):
    completed = scp_lab.lab.host.run([scp_lab.build.helper("lab_scp"), "get", "nosuch0",
                                      scp_lab.link.device_mac, "pw"], check=False)
    code = int(completed.stdout.split("result ", 1)[1].split()[0])
    if scp_lab.build.pcap:
        assert code == -1  # SCP_ERROR_SOCKET_NOT_OPENED, and nothing printed before the result
        assert completed.stdout.startswith("result ")
    else:
        assert code == -3  # SCP_ERROR_ETH_IF_MAC


def test_reply_limit_of_the_message_buffer(lab, build_variant):
    """Replies are built in the message buffer: 300000 bytes in toravhost, 100000 in toravhost-pcap.
    70 strings of 1800 characters make a reply of about 128000 bytes."""
    from test_config import body, start_device
    from toravlab.config_requests import GET_ALL, REPLY_FAILED, REPLY_PARAMS, parse_params
    link = lab.add_link()
    start_device(lab, link, {"long_strings": [70, 1800]})
    server = config_server(lab, build_variant)
    with server.client() as client:
        reply = client.request(GET_ALL, body(link), timeout=30)
    if build_variant.pcap:
        assert reply.datagrams == [bytes([reply.seq, 1, 0, REPLY_FAILED])]
    else:
        assert reply.code == REPLY_PARAMS
        assert [len(p.value) for p in parse_params(reply.body)] == [1800] * 70
        assert sum(len(d) for d in reply.datagrams) > 100000
    assert_no_sanitizer_report(server.process)


def test_zero_mac_addresses_in_a_get(lab, build_variant):
    from test_config import body, params_of, start_device
    from toravlab.config_requests import GET, names_block
    link = lab.add_link()
    start_device(lab, link, {"public": [["NET.MACS", 8, "000000000000027476440002"],
                                        ["NET.PEERS", 8, "027476440001000000000000"]]})
    server = config_server(lab, build_variant)
    with server.client() as client:
        params = params_of(client.request(GET, body(link, names_block(["NET.MACS", "NET.PEERS"]))))
    if build_variant.pcap:
        # Always left out, with their separator, and not counted.
        assert [(p.value, p.count) for p in params] == [("02:74:76:44:00:02", 1), ("02:74:76:44:00:01", 1)]
    else:
        assert [(p.value, p.count) for p in params] == [("00:00:00:00:00:00,02:74:76:44:00:02", 2),
                                                        ("02:74:76:44:00:01,00:00:00:00:00:00", 2)]
