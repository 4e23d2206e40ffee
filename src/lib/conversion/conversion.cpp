// SPDX-License-Identifier: MIT
#include "conversion.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "byte_io.h"
#include "conversion_parse.h"
#include "conversion_text.h"

namespace {

using namespace torav::conversion;

// Error code, after negation, that makes ConversionValueToErrorString in the non-libpcap build
// print a line to standard error and return CONVERSION_ERROR_RFA.
constexpr INT32U kRemoteFileAccessCode = 77;
// Codes above it, 73 and 77 included, skip the table lookup in that build and print "Unknown error
// code".
constexpr INT32U kLastPcapErrorCode = 72;  // the libpcap build's table ends here

}  // namespace

// The three pseudo-types are named here directly; every other code, the value types included, is
// passed as an unsigned number to TypeNameSlot.
const CHAR* ConversionTypeToString(t_paramType type) {
    switch (type) {
        case PARAM_TYPE_NOT_DEFINED: return "NOT_DEFINED";
        case PARAM_TYPE_SET_OK: return "SET_OK";
        case PARAM_TYPE_ERROR: return "ERROR";
        default: return TypeNameSlot(static_cast<INT32U>(type));
    }
}

// Builds the whole text first with the LCMP dialect and then copies it out, so the result is FALSE
// only when the copy had to cut the text, never because the type was unknown.
BOOLEAN ConversionValueToStringBounded(t_paramType type, INT32U param_length, INT8U* getItem,
                                       CHAR* value, std::size_t valueSize, INT32U* nElem,
                                       BOOLEAN filterMac) {
    // A null getItem gives an empty span whatever param_length says, so no byte is read through
    // it.
    const std::span<const INT8U> bytes =
        getItem != nullptr ? std::span<const INT8U>(getItem, param_length) : std::span<const INT8U>();
    std::string text;
    INT32U count = 1;
    if (!AppendValueText(LcmpDialect(), static_cast<INT32U>(type), bytes, filterMac != FALSE, text, count)) {
        // A refused type still yields a text, and count keeps the value AppendValueText left in
        // it.
        text = "Unknown";
    }
    // Written before the copy, so the count is delivered even when the text is cut.
    if (nElem != nullptr) *nElem = count;
    std::size_t copied = 0;
    return CopyTextOut(text, value, valueSize, copied) ? TRUE : FALSE;
}

#if TORAV_PCAP
// Trusts the caller's buffer to hold ConversionTextSizeFor(param_length) characters and drops the
// fit result; for 6 bytes that is max(5 * 6, 25) = 30.
void ConversionValueToString(t_paramType type, INT32U param_length, INT8U* getItem, CHAR* value,
                             INT32U* nElem) {
    ConversionValueToStringBounded(type, param_length, getItem, value, ConversionTextSizeFor(param_length),
                                   nElem, TRUE);
}
#else
// Same as the libpcap form, but the caller chooses whether all-zero MAC addresses are filtered.
void ConversionValueToString(t_paramType type, INT32U param_length, INT8U* getItem, CHAR* value,
                             INT32U* nElem, BOOLEAN filterMac) {
    ConversionValueToStringBounded(type, param_length, getItem, value, ConversionTextSizeFor(param_length),
                                   nElem, filterMac);
}
#endif

namespace {

// The checks and the cursor around one of the text encoders.
template <typename Encoder>
BOOLEAN EncodeText(Encoder encode, t_paramType type, const CHAR* value, INT8U* valueToSet, std::size_t valueToSetSize,
                   INT32U* param_length) {
    // Both outputs are cleared before the null checks, so a refused call leaves a length of 0 and
    // an empty first byte wherever it can.
    if (param_length != nullptr) *param_length = 0;
    if (valueToSet != nullptr && valueToSetSize > 0) valueToSet[0] = 0;
    if (value == nullptr || valueToSet == nullptr || param_length == nullptr) return FALSE;
    const auto code = static_cast<INT32U>(type);
    // The pseudo-types 253-255 and any code above the last value type are refused before the
    // writer exists.
    if (code > kLastValueType) return FALSE;
    torav::ByteWriter out(valueToSet, valueToSetSize);
    // The position is stored even when encoding fails, so *param_length then counts the bytes
    // written before the refusal.
    const bool encoded = encode(LcmpDialect(), code, value, out);
    *param_length = static_cast<INT32U>(out.Position());
    return encoded ? TRUE : FALSE;
}

}  // namespace

BOOLEAN ConversionStringToValueBounded(t_paramType type, const CHAR* value, INT8U* valueToSet,
                                       std::size_t valueToSetSize, INT32U* param_length) {
    return EncodeText(EncodeValueText, type, value, valueToSet, valueToSetSize, param_length);
}

BOOLEAN ConversionStringToValueStrict(t_paramType type, const CHAR* value, INT8U* valueToSet,
                                      std::size_t valueToSetSize, INT32U* param_length) {
    return EncodeText(EncodeValueTextStrict, type, value, valueToSet, valueToSetSize, param_length);
}

// The caller's buffer must hold CONVERSION_VALUE_BUFFER_SIZE bytes, because that size is passed in
// place of a real one.
BOOLEAN ConversionStringToValue(t_paramType type, CHAR* value, INT8U* valueToSet, INT32U* param_length) {
    return ConversionStringToValueBounded(type, value, valueToSet, CONVERSION_VALUE_BUFFER_SIZE, param_length);
}

INT32S ConversionValueToErrorString(INT8U* errorValue, CHAR* errorString) {
    if (errorValue == nullptr || errorString == nullptr) return CONVERSION_ERROR_OTHER;
    // Raw bytes FC FF FF FF read as 0xFFFFFFFC, and 0 - 0xFFFFFFFC wraps to code 4.
    torav::ByteReader in(errorValue, 4);
    INT32U raw = 0;
    in.ReadLe32(raw);
    const INT32U code = 0u - raw;  // a device reports code 4 as -4
    // Only one of the two branches is compiled into each build.
    if constexpr (kPcapDialect) {
        // The code negated, without wrapping: INT32S of (0 - code) modulo 2^32.
        const auto result = static_cast<INT32S>(raw);
        if (code == 0) {
            errorString[0] = '\0';
            return 0;
        }
        // A code above 72 is never looked up, so it prints "Unknown error code" even if
        // DeviceErrorText has a text for it.
        const CHAR* text = code <= kLastPcapErrorCode ? DeviceErrorText(code) : nullptr;
        std::snprintf(errorString, CONVERSION_ERROR_TEXT_SIZE, "ERROR -%u %s", code,
                      text != nullptr ? text : "Unknown error code");
        return result;
    }
    if (code == 0) {
        std::snprintf(errorString, CONVERSION_ERROR_TEXT_SIZE, "OK");
        return CONVERSION_ERROR_NONE;
    }
    const CHAR* text = DeviceErrorText(code);
    std::snprintf(errorString, CONVERSION_ERROR_TEXT_SIZE, "ERROR -%u %s", code,
                  text != nullptr ? text : "Unknown error code");
    // The text is already written before this check, so the RFA result still comes with an "ERROR
    // -77 ..." string.
    if (code == kRemoteFileAccessCode) {
        std::fprintf(stderr, "LCMP failed due to Remote File Access\n");
        return CONVERSION_ERROR_RFA;
    }
    return CONVERSION_ERROR_OTHER;
}
