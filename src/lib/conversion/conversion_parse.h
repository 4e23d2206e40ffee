// SPDX-License-Identifier: MIT
// Text to binary value, shared by the LCMP and the SCP conversions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "byte_io.h"
#include "conversion_tables.h"

namespace torav::conversion {

// Encodes `text` as a value of `type` (0..36) at the position of `out`; the encoded length is what
// `out` advanced. False when the text is refused or its encoding does not fit `out`; nothing is ever
// written past `out`.
bool EncodeValueText(const Dialect& dialect, INT32U type, std::string_view text, ByteWriter& out);
// The same, but every number must be written out whole: decimal digits after an optional sign,
// nothing else, within the type's range ("abc", "12x", " 7" and "" are refused, where the lenient
// reading takes them as 0, 12, 7 and 0).
bool EncodeValueTextStrict(const Dialect& dialect, INT32U type, std::string_view text, ByteWriter& out);

// The parsing rules the encoders are built from.

// How the standard library's atoi reads: leading white space, a sign, then decimal digits up to the
// first other character; no digits read as 0; clamped to the signed 32-bit range.
INT32S AtoiRead(std::string_view text);
// The same reading without the clamp, saturating only beyond every 32-bit range (at
// kAtoiWideLimit), so that a range check can refuse a number instead of seeing it clamped.
inline constexpr INT64S kAtoiWideLimit = INT64S{1} << 40;
INT64S AtoiReadWide(std::string_view text);
// The part read in `base` the way strtoll reads it (blanks, a sign and for base 16 a "0x" prefix
// accepted); false when any character follows the number. An empty part reads as 0.
bool ReadStrict(std::string_view part, int base, INT64S& value);
// TRUE exactly when min <= value <= max. Ranges are checked on the number as read, before any
// narrowing, so that a number beyond 32 bits cannot wrap into range.
bool CheckRange(INT64S value, INT64S min, INT64S max);
// One MAC address of six ':'-separated strict hexadecimal parts 0..255 (an empty part is 0).
bool ConvertStringToMac(std::string_view text, std::span<INT8U, 6> mac);
// An abbreviated IPv6 text rewritten with exactly seven colons (at most 39 characters either way).
bool ExpandIPv6(std::string_view input, std::string& output);

}  // namespace torav::conversion
