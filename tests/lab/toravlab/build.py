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


class BuildTree:
    def __init__(self, path=None):
        self.path = Path(path).resolve() if path else default_build_dir()

    def __repr__(self):
        return f"BuildTree({str(self.path)!r})"

    def program(self, relative):
        path = self.path / relative
        if not os.access(path, os.X_OK):
            raise FileNotFoundError(f"{path} is missing: build the tree first "
                                    f"(scripts/build normal|asan)")
        return path

    @property
    def toravhost(self):
        return self.program("src/apps/toravhost/toravhost")

    @property
    def toravctl(self):
        return self.program("src/apps/toravctl/toravctl")

    @property
    def lab_fwserver(self):
        return self.program("tests/lab/lab_fwserver")

    @property
    def lab_iflist(self):
        return self.program("tests/lab/lab_iflist")

    @property
    def lab_lcmp(self):
        return self.program("tests/lab/lab_lcmp")
