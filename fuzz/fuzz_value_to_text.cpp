// SPDX-License-Identifier: MIT
// Value -> text for every type code, in both dialects: any received value bytes print into the
// documented buffer size without over-reading the value or overflowing the text, and the bounded
// forms cut cleanly into a buffer of any size the input picks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "conversion.h"
#include "conversion_legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const INT8U type = data[0];
    const INT8U flags = data[1];
    const std::size_t cut = data[2];
    // An exactly sized copy, so ASan sees any read past the value.
    std::vector<INT8U> owned(data + 3, data + size);
    const auto length = static_cast<INT32U>(owned.size());

    if (!(flags & 1)) {
        std::vector<CHAR> text(ConversionTextSizeFor(length));
        INT32U elements = 0;
#if TORAV_PCAP
        ConversionValueToString(static_cast<t_paramType>(type), length, owned.data(), text.data(), &elements);
#else
        ConversionValueToString(static_cast<t_paramType>(type), length, owned.data(), text.data(),
                                &elements, (flags & 2) ? TRUE : FALSE);
#endif
        if (std::memchr(text.data(), 0, text.size()) == nullptr) __builtin_trap();
        std::vector<CHAR> small(cut);
        ConversionValueToStringBounded(static_cast<t_paramType>(type), length, owned.data(),
                                       small.data(), small.size(), &elements, (flags & 2) ? TRUE : FALSE);
        if (length >= 4) {
            std::vector<CHAR> error(CONVERSION_ERROR_TEXT_SIZE);
            ConversionValueToErrorString(owned.data(), error.data());
        }
    } else {
        // An SCP item length counts its 2 length bytes too.
        INT32U itemLength = length + 2;
        std::vector<INT8U> text(LegacyTextSizeFor(itemLength));
        valueToString(type, owned.data(), &itemLength, text.data());
        if (itemLength >= text.size()) __builtin_trap();
        INT32U boundedLength = length + 2;
        std::vector<INT8U> small(cut);
        valueToStringBounded(type, owned.data(), &boundedLength, small.data(), small.size());
        if (length >= 4) {
            std::vector<INT8U> error(CONVERSION_ERROR_TEXT_SIZE);
            INT32U errorLength = 4;
            errorToString(owned.data(), &errorLength, error.data());
        }
    }
    return 0;
}
