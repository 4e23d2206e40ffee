// SPDX-License-Identifier: MIT
// Packet sockets kept open between commands. Binding a socket made without a protocol costs
// nothing, but closing a packet socket waits for a kernel grace period (12-15 ms): a command that
// closed its own would pay that on its reply path or, closing in the background, leave descriptors
// queued faster than they close. A released socket is instead parked (a filter that takes no frame,
// its queue emptied) and handed to the next command that wants the same binding, emptied again.
// Parked sockets are closed after a short idle time; a few at most are kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unique_fd.h"

namespace torav {

enum class PacketSocketStatus {
    kOk,
    kNotOpened,  // no packet socket could be made (no privilege for raw sockets)
    kNotBound,   // made, but the binding was refused (no such interface, say)
};

// A packet socket bound to ethertype `protocol` (host order; ETH_P_ALL for every frame) on interface
// `ifindex` (0: every interface), with nothing queued in it: a parked one of that binding if there
// is one, else a new one. On failure `out` is left invalid and errno tells why.
PacketSocketStatus PacketSocketAcquire(std::uint16_t protocol, int ifindex, UniqueFd& out);

// Parks a socket that PacketSocketAcquire gave, for the next acquire of the same binding. From the
// call on it takes no frame, and nothing it had queued reaches its next user.
void PacketSocketRelease(UniqueFd fd);

// Most parked sockets kept, and how long one may stay parked before it is closed.
inline constexpr std::size_t kPacketSocketsParkedMax = 4;
inline constexpr int kPacketSocketIdleMs = 2000;

}  // namespace torav
