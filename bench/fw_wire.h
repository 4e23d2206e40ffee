// SPDX-License-Identifier: MIT
// The firmware-server frame as the benchmark's own programs write and read it, independent of
// libtorav: 802.3 header, SNAP AA AA 03 02 3A 71, type 0x0B, subtype at 21, little-endian sequence at
// 22 and payload length at 24, upgrade payload at 52; frames of at least 60 bytes.
#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fwbench {

constexpr std::uint8_t kSnap[6] = {0xAA, 0xAA, 0x03, 0x02, 0x3A, 0x71};
constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline std::size_t BuildFrame(std::uint8_t* out, const std::uint8_t* dst, const std::uint8_t* src, std::uint8_t subtype,
                              std::uint16_t seq, std::uint16_t payloadLength) {
    const std::size_t size = payloadLength + 52 < 60 ? 60 : payloadLength + 52;
    std::memset(out, 0, 52);
    std::memcpy(out, dst, 6);
    std::memcpy(out + 6, src, 6);
    out[12] = static_cast<std::uint8_t>((size - 14) >> 8);
    out[13] = static_cast<std::uint8_t>(size - 14);
    std::memcpy(out + 14, kSnap, 6);
    out[20] = 0x0B;
    out[21] = subtype;
    out[22] = static_cast<std::uint8_t>(seq);
    out[23] = static_cast<std::uint8_t>(seq >> 8);
    out[24] = static_cast<std::uint8_t>(payloadLength);
    out[25] = static_cast<std::uint8_t>(payloadLength >> 8);
    return size;
}

inline bool IsFwFrame(const std::uint8_t* frame, ssize_t n) {
    return n >= 26 && std::memcmp(frame + 14, kSnap, 6) == 0 && frame[20] == 0x0B;
}

inline std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// A raw socket on one interface that does not see its own frames; exits on failure.
inline int OpenRaw(const char* ifname, std::uint8_t* mac, int& ifindex) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW, 0);
    if (fd < 0) { std::perror("socket"); std::exit(1); }
    ifreq request{};
    std::strncpy(request.ifr_name, ifname, IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFHWADDR, &request) != 0) { std::perror("SIOCGIFHWADDR"); std::exit(1); }
    std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    ifindex = static_cast<int>(::if_nametoindex(ifname));
    const int one = 1;
    ::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof(one));
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = ifindex;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) { std::perror("bind"); std::exit(1); }
    return fd;
}

}  // namespace fwbench
