# SPDX-License-Identifier: MIT
"""The Wireshark dissector (tools/wireshark/torav.lua) decoding frames built byte by byte from the
wire tables: one frame of each kind, a message segmented over three frames, tagged frames, and
truncated or corrupted frames that must give expert info and never a Lua error."""

import random
import struct

import pytest

from toravlab import wireframes as w
from toravlab.pcap import write_pcap
from toravlab.tshark import decode

DEVICE_MAC = "02:74:76:44:00:00"
HOST_MAC = "02:74:76:48:00:00"
OUR_PROTOCOLS = ("lcmp", "scp", "l2fw", "l2disc", "torav")


def decode_frames(tmp_path, frames, name="frames.pcap", extra=()):
    path = tmp_path / name
    write_pcap(path, frames)
    decoded = decode(path, *extra)
    assert len(decoded) == len(frames)
    for frame in decoded:
        assert not frame.lua_errors, f"frame {frame.number}: {frame.lua_errors}"
    return decoded


def ours(frame):
    """The fields of our protocols, for comparing two decodes of the same message."""
    return {name: values for name, values in frame.fields.items()
            if name.split(".")[0] in OUR_PROTOCOLS}


def test_frame_builders_match_the_known_answers():
    # Outside anchors of the builders the expectations below rest on: the MMH example of the wire
    # table and the CRC-32 check value (0xCBF43926, here without the final inversion).
    assert w.mmh(w.READ_REQ, 300)[:3] == bytes([0x2C, 0x01, 0x16])
    assert w.scp_crc(b"123456789") == 0x340BC6D9


