# SPDX-License-Identifier: MIT
"""toravctl end to end: against toravhost in the lab, and against a scripted stand-in that sends
exactly the datagrams a case needs (segmented out of order, duplicated, missing, refused), so that
every reply path of the client is seen. Output is checked by parsing the table or the JSON."""

import json
import os
import pty
import select
import signal
import struct
import subprocess
import time

import pytest

from conftest import LAB_PORT
from toravlab.ctl import run_toravctl, segment, toravctl_argv

MAC = "02:74:76:44:00:07"
MAC_BYTES = bytes.fromhex(MAC.replace(":", ""))
NOT_ANSWERING = f"toravhost is not answering on 127.0.0.1:{LAB_PORT}: is it running?"

DONE, REJECTED, FAILED, DEVICES, SCP_DATA, PARAMS, FW_STATUS = 1, 3, 4, 5, 6, 7, 8


def reply(request, payload):
    return segment(request[0], payload)


def params_payload(records):
    body = b"".join(name.encode() + b"\0" + value.encode() + b"\0" + bytes([ptype]) + struct.pack(">I", n)
                    for name, value, ptype, n in records)
    return bytes([PARAMS]) + struct.pack(">I", len(body)) + body


def parse_config_request(request):
    """The common body of a configuration request, read from its layout."""
    kind, n = request[5], request[6]
    pos = 7
    interface = request[pos:pos + n].decode()
    pos += n
    vlan = struct.unpack(">H", request[pos:pos + 2])[0]
    mac = request[pos + 2:pos + 8]
    p = request[pos + 8]
    password = request[pos + 9:pos + 9 + p].decode()
    rest = request[pos + 9 + p:]
    block = None
    if request[4] in (3, 4):
        length = struct.unpack(">I", rest[:4])[0]
        block = rest[4:4 + length]
        assert len(rest) == 4 + length
    else:
        assert rest == b""
    return dict(command=request[4], kind=kind, interface=interface, vlan=vlan, mac=mac,
                password=password, block=block)


# --- against toravhost ------------------------------------------------------------------------

def test_version_from_toravhost(server, ctl):
    human = ctl("version")
    assert human.returncode == 0, human.stderr
    assert human.stdout.split() == ["toravhost", "2.0.39", "on", f"127.0.0.1:{LAB_PORT}"]
    machine = ctl("version", "--json")
    assert machine.returncode == 0
    assert machine.json() == {"result": "done", "version": "2.0.39", "major": 2, "minor": 0, "build": 39}


@pytest.mark.parametrize("args", [["version"], ["status", "--json"],
                                  ["get-all", "-i", "lab0", "-d", MAC, "--timeout", "30"]])
def test_nothing_listening_is_reported_at_once(lab, ctl, args):
    started = time.monotonic()
    result = ctl(*args)
    assert result.returncode == 5
    assert NOT_ANSWERING in result.stderr
    # A refused port is known at once, not after the time-out (a generous bound, no timing claim).
    assert time.monotonic() - started < 20
    if "--json" in args:
        assert result.json()["result"] == "no-answer"


# --- protocol paths, against a scripted toravhost ----------------------------------------------

def test_segmented_reply_out_of_order_with_duplicates_and_strays(scripted, ctl):
    records = [(f"SYSTEM.TEST.PARAM_{i:04d}", f"value-{i}" * 3, 6, 1) for i in range(400)]
    records.append(("SYSTEM.PRODUCTION.MAC_ADDR", MAC, 8, 1))
    payload = params_payload(records)

    def answer(request):
        datagrams = reply(request, payload)
        assert len(datagrams) > 5
        stray = segment((request[0] + 1) % 256, payload)[:2]
        return list(reversed(datagrams)) + [datagrams[2], datagrams[0]] + stray

    scripted(answer)
    human = ctl("get-all", "-i", "lab0", "-d", MAC)
    assert human.returncode == 0, human.stderr
    rows = human.table()
    assert len(rows) == len(records)
    assert rows[-1] == {"NAME": "SYSTEM.PRODUCTION.MAC_ADDR", "VALUE": MAC, "TYPE": "MAC_ADDR", "ELEMENTS": "1"}
    assert rows[123]["VALUE"] == "value-123" * 3 and rows[123]["TYPE"] == "INT32U"
    machine = ctl("get-all", "-i", "lab0", "-d", MAC, "--json")
    assert machine.returncode == 0
    document = machine.json()
    assert document["result"] == "done"
    assert [(p["name"], p["value"], p["type_code"], p["elements"]) for p in document["parameters"]] == records


