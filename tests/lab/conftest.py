# SPDX-License-Identifier: MIT
"""Fixtures of the network-namespace lab.

Build tree: --build-dir, else TORAV_BUILD_DIR, else build-asan/ if present, else build/.
Build variant: --variant raw (toravhost, default) or pcap (toravhost-pcap and the helpers linked
with the libpcap library): the `build` fixture gives that variant's programs. Tests marked
`both_builds` hold for both variants (the libpcap run of the suite is `-m both_builds --variant
pcap`); the `build_variant` fixture runs a test once per variant in one run.
Lab tests need root (namespaces, veth pairs); without it they are skipped.
"""

import os

import pytest

from toravlab import BuildTree, Lab, start_toravhost
from toravlab.build import VARIANTS
from toravlab.cleanup import install_sigterm_handler
from toravlab.ctl import ScriptedHost, run_toravctl

LAB_PORT = 55567  # every lab has its own loopback, so parallel tests never collide on it
SANITIZER_MARKERS = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                     "ThreadSanitizer", "runtime error")


def pytest_addoption(parser):
    parser.addoption("--build-dir", default=None,
                     help="CMake build tree with the programs under test "
                          "(default: $TORAV_BUILD_DIR, else build-asan/ if present, else build/)")
    parser.addoption("--variant", default="raw", choices=VARIANTS,
                     help="build variant under test: raw (toravhost) or pcap (toravhost-pcap)")
    parser.addoption("--lab-capture", action="store_true",
                     help="record every lab link into <link>.pcap beside the test's logs "
                          "(open with tools/wireshark/torav.lua)")


def pytest_configure(config):
    install_sigterm_handler()
    config.addinivalue_line("markers", "both_builds: holds for toravhost and toravhost-pcap alike")


def pytest_collection_modifyitems(config, items):
    # Long waits first: with -n 2 they then start on different workers at once.
    items.sort(key=lambda item: item.get_closest_marker("slow") is None)


def pytest_report_header(config):
    tree = BuildTree(config.getoption("--build-dir"), config.getoption("--variant"))
    return f"lab build tree: {tree.path} ({tree.variant})"


@pytest.fixture(scope="session")
def build(pytestconfig):
    return BuildTree(pytestconfig.getoption("--build-dir"), pytestconfig.getoption("--variant"))


@pytest.fixture(params=VARIANTS)
def build_variant(request, build):
    """The build tree's programs of each variant in turn: a test taking it runs against toravhost
    and toravhost-pcap and asserts where the two differ."""
    return build.with_variant(request.param)


@pytest.fixture
def lab(tmp_path, pytestconfig):
    """A fresh host namespace and devices namespace, no links yet; logs (and with --lab-capture,
    link captures) under tmp_path."""
    if os.geteuid() != 0:
        pytest.skip("the lab needs root: it creates network namespaces and veth pairs")
    with Lab(log_dir=tmp_path, capture=pytestconfig.getoption("--lab-capture")) as made:
        yield made


@pytest.fixture
def start_server(lab, build):
    """start_server(port=None, name=...) -> ToravServer running in the lab's host namespace."""

    def start(port=LAB_PORT, name="toravhost"):
        running = start_toravhost(lab.host, build.toravhost, port=port, name=name)
        running.variant = build.variant
        return running

    return start


@pytest.fixture
def server(start_server):
    """toravhost on LAB_PORT in the lab's host namespace, checked for sanitizer reports at the
    end of the test."""
    running = start_server()
    yield running
    assert_no_sanitizer_report(running.process)


@pytest.fixture
def client(server):
    with server.client() as made:
        yield made


@pytest.fixture
def links(lab):
    """lab0 and lab1 in the host namespace: toravctl checks that the interface it names exists."""
    return [lab.add_link(), lab.add_link()]


@pytest.fixture
def ctl(lab, build, links):
    """ctl(*args, env=None, input=None) -> CtlResult: toravctl run in the lab's host namespace."""
    def run(*args, **kwargs):
        return run_toravctl(lab.host, build.toravctl, *args, **kwargs)
    return run


@pytest.fixture
def scripted(lab, links):
    """scripted(answer) -> ScriptedHost on the lab port; answer(request) gives its datagrams."""
    made = []

    def start(answer):
        host = ScriptedHost(lab.host, LAB_PORT, answer)
        made.append(host)
        return host

    yield start
    for host in made:
        host.close()


def assert_no_sanitizer_report(process):
    stderr = process.stderr()
    found = [marker for marker in SANITIZER_MARKERS if marker in stderr]
    assert not found, f"sanitizer report from {process.name}:\n{stderr}"
