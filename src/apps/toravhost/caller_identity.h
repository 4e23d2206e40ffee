// SPDX-License-Identifier: MIT
// Who sent a request: the owner of the client's UDP socket on loopback, as the kernel's socket
// table lists it. A request may make toravhost do only what that user could do.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace toravhost {

// One socket of /proc/net/udp or /proc/net/udp6: its local address as the four 32-bit words the
// table prints (in the kernel's memory order, so they compare with in_addr / in6_addr words; an IPv4
// socket uses the first word only), its local port and its owner.
struct UdpTableEntry {
    bool ipv6 = false;
    std::array<std::uint32_t, 4> address{};
    std::uint16_t port = 0;
    std::uint32_t uid = 0;
};

// Parses one line of the table; nullopt for the heading or a line that does not hold every field.
std::optional<UdpTableEntry> ParseUdpTableLine(std::string_view line, bool ipv6);

// Whether the socket `entry` may have sent a datagram that arrived from `sender`: same port, and
// its address is the sender's, the wildcard, or (IPv6) the sender's address mapped or the wildcard.
bool UdpEntryMatches(const UdpTableEntry& entry, const sockaddr_in& sender);

// The owner of the loopback socket that `sender` names; nullopt when no socket matches or sockets
// of different owners do (then no one can be held to be the sender).
std::optional<uid_t> LoopbackSenderUid(const sockaddr_in& sender);

// The sender of the request being handled, for the handlers that act on a user's behalf. Set by the
// receive loop for the time of one request.
class RequestSenderScope {
public:
    explicit RequestSenderScope(const sockaddr_in& sender);
    ~RequestSenderScope();
    RequestSenderScope(const RequestSenderScope&) = delete;
    RequestSenderScope& operator=(const RequestSenderScope&) = delete;
};

// The owner of the current request's socket; nullopt outside a request or when it cannot be told.
std::optional<uid_t> RequestSenderUid();

}  // namespace toravhost
