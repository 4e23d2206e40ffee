# SPDX-License-Identifier: MIT
"""The firmware server end to end: toravhost driven by its start, stop and status commands over
loopback, an emulated device on the other end of a veth pair."""

import os
import struct

import pytest

from fwlab import (COMMAND_START, COMMAND_STOP, DEFAULT_ASSIGNED_MAC, ERROR, IDLE, REPLY_DONE,
                   REPLY_REJECTED, SUCCESSFUL, UPLOADING, FwDevice, boot_image, mkfifo,
                   random_file, start_body, status, wait_finished)

FINISH_TIMEOUT = 20
LOADER_SIZE = 5000
CHUNKS = [(bytes.fromhex("00100000"), os.urandom(3000)), (bytes.fromhex("00800000"), os.urandom(1024))]
ENTRY = bytes.fromhex("00100040")


@pytest.fixture
def link(lab):
    return lab.add_link()


def start(client, body):
    return client.request(COMMAND_START, body).code


def upgrade(client, link, path, **kwargs):
    return start(client, start_body(link.host_ifname, path, device_mac=link.device_mac, **kwargs))


def frames_of(device, subtype, phase=None):
    return [f for f in device.frames() if f["subtype"] == subtype and (phase is None or f["phase"] == phase)]


def data_sequences(device, phase=None):
    return [f["seq"] for f in frames_of(device, 3, phase)]


