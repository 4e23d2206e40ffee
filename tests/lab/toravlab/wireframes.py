# SPDX-License-Identifier: MIT
"""The frames toravhost and its devices exchange, built byte by byte from the wire tables (never
from libtorav): LCMP, SCP, MAC discovery and firmware-server frames, for captures that check the
dissector and for lab tests that need a frame of each kind.

`python3 -m toravlab.wireframes OUT.pcap` writes the sample capture the README decodes.
"""

import struct
import sys

HOST = bytes.fromhex("027476480000")         # lab host interface
DEVICE = bytes.fromhex("027476440000")       # lab device
ITU_MULTICAST = bytes.fromhex("0119a7527696")
BROADCAST = b"\xff" * 6

ETHERTYPE_LCMP = b"\x22\xe3"
SNAP = bytes([0xAA, 0xAA, 0x03,              # LLC: DSAP, SSAP, UI
              0x02, 0x3A, 0x71])             # SNAP OUI
SNAP_SCP = SNAP + b"\x16\x01"
SNAP_DISCOVERY_REQUEST = SNAP + b"\x0c\x01"
SNAP_DISCOVERY_ANSWER = SNAP + b"\x0c\x02"
SNAP_FW = SNAP + b"\x0b"                     # then the subtype

# LCMP opcodes
READ_REQ, READ_CNF, WRITE_REQ, WRITE_CNF, CTRL_REQ, CTRL_CNF, NOTIFY_IND = range(352, 359)
CONTROL_VENDOR = 3
# LCMP value types
V_INFO, V_DATAMODEL, V_WRITE_REQ, V_WRITE_RESP, V_READ_REQ, V_READ_RESP = 0, 32, 33, 34, 35, 36
V_GET_ALL_RESP, V_END_MARKER, V_GET_ALL_REQ = 37, 38, 39
INFO_CONTENT = bytes([0x71, 0x3A, 0x02, 0x00, 0x00])
# parameter types
T_INT8U, T_INT16S, T_INT32U, T_BOOL, T_MAC, T_IP, T_STRING = 2, 3, 6, 7, 8, 9, 10
T_IPV6, T_FLUP_SRC, T_HW_REVISION, T_INT64U = 11, 12, 16, 31
ROM_MAGIC = bytes([0x2D, 0x5A, 0xD2, 0xA5])


def vlan(vlan_id, priority=0):
    """802.1Q tag: TPID 0x8100, TCI = priority x 8192 + VLAN id."""
    return b"\x81\x00" + struct.pack("!H", priority << 13 | vlan_id)


def pad60(frame):
    """Zero padding up to the 60-byte Ethernet minimum (64 when tagged)."""
    minimum = 64 if frame[12:14] == b"\x81\x00" else 60
    return frame + bytes(max(0, minimum - len(frame)))


# --- LCMP ------------------------------------------------------------------------------------

def mmh(opcode, seglen, last=0, index=0, seq=0):
    return bytes([
        seglen & 0xFF,                              # 0: segment length, low 8 bits
        (seglen >> 8 & 0x0F) | (opcode & 0x0F) << 4,  # 1: length high 4 bits | opcode low 4 bits
        opcode >> 4 & 0xFF,                         # 2: opcode bits 4-11
        0x00,                                       # 3
        index << 4 | last,                          # 4: this segment's index | last index
        seq & 0xFF, seq >> 8 & 0xFF,                # 5-6: sequence number, little-endian
        0x10,                                       # 7
    ])


def lcmp_frame(dst, src, opcode, segment, last=0, index=0, seq=0, tag=b"", seglen=None):
    """One LCMP frame; `seglen` overrides the MMH length (for lying frames)."""
    length = len(segment) if seglen is None else seglen
    frame = dst + src + tag + ETHERTYPE_LCMP + mmh(opcode, length, last, index, seq) + segment
    return pad60(frame)


def lcmp_segments(dst, src, opcode, message, seq=0, tag=b""):
    """A message in frames of at most 1496 payload bytes: floor(L / 1496) + 1 segments."""
    last = len(message) // 1496
    return [lcmp_frame(dst, src, opcode, message[i * 1496:(i + 1) * 1496], last, i, seq, tag)
            for i in range(last + 1)]


def value(vtype, content):
    """type (1), length (2, little-endian), content."""
    return bytes([vtype]) + struct.pack("<H", len(content)) + content


