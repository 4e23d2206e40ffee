# SPDX-License-Identifier: MIT
"""A device's configuration store: the answer handler that gives an LCMP device emulator
(lcmp_device.py) its named, typed parameters. Written from the wire formats of the configuration
layer's vendor values and of the parameter value encodings alone.

Requests and answers are lists of LCMP values (type, bytes). Every request and every answer starts
with INFO (71 3A 02 00 00) and DATAMODEL (one byte: 0 public, 1 private); answers end with the end
marker. Inside the vendor values, items are: length (2 bytes LE, payload + 2), control, type,
payload. Name items: control 1, type 10 (STRING), the name. Value items: control 0, the type, the
value's encoding; in answers control 2 and a 4-byte LE error value (minus the error code) instead.

    READ_REQ (35): a name item        -> READ_RESP (36): name item + value item (or error item)
    GET_ALL_REQ (39): model byte      -> GET_ALL_RESP (37) per parameter: a name item, in order
    WRITE_REQ (33): name + value item -> WRITE_RESP (34): name item + error item (0 = written)

Use it as the emulator's handler:

    python3 -m toravlab.emulators.lcmp_device IFNAME --password PW \\
        --handler toravlab.emulators.config_store:ConfigStore --handler-args JSON

JSON keys (all optional):
    public, private   [[name, type, value hex], ...] in the device's order
    generate          N more public parameters of mixed types (generated_parameters())
    long_strings      [N, L]: N more public STRING parameters BIG.P000... of L characters each
    read_errors       {name: code}: a read of the name answers error -code (77: remote file access)
    write_errors      {name: code}: a write of the name answers error -code, the value is kept
    controls          {name: control}: a read answers the value item with that control
    max_answer        largest values length of one confirmation; a longer read-all answer goes
                      out in several confirmations, each starting with INFO and DATAMODEL
    answer_delay_ms   time the store takes before it answers (a slow device)

Unknown names answer error 36 ("Searching for a parameter that has not been installed"); a write
whose type or value size does not match the parameter answers error 4 ("Wrong parameter"). A
write of FACTORYRESET.GENERAL.FORCE_RESET with a non-zero value, once confirmed, puts every other
parameter back to its initial value.
"""

import struct
import time

VALUE_INFO = 0
VALUE_DATAMODEL = 32
VALUE_WRITE_REQ, VALUE_WRITE_RESP = 33, 34
VALUE_READ_REQ, VALUE_READ_RESP = 35, 36
VALUE_GET_ALL_RESP, VALUE_END_MARKER, VALUE_GET_ALL_REQ = 37, 38, 39
LCMP_READ_REQ, LCMP_WRITE_REQ = 352, 354

INFO = bytes.fromhex("713a020000")
CONTROL_NAME, CONTROL_VALUE, CONTROL_ERROR = 1, 0, 2
TYPE_STRING = 10
ERROR_NOT_INSTALLED = 36
ERROR_WRONG_PARAMETER = 4
FACTORY_RESET = "FACTORYRESET.GENERAL.FORCE_RESET"
DEFAULT_MAX_ANSWER = 20000  # well inside the 23935 bytes one message can carry

# Value sizes per type code: array element widths, and fixed sizes.
ELEMENT_WIDTH = {0: 1, 1: 1, 2: 1, 3: 2, 4: 2, 5: 4, 6: 4, 7: 1, 8: 6, 9: 4, 11: 16, 31: 8}
FIXED_SIZE = {12: 4, 13: 4, 15: 4, 16: 4, 17: 4, 19: 1, **{code: 4 for code in range(20, 30)},
              30: 36, **{code: 4 for code in range(32, 37)}}


def item(control, vtype, payload):
    return struct.pack("<HBB", len(payload) + 2, control, vtype) + bytes(payload)


def name_item(name):
    return item(CONTROL_NAME, TYPE_STRING, name.encode())


def error_item(code, vtype=0):
    return item(CONTROL_ERROR, vtype, struct.pack("<i", -code))


def parse_items(data):
    """[(control, type, payload)] of a vendor value; raises ValueError when malformed."""
    items, pos = [], 0
    while pos < len(data):
        if pos + 4 > len(data):
            raise ValueError("truncated item header")
        length, control, vtype = struct.unpack_from("<HBB", data, pos)
        if length < 2 or pos + 2 + length > len(data):
            raise ValueError("item length runs past the value")
        items.append((control, vtype, bytes(data[pos + 4:pos + 2 + length])))
        pos += 2 + length
    return items


def size_fits(vtype, value):
    if vtype in ELEMENT_WIDTH:
        return len(value) % ELEMENT_WIDTH[vtype] == 0
    if vtype in FIXED_SIZE:
        return len(value) == FIXED_SIZE[vtype]
    return vtype in (10, 14, 18)


