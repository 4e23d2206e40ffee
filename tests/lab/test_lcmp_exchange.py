# SPDX-License-Identifier: MIT
"""LCMP exchanges of the library against the independent device emulator on a lab veth: unicast
reads, writes and controls (plain and enciphered with both key derivations), multicast
collection from two devices, transaction ids, completion at the end marker, faults the device
injects, VLAN tags both ways, notifications, and a flood of malformed frames."""

import json
import struct
import time

import pytest

from conftest import SANITIZER_MARKERS
from toravlab.l2 import L2Socket, mac_bytes
from toravlab.emulators.lcmp_device import build_frames, parse_frame

EMULATOR = "toravlab.emulators.lcmp_device"
INFO = "0:713a020000"
DATAMODEL = "32:00"
READ_A_B = "35:0500010a412e42"          # a READ_REQ value naming A.B
REQUEST = [INFO, DATAMODEL, READ_A_B]
# What the echoing device answers to REQUEST: INFO, DATAMODEL, READ_RESP with the same bytes (the
# end marker is empty and therefore not listed).
ANSWER = [(0, "713a020000"), (32, "00"), (36, "0500010a412e42")]
TIMEOUT_MS = 400
REPORT_MARKERS = SANITIZER_MARKERS + ("ThreadSanitizer",)


@pytest.fixture
def link(lab):
    return lab.add_link()


def start_device(lab, link, *args, name="lcmp-device"):
    device = lab.devices.start_python(EMULATOR, [link.device_ifname, *map(str, args)], name=name)
    device.wait_for_text("ready", 10)
    return device


class Outcome:
    """What one lab_lcmp run printed: per exchange its result, time and values."""

    def __init__(self, completed):
        self.stdout, self.stderr = completed.stdout, completed.stderr
        self.exchanges = []
        for line in completed.stdout.splitlines():
            parts = line.split()
            if parts[0] == "result":
                self.exchanges.append({"result": parts[1], "values": []})
            elif parts[0] == "value":
                self.exchanges[-1]["values"].append(
                    (parts[1], int(parts[2]), int(parts[3]), "" if parts[4] == "-" else parts[4]))
        for marker in REPORT_MARKERS:
            assert marker not in self.stderr, self.stderr

    @property
    def result(self):
        return self.exchanges[-1]["result"]

    def values(self, index=-1):
        """[(type, hex)] of an exchange."""
        return [(t, v) for _src, t, _rt, v in self.exchanges[index]["values"]]


def exchange(lab, build, kind, dest, values=REQUEST, *options, timeout=TIMEOUT_MS):
    completed = lab.host.run([build.lab_lcmp, "--timeout", str(timeout), *map(str, options), kind,
                              "lab0", dest, *values], check=False, timeout=60)
    return Outcome(completed)


def requests(device):
    return [json.loads(line.split(" ", 1)[1]) for line in device.stdout().splitlines()
            if line.startswith("request ")]


@pytest.mark.parametrize("options, hash_seen", [
    ((), None),
    (("--password", "s3cret"), "sha256"),
    (("--password", "s3cret", "--hash", "legacy"), "legacy"),
    (("--password", "12345678", "--hash", "legacy"), "legacy"),  # K1 = K2 = K3
])
def test_unicast_read_returns_the_device_values(lab, build, link, options, hash_seen):
    password = options[1] if options else None
    device = start_device(lab, link, *(("--password", password) if password else ()))
    outcome = exchange(lab, build, "read", link.device_mac, REQUEST, *options)
    assert outcome.result == "LCMP_ERROR_NONE", outcome.stderr
    assert outcome.values() == ANSWER
    assert all(src == link.device_mac for src, *_ in outcome.exchanges[0]["values"])
    [request] = requests(device)
    assert request["hash"] == hash_seen
    assert request["opcode"] == 352 and request["control"] == 3
    assert request["host_mac"] == link.host_mac and request["dst"] == link.device_mac
    assert [[t, v] for t, v in request["values"]] == [[0, "713a020000"], [32, "00"],
                                                      [35, "0500010a412e42"]]