# name of the frame in wireframes.kinds() -> {field: expected values, in tree order}
EXPECTED = {
    "lcmp_read_req": {
        "lcmp.opcode": ["352"], "lcmp.seglen": ["56"], "lcmp.seq": ["7"],
        "lcmp.last_index": ["0"], "lcmp.index": ["0"],
        "lcmp.control_code": ["3"], "lcmp.host_mac": [HOST_MAC],
        "lcmp.values_length": ["45"],          # (3 + 5) + (3 + 1) + (3 + 30)
        "lcmp.transaction_id": ["0x0142"],
        "lcmp.value.type": ["0", "32", "35"], "lcmp.value.length": ["5", "1", "30"],
        "lcmp.info": ["71:3a:02:00:00"], "lcmp.datamodel": ["0"],
        "lcmp.item.length": ["28"], "lcmp.item.control": ["1"], "lcmp.item.type": ["10"],
        "lcmp.item.name": ["SYSTEM.PRODUCTION.MAC_ADDR"],
    },
    "lcmp_read_cnf": {
        "lcmp.opcode": ["353"], "lcmp.seq": ["3"], "lcmp.values_length": ["58"],
        "lcmp.value.type": ["0", "32", "36", "38"],
        "lcmp.item.control": ["1", "0"], "lcmp.item.type": ["10", "8"],
        "lcmp.item.name": ["SYSTEM.PRODUCTION.MAC_ADDR"], "lcmp.item.mac": ["02:a0:b0:c0:d0:e0"],
        "lcmp.end_marker": [""],
    },
    "lcmp_read_cnf_typed": {
        "lcmp.item.name": ["A.I16", "A.U64", "A.BOOL", "A.IP", "A.IP6", "A.SRC", "A.REV", "A.TXT"],
        "lcmp.item.int": ["-1", "1"], "lcmp.item.uint64": ["4294967296"],
        "lcmp.item.bool": ["1", "0"], "lcmp.item.ipv4": ["10.0.0.1"],
        "lcmp.item.ipv6": ["fe80::1"], "lcmp.item.uint": ["2", "2", "1"],
        "lcmp.item.enum_name": ["L2"], "lcmp.item.string": ["hello"],
    },
    "lcmp_write_req_enciphered": {
        "lcmp.opcode": ["354"], "lcmp.values_length": ["35"],   # 8 + 4 + 23, unpadded
        "lcmp.value.type": ["0", "32"], "lcmp.value.length": ["5", "25"],
        "lcmp.datamodel": ["0"],
        "lcmp.enciphered.offset": ["23"],     # 11 (header) + 8 (INFO) + 3 + 1 (marker content)
        "lcmp.enciphered.length": ["24"],
    },
    "lcmp_write_cnf_error": {
        "lcmp.opcode": ["355"], "lcmp.value.type": ["0", "32", "34", "38"],
        "lcmp.item.name": ["A.B"], "lcmp.item.control": ["1", "2"],
        "lcmp.item.error": ["-4"], "lcmp.item.error_text": ["ERROR -4 Wrong parameter"],
    },
    "lcmp_get_all": {
        "lcmp.datamodel": ["1"], "lcmp.value.type": ["0", "32", "37", "37", "38"],
        "lcmp.item.name": ["SYSTEM.GENERAL.NAME", "SYSTEM.GENERAL.VLAN"],
    },
    "lcmp_notify": {
        "lcmp.opcode": ["358"], "lcmp.values_length": ["11"], "lcmp.transaction_id": ["0x0442"],
        "lcmp.ack": ["1"], "lcmp.value.type": ["21", "22"],
        "lcmp.value.data": ["01:02", "03:04:05"],
    },
    "scp_get_req": {
        "scp.code": ["1"], "scp.protocol": ["1"], "scp.op_number": ["0x5a"],
        "scp.seq_number": ["1"], "scp.last_item": ["0"], "scp.payload_length": ["25"],
        "scp.crc.status": ["1"], "scp.item.tag": ["1"], "scp.item.type": ["10"],
        "scp.item.name": ["SYSTEM.GENERAL.HW_REV"],
    },
    "scp_get_cnf": {
        "scp.code": ["4"], "scp.last_item": ["1"], "scp.crc.status": ["1"],
        "scp.item.tag": ["1", "2", "1", "3"], "scp.item.length": ["20", "6", "22", "6"],
        "scp.item.name": ["NODE.GENERAL.COUNT", "NODE.GENERAL.MISSING"],
        "scp.item.uint": ["70000"], "scp.item.error": ["-36"],
        "scp.item.error_text": ["ERROR -36 Searching for a parameter that has not been installed"],
    },
    "scp_get_cnf_typed": {
        "scp.item.name": ["A.I16", "A.SRC"], "scp.item.int": ["-2", "1"],
        "scp.item.uint": ["1"], "scp.item.enum_name": ["FTP"], "scp.crc.status": ["1"],
    },
    "scp_set_req": {
        "scp.code": ["2"], "scp.op_number": ["0x5b"], "scp.payload_length": ["16"],
        "scp.enciphered.offset": ["14"], "scp.enciphered.length": ["16"],
        "scp.crc.status": ["2"],             # the CRC covers plain text the capture cannot show
    },
    "discovery_request": {"l2disc.code": ["0x01"]},
    "discovery_answer": {"l2disc.code": ["0x02"]},
    "rom_boot": {
        "l2fw.subtype": ["0x00"], "l2fw.magic": ["0x2d5ad2a5"], "l2fw.announcement": ["ROM boot"],
        "l2fw.rom_version": ["3"], "l2fw.rom_subversion": ["1"],
        "l2fw.chip_id_low": ["11:22:33:44"], "l2fw.chip_id_high": ["55:66:77:88"],
    },
    "file_request": {"l2fw.subtype": ["0x00"], "l2fw.magic": ["0x00000000"],
                     "l2fw.announcement": ["File request"]},
    "fw_start": {"l2fw.subtype": ["0x01"], "l2fw.frame_length": ["46"], "l2fw.phase": ["0"]},
    "fw_start_ack": {"l2fw.subtype": ["0x02"]},
    "fw_data": {"l2fw.subtype": ["0x03"], "l2fw.seq": ["1"], "l2fw.payload_length": ["1024"],
                "l2fw.phase": ["0"]},
    "fw_data_ack": {"l2fw.subtype": ["0x04"], "l2fw.seq": ["1"]},
    "fw_end": {"l2fw.subtype": ["0x05"], "l2fw.frame_length": ["46"]},
    "fw_end_ack": {"l2fw.subtype": ["0x07"]},
    "fw_chunk_info": {"l2fw.subtype": ["0x0e"], "l2fw.payload_length": ["4"],
                      "l2fw.chunk_load": ["0x80001000"]},
    "fw_chunk_info_ack": {"l2fw.subtype": ["0x0f"]},
    "fw_entry_point": {"l2fw.subtype": ["0x10"], "l2fw.entry_point": ["0x80010000"]},
    "fw_entry_point_ack": {"l2fw.subtype": ["0x11"]},
    "ethboot_start": {"l2fw.subtype": ["0x01"], "l2fw.frame_length": ["990"], "l2fw.phase": ["1"],
                      "l2fw.assigned_mac": ["47:1e:40:14:28:48"],
                      "l2fw.chip_id_low": ["11:22:33:44"], "l2fw.chip_id_high": ["55:66:77:88"]},
    "ethboot_loader_data": {"l2fw.subtype": ["0x03"], "l2fw.payload_length": ["976"],
                            "l2fw.phase": ["1"],   # from the start frame just before it
                            "l2fw.phase.start_frame": [str(list(w.kinds()).index("ethboot_start")
                                                           + 1)]},
}
# Device errors are reported to the reader as notes; nothing else may raise expert info.
EXPECTED_EXPERTS = {"lcmp_write_req_enciphered": {"lcmp.enciphered.note"},
                    "lcmp_write_cnf_error": {"lcmp.item.device_error"},
                    "scp_get_cnf": {"scp.item.device_error"}}