@pytest.mark.parametrize("args, sends", [
    (["get-all", "-i", "lab0", "-d", MAC], 2),            # a read is asked once more
    (["set", "-i", "lab0", "-d", MAC, "A=1", "--no-check"], 1),  # a write never is
])
def test_missing_datagram_ends_in_a_bounded_error(scripted, ctl, args, sends):
    payload = params_payload([(f"P{i}", "x" * 100, 10, 1) for i in range(40)])
    host = scripted(lambda request: [d for d in reply(request, payload) if d[2] != 1])
    result = ctl(*args, "--timeout", "1")
    assert result.returncode == 6
    assert "incomplete reply from toravhost" in result.stderr
    assert len(host.requests) == sends


@pytest.mark.parametrize("answer, status, text", [
    (lambda r: [bytes([r[0]])], 3, "does not know this command"),
    (lambda r: reply(r, bytes([REJECTED])), 3, "rejected"),
    (lambda r: reply(r, bytes([FAILED])), 4, "failed"),
    (lambda r: reply(r, bytes([PARAMS, 0, 0, 0, 9]) + b"A\0"), 6, "malformed reply"),
    (lambda r: None, 5, NOT_ANSWERING),
])
def test_reply_codes_map_to_exit_statuses(scripted, ctl, answer, status, text):
    scripted(answer)
    result = ctl("get", "-i", "lab0", "-d", MAC, "A", "--timeout", "1")
    assert result.returncode == status
    assert text in result.stderr
    machine = ctl("get", "-i", "lab0", "-d", MAC, "A", "--timeout", "1", "--json")
    assert machine.returncode == status
    assert machine.json()["result"] in ("rejected", "failed", "bad-reply", "no-answer")


def test_requests_carry_the_options(scripted, ctl):
    host = scripted(lambda r: reply(r, params_payload([("A", "1", 254, 1)])
                                    if r[4] != 5 else bytes([DONE])))
    assert ctl("get", "-i", "lab1", "-d", MAC, "--kind", "scp", "--vlan", "10", "--password", "p1",
               "A.B", "C").returncode == 0
    assert ctl("set", "-i", "lab1", "-d", MAC, "--vlan", "4094:0", "A.B=x=y", "C=",
               env={"TORAVCTL_PASSWORD": "from-env"}).returncode == 0
    assert ctl("get-all", "-i", "lab0", "-d", MAC, "--ask-password", input="typed secret\n").returncode == 0
    reset = ctl("factory-reset", "-i", "lab0", "-d", MAC, "--yes")
    assert reset.returncode == 0 and "factory reset" in reset.stdout
    get, check, put, get_all, factory = [parse_config_request(r) for r in host.requests]
    assert check["command"] == 3 and check["block"] == b"A.B\0C\0"  # the types, read before the write
    assert get == dict(command=3, kind=2, interface="lab1", vlan=10, mac=MAC_BYTES, password="p1",
                       block=b"A.B\0C\0")
    assert put["command"] == 4 and put["kind"] == 3 and put["vlan"] == 4094
    assert put["password"] == "from-env" and put["block"] == b"A.B\0x=y\0C\0\0"
    assert get_all["command"] == 2 and get_all["password"] == "typed secret"
    assert factory["command"] == 5 and factory["password"] == ""


