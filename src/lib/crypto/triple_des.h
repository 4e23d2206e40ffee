// Triple-DES EDE with three independent keys, in CBC mode over whole 8-byte blocks.
//
// Key material is 32 bytes: K1, K2, K3, then the initial chaining block. There is no padding here:
// callers pad to whole blocks first. Each call keeps its key schedules on its own stack, so calls
// on different threads never share working state.
#pragma once

#include "torav_types.h"

// Enciphers `length` bytes of `data` in place. 0 on success; -1, with `data` untouched, when `data`
// or `key` is null or `length` is negative or not a multiple of 8.
INT32S DES3CBCCipher(INT8U* data, INT32S length, const INT8U* key);
// Deciphers `length` bytes of `data` in place; same results as DES3CBCCipher.
INT32S DES3CBCDecipher(INT8U* data, INT32S length, const INT8U* key);
