# SPDX-License-Identifier: MIT
"""toravctl run inside a lab namespace, and a scripted stand-in for toravhost that answers it with
exactly the datagrams a test chooses (out of order, duplicated, missing, malformed)."""

import json
import os
import select
import subprocess
import threading
from dataclasses import dataclass

from .netns import socket_in_netns
from .tools import IP

RUN_TIMEOUT = 120  # seconds; toravctl bounds its own waits well below this


@dataclass
class CtlResult:
    returncode: int
    stdout: str
    stderr: str

    def json(self):
        return json.loads(self.stdout)

    def table(self):
        """The human table as a list of dicts, cut at the header's column starts."""
        lines = [line for line in self.stdout.splitlines() if line.strip()]
        header = lines[0]
        names = header.split()
        starts = [header.index(name) for name in names]
        rows = []
        for line in lines[1:]:
            cells = []
            for i, start in enumerate(starts):
                end = starts[i + 1] if i + 1 < len(starts) else None
                cells.append(line[start:end].strip())
            rows.append(dict(zip(names, cells)))
        return rows


def toravctl_argv(namespace, binary, args):
    return [IP, "netns", "exec", namespace.name, str(binary), *[str(a) for a in args]]


def cache_env(namespace):
    """toravctl's device cache kept with the test's logs, never in the user's own cache."""
    return {"XDG_CACHE_HOME": str(namespace.log_dir / "cache")}


def run_toravctl(namespace, binary, *args, env=None, input=None, timeout=RUN_TIMEOUT):
    """Runs toravctl to its end inside `namespace`; returns a CtlResult."""
    full_env = {k: v for k, v in os.environ.items() if k != "TORAVCTL_PASSWORD"}
    full_env.update(cache_env(namespace))
    full_env.update(env or {})
    done = subprocess.run(toravctl_argv(namespace, binary, args), input=input, capture_output=True,
                          text=True, timeout=timeout, env=full_env, check=False,
                          stdin=None if input is not None else subprocess.DEVNULL)
    return CtlResult(done.returncode, done.stdout, done.stderr)


class ScriptedHost:
    """Listens on 127.0.0.1:port inside `namespace` and answers each request with what
    `answer(request)` returns: a list of datagrams (sent in that order) or None for silence.
    Every request received is kept in `requests`."""

    def __init__(self, namespace, port, answer):
        import socket
        self.sock = socket_in_netns(namespace.name, socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.answer = answer
        self.requests = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            if not select.select([self.sock], [], [], 0.05)[0]:
                continue
            try:
                request, client = self.sock.recvfrom(65535)
            except OSError:
                return
            self.requests.append(request)
            for datagram in self.answer(request) or []:
                self.sock.sendto(datagram, client)

    def commands(self):
        return [request[4] for request in self.requests if len(request) > 4]

    def close(self):
        self._stop.set()
        self._thread.join(5)
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def segment(seq, payload, size=1400):
    """The datagrams of a reply as toravhost cuts it: header plus the next size-3 payload bytes."""
    step = size - 3
    total = max(1, -(-len(payload) // step))
    return [bytes([seq, total, k]) + payload[k * step:(k + 1) * step] for k in range(total)]