def generated_parameters(count):
    """`count` parameters of mixed types, names and values following from their index:
    [(name, type, value bytes)]."""
    made = []
    for i in range(count):
        name = f"GEN.BLOCK{i // 50:02d}.PARAM_{i:04d}"
        kind = i % 5
        if kind == 0:
            made.append((name, 6, struct.pack("<I", i * 1000 + 7)))          # INT32U
        elif kind == 1:
            made.append((name, TYPE_STRING, f"value-{i:04d}".encode()))      # STRING
        elif kind == 2:
            made.append((name, 8, bytes([2, 0x74, 0x76, 0, i >> 8, i & 0xFF])))  # MAC_ADDR
        elif kind == 3:
            made.append((name, 7, bytes([i & 1])))                           # BOOL
        else:
            made.append((name, 3, struct.pack("<hh", -i, i)))                # INT16S pair
    return made


def generated_text(i):
    """The text a generated parameter's value reads as."""
    kind = i % 5
    return [str(i * 1000 + 7), f"value-{i:04d}", f"02:74:76:00:{i >> 8:02X}:{i & 0xFF:02X}",
            "YES" if i & 1 else "NO", f"{-i},{i}"][kind]


class ConfigStore:
    def __init__(self, public=(), private=(), generate=0, long_strings=(0, 0), read_errors=None,
                 write_errors=None, controls=None, max_answer=DEFAULT_MAX_ANSWER,
                 answer_delay_ms=0):
        public = [(n, int(t), bytes.fromhex(v)) for n, t, v in public]
        public += generated_parameters(int(generate))
        count, length = (int(x) for x in long_strings)
        public += [(f"BIG.P{i:03d}", TYPE_STRING, b"x" * length) for i in range(count)]
        private = [(n, int(t), bytes.fromhex(v)) for n, t, v in private]
        self.initial = {0: public, 1: private}
        self.models = {}
        self.reset()
        self.read_errors = dict(read_errors or {})
        self.write_errors = dict(write_errors or {})
        self.controls = dict(controls or {})
        self.max_answer = int(max_answer)
        self.answer_delay = float(answer_delay_ms) / 1000.0

    def reset(self):
        # Each model: name -> [type, value], in the device's order (dicts keep insertion order).
        self.models = {model: {name: [vtype, value] for name, vtype, value in params}
                       for model, params in self.initial.items()}

    # --- the handler interface of lcmp_device -----------------------------------------------

    def answer(self, opcode, values, request):
        if len(values) < 2 or values[0][0] != VALUE_INFO or values[1][0] != VALUE_DATAMODEL:
            return None
        model_byte = values[1][1][:1] or b"\0"
        store = self.models.get(model_byte[0])
        if store is None:
            return None
        if self.answer_delay:
            time.sleep(self.answer_delay)
        head = [(VALUE_INFO, INFO), (VALUE_DATAMODEL, model_byte)]
        body, after = [], None
        for vtype, data in values[2:]:
            if opcode == LCMP_READ_REQ and vtype == VALUE_GET_ALL_REQ:
                return self.read_all(head, store)
            if opcode == LCMP_READ_REQ and vtype == VALUE_READ_REQ:
                body.append((VALUE_READ_RESP, self.read(store, data)))
            elif opcode == LCMP_WRITE_REQ and vtype == VALUE_WRITE_REQ:
                answer, reset = self.write(store, data)
                body.append((VALUE_WRITE_RESP, answer))
                after = after or reset
        if after:
            self.reset()
        return head + body + [(VALUE_END_MARKER, b"")]

    # --- operations ---------------------------------------------------------------------------

    def read(self, store, data):
        try:
            (_control, _type, raw_name), = parse_items(data)
        except ValueError:
            return error_item(ERROR_WRONG_PARAMETER)
        name = raw_name.decode("latin-1")
        if name in self.read_errors:
            return name_item(name) + error_item(int(self.read_errors[name]))
        if name not in store:
            return name_item(name) + error_item(ERROR_NOT_INSTALLED)
        vtype, value = store[name]
        return name_item(name) + item(int(self.controls.get(name, CONTROL_VALUE)), vtype, value)

    def write(self, store, data):
        """(answer item bytes, whether a factory reset follows)."""
        try:
            (_c, _t, raw_name), (control, vtype, value) = parse_items(data)
        except ValueError:
            return error_item(ERROR_WRONG_PARAMETER), False
        name = raw_name.decode("latin-1")
        if name in self.write_errors:
            return name_item(name) + error_item(int(self.write_errors[name]), vtype), False
        if name not in store:
            return name_item(name) + error_item(ERROR_NOT_INSTALLED, vtype), False
        if control != CONTROL_VALUE or vtype != store[name][0] or not size_fits(vtype, value):
            return name_item(name) + error_item(ERROR_WRONG_PARAMETER, vtype), False
        store[name][1] = value
        reset = name == FACTORY_RESET and any(value)
        return name_item(name) + error_item(0, vtype), reset

    def read_all(self, head, store):
        """One or more confirmations listing every name, the last ending with the end marker."""
        head_size = sum(3 + len(v) for _, v in head)
        confirmations, current, size = [], [], head_size
        for name in store:
            entry = (VALUE_GET_ALL_RESP, name_item(name))
            if current and size + 3 + len(entry[1]) > self.max_answer - 3:
                confirmations.append(head + current)
                current, size = [], head_size
            current.append(entry)
            size += 3 + len(entry[1])
        confirmations.append(head + current + [(VALUE_END_MARKER, b"")])
        return confirmations
