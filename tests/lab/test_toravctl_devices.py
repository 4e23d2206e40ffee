# SPDX-License-Identifier: MIT
"""toravctl working from what discovery found: every kind of device discovered and cached, device
commands by MAC alone, typed JSON, confirmation before what cannot be undone, and the shell habits
(options before the subcommand, abbreviations, help). Against toravhost with the emulated devices,
and against the scripted stand-in where a reply must be chosen."""

import json
import os
import pty
import select
import struct
import subprocess
import time

import pytest

from conftest import LAB_PORT
from toravlab.ctl import cache_env, run_toravctl, segment, toravctl_argv

MAC = "02:74:76:44:00:07"
DONE, FAILED, PARAMS = 1, 4, 7


def params_reply(request, records):
    body = b"".join(name.encode() + b"\0" + value.encode() + b"\0" + bytes([ptype]) + struct.pack(">I", n)
                    for name, value, ptype, n in records)
    return segment(request[0], bytes([PARAMS]) + struct.pack(">I", len(body)) + body)


# --- every kind discovered, then used by MAC alone --------------------------------------------------

def test_discover_every_kind_then_work_by_mac(server, lab, build):
    lcmp, scp = lab.add_link(), lab.add_link()
    store = {"public": [["SYSTEM.PRODUCTION.MAC_ADDR", 8, lcmp.device_mac.replace(":", "")],
                        ["SYSTEM.GENERAL.DEVICE_NAME", 10, b"attic".hex()]]}
    lab.devices.start_python("toravlab.emulators.lcmp_device", [
        lcmp.device_ifname, "--password", "pw", "--handler", "toravlab.emulators.config_store:ConfigStore",
        "--handler-args", json.dumps(store)], name="lcmp_device").wait_for_text("ready ", 10)
    lab.devices.start_python("toravlab.emulators.discovery_devices",
                             ["--device", f"kind=scp,if={scp.device_ifname},mac={scp.device_mac}"],
                             name="discovery_devices").wait_for_text("ready", 10)
    lab.devices.start_python("toravlab.emulators.scp_device", ["--ifname", scp.device_ifname, "--password", "pw"],
                             name="scp_device").wait_for_text("ready", 10)
    secret = {"TORAVCTL_PASSWORD": "pw"}

    found = run_toravctl(lab.host, build.toravctl, "discover")
    assert found.returncode == 0, found.stderr
    assert sorted((r["INTERFACE"], r["MAC"], r["KIND"]) for r in found.table()) == sorted([
        (lcmp.host_ifname, lcmp.device_mac.upper(), "LCMP"), (scp.host_ifname, scp.device_mac.upper(), "SCP")])
    cached = run_toravctl(lab.host, build.toravctl, "devices", "--json").json()["devices"]
    assert sorted((d["interface"], d["kind"]) for d in cached) == sorted([(lcmp.host_ifname, "lcmp"),
                                                                          (scp.host_ifname, "scp")])

    every = run_toravctl(lab.host, build.toravctl, "get-all", "-d", lcmp.device_mac, "--json", env=secret)
    assert every.returncode == 0, every.stderr
    assert {p["name"]: p["value"] for p in every.json()["parameters"]}["SYSTEM.GENERAL.DEVICE_NAME"] == "attic"
    old = run_toravctl(lab.host, build.toravctl, "get", "-d", scp.device_mac, "SYSTEM.GENERAL.DEVICE_NAME",
                       env=secret)
    assert old.returncode == 0, old.stderr
    assert old.table() == [{"NAME": "SYSTEM.GENERAL.DEVICE_NAME", "VALUE": "kaldor-lab"}]

    # The LCMP device "moved": its cache entry now names the SCP device's link, where nobody answers.
    path = lab.host.log_dir / "cache" / "toravctl" / "devices.json"
    document = json.loads(path.read_text())
    for entry in document["devices"]:
        if entry["kind"] == "lcmp":
            entry["interface"] = scp.host_ifname
    path.write_text(json.dumps(document))
    stale = run_toravctl(lab.host, build.toravctl, "get-all", "-d", lcmp.device_mac, "--timeout", "60", env=secret)
    assert stale.returncode == 4
    assert "device cache" in stale.stderr and "toravctl discover" in stale.stderr


