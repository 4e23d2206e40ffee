# SPDX-License-Identifier: MIT
"""Network namespaces made by the lab: unique names, loopback up, IPv6 off."""

import ctypes
import itertools
import os
import socket
import subprocess
import threading
from pathlib import Path

from . import cleanup
from .process import LabProcess
from .tools import IP, PYTHON, SYSCTL

CLONE_NEWNET = 0x40000000
COMMAND_TIMEOUT = 20  # seconds for one ip/sysctl call
LAB_DIR = Path(__file__).resolve().parent.parent  # tests/lab, where the toravlab package lives

_counter = itertools.count()
_libc = ctypes.CDLL(None, use_errno=True)


def unique_name(role):
    """tvlab-<pid>-<n>-<role>: unique per process, and tells the sweeper who made it."""
    return f"{cleanup.PREFIX}{os.getpid()}-{next(_counter)}-{role}"


def run_checked(argv, timeout=COMMAND_TIMEOUT):
    result = subprocess.run([str(a) for a in argv], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=timeout, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, argv))} failed ({result.returncode}): "
                           f"{result.stderr.strip()}")
    return result


def socket_in_netns(netns, family=socket.AF_INET, type=socket.SOCK_DGRAM, proto=0):
    """A socket that lives in namespace `netns` (None: the caller's own).

    A socket belongs to the namespace its creator was in when it was made and keeps it for life,
    so a short-lived thread switches into the namespace, creates it, and ends; the rest of the
    process never changes namespace.
    """
    if netns is None:
        return socket.socket(family, type, proto)
    outcome = {}

    def create():
        try:
            fd = os.open(f"{cleanup.NETNS_DIR}/{netns}", os.O_RDONLY | os.O_CLOEXEC)
            try:
                if _libc.setns(fd, CLONE_NEWNET) != 0:
                    err = ctypes.get_errno()
                    raise OSError(err, f"setns into {netns}: {os.strerror(err)}")
            finally:
                os.close(fd)
            outcome["socket"] = socket.socket(family, type, proto)
        except BaseException as error:  # handed to the caller's thread
            outcome["error"] = error

    worker = threading.Thread(target=create, name=f"setns-{netns}", daemon=True)
    worker.start()
    worker.join(COMMAND_TIMEOUT)
    if "error" in outcome:
        raise outcome["error"]
    if "socket" not in outcome:
        raise TimeoutError(f"could not create a socket in {netns}")
    return outcome["socket"]


class Namespace:
    """One named network namespace (`ip netns add`), removed by close().

    Processes started through start() are stopped before the namespace goes; deleting the
    namespace then removes its interfaces (a veth pair goes with either end).
    """

    def __init__(self, role, log_dir):
        self.role = role
        self.name = unique_name(role)
        self.log_dir = Path(log_dir)
        self.processes = []
        self._names = itertools.count()
        run_checked([IP, "netns", "add", self.name])
        cleanup.register(self)
        try:
            self.sysctl({"net.ipv6.conf.all.disable_ipv6": 1,
                         "net.ipv6.conf.default.disable_ipv6": 1})
            self.ip("link", "set", "lo", "up")
        except BaseException:
            self.close()
            raise

    def __repr__(self):
        return f"Namespace({self.name!r})"

    def ip(self, *args):
        """`ip -n NAME args...`; raises on failure."""
        return run_checked([IP, "-n", self.name, *args])

    def run(self, argv, timeout=COMMAND_TIMEOUT, check=True):
        """Runs a short command inside the namespace; returns its CompletedProcess (text)."""
        command = [IP, "netns", "exec", self.name, *[str(a) for a in argv]]
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=timeout, check=False)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv} in {self.name} failed ({result.returncode}): "
                               f"{result.stdout}{result.stderr}")
        return result

    def sysctl(self, settings):
        """Sets sysctls inside the namespace; keys the kernel lacks (no IPv6 at all) are skipped."""
        args = [f"{key}={value}" for key, value in settings.items()]
        self.run([SYSCTL, "-q", "-e", "-w", *args])

    def start(self, argv, name=None, env=None):
        """Starts a long-running program in the namespace (see LabProcess)."""
        name = name or f"{Path(str(argv[0])).name}-{next(self._names)}"
        process = LabProcess(argv, self.name, name, self.log_dir, env=env)
        self.processes.append(process)
        return process

    def start_python(self, module, args=(), name=None, env=None):
        """Starts `python3 -m module args...` with this package importable: the way to run an
        emulator written in Python inside the namespace."""
        merged = {"PYTHONPATH": str(LAB_DIR), "PYTHONUNBUFFERED": "1", **(env or {})}
        return self.start([PYTHON, "-m", module, *args], name=name or module.rsplit(".", 1)[-1],
                          env=merged)

    def socket(self, family=socket.AF_INET, type=socket.SOCK_DGRAM, proto=0):
        return socket_in_netns(self.name, family, type, proto)

    def close(self):
        for process in reversed(self.processes):
            process.stop()
        subprocess.run([IP, "netns", "delete", self.name], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False, timeout=COMMAND_TIMEOUT)
        cleanup.unregister(self)