def item(control, ptype, payload):
    """Configuration-layer item: length = payload + 2 (little-endian), control, type, payload."""
    return struct.pack("<H", len(payload) + 2) + bytes([control, ptype]) + payload


def name_item(name):
    return item(1, T_STRING, name.encode())


def lcmp_request(values, tid, host=HOST, control=CONTROL_VENDOR, padding=b""):
    """control code, host MAC, values length (unpadded), transaction id, values[, padding]."""
    body = b"".join(values)
    return (bytes([control]) + host + struct.pack("<HH", len(body), tid) + body + padding)


def lcmp_confirmation(values, tid, control=CONTROL_VENDOR, values_length=None):
    body = b"".join(values)
    length = len(body) if values_length is None else values_length
    return bytes([control]) + struct.pack("<HH", length, tid) + body


def lcmp_notification(values, tid, ack, control=CONTROL_VENDOR):
    body = b"".join(values)
    return bytes([control]) + struct.pack("<HH", len(body), tid) + bytes([ack]) + body


def read_request(names, tid=0x0142, model=0):
    return lcmp_request([value(V_INFO, INFO_CONTENT), value(V_DATAMODEL, bytes([model]))]
                        + [value(V_READ_REQ, name_item(n)) for n in names], tid)


def enciphered_write_request(tid=0x0242):
    """INFO, then the data model marker grown over 23 bytes of (stand-in) cipher text padded to 24:
    marker length 1 + 24 = 25, values length 8 + 4 + 23 unpadded, one padding byte in the MMPL."""
    cipher = bytes(range(0x80, 0x98))                        # 24 bytes
    marker = bytes([V_DATAMODEL]) + struct.pack("<H", 1 + 24) + b"\x00" + cipher
    values = [value(V_INFO, INFO_CONTENT), marker]
    body = b"".join(values)
    unpadded = len(body) - 1
    return bytes([CONTROL_VENDOR]) + HOST + struct.pack("<HH", unpadded, tid) + body


def read_answer(pairs, tid=0x0142, model=0, end=True):
    """READ_RESP values of (name, control, type, payload), then the end marker."""
    values = [value(V_INFO, INFO_CONTENT), value(V_DATAMODEL, bytes([model]))]
    values += [value(V_READ_RESP, name_item(n) + item(c, t, p)) for n, c, t, p in pairs]
    if end:
        values.append(value(V_END_MARKER, b""))
    return lcmp_confirmation(values, tid)


# --- SCP -------------------------------------------------------------------------------------

def scp_crc(payload):
    """Reflected CRC-32 register from 0xFFFFFFFF without final inversion (bitwise, no table)."""
    crc = 0xFFFFFFFF
    for byte in payload:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


def scp_item(tag, ptype, content):
    """SCP item: length = content + 2 (big-endian), tag, type, content."""
    return struct.pack("!H", len(content) + 2) + bytes([tag, ptype]) + content


def scp_message(code, op, payload, seq=1, last=0, crc=None, payload_length=None):
    return bytes([
        code,                                       # message code
        1,                                          # protocol constant
        0,                                          # reserved
        op,                                         # op_number
        seq,                                        # seq_number
        last,                                       # last_item
        0, 0,                                       # reserved
    ]) + struct.pack("!HI", len(payload) if payload_length is None else payload_length,
                     scp_crc(payload) if crc is None else crc) + payload


def scp_frame(dst, src, message, tag=b"", length=None):
    """802.3 length = 8 + message; messages under 24 bytes get zeros the length does not count."""
    length = 8 + len(message) if length is None else length
    filled = message + bytes(max(0, 24 - len(message)))
    return dst + src + tag + struct.pack("!H", length) + SNAP_SCP + filled


# --- discovery and firmware server -----------------------------------------------------------

def discovery_request(src=HOST, tag=b""):
    return ITU_MULTICAST + src + tag + struct.pack("!H", 46) + SNAP_DISCOVERY_REQUEST + bytes(38)


def discovery_answer(dst=HOST, src=DEVICE, tag=b""):
    return dst + src + tag + struct.pack("!H", 46) + SNAP_DISCOVERY_ANSWER + bytes(38)


