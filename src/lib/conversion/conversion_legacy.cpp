// SPDX-License-Identifier: MIT
#include "conversion_legacy.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "byte_io.h"
#include "conversion_parse.h"
#include "conversion_tables.h"
#include "conversion_text.h"

namespace {

using namespace torav::conversion;

// Indexed by the negated code.
constexpr std::array<const CHAR*, 17> kErrorCodeNames = {
    "NONE",        "SOCKET_NOT_OPENED", "ETH_IF",   "ETH_IF_MAC",      "SENDTO",    "TIMEOUT",
    "DROP_PACKET", "RECVFROM",          "BIND",     "CRC",             "FORMAT",    "BAD_ARGS",
    "MALLOC",      "GET_TOO_BIG",       "ETH_IF_INACTIVE", "RX_FORMAT", "PARAM_OP_FAILED"};

// Indexed by the t_scpOp value itself, from 0 to 4.
constexpr std::array<const CHAR*, 5> kOpNames = {"SET", "GET", "FACTORY_RESET", "SETP", "GETP"};

// SCP devices report only the older part of the configuration store's codes.
bool IsLegacyErrorCode(INT32U code) { return (code >= 1 && code <= 5) || (code >= 31 && code <= 63); }

}  // namespace

// The SCP item length counts two header bytes, and on return *param_length holds the copied text
// length instead.
BOOLEAN valueToStringBounded(INT8U type, INT8U* getItem, INT32U* param_length, INT8U* value,
                             std::size_t valueSize) {
    if (param_length == nullptr) return FALSE;
    // An item length of 6 gives 4 value bytes; 0 or 1 gives an empty value and no underflow.
    const INT32U valueLength = *param_length >= 2 ? *param_length - 2 : 0;
    *param_length = 0;
    const std::span<const INT8U> bytes =
        getItem != nullptr ? std::span<const INT8U>(getItem, valueLength) : std::span<const INT8U>();
    std::string text;
    INT32U count = 1;
    // The MAC filter is always on in the SCP dialect.
    if (!AppendValueText(ScpDialect(), type, bytes, true, text, count)) {
        text = "Unknown type " + std::to_string(type);
    }
    std::size_t copied = 0;
    // CopyTextOut reports how many characters it copied, so a cut text reports its cut length.
    const bool fitted = CopyTextOut(text, reinterpret_cast<CHAR*>(value), valueSize, copied);
    *param_length = static_cast<INT32U>(copied);
    return fitted ? TRUE : FALSE;
}

void valueToString(INT8U type, INT8U* getItem, INT32U* param_length, INT8U* value) {
    if (param_length == nullptr) return;
    // *param_length is read here, before valueToStringBounded overwrites it, and the fit result is
    // dropped.
    valueToStringBounded(type, getItem, param_length, value, LegacyTextSizeFor(*param_length));
}

BOOLEAN stringToValueBounded(INT8U type, const INT8U* setItem, INT32U* param_length, INT8U* valueToSet,
                             std::size_t valueToSetSize) {
    if (param_length != nullptr) *param_length = 0;
    if (valueToSet != nullptr && valueToSetSize > 0) valueToSet[0] = 0;
    if (setItem == nullptr || param_length == nullptr || valueToSet == nullptr) return FALSE;
    // Type is one byte, so only 0-255 reach this check; the pseudo-types above kLastValueType are
    // refused.
    if (type > kLastValueType) return FALSE;
    torav::ByteWriter out(valueToSet, valueToSetSize);
    // setItem is read as a NUL-terminated character text.
    const bool encoded = EncodeValueText(ScpDialect(), type, reinterpret_cast<const CHAR*>(setItem), out);
    *param_length = static_cast<INT32U>(out.Position());
    return encoded ? TRUE : FALSE;
}

// The fixed size makes CONVERSION_VALUE_BUFFER_SIZE a precondition on the caller's buffer.
BOOLEAN stringToValue(INT8U type, INT8U* setItem, INT32U* param_length, INT8U* valueToSet) {
    return stringToValueBounded(type, setItem, param_length, valueToSet, CONVERSION_VALUE_BUFFER_SIZE);
}

INT32S errorToString(INT8U* getItem, INT32U* param_length, INT8U* value) {
    constexpr INT32U kNoCode = 255;  // a missing error value reads as an unknown failure
    if (param_length != nullptr) *param_length = 0;
    if (value != nullptr) value[0] = 0;
    INT32U code = kNoCode;
    if (getItem != nullptr) {
        torav::ByteReader in(getItem, 4);
        INT32U raw = 0;
        in.ReadBe32(raw);
        // Bytes FF FF FF FB read big-endian as 0xFFFFFFFB; negated and masked, that gives code 5.
        // Only the low 8 bits of the negated value survive.
        code = (0u - raw) & 0xFF;
    }
    std::string text;
    if (code == 0) {
        text = "OK";
    } else if (IsLegacyErrorCode(code)) {
        text = "ERROR -" + std::to_string(code) + " " + DeviceErrorText(code);
    } else {
        text = "ERROR UNKNOWN";
    }
    // The text is copied only when both outputs exist, but the code is returned either way.
    if (value != nullptr && param_length != nullptr) {
        std::copy(text.begin(), text.end(), value);  // no terminator: the length tells where it ends
        *param_length = static_cast<INT32U>(text.size());
    }
    // A missing error value returns -255.
    return -static_cast<INT32S>(code);
}

// The index is the negated code in 64 bits, so negating any enumerator cannot overflow; -3 gives
// index 3, "ETH_IF_MAC", while positive codes and codes below -16 give null.
CHAR* convertErrorCodeToString(t_scpErrorCode code) {
    const INT64S index = -static_cast<INT64S>(code);
    if (index < 0 || index >= static_cast<INT64S>(kErrorCodeNames.size())) return nullptr;
    return const_cast<CHAR*>(kErrorCodeNames[static_cast<std::size_t>(index)]);
}

// Negative operations and operations above 4 give null.
CHAR* convertOpToString(t_scpOp op) {
    const INT64S index = op;
    if (index < 0 || index >= static_cast<INT64S>(kOpNames.size())) return nullptr;
    return const_cast<CHAR*>(kOpNames[static_cast<std::size_t>(index)]);
}
