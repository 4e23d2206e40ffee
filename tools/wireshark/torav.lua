-- SPDX-License-Identifier: MIT
-- Wireshark / tshark dissector for the layer-2 frames toravhost speaks:
--   lcmp    LCMP (ethertype 0x22E3): MMH, reassembly of segmented messages, request,
--           confirmation and notification bodies, values and configuration-layer items
--   scp     SCP messages (802.3, LLC/SNAP 02:3a:71, protocol 0x16)
--   l2disc  MAC discovery requests and answers (SNAP protocol 0x0C)
--   l2fw    firmware-server and Ethernet-boot frames (SNAP protocol 0x0B)
--
-- Use from a checkout:  tshark -X lua_script:tools/wireshark/torav.lua -r capture.pcap
-- Installed (cmake --install) it sits in Wireshark's global Lua plugin folder and loads by itself;
-- a copy given with -X lua_script as well is then ignored.
--
-- Every read goes through range checks against the captured bytes: a short or lying frame gets
-- expert info, never a Lua error (which would hide the rest of the tree).

-- Loaded twice (installed and given with -X lua_script), the second copy would fail to register
-- the same protocols: keep the first.
if rawget(_G, "torav_dissector_loaded") then return end
torav_dissector_loaded = true

local bit = bit32 or bit

----------------------------------------------------------------------------------------------------
-- Shared tables and helpers
----------------------------------------------------------------------------------------------------

local function has(tvb, off, len)
    return off >= 0 and len > 0 and off + len <= tvb:len()
end

-- A range of at most `len` bytes from `off`, cut at the end of the captured data; nil when empty.
local function clip(tvb, off, len, stop)
    stop = math.min(stop or tvb:len(), tvb:len())
    if off >= stop or len <= 0 then return nil end
    return tvb(off, math.min(len, stop - off))
end

