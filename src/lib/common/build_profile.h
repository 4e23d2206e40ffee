// SPDX-License-Identifier: MIT
// What differs between the two builds of the library, in one place.
#pragma once

#include <cstddef>

namespace torav {

// The longest reply the command server can send: its message buffer. Nothing the library collects
// for one command may outgrow it (the libpcap build's buffer is smaller).
#if TORAV_PCAP
inline constexpr std::size_t kReplyCapacity = 100000;
#else
inline constexpr std::size_t kReplyCapacity = 300000;
#endif

}  // namespace torav