def test_a_device_that_knows_only_the_legacy_key_does_not_answer_the_sha256_request(lab, build, link):
    device = start_device(lab, link, "--password", "s3cret", "--hashes", "legacy")
    outcome = exchange(lab, build, "read", link.device_mac, REQUEST, "--password", "s3cret")
    assert outcome.result == "LCMP_ERROR_UNICAST_READ_TIMEOUT"
    assert "Warning: device did not reply in time" in outcome.stderr
    assert "undecipherable" in device.stdout()


def test_write_and_control_use_their_opcodes_and_control_is_never_enciphered(lab, build, link):
    device = start_device(lab, link, "--password", "pw")
    write = exchange(lab, build, "write", link.device_mac,
                     [INFO, DATAMODEL, "33:0500010a412e420300000207"], "--password", "pw")
    assert write.result == "LCMP_ERROR_NONE", write.stderr
    assert write.values()[-1] == (34, "0500010a412e420300000207")
    control = exchange(lab, build, "control", link.device_mac, ["19:0102"], "--password", "pw")
    assert control.result == "LCMP_ERROR_NONE", control.stderr
    assert control.values() == [(19, "0102")]
    seen = requests(device)
    assert [(r["opcode"], r["hash"]) for r in seen] == [(354, "sha256"), (356, None)]


@pytest.mark.both_builds
def test_long_request_and_long_answer_travel_segmented(lab, build, link):
    device = start_device(lab, link, "--password", "pw", "--reorder", "--handler-args",
                          json.dumps({"extra": [[36, 5000]]}))
    big = "35:" + bytes(i % 256 for i in range(2000)).hex()
    outcome = exchange(lab, build, "read", link.device_mac, [INFO, DATAMODEL, big],
                       "--password", "pw")
    assert outcome.result == "LCMP_ERROR_NONE", outcome.stderr
    values = outcome.values()
    assert values[2] == (36, big[3:])
    assert values[3] == (36, bytes((i % 251) for i in range(5000)).hex())
    assert requests(device)[0]["values"][2][1] == big[3:]


def test_answer_in_two_confirmations_completes_at_the_end_marker(lab, build, link):
    start_device(lab, link, "--password", "pw", "--confirmations", "2", "--handler-args",
                 json.dumps({"end_marker": "00"}))
    outcome = exchange(lab, build, "read", link.device_mac, REQUEST, "--password", "pw")
    assert outcome.result == "LCMP_ERROR_NONE", outcome.stderr
    # Enciphered, each confirmation carries the clear head and its part after the marker.
    assert outcome.values() == ANSWER + ANSWER[:2] + [(38, "00")]


def test_unicast_without_end_marker_times_out_keeping_the_values(lab, build, link):
    start_device(lab, link, "--handler-args", json.dumps({"end_marker": None}))
    started = time.monotonic()
    outcome = exchange(lab, build, "read", link.device_mac, REQUEST, timeout=300)
    assert outcome.result == "LCMP_ERROR_UNICAST_READ_TIMEOUT"
    assert time.monotonic() - started >= 0.3  # the whole time-out was waited for
    assert outcome.values() == ANSWER


def test_multicast_collects_every_device_for_the_whole_time_out(lab, build, link):
    fast, slow = "02:74:76:44:01:01", "02:74:76:44:01:02"
    start_device(lab, link, "--mac", fast, "--delay", "20", name="fast")
    start_device(lab, link, "--mac", slow, "--delay", "150", name="slow")
    started = time.monotonic()
    outcome = exchange(lab, build, "read", "multicast", REQUEST, timeout=500)
    assert time.monotonic() - started >= 0.5
    assert outcome.result == "LCMP_ERROR_NONE"
    by_source = {}
    for src, vtype, response_ms, value in outcome.exchanges[0]["values"]:
        by_source.setdefault(src, []).append((vtype, value, response_ms))
    assert sorted(by_source) == [fast, slow]
    for src in (fast, slow):
        assert [(t, v) for t, v, _ in by_source[src]] == ANSWER
    assert by_source[fast][0][2] < by_source[slow][0][2], "each device has its own response time"


def test_broadcast_with_nobody_answering_is_no_error(lab, build, link):
    outcome = exchange(lab, build, "read", "broadcast", REQUEST, timeout=200)
    assert outcome.result == "LCMP_ERROR_NONE"
    assert outcome.values() == []