@pytest.mark.parametrize("cache, args, code, text", [
    (None, ["get-all", "-d", MAC], "device-not-in-cache", "run `toravctl discover`"),
    ("lab0", ["get-all", "-d", MAC, "--no-cache"], "usage", "--interface IF is needed"),
    ("rom", ["get-all", "-d", MAC], "usage", "ROM boot"),
])
def test_device_by_mac_needs_the_cache(scripted, ctl, lab, cache, args, code, text):
    if cache is not None:
        folder = lab.host.log_dir / "cache" / "toravctl"
        folder.mkdir(parents=True)
        kind = "rom-boot-v3" if cache == "rom" else "lcmp"
        (folder / "devices.json").write_text(json.dumps(
            {"devices": [{"mac": MAC, "interface": "lab0", "kind": kind, "vlan": 0, "seen": 0}]}))
    host = scripted(lambda r: params_reply(r, [("A", "1", 4, 1)]))
    result = ctl(*args, "--json")
    assert result.returncode == 2
    assert result.json()["error"]["code"] == code and text in result.stderr
    assert host.requests == []


def test_cache_fills_what_the_options_leave_open(scripted, ctl, lab):
    folder = lab.host.log_dir / "cache" / "toravctl"
    folder.mkdir(parents=True)
    (folder / "devices.json").write_text(json.dumps(
        {"devices": [{"mac": MAC, "interface": "lab1", "kind": "scp", "vlan": 12, "seen": 0}, {"mac": "junk"}]}))
    host = scripted(lambda r: params_reply(r, [("A", "1", 4, 1)]))
    assert ctl("get", "-d", MAC, "A").returncode == 0
    assert ctl("get", "-d", MAC, "A", "-i", "lab0", "--kind", "LCMP", "--vlan", "0").returncode == 0
    first, second = host.requests
    assert (first[5], first[7:11], first[11:13]) == (2, b"lab1", b"\x00\x0c")   # SCP, lab1, VLAN 12
    assert (second[5], second[7:11], second[11:13]) == (3, b"lab0", b"\x00\x00")


# --- typed JSON -------------------------------------------------------------------------------------

def test_json_values_have_their_types(scripted, ctl):
    records = [
        ("U16", "42", 4, 1), ("S8S", "-1,2", 1, 2), ("BIG", "18446744073709551615", 31, 1),
        ("ON", "YES", 7, 1), ("FLAGS", "NO,YES", 7, 2),
        ("MAC", "02:74:76:44:00:01", 8, 1), ("MACS", "02:74:76:44:00:01,02:74:76:44:00:02", 8, 2),
        ("NAME", "attic", 10, 1), ("ODD", "not-a-number", 6, 1), ("REFUSED", "ERROR: read only", 255, 1),
    ]
    scripted(lambda r: params_reply(r, records))
    result = ctl("get-all", "-i", "lab0", "-d", MAC, "--json")
    assert result.returncode == 7
    document = result.json()
    values = {p["name"]: p["value"] for p in document["parameters"]}
    assert values == {"U16": 42, "S8S": [-1, 2], "BIG": 18446744073709551615, "ON": True, "FLAGS": [False, True],
                      "MAC": "02:74:76:44:00:01", "MACS": ["02:74:76:44:00:01", "02:74:76:44:00:02"],
                      "NAME": "attic", "ODD": "not-a-number", "REFUSED": "ERROR: read only"}
    assert all(p["text"] == r[1] and p["type_code"] == r[2] for p, r in zip(document["parameters"], records))
    assert document["error"]["code"] == "parameters-refused"


@pytest.mark.parametrize("answer, code", [
    (lambda r: [bytes([r[0]])], "unknown-command"),
    (lambda r: segment(r[0], bytes([3])), "rejected"),
    (lambda r: segment(r[0], bytes([FAILED])), "failed"),
    (lambda r: segment(r[0], bytes([PARAMS, 0, 0, 0, 9]) + b"A\0"), "bad-reply"),
    (lambda r: None, "toravhost-not-answering"),
])
def test_every_failure_is_one_document_with_an_error_code(scripted, ctl, answer, code):
    scripted(answer)
    result = ctl("get", "-i", "lab0", "-d", MAC, "A", "--timeout", "1", "--json")
    document = result.json()
    assert document["error"]["code"] == code and document["error"]["message"]


# --- asking before harm -----------------------------------------------------------------------------

