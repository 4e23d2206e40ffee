"""What `cmake --install` and the Debian package put into place: the programs, libtorav with its
headers and pkg-config file (a program built against them runs), and the service's units."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

PREFIX_FILES = [
    "bin/toravhost", "bin/toravctl", "lib/libtorav.a", "lib/pkgconfig/torav.pc",
    "include/torav/torav_types.h", "include/torav/byte_io.h", "include/torav/conversion.h",
    "lib/systemd/system/toravhost.socket", "lib/systemd/system/toravhost.service",
]
STEP_TIMEOUT = 300

USER_PROGRAM = r"""
#include <cstdio>
#include "conversion.h"
int main() { std::puts(ConversionTypeToString(PARAM_TYPE_MAC_ADDR)); }
"""


def run(argv, **kwargs):
    done = subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=STEP_TIMEOUT,
                          stdin=subprocess.DEVNULL, check=False, **kwargs)
    assert done.returncode == 0, f"{argv}: {done.stdout}{done.stderr}"
    return done.stdout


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


def test_install_tree(build, tmp_path):
    prefix = tmp_path / "usr"
    run(["cmake", "--install", build.path, "--prefix", prefix])
    for relative in PREFIX_FILES:
        assert (prefix / relative).is_file(), relative
    assert os.access(prefix / "bin/toravctl", os.X_OK)
    assert not list((prefix / "include/torav").glob("*_private.h"))
    check_units(prefix, prefix / "bin")
    if shutil.which("systemd-analyze"):
        run(["systemd-analyze", "verify", prefix / "lib/systemd/system/toravhost.socket",
             prefix / "lib/systemd/system/toravhost.service"])
    # A user's program, built only from what pkg-config says.
    source = tmp_path / "user.cpp"
    source.write_text(USER_PROGRAM)
    flags = run(["pkg-config", "--cflags", "--libs", "torav"],
                env={**os.environ, "PKG_CONFIG_PATH": str(prefix / "lib/pkgconfig")}).split()
    sanitize = ["-fsanitize=address,undefined"] if "asan" in build.path.name else []
    run(["g++", "-std=c++20", *sanitize, source, "-o", tmp_path / "user", *flags])
    assert run([tmp_path / "user"]).strip() == "MAC_ADDR"


@pytest.mark.skipif(shutil.which("cpack") is None or shutil.which("dpkg") is None, reason="needs cpack and dpkg")
def test_debian_package_installs_into_a_scratch_root(build, tmp_path):
    out = tmp_path / "deb"
    run(["cpack", "-G", "DEB", "-B", out, "--config", build.path / "CPackConfig.cmake"], cwd=build.path)
    [package] = out.glob("toravhost_*.deb")
    fields = dict(line.split(": ", 1) for line in run(["dpkg-deb", "-f", package]).splitlines() if ": " in line)
    assert fields["Package"] == "toravhost" and fields["Version"] == "2.0.39"
    assert "libc6" in fields["Depends"]
    # Installed by dpkg into an empty root: maintainer scripts see DPKG_ROOT and leave the
    # running system alone.
    root = tmp_path / "root"
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        (root / folder).mkdir(parents=True)
    for name in ("status", "available"):
        (root / "var/lib/dpkg" / name).touch()
    run(["dpkg", f"--root={root}", "--force-depends", "--force-script-chrootless", "-i", package])
    listed = set(run(["dpkg", f"--root={root}", "-L", "toravhost"]).split())
    for relative in PREFIX_FILES:
        assert f"/usr/{relative}" in listed, relative
        assert (root / "usr" / relative).is_file(), relative
    assert "/usr/share/doc/toravhost/README.md" in listed
    check_units(root / "usr", "/usr/bin")
