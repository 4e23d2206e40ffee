# SPDX-License-Identifier: MIT
"""toravhost started inside a lab namespace."""

from .client import DEFAULT_PORT, UdpClient

START_TIMEOUT = 15  # seconds; a sanitizer build starts slower


class ToravServer:
    """A running toravhost. `port=None` starts it without argument (its default port)."""

    def __init__(self, namespace, binary, port=None, name="toravhost", env=None):
        self.namespace = namespace
        self.port = DEFAULT_PORT if port is None else port
        argv = [binary] if port is None else [binary, str(port)]
        self.process = namespace.start(argv, name=name, env=env)

    def wait_ready(self, timeout=START_TIMEOUT):
        self.process.wait_for_text(f"Server running in port {self.port}\n", timeout)
        return self

    def client(self, timeout=5.0):
        return UdpClient(self.port, netns=self.namespace.name, timeout=timeout)

    def stop(self):
        return self.process.stop()


def start_toravhost(namespace, binary, port=None, name="toravhost", env=None):
    """Starts toravhost and waits for its start line."""
    server = ToravServer(namespace, binary, port, name, env)
    try:
        return server.wait_ready()
    except BaseException:
        server.stop()
        raise