def fw_frame(dst, src, subtype, seq=0, payload_length=0, body=b"", length=46, tag=b""):
    """Zero-filled firmware-server frame of 14 + `length` bytes; `body` starts at offset 26."""
    header = SNAP_FW + bytes([subtype]) + struct.pack("<HH", seq, payload_length)
    rest = header + body
    rest += bytes(max(0, length - len(rest)))
    return dst + src + tag + struct.pack("!H", length) + rest


def rom_boot_announcement(version=3, subversion=1, chip_low=b"\x11\x22\x33\x44",
                          chip_high=b"\x55\x66\x77\x88", src=DEVICE, tag=b""):
    body = (bytes(2)                                # 26-27
            + ROM_MAGIC                             # 28-31 magic word
            + struct.pack("<HH", subversion, version)  # 32-33 subversion, 34-35 version
            + bytes(4)                              # 36-39
            + chip_low + chip_high)                 # 40-43, 44-47 chip identifier
    return fw_frame(BROADCAST, src, 0x00, body=body, tag=tag)


def file_request(src=DEVICE, tag=b""):
    return fw_frame(BROADCAST, src, 0x00, body=bytes(2) + bytes(4), tag=tag)


def image_data(seq, data, dst=DEVICE, src=HOST, tag=b""):
    """Data at offset 52, length field max(46, n + 38)."""
    return fw_frame(dst, src, 0x03, seq, len(data), bytes(26) + data,
                    length=max(46, len(data) + 38), tag=tag)


def loader_data(seq, data, frame_length=990, dst=DEVICE, src=HOST, tag=b""):
    """Loader bytes at offset 28, always the full loader frame."""
    return fw_frame(dst, src, 0x03, seq, len(data), bytes(2) + data, length=frame_length, tag=tag)


def loader_start_assigning(mac, chip_low, chip_high, src=HOST, tag=b""):
    body = bytes(2) + chip_low + chip_high + mac    # 28: chip low, 32: chip high, 36: MAC
    return fw_frame(BROADCAST, src, 0x01, body=body, length=990, tag=tag)


def word_frame(subtype, word, dst=DEVICE, src=HOST, tag=b""):
    """Chunk-information (0x0E) or entry-point (0x10) frame: payload length 4, 4 bytes at 52."""
    return fw_frame(dst, src, subtype, payload_length=4, body=bytes(26) + word, tag=tag)


def ack(subtype, seq=0, dst=HOST, src=DEVICE, tag=b""):
    return fw_frame(dst, src, subtype, seq, tag=tag)


# --- one frame of each kind -------------------------------------------------------------------

