# SPDX-License-Identifier: MIT
"""The LCMP link of the library on a lab veth, seen from the device side with raw sockets: frames
byte by byte, segmentation, VLAN tags (checked with tshark too), the MTU warning; received frames
through reassembly to callbacks with and without a source filter."""

import struct
import subprocess
import time

import pytest

from conftest import SANITIZER_MARKERS

from toravlab.l2 import L2Socket, mac_bytes, vlan_tag
from toravlab.emulators.lcmp_device import build_frames, mmh

READ_REQ, READ_CNF, WRITE_CNF = 352, 353, 355
OTHER_DEVICE = "02:74:76:44:00:99"


def pattern(length):
    return bytes(i % 251 for i in range(length))


def capture(lab, link):
    return L2Socket(link.device_ifname, netns=lab.devices.name)


def frames_of(sock, count, timeout=5.0):
    frames = []
    deadline = time.monotonic() + timeout
    while len(frames) < count and time.monotonic() < deadline:
        frame = sock.receive(deadline - time.monotonic())
        if frame is not None and frame[12:14] in (b"\x22\xe3", b"\x81\x00"):
            frames.append(frame)
    return frames


def run_helper(lab, build, *args, check=True):
    result = lab.host.run([build.lab_lcmp, *map(str, args)], check=check)
    assert_no_report(result.stderr)
    return result


def assert_no_report(stderr):
    found = [m for m in SANITIZER_MARKERS + ("ThreadSanitizer",) if m in stderr]
    assert not found, stderr


@pytest.fixture
def link(lab):
    return lab.add_link()


@pytest.mark.parametrize("length, sizes", [
    (10, [10]),
    (1496, [1496, 0]),
    (1497, [1496, 1]),
    (23935, [1496] * 15 + [1495]),
])
def test_message_is_cut_into_frames_as_the_wire_has_them(lab, build, link, length, sizes):
    with capture(lab, link) as sock:
        result = run_helper(lab, build, "send", link.host_ifname, link.device_mac,
                            f"{READ_REQ}:{length}")
        assert result.stdout.split()[-1] == "LCMP_ERROR_NONE", result.stdout + result.stderr
        frames = frames_of(sock, len(sizes))
    assert len(frames) == len(sizes)
    payload = b""
    last = len(sizes) - 1
    seq = int(result.stdout.split()[1])
    for index, (frame, size) in enumerate(zip(frames, sizes)):
        assert frame[0:6] == mac_bytes(link.device_mac)
        assert frame[6:12] == mac_bytes(link.host_mac)
        assert frame[12:14] == b"\x22\xe3"
        assert frame[14:22] == mmh(size, READ_REQ, last, index, seq)
        assert frame[18] == (index << 4 | last)
        assert len(frame) == max(60, 22 + size)
        assert frame[22 + size:] == bytes(len(frame) - 22 - size), "zero padding"
        payload += frame[22:22 + size]
    assert payload == pattern(length)


def test_the_first_frame_of_a_small_message_is_60_bytes_with_28_of_padding(lab, build, link):
    with capture(lab, link) as sock:
        run_helper(lab, build, "send", link.host_ifname, link.device_mac, f"{READ_REQ}:10")
        [frame] = frames_of(sock, 1)
    assert len(frame) == 60
    assert frame[14:17] == bytes([10, READ_REQ << 4 & 0xF0, READ_REQ >> 4])
    assert frame[32:] == bytes(28)


def test_too_long_a_message_is_refused_and_sequence_numbers_count_per_opcode(lab, build, link):
    with capture(lab, link) as sock:
        result = run_helper(lab, build, "send", link.host_ifname, link.device_mac,
                            f"{READ_REQ}:23936", f"{READ_REQ}:5", f"{READ_REQ}:5", "354:5",
                            f"{READ_REQ}:5")
        frames = frames_of(sock, 4)
    lines = result.stdout.splitlines()
    assert lines == ["sent 65535 LCMP_ERROR_SENDTO", "sent 0 LCMP_ERROR_NONE",
                     "sent 1 LCMP_ERROR_NONE", "sent 0 LCMP_ERROR_NONE", "sent 2 LCMP_ERROR_NONE"]
    assert "Warning: LCMPPacketSend: num_segments = 23936/1496 = 16 > 16!\n" in result.stderr
    assert [struct.unpack_from("<H", f, 19)[0] for f in frames] == [0, 1, 0, 2]