@pytest.mark.both_builds
def test_transaction_ids_change_and_a_foreign_one_is_ignored(lab, build, link):
    device = start_device(lab, link, "--corrupt", "tid")
    outcome = exchange(lab, build, "read", link.device_mac, REQUEST, "--repeat", "2")
    assert [e["result"] for e in outcome.exchanges] == ["LCMP_ERROR_NONE"] * 2
    assert outcome.values(0) == ANSWER and outcome.values(1) == ANSWER
    tids = [r["tid"] for r in requests(device)]
    assert tids[1] != tids[0]
    assert (f"Warning: Discard data, bad Transaction ID (RX {(tids[0] + 1) % 65536} != "
            f"TX {tids[0]}).") in outcome.stderr


@pytest.mark.parametrize("mode", ["overlong", "lying-value", "short", "mmh-overlong", "garbage",
                                  "bad-cipher"])
def test_malformed_confirmations_do_not_complete_the_exchange(lab, build, link, mode):
    """A broken confirmation first, the good one after: the good one completes the read."""
    start_device(lab, link, "--password", "pw", "--corrupt", mode)
    outcome = exchange(lab, build, "read", link.device_mac, REQUEST, "--password", "pw")
    assert outcome.result == "LCMP_ERROR_NONE", outcome.stderr
    assert outcome.values()[-len(ANSWER):] == ANSWER


@pytest.mark.parametrize("mode", ["overlong", "short", "bad-cipher", "tid"])
def test_only_malformed_confirmations_time_out(lab, build, link, mode):
    start_device(lab, link, "--password", "pw", "--corrupt", mode, "--corrupt-only")
    outcome = exchange(lab, build, "read", link.device_mac, REQUEST, "--password", "pw",
                       timeout=250)
    assert outcome.result == "LCMP_ERROR_UNICAST_READ_TIMEOUT"


@pytest.mark.both_builds
def test_dropped_duplicated_and_late_answers(lab, build, link):
    """First request dropped (time-out), second answered twice (values once), third answered
    after the time-out: its late confirmation must not complete the fourth."""
    device = start_device(lab, link, "--drop", "1", "--duplicate")
    outcome = exchange(lab, build, "read", link.device_mac, REQUEST, "--repeat", "2")
    assert [e["result"] for e in outcome.exchanges] == ["LCMP_ERROR_UNICAST_READ_TIMEOUT",
                                                        "LCMP_ERROR_NONE"]
    assert outcome.values(0) == [] and outcome.values(1) == ANSWER
    device.stop()
    start_device(lab, link, "--delay", "300", name="late")
    late = exchange(lab, build, "read", link.device_mac, REQUEST, "--repeat", "2", timeout=200)
    assert [e["result"] for e in late.exchanges] == ["LCMP_ERROR_UNICAST_READ_TIMEOUT"] * 2


@pytest.mark.both_builds
def test_vlan_tags_both_ways(lab, build, link):
    device = start_device(lab, link, "--vlan", "100:5")
    outcome = exchange(lab, build, "read", link.device_mac, REQUEST, "--vlan", "100:5")
    assert outcome.result == "LCMP_ERROR_NONE", outcome.stderr
    assert outcome.values() == ANSWER
    assert requests(device)[0]["tci"] == 5 * 8192 + 100


def test_notification_body_and_what_reaches_the_notify_callback(lab, build, link):
    with L2Socket(link.device_ifname, netns=lab.devices.name) as sock:
        process = lab.host.start([build.lab_lcmp, "notify", "lab0", link.device_mac, "1500",
                                  "21:0102", "22:030405"], name="notify")
        deadline = time.monotonic() + 5
        seg = None
        while time.monotonic() < deadline:
            frame = sock.receive(deadline - time.monotonic())
            seg = parse_frame(frame) if frame else None
            if seg and seg.opcode == 358:
                break
        assert seg is not None and seg.opcode == 358
        body = seg.data
        assert len(body) == 17
        values_length, tid = struct.unpack_from("<HH", body, 1)
        assert (body[0], values_length, body[5]) == (3, 11, 1)
        assert body[6:] == bytes.fromhex("1502000102" "1603000304" "05")
        host, dev = mac_bytes(link.host_mac), mac_bytes(link.device_mac)
        reply = struct.pack("<BHH", 3, 5, tid) + bytes.fromhex("1502000a0b")
        other_tid = struct.pack("<BHH", 3, 5, tid ^ 0x100) + bytes.fromhex("1502000c0d")
        indication = struct.pack("<BHHB", 3, 4, tid, 0) + bytes.fromhex("16010077")
        for opcode, payload in ((359, other_tid), (359, reply), (358, indication)):
            sock.send(build_frames(host, dev, opcode, payload, 0)[0])
        process.wait_for_text("notified 22:77", 5)
    lines = [l for l in process.stdout().splitlines() if l.startswith("notified")]
    assert lines == ["notified 21:0a0b", "notified 22:77"]
    assert "result LCMP_ERROR_NONE" in process.stdout().splitlines()