@pytest.mark.parametrize("args, text", [
    (["get-all", "-i", "lab0", "-d", MAC, "--vlan", "4095"], "--vlan"),
    (["get-all", "-i", "lab0", "-d", MAC, "--vlan", "10:3"], "priority"),
    (["get-all", "-i", "lab0", "-d", MAC, "--private"], "private access"),
    (["get-all", "-i", "lab0", "-d", "02:74:76:44:00"], "MAC address"),
    (["get-all", "-i", "lab0"], "--device"),
    (["set", "-i", "lab0", "-d", MAC, "novalue"], "NAME=VALUE"),
    (["get-all", "-i", "x" * 256, "-d", MAC], "there is no interface"),
    (["get-all", "-i", "lab0", "-d", MAC, "--password", "x" * 256], "longer than 255"),
    (["frobnicate"], ""),
])
def test_usage_errors_send_nothing(scripted, ctl, args, text):
    host = scripted(lambda r: reply(r, bytes([FAILED])))
    result = ctl(*args)
    assert result.returncode == 2, result.stderr
    assert text in result.stderr
    assert host.requests == []


def test_set_with_refused_parameters(scripted, ctl):
    scripted(lambda r: reply(r, params_payload([("A", "OK", 254, 1), ("B", "ERROR: read only", 255, 1)])))
    result = ctl("set", "-i", "lab0", "-d", MAC, "A=1", "B=2")
    assert result.returncode == 7
    assert [(row["RESULT"], row["DETAIL"]) for row in result.table()] == [("applied", ""),
                                                                          ("refused", "ERROR: read only")]
    assert "refused some of 2 parameters; 1 applied" in result.stderr
    machine = ctl("set", "-i", "lab0", "-d", MAC, "A=1", "B=2", "--json")
    assert machine.returncode == 7 and machine.json()["result"] == "some-failed"


def test_scp_information_block(scripted, ctl):
    block = b"SYSTEM.NAME\0dev one\0SYSTEM.VLAN\0ERROR: unknown\0"
    scripted(lambda r: reply(r, bytes([SCP_DATA]) + struct.pack(">I", len(block)) + block))
    result = ctl("get", "-k", "scp", "-i", "lab0", "-d", MAC, "SYSTEM.NAME", "SYSTEM.VLAN")
    assert result.returncode == 0
    assert result.table() == [{"NAME": "SYSTEM.NAME", "VALUE": "dev one"},
                              {"NAME": "SYSTEM.VLAN", "VALUE": "ERROR: unknown"}]


def device_list(entries):
    body = b"".join(bytes([t, len(i)]) + i.encode() + bytes.fromhex(m.replace(":", "")) for t, i, m in entries)
    return bytes([DEVICES, len(entries)]) + body


@pytest.mark.parametrize("lcmp_known", [True, False])
def test_discover(scripted, ctl, lcmp_known):
    """Command 0 lists SCP and ROM-boot devices, extension 10 the LCMP ones; a server that does not
    know the extension (a bare reply) still gives command 0's list, and says what is missing."""
    entries = [(2, "lab0", "02:74:76:44:00:01"), (1, "lab1", "02:74:76:44:01:00"), (0, "lab1", "02:74:76:44:01:01")]
    lcmp = [(3, "lab1", "02:74:76:44:03:00")]

    def answer(request):
        if request[4] == 10:
            return reply(request, device_list(lcmp)) if lcmp_known else [bytes([request[0]])]
        return reply(request, device_list(entries))

    host = scripted(answer)
    human = ctl("discover")
    assert human.returncode == 0, human.stderr
    kinds = ["SCP", "ROM boot v3", "ROM boot v2"] + (["LCMP"] if lcmp_known else [])
    shown = entries + (lcmp if lcmp_known else [])
    assert human.table() == [{"INTERFACE": i, "MAC": m, "KIND": k} for (_, i, m), k in zip(shown, kinds)]
    assert ("LCMP devices could not be asked" in human.stderr) != lcmp_known
    only = ctl("discover", "--interface", "lab1", "--vlan", "12", "--json")
    assert [(d["interface"], d["kind"]) for d in only.json()["devices"]] == [
        ("lab1", "rom-boot-v3"), ("lab1", "rom-boot-v2")] + ([("lab1", "lcmp")] if lcmp_known else [])
    assert only.json()["lcmp_asked"] == lcmp_known
    assert [r[4:] for r in host.requests[2:]] == [b"\x00\x04lab1\x00\x0c", b"\x0a\x04lab1\x00\x0c"]