def write_pcap(path, frames):
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for frame in frames:
            out.write(struct.pack("<IIII", 0, 0, len(frame), len(frame)) + frame)


def test_vlan_tag_on_every_frame_and_the_largest_frame(lab, build, link, tmp_path):
    with capture(lab, link) as sock:
        result = run_helper(lab, build, "--vlan", "100:5", "send", link.host_ifname,
                            link.device_mac, f"{READ_REQ}:1496")
        frames = frames_of(sock, 2)
    assert result.stdout.split()[-1] == "LCMP_ERROR_NONE", result.stderr
    assert [len(f) for f in frames] == [1522, 64]
    for frame in frames:
        assert frame[12:18] == bytes.fromhex("8100a06422e3")
    pcap = tmp_path / "tagged.pcap"
    write_pcap(pcap, frames)
    fields = subprocess.run(["tshark", "-r", str(pcap), "-T", "fields", "-e", "frame.len",
                             "-e", "vlan.priority", "-e", "vlan.id", "-e", "vlan.etype"],
                            capture_output=True, text=True, timeout=60, check=True).stdout
    assert fields.split("\n")[:2] == ["1522\t5\t100\t0x22e3", "64\t5\t100\t0x22e3"]


def test_full_frames_on_a_1500_mtu_link_name_the_interface_once(lab, build):
    link = lab.add_link(mtu=1500)
    result = run_helper(lab, build, "send", link.host_ifname, link.device_mac,
                        f"{READ_REQ}:1496", f"{READ_REQ}:1496", f"{READ_REQ}:1492")
    assert result.stdout.splitlines() == ["sent 0 LCMP_ERROR_SENDTO", "sent 1 LCMP_ERROR_SENDTO",
                                          "sent 2 LCMP_ERROR_NONE"]
    mtu_lines = [line for line in result.stderr.splitlines() if "MTU" in line]
    assert mtu_lines == [f"Warning: LCMPPacketSegmentSend: {link.host_ifname} refused a 1518-byte "
                         "frame: its MTU is 1500, full LCMP frames need an MTU of 1504"]
    assert "Warning: LCMPPacketSegmentSend: sendto error (90,Message too long)" in result.stderr


# ---- receiving ----

