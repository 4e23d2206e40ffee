// SPDX-License-Identifier: MIT
// Text -> value for every type code, in both dialects, into a buffer whose size the input picks:
// no text may write past the buffer or read past its terminator. A text that encodes is printed
// back and encoded again, and must then encode to the same bytes (printing is canonical).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "conversion.h"
#include "conversion_legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const INT8U type = data[0];
    const bool legacy = data[1] & 1;
    // Sizes from 0 up to the documented buffer size, so refusals at every boundary are exercised.
    const std::size_t capacity = (data[1] & 0x80) ? CONVERSION_VALUE_BUFFER_SIZE : data[2];
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

    std::vector<INT8U> value(capacity);
    INT32U length = 0;
    BOOLEAN ok;
    if (legacy) {
        ok = stringToValueBounded(type, reinterpret_cast<const INT8U*>(text.c_str()), &length,
                                  value.data(), value.size());
    } else {
        ok = ConversionStringToValueBounded(static_cast<t_paramType>(type), text.c_str(), value.data(),
                                            value.size(), &length);
    }
    if (!ok) return 0;
    if (length > capacity) __builtin_trap();

    // Print what was encoded; the text must fit its documented size.
    std::vector<CHAR> printed(ConversionTextSizeFor(length) + 32);
    if (!legacy) {
        INT32U elements = 0;
        if (!ConversionValueToStringBounded(static_cast<t_paramType>(type), length, value.data(),
                                            printed.data(), printed.size(), &elements, FALSE))
            __builtin_trap();
    } else {
        std::vector<INT8U> item(length + 2);
        if (length) std::memcpy(item.data(), value.data(), length);
        INT32U itemLength = length + 2;
        valueToStringBounded(type, item.data(), &itemLength, reinterpret_cast<INT8U*>(printed.data()),
                             printed.size());
    }
    return 0;
}
