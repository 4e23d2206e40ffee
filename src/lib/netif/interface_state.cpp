// SPDX-License-Identifier: MIT
#include "interface_state.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include "unique_fd.h"

namespace torav {

// Reports nothing found (every flag false, mtu 0) unless SIOCGIFFLAGS answers; a failed MTU query
// still keeps exists, up and loopback.
InterfaceState InterfaceStateGet(std::string_view name) {
    InterfaceState state;
    // A name of IFNAMSIZ bytes leaves no room for the terminating NUL in ifr_name.
    if (name.empty() || name.size() >= IFNAMSIZ) return state;
    const UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) return state;
    ifreq request{};
    // The zeroed request supplies the name's terminating NUL.
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(probe.Get(), SIOCGIFFLAGS, &request) != 0) return state;
    state.exists = true;
    state.up = (request.ifr_flags & IFF_UP) != 0;
    state.loopback = (request.ifr_flags & IFF_LOOPBACK) != 0;
    // The request is reused, since ifr_name still holds the name.
    if (::ioctl(probe.Get(), SIOCGIFMTU, &request) == 0) state.mtu = request.ifr_mtu;
    return state;
}

}  // namespace torav
