# SPDX-License-Identifier: MIT
"""The firmware server against local callers and a hostile link: a root toravhost sends only the
files its sender could read, opens nothing that has side effects, refuses what cannot be sent
before the device hears anything, keeps running while a transfer runs, and counts no stranger's
acknowledgement."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from fwlab import (COMMAND_START, ERROR, IDLE, REPLY_DONE, REPLY_REJECTED, SUCCESSFUL, FwDevice,
                   random_file, start_body, status, wait_finished, wait_for)
from toravlab.netns import LAB_DIR
from toravlab.tools import PYTHON

NOBODY = 65534
REPLY_FAILED = 4
FINISH_TIMEOUT = 20


@pytest.fixture
def link(lab):
    return lab.add_link()


@pytest.fixture
def public_dir():
    """A directory every user may search (the test's own tmp_path lies under a root-only one)."""
    path = Path(tempfile.mkdtemp(prefix="torav-fw-"))
    path.chmod(0o755)
    yield path
    shutil.rmtree(path, ignore_errors=True)


def start_as_nobody(lab, body):
    """Sends a start request from a socket owned by `nobody` (no groups); returns the reply code."""
    result = lab.host.run(["env", f"PYTHONPATH={LAB_DIR}", "PYTHONDONTWRITEBYTECODE=1", "setpriv",
                           "--reuid", NOBODY, "--regid", NOBODY, "--clear-groups", PYTHON, "-m",
                           "toravlab.client", "command", COMMAND_START, body.hex()])
    last = result.stdout.strip().splitlines()[-1]
    assert last.startswith("reply code "), result.stdout + result.stderr
    return int(last.split()[2].rstrip(","))


def file_with(path, mode, data=b"\x5a" * 3000):
    path.write_bytes(data)
    path.chmod(mode)
    return path


def root_only(d):
    return file_with(d / "secret", 0o600)


def under_private_dir(d):
    (d / "private").mkdir(mode=0o700)
    return file_with(d / "private" / "fw.bin", 0o644)


def link_to_root_only(d):
    (d / "fw.bin").symlink_to(root_only(d))
    return d / "fw.bin"


def with_acl(path, *named_users):
    """Gives `path` an access ACL: owner rw, the named users' permissions, group and others read
    only what their mode bits said, mask r (written as the kernel's xattr, no tool needed)."""
    user_obj, group_obj, other, mask, undefined = 0x01, 0x04, 0x20, 0x10, 0xFFFFFFFF
    mode = path.stat().st_mode
    entries = [(user_obj, 6, undefined), *[(0x02, perm, uid) for uid, perm in named_users],
               (group_obj, (mode >> 3) & 4, undefined), (mask, 4, undefined), (other, mode & 4, undefined)]
    os.setxattr(path, "system.posix_acl_access",
                struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries))
    return path


def acl_denies_nobody(d):
    return with_acl(file_with(d / "fw.bin", 0o644), (NOBODY, 0))


def acl_grants_nobody(d):
    return with_acl(file_with(d / "fw.bin", 0o600), (NOBODY, 4))


def world_readable(d):
    return file_with(d / "fw.bin", 0o644)


def empty(d):
    return file_with(d / "empty.bin", 0o644, b"")


def over_4_gib(d):
    path = file_with(d / "big.bin", 0o644, b"")
    os.truncate(path, 1 << 32)  # sparse: one byte more than the transfer can count
    return path


def fifo(d):
    os.mkfifo(d / "fifo", 0o666)
    (d / "fifo").chmod(0o666)
    return d / "fifo"


def settled(client):
    """Waits until no operation runs (a refused start leaves none); returns the status."""
    def ended():
        now = status(client)
        return now if now[0] in (IDLE, SUCCESSFUL, ERROR) else None
    return wait_for(ended, FINISH_TIMEOUT, "the end of the operation")


@pytest.mark.both_builds
@pytest.mark.parametrize("make", [root_only, under_private_dir, link_to_root_only, acl_denies_nobody, empty,
                                  over_4_gib, fifo])
def test_file_the_sender_cannot_have_sent_is_refused_before_any_frame(server, client, lab, link, public_dir, make):
    path = make(public_dir)
    device = FwDevice(lab, link, public_dir / "dev")
    # A writer blocked on the FIFO stays blocked unless toravhost opens it.
    writer = subprocess.Popen(["sh", "-c", f"echo x > {path}"]) if path.is_fifo() else None
    try:
        reply = start_as_nobody(lab, start_body(link.host_ifname, path, device_mac=link.device_mac))
        final = settled(client)
        if writer:
            time.sleep(0.5)
            assert writer.poll() is None, "the FIFO was opened"
        assert not device.frames(), "frames went out for a file that cannot be sent"
        assert (reply, final) == (REPLY_REJECTED, (IDLE, 0, 0))
    finally:
        if writer:
            os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))  # lets the writer go
            writer.kill()
            writer.wait(5)


