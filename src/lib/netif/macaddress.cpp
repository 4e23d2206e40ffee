#include "macaddress.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include "unique_fd.h"

INT32S MacAddressGet(const CHAR* adapter, INT8U* mac) {
    if (adapter == nullptr || mac == nullptr) return -1;
    // A name that does not fit the request's name field could only match some other interface
    // whose name is its prefix.
    if (strnlen(adapter, IFNAMSIZ) >= IFNAMSIZ) return -1;

    torav::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!sock) return -1;

    struct ifreq request {};
    std::memcpy(request.ifr_name, adapter, std::strlen(adapter));
    if (::ioctl(sock.Get(), SIOCGIFHWADDR, &request) < 0) return -1;
    std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    return 0;
}
