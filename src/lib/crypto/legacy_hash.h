// SPDX-License-Identifier: MIT
// Key material of the older password scheme: the password repeated over K1..K3 and a zero IV.
#pragma once

#include "torav_types.h"

namespace torav {

inline constexpr INT32U kKeyMaterialSize = 32;

// Writes 32 bytes: the first 24 input bytes (an input shorter than 24 repeated from its start to
// fill them), then 8 zero bytes. Input beyond 24 bytes has no effect.
void LegacyHash(INT8U* hash, const INT8U* data, INT32U length);

}  // namespace torav
