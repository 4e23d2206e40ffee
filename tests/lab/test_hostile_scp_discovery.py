# SPDX-License-Identifier: MIT
"""SCP and MAC discovery against hostile stations on the segment: a station that replays recorded
SCP answers, one that floods discovery answers from made-up addresses, and what an SCP write
leaves in toravhost's memory. The hostile behaviours are the emulators' own options."""

import hashlib
import json
import struct

import pytest

from toravlab import build_request
from toravlab.config_requests import KIND_SCP, SET, config_body, pairs_block

SCP_DEVICE = "toravlab.emulators.scp_device"
DISCOVERY_DEVICES = "toravlab.emulators.discovery_devices"
PASSWORD = "Wipe-me-7f3Kq2zR9"  # 17 bytes: the legacy key material repeats its first 7
NONE, PARAM_OP_FAILED = 0, -16
REPLY_DEVICE_LIST, REPLY_SCP_DATA = 5, 6
DISCOVER = 0
SCP = 2
COMMAND_TIMEOUT = 40
MAX_STDERR_LINES = 10  # a station may provoke a few lines per second, never one per frame


def start_scp_device(lab, link, *options, name):
    device = lab.devices.start_python(
        SCP_DEVICE, ["--ifname", link.device_ifname, "--password", PASSWORD, "--accept", "sha,legacy", *options],
        name=name)
    device.wait_for_text("ready\n", 15)
    return device


def requests_seen(device):
    return [json.loads(line) for line in device.stdout().splitlines() if line.startswith("{")]


# --- SCP: exchange numbers ------------------------------------------------------------------------

@pytest.mark.both_builds
def test_exchange_numbers_differ_across_restarts_and_a_recorded_answer_is_refused(lab, build, tmp_path):
    """Every lab_scp run is a fresh process, as toravhost after a restart. A station that recorded
    one complete set (type query and enciphered confirmation) answers later sets with that
    recording, from the device's own MAC: only an exchange number it could not know stops it."""
    link = lab.add_link()
    recording = tmp_path / "recorded-set.pcap"

    def run_set():
        argv = [build.helper("lab_scp"), "--timeout", "1", "--retries", "3", "set", link.host_ifname,
                link.device_mac, PASSWORD, "NODE.GENERAL.VLAN_ID", "77"]
        run = lab.host.run(argv, timeout=60)
        assert run.stderr.count("\n") <= MAX_STDERR_LINES, run.stderr
        return int(run.stdout.split("result ", 1)[1].split()[0])

    recorder = start_scp_device(lab, link, "--pcap", str(recording), name="recorder")
    assert run_set() == NONE
    recorder.stop()
    recorded_ops = {request["op"] for request in requests_seen(recorder)}

    device = start_scp_device(lab, link, name="device")
    assert run_set() == NONE and run_set() == NONE
    device.stop()
    first_ops = [requests_seen(recorder)[0]["op"]] + [r["op"] for r in requests_seen(device)[0::2]]
    assert len(set(first_ops)) > 1, f"the same exchange numbers after every restart: {first_ops}"

    # A fresh number equals a recorded one by chance once in 256 exchanges: such a run proves
    # nothing either way and is repeated.
    for trial in range(3):
        replayer = start_scp_device(lab, link, "--replay", str(recording), name=f"replayer{trial}")
        result = run_set()
        replayer.stop()
        ops = [request["op"] for request in requests_seen(replayer)]
        assert ops, "the replaying station saw no request"
        if not recorded_ops.intersection(ops):
            assert result != NONE, "a recorded answer was taken for the device's"
            return
    pytest.fail(f"every run reused a recorded exchange number {sorted(recorded_ops)}")


# --- SCP: key material ----------------------------------------------------------------------------

MAX_MAPPING = 1 << 30  # larger writable mappings are a sanitizer's reserved shadow, not data
READ_PIECE = 1 << 22


