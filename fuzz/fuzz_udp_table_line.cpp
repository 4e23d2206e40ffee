// SPDX-License-Identifier: MIT
// Lines of the kernel's UDP socket tables, read to find who sent a request: whatever a line holds,
// it is parsed without reading past it, and a parsed entry compares with a sender safely.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "caller_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the table; the rest is the line, copied so that a read past it is seen.
    const bool ipv6 = (data[0] & 1) != 0;
    const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto entry = toravhost::ParseUdpTableLine(line, ipv6);
    if (entry) {
        if (entry->ipv6 != ipv6) __builtin_trap();
        sockaddr_in sender{};
        sender.sin_family = AF_INET;
        sender.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sender.sin_port = htons(entry->port);
        toravhost::UdpEntryMatches(*entry, sender);
    }
    return 0;
}