class Listener:
    """lab_lcmp listen: callbacks installed in the given order, one output line per call."""

    def __init__(self, lab, build, link, callbacks, ms=3000):
        self.process = lab.host.start([build.lab_lcmp, "listen", link.host_ifname, str(ms),
                                       *callbacks], name="lcmp-listen")
        self.process.wait_for_text("ready", 10)

    def calls(self, count, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            lines = [l.split() for l in self.process.stdout().splitlines() if l.startswith("cb ")]
            if len(lines) >= count or time.monotonic() > deadline:
                return [(int(l[1]), l[2], int(l[3]), bytes.fromhex(l[5]) if l[5] != "-" else b"")
                        for l in lines]
            time.sleep(0.02)


def device_sender(lab, link):
    return L2Socket(link.device_ifname, netns=lab.devices.name)


def send_all(sock, frames, gap=0.0):
    for frame in frames:
        sock.send(frame)
        if gap:
            time.sleep(gap)


def test_callbacks_match_source_and_opcode_newest_first(lab, build, link):
    listener = Listener(lab, build, link, [f"{READ_CNF}", f"{READ_CNF}@{link.device_mac}",
                                           f"{WRITE_CNF}"])
    host, dev, other = (mac_bytes(m) for m in (link.host_mac, link.device_mac, OTHER_DEVICE))
    with device_sender(lab, link) as sock:
        send_all(sock, build_frames(host, dev, READ_CNF, b"from-device", 0))
        send_all(sock, build_frames(host, other, READ_CNF, b"from-other", 0))
        send_all(sock, build_frames(host, dev, WRITE_CNF, b"write", 0))
        send_all(sock, build_frames(host, dev, 0x123, b"no-callback", 0))
        calls = listener.calls(4)
    assert [(index, src, data) for index, src, _op, data in calls] == [
        (1, link.device_mac, b"from-device"), (0, link.device_mac, b"from-device"),
        (0, OTHER_DEVICE, b"from-other"),
        (2, link.device_mac, b"write"),
    ]


def test_reassembly_on_the_wire(lab, build, link):
    """Out of order with a duplicate, interleaved sources and opcodes, a tagged segment, a frame
    whose header lies about its length: every whole message is delivered once, joined in order."""
    listener = Listener(lab, build, link, [f"{READ_CNF}", f"{WRITE_CNF}"])
    host, dev, other = (mac_bytes(m) for m in (link.host_mac, link.device_mac, OTHER_DEVICE))
    first = pattern(3000)
    second = bytes(reversed(pattern(2000)))
    third = b"w" * 1600
    a = build_frames(host, dev, READ_CNF, first, 7)                      # 3 segments
    b = build_frames(host, other, READ_CNF, second, 7)                   # same seq, other source
    c = build_frames(host, dev, WRITE_CNF, third, 7, tag=vlan_tag(5))    # same seq, other opcode
    lying = bytearray(build_frames(host, dev, READ_CNF, b"x" * 20, 9)[0])
    lying[14:22] = mmh(1000, READ_CNF, 0, 0, 9)
    with device_sender(lab, link) as sock:
        send_all(sock, [a[2], b[1], a[0], c[1], a[0], bytes(lying), b[0], a[1], c[0]])
        calls = listener.calls(3)
    delivered = sorted((index, src, data) for index, src, _op, data in calls)
    assert delivered == sorted([(0, link.device_mac, first), (0, OTHER_DEVICE, second),
                                (1, link.device_mac, third)])


def test_a_message_missing_a_segment_ages_out_after_50_ms(lab, build, link):
    listener = Listener(lab, build, link, [f"{READ_CNF}"])
    host, dev = mac_bytes(link.host_mac), mac_bytes(link.device_mac)
    old = build_frames(host, dev, READ_CNF, pattern(1600), 3)
    with device_sender(lab, link) as sock:
        sock.send(old[0])
        time.sleep(0.2)
        sock.send(build_frames(host, dev, READ_CNF, b"tick", 4)[0])  # ages the store
        sock.send(old[1])   # alone now: the message cannot complete
        fresh = build_frames(host, dev, READ_CNF, pattern(1600), 5)
        send_all(sock, fresh)
        calls = listener.calls(2)
        time.sleep(0.2)
        calls = listener.calls(3, timeout=0)
    assert [data for _i, _s, _o, data in calls] == [b"tick", pattern(1600)]


def test_socket_end_frees_everything_and_a_new_link_opens(lab, build, link):
    """Two listens in a row in one namespace: the second opens its own socket and thread and
    receives; the first left no callback behind (it would print)."""
    host, dev = mac_bytes(link.host_mac), mac_bytes(link.device_mac)
    for attempt in range(2):
        listener = Listener(lab, build, link, [f"{READ_CNF}"], ms=500)
        with device_sender(lab, link) as sock:
            sock.send(build_frames(host, dev, READ_CNF, b"attempt%d" % attempt, attempt)[0])
            calls = listener.calls(1)
        assert [data for *_x, data in calls] == [b"attempt%d" % attempt]
        listener.process.wait(10)
        assert "ended" in listener.process.stdout()
        assert_no_report(listener.process.stderr())


def test_without_raw_socket_privileges_the_link_does_not_open(lab, build, link):
    result = lab.host.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           "--inh-caps=-all", "--bounding-set=-all", build.lab_lcmp, "send",
                           link.host_ifname, link.device_mac, f"{READ_REQ}:1"], check=False)
    assert result.stdout.strip() == "init LCMP_ERROR_SOCKET_NOT_OPENED"
