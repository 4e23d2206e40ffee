// SPDX-License-Identifier: MIT
// The hardware address of an interface from its link-level entry, the Linux counterpart of the
// routing table's link-level entries (getifaddrs AF_PACKET), printed as the libpcap build does.
#include "macaddress.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

INT32S MacAddressGet(const CHAR* adapter, INT8U* mac) {
    if (adapter == nullptr || mac == nullptr) return -1;
    if (::if_nametoindex(adapter) == 0) return -1;
    ifaddrs* found = nullptr;
    if (::getifaddrs(&found) != 0) return -1;
    std::unique_ptr<ifaddrs, IfAddrsDeleter> entries(found);
    for (const ifaddrs* entry = entries.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        if (entry->ifa_name == nullptr || std::strcmp(entry->ifa_name, adapter) != 0) continue;
        sockaddr_ll link{};
        std::memcpy(&link, entry->ifa_addr, sizeof link);
        if (link.sll_halen != 6) return -1;  // no 6-byte hardware address: not an Ethernet interface
        std::printf("%s %02x:%02x:%02x:%02x:%02x:%02x\n", adapter, link.sll_addr[0], link.sll_addr[1],
                    link.sll_addr[2], link.sll_addr[3], link.sll_addr[4], link.sll_addr[5]);
        std::fflush(stdout);
        std::memcpy(mac, link.sll_addr, 6);
        return 0;
    }
    return -1;
}
