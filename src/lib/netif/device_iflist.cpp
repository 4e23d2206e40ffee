// SPDX-License-Identifier: MIT
// The host's interfaces as the kernel knows them: its interface configuration (interfaces with an
// IPv4 address) first, then /proc/net/dev.
#include "device.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "unique_fd.h"

namespace {

constexpr std::size_t kIfConfRecords = 32;

bool IsUsableInterfaceName(const std::string& name) { return !name.empty() && name != "lo"; }

// Interfaces known to the kernel's interface configuration query (those with an IPv4 address).
void InterfaceListIoctlGet(t_interface** list) {
    // Protocol 0: the socket only carries the query, so no frame hook is registered for it.
    torav::UniqueFd sock(::socket(PF_PACKET, SOCK_RAW, 0));
    if (!sock) return;

    // Records are sizeof(struct ifreq) apart (40 bytes on 64-bit hosts), so the answer is walked by
    // that size rather than by a fixed 32.
    std::array<struct ifreq, kIfConfRecords> records{};
    struct ifconf conf {};
    conf.ifc_len = static_cast<int>(sizeof(records));
    conf.ifc_req = records.data();
    if (::ioctl(sock.Get(), SIOCGIFCONF, &conf) < 0) return;

    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(conf.ifc_len) / sizeof(struct ifreq), records.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name(records[i].ifr_name, strnlen(records[i].ifr_name, IFNAMSIZ));
        if (IsUsableInterfaceName(name)) InterfaceListAdd(list, name.c_str(), nullptr);
    }
}

// The name of one /proc/net/dev line: the text before the first ':', after its last blank.
std::string ProcNetDevName(const std::string& line) {
    std::string head = line.substr(0, line.find(':'));
    const std::size_t blank = head.find_last_of(' ');
    return blank == std::string::npos ? head : head.substr(blank + 1);
}

void InterfaceListProcNetGet(t_interface** list) {
    if (list == nullptr) {
        std::fprintf(stderr, "Warning: invalid arguments\n");
        return;
    }
    std::ifstream file("/proc/net/dev");
    if (!file) {
        std::fprintf(stderr, "Warning: cannot open /proc/net/dev\n");
        return;
    }
    std::string line;
    if (!std::getline(file, line) || !std::getline(file, line)) {
        std::fprintf(stderr, "Warning: invalid /proc/net/dev\n");
        return;
    }
    while (std::getline(file, line)) {
        const std::string name = ProcNetDevName(line);
        if (IsUsableInterfaceName(name)) InterfaceListAdd(list, name.c_str(), nullptr);
    }
}

}  // namespace

void InterfaceListGet(t_interface** list) {
    if (list != nullptr) InterfaceListIoctlGet(list);
    InterfaceListProcNetGet(list);
}