def kinds(tag=b""):
    """{name: frame}: every kind of frame, with the optional VLAN tag."""
    mac_value = bytes.fromhex("02a0b0c0d0e0")
    return {
        "lcmp_read_req": lcmp_frame(ITU_MULTICAST, HOST, READ_REQ,
                                    read_request(["SYSTEM.PRODUCTION.MAC_ADDR"]), seq=7, tag=tag),
        "lcmp_read_cnf": lcmp_frame(HOST, DEVICE, READ_CNF, read_answer(
            [("SYSTEM.PRODUCTION.MAC_ADDR", 0, T_MAC, mac_value)]), seq=3, tag=tag),
        "lcmp_read_cnf_typed": lcmp_frame(HOST, DEVICE, READ_CNF, read_answer([
            ("A.I16", 0, T_INT16S, bytes([0xFF, 0xFF, 0x01, 0x00])),      # -1, 1
            ("A.U64", 0, T_INT64U, bytes([0, 0, 0, 0, 1, 0, 0, 0])),     # 4294967296
            ("A.BOOL", 0, T_BOOL, bytes([0x01, 0x00])),                  # YES, NO
            ("A.IP", 0, T_IP, bytes([10, 0, 0, 1])),
            ("A.IP6", 0, T_IPV6, bytes.fromhex("fe800000000000000000000000000001")),
            ("A.SRC", 0, T_FLUP_SRC, struct.pack("<I", 2)),              # "L2"
            ("A.REV", 0, T_HW_REVISION, bytes([0x02, 0x00, 0x01, 0x00])),  # 2, 1: "1_2"
            ("A.TXT", 0, T_STRING, b"hello"),
        ]), seq=5, tag=tag),
        "lcmp_write_req_enciphered": lcmp_frame(DEVICE, HOST, WRITE_REQ,
                                                enciphered_write_request(), seq=1, tag=tag),
        "lcmp_write_cnf_error": lcmp_frame(HOST, DEVICE, WRITE_CNF, lcmp_confirmation(
            [value(V_INFO, INFO_CONTENT), value(V_DATAMODEL, b"\x00"),
             value(V_WRITE_RESP, name_item("A.B") + item(2, T_INT8U, struct.pack("<i", -4))),
             value(V_END_MARKER, b"")], 0x0242), seq=9, tag=tag),
        "lcmp_get_all": lcmp_frame(HOST, DEVICE, READ_CNF, lcmp_confirmation(
            [value(V_INFO, INFO_CONTENT), value(V_DATAMODEL, b"\x01"),
             value(V_GET_ALL_RESP, name_item("SYSTEM.GENERAL.NAME")),
             value(V_GET_ALL_RESP, name_item("SYSTEM.GENERAL.VLAN")),
             value(V_END_MARKER, b"")], 0x0342), seq=4, tag=tag),
        "lcmp_notify": lcmp_frame(ITU_MULTICAST, HOST, NOTIFY_IND, lcmp_notification(
            [value(21, b"\x01\x02"), value(22, b"\x03\x04\x05")], 0x0442, ack=1), seq=0, tag=tag),
        "scp_get_req": scp_frame(DEVICE, HOST, scp_message(
            1, 0x5A, scp_item(1, T_STRING, b"SYSTEM.GENERAL.HW_REV")), tag=tag),
        "scp_get_cnf": scp_frame(HOST, DEVICE, scp_message(
            4, 0x5A, scp_item(1, T_STRING, b"NODE.GENERAL.COUNT")
            + scp_item(2, T_INT32U, struct.pack("!I", 70000))
            + scp_item(1, T_STRING, b"NODE.GENERAL.MISSING")
            + scp_item(3, T_INT32U, struct.pack("!i", -36)), last=1), tag=tag),
        "scp_get_cnf_typed": scp_frame(HOST, DEVICE, scp_message(
            4, 0x5C, scp_item(1, T_STRING, b"A.I16")
            + scp_item(2, T_INT16S, bytes([0xFF, 0xFE, 0x00, 0x01]))    # -2, 1 (big-endian)
            + scp_item(1, T_STRING, b"A.SRC")
            + scp_item(2, T_FLUP_SRC, struct.pack("!I", 1)), last=1), tag=tag),  # "FTP"
        "scp_set_req": scp_frame(DEVICE, HOST, scp_message(
            2, 0x5B, bytes(range(0x40, 0x50)), crc=0x12345678), tag=tag),
        "discovery_request": discovery_request(tag=tag),
        "discovery_answer": discovery_answer(tag=tag),
        "rom_boot": rom_boot_announcement(tag=tag),
        "file_request": file_request(tag=tag),
        "fw_start": fw_frame(DEVICE, HOST, 0x01, tag=tag),
        "fw_start_ack": ack(0x02, tag=tag),
        "fw_data": image_data(1, bytes(range(256)) * 4, tag=tag),
        "fw_data_ack": ack(0x04, seq=1, tag=tag),
        "fw_end": fw_frame(DEVICE, HOST, 0x05, tag=tag),
        "fw_end_ack": ack(0x07, tag=tag),
        "fw_chunk_info": word_frame(0x0E, bytes.fromhex("00100080"), tag=tag),
        "fw_chunk_info_ack": ack(0x0F, tag=tag),
        "fw_entry_point": word_frame(0x10, bytes.fromhex("00000180"), tag=tag),
        "fw_entry_point_ack": ack(0x11, tag=tag),
        "ethboot_start": loader_start_assigning(bytes.fromhex("471e40142848"),
                                                b"\x11\x22\x33\x44", b"\x55\x66\x77\x88",
                                                tag=tag),
        "ethboot_loader_data": loader_data(1, bytes(range(200)) * 4 + bytes(176),
                                           dst=bytes.fromhex("471e40142848"), tag=tag),
    }


def sample_frames():
    """The README's sample capture: a read of one parameter answered by the device, and an SCP
    get with its reply."""
    k = kinds()
    return [k["lcmp_read_req"], k["lcmp_read_cnf"], k["scp_get_req"], k["scp_get_cnf"]]


if __name__ == "__main__":
    from .pcap import write_pcap
    write_pcap(sys.argv[1], sample_frames())
