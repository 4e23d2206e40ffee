# SPDX-License-Identifier: MIT
"""Frames of every kind crossing a lab link through real packet sockets, decoded with the
dissector; and the --lab-capture option recording such a run for Wireshark."""

import os
import subprocess
from pathlib import Path

import pytest

from test_dissector import ours
from toravlab import wireframes as w
from toravlab.l2 import L2Socket, mac_text
from toravlab.pcap import read_pcap, write_pcap
from toravlab.tools import PYTHON
from toravlab.tshark import decode

LAB_DIR = Path(__file__).resolve().parent
RECEIVE_TIMEOUT = 5
INNER_RUN_TIMEOUT = 300


def frames_to_send():
    return list(w.kinds().values()) + list(w.kinds(tag=w.vlan(100, priority=5)).values())


def test_frames_crossing_a_lab_link_decode(lab, tmp_path):
    link = lab.add_link()
    assert (link.host_mac, link.device_mac) == (mac_text(w.HOST), mac_text(w.DEVICE))
    sent, received = frames_to_send(), []
    with L2Socket(link.host_ifname, netns=lab.host.name) as host, \
            L2Socket(link.device_ifname, netns=lab.devices.name) as device:
        for frame in sent:
            sender, receiver = (host, device) if frame[6:12] == w.HOST else (device, host)
            sender.send(frame)
            received.append(receiver.receive(RECEIVE_TIMEOUT))
    assert received == sent
    write_pcap(tmp_path / "sent.pcap", sent)
    write_pcap(tmp_path / "received.pcap", received)
    expected = decode(tmp_path / "sent.pcap")
    decoded = decode(tmp_path / "received.pcap")
    for want, got in zip(expected, decoded):
        assert not got.lua_errors
        assert ours(got) and ours(got) == ours(want)


def test_lab_capture_option_records_every_link(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("the lab needs root: it creates network namespaces and veth pairs")
    base = tmp_path / "run"
    inner = f"{Path(__file__).name}::test_frames_crossing_a_lab_link_decode"
    result = subprocess.run([PYTHON, "-m", "pytest", inner, "--lab-capture", f"--basetemp={base}",
                             "-p", "no:cacheprovider", "-q"], cwd=LAB_DIR, capture_output=True,
                            text=True, timeout=INNER_RUN_TIMEOUT, check=False)
    assert result.returncode == 0, result.stdout + result.stderr
    captures = list(base.rglob("*.pcap"))
    recorded = [path for path in captures if path.name == "lab0.pcap"]
    assert len(recorded) == 1, captures
    # The host end sees both directions: what the host sent and what the device sent, in order.
    assert [frame for _, frame in read_pcap(recorded[0])] == frames_to_send()
    decoded = decode(recorded[0])
    assert all(ours(frame) and not frame.lua_errors for frame in decoded)
    assert sum(frame.has("vlan.id") for frame in decoded) == len(decoded) // 2