def test_discover_finding_nothing(scripted, ctl):
    scripted(lambda r: reply(r, bytes([FAILED])))
    result = ctl("discover", "--json")
    assert result.returncode == 4
    assert result.json() == {"result": "failed", "devices": [], "lcmp_asked": True,
                             "error": {"code": "nothing-found", "message": "no device found"}}


class FirmwareScript:
    """A firmware server as the status command shows it: one state per poll from a list."""

    def __init__(self, states, start=DONE):
        self.states = list(states)
        self.start = start
        self.stopped = False

    def __call__(self, request):
        command = request[4]
        if command == 6:
            return reply(request, bytes([self.start]))
        if command == 7:
            self.stopped = True
            return reply(request, bytes([DONE]))
        if command == 8:
            if self.stopped:
                state = (6, 512, 2048)
            elif len(self.states) > 1:
                state = self.states.pop(0)
            else:
                state = self.states[0]
            return reply(request, bytes([FW_STATUS, state[0]]) + struct.pack(">II", *state[1:]))
        return [bytes([request[0]])]


def test_upgrade_shows_progress_and_sends_an_absolute_path(scripted, tmp_path, lab, build):
    image = tmp_path / "fw.bin"
    image.write_bytes(bytes(2048))
    script = FirmwareScript([(1, 0, 0), (2, 0, 2048), (2, 1024, 2048), (5, 2048, 2048)])
    host = scripted(script)
    result = run_toravctl(lab.host, build.toravctl, "upgrade", "-i", "lab0", "-d", MAC,
                          os.path.relpath(image), "--poll", "0.05", "--yes")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert any(line.startswith("uploading") and "50%" in line for line in lines), lines
    assert "upgrade done" in lines[-1]
    start = host.requests[0]
    n = start[5]
    assert start[6:6 + n] == b"lab0" and start[8 + n:14 + n] == MAC_BYTES
    f = struct.unpack(">H", start[14 + n:16 + n])[0]
    assert start[16 + n:16 + n + f].decode() == str(image)
    assert start[16 + n + f:] == b"\0\0"


@pytest.mark.parametrize("script, status, result", [
    (FirmwareScript([(1, 0, 0), (6, 0, 0)]), 4, "failed"),
    (FirmwareScript([(1, 0, 0)], start=REJECTED), 3, "rejected"),
    (FirmwareScript([(0, 0, 0)]), 4, "failed"),  # toravhost lost the transfer
])
def test_transfer_outcomes(scripted, ctl, tmp_path, script, status, result):
    loader, image = tmp_path / "loader.bin", tmp_path / "image.bin"
    from fwlab import boot_image
    loader.write_bytes(b"L" * 100)
    boot_image(image, [(bytes(4), b"I" * 100)], bytes(4))
    scripted(script)
    done = ctl("boot", "-i", "lab0", str(loader), str(image), "--poll", "0.05", "--json", "--yes")
    assert done.returncode == status, done.stderr
    assert done.json()["result"] == result


def test_transfer_of_a_missing_file_sends_nothing(scripted, ctl, tmp_path):
    host = scripted(FirmwareScript([(5, 0, 0)]))
    result = ctl("upgrade", "-i", "lab0", "-d", MAC, str(tmp_path / "absent.bin"), "--yes")
    assert result.returncode == 1 and "absent.bin" in result.stderr
    assert host.requests == []


