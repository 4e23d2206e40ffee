# SPDX-License-Identifier: MIT
"""The configuration layer called directly (lab_configlayer helper in the lab host namespace),
for what the commands do not reach: discovery, the private data model, and the retry rule, with
the LCMP time-out shortened through the library's setter."""

import pytest

from test_config import PASSWORD, device_log, start_device

TIMEOUT_MS = 300
MAC_NAME = "SYSTEM.PRODUCTION.MAC_ADDR"


def run(lab, build, *args, timeout_ms=TIMEOUT_MS, retries=0):
    result = lab.host.run([build.helper("lab_configlayer"), timeout_ms, retries, *args])
    lines = result.stdout.splitlines()
    assert lines and lines[0].startswith("result "), result.stdout + result.stderr
    code = int(lines[0].split()[1])
    return code, [line.split(" ", 1)[1] for line in lines[1:]], result.stderr


def test_discover_finds_the_device_behind_its_interface(lab, build):
    with_device, without = lab.add_link(), lab.add_link()
    mac = with_device.device_mac.replace(":", "")
    device = start_device(lab, with_device, {"public": [[MAC_NAME, 8, mac], ["OTHER", 2, "01"]]})
    code, devices, _ = run(lab, build, "discover")
    assert code == 0
    assert devices == [f"{with_device.host_ifname} {with_device.device_mac} {with_device.host_mac} 3"]
    [request] = device_log(device)
    assert request["dst"] == "01:19:a7:52:76:96" and request["hash"] is None
    assert [t for t, _ in request["values"]] == [0, 32, 35]
    # Asked on the other interface only: nobody answers, which is no error.
    assert run(lab, build, "discover", without.host_ifname)[:2] == (0, [])


def test_private_data_model(lab, build):
    link = lab.add_link()
    start_device(lab, link, {"public": [["P.ONE", 2, "01"]], "private": [["P.SECRET", 10, "6b6579"]]})
    code, params, _ = run(lab, build, "get", link.host_ifname, link.device_mac, PASSWORD, "private",
                          "P.SECRET")
    assert (code, params) == (0, ["P.SECRET\tkey\t10\t1"])
    code, params, _ = run(lab, build, "getall", link.host_ifname, link.device_mac, PASSWORD,
                          "private")
    assert (code, params) == (0, ["P.SECRET\tkey\t10\t1"])
    code, params, _ = run(lab, build, "get", link.host_ifname, link.device_mac, PASSWORD, "public",
                          "P.SECRET")
    assert code == -8 and params[0].startswith("P.SECRET\tERROR -36 ")


@pytest.mark.parametrize("retries, hashes", [(0, ["sha256", "legacy"]), (1, ["sha256", "sha256"])])
def test_an_unanswered_attempt_is_retried_before_the_other_key(lab, build, retries, hashes):
    link = lab.add_link()
    device = start_device(lab, link, {"public": [["P.ONE", 2, "01"]]}, extra=["--drop", "1"])
    code, params, stderr = run(lab, build, "get", link.host_ifname, link.device_mac, PASSWORD,
                               "public", "P.ONE", retries=retries)
    assert (code, params) == (0, ["P.ONE\t1\t2\t1"])
    assert [r["hash"] for r in device_log(device)] == hashes
    assert stderr.count("Warning: device did not reply in time\n") == 1
