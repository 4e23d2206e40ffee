#include "device.h"

#include <net/if.h>
#include <netinet/in.h>
#include <linux/if_ether.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "owned_string.h"
#include "unique_fd.h"

using torav::DuplicateString;
using torav::FreeString;

namespace {

constexpr INT8U kNoHostMac[6] = {0, 0, 0, 0, 0, 0};
constexpr std::size_t kIfConfRecords = 32;

bool SameName(const CHAR* a, const CHAR* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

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

t_device* DeviceListFind(t_device* list, const INT8U* deviceMACAddr, const CHAR* interfaceName,
                         const INT8U* hostMACAddr, t_deviceType type) {
    if (deviceMACAddr == nullptr) return nullptr;
    const INT8U* host = hostMACAddr != nullptr ? hostMACAddr : kNoHostMac;
    for (t_device* d = list; d != nullptr; d = d->next) {
        if (d->type == type && SameName(d->interfaceName, interfaceName) &&
            std::memcmp(d->deviceMACAddr, deviceMACAddr, 6) == 0 && std::memcmp(d->hostMACAddr, host, 6) == 0) {
            return d;
        }
    }
    return nullptr;
}

void DeviceListAdd(t_device** list, const INT8U* deviceMACAddr, const CHAR* interfaceName,
                   const INT8U* hostMACAddr, t_deviceType type) {
    if (list == nullptr || deviceMACAddr == nullptr) return;
    if (DeviceListFind(*list, deviceMACAddr, interfaceName, hostMACAddr, type) != nullptr) return;

    t_device* record = new (std::nothrow) t_device{};
    if (record == nullptr) return;
    if (interfaceName != nullptr) {
        record->interfaceName = DuplicateString(interfaceName);
        if (record->interfaceName == nullptr) {
            delete record;
            return;
        }
    }
    std::memcpy(record->deviceMACAddr, deviceMACAddr, 6);
    std::memcpy(record->hostMACAddr, hostMACAddr != nullptr ? hostMACAddr : kNoHostMac, 6);
    record->type = type;
    record->next = *list;
    *list = record;
}

void DeviceListFree(t_device* list) {
    while (list != nullptr) {
        t_device* next = list->next;
        FreeString(list->interfaceName);
        delete list;
        list = next;
    }
}

void InterfaceListAdd(t_interface** list, const CHAR* name, const CHAR* description) {
    if (list == nullptr || name == nullptr) return;
    for (t_interface* i = *list; i != nullptr; i = i->next) {
        if (std::strcmp(i->name, name) == 0) return;
    }
    t_interface* record = new (std::nothrow) t_interface{};
    if (record == nullptr) return;
    record->name = DuplicateString(name);
    record->description = DuplicateString(description);
    if (record->name == nullptr || (description != nullptr && record->description == nullptr)) {
        FreeString(record->name);
        FreeString(record->description);
        delete record;
        return;
    }
    record->next = *list;
    *list = record;
}

void InterfaceListGet(t_interface** list) {
    if (list != nullptr) InterfaceListIoctlGet(list);
    InterfaceListProcNetGet(list);
}

void InterfaceListFree(t_interface* list) {
    while (list != nullptr) {
        t_interface* next = list->next;
        FreeString(list->name);
        FreeString(list->description);
        delete list;
        list = next;
    }
}
