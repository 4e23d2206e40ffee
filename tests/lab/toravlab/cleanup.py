# SPDX-License-Identifier: MIT
"""Last-resort removal of what the lab made, for the paths that skip its context managers.

Fixtures and `with Lab()` remove everything in order. This registry catches the rest: an
interpreter exit with resources still open (atexit), SIGTERM (turned into KeyboardInterrupt so
that the normal unwinding runs), and namespaces left by a lab process that died outright
(`sweep_stale_namespaces`, run whenever a lab starts, also ends what still runs in them).
"""

import atexit
import os
import re
import signal
import subprocess
import threading

from .tools import IP

PREFIX = "tvlab-"
NETNS_DIR = "/run/netns"

_lock = threading.Lock()
_open = []  # anything with close(); closed newest first


def register(resource):
    with _lock:
        _open.append(resource)


def unregister(resource):
    with _lock:
        if resource in _open:
            _open.remove(resource)


def close_all():
    while True:
        with _lock:
            if not _open:
                return
            resource = _open.pop()
        try:
            resource.close()
        except Exception:  # keep removing the rest
            pass


atexit.register(close_all)


def _terminate(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


def install_sigterm_handler():
    """Makes SIGTERM unwind like Ctrl-C (finalizers and `with` blocks run). Main thread only."""
    if threading.current_thread() is threading.main_thread():
        signal.signal(signal.SIGTERM, _terminate)


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _kill_processes_in(netns_path):
    """SIGKILLs the processes still inside a stale lab namespace: programs the dead lab started."""
    try:
        target = os.stat(netns_path)
    except OSError:
        return
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            ns = os.stat(f"/proc/{entry}/ns/net")
            if (ns.st_dev, ns.st_ino) == (target.st_dev, target.st_ino):
                os.kill(int(entry), signal.SIGKILL)
        except OSError:
            continue


def sweep_stale_namespaces():
    """Deletes lab namespaces whose creating process no longer exists."""
    try:
        names = os.listdir(NETNS_DIR)
    except FileNotFoundError:
        return
    for name in names:
        match = re.fullmatch(re.escape(PREFIX) + r"(\d+)-.*", name)
        if match and not _pid_alive(int(match.group(1))):
            _kill_processes_in(f"{NETNS_DIR}/{name}")
            subprocess.run([IP, "netns", "delete", name], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False, timeout=10)
