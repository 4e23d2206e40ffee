# SPDX-License-Identifier: MIT
"""What `cmake --install` and the Debian packages put into place: the programs, libtorav with only
its public headers (each compiling on its own) and a pkg-config file that a user's program builds
and links with, the service's units, manual pages and completions; the three packages pass lintian
without a word and install with dpkg into a scratch root; the programs of a normal tree are
hardened (hardening-check)."""

import os
import platform
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from toravlab.build import TOP, BuildTree

PUBLIC_HEADERS = {
    "torav_types.h", "torav_clock.h", "d3des.h", "triple_des.h", "sha2_pub.h", "sha2_protocol_pub.h",
    "crc32.h", "device.h", "macaddress.h", "mac_discover.h", "conversion.h", "conversion_legacy.h",
    "LCMP_socket.h", "LCMP_comm.h", "configlayer.h", "scp_client_legacy.h", "scp_types.h",
    "l2fwserver.h",
}
# Relative to the prefix, by package; {libdir} is the tree's CMAKE_INSTALL_LIBDIR.
PACKAGE_FILES = {
    "toravhost": ["bin/toravhost", "bin/toravctl", "lib/systemd/system/toravhost.socket",
                  "lib/systemd/system/toravhost.service", "share/man/man8/toravhost.8.gz",
                  "share/man/man1/toravctl.1.gz", "share/bash-completion/completions/toravctl",
                  "share/zsh/vendor-completions/_toravctl", "share/doc/toravhost/README.md",
                  "share/doc/toravhost/copyright", "share/doc/toravhost/changelog.gz"],
    "libtorav-dev": ["{libdir}/libtorav.a", "{libdir}/pkgconfig/torav.pc", "include/torav/configlayer.h",
                     "share/doc/libtorav-dev/copyright", "share/doc/libtorav-dev/changelog.gz"],
    "toravhost-pcap": ["bin/toravhost-pcap", "share/man/man8/toravhost-pcap.8.gz",
                       "share/doc/toravhost-pcap/copyright", "share/doc/toravhost-pcap/changelog.gz"],
}
MANUAL_PAGES = {"man8/toravhost.8.gz": "toravhost [port]", "man1/toravctl.1.gz": "toravctl get-all",
                "man8/toravhost-pcap.8.gz": "toravhost-pcap [port]"}
STEP_TIMEOUT = 600

# A user's program of the configuration layer: parameter lists and the library's version.
USER_PROGRAM = r"""
#include <cstdio>
#include "configlayer.h"
int main() {
    t_configlayerParam* params = nullptr;
    CHAR name[] = "SYSTEM.PRODUCTION.MAC_ADDR";
    if (ConfiglayerParamAdd(&params, name, nullptr) != CONFIGLAYER_ERROR_NONE) return 1;
    std::printf("%s %x\n", params->name, ConfiglayerVersionGet());
    ConfiglayerParamsDestroy(params);
}
"""


def run(argv, **kwargs):
    done = subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=STEP_TIMEOUT,
                          stdin=subprocess.DEVNULL, check=False, **kwargs)
    assert done.returncode == 0, f"{argv}: {done.stdout}{done.stderr}"
    return done.stdout


def cache_value(build, name):
    found = re.search(rf"^{name}:\w+=(.*)$", (build.path / "CMakeCache.txt").read_text(), re.M)
    return found.group(1) if found else ""


def sanitizer_flags(build):
    """What a program linking this tree's libtorav.a needs: its sanitizer runtime."""
    sanitize = cache_value(build, "TORAV_SANITIZE").lower()
    if sanitize in ("", "off", "0", "false"):
        return []
    return ["-fsanitize=thread" if sanitize == "thread" else "-fsanitize=address,undefined"]


def package_files(build):
    libdir = cache_value(build, "CMAKE_INSTALL_LIBDIR")
    return {name: [f.format(libdir=libdir) for f in files] for name, files in PACKAGE_FILES.items()}


def unit_settings(path):
    settings = {}
    for line in Path(path).read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            settings.setdefault(key.strip(), []).append(value.strip())
    return settings


def check_units(root, bindir):
    socket = unit_settings(root / "lib/systemd/system/toravhost.socket")
    assert socket["ListenDatagram"] == ["127.0.0.1:55567"]
    service = unit_settings(root / "lib/systemd/system/toravhost.service")
    assert service["ExecStart"] == [f"{bindir}/toravhost"]
    assert service["DynamicUser"] == ["yes"]
    assert service["AmbientCapabilities"] == ["CAP_NET_RAW"]
    assert service["CapabilityBoundingSet"] == ["CAP_NET_RAW"]
    assert service["ProtectSystem"] == ["strict"]
    assert service["ProtectHome"] == ["yes"]
    assert "User" not in service  # no fixed account: a dynamic one, without home


