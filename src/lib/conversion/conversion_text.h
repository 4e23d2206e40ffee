// SPDX-License-Identifier: MIT
// Binary value to text, shared by the LCMP and the SCP conversions.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "conversion_tables.h"

namespace torav::conversion {

// Appends the text of `value` read as `type` to `text` and stores its element count in `count` (1
// for a type that is not an array). Never reads past `value`: a trailing partial array element is
// left out, and the bytes that a fixed-size value lacks read as zero. False, with nothing appended,
// for a type code that has no text form.
bool AppendValueText(const Dialect& dialect, INT32U type, std::span<const INT8U> value,
                     bool filterZeroMacs, std::string& text, INT32U& count);

// Copies `text` into `out` of `size` characters, cut to fit and NUL-terminated when size > 0; true
// when all of it fitted. Returns the number of characters copied in `copied`.
bool CopyTextOut(std::string_view text, CHAR* out, std::size_t size, std::size_t& copied);

}  // namespace torav::conversion