@pytest.fixture(scope="module")
def every_kind(tmp_path_factory):
    """{kind: (untagged decode, tagged decode)} from one capture of each."""
    kinds, tagged = w.kinds(), w.kinds(tag=w.vlan(100, priority=5))
    tmp = tmp_path_factory.mktemp("kinds")
    plain = decode_frames(tmp, list(kinds.values()), "plain.pcap")
    vlan = decode_frames(tmp, list(tagged.values()), "tagged.pcap")
    return dict(zip(kinds, zip(plain, vlan)))


def test_every_kind_is_covered():
    assert set(EXPECTED) == set(w.kinds())


@pytest.mark.parametrize("kind", sorted(EXPECTED))
def test_each_kind_decodes_into_named_fields(every_kind, kind):
    frame, _ = every_kind[kind]
    for name, values in EXPECTED[kind].items():
        assert frame.all(name) == values, f"{kind}: {name}"
    assert frame.experts == EXPECTED_EXPERTS.get(kind, set()), frame.expert_messages


@pytest.mark.parametrize("kind", sorted(EXPECTED))
def test_tagged_frame_decodes_like_the_untagged_one(every_kind, kind):
    plain, tagged = every_kind[kind]
    # Wireshark's own 802.1Q dissector takes the tag; the message fields are the same.
    assert tagged.get("vlan.id") == "100" and tagged.get("vlan.priority") == "5"
    assert not plain.has("vlan.id")
    assert ours(tagged) == ours(plain)


# --- segmented messages --------------------------------------------------------------------

def segmented_answer():
    """A READ_CNF of 110 parameters: 4310 bytes, three segments of 1496, 1496 and 1318 bytes.
    Item and value boundaries fall inside segments, so the whole only parses once joined."""
    pairs = [(f"NODE.PORT{i:03d}.SPEED_LIMIT", 0, w.T_INT32U, struct.pack("<I", i * 1000))
             for i in range(110)]
    message = w.read_answer(pairs, tid=0x2a42)
    assert 2 * 1496 < len(message) < 3 * 1496
    return message, pairs