def test_interrupt_stops_the_transfer(scripted, lab, build, tmp_path):
    image = tmp_path / "fw.bin"
    image.write_bytes(bytes(4096))
    script = FirmwareScript([(1, 0, 0), (2, 512, 2048)])
    host = scripted(script)
    process = lab.host.start([build.toravctl, "upgrade", "-i", "lab0", "-d", MAC, image, "--poll", "0.05", "--yes"],
                             name="toravctl-upgrade")
    process.wait_for_text("uploading", timeout=20)
    process.signal(signal.SIGINT)
    assert process.wait(timeout=30) == 130
    assert script.stopped
    assert 7 in [r[4] for r in host.requests]
    assert "stopped; final state: failed" in process.stderr()


def test_progress_bar_on_a_terminal(scripted, lab, build, tmp_path):
    image = tmp_path / "fw.bin"
    image.write_bytes(bytes(2048))
    scripted(FirmwareScript([(1, 0, 0), (2, 1024, 2048), (2, 1536, 2048), (5, 2048, 2048)]))
    master, slave = pty.openpty()
    try:
        child = subprocess.Popen(toravctl_argv(lab.host, build.toravctl, ["upgrade", "-i", "lab0", "-d", MAC,
                                                                          image, "--poll", "0.05", "--yes"]),
                                 stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE)
        os.close(slave)
        slave = None
        screen = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if select.select([master], [], [], 0.5)[0]:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                screen += chunk
            elif child.poll() is not None:
                break
        assert child.wait(timeout=10) == 0
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    text = screen.decode()
    # Redrawn in place: carriage returns, a bar, the percent at each poll.
    assert "\r" in text and "[" in text and "#" in text
    assert " 75%" in text and "upgrade done" in text


def test_status_and_stop(scripted, ctl):
    script = FirmwareScript([(4, 300, 1000)])
    scripted(script)
    status = ctl("status")
    assert status.returncode == 0
    assert status.table() == [{"STATE": "uploading the firmware", "UPLOADED": "300", "TOTAL": "1000"}]
    assert ctl("status", "--json").json() == {"result": "done", "state": "uploading-firmware", "state_code": 4,
                                              "uploaded": 300, "total": 1000}
    stop = ctl("stop", "--json")
    assert stop.returncode == 0 and stop.json() == {"result": "done"}
    assert script.stopped


def test_help_reads_well(ctl):
    top = ctl("--help")
    assert top.returncode == 0
    for command in ["discover", "devices", "get", "get-all", "set", "factory-reset", "upgrade", "boot", "status",
                    "stop", "version"]:
        assert f"\n  {command} " in top.stdout
        sub = ctl(command, "--help")
        assert sub.returncode == 0 and "--port" in sub.stdout and "Exit status" in sub.stdout


# --- firmware transfers through toravhost, against the emulated devices --------------------------

def test_upgrade_through_toravhost(server, lab, build, tmp_path):
    from fwlab import FwDevice, random_file
    link = lab.add_link()
    device = FwDevice(lab, link, tmp_path / "dev")
    firmware = random_file(tmp_path / "fw.bin", 100_000, seed=4)
    result = run_toravctl(lab.host, build.toravctl, "upgrade", "-i", link.host_ifname, "-d", link.device_mac,
                          tmp_path / "fw.bin", "--poll", "0.05", "--json", "--yes")
    assert result.returncode == 0, result.stderr
    document = result.json()
    assert (document["result"], document["state"]) == ("done", "successful")
    assert document["uploaded"] == document["total"] == len(firmware)
    assert device.received("upgrade.bin") == firmware
    status = run_toravctl(lab.host, build.toravctl, "status")
    [row] = status.table()
    assert row["STATE"] == "successful" and row["UPLOADED"] == row["TOTAL"] == str(len(firmware))
    assert (row["DEVICE"], row["INTERFACE"], row["FILE"]) == (link.device_mac.upper(), link.host_ifname,
                                                             str(tmp_path / "fw.bin"))
    detail = run_toravctl(lab.host, build.toravctl, "status", "--json").json()
    assert detail["operation"] == "upgrade" and detail["elapsed"] > 0
    assert detail["elapsed"] == run_toravctl(lab.host, build.toravctl, "status", "--json").json()["elapsed"]


