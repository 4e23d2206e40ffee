// SPDX-License-Identifier: MIT
// The link-layer address a packet socket sends a frame to. The frame carries its own Ethernet
// header; the address only names the interface and, for the kernel's bookkeeping, the protocol and
// the destination MAC.
#pragma once

#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace torav {

// `mac` may be null when the destination is filled in later (sll_addr).
inline sockaddr_ll PacketDestination(int ifindex, std::uint16_t protocol, const std::uint8_t* mac) {
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(protocol);
    address.sll_ifindex = ifindex;
    address.sll_hatype = ARPHRD_ETHER;
    address.sll_pkttype = PACKET_OTHERHOST;
    address.sll_halen = 6;
    if (mac != nullptr) std::memcpy(address.sll_addr, mac, 6);
    return address;
}

}  // namespace torav
