// SPDX-License-Identifier: MIT
#include "macaddress.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "unique_fd.h"

namespace {

// One query socket for the process, opened at the first question: opening and closing a socket for
// each question cost more than the question, and every LCMP, SCP and firmware exchange asks.
int QuerySocket() {
    static std::mutex mutex;
    static torav::UniqueFd sock;
    std::lock_guard lock(mutex);
    if (!sock) sock.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return sock.Get();
}

}  // namespace

INT32S MacAddressGet(const CHAR* adapter, INT8U* mac) {
    if (adapter == nullptr || mac == nullptr) return -1;
    // A name that does not fit the request's name field could only match some other interface
    // whose name is its prefix.
    if (strnlen(adapter, IFNAMSIZ) >= IFNAMSIZ) return -1;

    const int sock = QuerySocket();
    if (sock < 0) return -1;

    struct ifreq request {};
    std::memcpy(request.ifr_name, adapter, std::strlen(adapter));
    if (::ioctl(sock, SIOCGIFHWADDR, &request) < 0) return -1;
    std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    return 0;
}
