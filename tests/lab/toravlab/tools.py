# SPDX-License-Identifier: MIT
"""Paths of the system tools the lab drives (sbin may be missing from a CI PATH)."""

import shutil


def _find(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin:/usr/bin:/bin") or name


IP = _find("ip")
SYSCTL = _find("sysctl")
PYTHON = "/usr/bin/python3"