def secrets_in_memory(pid, secrets):
    """The names of the `secrets` (name -> bytes) found in any writable mapping of process `pid`,
    and the number of bytes searched."""
    found, searched, overlap = set(), 0, max(len(secret) for secret in secrets.values()) - 1
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for line in maps:
            fields = line.split()
            start, end = (int(part, 16) for part in fields[0].split("-"))
            if not fields[1].startswith("rw") or end - start > MAX_MAPPING:
                continue
            tail = b""
            for at in range(start, end, READ_PIECE):
                try:
                    mem.seek(at)
                    piece = tail + mem.read(min(READ_PIECE, end - at))
                except OSError:
                    break  # a mapping that cannot be read, such as [vvar]
                found.update(name for name, secret in secrets.items() if secret in piece)
                searched += len(piece) - len(tail)
                tail = piece[-overlap:]
    return sorted(found), searched


@pytest.mark.parametrize("pairs, keys", [
    # written at once with the SHA-256 key material
    ([("NODE.GENERAL.VLAN_ID", "77")], ["sha"]),
    # one parameter refused: the set runs again with the legacy key material
    ([("NODE.GENERAL.VLAN_ID", "77"), ("SYSTEM.GENERAL.UPTIME", "1")], ["sha", "legacy"]),
], ids=["sha", "sha-then-legacy"])
def test_set_leaves_no_key_material_in_memory(lab, server, client, pairs, keys):
    """Once toravhost has answered a set, neither key material, nor the state the hash kept of it,
    nor the hash's copy of the password is left in its memory."""
    link = lab.add_link()
    device = start_scp_device(lab, link, name="device")
    body = config_body(link.host_ifname, link.device_mac, PASSWORD, kind=KIND_SCP, block=pairs_block(pairs))
    reply = client.request(SET, body, timeout=COMMAND_TIMEOUT)
    assert reply.code == REPLY_SCP_DATA, reply.datagrams
    assert [r["key"] for r in requests_seen(device) if r["code"] == 2] == keys

    digest = hashlib.sha256(PASSWORD.encode()).digest()
    legacy = (PASSWORD.encode() * 2)[:24]
    secrets = {
        "SHA-256 key material": digest,
        "the hash's state words": b"".join(digest[i:i + 4][::-1] for i in range(0, 32, 4)),
        "legacy key material": legacy,
        "the hash's copy of the password": PASSWORD.encode() + b"\x80",
    }
    secrets.update({f"SHA-256 key part {i}": digest[8 * i:8 * i + 8] for i in range(4)})
    found, searched = secrets_in_memory(server.process.pid, secrets)
    assert searched > 300000, "the message buffer alone is larger"
    assert found == []


# --- discovery under a flood ----------------------------------------------------------------------

def strict_device_list(payload):
    """(count, [(type, interface, mac)]) of a device-list reply; the entries must fill it exactly."""
    assert payload[0] == REPLY_DEVICE_LIST, f"reply code {payload[0]}: the real device was not listed"
    count, rest, entries = payload[1], payload[2:], []
    while rest:
        kind, length = rest[0], rest[1]
        assert len(rest) >= 8 + length, f"entry cut short: {rest.hex()}"
        entries.append((kind, rest[2:2 + length].decode(), ":".join(f"{b:02x}" for b in rest[2 + length:8 + length])))
        rest = rest[8 + length:]
    return count, entries


@pytest.mark.both_builds
@pytest.mark.parametrize("fakes", ["1000", "40000,spread=2"], ids=["1000-at-once", "40000-over-2s"])
def test_discovery_flood_keeps_the_reply_whole_and_the_real_device_listed(lab, server, client, fakes):
    lab.add_link()
    real = "02:74:76:44:01:01"
    emulator = lab.devices.start_python(DISCOVERY_DEVICES, ["--device", f"kind=scp,if=dev0,mac={real},fakes={fakes}"])
    emulator.wait_for_text("ready\n", 15)
    reply = client.exchange(build_request(client.next_seq(), DISCOVER, b"\x04lab0" + struct.pack("!H", 0)),
                            timeout=60)
    count, entries = strict_device_list(reply.payload)
    assert count == len(entries) <= 255
    assert (SCP, "lab0", real) in entries
    assert len(set(entries)) == len(entries)
    stderr = server.process.stderr()
    assert stderr.count("\n") <= MAX_STDERR_LINES, stderr
