# SPDX-License-Identifier: MIT
"""Network-namespace lab for toravhost: namespaces and veth pairs, processes run inside them,
an independent UDP client, and the toravhost launcher. See lab.Lab for the entry point."""

import importlib

# Loaded on first use, so that `python3 -m toravlab.client` (or .demo) runs its module fresh.
_EXPORTS = {
    "BuildTree": "build",
    "ProtocolError": "client", "Reply": "client", "ReplyTimeout": "client",
    "UdpClient": "client", "build_request": "client",
    "DEFAULT_MTU": "lab", "Lab": "lab", "Link": "lab", "lab_mac": "lab",
    "Namespace": "netns", "socket_in_netns": "netns",
    "LabProcess": "process", "LabTimeout": "process",
    "ToravServer": "server", "start_toravhost": "server",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    if name not in _EXPORTS:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f".{_EXPORTS[name]}", __name__), name)