-- Addresses as colon-separated hex, never replaced by resolved names, so they compare reliably.
local function mac_string(tvb, off)
    local parts = {}
    for i = 0, 5 do parts[#parts + 1] = string.format("%02x", tvb(off + i, 1):uint()) end
    return table.concat(parts, ":")
end

local function hex_bytes(tvb, off, len)
    local parts = {}
    for i = 0, len - 1 do parts[#parts + 1] = string.format("%02x", tvb(off + i, 1):uint()) end
    return table.concat(parts, " ")
end

-- Parameter names for the Info column: the first few only.
local function name_list(names)
    if #names == 0 then return "" end
    if #names <= 3 then return " " .. table.concat(names, ",") end
    return string.format(" %s,%s,%s (+%d more)", names[1], names[2], names[3], #names - 3)
end

local PARAM_TYPE_NAMES = {
    [0] = "EVENT", [1] = "INT8S", [2] = "INT8U", [3] = "INT16S", [4] = "INT16U", [5] = "INT32S",
    [6] = "INT32U", [7] = "BOOL", [8] = "MAC_ADDR", [9] = "IP_ADDR", [10] = "STRING",
    [11] = "IPV6_ADDR", [12] = "FLUP_SRC", [13] = "NODE_NODE_TYPE", [14] = "MPP2IGMP_PORT",
    [15] = "HW_PROD", [16] = "HW_REVISION", [17] = "ASIC", [18] = "POWERSAVINGMODE",
    [19] = "CONSOLE_AUTHMETHOD", [20] = "FORCE_NODE", [21] = "ETHIFDRIVER_SPEED",
    [22] = "ETHIFDRIVER_DUPLEX", [23] = "ETHIFDRIVER_IFACETYPE", [24] = "ETHIFDRIVER_MODE",
    [25] = "AKM_MICSIZE", [26] = "UART_SPEED", [27] = "UART_DATA_SIZE", [28] = "UART_STOP_BIT",
    [29] = "UART_PARITY", [30] = "TIME", [31] = "INT64U", [32] = "LOGFILE_PROTOCOL",
    [33] = "LOGFILE_DESTINATION", [34] = "HGF_CERTIF_VERSION", [35] = "FEC_RATE",
    [36] = "VLAN_PORT_CONFIG", [253] = "NOT_DEFINED", [254] = "SET_OK", [255] = "ERROR",
}

-- Element width and kind of each parameter type's binary value; a value is an array of elements
-- (single-element types are arrays of one). Types without an entry are shown as bytes.
local PARAM_LAYOUT = {
    [0] = {1, "uint"}, [1] = {1, "int"}, [2] = {1, "uint"}, [3] = {2, "int"}, [4] = {2, "uint"},
    [5] = {4, "int"}, [6] = {4, "uint"}, [7] = {1, "bool"}, [8] = {6, "mac"}, [9] = {4, "ipv4"},
    [10] = {0, "string"}, [11] = {16, "ipv6"}, [12] = {4, "enum"}, [13] = {4, "enum"},
    [15] = {4, "uint"}, [16] = {2, "uint"}, [17] = {4, "int"}, [19] = {1, "enum"},
    [30] = {4, "uint"}, [31] = {8, "uint64"},
}
for code = 20, 29 do PARAM_LAYOUT[code] = {4, "enum"} end
for code = 32, 36 do PARAM_LAYOUT[code] = {4, "enum"} end

-- Names of the enumerated types' values (shown beside the number).
local ENUM_NAMES = {
    [12] = {[0] = "TFTP", [1] = "FTP", [2] = "L2"},
    [13] = {[1] = "DOMAIN_MASTER", [2] = "END_POINT"},
    -- Readers show 3 as RADIUS, the text writer encodes RADIUS as 2: name both.
    [19] = {[0] = "LEGACY", [1] = "LOCAL", [2] = "RADIUS", [3] = "RADIUS"},
    [20] = {[0] = "NONE", [1] = "DOMAIN_MASTER", [2] = "END_POINT"},
    [21] = {[0] = "100", [1] = "1000", [2] = "10", [3] = "2500"},
    [22] = {[1] = "HALF_DUPLEX", [2] = "FULL_DUPLEX"},
    [23] = {[1] = "MII", [2] = "SSMII", [3] = "RGMII", [4] = "GMII", [5] = "SGMII"},
    [24] = {[1] = "MAC", [2] = "PHY"},
    [25] = {[1] = "4", [3] = "8", [7] = "16"},
    [26] = {[1] = "b150", [2] = "b300", [3] = "b600", [4] = "b1200", [5] = "b2400",
            [6] = "b4800", [7] = "b9600", [8] = "b19k2", [9] = "b38k4", [10] = "b57k6",
            [11] = "b115k2"},
    [27] = {[1] = "bits5", [2] = "bits6", [3] = "bits7", [4] = "bits8"},
    [28] = {[1] = "stop1", [2] = "stop2"},
    [29] = {[1] = "none", [2] = "even", [3] = "odd"},
    [32] = {[0] = "LOCAL", [1] = "FTP"},
    [33] = {[0] = "LOCAL", [1] = "FTP"},
    [34] = {[0] = "1.1", [1] = "1.2", [2] = "1.3"},
    [35] = {[1] = "1/2", [2] = "2/3", [3] = "5/6", [4] = "16/18", [5] = "20/21"},
    [36] = {[0] = "NONE", [1] = "ACCESS", [2] = "TRUNK"},
}

local MAX_ELEMENTS_SHOWN = 256

-- Texts of the device's configuration-store error codes (the error value negated).
local DEVICE_ERROR_TEXTS = {
    [1] = "Requested action not supported", [2] = "Component not initialized",
    [3] = "Component not started", [4] = "Wrong parameter", [5] = "Not enough memory",
    [31] = "Unknown error", [32] = "Trying to install a group twice",
    [33] = "Trying to install a Subgroup twice",
    [34] = "Searching for a group that has not been installed",
    [35] = "Searching for a subgroup that has not been installed",
    [36] = "Searching for a parameter that has not been installed",
    [37] = "Parameter not in cache", [38] = "Error detected when calling param set function",
    [39] = "Error detected when calling param change function",
    [40] = "Error detected when calling param get function",
    [41] = "Could not find a parameter matching an old parameter string",
    [42] = "Could not find a parameter matching an old parameter code",
    [43] = "Could not convert an old parameter value to the new format",
    [44] = "No 'set' function callback was registered for the parameter",
    [45] = "No 'get' function callback was registered for the parameter",
    [46] = "Cannot register 'get' function for non readable parameter",
    [47] = "Cannot register 'set' function for non writable parameter",
    [48] = "Cannot open configuration file", [49] = "The configuration file is corrupt",
    [50] = "There are no more parameters in the config file for the current subgroup",
    [51] = "There is no such group in the configuration file",
    [52] = "There is no such subgroup in the configuration file",
    [53] = "There is no such param in the configuration file",
    [54] = "The stored flag for the parameter is not set. File operation failed",
    [55] = "Trying to perform an operation without the necessary permits",
    [56] = "Cannot open file to dump information", [57] = "Private file hash is not correct",
    [58] = "Index used for a parameter is larger than number of elements",
    [59] = "Callback passed not registered for this parameter",
    [60] = "Parameter cannot be set via scp",
    [61] = "There was an error during the process of updating the config files",
    [62] = "There was an error during the process of adding a new parameter type",
    [63] = "A parameter has been defined with too many '_' in it",
    [64] = "The parameter cannot be configured via TXT files",
    [65] = "A parameter with STORED flag on cannot change its size at run time",
    [66] = "Trying to perform an operation with wrong permit set",
    [67] = "There is some error in the parameter documentation. It must not be left empty",
    [68] = "Invalid value detected when calling param value check function",
    [69] = "Invalid Store operation over a non STORED parameter",
    [70] = "Failure accessing configuration file", [71] = "Failure accessing configuration file",
    [72] = "A subgroup in file is corrupted (sizes don't match)",
    [73] = "The LCMP message content is too large",
    [77] = "LCMP failed due Remote File Access",
}

-- Configuration layer: little-endian value, code = -value as an unsigned 32-bit number.
local function config_error_text(value)
    local code = (-value) % 4294967296
    if code == 0 then return "OK" end
    return string.format("ERROR -%d %s", code, DEVICE_ERROR_TEXTS[code] or "Unknown error code")
end

-- SCP: big-endian value, code = low 8 bits of -value; SCP knows codes 1-5 and 31-63 only.
local function scp_error_text(value)
    local code = (-value) % 256
    if code == 0 then return "OK" end
    if (code >= 1 and code <= 5) or (code >= 31 and code <= 63) then
        return string.format("ERROR -%d %s", code, DEVICE_ERROR_TEXTS[code])
    end
    return "ERROR UNKNOWN"
end

local CRC_TABLE = {}
for i = 0, 255 do
    local c = i
    for _ = 1, 8 do
        if bit.band(c, 1) == 1 then c = bit.bxor(bit.rshift(c, 1), 0xEDB88320)
        else c = bit.rshift(c, 1) end
    end
    CRC_TABLE[i] = c
end

-- The SCP check value: reflected CRC-32 register started at 0xFFFFFFFF, no final inversion.
local function scp_crc(tvb, off, len)
    local crc = 0xFFFFFFFF
    if len <= 0 then return crc end
    local bytes = tvb:bytes(off, len)
    for i = 0, len - 1 do
        crc = bit.bxor(CRC_TABLE[bit.band(bit.bxor(crc, bytes:get_index(i)), 0xFF)],
                       bit.rshift(crc, 8))
    end
    return crc
end

local CHECK_STATUS = {[0] = "Bad", [1] = "Good", [2] = "Unverified"}
local BROADCAST = "ff:ff:ff:ff:ff:ff"
local ITU_MULTICAST = "01:19:a7:52:76:96"

----------------------------------------------------------------------------------------------------
-- Items: the typed name/value/error units of the configuration layer (little-endian, inside LCMP
-- vendor values) and of SCP payloads (big-endian). Same shape: length (content + 2), kind, type.
----------------------------------------------------------------------------------------------------

local function item_fields(prefix, kind_names, kind_label)
    return {
        item = ProtoField.none(prefix .. ".item", "Item"),
        length = ProtoField.uint16(prefix .. ".item.length", "Item length", base.DEC, nil, nil,
                                   "Content length + 2"),
        kind = ProtoField.uint8(prefix .. ".item." .. kind_label:lower(), kind_label, base.DEC,
                                kind_names),
        ptype = ProtoField.uint8(prefix .. ".item.type", "Type", base.DEC, PARAM_TYPE_NAMES),
        name = ProtoField.string(prefix .. ".item.name", "Name"),
        uint = ProtoField.uint32(prefix .. ".item.uint", "Value", base.DEC),
        int = ProtoField.int32(prefix .. ".item.int", "Value", base.DEC),
        uint64 = ProtoField.uint64(prefix .. ".item.uint64", "Value", base.DEC),
        enum_name = ProtoField.string(prefix .. ".item.enum_name", "Value name"),
        bool = ProtoField.uint8(prefix .. ".item.bool", "Value", base.DEC, {[0] = "NO", [1] = "YES"}),
        mac = ProtoField.ether(prefix .. ".item.mac", "Value"),
        ipv4 = ProtoField.ipv4(prefix .. ".item.ipv4", "Value"),
        ipv6 = ProtoField.ipv6(prefix .. ".item.ipv6", "Value"),
        string = ProtoField.string(prefix .. ".item.string", "Value"),
        bytes = ProtoField.bytes(prefix .. ".item.bytes", "Value"),
        error = ProtoField.int32(prefix .. ".item.error", "Error value", base.DEC),
        error_text = ProtoField.string(prefix .. ".item.error_text", "Error"),
        continuation = ProtoField.bytes(prefix .. ".item.continuation",
                                        "Continuation of an item begun in the previous frame"),
    }
end

local function item_experts(prefix, proto_label)
    return {
        truncated = ProtoExpert.new(prefix .. ".item.truncated", proto_label .. " item truncated",
                                    expert.group.MALFORMED, expert.severity.ERROR),
        short_length = ProtoExpert.new(prefix .. ".item.length_short",
                                       "Item length below 2 (it counts its own header)",
                                       expert.group.MALFORMED, expert.severity.ERROR),
        unknown_kind = ProtoExpert.new(prefix .. ".item.unknown_kind", "Unknown item kind",
                                       expert.group.PROTOCOL, expert.severity.WARN),
        unknown_type = ProtoExpert.new(prefix .. ".item.unknown_type", "Unknown parameter type",
                                       expert.group.UNDECODED, expert.severity.WARN),
        odd_width = ProtoExpert.new(prefix .. ".item.width",
                                    "Value length is not a whole number of elements",
                                    expert.group.MALFORMED, expert.severity.WARN),
        error_size = ProtoExpert.new(prefix .. ".item.error_size",
                                     "Error value is not 4 bytes long",
                                     expert.group.MALFORMED, expert.severity.ERROR),
        device_error = ProtoExpert.new(prefix .. ".item.device_error",
                                       "The device reports an error for this parameter",
                                       expert.group.RESPONSE_CODE, expert.severity.NOTE),
        continues = ProtoExpert.new(prefix .. ".item.continues",
                                    "Item continues in the next reply frame",
                                    expert.group.SEQUENCE, expert.severity.CHAT),
    }
end

local function list_fields(fields, list)
    for _, f in pairs(fields) do list[#list + 1] = f end
end

local function list_experts(experts, list)
    for _, e in pairs(experts) do list[#list + 1] = e end
end

-- One typed value, element by element. `le`: little-endian numbers. Returns a short text.
local function add_typed_value(tree, tvb, off, len, ptype, le, F, E)
    local layout = PARAM_LAYOUT[ptype]
    if len <= 0 then return "(empty)" end
    local whole = tvb(off, len)
    if not layout then
        tree:add(F.bytes, whole)
        if not PARAM_TYPE_NAMES[ptype] then tree:add_proto_expert_info(E.unknown_type) end
        return hex_bytes(tvb, off, math.min(len, 8)) .. (len > 8 and " ..." or "")
    end
    local width, kind = layout[1], layout[2]
    if kind == "string" then
        tree:add(F.string, whole)
        return '"' .. whole:string() .. '"'
    end
    local count = math.floor(len / width)
    if count * width ~= len then tree:add_proto_expert_info(E.odd_width) end
    if count > MAX_ELEMENTS_SHOWN then
        tree:add(F.bytes, whole)
        return string.format("%d elements", count)
    end
    local texts = {}
    for i = 0, count - 1 do
        local r = tvb(off + i * width, width)
        local item, text
        if kind == "uint" then
            local v = le and r:le_uint() or r:uint()
            item = tree:add(F.uint, r, v)
            text = tostring(v)
        elseif kind == "enum" then
            local v = le and r:le_uint() or r:uint()
            item = tree:add(F.uint, r, v)
            local name = ENUM_NAMES[ptype][v]
            if name then
                item:append_text(" (" .. name .. ")")
                tree:add(F.enum_name, r, name):set_generated()
            end
            text = name or tostring(v)
        elseif kind == "int" then
            local v = le and r:le_int() or r:int()
            item = tree:add(F.int, r, v)
            text = tostring(v)
        elseif kind == "uint64" then
            local v = le and r:le_uint64() or r:uint64()
            item = tree:add(F.uint64, r, v)
            text = tostring(v)
        elseif kind == "bool" then
            local v = r:uint()
            item = tree:add(F.bool, r, v)
            text = v == 1 and "YES" or (v == 0 and "NO" or tostring(v))
        elseif kind == "mac" then
            item = tree:add(F.mac, r)
            text = tostring(r:ether())
        elseif kind == "ipv4" then
            item = tree:add(F.ipv4, r)
            text = tostring(r:ipv4())
        elseif kind == "ipv6" then
            item = tree:add(F.ipv6, r)
            text = hex_bytes(tvb, off + i * width, width):gsub(" ", "")
        end
        texts[#texts + 1] = text
    end
    if count * width < len then
        tree:add(F.bytes, tvb(off + count * width, len - count * width))
    end
    return table.concat(texts, ",")
end

-- Items from `off` up to `stop`. opts: le, kinds = {name=, value=, error=} codes, error_text,
-- may_continue (the last item may run on into the next frame). Returns a summary table:
-- names (list), texts (list), carry (bytes of the last item still to come, or 0),
-- errors (count of device errors).
local function dissect_items(tree, tvb, off, stop, F, E, opts)
    local summary = {names = {}, texts = {}, carry = 0, errors = 0}
    local read16 = opts.le and function(r) return r:le_uint() end or function(r) return r:uint() end
    local read32s = opts.le and function(r) return r:le_int() end or function(r) return r:int() end
    while off < stop do
        local left = stop - off
        if left < 4 then
            local r = tvb(off, left)
            if opts.may_continue and left >= 2 then
                summary.carry = read16(tvb(off, 2)) + 2 - left
                tree:add(F.item, r):set_text("Item header (continues in the next frame)")
                tree:add_proto_expert_info(E.continues)
            else
                tree:add(F.item, r):set_text(string.format("Item header truncated (%d of 4 bytes)",
                                                           left))
                tree:add_proto_expert_info(E.truncated)
            end
            return summary
        end
        local length = read16(tvb(off, 2))
        local kind = tvb(off + 2, 1):uint()
        local ptype = tvb(off + 3, 1):uint()
        local content = length - 2
        local avail = math.min(math.max(content, 0), left - 4)
        local it = tree:add(F.item, tvb(off, 4 + avail))
        it:add(F.length, tvb(off, 2), length)
        it:add(F.kind, tvb(off + 2, 1))
        it:add(F.ptype, tvb(off + 3, 1))
        if content < 0 then
            it:set_text(string.format("Item with length %d", length))
            it:add_proto_expert_info(E.short_length)
            return summary
        end
        local what = opts.kinds[kind]
        local label
        if what == "name" then
            if avail > 0 then it:add(F.name, tvb(off + 4, avail)) end
            local name = avail > 0 and tvb(off + 4, avail):string() or ""
            summary.names[#summary.names + 1] = name
            label = string.format('Name "%s"', name)
        elseif what == "value" then
            local text = add_typed_value(it, tvb, off + 4, avail, ptype, opts.le, F, E)
            if avail < content then text = text .. " ..." end
            summary.texts[#summary.texts + 1] = text
            label = string.format("Value %s: %s", PARAM_TYPE_NAMES[ptype] or tostring(ptype), text)
        elseif what == "error" then
            if avail >= 4 then
                local r = tvb(off + 4, 4)
                local v = read32s(r)
                local text = opts.error_text(v)
                it:add(F.error, r, v)
                it:add(F.error_text, r, text):set_generated()
                if content ~= 4 then it:add_proto_expert_info(E.error_size) end
                if v ~= 0 then
                    summary.errors = summary.errors + 1
                    it:add_proto_expert_info(E.device_error, text)
                end
                summary.texts[#summary.texts + 1] = text
                label = "Error: " .. text
            else
                label = "Error"
                if avail == content then it:add_proto_expert_info(E.error_size) end
            end
        else
            if avail > 0 then it:add(F.bytes, tvb(off + 4, avail)) end
            it:add_proto_expert_info(E.unknown_kind)
            label = string.format("Item of unknown kind %d", kind)
        end
        it:set_text("Item: " .. label)
        if avail < content then
            if opts.may_continue then
                summary.carry = content - avail
                it:append_text(string.format(" [%d more bytes in the next frame]", content - avail))
                it:add_proto_expert_info(E.continues)
            else
                it:append_text(string.format(" [truncated: %d of %d bytes]", avail, content))
                it:add_proto_expert_info(E.truncated)
            end
            return summary
        end
        off = off + 4 + content
    end
    return summary
end

----------------------------------------------------------------------------------------------------
-- LCMP
----------------------------------------------------------------------------------------------------

local lcmp = Proto("lcmp", "LCMP (layer-2 configuration management)")

local OPCODES = {
    [352] = "LCMP_READ_REQ", [353] = "LCMP_READ_CNF", [354] = "LCMP_WRITE_REQ",
    [355] = "LCMP_WRITE_CNF", [356] = "LCMP_CTRL_REQ", [357] = "LCMP_CTRL_CNF",
    [358] = "LCMP_NOTIFY_IND", [359] = "LCMP_NOTIFY_RSP", [360] = "LCMP_IND", [361] = "LCMP_RSP",
}
local REQUESTS = {[352] = true, [354] = true, [356] = true}
local CONFIRMATIONS = {[353] = true, [355] = true, [357] = true}
local NOTIFY_IND = 358

local CONTROL_CODES = {
    [0] = "LCMP_CONTROL_ITU", [1] = "LCMP_CONTROL_G9962", [2] = "LCMP_CONTROL_HGF",
    [3] = "LCMP_CONTROL_VENDOR", [4] = "LCMP_CONTROL_OPERATOR", [5] = "LCMP_CONTROL_VECTOR_BOOST",
}

local VT = {
    INFO = 0, DATAMODEL = 32, WRITE_REQ = 33, WRITE_RESP = 34, READ_REQ = 35, READ_RESP = 36,
    GET_ALL_RESP = 37, END_MARKER = 38, GET_ALL_REQ = 39,
}
local VALUE_TYPES = {
    [0] = "LCMP_VALUE_INFO", [16] = "LCMP_VALUE_PARAMETER",
    [17] = "LCMP_VALUE_WRITE_PARAMETER_CONFIRM", [18] = "LCMP_VALUE_READ_PARAMETER",
    [19] = "LCMP_VALUE_CONTROL", [20] = "LCMP_VALUE_CONTROL_CONFIRM", [21] = "LCMP_VALUE_NOTIFY",
    [22] = "LCMP_VALUE_NOTIFY_CONFIRM", [32] = "LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE",
    [33] = "LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_WRITE_REQ",
    [34] = "LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_WRITE_RESP",
    [35] = "LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_READ_REQ",
    [36] = "LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_READ_RESP",
    [37] = "LCMP_VALUE_VENDOR_KALDOR_TLV_CONFIG_LAYER_GET_ALL_RESP",
    [38] = "LCMP_VALUE_VENDOR_KALDOR_TLV_END_MARKER",
    [39] = "LCMP_VALUE_VENDOR_KALDOR_TLV_CONFIG_LAYER_GET_ALL_REQ",
}
-- What the vendor values carry, for their labels.
local VALUE_SHORT = {
    [0] = "INFO", [32] = "DATAMODEL", [33] = "WRITE_REQ", [34] = "WRITE_RESP", [35] = "READ_REQ",
    [36] = "READ_RESP", [37] = "GET_ALL_RESP", [38] = "END_MARKER", [39] = "GET_ALL_REQ",
}
local ITEM_VALUE_TYPES = {[33] = true, [34] = true, [35] = true, [36] = true, [37] = true}
local DATA_MODELS = {[0] = "public", [1] = "private"}

local MAX_SEGMENT = 1496

local LF = {
    seglen = ProtoField.uint24("lcmp.seglen", "Segment length", base.DEC, nil, 0x000FFF,
                               "Bytes of message payload in this frame"),
    opcode = ProtoField.uint24("lcmp.opcode", "Opcode", base.DEC, OPCODES, 0xFFF000),
    mmh_reserved = ProtoField.uint8("lcmp.mmh.reserved", "Reserved", base.HEX),
    last_index = ProtoField.uint8("lcmp.last_index", "Last segment index", base.DEC, nil, 0x0F),
    index = ProtoField.uint8("lcmp.index", "Segment index", base.DEC, nil, 0xF0),
    seq = ProtoField.uint16("lcmp.seq", "Sequence number", base.DEC),
    mmh_tail = ProtoField.uint8("lcmp.mmh.tail", "MMH byte 7", base.HEX),
    segment_data = ProtoField.bytes("lcmp.segment_data", "Segment payload"),
    padding = ProtoField.bytes("lcmp.padding", "Frame padding"),
    segment = ProtoField.framenum("lcmp.segment", "Segment in frame", base.NONE),
    segment_count = ProtoField.uint8("lcmp.segment.count", "Segments", base.DEC),
    reassembled_in = ProtoField.framenum("lcmp.reassembled_in", "Reassembled in frame", base.NONE),
    reassembled_length = ProtoField.uint16("lcmp.reassembled.length", "Reassembled length",
                                           base.DEC),
    body = ProtoField.none("lcmp.body", "Message"),
    control_code = ProtoField.uint8("lcmp.control_code", "Control code", base.DEC, CONTROL_CODES),
    host_mac = ProtoField.ether("lcmp.host_mac", "Host MAC"),
    values_length = ProtoField.uint16("lcmp.values_length", "Values length", base.DEC),
    transaction_id = ProtoField.uint16("lcmp.transaction_id", "Transaction id", base.HEX_DEC),
    ack = ProtoField.uint8("lcmp.ack", "Acknowledgement asked", base.DEC,
                           {[0] = "no", [1] = "yes"}),
    value = ProtoField.none("lcmp.value", "Value"),
    value_type = ProtoField.uint8("lcmp.value.type", "Type", base.DEC, VALUE_TYPES),
    value_length = ProtoField.uint16("lcmp.value.length", "Length", base.DEC),
    value_data = ProtoField.bytes("lcmp.value.data", "Data"),
    vendor_info = ProtoField.bytes("lcmp.info", "Vendor information"),
    datamodel = ProtoField.uint8("lcmp.datamodel", "Data model", base.DEC, DATA_MODELS),
    enciphered = ProtoField.bytes("lcmp.enciphered", "Enciphered block"),
    enciphered_offset = ProtoField.uint16("lcmp.enciphered.offset",
                                          "Enciphered block starts at message offset", base.DEC),
    enciphered_length = ProtoField.uint16("lcmp.enciphered.length", "Enciphered block length",
                                          base.DEC),
    end_marker = ProtoField.none("lcmp.end_marker", "End marker"),
    leftover = ProtoField.bytes("lcmp.values.leftover", "Bytes left in the values length"),
    trailing = ProtoField.bytes("lcmp.trailing", "Bytes after the values"),
    unknown_body = ProtoField.bytes("lcmp.body.data", "Message body"),
}
local LIF = item_fields("lcmp", {[0] = "value", [1] = "name", [2] = "error"}, "Control")

local LE = {
    mmh_short = ProtoExpert.new("lcmp.mmh.short", "MMH truncated",
                                expert.group.MALFORMED, expert.severity.ERROR),
    seglen_beyond = ProtoExpert.new("lcmp.seglen.beyond_frame",
                                    "Segment length beyond the frame",
                                    expert.group.MALFORMED, expert.severity.ERROR),
    seglen_max = ProtoExpert.new("lcmp.seglen.too_large",
                                 "Segment length above 1496", expert.group.MALFORMED,
                                 expert.severity.ERROR),
    index_beyond = ProtoExpert.new("lcmp.index.beyond_last",
                                   "Segment index above the last index",
                                   expert.group.MALFORMED, expert.severity.ERROR),
    short_segment = ProtoExpert.new("lcmp.segment.short",
                                    "A segment other than the last carries fewer than 1496 bytes",
                                    expert.group.PROTOCOL, expert.severity.NOTE),
    unknown_opcode = ProtoExpert.new("lcmp.opcode.unknown", "Unknown opcode",
                                     expert.group.UNDECODED, expert.severity.WARN),
    body_unknown = ProtoExpert.new("lcmp.body.unknown", "Body layout of this opcode not decoded",
                                   expert.group.UNDECODED, expert.severity.NOTE),
    body_short = ProtoExpert.new("lcmp.body.short", "Message shorter than its header",
                                 expert.group.MALFORMED, expert.severity.ERROR),
    unknown_control = ProtoExpert.new("lcmp.control_code.unknown", "Unknown control code",
                                      expert.group.PROTOCOL, expert.severity.WARN),
    values_too_short = ProtoExpert.new("lcmp.values_length.short",
                                       "Values length of 2 or less: the receiver drops the message",
                                       expert.group.MALFORMED, expert.severity.WARN),
    values_beyond = ProtoExpert.new("lcmp.values_length.beyond",
                                    "Values length beyond the message",
                                    expert.group.MALFORMED, expert.severity.ERROR),
    value_truncated = ProtoExpert.new("lcmp.value.truncated", "Value truncated",
                                      expert.group.MALFORMED, expert.severity.ERROR),
    value_overrun = ProtoExpert.new("lcmp.value.overrun",
                                    "Value runs past the values length",
                                    expert.group.MALFORMED, expert.severity.ERROR),
    leftover = ProtoExpert.new("lcmp.values.leftover",
                               "Values length ends inside a value header",
                               expert.group.MALFORMED, expert.severity.WARN),
    unknown_value_type = ProtoExpert.new("lcmp.value.type.unknown", "Unknown value type",
                                         expert.group.UNDECODED, expert.severity.WARN),
    enciphered = ProtoExpert.new("lcmp.enciphered.note",
                                 "Values after the data model are enciphered",
                                 expert.group.SECURITY, expert.severity.CHAT),
    enciphered_blocks = ProtoExpert.new("lcmp.enciphered.not_blocks",
                                        "Enciphered block is not a whole number of 8-byte blocks",
                                        expert.group.MALFORMED, expert.severity.WARN),
    no_end_marker = ProtoExpert.new("lcmp.end_marker.missing",
                                    "Confirmation without end marker: more are expected",
                                    expert.group.SEQUENCE, expert.severity.CHAT),
    duplicate = ProtoExpert.new("lcmp.segment.duplicate",
                                "Repeated segment: ignored by the receiver",
                                expert.group.SEQUENCE, expert.severity.NOTE),
    last_differs = ProtoExpert.new("lcmp.last_index.differs",
                                   "Last index differs from earlier segments of the message",
                                   expert.group.MALFORMED, expert.severity.WARN),
    aged_out = ProtoExpert.new("lcmp.segment.aged_out",
                               "Earlier segments of this message were too old and are discarded",
                               expert.group.SEQUENCE, expert.severity.NOTE),
    incomplete = ProtoExpert.new("lcmp.segment.incomplete", "Message not complete in this frame",
                                 expert.group.REASSEMBLE, expert.severity.CHAT),
}
local LIE = item_experts("lcmp", "Configuration-layer")

do
    local fields, experts = {}, {}
    list_fields(LF, fields)
    list_fields(LIF, fields)
    list_experts(LE, experts)
    list_experts(LIE, experts)
    lcmp.fields = fields
    lcmp.experts = experts
end

lcmp.prefs.reassembly_timeout = Pref.uint("Reassembly time-out (ms)", 50,
    "A message whose latest segment is this old is discarded when another segment of it "
    .. "arrives, as the receiver does (0: never)")

-- Reassembly state, built on the first pass and read on every later visit of a frame.
local lcmp_pending = {}   -- message key -> message being collected
local lcmp_frames = {}    -- frame number -> what this frame did to reassembly

function lcmp.init()
    lcmp_pending = {}
    lcmp_frames = {}
end

local ITEM_OPTS_LCMP = {le = true, kinds = {[1] = "name", [0] = "value", [2] = "error"},
                        error_text = config_error_text}

-- One value's content. Returns a short label text.
local function lcmp_value_content(vt, tvb, off, len, body_start, ctx)
    local short = VALUE_SHORT[vt]
    if vt == VT.INFO then
        if len > 0 then ctx.tree:add(LF.vendor_info, tvb(off, len)) end
        return "INFO"
    elseif vt == VT.DATAMODEL or vt == VT.GET_ALL_REQ then
        if len > 0 then
            ctx.tree:add(LF.datamodel, tvb(off, 1))
        end
        local model = len > 0 and (DATA_MODELS[tvb(off, 1):uint()] or tostring(tvb(off, 1):uint()))
                      or "?"
        if vt == VT.DATAMODEL and len > 1 then
            -- The marker's length grows over the enciphered rest of the message.
            local enc_len = len - 1
            local r = tvb(off + 1, enc_len)
            ctx.tree:add(LF.enciphered, r)
            ctx.tree:add(LF.enciphered_offset, r, off + 1 - body_start):set_generated()
            ctx.tree:add(LF.enciphered_length, r, enc_len):set_generated()
            ctx.tree:add_proto_expert_info(LE.enciphered)
            if enc_len % 8 ~= 0 then ctx.tree:add_proto_expert_info(LE.enciphered_blocks) end
            ctx.enciphered = enc_len
            return string.format("%s %s, %d enciphered bytes", short, model, enc_len)
        end
        return string.format("%s %s", short, model)
    elseif ITEM_VALUE_TYPES[vt] then
        local s = dissect_items(ctx.tree, tvb, off, off + len, LIF, LIE, ITEM_OPTS_LCMP)
        for _, n in ipairs(s.names) do ctx.names[#ctx.names + 1] = n end
        ctx.device_errors = ctx.device_errors + s.errors
        local label = short
        if s.names[1] then label = label .. ' "' .. s.names[1] .. '"' end
        if s.texts[1] then label = label .. " = " .. s.texts[1] end
        return label
    elseif vt == VT.END_MARKER then
        ctx.tree:add(LF.end_marker, tvb(off - 3, 3 + len))
        return "END_MARKER"
    end
    if len > 0 then ctx.tree:add(LF.value_data, tvb(off, len)) end
    if not VALUE_TYPES[vt] then ctx.tree:add_proto_expert_info(LE.unknown_value_type) end
    return VALUE_TYPES[vt] or string.format("type %d", vt)
end

-- The values of a body, from `off` up to the values length (`values_end`) and never beyond
-- `stop`. Returns ctx (names, last type, enciphered bytes, device errors, count).
local function lcmp_values(tree, tvb, off, values_end, stop, body_start)
    local ctx = {names = {}, last_type = nil, enciphered = nil, device_errors = 0, count = 0}
    while off < values_end do
        local left = values_end - off
        if left <= 2 then
            local r = clip(tvb, off, left, stop)
            if r then tree:add(LF.leftover, r) end
            tree:add_proto_expert_info(LE.leftover)
            off = values_end
            break
        end
        if off + 3 > stop then
            local r = clip(tvb, off, 3, stop)
            local it = r and tree:add(LF.value, r) or tree
            if r then it:set_text("Value header truncated") end
            it:add_proto_expert_info(LE.value_truncated)
            return ctx, off
        end
        local vt = tvb(off, 1):uint()
        local len = tvb(off + 1, 2):le_uint()
        local vend = off + 3 + len
        local avail = math.min(len, stop - off - 3)
        local vtree = tree:add(LF.value, tvb(off, 3 + avail))
        vtree:add(LF.value_type, tvb(off, 1))
        vtree:add_le(LF.value_length, tvb(off + 1, 2))
        ctx.tree = vtree
        local label = lcmp_value_content(vt, tvb, off + 3, avail, body_start, ctx)
        vtree:set_text(string.format("Value: %s (%d byte%s)", label, len, len == 1 and "" or "s"))
        ctx.last_type = vt
        ctx.count = ctx.count + 1
        if avail < len then
            vtree:append_text(string.format(" [truncated: %d of %d bytes]", avail, len))
            vtree:add_proto_expert_info(LE.value_truncated)
            return ctx, stop
        end
        -- Enciphering pads the marker's block beyond the unpadded values length.
        if vend > values_end and not (vt == VT.DATAMODEL and len > 1) then
            vtree:add_proto_expert_info(LE.value_overrun)
            return ctx, vend
        end
        off = vend
    end
    return ctx, off
end

local function lcmp_body(tvb, pinfo, tree, opcode)
    local total = tvb:len()
    local body = tree:add(LF.body, tvb(0, total))
    body:set_text(string.format("%s message (%d bytes)", OPCODES[opcode] or "LCMP", total))
    local header_len
    if REQUESTS[opcode] then header_len = 11
    elseif CONFIRMATIONS[opcode] then header_len = 5
    elseif opcode == NOTIFY_IND then header_len = 6
    else
        body:add(LF.unknown_body, tvb(0, total))
        body:add_proto_expert_info(OPCODES[opcode] and LE.body_unknown or LE.unknown_opcode)
        return ""
    end
    if total < header_len then
        body:add(LF.unknown_body, tvb(0, total))
        body:add_proto_expert_info(LE.body_short)
        return " [short]"
    end
    local cc = tvb(0, 1):uint()
    body:add(LF.control_code, tvb(0, 1))
    if not CONTROL_CODES[cc] then body:add_proto_expert_info(LE.unknown_control) end
    local off = 1
    if REQUESTS[opcode] then
        body:add(LF.host_mac, tvb(1, 6))
        off = 7
    end
    local values_len = tvb(off, 2):le_uint()
    body:add_le(LF.values_length, tvb(off, 2))
    local tid = tvb(off + 2, 2):le_uint()
    body:add_le(LF.transaction_id, tvb(off + 2, 2))
    off = off + 4
    if opcode == NOTIFY_IND then
        body:add(LF.ack, tvb(off, 1))
        off = off + 1
    end
    if CONFIRMATIONS[opcode] and values_len <= 2 then
        body:add_proto_expert_info(LE.values_too_short)
    end
    local values_end = off + values_len
    if values_end > total then body:add_proto_expert_info(LE.values_beyond) end
    local ctx, after = lcmp_values(body, tvb, off, values_end, total, 0)
    if after < total then
        body:add(LF.trailing, tvb(after, total - after))
    end
    local info = string.format(" tid=0x%04x", tid)
    if ctx.count > 0 then info = info .. string.format(" values=%d", ctx.count) end
    info = info .. name_list(ctx.names)
    if ctx.enciphered then info = info .. string.format(" [%d enciphered bytes]", ctx.enciphered) end
    if CONFIRMATIONS[opcode] then
        if ctx.last_type == VT.END_MARKER then info = info .. " END"
        elseif ctx.count > 0 then body:add_proto_expert_info(LE.no_end_marker) end
    end
    return info
end

function lcmp.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "LCMP"
    local total = tvb:len()
    local root = tree:add(lcmp, tvb(0, math.min(total, 8)))
    if total < 8 then
        if total > 0 then root:add(LF.segment_data, tvb(0, total)) end
        root:add_proto_expert_info(LE.mmh_short)
        pinfo.cols.info = "LCMP [MMH truncated]"
        return total
    end
    local word = tvb(0, 3):le_uint()
    local seglen = bit.band(word, 0xFFF)
    local opcode = bit.rshift(word, 12)
    local last = bit.band(tvb(4, 1):uint(), 0x0F)
    local index = bit.rshift(tvb(4, 1):uint(), 4)
    local seq = tvb(5, 2):le_uint()
    root:add_le(LF.seglen, tvb(0, 3))
    local op_item = root:add_le(LF.opcode, tvb(0, 3))
    root:add(LF.mmh_reserved, tvb(3, 1))
    root:add(LF.last_index, tvb(4, 1))
    local index_item = root:add(LF.index, tvb(4, 1))
    root:add_le(LF.seq, tvb(5, 2))
    root:add(LF.mmh_tail, tvb(7, 1))
    local name = OPCODES[opcode] or string.format("opcode %d", opcode)
    root:append_text(string.format(", %s, seq %d", name, seq))
    if not OPCODES[opcode] then op_item:add_proto_expert_info(LE.unknown_opcode) end

    local info = string.format("%s seq=%d", name, seq)
    local avail = total - 8
    local usable = math.min(seglen, avail)
    local sane = true
    if seglen > avail then
        root:add_proto_expert_info(LE.seglen_beyond,
            string.format("Segment length %d, but only %d bytes follow the MMH", seglen, avail))
        sane = false
    end
    if seglen > MAX_SEGMENT then root:add_proto_expert_info(LE.seglen_max) sane = false end
    if index > last then index_item:add_proto_expert_info(LE.index_beyond) sane = false end
    if usable > 0 then root:add(LF.segment_data, tvb(8, usable)) end
    if 8 + usable < total then root:add(LF.padding, tvb(8 + usable, total - 8 - usable)) end

    if last == 0 then
        if sane and usable > 0 then
            info = info .. lcmp_body(tvb(8, usable):tvb(), pinfo, root, opcode)
        elseif sane then
            info = info .. " (empty)"
        end
        pinfo.cols.info = info
        return total
    end

    info = info .. string.format(" [segment %d/%d]", index + 1, last + 1)
    local state = lcmp_frames[pinfo.number]
    if not state and sane and not pinfo.visited then
        local key = table.concat({tostring(pinfo.dl_src), tostring(pinfo.dl_dst), opcode, seq}, "|")
        local msg = lcmp_pending[key]
        state = {}
        local timeout = lcmp.prefs.reassembly_timeout
        if msg and timeout > 0 and (pinfo.abs_ts - msg.latest) * 1000 >= timeout then
            lcmp_pending[key] = nil
            msg = nil
            state.aged = true
        end
        if not msg then
            msg = {segments = {}, last = last, latest = pinfo.abs_ts}
            lcmp_pending[key] = msg
        end
        state.msg = msg
        state.last_differs = msg.last ~= last
        if msg.segments[index] then
            state.duplicate = true
        elseif not state.last_differs then
            msg.segments[index] = {frame = pinfo.number, bytes = tvb:bytes(8, usable), len = usable}
            msg.latest = pinfo.abs_ts
            local complete = true
            for i = 0, msg.last do
                if not msg.segments[i] then complete = false break end
            end
            if complete then
                local joined = ByteArray.new()
                for i = 0, msg.last do joined:append(msg.segments[i].bytes) end
                msg.joined = joined
                msg.done_frame = pinfo.number
                lcmp_pending[key] = nil
            end
        end
        lcmp_frames[pinfo.number] = state
    end
    if not state then
        pinfo.cols.info = info
        return total
    end
    if state.aged then root:add_proto_expert_info(LE.aged_out) end
    if state.duplicate then root:add_proto_expert_info(LE.duplicate) end
    if state.last_differs then root:add_proto_expert_info(LE.last_differs) end
    if index < last and seglen ~= MAX_SEGMENT then root:add_proto_expert_info(LE.short_segment) end
    local msg = state.msg
    if msg.done_frame == pinfo.number then
        local joined_tvb = msg.joined:tvb("Reassembled LCMP message")
        local rtree = tree:add(lcmp, joined_tvb())
        rtree:set_text(string.format("LCMP reassembled message (%d bytes, %d segments)",
                                     joined_tvb:len(), msg.last + 1))
        for i = 0, msg.last do
            rtree:add(LF.segment, joined_tvb(), msg.segments[i].frame)
                 :append_text(string.format(" (index %d, %d bytes)", i, msg.segments[i].len))
        end
        rtree:add(LF.segment_count, msg.last + 1):set_generated()
        rtree:add(LF.reassembled_length, joined_tvb:len()):set_generated()
        if joined_tvb:len() > 0 then
            info = info .. " reassembled" .. lcmp_body(joined_tvb, pinfo, rtree, opcode)
        end
    elseif msg.done_frame then
        root:add(LF.reassembled_in, msg.done_frame):set_generated()
    else
        root:add_proto_expert_info(LE.incomplete)
    end
    pinfo.cols.info = info
    return total
end

DissectorTable.get("ethertype"):add(0x22E3, lcmp)

----------------------------------------------------------------------------------------------------
-- 802.3 LLC/SNAP frames of OUI 02:3a:71: SCP, MAC discovery, firmware server.
-- The LLC dissector has no table for this OUI, so a post-dissector finds the SNAP header through
-- the LLC fields (after any 802.1Q tag Wireshark has decoded) and decodes what follows it.
----------------------------------------------------------------------------------------------------

local SNAP_PROTOCOLS = {[0x0B] = "firmware server", [0x0C] = "MAC discovery", [0x16] = "SCP"}

local snap = Proto("torav", "toravhost SNAP frames (OUI 02:3a:71)")
local SE = {
    unknown_protocol = ProtoExpert.new("torav.protocol.unknown",
                                       "Unknown protocol identifier for OUI 02:3a:71",
                                       expert.group.UNDECODED, expert.severity.WARN),
    length_beyond = ProtoExpert.new("torav.length.beyond_frame",
                                    "802.3 length beyond the captured frame",
                                    expert.group.MALFORMED, expert.severity.ERROR),
}
local SF = {
    pid = ProtoField.uint16("torav.pid", "SNAP protocol identifier", base.HEX),
    data = ProtoField.bytes("torav.data", "Data"),
}
snap.fields = {SF.pid, SF.data}
snap.experts = {SE.unknown_protocol, SE.length_beyond}

-- SCP --------------------------------------------------------------------------------------------

local scp = Proto("scp", "SCP (configuration protocol over LLC/SNAP)")

local SCP_CODES = {
    [1] = "SCP_MSG_GET_REQ", [2] = "SCP_MSG_SET_REQ", [3] = "SCP_MSG_FACTORY_RESET_REQ",
    [4] = "SCP_MSG_GET_CNF", [5] = "SCP_MSG_SET_CNF", [6] = "SCP_MSG_FACTORY_RESET_CNF",
    [7] = "SCP_MSG_GETP_REQ", [8] = "SCP_MSG_SETP_REQ", [9] = "SCP_MSG_GETP_CNF",
    [10] = "SCP_MSG_SETP_CNF",
}
local SCP_ENCIPHERED = {[2] = true, [3] = true, [5] = true, [6] = true, [7] = true, [8] = true,
                        [9] = true, [10] = true}
local SCP_REPLIES = {[4] = true, [5] = true, [6] = true, [9] = true, [10] = true}
local SCP_HEADER = 14
local SCP_MIN_MESSAGE = 24

local CF = {
    code = ProtoField.uint8("scp.code", "Message code", base.DEC, SCP_CODES),
    protocol = ProtoField.uint8("scp.protocol", "Protocol constant", base.DEC),
    reserved = ProtoField.uint8("scp.reserved", "Reserved", base.HEX),
    op_number = ProtoField.uint8("scp.op_number", "Exchange number (op_number)", base.HEX_DEC),
    seq_number = ProtoField.uint8("scp.seq_number", "Frame of the reply (seq_number)", base.DEC),
    last_item = ProtoField.uint8("scp.last_item", "Last frame (last_item)", base.DEC),
    reserved2 = ProtoField.uint16("scp.reserved2", "Reserved", base.HEX),
    payload_length = ProtoField.uint16("scp.payload_length", "Payload length", base.DEC),
    crc = ProtoField.uint32("scp.crc", "CRC", base.HEX),
    crc_status = ProtoField.uint8("scp.crc.status", "CRC status", base.DEC, CHECK_STATUS),
    crc_computed = ProtoField.uint32("scp.crc.computed", "Computed CRC", base.HEX),
    payload = ProtoField.bytes("scp.payload", "Payload"),
    enciphered = ProtoField.bytes("scp.enciphered", "Enciphered payload"),
    enciphered_offset = ProtoField.uint16("scp.enciphered.offset",
                                          "Enciphered payload starts at message offset", base.DEC),
    enciphered_length = ProtoField.uint16("scp.enciphered.length", "Enciphered payload length",
                                          base.DEC),
    fill = ProtoField.bytes("scp.fill", "Fill to the minimum frame"),
}
local CIF = item_fields("scp", {[1] = "SCP_ITEM_NAME", [2] = "SCP_ITEM_VALUE",
                                [3] = "SCP_ITEM_ERROR"}, "Tag")
local CE = {
    truncated = ProtoExpert.new("scp.truncated", "SCP header truncated",
                                expert.group.MALFORMED, expert.severity.ERROR),
    payload_beyond = ProtoExpert.new("scp.payload_length.beyond_frame",
                                     "Payload length beyond the frame",
                                     expert.group.MALFORMED, expert.severity.ERROR),
    unknown_code = ProtoExpert.new("scp.code.unknown", "Unknown SCP message code",
                                   expert.group.UNDECODED, expert.severity.WARN),
    protocol = ProtoExpert.new("scp.protocol.unexpected", "Protocol constant is not 1",
                               expert.group.PROTOCOL, expert.severity.WARN),
    subtype = ProtoExpert.new("scp.snap.unexpected", "SCP protocol identifier is not 0x1601",
                              expert.group.PROTOCOL, expert.severity.WARN),
    bad_crc = ProtoExpert.new("scp.crc.bad", "Bad CRC", expert.group.CHECKSUM,
                              expert.severity.ERROR),
    blocks = ProtoExpert.new("scp.enciphered.not_blocks",
                             "Enciphered payload is not a whole number of 8-byte blocks",
                             expert.group.MALFORMED, expert.severity.WARN),
    continued = ProtoExpert.new("scp.item.continued",
                                "Frame begins with the rest of an item from the previous frame",
                                expert.group.SEQUENCE, expert.severity.CHAT),
}
local CIE = item_experts("scp", "SCP")
do
    local fields, experts = {}, {}
    list_fields(CF, fields)
    list_fields(CIF, fields)
    list_experts(CE, experts)
    list_experts(CIE, experts)
    scp.fields = fields
    scp.experts = experts
end

-- Bytes still owed by an item that a reply frame left unfinished, per exchange; and per frame the
-- amount its payload begins with, fixed on the first pass.
local scp_carry = {}
local scp_frames = {}

function scp.init()
    scp_carry = {}
    scp_frames = {}
end

local function dissect_scp(tvb, pinfo, tree, b, stop, frame_end)
    pinfo.cols.protocol = "SCP"
    local m = b + 2
    local root = tree:add(scp, tvb(b, math.max(1, math.min(stop, tvb:len()) - b)))
    if tvb(b + 1, 1):uint() ~= 0x01 then root:add_proto_expert_info(CE.subtype) end
    if m + SCP_HEADER > stop then
        local r = clip(tvb, m, SCP_HEADER, stop)
        if r then root:add(CF.payload, r):set_text("Truncated header") end
        root:add_proto_expert_info(CE.truncated)
        pinfo.cols.info = "SCP [header truncated]"
        return
    end
    local code = tvb(m, 1):uint()
    local op = tvb(m + 3, 1):uint()
    local seqn = tvb(m + 4, 1):uint()
    local last = tvb(m + 5, 1):uint()
    local plen = tvb(m + 8, 2):uint()
    local crc = tvb(m + 10, 4):uint()
    local code_item = root:add(CF.code, tvb(m, 1))
    local proto_item = root:add(CF.protocol, tvb(m + 1, 1))
    root:add(CF.reserved, tvb(m + 2, 1))
    root:add(CF.op_number, tvb(m + 3, 1))
    root:add(CF.seq_number, tvb(m + 4, 1))
    root:add(CF.last_item, tvb(m + 5, 1))
    root:add(CF.reserved2, tvb(m + 6, 2))
    local plen_item = root:add(CF.payload_length, tvb(m + 8, 2))
    local crc_item = root:add(CF.crc, tvb(m + 10, 4))
    if tvb(m + 1, 1):uint() ~= 1 then proto_item:add_proto_expert_info(CE.protocol) end
    local name = SCP_CODES[code] or string.format("code %d", code)
    if not SCP_CODES[code] then code_item:add_proto_expert_info(CE.unknown_code) end
    root:append_text(string.format(", %s, op 0x%02x, frame %d%s", name, op, seqn,
                                   last ~= 0 and " (last)" or ""))
    local info = string.format("%s op=0x%02x seq=%d", name, op, seqn)
    if SCP_REPLIES[code] and last ~= 0 then info = info .. " last" end

    local p = m + SCP_HEADER
    local avail = math.min(plen, stop - p)
    if plen > stop - p then
        plen_item:add_proto_expert_info(CE.payload_beyond,
            string.format("Payload length %d, but only %d bytes follow the header", plen, stop - p))
    end
    if SCP_ENCIPHERED[code] then
        if avail > 0 then
            local r = tvb(p, avail)
            root:add(CF.enciphered, r)
            root:add(CF.enciphered_offset, r, p - m):set_generated()
            root:add(CF.enciphered_length, r, plen):set_generated()
        end
        if plen % 8 ~= 0 then root:add_proto_expert_info(CE.blocks) end
        -- The CRC covers the deciphered payload, which the capture does not show.
        root:add(CF.crc_status, 2):set_generated()
        info = info .. string.format(" [%d enciphered bytes]", plen)
    elseif SCP_CODES[code] then
        local computed = avail == plen and scp_crc(tvb, p, plen) or nil
        if computed then
            root:add(CF.crc_computed, tvb(m + 10, 4), computed):set_generated()
            if computed == crc then
                root:add(CF.crc_status, tvb(m + 10, 4), 1):set_generated()
            else
                root:add(CF.crc_status, tvb(m + 10, 4), 0):set_generated()
                crc_item:add_proto_expert_info(CE.bad_crc,
                    string.format("Bad CRC: 0x%08x, payload gives 0x%08x", crc, computed))
            end
        else
            root:add(CF.crc_status, 2):set_generated()
        end
        -- A reply's items may run from one frame into the next of the same exchange.
        local key = table.concat({mac_string(tvb, 6), mac_string(tvb, 0), op}, "|")
        local state = scp_frames[pinfo.number]
        if not state then
            state = {carry_in = (SCP_REPLIES[code] and seqn > 1) and (scp_carry[key] or 0) or 0}
            scp_frames[pinfo.number] = state
        end
        local q = p
        if state.carry_in > 0 and avail > 0 then
            local n = math.min(state.carry_in, avail)
            root:add(CIF.continuation, tvb(q, n))
            root:add_proto_expert_info(CE.continued)
            q = q + n
        end
        local s = dissect_items(root, tvb, q, p + avail, CIF, CIE,
                                {le = false, kinds = {[1] = "name", [2] = "value", [3] = "error"},
                                 error_text = scp_error_text,
                                 may_continue = SCP_REPLIES[code] and last == 0 and avail == plen})
        if not pinfo.visited and SCP_REPLIES[code] then
            scp_carry[key] = (last == 0) and s.carry or nil
        end
        info = info .. name_list(s.names)
    else
        if avail > 0 then root:add(CF.payload, tvb(p, avail)) end
    end
    -- Requests shorter than 24 message bytes are followed by zeros the length does not count.
    local fill_end = math.min(m + SCP_MIN_MESSAGE, frame_end)
    if stop < fill_end then root:add(CF.fill, tvb(stop, fill_end - stop)) end
    pinfo.cols.info = info
end

-- MAC discovery ----------------------------------------------------------------------------------

local disc = Proto("l2disc", "MAC discovery")
local DISC_CODES = {[0x01] = "Discovery request", [0x02] = "Discovery answer"}
local DF = {
    code = ProtoField.uint8("l2disc.code", "Message", base.HEX, DISC_CODES),
    padding = ProtoField.bytes("l2disc.padding", "Padding"),
    data = ProtoField.bytes("l2disc.data", "Answer data"),
}
local DE = {
    unknown_code = ProtoExpert.new("l2disc.code.unknown", "Unknown discovery message",
                                   expert.group.UNDECODED, expert.severity.WARN),
    destination = ProtoExpert.new("l2disc.request.destination",
                                  "Discovery request not sent to 01:19:a7:52:76:96",
                                  expert.group.PROTOCOL, expert.severity.NOTE),
}
disc.fields = {DF.code, DF.padding, DF.data}
disc.experts = {DE.unknown_code, DE.destination}

local function dissect_disc(tvb, pinfo, tree, b, stop)
    pinfo.cols.protocol = "DISC"
    local root = tree:add(disc, tvb(b, math.max(1, math.min(stop, tvb:len()) - b)))
    local code = tvb(b + 1, 1):uint()
    root:add(DF.code, tvb(b + 1, 1))
    local rest = clip(tvb, b + 2, stop - b - 2, stop)
    local info = DISC_CODES[code]
    if code == 0x01 then
        if rest then root:add(DF.padding, rest) end
        if mac_string(tvb, 0) ~= ITU_MULTICAST then root:add_proto_expert_info(DE.destination) end
    elseif code == 0x02 then
        if rest then root:add(DF.data, rest) end
        info = info .. " from " .. mac_string(tvb, 6)
    else
        if rest then root:add(DF.data, rest) end
        root:add_proto_expert_info(DE.unknown_code)
        info = string.format("Discovery message 0x%02x", code)
    end
    root:append_text(", " .. info)
    pinfo.cols.info = info
end

-- Firmware server ----------------------------------------------------------------------------------

local fw = Proto("l2fw", "Layer-2 firmware server")
local FW_SUBTYPES = {
    [0x00] = "Announcement", [0x01] = "Start", [0x02] = "Start acknowledgement",
    [0x03] = "Data", [0x04] = "Data acknowledgement", [0x05] = "End",
    [0x07] = "End acknowledgement", [0x0E] = "Chunk information",
    [0x0F] = "Chunk-information acknowledgement", [0x10] = "Entry point",
    [0x11] = "Entry-point acknowledgement",
}
local ROM_MAGIC = 0x2D5AD2A5
local LOADER_FRAME_LENGTHS = {[990] = true, [222] = true}
local PHASES = {[0] = "firmware image", [1] = "Ethernet-boot loader"}
local FW_HEADER = 6        -- type, subtype, sequence, payload length
local FW_IMAGE_DATA = 32   -- from the type byte: frame offset 52
local FW_LOADER_DATA = 8   -- frame offset 28
local FW_MAX_IMAGE_DATA = 1024

local WF = {
    type = ProtoField.uint8("l2fw.type", "Type", base.HEX),
    subtype = ProtoField.uint8("l2fw.subtype", "Subtype", base.HEX, FW_SUBTYPES),
    seq = ProtoField.uint16("l2fw.seq", "Sequence number", base.DEC),
    payload_length = ProtoField.uint16("l2fw.payload_length", "Payload length", base.DEC),
    magic = ProtoField.uint32("l2fw.magic", "Magic word", base.HEX),
    kind = ProtoField.string("l2fw.announcement", "Announcement"),
    rom_subversion = ProtoField.uint16("l2fw.rom_subversion", "ROM subversion", base.DEC),
    rom_version = ProtoField.uint16("l2fw.rom_version", "ROM version", base.DEC),
    chip_id_low = ProtoField.bytes("l2fw.chip_id_low", "Chip identifier, low part"),
    chip_id_high = ProtoField.bytes("l2fw.chip_id_high", "Chip identifier, high part"),
    assigned_mac = ProtoField.ether("l2fw.assigned_mac", "MAC assigned to the device"),
    frame_length = ProtoField.uint16("l2fw.frame_length", "Frame length (802.3 length)", base.DEC),
    phase = ProtoField.uint8("l2fw.phase", "Phase", base.DEC, PHASES),
    phase_from = ProtoField.framenum("l2fw.phase.start_frame", "Phase set by the start frame",
                                     base.NONE),
    data = ProtoField.bytes("l2fw.data", "Data"),
    chunk_load = ProtoField.uint32("l2fw.chunk_load", "Chunk load field", base.HEX),
    entry_point = ProtoField.uint32("l2fw.entry_point", "Entry point", base.HEX),
}
local WE = {
    truncated = ProtoExpert.new("l2fw.truncated", "Firmware-server frame truncated",
                                expert.group.MALFORMED, expert.severity.ERROR),
    unknown_subtype = ProtoExpert.new("l2fw.subtype.unknown", "Unknown firmware-server subtype",
                                      expert.group.UNDECODED, expert.severity.WARN),
    magic = ProtoExpert.new("l2fw.magic.unknown", "Unknown announcement magic word",
                            expert.group.PROTOCOL, expert.severity.WARN),
    rom_version = ProtoExpert.new("l2fw.rom_version.unsupported",
                                  "ROM version other than 1, 2 or 3", expert.group.PROTOCOL,
                                  expert.severity.WARN),
    payload_beyond = ProtoExpert.new("l2fw.payload_length.beyond_frame",
                                     "Payload length beyond the frame",
                                     expert.group.MALFORMED, expert.severity.ERROR),
    payload_large = ProtoExpert.new("l2fw.payload_length.too_large",
                                    "Payload length above what the frame kind carries",
                                    expert.group.MALFORMED, expert.severity.ERROR),
    payload_four = ProtoExpert.new("l2fw.payload_length.not_four",
                                   "Payload length other than 4", expert.group.MALFORMED,
                                   expert.severity.WARN),
    phase_guessed = ProtoExpert.new("l2fw.phase.guessed",
                                    "No start frame seen: phase guessed from the frame length",
                                    expert.group.SEQUENCE, expert.severity.CHAT),
}
do
    local fields, experts = {}, {}
    list_fields(WF, fields)
    list_experts(WE, experts)
    fw.fields = fields
    fw.experts = experts
end

-- Phase of the transfer towards each device, from the start frames (first pass), and per frame.
local fw_phase_by_device = {}
local fw_frames = {}

function fw.init()
    fw_phase_by_device = {}
    fw_frames = {}
end

local function fw_need(root, tvb, b, need, stop)
    if b + need <= stop then return true end
    root:add_proto_expert_info(WE.truncated)
    return false
end

local function dissect_fw(tvb, pinfo, tree, b, stop, length_field)
    pinfo.cols.protocol = "L2FW"
    local root = tree:add(fw, tvb(b, math.max(1, math.min(stop, tvb:len()) - b)))
    root:add(WF.type, tvb(b, 1))
    if b + 2 > stop then
        root:add_proto_expert_info(WE.truncated)
        pinfo.cols.info = "Firmware server [truncated]"
        return
    end
    local subtype = tvb(b + 1, 1):uint()
    root:add(WF.subtype, tvb(b + 1, 1))
    local name = FW_SUBTYPES[subtype] or string.format("Subtype 0x%02x", subtype)
    local info = name
    if not FW_SUBTYPES[subtype] then root:add_proto_expert_info(WE.unknown_subtype) end
    if not fw_need(root, tvb, b, FW_HEADER, stop) then
        pinfo.cols.info = info .. " [truncated]"
        return
    end
    local seq = tvb(b + 2, 2):le_uint()
    local plen = tvb(b + 4, 2):le_uint()
    root:add_le(WF.seq, tvb(b + 2, 2))
    local plen_item = root:add_le(WF.payload_length, tvb(b + 4, 2))
    local dst = mac_string(tvb, 0)

    if subtype == 0x00 then
        if fw_need(root, tvb, b, 12, stop) then
            local magic = tvb(b + 8, 4):uint()
            root:add(WF.magic, tvb(b + 8, 4))
            if magic == 0 then
                root:add(WF.kind, tvb(b + 8, 4), "File request"):set_generated()
                info = "File request announcement"
            elseif magic == ROM_MAGIC then
                root:add(WF.kind, tvb(b + 8, 4), "ROM boot"):set_generated()
                info = "ROM-boot announcement"
                if fw_need(root, tvb, b, 28, stop) then
                    local subversion = tvb(b + 12, 2):le_uint()
                    local version = tvb(b + 14, 2):le_uint()
                    root:add_le(WF.rom_subversion, tvb(b + 12, 2))
                    local v = root:add_le(WF.rom_version, tvb(b + 14, 2))
                    if version < 1 or version > 3 then v:add_proto_expert_info(WE.rom_version) end
                    root:add(WF.chip_id_low, tvb(b + 20, 4))
                    root:add(WF.chip_id_high, tvb(b + 24, 4))
                    info = info .. string.format(" ROM %d.%d chip %s %s", version, subversion,
                                                 hex_bytes(tvb, b + 20, 4):gsub(" ", ""),
                                                 hex_bytes(tvb, b + 24, 4):gsub(" ", ""))
                else
                    info = info .. " [truncated]"
                end
            else
                root:add_proto_expert_info(WE.magic)
                info = string.format("Announcement, magic word 0x%08x", magic)
            end
        else
            info = info .. " [truncated]"
        end
    elseif subtype == 0x01 then
        local lf = root:add(WF.frame_length, length_field)
        lf:set_generated()
        local loader = LOADER_FRAME_LENGTHS[length_field] == true
        root:add(WF.phase, loader and 1 or 0):set_generated()
        info = string.format("Start (%s)", PHASES[loader and 1 or 0])
        local target = dst
        if dst == BROADCAST then
            if fw_need(root, tvb, b, 22, stop) then
                root:add(WF.chip_id_low, tvb(b + 8, 4))
                root:add(WF.chip_id_high, tvb(b + 12, 4))
                root:add(WF.assigned_mac, tvb(b + 16, 6))
                target = mac_string(tvb, b + 16)
                info = info .. " assigning MAC " .. target
            end
        end
        if not pinfo.visited then
            fw_phase_by_device[target] = {loader = loader, frame = pinfo.number}
        end
    elseif subtype == 0x03 then
        local state = fw_frames[pinfo.number]
        if not state then
            local known = fw_phase_by_device[dst]
            if known then
                state = {loader = known.loader, frame = known.frame}
            else
                -- A loader frame always has the full loader frame length; an image frame's
                -- length follows its payload (max(46, n + 38)).
                local image_len = math.max(46, plen + 38)
                state = {loader = LOADER_FRAME_LENGTHS[length_field] == true
                                  and length_field ~= image_len}
            end
            fw_frames[pinfo.number] = state
        end
        local phase_item = root:add(WF.phase, state.loader and 1 or 0)
        phase_item:set_generated()
        if state.frame then
            root:add(WF.phase_from, state.frame):set_generated()
        else
            phase_item:add_proto_expert_info(WE.phase_guessed)
        end
        local data_off, capacity
        if state.loader then
            data_off, capacity = b + FW_LOADER_DATA, length_field - 14
        else
            data_off, capacity = b + FW_IMAGE_DATA, FW_MAX_IMAGE_DATA
        end
        if plen > capacity then plen_item:add_proto_expert_info(WE.payload_large) end
        if data_off + plen > stop then
            plen_item:add_proto_expert_info(WE.payload_beyond)
        end
        local r = clip(tvb, data_off, plen, stop)
        if r then root:add(WF.data, r) end
        info = string.format("Data (%s) seq=%d len=%d", PHASES[state.loader and 1 or 0], seq, plen)
    elseif subtype == 0x04 then
        info = string.format("Data acknowledgement seq=%d", seq)
    elseif subtype == 0x05 then
        root:add(WF.frame_length, length_field):set_generated()
    elseif subtype == 0x0E or subtype == 0x10 then
        if plen ~= 4 then plen_item:add_proto_expert_info(WE.payload_four) end
        if fw_need(root, tvb, b, FW_IMAGE_DATA + 4, stop) then
            local r = tvb(b + FW_IMAGE_DATA, 4)
            local field = subtype == 0x0E and WF.chunk_load or WF.entry_point
            root:add_le(field, r)
            info = string.format("%s 0x%08x", name, r:le_uint())
        else
            info = info .. " [truncated]"
        end
    end
    root:append_text(", " .. info)
    pinfo.cols.info = info
end

-- Dispatch from the SNAP header ------------------------------------------------------------------

local f_llc_oui = Field.new("llc.oui")
local OUI = 0x023A71

function snap.dissector(tvb, pinfo, tree)
    local oui_offset
    for _, fi in ipairs({f_llc_oui()}) do
        if fi.value == OUI then oui_offset = fi.offset break end
    end
    if not oui_offset then return end
    -- The OUI must sit in this frame's bytes behind an 802.3 length and AA AA 03.
    local dsap = oui_offset - 3
    if dsap < 2 or not has(tvb, dsap - 2, 8) then return end
    if tvb(dsap, 3):uint() ~= 0xAAAA03 or tvb(oui_offset, 3):uint() ~= OUI then return end
    local length_field = tvb(dsap - 2, 2):uint()
    local frame_end = tvb:len()
    local stop = math.min(dsap + length_field, frame_end)
    local b = oui_offset + 3
    if b + 2 > stop then return end  -- no protocol identifier: LLC has said all there is
    local protocol = tvb(b, 1):uint()
    if dsap + length_field > frame_end then
        local t = tree:add(snap, tvb(dsap - 2, 2))
        t:add_proto_expert_info(SE.length_beyond)
    end
    if protocol == 0x16 then
        dissect_scp(tvb, pinfo, tree, b, stop, frame_end)
    elseif protocol == 0x0C then
        dissect_disc(tvb, pinfo, tree, b, stop)
    elseif protocol == 0x0B then
        dissect_fw(tvb, pinfo, tree, b, stop, length_field)
    else
        local t = tree:add(snap, tvb(b, stop - b))
        t:add(SF.pid, tvb(b, 2))
        if stop > b + 2 then t:add(SF.data, tvb(b + 2, stop - b - 2)) end
        t:add_proto_expert_info(SE.unknown_protocol)
    end
end

register_postdissector(snap)
