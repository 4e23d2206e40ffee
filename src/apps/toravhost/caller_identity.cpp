// SPDX-License-Identifier: MIT
#include "caller_identity.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <string>

namespace toravhost {

namespace {

// Fields of a table line, by position after splitting at white space.
constexpr std::size_t kLocalAddressField = 1;
// Column 7 of /proc/net/udp and udp6 is the owning uid; column 0 is the slot, such as "0:".
constexpr std::size_t kUidField = 7;

// Skips runs of spaces and tabs, which also lead each table line, and returns the index-th word;
// nullopt when the line has fewer words.
std::optional<std::string_view> Field(std::string_view line, std::size_t index) {
    std::size_t position = 0;
    for (std::size_t i = 0;; ++i) {
        position = line.find_first_not_of(" \t", position);
        if (position == std::string_view::npos) return std::nullopt;
        const std::size_t end = std::min(line.find_first_of(" \t", position), line.size());
        if (i == index) return line.substr(position, end - position);
        position = end;
    }
}

template <typename T>
bool ParseNumber(std::string_view text, int base, T& value) {
    // The whole text must be consumed: "" and "12 " both fail.
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc{} && end == text.data() + text.size();
}

bool ParseHexWord(std::string_view text, std::uint32_t& word) {
    // Exactly 8 digits: from_chars alone would take a sign or fewer digits.
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return false;
    return ParseNumber(text, 16, word);
}

// Collects the distinct uids of every entry in both tables that could have received from this
// address and port. No owner, or more than one, gives nullopt, so an ambiguous match names nobody.
// A table that cannot be opened adds nothing.
std::optional<uid_t> OwnerFromTables(const sockaddr_in& sender) {
    std::set<std::uint32_t> owners;
    for (const bool ipv6 : {false, true}) {
        std::ifstream table(ipv6 ? "/proc/net/udp6" : "/proc/net/udp");
        std::string line;
        while (std::getline(table, line)) {
            const std::optional<UdpTableEntry> entry = ParseUdpTableLine(line, ipv6);
            if (entry && UdpEntryMatches(*entry, sender)) owners.insert(entry->uid);
        }
    }
    if (owners.size() != 1) return std::nullopt;
    return static_cast<uid_t>(*owners.begin());
}

// The current request's sender; touched by the server thread only.
std::optional<sockaddr_in> currentSender;

}  // namespace

// The header line fails here, because its first word "sl" has no colon. The local field must be 13
// characters for IPv4 (8 hex digits, a colon, 4 hex digits) and 37 for IPv6 (four words of 8).
std::optional<UdpTableEntry> ParseUdpTableLine(std::string_view line, bool ipv6) {
    const std::optional<std::string_view> slot = Field(line, 0);
    const std::optional<std::string_view> local = Field(line, kLocalAddressField);
    const std::optional<std::string_view> uid = Field(line, kUidField);
    if (!slot || !local || !uid || slot->empty() || slot->back() != ':') return std::nullopt;
    const std::size_t words = ipv6 ? 4 : 1;
    if (local->size() != words * 8 + 1 + 4 || (*local)[words * 8] != ':') return std::nullopt;

    UdpTableEntry entry;
    entry.ipv6 = ipv6;
    for (std::size_t i = 0; i < words; ++i) {
        // The kernel prints each address word as the raw 32-bit value, so the parsed word equals
        // s_addr's in-memory value without byte swapping; the port is printed in host order.
        if (!ParseHexWord(local->substr(i * 8, 8), entry.address[i])) return std::nullopt;
    }
    const std::string_view port = local->substr(words * 8 + 1);
    if (port.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos ||
        !ParseNumber(port, 16, entry.port) || !ParseNumber(*uid, 10, entry.uid)) {
        return std::nullopt;
    }
    return entry;
}

bool UdpEntryMatches(const UdpTableEntry& entry, const sockaddr_in& sender) {
    // The port is compared in host order, hence ntohs; the address words are compared raw, as the
    // table holds them.
    if (entry.port != ntohs(sender.sin_port)) return false;
    const std::uint32_t address = sender.sin_addr.s_addr;
    // An IPv4 socket bound to this address or to INADDR_ANY, which is 0 in either byte order.
    if (!entry.ipv6) return entry.address[0] == address || entry.address[0] == INADDR_ANY;
    const std::uint32_t mappedPrefix = htonl(0x0000FFFF);
    const bool wildcard = entry.address == std::array<std::uint32_t, 4>{};
    const bool mapped = entry.address[0] == 0 && entry.address[1] == 0 && entry.address[2] == mappedPrefix &&
                        (entry.address[3] == address || entry.address[3] == INADDR_ANY);
    return wildcard || mapped;
}

std::optional<uid_t> LoopbackSenderUid(const sockaddr_in& sender) { return OwnerFromTables(sender); }

// Sets the sender for RequestSenderUid during one request; the destructor empties it, so a call
// outside a scope gives nullopt.
RequestSenderScope::RequestSenderScope(const sockaddr_in& sender) { currentSender = sender; }

RequestSenderScope::~RequestSenderScope() { currentSender.reset(); }

std::optional<uid_t> RequestSenderUid() {
    // Only an IPv4 sender is looked up.
    if (!currentSender || currentSender->sin_family != AF_INET) return std::nullopt;
    return LoopbackSenderUid(*currentSender);
}

}  // namespace toravhost