@pytest.mark.parametrize("order", [(0, 1, 2), (2, 0, 1)])
def test_message_over_three_frames_is_reassembled(tmp_path, order):
    message, pairs = segmented_answer()
    segments = w.lcmp_segments(w.HOST, w.DEVICE, w.READ_CNF, message, seq=0x0203)
    assert [s[18] for s in segments] == [0x02, 0x12, 0x22]       # index << 4 | last
    frames = [segments[i] for i in order]
    if order[0] != 0:
        frames.insert(1, segments[0])  # a repeated segment: ignored, not a completion
    decoded = decode_frames(tmp_path, frames)
    last = decoded[-1]
    assert last.get("lcmp.reassembled.length") == str(len(message))
    assert last.get("lcmp.segment.count") == "3"
    # The segments are listed in index order, by the frames that carried them.
    carried = {order[n]: n + 1 for n in range(3)} if order[0] == 0 else {2: 1, 0: 2, 1: 4}
    assert last.all("lcmp.segment") == [str(carried[i]) for i in range(3)]
    assert last.get("lcmp.transaction_id") == "0x2a42"
    assert last.all("lcmp.item.name") == [name for name, *_ in pairs]
    assert last.all("lcmp.item.uint") == [str(i * 1000) for i in range(110)]
    assert last.all("lcmp.value.type")[-1] == "38"
    for frame in decoded[:-1]:
        assert not frame.has("lcmp.item.name")   # no body before the message is whole
        assert "lcmp.segment.incomplete" in frame.experts or \
            "lcmp.segment.duplicate" in frame.experts
    if order[0] != 0:
        assert "lcmp.segment.duplicate" in decoded[2].experts


def test_segments_too_far_apart_are_not_joined(tmp_path):
    # The receiver discards a message whose latest segment is 50 ms old when another arrives.
    message, _ = segmented_answer()
    segments = w.lcmp_segments(w.HOST, w.DEVICE, w.READ_CNF, message, seq=9)
    t = 1_700_000_000.0
    decoded = decode_frames(tmp_path, [(t, segments[0]), (t + 0.001, segments[1]),
                                       (t + 0.060, segments[2])])
    assert "lcmp.segment.aged_out" in decoded[2].experts
    assert not decoded[2].has("lcmp.reassembled.length")


def test_interleaved_messages_are_kept_apart(tmp_path):
    message, _ = segmented_answer()
    one = w.lcmp_segments(w.HOST, w.DEVICE, w.READ_CNF, message, seq=1)
    other_device = w.lcmp_segments(w.HOST, bytes.fromhex("027476440001"), w.READ_CNF, message,
                                   seq=1)
    frames = [one[0], other_device[0], one[1], other_device[1], other_device[2], one[2]]
    decoded = decode_frames(tmp_path, frames)
    assert decoded[4].all("lcmp.segment") == ["2", "4", "5"]
    assert decoded[5].all("lcmp.segment") == ["1", "3", "6"]


# --- malformed frames ----------------------------------------------------------------------

def lcmp_with(body, **kw):
    return w.lcmp_frame(w.HOST, w.DEVICE, kw.pop("opcode", w.READ_CNF), body, **kw)


GOOD_ANSWER = w.read_answer([("A.B", 0, w.T_INT8U, b"\x07")])
GET_CNF = w.scp_message(4, 0x11, w.scp_item(1, w.T_STRING, b"A.B")
                        + w.scp_item(2, w.T_INT16S, b"\xff\xfe"), last=1)