@pytest.mark.both_builds
@pytest.mark.parametrize("make", [world_readable, acl_grants_nobody])
def test_file_the_sender_may_read_is_sent(server, client, lab, link, public_dir, make):
    path = make(public_dir)
    firmware = path.read_bytes()
    device = FwDevice(lab, link, public_dir / "dev")
    assert start_as_nobody(lab, start_body(link.host_ifname, path, device_mac=link.device_mac)) == REPLY_DONE
    assert wait_finished(client, FINISH_TIMEOUT)[0] == (SUCCESSFUL, len(firmware), len(firmware))
    assert device.received("upgrade.bin") == firmware


def test_ethernet_boot_with_an_empty_loader_is_refused(server, client, lab, link, tmp_path):
    random_file(tmp_path / "image.bin", 200)
    (tmp_path / "loader.bin").write_bytes(b"")
    device = FwDevice(lab, link, tmp_path / "dev", mode="rom")
    body = start_body(link.host_ifname, tmp_path / "image.bin", loader=tmp_path / "loader.bin")
    reply = client.request(COMMAND_START, body).code
    final = settled(client)
    assert not device.frames(), "frames went out for an empty loader"
    assert (reply, final) == (REPLY_REJECTED, (IDLE, 0, 0))


def test_vlan_4095_is_refused_without_sending_or_changing_the_setting(server, client, lab, link, tmp_path):
    random_file(tmp_path / "fw.bin", 2000)
    device = FwDevice(lab, link, tmp_path / "dev")
    body = start_body(link.host_ifname, tmp_path / "fw.bin", vlan=4095, device_mac=link.device_mac)
    reply = client.request(COMMAND_START, body).code
    final = settled(client)
    assert not [line for line in server.process.stdout().splitlines() if line.startswith("VLAN")]
    assert not device.frames(), "frames went out for VLAN 4095"
    assert (reply, final) == (REPLY_FAILED, (IDLE, 0, 0))
    # The next request without a VLAN goes out untagged.
    body = start_body(link.host_ifname, tmp_path / "fw.bin", device_mac=link.device_mac)
    assert client.request(COMMAND_START, body).code == REPLY_DONE
    assert wait_finished(client, FINISH_TIMEOUT)[0][0] == SUCCESSFUL
    assert {f["tci"] for f in device.frames()} == {None}


@pytest.mark.both_builds
@pytest.mark.parametrize("fault, subtype, seq", [
    ("forged:start:*", 1, 0),
    ("forged:data:3", 3, 3),
    ("forged:end:*", 5, 0),
])
def test_acknowledgement_from_another_mac_does_not_count(server, client, lab, link, tmp_path, fault, subtype, seq):
    firmware = random_file(tmp_path / "fw.bin", 5 * 1024)
    device = FwDevice(lab, link, tmp_path / "dev", args=["--fault", fault])
    body = start_body(link.host_ifname, tmp_path / "fw.bin", device_mac=link.device_mac)
    assert client.request(COMMAND_START, body).code == REPLY_DONE
    assert wait_finished(client, FINISH_TIMEOUT)[0] == (SUCCESSFUL, len(firmware), len(firmware))
    assert device.received("upgrade.bin") == firmware
    # The stranger's acknowledgement went unheeded: the frame was sent again to the device.
    sent = [f for f in device.frames() if f["subtype"] == subtype and f["seq"] == seq]
    assert len(sent) == 2, sent


@pytest.mark.slow
def test_watchdog_lets_an_unpolled_upload_finish(server, lab, link, tmp_path):
    # 230 frames acknowledged after 300 ms each: the upload lasts over 61 s, and nobody polls it.
    firmware = random_file(tmp_path / "fw.bin", 230 * 1024)
    device = FwDevice(lab, link, tmp_path / "dev", args=["--ack-delay-ms", 300])
    with server.client() as client:
        assert client.request(COMMAND_START, start_body(link.host_ifname, tmp_path / "fw.bin",
                                                        device_mac=link.device_mac)).code == REPLY_DONE
    started = time.monotonic()
    device.summary(timeout=110)
    assert time.monotonic() - started > 61, "the upload did not outlast the watchdog"
    assert device.received("upgrade.bin") == firmware
    assert "Watchdog" not in server.process.stdout()
    # Idle from the end of the transfer on, the watchdog ends the process a minute later.
    assert server.process.wait(75) == 0
    assert server.process.stdout().endswith("Watchdog: 61 seconds without requests!\n")
