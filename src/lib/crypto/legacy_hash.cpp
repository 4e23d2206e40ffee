// SPDX-License-Identifier: MIT
#include "legacy_hash.h"

#include <cstring>

namespace torav {

void LegacyHash(INT8U* hash, const INT8U* data, INT32U length) {
    if (hash == nullptr) return;
    std::memset(hash, 0, kKeyMaterialSize);
    if (data == nullptr || length == 0) return;
    constexpr INT32U kKeyBytes = 24;
    // A 5-byte input fills bytes 0..23 with four whole copies and then its first four bytes, and
    // bytes 24..31 stay zero.
    for (INT32U i = 0; i < kKeyBytes; ++i) hash[i] = data[i % length];
}

}  // namespace torav
