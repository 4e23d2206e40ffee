// SPDX-License-Identifier: MIT
// The host's interfaces as libpcap lists them. On Linux libpcap also lists capture devices that carry
// no Ethernet frames ("any", nflog, nfqueue, dbus, bluetooth, usb monitors): only the devices the
// kernel knows as Ethernet interfaces are kept, so no later step ever opens one of the others.
#include "device.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <pcap/pcap.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "unique_fd.h"

namespace {

// What libpcap reports as link type EN10MB on Linux: an interface of ARP hardware type Ethernet.
// Asked of the kernel by name, without opening a capture on the device.
bool CarriesEthernetFrames(int control, const char* name) {
    if (name == nullptr || strnlen(name, IFNAMSIZ) >= IFNAMSIZ) return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name, std::strlen(name));
    if (::ioctl(control, SIOCGIFHWADDR, &request) < 0) return false;
    return request.ifr_hwaddr.sa_family == ARPHRD_ETHER;
}

struct AllDevsDeleter {
    void operator()(pcap_if_t* devices) const { pcap_freealldevs(devices); }
};

}  // namespace

void InterfaceListGet(t_interface** list) {
    if (list == nullptr) return;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* found = nullptr;
    if (pcap_findalldevs(&found, error) == -1) {
        std::fprintf(stderr, "Error in pcap_findalldevs: %s\n", error);
        return;
    }
    std::unique_ptr<pcap_if_t, AllDevsDeleter> devices(found);
    torav::UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!control) return;
    for (const pcap_if_t* device = devices.get(); device != nullptr; device = device->next) {
        if ((device->flags & PCAP_IF_LOOPBACK) != 0) continue;
        if (!CarriesEthernetFrames(control.Get(), device->name)) continue;
        InterfaceListAdd(list, device->name, device->description);
    }
}