# (description, frame, expert info it must raise)
MALFORMED = [
    ("LCMP segment length beyond the frame",
     lcmp_with(GOOD_ANSWER, seglen=len(GOOD_ANSWER) + 200), "lcmp.seglen.beyond_frame"),
    ("LCMP MMH cut short", (w.HOST + w.DEVICE + w.ETHERTYPE_LCMP + w.mmh(353, 3))[:19],
     "lcmp.mmh.short"),
    ("LCMP unknown opcode", lcmp_with(GOOD_ANSWER, opcode=0x7AB), "lcmp.opcode.unknown"),
    ("LCMP segment index above the last index", lcmp_with(GOOD_ANSWER, last=1, index=3),
     "lcmp.index.beyond_last"),
    ("LCMP body shorter than its header", lcmp_with(b"\x03\x05\x00"), "lcmp.body.short"),
    ("LCMP values length beyond the message",
     lcmp_with(w.lcmp_confirmation([w.value(w.V_INFO, w.INFO_CONTENT)], 1, values_length=300)),
     "lcmp.values_length.beyond"),
    ("LCMP value longer than the message",
     lcmp_with(w.lcmp_confirmation([bytes([w.V_READ_RESP]) + struct.pack("<H", 90) + b"ab"], 1,
                                   values_length=95)), "lcmp.value.truncated"),
    ("LCMP value overruns the values length",
     lcmp_with(w.lcmp_confirmation([w.value(w.V_INFO, w.INFO_CONTENT),
                                    w.value(w.V_END_MARKER, b"xyz")], 1, values_length=12)),
     "lcmp.value.overrun"),
    ("LCMP item truncated inside its value",
     lcmp_with(w.lcmp_confirmation([w.value(w.V_READ_RESP, w.name_item("A.B")[:-1])], 1)),
     "lcmp.item.truncated"),
    ("LCMP item length below 2",
     lcmp_with(w.lcmp_confirmation([w.value(w.V_READ_RESP, b"\x01\x00\x01\x0a")], 1)),
     "lcmp.item.length_short"),
    ("LCMP unknown value type",
     lcmp_with(w.lcmp_confirmation([w.value(0x7E, b"zz")], 1)), "lcmp.value.type.unknown"),
    ("LCMP unknown control code",
     lcmp_with(w.lcmp_confirmation([w.value(w.V_INFO, w.INFO_CONTENT)], 1, control=9)),
     "lcmp.control_code.unknown"),
    ("LCMP enciphered block not whole blocks",
     lcmp_with(w.lcmp_confirmation([w.value(w.V_DATAMODEL, b"\x00" + bytes(13))], 1)),
     "lcmp.enciphered.not_blocks"),
    ("LCMP values length of 2", lcmp_with(w.lcmp_confirmation([], 1, values_length=2)),
     "lcmp.values_length.short"),
    ("SCP bad CRC", w.scp_frame(w.HOST, w.DEVICE, w.scp_message(
        4, 0x11, w.scp_item(1, w.T_STRING, b"A.B"), last=1, crc=0xDEADBEEF)), "scp.crc.bad"),
    ("SCP payload length beyond the frame", w.scp_frame(w.HOST, w.DEVICE, w.scp_message(
        4, 0x11, w.scp_item(1, w.T_STRING, b"A.B"), last=1, payload_length=400)),
     "scp.payload_length.beyond_frame"),
    ("SCP header cut short", w.scp_frame(w.HOST, w.DEVICE, GET_CNF[:9]), "scp.truncated"),
    ("SCP unknown message code", w.scp_frame(w.HOST, w.DEVICE, w.scp_message(0x33, 1, b"")),
     "scp.code.unknown"),
    ("SCP item truncated in the last frame", w.scp_frame(w.HOST, w.DEVICE, w.scp_message(
        4, 0x11, w.scp_item(1, w.T_STRING, b"A.B")[:-2], last=1)), "scp.item.truncated"),
    ("SCP unknown item tag", w.scp_frame(w.HOST, w.DEVICE, w.scp_message(
        4, 0x11, w.scp_item(9, w.T_STRING, b"A.B"), last=1)), "scp.item.unknown_kind"),
    ("SCP value not whole elements", w.scp_frame(w.HOST, w.DEVICE, w.scp_message(
        4, 0x11, w.scp_item(2, w.T_INT16S, b"\x01\x02\x03"), last=1)), "scp.item.width"),
    ("SCP enciphered payload not whole blocks", w.scp_frame(w.DEVICE, w.HOST, w.scp_message(
        3, 0x11, bytes(41))), "scp.enciphered.not_blocks"),
    ("802.3 length beyond the frame", w.scp_frame(w.HOST, w.DEVICE, GET_CNF, length=300),
     "torav.length.beyond_frame"),
    ("unknown SNAP protocol of our OUI",
     w.HOST + w.DEVICE + struct.pack("!H", 46) + w.SNAP + b"\x42\x01" + bytes(38),
     "torav.protocol.unknown"),
    ("unknown discovery message",
     w.HOST + w.DEVICE + struct.pack("!H", 46) + w.SNAP + b"\x0c\x07" + bytes(38),
     "l2disc.code.unknown"),
    ("firmware-server unknown subtype", w.fw_frame(w.HOST, w.DEVICE, 0x09),
     "l2fw.subtype.unknown"),
    ("ROM-boot announcement cut short", w.rom_boot_announcement()[:40], "l2fw.truncated"),
    ("announcement with an unknown magic word",
     w.fw_frame(w.BROADCAST, w.DEVICE, 0x00, body=bytes(2) + b"\x01\x02\x03\x04"),
     "l2fw.magic.unknown"),
    ("ROM version 7", w.rom_boot_announcement(version=7), "l2fw.rom_version.unsupported"),
    ("image data longer than the frame",
     w.fw_frame(w.DEVICE, w.HOST, 0x03, 1, 1000, bytes(26) + bytes(20)),
     "l2fw.payload_length.beyond_frame"),
    ("chunk information of 6 bytes", w.fw_frame(w.DEVICE, w.HOST, 0x0E, payload_length=6,
                                                body=bytes(26) + bytes(6)),
     "l2fw.payload_length.not_four"),
]


