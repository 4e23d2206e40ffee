# SPDX-License-Identifier: MIT
"""The firmware server's library settings that the command server leaves alone (time-outs, MAC
assignment, test modes), through the lab_fwserver helper run in the lab's host namespace against
an emulated device."""

import re

import pytest

from fwlab import FwDevice, boot_image, random_file

RESULT = re.compile(r"state (\d+) error (-?\d+) sent (\d+) total (\d+) retransmissions (\d+) elapsed_ms (\d+)")
CHUNKS = [(bytes.fromhex("00100000"), bytes(range(256)) * 8)]
ENTRY = bytes.fromhex("00100040")
# Short time-outs: acknowledgement 50 ms, the long waits of later attempts 1 s.
FAST = ["--retransmission-ms", "50", "--osup-s", "1", "--flash-erase-s", "1", "--announce-s", "5"]


@pytest.fixture
def link(lab):
    return lab.add_link()


def run(lab, build, *args, timeout=60):
    result = lab.host.run([build.lab_fwserver, *FAST, *map(str, args)], timeout=timeout)
    match = RESULT.search(result.stdout)
    assert match, result.stdout + result.stderr
    assert "runtime error" not in result.stderr, result.stderr  # undefined behaviour, reported and survived
    return dict(zip(("state", "error", "sent", "total", "retransmissions", "elapsed_ms"), map(int, match.groups())))


def data_sequences(device, phase=None):
    return [f["seq"] for f in device.frames() if f["subtype"] == 3 and (phase is None or f["phase"] == phase)]


@pytest.mark.parametrize("never, sends", [(2, [1, 2, 2, 2, 2, 2]), (1, [1] * 5)])
def test_unacknowledged_data_frame_is_sent_five_times(lab, build, link, tmp_path, never, sends):
    # Frame 1 waits for the flash erase on its retransmissions, later frames for the long time-out
    # on their last two: both shortened here to 1 s.
    random_file(tmp_path / "fw.bin", 4096)
    device = FwDevice(lab, link, tmp_path / "dev", args=["--fault", f"never:data:{never}"])
    result = run(lab, build, "upgrade", link.host_ifname, tmp_path / "fw.bin", link.device_mac)
    assert (result["state"], result["error"], result["retransmissions"]) == (6, -6, 4)
    assert data_sequences(device) == sends
    assert not [f for f in device.frames() if f["subtype"] == 5]


def test_announcement_only_from_the_named_device(lab, build, link, tmp_path):
    random_file(tmp_path / "fw.bin", 1000)
    FwDevice(lab, link, tmp_path / "dev")
    result = run(lab, build, "--announce-s", 1, "upgrade", link.host_ifname, tmp_path / "fw.bin", "02:00:00:00:00:01")
    assert (result["state"], result["error"]) == (6, -6)


def test_upgrade_of_a_device_in_rom_boot_is_refused(lab, build, link, tmp_path):
    random_file(tmp_path / "fw.bin", 1000)
    FwDevice(lab, link, tmp_path / "dev", mode="rom")
    assert run(lab, build, "upgrade", link.host_ifname, tmp_path / "fw.bin")["error"] == -10


@pytest.mark.parametrize("args, expected", [
    (["--random-mac"], r"02:3a:71:01:[0-9a-f]{2}:[0-9a-f]{2}"),
    (["--rom-mac", "02:aa:bb:cc:dd:ee"], "02:aa:bb:cc:dd:ee"),
    (["--rom-mac", "02:aa:bb:cc:dd:ee", "--random-mac"], "02:aa:bb:cc:dd:ee"),  # the ROM MAC wins
])
def test_assigned_mac(lab, build, link, tmp_path, args, expected):
    random_file(tmp_path / "loader.bin", 3000)
    boot_image(tmp_path / "image.bin", CHUNKS, ENTRY)
    device = FwDevice(lab, link, tmp_path / "dev", mode="rom", args=["--rom-version", 3, "--rom-subversion", 1])
    result = run(lab, build, *args, "ethboot", link.host_ifname, tmp_path / "loader.bin", tmp_path / "image.bin")
    assert (result["state"], result["error"]) == (5, 0)
    summary = device.summary()
    assert re.fullmatch(expected, summary["assigned_mac"])
    assert {f["dst"] for f in device.frames() if f["phase"] not in ("rom",)} == {summary["assigned_mac"]}


@pytest.mark.parametrize("mode, operation, error, sent", [
    (1, "upgrade", -21, 2048),     # half of a 4096-byte file
    (2, "ethboot", -21, 1952),     # loader of 3000 bytes in 976-byte frames: past half after two
    (1, "ethboot", -21, 1024),     # half of the 2048-byte chunk
])
def test_test_modes_stop_half_way(lab, build, link, tmp_path, mode, operation, error, sent):
    random_file(tmp_path / "fw.bin", 4096)
    random_file(tmp_path / "loader.bin", 3000)
    boot_image(tmp_path / "image.bin", CHUNKS, ENTRY)
    if operation == "upgrade":
        FwDevice(lab, link, tmp_path / "dev")
        args = ["upgrade", link.host_ifname, tmp_path / "fw.bin"]
    else:
        FwDevice(lab, link, tmp_path / "dev", mode="rom", args=["--rom-version", 3])
        args = ["ethboot", link.host_ifname, tmp_path / "loader.bin", tmp_path / "image.bin"]
    result = run(lab, build, "--test-mode", mode, *args)
    assert (result["state"], result["error"], result["sent"]) == (6, error, sent)


@pytest.mark.parametrize("version, error", [(4, -20), (1, 0)])
def test_rom_versions(lab, build, link, tmp_path, version, error):
    random_file(tmp_path / "loader.bin", 500)
    boot_image(tmp_path / "image.bin", CHUNKS, ENTRY)
    device = FwDevice(lab, link, tmp_path / "dev", mode="rom", args=["--rom-version", version])
    result = run(lab, build, "ethboot", link.host_ifname, tmp_path / "loader.bin", tmp_path / "image.bin")
    assert result["error"] == error
    if error == 0:
        assert device.summary()["loader_start_size"] == 236