def test_flood_of_malformed_frames(lab, build, link):
    """100,000 malformed or truncated frames and never-completed segments from many sources at the
    receive thread while a link is open: no crash or sanitizer report, memory flat, and a correct
    read right after."""
    start_device(lab, link)
    done = lab.log_dir / "flood-done"
    # No allocator quarantine, so that the resident size shows what the library keeps (freed
    # blocks would otherwise be held back by the sanitizer up to its quarantine size).
    helper = lab.host.start([build.lab_lcmp, "--timeout", "1000", "soak", "lab0", link.device_mac,
                             str(done), *REQUEST], name="soak",
                            env={"ASAN_OPTIONS": "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=1"})
    helper.wait_for_text("ready", 20)
    host = mac_bytes(link.host_mac)
    frames = flood_frames(host, 100_000)
    after_round = []
    with L2Socket(link.device_ifname, netns=lab.devices.name) as sock:
        for start in (0, 50_000):
            for frame in frames[start:start + 50_000]:
                sock.send(frame)
            time.sleep(0.6)  # the helper samples its resident size every 200 ms
            after_round.append(latest_rss(helper))
    done.write_text("")
    helper.wait(30)
    rss = [int(l.split()[1]) for l in helper.stdout().splitlines() if l.startswith("rss ")]
    outcome = Outcome(type("Run", (), {"stdout": helper.stdout(), "stderr": helper.stderr()}))
    assert [e["result"] for e in outcome.exchanges] == ["LCMP_ERROR_NONE"] * 2, helper.stderr()
    assert outcome.values(0) == ANSWER and outcome.values(1) == ANSWER
    print(f"resident size (kB): after the first read {rss[0]}, after 50,000 frames "
          f"{after_round[0]}, after 100,000 {after_round[1]}, max {max(rss)}")
    # Bounded: the store holds at most 64 messages, whatever the flood; the second half of the
    # flood finds everything it needs already allocated.
    assert max(rss) - rss[0] < 4 * 1024, f"resident size grew: {rss}"
    assert after_round[1] - after_round[0] < 512, f"resident size still growing: {rss}"


def latest_rss(process):
    lines = [l for l in process.stdout().splitlines() if l.startswith("rss ")]
    return int(lines[-1].split()[1])


def flood_frames(host, count):
    """Truncated frames, headers that claim more than the frame, random payloads, and segments of
    messages that never complete from thousands of sources; deterministic."""
    import random
    rng = random.Random(13)
    frames = []
    # A message of 16 segments (22441 bytes) whose other segments never come.
    template = build_frames(host, bytes(6), 353, bytes(1496 * 15 + 1), 0)
    for i in range(count):
        src = bytes([0x02, 0xAA, 0, (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF])
        head = host + src + b"\x22\xe3"
        kind = i % 4
        if kind == 0:    # truncated inside the header
            frames.append(head + bytes(rng.randrange(0, 8)))
        elif kind == 1:  # the header claims more than the frame holds
            word = 0xFFF | 353 << 12
            frames.append(head + bytes([word & 0xFF, word >> 8 & 0xFF, word >> 16, 0, 0, 0, 0,
                                        0x10]) + bytes(38))
        elif kind == 2:  # one segment of a message from a new source
            frames.append(host + src + template[rng.randrange(15)][12:])
        else:            # random MMH and payload
            frames.append(head + bytes(rng.randrange(256) for _ in range(rng.randrange(8, 120))))
    return frames
