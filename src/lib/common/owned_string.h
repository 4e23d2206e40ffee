// SPDX-License-Identifier: MIT
// Owned NUL-terminated copies for the strings that list records keep.
#pragma once

#include <cstring>
#include <new>

#include "torav_types.h"

namespace torav {

// A heap copy of `text`, or null when `text` is null or memory is short. Free with FreeString.
inline CHAR* DuplicateString(const CHAR* text) {
    if (text == nullptr) return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    CHAR* copy = new (std::nothrow) CHAR[size];
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

inline void FreeString(CHAR* text) { delete[] text; }

}  // namespace torav
