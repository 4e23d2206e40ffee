"""Network-namespace lab for toravhost: namespaces and veth pairs, processes run inside them,
an independent UDP client, and the toravhost launcher. See lab.Lab for the entry point."""

from .build import BuildTree
from .client import ProtocolError, Reply, ReplyTimeout, UdpClient, build_request
from .lab import DEFAULT_MTU, Lab, Link, lab_mac
from .netns import Namespace, socket_in_netns
from .process import LabProcess, LabTimeout
from .server import ToravServer, start_toravhost

__all__ = [
    "BuildTree", "DEFAULT_MTU", "Lab", "LabProcess", "LabTimeout", "Link", "Namespace",
    "ProtocolError", "Reply", "ReplyTimeout", "ToravServer", "UdpClient", "build_request",
    "lab_mac", "socket_in_netns", "start_toravhost",
]
