// SPDX-License-Identifier: MIT
// Fixed-width names shared by every libtorav interface.
#pragma once

#include <cstdint>

typedef std::uint8_t INT8U;
typedef std::int8_t INT8S;
typedef std::uint16_t INT16U;
typedef std::int16_t INT16S;
typedef std::uint32_t INT32U;
typedef std::int32_t INT32S;
typedef std::uint64_t INT64U;
typedef std::int64_t INT64S;
typedef char CHAR;

// One byte on the wire and in every record: 1 is true, 0 is false.
typedef std::uint8_t BOOLEAN;
#ifndef TRUE
inline constexpr BOOLEAN TRUE = 1;
#endif
#ifndef FALSE
inline constexpr BOOLEAN FALSE = 0;
#endif
