# SPDX-License-Identifier: MIT
"""toravhost as a system service runs it: started by its socket on the first request, and as an
unprivileged user that holds nothing but CAP_NET_RAW."""

import json
import shutil

import pytest

from conftest import LAB_PORT, assert_no_sanitizer_report
from toravlab import LabTimeout, UdpClient
from toravlab.ctl import run_toravctl

CAP_NET_RAW = 1 << 13
NOBODY = 65534
START_TIMEOUT = 15

pytestmark = pytest.mark.skipif(shutil.which("systemd-socket-activate") is None or shutil.which("setpriv") is None,
                                reason="needs systemd-socket-activate (systemd) and setpriv (util-linux)")


def socket_activated(lab, build, address):
    """systemd-socket-activate holding a datagram socket on `address` for toravhost."""
    holder = lab.host.start([shutil.which("systemd-socket-activate"), "--datagram", "-l", address,
                             build.toravhost], name="socket-activate")
    holder.wait_for_text("Listening on", timeout=START_TIMEOUT, stream="stderr")
    return holder


def test_socket_activated_start_answers_the_very_first_datagram(lab, build):
    holder = socket_activated(lab, build, f"127.0.0.1:{LAB_PORT}")
    # Nothing runs toravhost yet: the socket alone holds the port.
    assert "Server running" not in holder.stdout()
    with UdpClient(LAB_PORT, netns=lab.host.name, timeout=START_TIMEOUT) as client:
        assert client.version() == (2, 0, 39)
        assert client.version() == (2, 0, 39)
    holder.wait_for_text(f"Server running in port {LAB_PORT}\n", timeout=START_TIMEOUT)
    assert "bind failed" not in holder.stdout()
    assert_no_sanitizer_report(holder)


def test_inherited_socket_reachable_from_outside_is_not_taken(lab, build):
    # A unit listening on every address would expose the service; toravhost then binds loopback
    # itself, which the held port refuses.
    holder = socket_activated(lab, build, f"0.0.0.0:{LAB_PORT}")
    with UdpClient(LAB_PORT, netns=lab.host.name, timeout=2) as client:
        client.send_raw(bytes([1, 0, 0, 0, 9]))
    holder.wait_for_text(f"Error: bind failed (port {LAB_PORT} is already in use)", timeout=START_TIMEOUT)


def test_unprivileged_with_only_cap_net_raw(lab, build, tmp_path_factory):
    # The binary must be reachable by the unprivileged user: a world-readable copy.
    place = tmp_path_factory.mktemp("nobody")
    place.chmod(0o755)
    for parent in place.parents:
        if str(parent).startswith("/tmp/pytest-of-"):
            parent.chmod(0o755)
    binary = place / "toravhost"
    shutil.copy(build.toravhost, binary)
    binary.chmod(0o755)
    process = lab.host.start([shutil.which("setpriv"), f"--reuid={NOBODY}", f"--regid={NOBODY}",
                              "--clear-groups", "--inh-caps=-all,+net_raw", "--ambient-caps=-all,+net_raw",
                              "--bounding-set=-all,+net_raw", "--no-new-privs", binary, LAB_PORT],
                             name="toravhost-nobody")
    try:
        process.wait_for_text(f"Server running in port {LAB_PORT}\n", timeout=START_TIMEOUT)
    except LabTimeout:
        process.stop()
        raise
    status = open(f"/proc/{process.pid}/status").read()
    fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
    assert fields["Uid"].split()[:2] == [str(NOBODY), str(NOBODY)]
    assert int(fields["CapEff"], 16) == CAP_NET_RAW
    assert int(fields["CapBnd"], 16) == CAP_NET_RAW
    with UdpClient(LAB_PORT, netns=lab.host.name, timeout=5) as client:
        assert client.version() == (2, 0, 39)

    # Raw packet sockets work with the one capability: discovery finds a device, an upgrade reaches
    # one. And the service reads only what its user may: a root-only file is refused at the start,
    # whoever asks for it.
    from fwlab import FwDevice, random_file
    link = lab.add_link()
    device = FwDevice(lab, link, place / "dev", args=["--again"])
    readable = random_file(place / "fw.bin", 20_000)
    (place / "fw.bin").chmod(0o644)
    random_file(place / "secret.bin", 20_000, seed=2)
    (place / "secret.bin").chmod(0o600)

    def upgrade(name):
        return run_toravctl(lab.host, build.toravctl, "upgrade", "-i", link.host_ifname, "-d", link.device_mac,
                            place / name, "--poll", "0.05", "--json", "--yes")

    # The case: a device's parameters read by the unprivileged service.
    lcmp = lab.add_link()
    store = {"public": [["SYSTEM.GENERAL.DEVICE_NAME", 10, b"attic".hex()]]}
    lab.devices.start_python("toravlab.emulators.lcmp_device", [
        lcmp.device_ifname, "--password", "pw", "--handler", "toravlab.emulators.config_store:ConfigStore",
        "--handler-args", json.dumps(store)], name="lcmp_device").wait_for_text("ready ", 10)
    read = run_toravctl(lab.host, build.toravctl, "get-all", "-i", lcmp.host_ifname, "-d", lcmp.device_mac,
                        "--json", env={"TORAVCTL_PASSWORD": "pw"})
    assert read.returncode == 0, read.stderr
    assert [(p["name"], p["value"]) for p in read.json()["parameters"]] == [("SYSTEM.GENERAL.DEVICE_NAME", "attic")]

    scp = "02:74:76:44:10:01"
    lab.devices.start_python("toravlab.emulators.discovery_devices",
                             ["--device", f"kind=scp,if={link.device_ifname},mac={scp}"]).wait_for_text("ready", 10)
    found = run_toravctl(lab.host, build.toravctl, "discover", "--json")
    assert found.returncode == 0, found.stderr
    assert [(d["interface"], d["mac"], d["kind"]) for d in found.json()["devices"]] == [
        (link.host_ifname, scp.upper(), "scp")]

    done = upgrade("fw.bin")
    assert done.returncode == 0, done.stderr
    assert device.received("upgrade.bin") == readable
    refused = upgrade("secret.bin")
    assert refused.returncode == 3 and refused.json()["result"] == "rejected"
    process.stop()
    assert_no_sanitizer_report(process)