def test_vlan_tagged_ethernet_boot_through_toravhost(server, lab, build, tmp_path):
    from fwlab import FwDevice, boot_image, random_file
    link = lab.add_link()
    device = FwDevice(lab, link, tmp_path / "dev", mode="rom",
                      args=["--rom-version", 3, "--rom-subversion", 1, "--vlan", 10])
    loader = random_file(tmp_path / "loader.bin", 5000, seed=7)
    chunks = [(bytes.fromhex("00100000"), os.urandom(3000)), (bytes.fromhex("00800000"), os.urandom(1024))]
    boot_image(tmp_path / "image.bin", chunks, bytes.fromhex("00100040"))
    result = run_toravctl(lab.host, build.toravctl, "boot", "-i", link.host_ifname, "--vlan", "10",
                          tmp_path / "loader.bin", tmp_path / "image.bin", "--poll", "0.05", "--yes")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1].startswith("Ethernet boot done")
    phases = {line.split("  ")[0].split(" (chunk")[0] for line in result.stdout.splitlines()[1:-1]}
    assert phases <= {"waiting for the device", "uploading the loader", "uploading the firmware", "successful"}
    device.summary()
    assert device.received("loader.bin")[:len(loader)] == loader
    assert device.received("image.bin") == b"".join(data for _load, data in chunks)
    assert {f["tci"] for f in device.frames()} == {10}


def test_interrupted_upgrade_through_toravhost(server, lab, build, tmp_path):
    from fwlab import FwDevice, random_file
    link = lab.add_link()
    FwDevice(lab, link, tmp_path / "dev", args=["--ack-delay-ms", 20])
    random_file(tmp_path / "fw.bin", 400_000)
    process = lab.host.start([build.toravctl, "upgrade", "-i", link.host_ifname, "-d", link.device_mac,
                              tmp_path / "fw.bin", "--poll", "0.05", "--yes"], name="toravctl-upgrade")
    process.wait_for_output(r"uploading +\d+%", timeout=20)
    process.signal(signal.SIGINT)
    assert process.wait(timeout=30) == 130
    assert "stopped; final state: failed" in process.stderr()
    status = run_toravctl(lab.host, build.toravctl, "status", "--json").json()
    assert status["state"] == "error" and status["uploaded"] < status["total"]


def test_discover_through_toravhost(server, lab, build):
    first, second = lab.add_link(), lab.add_link()
    scp = ["02:74:76:44:10:01", "02:74:76:44:10:02"]
    rom = "02:74:76:44:20:01"
    devices = [f"kind=scp,if={first.device_ifname},mac={mac}" for mac in scp]
    devices.append(f"kind=rom,if={second.device_ifname},mac={rom},version=3,vlan=10")
    emulator = lab.devices.start_python("toravlab.emulators.discovery_devices",
                                        [arg for device in devices for arg in ("--device", device)])
    emulator.wait_for_text("ready", 10)
    human = run_toravctl(lab.host, build.toravctl, "discover")
    assert human.returncode == 0, human.stderr
    found = sorted((row["INTERFACE"], row["MAC"], row["KIND"]) for row in human.table())
    assert found == sorted([(first.host_ifname, mac.upper(), "SCP") for mac in scp]
                           + [(second.host_ifname, rom.upper(), "ROM boot v3")])
    only = run_toravctl(lab.host, build.toravctl, "discover", "--interface", second.host_ifname, "--json")
    assert only.returncode == 0
    assert only.json()["devices"] == [{"interface": second.host_ifname, "mac": rom.upper(), "kind": "rom-boot-v3",
                                       "type": 1}]


# --- configuration through toravhost, against the emulated LCMP device ---------------------------

LCMP_STORE = {"public": [
    ["SYSTEM.PRODUCTION.MAC_ADDR", 8, "027476440001"],
    ["SYSTEM.GENERAL.DEVICE_NAME", 10, b"living-room".hex()],
    ["NETWORK.IP.VLAN_ID", 4, "2a00"],
    ["NODE.GENERAL.ENABLE", 7, "01"],
    ["FACTORYRESET.GENERAL.FORCE_RESET", 2, "00"],
]}