def test_malformed_frames_give_expert_info(tmp_path):
    decoded = decode_frames(tmp_path, [frame for _, frame, _ in MALFORMED])
    missing = [(what, expected, sorted(frame.experts))
               for (what, _, expected), frame in zip(MALFORMED, decoded)
               if expected not in frame.experts]
    assert not missing


def split_reply_frames():
    """An SCP reply whose second item runs from frame 1 into frame 2."""
    items = (w.scp_item(1, w.T_STRING, b"NODE.GENERAL.DESCRIPTION")
             + w.scp_item(2, w.T_STRING, b"a long description of this node"))
    first, second = items[:40], items[40:]
    return [w.scp_frame(w.HOST, w.DEVICE, w.scp_message(4, 0x21, first, seq=1, last=0)),
            w.scp_frame(w.HOST, w.DEVICE, w.scp_message(4, 0x21, second, seq=2, last=1))]


def test_item_running_into_the_next_reply_frame(tmp_path):
    # Reply items may span frames: the first frame ends inside an item, the second begins with
    # its rest; neither is malformed.
    one, two = decode_frames(tmp_path, split_reply_frames())
    assert one.all("scp.item.name") == ["NODE.GENERAL.DESCRIPTION"]
    assert "scp.item.continues" in one.experts and "scp.item.truncated" not in one.experts
    assert two.has("scp.item.continuation") and not two.has("scp.item.tag")
    assert not (one.experts | two.experts) & {"scp.item.truncated", "scp.item.unknown_kind"}


def corruptions(seed=15):
    """Every prefix of every kind of frame (tagged and not), and random byte changes of each."""
    rng = random.Random(seed)
    samples = list(w.kinds().values()) + list(w.kinds(tag=w.vlan(7)).values())
    message, _ = segmented_answer()
    samples += w.lcmp_segments(w.HOST, w.DEVICE, w.READ_CNF, message, seq=4)
    samples += [w.scp_frame(w.HOST, w.DEVICE, GET_CNF), lcmp_with(GOOD_ANSWER)]
    samples += split_reply_frames()
    out = []
    for frame in samples:
        stop = min(len(frame), 90)   # headers and first values; long payloads add nothing new
        out += [frame[:n] for n in range(14, stop)]
        for _ in range(40):
            changed = bytearray(frame)
            for _ in range(rng.randint(1, 4)):
                changed[rng.randrange(12, min(len(frame), 120))] = rng.randrange(256)
            out.append(bytes(changed))
    return out


# A second pass (-2) revisits frames with the state the first one stored; a Lua error in the first
# pass of such a run would not show (there is no tree yet), so both modes are swept.
@pytest.mark.parametrize("passes", [(), ("-2",)], ids=["one pass", "two passes"])
def test_truncated_and_corrupted_frames_never_raise_a_lua_error(tmp_path, passes):
    frames = corruptions()
    decoded = decode_frames(tmp_path, frames, extra=passes)   # checks every frame for Lua errors
    flagged = sum(1 for frame in decoded if frame.experts)
    assert flagged > len(frames) // 2
