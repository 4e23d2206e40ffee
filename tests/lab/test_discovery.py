# SPDX-License-Identifier: MIT
"""MAC discovery end to end: toravhost's discovery command, and the library's discovery through the
lab_discover helper, against emulated SCP and ROM-boot devices on the lab's interfaces."""

import pytest

from conftest import SANITIZER_MARKERS
from toravlab import build_request

DISCOVER = 0
REPLY_FAILED = 4
REPLY_DEVICE_LIST = 5
SCP, ROM_V3, ROM_V2 = 2, 1, 0
DISCOVERY_REPLY_TIMEOUT = 20  # the discovery takes 3 s; a sanitizer build on a busy machine more
EMULATOR = "toravlab.emulators.discovery_devices"
SHORT_WINDOW_MS = 600         # library-level discoveries use a shortened window


def device_mac(group, index):
    return f"02:74:76:44:{group:02x}:{index:02x}"


def start_devices(lab, *descriptions):
    emulator = lab.devices.start_python(EMULATOR, [arg for description in descriptions for arg in ("--device", description)])
    emulator.wait_for_text("ready\n", 15)
    return emulator


def discover_request(seq, vlan_field=b"\0\0", name=b"lab0"):
    return build_request(seq, DISCOVER, bytes([len(name)]) + name + vlan_field)


def parse_device_list(payload):
    """[(type, interface, mac)] of a device-list reply, checking its count and its length."""
    assert payload[0] == REPLY_DEVICE_LIST, payload.hex()
    count, rest, entries = payload[1], payload[2:], []
    while rest:
        kind, length = rest[0], rest[1]
        name, mac = rest[2:2 + length].decode(), rest[2 + length:8 + length]
        assert len(mac) == 6, f"entry cut short: {rest.hex()}"
        entries.append((kind, name, ":".join(f"{b:02x}" for b in mac)))
        rest = rest[8 + length:]
    assert count == len(entries) % 256
    return entries


def discover(client, vlan_field=b"\0\0"):
    seq = client.next_seq()
    return client.exchange(discover_request(seq, vlan_field), timeout=DISCOVERY_REPLY_TIMEOUT)


def discovery_frames(emulator):
    return [line for line in emulator.stdout().splitlines() if line.startswith("discovery ")]


@pytest.mark.both_builds
def test_scp_and_rom_boot_devices_on_two_interfaces(lab, client, server):
    lab0, lab1 = lab.add_link(), lab.add_link()
    emulator = start_devices(lab, f"kind=scp,if=dev0,mac={device_mac(1, 1)}",
                             f"kind=scp,if=dev0,mac={device_mac(1, 2)}",
                             f"kind=rom,if=dev1,mac={device_mac(2, 1)},version=3,period=0.3")
    reply = discover(client)
    assert len(reply.datagrams) == 1
    # Threads add in arrival order, so only the set is fixed; a ROM-boot broadcast heard on one
    # interface must not be listed under another.
    assert sorted(parse_device_list(reply.payload)) == sorted([
        (SCP, "lab0", device_mac(1, 1)), (SCP, "lab0", device_mac(1, 2)),
        (ROM_V3, "lab1", device_mac(2, 1))])
    assert sorted(discovery_frames(emulator)) == sorted(
        f"discovery if={dev} src={link.host_mac} len=60 vlan=none dst=01:19:a7:52:76:96"
        for dev, link in (("dev0", lab0), ("dev1", lab1)))


@pytest.mark.both_builds
def test_vlan_field_tags_the_discovery_until_a_request_switches_it_off(lab, client, server):
    lab.add_link()
    emulator = start_devices(lab, f"kind=scp,if=dev0,mac={device_mac(1, 1)},vlan=echo",
                             f"kind=rom,if=dev0,mac={device_mac(2, 1)},version=2,vlan=10,period=0.3")
    tagged = discover(client, b"\xf0\x0a")  # the top 4 bits are not part of the VLAN id
    assert sorted(parse_device_list(tagged.payload)) == [(ROM_V2, "lab0", device_mac(2, 1)),
                                                         (SCP, "lab0", device_mac(1, 1))]
    untagged = discover(client, b"\x00\x00")
    assert sorted(parse_device_list(untagged.payload)) == sorted(parse_device_list(tagged.payload))
    frames = [line.split(" len=")[1] for line in discovery_frames(emulator)]
    assert frames == ["64 vlan=10 prio=0 dst=01:19:a7:52:76:96",
                      "60 vlan=none dst=01:19:a7:52:76:96"]


@pytest.mark.both_builds
def test_stray_frames_ignored_and_repeated_answers_listed_once(lab, client, server):
    lab0 = lab.add_link()
    start_devices(
        lab,
        # answers addressed to another MAC, and a ROM-boot announcement sent to the host's MAC
        f"kind=scp,if=dev0,mac={device_mac(1, 1)},to=02:74:76:48:00:99",
        f"kind=rom,if=dev0,mac={device_mac(2, 1)},to={lab0.host_mac},period=0.2",
        # the same device answering three times, and announcing itself again and again
        f"kind=scp,if=dev0,mac={device_mac(1, 2)},answers=3",
        f"kind=rom,if=dev0,mac={device_mac(2, 2)},version=1,period=0.1")
    reply = discover(client)
    expected = [(ROM_V2, "lab0", device_mac(2, 2)), (SCP, "lab0", device_mac(1, 2))]
    if server.variant == "pcap":
        # toravhost-pcap classifies what it captures by content alone, whatever the destination
        expected += [(ROM_V3, "lab0", device_mac(2, 1)), (SCP, "lab0", device_mac(1, 1))]
    assert sorted(parse_device_list(reply.payload)) == sorted(expected)