@pytest.fixture
def lcmp_device(lab):
    pytest.importorskip("toravlab.emulators.config_store")
    link = lab.add_link()
    process = lab.devices.start_python("toravlab.emulators.lcmp_device", [
        link.device_ifname, "--password", "secret", "--handler", "toravlab.emulators.config_store:ConfigStore",
        "--handler-args", json.dumps(LCMP_STORE)], name="lcmp_device")
    process.wait_for_text("ready ", 10)
    return link


def test_lcmp_configuration_through_toravhost(server, lab, build, lcmp_device):
    link = lcmp_device
    device = ["-i", link.host_ifname, "-d", link.device_mac]
    secret = {"TORAVCTL_PASSWORD": "secret"}
    every = run_toravctl(lab.host, build.toravctl, "get-all", *device, env=secret)
    assert every.returncode == 0, every.stderr
    rows = {row["NAME"]: row for row in every.table()}
    assert rows["SYSTEM.GENERAL.DEVICE_NAME"] == {"NAME": "SYSTEM.GENERAL.DEVICE_NAME", "VALUE": "living-room",
                                                  "TYPE": "STRING", "ELEMENTS": "1"}
    assert rows["SYSTEM.PRODUCTION.MAC_ADDR"]["VALUE"] == "02:74:76:44:00:01"
    assert rows["NODE.GENERAL.ENABLE"]["VALUE"] == "YES"

    written = run_toravctl(lab.host, build.toravctl, "set", *device, "--password", "secret",
                           "SYSTEM.GENERAL.DEVICE_NAME=kitchen", "NETWORK.IP.VLAN_ID=7", "--json")
    assert written.returncode == 0, written.stderr
    assert [(p["name"], p["type"]) for p in written.json()["parameters"]] == [
        ("SYSTEM.GENERAL.DEVICE_NAME", "SET_OK"), ("NETWORK.IP.VLAN_ID", "SET_OK")]
    back = run_toravctl(lab.host, build.toravctl, "get", *device, "SYSTEM.GENERAL.DEVICE_NAME",
                        "NETWORK.IP.VLAN_ID", "NO.SUCH.NAME", "--json", env=secret)
    assert back.returncode == 7  # the unknown name is refused by the device
    values = {p["name"]: (p["value"], p["type"]) for p in back.json()["parameters"]}
    assert values["SYSTEM.GENERAL.DEVICE_NAME"] == ("kitchen", "STRING")
    assert values["NETWORK.IP.VLAN_ID"] == (7, "INT16U")
    assert values["NO.SUCH.NAME"][1] == "ERROR"

    reset = run_toravctl(lab.host, build.toravctl, "factory-reset", *device, "--yes", env=secret)
    assert reset.returncode == 0, reset.stderr
    after = run_toravctl(lab.host, build.toravctl, "get", *device, "SYSTEM.GENERAL.DEVICE_NAME", "--json", env=secret)
    assert after.json()["parameters"][0]["value"] == "living-room"

    wrong = run_toravctl(lab.host, build.toravctl, "get-all", *device, "--password", "wrong", "--timeout", "30")
    assert wrong.returncode == 4 and "failed" in wrong.stderr


