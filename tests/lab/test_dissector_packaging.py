# SPDX-License-Identifier: MIT
"""The dissector as users get it: the README's commands run on the committed sample capture give
what the README shows, the sample is the one the frame builders make, and `cmake --install` puts
the plugin where Wireshark loads it by itself."""

import os
import re
import shlex
import subprocess

import pytest

from toravlab import wireframes as w
from toravlab.build import TOP
from toravlab.pcap import write_pcap
from toravlab.tshark import DISSECTOR, check_no_stale_install, lua_plugin_dirs, run

README = DISSECTOR.parent / "README.md"
SAMPLE = DISSECTOR.parent / "sample.pcap"
CMAKE_TIMEOUT = 300


def readme_examples():
    """[(command, [output lines])] from the README's console blocks."""
    examples = []
    for block in re.findall(r"```console\n(.*?)```", README.read_text(), re.S):
        for line in block.splitlines():
            if line.startswith("$ "):
                examples.append((line[2:], []))
            elif line.strip():
                examples[-1][1].append(line.rstrip())
    return examples


def test_readme_shows_examples_with_output():
    examples = readme_examples()
    assert examples and all(output for _, output in examples)
    assert any("Item: Name \"SYSTEM.PRODUCTION.MAC_ADDR\"" in line
               for _, output in examples for line in output)


@pytest.mark.parametrize("command, shown", readme_examples(), ids=lambda v: str(v)[:60])
def test_readme_example_runs_as_shown(command, shown):
    argv = shlex.split(command)
    assert argv[0] == "tshark" and f"lua_script:{DISSECTOR.relative_to(TOP)}" in " ".join(argv)
    check_no_stale_install()
    output = [line.rstrip() for line in run(argv[1:], cwd=TOP).stdout.splitlines()]
    missing = [line for line in shown if line not in output]
    assert not missing, "\n".join(output)


def test_sample_capture_is_what_the_builders_make(tmp_path):
    fresh = tmp_path / "sample.pcap"
    write_pcap(fresh, w.sample_frames())
    assert fresh.read_bytes() == SAMPLE.read_bytes(), \
        "regenerate it: cd tests/lab && /usr/bin/python3 -m toravlab.wireframes " \
        "../../tools/wireshark/sample.pcap"


def cmake_install(tmp_path, *defines, destdir=None):
    build = tmp_path / "build"
    subprocess.run(["cmake", "-S", TOP, "-B", build, "-DTORAV_BUILD_TESTS=OFF", *defines],
                   capture_output=True, text=True, timeout=CMAKE_TIMEOUT, check=True)
    env = dict(os.environ, DESTDIR=str(destdir)) if destdir else None
    subprocess.run(["cmake", "--install", build, "--component", "wireshark"], env=env,
                   capture_output=True, text=True, timeout=CMAKE_TIMEOUT, check=True)
    cache = (build / "CMakeCache.txt").read_text()
    return re.search(r"^TORAV_WIRESHARK_PLUGIN_DIR:PATH=(.*)$", cache, re.M).group(1)


def test_install_goes_to_the_global_lua_plugin_folder(tmp_path):
    destdir = tmp_path / "root"
    folder = cmake_install(tmp_path, destdir=destdir)
    assert folder == str(lua_plugin_dirs()["Global Lua Plugins"])
    installed = destdir / folder.lstrip("/") / DISSECTOR.name
    assert installed.read_bytes() == DISSECTOR.read_bytes()


def test_installed_plugin_loads_without_options(tmp_path):
    # Installed into the per-user plugin folder of a scratch home, tshark finds it by itself.
    home = tmp_path / "home"
    folder = home / ".local" / "lib" / "wireshark" / "plugins"
    assert cmake_install(tmp_path, f"-DTORAV_WIRESHARK_PLUGIN_DIR={folder}") == str(folder)
    result = subprocess.run(["tshark", "-r", SAMPLE, "-T", "fields", "-e", "lcmp.item.name",
                             "-e", "scp.code"], env=dict(os.environ, HOME=str(home)),
                            capture_output=True, text=True, timeout=CMAKE_TIMEOUT, check=True)
    assert result.stdout.split("\n")[:4] == ["SYSTEM.PRODUCTION.MAC_ADDR\t",
                                             "SYSTEM.PRODUCTION.MAC_ADDR\t", "\t1", "\t4"]
