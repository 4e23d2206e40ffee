// SPDX-License-Identifier: MIT
// MAC discovery's wire in the raw-socket build: one packet socket bound to the interface.
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <linux/if_packet.h>
#include <linux/if_ether.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "mac_discover_link.h"
#include "packet_address.h"
#include "unique_fd.h"

namespace torav::discovery {

namespace {

constexpr std::uint16_t kSendProtocol = 0x0800;

void PrintNotSupported(const std::string& name) {
    std::fprintf(stderr, "\nUnable to open the interface. %s is not supported by RAW sockets\n", name.c_str());
}

t_macDiscoverErrorCode SendPacket(int s, const sockaddr_ll& socket_address, const MacAddress& src_mac,
                                  const VlanSetting& vlan) {
    std::unique_ptr<std::uint8_t[]> frame(new (std::nothrow) std::uint8_t[kMaxFrameLength]);
    if (!frame) return MACDISCOVER_ERROR_MALLOC;
    const std::size_t length = DiscoverFrameBuild({frame.get(), kMaxFrameLength}, src_mac, vlan);
    const ssize_t sent = ::sendto(s, frame.get(), length, 0, reinterpret_cast<const sockaddr*>(&socket_address),
                                  sizeof(socket_address));
    if (sent != static_cast<ssize_t>(length)) {
        std::fprintf(stderr, "\nError sending the packet: %s\n", std::strerror(sent < 0 ? errno : EMSGSIZE));
        return MACDISCOVER_ERROR_SENDTO;
    }
    return MACDISCOVER_ERROR_NONE;
}

// What the kernel says of an interface: enough to reject those a raw Ethernet socket cannot serve
// before a packet socket is made for them (each packet socket costs a grace period to close).
struct InterfaceFacts {
    MacAddress mac{};
    int index = 0;
    bool up = false;
};

bool InterfaceFactsGet(const std::string& name, InterfaceFacts& facts) {
    if (name.empty() || name.size() >= IFNAMSIZ) return false;
    torav::UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!control) return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(control.Get(), SIOCGIFHWADDR, &request) < 0) return false;
    // Only interfaces that carry Ethernet frames can carry the discovery.
    if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) return false;
    std::memcpy(facts.mac.data(), request.ifr_hwaddr.sa_data, facts.mac.size());
    if (::ioctl(control.Get(), SIOCGIFINDEX, &request) < 0) return false;
    facts.index = request.ifr_ifindex;
    if (::ioctl(control.Get(), SIOCGIFFLAGS, &request) < 0) return false;
    facts.up = (request.ifr_flags & IFF_UP) != 0;
    return true;
}

class RawDiscoveryLink final : public DiscoveryLink {
public:
    RawDiscoveryLink(UniqueFd socket, UniqueFd wake) : sc_(std::move(socket)), wake_(std::move(wake)) {}

    Read Next(int timeoutMs, std::span<const std::uint8_t>& frame) override {
        pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {sc_.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, timeoutMs < 0 ? 1 : 2, timeoutMs);
        if (ready < 0 && errno != EINTR) return Read::Ended;
        if (ready <= 0) return Read::Nothing;
        if (fds[0].revents != 0) return Read::Ended;
        if (fds[1].revents == 0) return Read::Nothing;
        const ssize_t received = ::recv(sc_.Get(), buffer_, kMaxFrameLength, MSG_DONTWAIT);
        if (received <= 0) return Read::Nothing;
        frame = {buffer_, static_cast<std::size_t>(received)};
        return Read::Frame;
    }

    void Wake() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof(one));
    }

private:
    UniqueFd sc_;
    UniqueFd wake_;  // eventfd, made readable by Wake
    std::uint8_t buffer_[kMaxFrameLength] = {};
};

}  // namespace

t_macDiscoverErrorCode DiscoveryLinkOpen(const std::string& name, const VlanSetting& vlan, MacAddress& mac,
                                         std::unique_ptr<DiscoveryLink>& out) {
    InterfaceFacts facts;
    if (!InterfaceFactsGet(name, facts)) {
        PrintNotSupported(name);
        return MACDISCOVER_ERROR_SOCKET_NOT_OPENED;
    }
    if (!facts.up) {
        // The send could only fail so; spare the interface its socket.
        std::fprintf(stderr, "\nError sending the packet: %s\n", std::strerror(ENETDOWN));
        return MACDISCOVER_ERROR_SENDTO;
    }
    mac = facts.mac;

    // Made without a protocol and bound to one with the interface: a protocol at creation would
    // cost a grace period in bind. Bound to the interface, the socket sees that interface's frames
    // alone, whatever the others carry.
    UniqueFd sc(::socket(PF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = facts.index;
    if (!sc ||
        ::setsockopt(sc.Get(), SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size() + 1)) < 0 ||
        ::bind(sc.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) < 0) {
        PrintNotSupported(name);
        return MACDISCOVER_ERROR_SOCKET_NOT_OPENED;
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return MACDISCOVER_ERROR_MALLOC;

    // The socket is bound, so answers to the frame queue up in it even before its thread runs:
    // sending first spares a thread for an interface that cannot send.
    const sockaddr_ll destination = torav::PacketDestination(facts.index, kSendProtocol, kItuMac.data());
    const t_macDiscoverErrorCode sent = SendPacket(sc.Get(), destination, mac, vlan);
    if (sent != MACDISCOVER_ERROR_NONE) return sent;

    out.reset(new (std::nothrow) RawDiscoveryLink(std::move(sc), std::move(wake)));
    return out ? MACDISCOVER_ERROR_NONE : MACDISCOVER_ERROR_MALLOC;
}

}  // namespace torav::discovery