def test_scp_configuration_through_toravhost(server, lab, build):
    pytest.importorskip("toravlab.emulators.scp_device")
    link = lab.add_link()
    lab.devices.start_python("toravlab.emulators.scp_device", ["--ifname", link.device_ifname, "--password", "pw"],
                             name="scp_device").wait_for_text("ready", 10)
    device = ["--kind", "scp", "-i", link.host_ifname, "-d", link.device_mac]
    secret = {"TORAVCTL_PASSWORD": "pw"}
    read = run_toravctl(lab.host, build.toravctl, "get", *device, "SYSTEM.GENERAL.DEVICE_NAME", "NODE.GENERAL.VLAN_ID",
                        env=secret)
    assert read.returncode == 0, read.stderr
    assert read.table() == [{"NAME": "SYSTEM.GENERAL.DEVICE_NAME", "VALUE": "kaldor-lab"},
                            {"NAME": "NODE.GENERAL.VLAN_ID", "VALUE": "42"}]
    written = run_toravctl(lab.host, build.toravctl, "set", *device, "NODE.GENERAL.VLAN_ID=7", "--json", env=secret)
    assert written.returncode == 0, written.stderr
    assert written.json()["parameters"][0]["name"] == "NODE.GENERAL.VLAN_ID"
    every = run_toravctl(lab.host, build.toravctl, "get-all", *device, "--json", env=secret)
    assert every.returncode == 0, every.stderr
    values = {p["name"]: p["value"] for p in every.json()["parameters"]}
    assert values["NODE.GENERAL.VLAN_ID"] == "7"
    reset = run_toravctl(lab.host, build.toravctl, "factory-reset", *device, "--json", "--yes", env=secret)
    assert reset.returncode == 0 and reset.json()["result"] == "done"


def test_set_values_checked_against_their_type_before_writing(server, lab, build, lcmp_device):
    """abc, 12x and 70000 for an INT16U are refused by toravctl with the type and its form, and the
    device keeps its value (the lenient reading would have written 0, 12 and nothing); a valid value
    is written."""
    device = ["-i", lcmp_device.host_ifname, "-d", lcmp_device.device_mac]
    secret = {"TORAVCTL_PASSWORD": "secret"}

    def vlan_id():
        read = run_toravctl(lab.host, build.toravctl, "get", *device, "NETWORK.IP.VLAN_ID", "--json", env=secret)
        return read.json()["parameters"][0]["value"]

    for value in ("abc", "12x", "70000"):
        refused = run_toravctl(lab.host, build.toravctl, "set", *device, f"NETWORK.IP.VLAN_ID={value}", "--json",
                               env=secret)
        assert refused.returncode == 2, refused.stderr
        assert refused.json()["error"]["code"] == "value-invalid"
        assert "INT16U" in refused.stderr and "0 to 65535" in refused.stderr
    assert vlan_id() == 42
    written = run_toravctl(lab.host, build.toravctl, "set", *device, "NETWORK.IP.VLAN_ID=7", env=secret)
    assert written.returncode == 0, written.stderr
    assert vlan_id() == 7


def test_a_partly_refused_set_says_what_the_device_stored(server, lab, build):
    """The device refuses the second of three writes and stores the third; toravhost's answer stops at
    the refusal, and toravctl tells all three as the device holds them."""
    link = lab.add_link()
    store = dict(LCMP_STORE, write_errors={"NETWORK.IP.VLAN_ID": 5})
    lab.devices.start_python("toravlab.emulators.lcmp_device", [
        link.device_ifname, "--password", "secret", "--handler", "toravlab.emulators.config_store:ConfigStore",
        "--handler-args", json.dumps(store)], name="lcmp_device").wait_for_text("ready ", 10)
    device = ["-i", link.host_ifname, "-d", link.device_mac]
    secret = {"TORAVCTL_PASSWORD": "secret"}
    result = run_toravctl(lab.host, build.toravctl, "set", *device, "SYSTEM.GENERAL.DEVICE_NAME=attic",
                          "NETWORK.IP.VLAN_ID=7", "NODE.GENERAL.ENABLE=NO", "--json", env=secret)
    assert result.returncode == 7, result.stderr
    outcome = {r["name"]: r["applied"] for r in result.json()["results"]}
    assert outcome == {"SYSTEM.GENERAL.DEVICE_NAME": True, "NETWORK.IP.VLAN_ID": False, "NODE.GENERAL.ENABLE": True}
    stored = run_toravctl(lab.host, build.toravctl, "get", *device, "SYSTEM.GENERAL.DEVICE_NAME",
                          "NETWORK.IP.VLAN_ID", "NODE.GENERAL.ENABLE", "--json", env=secret).json()["parameters"]
    assert [p["value"] for p in stored] == ["attic", 42, False]
