// SPDX-License-Identifier: MIT
// Value conversions of the SCP devices: the configuration layer's types and texts with big-endian
// numbers and item lengths that count two header bytes. Stateless and reentrant.
#pragma once

#include <cstddef>

#include "conversion.h"
#include "scp_types.h"

// Buffer size, terminator included, that holds the text of any value whose SCP item length is
// `param_length` (value length + 2; below 2 reads as an empty value). The widest texts are those of
// ConversionTextSizeFor for the value length; "Unknown type 255" (16 characters) stays below its
// minimum of 25.
constexpr std::size_t LegacyTextSizeFor(INT32U param_length) {
    return ConversionTextSizeFor(param_length >= 2 ? param_length - 2 : 0);
}

// Writes the text of the value in `getItem` (`*param_length` - 2 bytes) into `value`, which must
// hold LegacyTextSizeFor(*param_length) characters; the text is NUL-terminated and its length
// (without the terminator) returned in `*param_length`.
void valueToString(INT8U type, INT8U* getItem, INT32U* param_length, INT8U* value);

// As valueToString into `valueSize` characters; the text is cut to fit, always NUL-terminated
// (valueSize > 0), and TRUE is returned when all of it fitted.
BOOLEAN valueToStringBounded(INT8U type, INT8U* getItem, INT32U* param_length, INT8U* value,
                             std::size_t valueSize);

// Encodes the NUL-terminated text `setItem` as a value of `type` into `valueToSet`, which must hold
// CONVERSION_VALUE_BUFFER_SIZE bytes; the byte count goes to `*param_length`. FALSE when refused.
BOOLEAN stringToValue(INT8U type, INT8U* setItem, INT32U* param_length, INT8U* valueToSet);

// As stringToValue into `valueToSetSize` bytes; an encoding that does not fit is refused.
BOOLEAN stringToValueBounded(INT8U type, const INT8U* setItem, INT32U* param_length, INT8U* valueToSet,
                             std::size_t valueToSetSize);

// The text of a 4-byte big-endian error value, written to `value` without terminator (at most
// CONVERSION_ERROR_TEXT_SIZE - 1 characters), its length to `*param_length`. Returns the code
// negated, 0 for success.
INT32S errorToString(INT8U* getItem, INT32U* param_length, INT8U* value);

// Names for diagnostics; null for a code or operation without one. The texts must not be written.
CHAR* convertErrorCodeToString(t_scpErrorCode code);
CHAR* convertOpToString(t_scpOp op);
