// SPDX-License-Identifier: MIT
// SHA-256 of a whole buffer in one call.
#pragma once

#include "torav_types.h"

// Writes the 32-byte SHA-256 digest of `length` bytes of `data` to `hash`. A null `hash`, or a
// null `data` with a non-zero length, writes nothing.
void SHA256Hash(INT8U* hash, const INT8U* data, INT32U length);
