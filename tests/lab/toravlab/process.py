# SPDX-License-Identifier: MIT
"""Programs run inside a lab namespace, their output captured to files the tests read."""

import os
import re
import signal
import subprocess
import time
from pathlib import Path

from . import cleanup
from .tools import IP

POLL_INTERVAL = 0.02


class LabTimeout(AssertionError):
    """A bounded wait ran out; the message carries what the process had printed."""


class LabProcess:
    """One program started with `ip netns exec NS argv...` (which execs it, so our pid is its pid).

    stdout and stderr go to LOG_DIR/NAME.stdout and LOG_DIR/NAME.stderr. The process gets its own
    session so that a Ctrl-C on the terminal reaches the harness, which then stops it in order.
    """

    def __init__(self, argv, netns, name, log_dir, env=None):
        self.argv = [str(a) for a in argv]
        self.netns = netns
        self.name = name
        log_dir = Path(log_dir)
        log_dir.mkdir(parents=True, exist_ok=True)
        self.stdout_path = log_dir / f"{name}.stdout"
        self.stderr_path = log_dir / f"{name}.stderr"
        full_env = dict(os.environ)
        full_env.update(env or {})
        command = [IP, "netns", "exec", netns, *self.argv] if netns else self.argv
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self._popen = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                           stderr=err, env=full_env, start_new_session=True)
        self.pid = self._popen.pid
        cleanup.register(self)

    def __repr__(self):
        return f"LabProcess({self.name!r}, pid={self.pid}, netns={self.netns!r})"

    # --- output -------------------------------------------------------------------------------

    def stdout(self):
        return self.stdout_path.read_bytes().decode("utf-8", "replace")

    def stderr(self):
        return self.stderr_path.read_bytes().decode("utf-8", "replace")

    def output_report(self):
        return (f"{self!r} exit={self._popen.poll()}\n"
                f"--- stdout ---\n{self.stdout()}\n--- stderr ---\n{self.stderr()}")

    def wait_for_output(self, pattern, timeout, stream="stdout"):
        """Waits until the stream's text matches `pattern` (a regex, or re.escape'd text).

        Lines need no end: a prompt or a message without a line end matches as soon as it is
        written. Returns the match; raises LabTimeout after `timeout` seconds, or at once if the
        process has ended without printing it.
        """
        regex = re.compile(pattern) if isinstance(pattern, str) else pattern
        read = self.stdout if stream == "stdout" else self.stderr
        deadline = time.monotonic() + timeout
        while True:
            exited = self._popen.poll() is not None
            match = regex.search(read())
            if match:
                return match
            if exited:
                raise LabTimeout(f"process ended before printing {regex.pattern!r}\n"
                                 + self.output_report())
            if time.monotonic() >= deadline:
                raise LabTimeout(f"no {regex.pattern!r} on {stream} within {timeout} s\n"
                                 + self.output_report())
            time.sleep(POLL_INTERVAL)

    def wait_for_text(self, text, timeout, stream="stdout"):
        return self.wait_for_output(re.escape(text), timeout, stream)

    # --- life ---------------------------------------------------------------------------------

    @property
    def running(self):
        return self._popen.poll() is None

    @property
    def exit_status(self):
        """None while running; the exit status, or minus the signal number."""
        return self._popen.poll()

    def wait(self, timeout):
        """Waits for the process to end by itself; returns its exit status or raises LabTimeout."""
        try:
            status = self._popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise LabTimeout(f"still running after {timeout} s\n" + self.output_report()) from None
        cleanup.unregister(self)
        return status

    def signal(self, signum):
        if self.running:
            os.kill(self.pid, signum)

    def stop(self, grace=5.0):
        """SIGTERM, then SIGKILL after `grace` seconds; returns the exit status."""
        if self.running:
            try:
                os.kill(self.pid, signal.SIGTERM)
                self._popen.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self._popen.wait(timeout=10)
            except ProcessLookupError:
                pass
        cleanup.unregister(self)
        return self._popen.wait(timeout=10)

    close = stop
