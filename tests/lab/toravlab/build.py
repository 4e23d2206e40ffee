# SPDX-License-Identifier: MIT
"""Where the programs under test are: a CMake build tree of this checkout."""

import os
from pathlib import Path

TOP = Path(__file__).resolve().parents[3]  # toravlab -> lab -> tests -> checkout


def default_build_dir():
    """TORAV_BUILD_DIR, else build-asan/ when it exists (the sanitizer build finds more), else
    build/."""
    if os.environ.get("TORAV_BUILD_DIR"):
        return Path(os.environ["TORAV_BUILD_DIR"]).resolve()
    asan = TOP / "build-asan"
    return asan if asan.is_dir() else TOP / "build"


VARIANTS = ("raw", "pcap")  # the raw-socket build and the libpcap build (toravhost-pcap)


class BuildTree:
    """The programs of one variant of a build tree: "raw" (toravhost and the helpers over raw
    sockets) or "pcap" (toravhost-pcap and the helpers linked with the libpcap library, NAME_pcap)."""

    def __init__(self, path=None, variant="raw"):
        if variant not in VARIANTS:
            raise ValueError(f"unknown build variant {variant!r}")
        self.path = Path(path).resolve() if path else default_build_dir()
        self.variant = variant

    def __repr__(self):
        return f"BuildTree({str(self.path)!r}, variant={self.variant!r})"

    @property
    def pcap(self):
        return self.variant == "pcap"

    def with_variant(self, variant):
        return BuildTree(self.path, variant)

    def helper(self, name):
        return self.program(f"tests/lab/{name}_pcap" if self.pcap else f"tests/lab/{name}")

    def program(self, relative):
        path = self.path / relative
        if not os.access(path, os.X_OK):
            raise FileNotFoundError(f"{path} is missing: build the tree first "
                                    f"(scripts/build normal|asan)")
        return path

    @property
    def toravhost(self):
        return self.program("src/apps/toravhost/toravhost-pcap" if self.pcap
                            else "src/apps/toravhost/toravhost")

    @property
    def toravctl(self):
        return self.program("src/apps/toravctl/toravctl")

    @property
    def lab_fwserver(self):
        return self.helper("lab_fwserver")

    @property
    def lab_iflist(self):
        return self.helper("lab_iflist")

    @property
    def lab_lcmp(self):
        return self.helper("lab_lcmp")

    @property
    def lab_discover(self):
        return self.helper("lab_discover")
