// SPDX-License-Identifier: MIT
// Table-driven CRC-32 over the reflected polynomial 0xEDB88320, without inversions of its own.
#pragma once

#include <array>

#include "torav_types.h"

extern std::array<INT32U, 256> crc32_table;

// The register after `length` more bytes; the caller picks the start value and any final XOR.
INT32U crc32(const INT8U* data, INT32U length, INT32U crc);
// Recomputes crc32_table (it is already filled at build time, with the same values).
void crc32_gen(void);