def run_on_terminal(lab, build, args, typed, timeout=30):
    """toravctl with a pseudo-terminal as standard input and output; `typed` is written once the
    question is on the screen. Returns (status, screen)."""
    master, slave = pty.openpty()
    env = {**{k: v for k, v in os.environ.items() if k != "TORAVCTL_PASSWORD"}, **cache_env(lab.host)}
    child = subprocess.Popen(toravctl_argv(lab.host, build.toravctl, args), stdin=slave, stdout=slave,
                             stderr=slave, env=env)
    os.close(slave)
    screen, sent = b"", False
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            if select.select([master], [], [], 0.2)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                screen += chunk
                if not sent and b"[y/N]" in screen:
                    os.write(master, typed.encode())
                    sent = True
            elif child.poll() is not None:
                break
        return child.wait(timeout=10), screen.decode(errors="replace")
    finally:
        if child.poll() is None:
            child.kill()
        os.close(master)


@pytest.mark.parametrize("typed, status, sent", [("n\n", 1, False), ("y\n", 0, True)])
def test_factory_reset_asks_on_a_terminal(scripted, lab, build, links, typed, status, sent):
    host = scripted(lambda r: segment(r[0], bytes([DONE])))
    code, screen = run_on_terminal(lab, build, ["factory-reset", "-i", "lab0", "-d", MAC], typed)
    assert "factory reset of 02:74:76:44:00:07" in screen and "Continue? [y/N]" in screen
    assert code == status, screen
    assert (host.commands() == [5]) == sent


@pytest.mark.parametrize("args", [["factory-reset", "-i", "lab0", "-d", MAC],
                                  ["upgrade", "-i", "lab0", "-d", MAC, "FILE"],
                                  ["boot", "-i", "lab0", "FILE", "FILE"]])
def test_without_a_terminal_only_yes_will_do(scripted, ctl, tmp_path, args):
    image = tmp_path / "fw.bin"
    image.write_bytes(boot_image_bytes([b"x" * 100]))  # a loader, a firmware and a boot image alike
    host = scripted(lambda r: segment(r[0], bytes([DONE])))
    result = ctl(*[str(image) if a == "FILE" else a for a in args])
    assert result.returncode == 2 and "--yes" in result.stderr
    assert host.requests == []


# --- transfers ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("size, status, text", [(0, 1, "is empty"), (1000, 0, "ready to send")])
def test_upgrade_check_only(scripted, ctl, tmp_path, size, status, text):
    image = tmp_path / "fw.bin"
    image.write_bytes(b"x" * size)
    host = scripted(lambda r: segment(r[0], bytes([DONE])))
    result = ctl("upgrade", "--check-only", str(image))
    assert result.returncode == status and text in result.stdout + result.stderr
    assert host.requests == []


# --- shell habits ------------------------------------------------------------------------------------

@pytest.mark.parametrize("args, status, text", [
    (["--port", str(LAB_PORT), "--json", "version"], 0, '"version": "2.0.39"'),
    (["vers"], 0, "toravhost 2.0.39"),
    (["stauts"], 2, "did you mean 'status'"),
    (["s"], 2, "set status stop"),
    (["help"], 0, "Commands may be shortened"),
    (["help", "disc"], 0, "Usage: toravctl discover"),
])
def test_shell_habits(server, ctl, args, status, text):
    result = ctl(*args)
    assert result.returncode == status, result.stderr
    assert text in result.stdout + result.stderr


def boot_image_bytes(chunks, cut=0):
    """68 header bytes, the magic word, 8 bytes, chunk records, the end marker and entry point."""
    image = bytes(68) + bytes.fromhex("AA55AA55") + bytes(8)
    for data in chunks:
        image += struct.pack("<I", (len(data) + 8) // 4) + bytes(4) + data
    image += bytes(4) + bytes.fromhex("00100040")
    return image[:len(image) - cut] if cut else image


@pytest.mark.parametrize("image, status, text", [
    (boot_image_bytes([bytes(1024), bytes(64)]), 0, "ready to send"),
    (boot_image_bytes([bytes(1024)], cut=600), 1, "past the end of the file"),
    (boot_image_bytes([bytes(64)], cut=2), 1, "entry point"),
    (bytes(200), 1, "magic word"),
])
def test_boot_image_walked_before_anything_is_sent(scripted, ctl, tmp_path, image, status, text):
    (tmp_path / "loader.bin").write_bytes(b"L" * 100)
    (tmp_path / "image.bin").write_bytes(image)
    host = scripted(lambda r: segment(r[0], bytes([DONE])))
    result = ctl("boot", "-i", "lab0", "--check-only", str(tmp_path / "loader.bin"), str(tmp_path / "image.bin"))
    assert result.returncode == status and text in result.stdout + result.stderr
    refused = ctl("boot", "-i", "lab0", "--yes", str(tmp_path / "loader.bin"), str(tmp_path / "image.bin"))
    assert status == 0 or refused.returncode == 1
    assert status == 0 or host.requests == []
