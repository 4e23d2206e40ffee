// SPDX-License-Identifier: MIT
// Lab helper: one MAC discovery through the library, inside the namespace it is run in.
//
//   lab_discover [--timeout MS] [--single] [--vlan VID PCP]... [--vlan-off] [IFNAME]
//
// Each --vlan / --vlan-off calls MACDiscoverVLANConfigure in order and prints "vlan VID PCP -> RC".
// Then MACDiscoverGet runs (on IFNAME, or on every interface) and prints
// "result RC ms=ELAPSED last=same|other" and one line per device, in list order:
// "device TYPE IFNAME HOSTMAC DEVICEMAC".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mac_discover.h"

namespace {

struct DeviceListDeleter {
    void operator()(t_device* list) const { DeviceListFree(list); }
};

std::string MacText(const INT8U* mac) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

int Usage() {
    std::fprintf(stderr, "usage: lab_discover [--timeout MS] [--single] [--vlan VID PCP]... [--vlan-off] [IFNAME]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    BOOLEAN multiple = TRUE;
    CHAR* interfaceName = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--timeout" && i + 1 < argc) {
            MACDiscoverTimeoutSet(static_cast<INT32U>(std::strtoul(argv[++i], nullptr, 10)));
        } else if (arg == "--single") {
            multiple = FALSE;
        } else if (arg == "--vlan" && i + 2 < argc) {
            const auto vid = static_cast<INT16U>(std::strtoul(argv[i + 1], nullptr, 10));
            const auto pcp = static_cast<INT8U>(std::strtoul(argv[i + 2], nullptr, 10));
            i += 2;
            std::printf("vlan %u %u -> %d\n", vid, pcp, MACDiscoverVLANConfigure(TRUE, vid, pcp));
        } else if (arg == "--vlan-off") {
            std::printf("vlan off -> %d\n", MACDiscoverVLANConfigure(FALSE, 0, 0));
        } else if (arg.rfind("--", 0) != 0 && interfaceName == nullptr) {
            interfaceName = argv[i];
        } else {
            return Usage();
        }
    }

    t_device* head = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const t_macDiscoverErrorCode result = MACDiscoverGet(interfaceName, multiple, &head);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::unique_ptr<t_device, DeviceListDeleter> devices(head);
    t_device* last = nullptr;
    MACDiscoverLastGet(&last);
    std::printf("result %d ms=%lld last=%s\n", result, static_cast<long long>(elapsed), last == head ? "same" : "other");
    for (const t_device* d = devices.get(); d != nullptr; d = d->next) {
        std::printf("device %d %s %s %s\n", d->type, d->interfaceName ? d->interfaceName : "-",
                    MacText(d->hostMACAddr).c_str(), MacText(d->deviceMACAddr).c_str());
    }
    return 0;
}