def test_upgrade_delivers_the_file_intact_and_reports_progress(server, client, lab, link, tmp_path):
    firmware = random_file(tmp_path / "fw.bin", 300 * 1024 + 77)
    # Slow acknowledgements, so that the polls see the transfer half-way.
    device = FwDevice(lab, link, tmp_path / "dev", args=["--ack-delay-ms", 2])
    assert status(client) == (IDLE, 0, 0)
    assert upgrade(client, link, tmp_path / "fw.bin") == REPLY_DONE
    final, seen = wait_finished(client, FINISH_TIMEOUT)

    assert final == (SUCCESSFUL, len(firmware), len(firmware))
    assert any(s == UPLOADING and 0 < up < total == len(firmware) for s, up, total in seen), seen
    uploaded = [up for _s, up, _t in seen]
    assert uploaded == sorted(uploaded), "the uploaded count never goes back"
    summary = device.summary()
    assert device.received("upgrade.bin") == firmware and summary["mismatches"] == 0
    frames = frames_of(device, 3)
    count = -(-len(firmware) // 1024)
    assert [f["seq"] for f in frames] == list(range(1, count + 1))
    assert all(f["size"] == 1076 and f["plen"] == 1024 and f["length_field"] == 1062 for f in frames[:-1])
    assert frames[-1]["plen"] == 77 and frames[-1]["size"] == 129
    ends = [(f["subtype"], f["size"], f["length_field"]) for f in device.frames() if f["subtype"] in (1, 5)]
    assert ends == [(1, 60, 46), (5, 60, 46)]
    assert {f["dst"] for f in device.frames()} == {link.device_mac}
    assert {f["src"] for f in device.frames()} == {link.host_mac}
    # Polls after the end keep returning the final state.
    assert status(client) == final


@pytest.mark.parametrize("fault, sent_twice", [
    ("drop:data:5", [5]),           # retransmitted after the acknowledgement time-out
    ("wrongonly:data:3", [3]),      # an acknowledgement of another frame does not count
    ("wrongseq:data:4", []),        # ... and is passed over when the right one follows
    ("dup:data:*:20", []),          # duplicated acknowledgements do not confuse later frames
    ("delay:data:6:300", []),       # late, but within the time-out
    ("drop:start:*", []),
    ("drop:end:*", []),
    ("drop:data:1", [1]),           # the first frame: retransmitted after the short time-out
])
def test_upgrade_survives_acknowledgement_faults(server, client, lab, link, tmp_path, fault, sent_twice):
    firmware = random_file(tmp_path / "fw.bin", 10 * 1024 + 5)
    device = FwDevice(lab, link, tmp_path / "dev", args=["--fault", fault])
    assert upgrade(client, link, tmp_path / "fw.bin") == REPLY_DONE
    assert wait_finished(client, FINISH_TIMEOUT)[0] == (SUCCESSFUL, len(firmware), len(firmware))
    assert device.received("upgrade.bin") == firmware and device.summary()["mismatches"] == 0
    sequences = data_sequences(device)
    assert sorted(sequences) == sorted(list(range(1, 12)) + sent_twice)


def test_stop_during_the_data_phase_ends_in_error(server, client, lab, link, tmp_path):
    firmware = random_file(tmp_path / "fw.bin", 400 * 1024)
    device = FwDevice(lab, link, tmp_path / "dev", args=["--ack-delay-ms", 10])
    assert upgrade(client, link, tmp_path / "fw.bin") == REPLY_DONE
    while status(client)[1] < 10 * 1024:
        pass
    assert client.request(COMMAND_STOP).datagrams[0][3:] == bytes([REPLY_DONE])
    final, _ = wait_finished(client, 5)
    assert final[0] == ERROR and 0 < final[1] < len(firmware)
    assert not frames_of(device, 5), "no end frame after a stop"
    assert max(data_sequences(device)) < len(firmware) // 1024


def test_stop_right_after_the_start_is_not_lost(server, client, lab, link, tmp_path):
    """The stop arrives while the operation thread may still be starting: it must still end the
    operation before any data frame goes out."""
    random_file(tmp_path / "fw.bin", 64 * 1024)
    device = FwDevice(lab, link, tmp_path / "dev")
    assert upgrade(client, link, tmp_path / "fw.bin") == REPLY_DONE
    assert client.request(COMMAND_STOP).datagrams[0][3:] == bytes([REPLY_DONE])
    final, _ = wait_finished(client, 5)
    assert final[0] == ERROR and final[1] == 0
    assert not data_sequences(device), "data frames sent after a stop"


def test_start_while_running_is_refused_and_leaves_the_operation_alone(server, client, lab, link, tmp_path):
    firmware = random_file(tmp_path / "fw.bin", 100 * 1024)
    device = FwDevice(lab, link, tmp_path / "dev", args=["--ack-delay-ms", 3, "--again"])
    assert upgrade(client, link, tmp_path / "fw.bin") == REPLY_DONE
    assert upgrade(client, link, tmp_path / "fw.bin", vlan=7) == REPLY_REJECTED
    assert wait_finished(client, FINISH_TIMEOUT)[0][0] == SUCCESSFUL
    assert device.received("upgrade.bin") == firmware
    assert {f["tci"] for f in device.frames()} == {None}, "the refused start changed the VLAN tag"
    assert "VLAN" not in server.process.stdout()
    # Once it has ended, a new start is taken.
    assert upgrade(client, link, tmp_path / "fw.bin") == REPLY_DONE
    assert wait_finished(client, FINISH_TIMEOUT)[0][0] == SUCCESSFUL


def test_vlan_tagged_upgrade(server, client, lab, link, tmp_path):
    firmware = random_file(tmp_path / "fw.bin", 20 * 1024)
    device = FwDevice(lab, link, tmp_path / "dev", args=["--vlan", 100])
    # Only the low 12 bits of the field are the VLAN id.
    assert upgrade(client, link, tmp_path / "fw.bin", vlan=0xF000 | 100) == REPLY_DONE
    assert wait_finished(client, FINISH_TIMEOUT)[0][0] == SUCCESSFUL
    assert device.received("upgrade.bin") == firmware
    assert {f["tci"] for f in device.frames()} == {100}
    assert server.process.stdout().endswith("VLAN 100\n")


@pytest.mark.parametrize("version, subversion, frame_size, assigns", [
    (2, 0, 236, False),
    (3, 1, 1004, True),
    (3, 0, 1004, False),
])
def test_ethernet_boot(server, client, lab, link, tmp_path, version, subversion, frame_size, assigns):
    loader = random_file(tmp_path / "loader.bin", LOADER_SIZE, seed=7)
    boot_image(tmp_path / "image.bin", CHUNKS, ENTRY)
    device = FwDevice(lab, link, tmp_path / "dev", mode="rom",
                      args=["--rom-version", version, "--rom-subversion", subversion])
    body = start_body(link.host_ifname, tmp_path / "image.bin", loader=tmp_path / "loader.bin")
    assert start(client, body) == REPLY_DONE
    final, _seen = wait_finished(client, FINISH_TIMEOUT)
    # The counters describe the last chunk.
    assert final == (SUCCESSFUL, 1024, 1024)

    summary = device.summary()
    assert device.received("loader.bin")[:LOADER_SIZE] == loader
    payload = frame_size - 28
    loader_frames = frames_of(device, 3, "loader")
    assert {f["size"] for f in loader_frames} == {frame_size}
    assert [f["plen"] for f in loader_frames] == [payload] * (LOADER_SIZE // payload) + [LOADER_SIZE % payload]
    assert summary["loader_start_size"] == frame_size
    assert [f["size"] for f in frames_of(device, 5, "loader")] == [frame_size]
    if assigns:
        assert summary["loader_start_dst"] == "ff:ff:ff:ff:ff:ff"
        assert summary["assigned_mac"] == DEFAULT_ASSIGNED_MAC
        later = [f for f in device.frames() if f["phase"] != "rom"]
        assert {f["dst"] for f in later} == {DEFAULT_ASSIGNED_MAC}
    else:
        assert summary["loader_start_dst"] == link.device_mac and summary["assigned_mac"] is None

    assert [(c["load"], c["size"]) for c in summary["chunks"]] == [(load.hex(), len(data)) for load, data in CHUNKS]
    assert [c["seqs"] for c in summary["chunks"]] == [[1, 2, 3], [4]]
    assert device.received("image.bin") == b"".join(data for _load, data in CHUNKS)
    assert [f["plen"] for f in frames_of(device, 3, "fw")] == [1024, 1024, 952, 1024]
    assert summary["entry"] == ENTRY.hex()
    assert [(f["size"], f["plen"]) for f in frames_of(device, 0x0E) + frames_of(device, 0x10)] == [(60, 4)] * 3


def test_loader_frame_never_acknowledged_is_sent_five_times(server, client, lab, link, tmp_path):
    random_file(tmp_path / "loader.bin", LOADER_SIZE)
    boot_image(tmp_path / "image.bin", CHUNKS, ENTRY)
    device = FwDevice(lab, link, tmp_path / "dev", mode="rom", args=["--fault", "never:loaderdata:2"])
    assert start(client, start_body(link.host_ifname, tmp_path / "image.bin", loader=tmp_path / "loader.bin")) == 1
    final, _ = wait_finished(client, FINISH_TIMEOUT)
    assert final[0] == ERROR and final[1] == 208
    assert data_sequences(device, "loader") == [1, 2, 2, 2, 2, 2]


def _fifo(tmp_path):
    return mkfifo(tmp_path / "fifo")


def _directory(tmp_path):
    return tmp_path


@pytest.mark.parametrize("firmware", [
    lambda tmp: tmp / "missing.bin",
    _directory,
    _fifo,                          # would block an ordinary open until a writer came
    lambda tmp: "/dev/zero",        # would never end
], ids=["missing", "directory", "fifo", "device-node"])
def test_unreadable_firmware_is_refused(server, client, lab, link, tmp_path, firmware):
    path = firmware(tmp_path)
    device = FwDevice(lab, link, tmp_path / "dev")
    assert upgrade(client, link, path) == REPLY_REJECTED
    assert status(client) == (IDLE, 0, 0)
    assert not device.frames(), "nothing may be sent for a file that cannot be read"


@pytest.mark.parametrize("chunks, magic, keep", [
    (CHUNKS, bytes.fromhex("AA55AA56"), None),                      # no magic word
    ([(b"\0\0\0\0", bytes(1024), 0x7FFFFFFF)], None, None),       # a chunk past the end of the file
    ([(b"\0\0\0\0", b"", 1)], None, None),                        # a chunk shorter than its own head
    ([(b"\0\0\0\0", bytes(1016))], None, 80 + 8 + 1016),          # the file ends after the chunk
], ids=["magic", "past-end", "short-word", "no-terminator"])
def test_bad_boot_image_ends_in_error(server, client, lab, link, tmp_path, chunks, magic, keep):
    random_file(tmp_path / "loader.bin", 1000)
    data = boot_image(tmp_path / "image.bin", chunks, ENTRY, magic=magic or bytes.fromhex("AA55AA55"))
    if keep:
        (tmp_path / "image.bin").write_bytes(data[:keep])
    device = FwDevice(lab, link, tmp_path / "dev", mode="rom")
    assert start(client, start_body(link.host_ifname, tmp_path / "image.bin", loader=tmp_path / "loader.bin")) == 1
    assert wait_finished(client, FINISH_TIMEOUT)[0][0] == ERROR
    assert device.summary(complete=False)["phase"] == "request", "the loader went through"
    assert not frames_of(device, 0x10), "no entry point for a broken image"


@pytest.mark.parametrize("body, expected", [
    (start_body("lab0", ""), REPLY_REJECTED),                                    # no firmware path
    (bytes([200]) + b"lab0", REPLY_REJECTED),                                    # name past the datagram
    (bytes([4]) + b"lab0" + bytes(8) + struct.pack("!H", 900) + b"/tmp/x", REPLY_REJECTED),  # path past it
    (start_body("lab0", "/tmp/x")[:-2] + struct.pack("!H", 50) + b"/tmp", REPLY_REJECTED),  # loader past it
    (start_body("lab0", "/etc/passwd")[:-2], REPLY_DONE),    # a missing loader length reads as 0: upgrade
], ids=["no-firmware", "long-name", "long-path", "long-loader", "no-loader-length"])
def test_malformed_start_is_refused(server, client, body, expected):
    assert start(client, body) == expected
    if expected == REPLY_REJECTED:
        assert status(client) == (IDLE, 0, 0)
    else:
        # No such interface in the server's namespace: the operation fails, the server goes on.
        assert wait_finished(client, 5)[0] == (ERROR, 0, 0)
