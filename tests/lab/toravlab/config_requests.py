# SPDX-License-Identifier: MIT
"""Bodies of the configuration commands and the parameter-list reply, written from the UDP
command protocol.

Request body: device kind, interface name length and name, VLAN id (2 bytes BE), device MAC,
password length and password, then for get and set the parameter block length (4 bytes BE) and
the block: names each followed by a zero byte (get), or name, zero, value text, zero (set).
Parameter-list reply (code 7): records length (4 bytes BE), then per parameter: name, zero,
value text, zero, type (1 byte), element count (4 bytes BE).
"""

import struct
from dataclasses import dataclass

from .l2 import mac_bytes

GET_ALL, GET, SET, FACTORY_RESET = 2, 3, 4, 5
KIND_SCP, KIND_LCMP = 2, 3
REPLY_DONE, REPLY_REJECTED, REPLY_FAILED, REPLY_PARAMS = 1, 3, 4, 7


def config_body(ifname, mac, password="", vlan=0, kind=KIND_LCMP, block=None):
    name = ifname.encode() if isinstance(ifname, str) else bytes(ifname)
    secret = password.encode() if isinstance(password, str) else bytes(password)
    body = bytes([kind, len(name)]) + name + struct.pack("!H", vlan) + mac_bytes(mac)
    body += bytes([len(secret)]) + secret
    if block is not None:
        body += struct.pack("!I", len(block)) + block
    return body


def names_block(names):
    return b"".join(n.encode() + b"\0" for n in names)


def pairs_block(pairs):
    return b"".join(n.encode() + b"\0" + v.encode() + b"\0" for n, v in pairs)


@dataclass
class Param:
    name: str
    value: str
    type: int
    count: int


def parse_params(body):
    """[Param] of a parameter-list reply body (after the reply code); raises on a bad layout."""
    if len(body) < 4:
        raise ValueError(f"short parameter-list reply {body.hex()}")
    (length,) = struct.unpack_from("!I", body, 0)
    records = body[4:]
    if len(records) != length:
        raise ValueError(f"records length {length}, {len(records)} bytes follow")
    params, pos = [], 0
    while pos < len(records):
        name_end = records.index(b"\0", pos)
        value_end = records.index(b"\0", name_end + 1)
        if value_end + 6 > len(records):
            raise ValueError("record cut short")
        vtype = records[value_end + 1]
        (count,) = struct.unpack_from("!I", records, value_end + 2)
        params.append(Param(records[pos:name_end].decode("latin-1"),
                            records[name_end + 1:value_end].decode("latin-1"), vtype, count))
        pos = value_end + 6
    return params