def check_library(build, prefix, work):
    """Each installed header compiles alone with only `pkg-config --cflags`; a program of the
    configuration layer links with `pkg-config --libs` and runs."""
    assert {h.name for h in (prefix / "include/torav").iterdir()} == PUBLIC_HEADERS
    libdir = cache_value(build, "CMAKE_INSTALL_LIBDIR")
    env = {**os.environ, "PKG_CONFIG_PATH": str(prefix / libdir / "pkgconfig")}
    cflags = run(["pkg-config", "--cflags", "torav"], env=env).split()
    libs = run(["pkg-config", "--libs", "torav"], env=env).split()
    for header in sorted(PUBLIC_HEADERS):
        unit = work / f"{header}.cpp"
        unit.write_text(f'#include "{header}"\n#include "{header}"\n')
        run(["g++", "-std=c++20", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", *cflags, unit])
    source = work / "user.cpp"
    source.write_text(USER_PROGRAM)
    run(["g++", "-std=c++20", *sanitizer_flags(build), source, "-o", work / "user", *cflags, *libs])
    assert run([work / "user"]).split() == ["SYSTEM.PRODUCTION.MAC_ADDR", "20027"]


def test_install_tree(build, tmp_path):
    prefix = tmp_path / "usr"
    # Not the dissector's component: it goes to Wireshark's folder, an absolute path.
    for component in ("toravhost", "dev", "pcap"):
        run(["cmake", "--install", build.path, "--prefix", prefix, "--component", component])
    for relative in [f for files in package_files(build).values() for f in files]:
        assert (prefix / relative).is_file(), relative
    assert os.access(prefix / "bin/toravctl", os.X_OK)
    check_units(prefix, prefix / "bin")
    if shutil.which("systemd-analyze"):
        run(["systemd-analyze", "verify", prefix / "lib/systemd/system/toravhost.socket",
             prefix / "lib/systemd/system/toravhost.service"])
    check_library(build, prefix, tmp_path)


def dpkg_field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).strip()


def dpkg_root(path):
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        (path / folder).mkdir(parents=True)
    for name in ("status", "available"):
        (path / "var/lib/dpkg" / name).touch()
    return path


@pytest.mark.skipif(any(shutil.which(tool) is None for tool in ("cpack", "dpkg", "lintian")),
                    reason="needs cpack, dpkg and lintian (scripts/install-deps)")
def test_debian_packages(build, tmp_path):
    out = tmp_path / "deb"
    run(["cpack", "-G", "DEB", "-B", out, "--config", build.path / "CPackConfig.cmake"], cwd=build.path)
    packages = {deb.name.split("_")[0]: deb for deb in out.glob("*.deb")}
    assert sorted(packages) == sorted(PACKAGE_FILES)
    files = package_files(build)
    for name, deb in packages.items():
        assert dpkg_field(deb, "Version") == "2.0.39"
        assert dpkg_field(deb, "Maintainer") == "toravhost developers <toravhost@example.org>"
        listed = run(["dpkg-deb", "-c", deb])
        for relative in files[name]:
            assert f"./usr/{relative}" in listed, (name, relative)
        assert ("/usr/include/" in listed) == (name == "libtorav-dev"), name
        assert ("/wireshark/plugins/torav.lua" in listed) == (name == "toravhost"), name
    assert "libc6" in dpkg_field(packages["toravhost"], "Depends")
    assert "libpcap0.8" in dpkg_field(packages["toravhost-pcap"], "Depends")

    # Not a word from lintian, errors, warnings or its own complaints about overrides.
    lint = subprocess.run(["lintian", "--fail-on", "error,warning", *packages.values()],
                          capture_output=True, text=True, timeout=STEP_TIMEOUT, check=False)
    assert lint.returncode == 0 and lint.stdout == "", lint.stdout + lint.stderr

    # Installed by dpkg into an empty root: the maintainer scripts see DPKG_ROOT, enable the socket
    # there and leave the running system alone.
    root = dpkg_root(tmp_path / "root")
    wants = "etc/systemd/system/sockets.target.wants/toravhost.socket"
    enabled_here = os.path.lexists(f"/{wants}")
    run(["dpkg", f"--root={root}", "--force-depends", "--force-script-chrootless", "-i",
         *packages.values()])
    assert os.path.lexists(root / wants)
    assert os.path.lexists(f"/{wants}") == enabled_here
    for name, relatives in files.items():
        listed = set(run(["dpkg", f"--root={root}", "-L", name]).split())
        for relative in relatives:
            assert f"/usr/{relative}" in listed, relative
    usr = root / "usr"
    check_units(usr, "/usr/bin")
    check_library(build, usr, tmp_path)
    assert run([usr / "bin/toravctl", "--version"]).strip() == "toravctl 2.0.39"
    for page, synopsis in MANUAL_PAGES.items():
        shown = run(["man", "-l", usr / "share/man" / page], env={**os.environ, "MANWIDTH": "100"})
        assert synopsis in shown, page


def test_hardened_programs(build, tmp_path):
    """The programs as the packages carry them (installed stripped, as cpack does). Sanitizer
    trees are built without hardening: when the lab runs one, the checkout's normal tree (build/,
    which scripts/test builds first) is checked."""
    if sanitizer_flags(build):
        build = BuildTree(TOP / "build")
        if not (build.path / "CMakeCache.txt").is_file() or sanitizer_flags(build):
            pytest.skip("needs a normal tree: scripts/build normal")
    if shutil.which("hardening-check") is None:
        pytest.skip("needs hardening-check (devscripts, scripts/install-deps)")
    prefix = tmp_path / "usr"
    for component in ("toravhost", "dev", "pcap"):
        run(["cmake", "--install", build.path, "--prefix", prefix, "--component", component, "--strip"])
    # Control-flow protection: every object of ours carries the IBT/SHSTK property, but the linker
    # marks a program only when all its inputs do, and Debian 12's C start-up files (Scrt1.o,
    # crti.o, crtn.o) do not: no program of that release passes this line, /usr/bin/ls included.
    run(["hardening-check", "--nocfprotection",
         *(prefix / "bin" / program for program in ("toravhost", "toravctl", "toravhost-pcap"))])
    if platform.machine() == "x86_64":
        library = prefix / cache_value(build, "CMAKE_INSTALL_LIBDIR") / "libtorav.a"
        members = run(["ar", "t", library]).split()
        assert run(["readelf", "-n", library]).count("x86 feature: IBT, SHSTK") == len(members)