@pytest.mark.both_builds
def test_no_device_anywhere_gives_reply_4(lab, client, server):
    lab.add_link()
    lab.add_link(up=False)
    reply = discover(client)
    assert reply.payload == bytes([REPLY_FAILED])
    assert len(reply.datagrams[0]) == 4


@pytest.mark.both_builds
def test_many_devices_give_a_segmented_reply(lab, client, server):
    for _ in range(3):
        lab.add_link()
    descriptions = [f"kind=scp,if=dev{i % 3},mac={device_mac(0x10 + i % 3, i)}" for i in range(150)]
    start_devices(lab, *descriptions)
    reply = discover(client)
    # 150 entries of 12 bytes behind the code and the count: 1805 bytes, two datagrams
    assert [len(d) for d in reply.datagrams] == [1400, 1805 - 1397]
    assert sorted(parse_device_list(reply.payload)) == sorted(
        (SCP, f"lab{i % 3}", device_mac(0x10 + i % 3, i)) for i in range(150))


@pytest.mark.both_builds
def test_discovery_name_beyond_the_datagram_is_rejected_unrun(lab, client, server):
    lab.add_link()
    emulator = start_devices(lab, f"kind=scp,if=dev0,mac={device_mac(1, 1)}")
    reply = client.exchange(build_request(client.next_seq(), DISCOVER, b"\x09lab0"))
    assert reply.payload == bytes([3])
    assert discovery_frames(emulator) == []


# --- the library directly, with a shortened window -----------------------------------------------

def lab_discover(lab, build, *args):
    """(result line, [device lines], stdout, stderr) of lab_discover run in the host namespace."""
    run = lab.host.run([build.lab_discover, *args], timeout=60)
    assert not any(marker in run.stderr for marker in SANITIZER_MARKERS), run.stderr
    lines = run.stdout.splitlines()
    results = [line for line in lines if line.startswith("result ")]
    assert len(results) == 1, run.stdout + run.stderr
    devices = [tuple(line.split()[1:]) for line in lines if line.startswith("device ")]
    return results[0], devices, run.stdout, run.stderr


def test_single_device_discovery_ends_at_the_first_device(lab, build):
    lab.add_link()
    start_devices(lab, f"kind=scp,if=dev0,mac={device_mac(1, 1)},delay=0.2")
    window_ms = 20000
    result, devices, _, _ = lab_discover(lab, build, "--timeout", str(window_ms), "--single")
    assert devices == [("2", "lab0", lab_mac_of(lab, 0), device_mac(1, 1))]
    assert result.startswith("result 0 ") and result.endswith(" last=same")
    elapsed = int(result.split("ms=")[1].split()[0])
    assert elapsed < window_ms / 4, "the discovery waited out its window after the first device"


def lab_mac_of(lab, index):
    return lab.links[index].host_mac


def test_refused_vlan_settings_leave_the_previous_one(lab, build):
    lab.add_link()
    emulator = start_devices(lab, f"kind=scp,if=dev0,mac={device_mac(1, 1)},vlan=echo")
    _, devices, stdout, _ = lab_discover(lab, build, "--timeout", str(SHORT_WINDOW_MS),
                                         "--vlan", "20", "5", "--vlan", "4095", "0",
                                         "--vlan", "10", "8")
    assert stdout.splitlines()[:3] == ["vlan 20 5 -> 0", "vlan 4095 0 -> -7", "vlan 10 8 -> -7"]
    assert [line.split(" len=")[1] for line in discovery_frames(emulator)] == [
        "64 vlan=20 prio=5 dst=01:19:a7:52:76:96"]
    assert devices == [("2", "lab0", lab_mac_of(lab, 0), device_mac(1, 1))]


def test_unusable_interfaces_are_skipped(lab, build):
    # A down link, a link that carries no Ethernet (tun) and a working link in one namespace.
    lab.add_link()
    lab.add_link(host_ifname="labdown", up=False)
    lab.host.ip("tuntap", "add", "dev", "labtun", "mode", "tun")
    lab.host.ip("link", "set", "labtun", "up")
    start_devices(lab, f"kind=rom,if=dev0,mac={device_mac(2, 1)},version=3,period=0.1")
    result, devices, _, stderr = lab_discover(lab, build, "--timeout", str(SHORT_WINDOW_MS))
    assert result.startswith("result 0 ")
    assert devices == [("1", "lab0", lab_mac_of(lab, 0), device_mac(2, 1))]
    assert "\nUnable to open the interface. labtun is not supported by RAW sockets\n" in stderr
    assert "\nError sending the packet: Network is down\n" in stderr


@pytest.mark.parametrize("name, printed", [
    ("lab1", None),
    ("nosuch0", "\nUnable to open the interface. nosuch0 is not supported by RAW sockets\n"),
])
def test_named_interface_only(lab, build, name, printed):
    lab.add_link()
    lab.add_link()
    start_devices(lab, f"kind=rom,if=dev0,mac={device_mac(2, 1)},period=0.1",
                  f"kind=rom,if=dev1,mac={device_mac(2, 2)},period=0.1")
    result, devices, _, stderr = lab_discover(lab, build, "--timeout", str(SHORT_WINDOW_MS), name)
    assert result.startswith("result 0 ")
    if printed:
        assert devices == [] and printed in stderr
    else:
        assert devices == [("1", "lab1", lab_mac_of(lab, 1), device_mac(2, 2))]
