// SPDX-License-Identifier: MIT
// Triple-DES EDE with three independent keys, in CBC mode over whole 8-byte blocks.
//
// Key material is 32 bytes: K1, K2, K3, then the initial chaining block. There is no padding here:
// callers pad to whole blocks first. Every call starts its chain from the key material's block, and
// keeps its working state on its own stack, so calls on different threads never share it.
#pragma once

#include <cstddef>

#include "d3des.h"
#include "torav_types.h"

// Enciphers `length` bytes of `data` in place. 0 on success; -1, with `data` untouched, when `data`
// or `key` is null or `length` is negative or not a multiple of 8.
INT32S DES3CBCCipher(INT8U* data, INT32S length, const INT8U* key);
// Deciphers `length` bytes of `data` in place; same results as DES3CBCCipher.
INT32S DES3CBCDecipher(INT8U* data, INT32S length, const INT8U* key);

namespace torav {

// The key schedules of one key material, made once for any number of calls in either direction
// (making them costs about as much as enciphering a hundred bytes). Wiped when destroyed.
class TripleDesKey {
public:
    static constexpr std::size_t kMaterialSize = 32;

    explicit TripleDesKey(const INT8U* material);
    ~TripleDesKey();
    TripleDesKey(const TripleDesKey&) = default;
    TripleDesKey& operator=(const TripleDesKey&) = default;

    // In place; false, with `data` untouched, when `data` is null or `length` is not a multiple of 8.
    bool CbcEncipher(INT8U* data, std::size_t length) const;
    bool CbcDecipher(INT8U* data, std::size_t length) const;

private:
    DesKeySchedule k1Encipher_, k2Encipher_, k3Encipher_;
    DesKeySchedule k1Decipher_, k2Decipher_, k3Decipher_;
    INT64U iv_;
};

}  // namespace torav
