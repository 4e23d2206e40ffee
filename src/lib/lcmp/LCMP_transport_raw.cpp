// SPDX-License-Identifier: MIT
// The LCMP link on a raw packet socket for ethertype 0x22E3.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "LCMP_transport.h"
#include "packet_address.h"
#include "packet_socket_pool.h"
#include "unique_fd.h"

namespace {

using torav::UniqueFd;
using namespace torav::lcmp;

constexpr int kReceivePollMs = 20;  // bounds how late a missed wake-up is noticed, nothing more
constexpr int kFullFrameMtu = LCMP_MAX_SEGMENT_LENGTH + LCMP_MMH_LENGTH;  // 1504

std::mutex mtuWarnedMutex;
std::set<std::string> mtuWarned;  // interfaces already named in the MTU warning

bool InterfaceRequest(int fd, unsigned long request, ifreq& ifr, const CHAR* ifName, const char* name) {
    std::memset(&ifr, 0, sizeof ifr);
    // A longer name is no interface at all, not the interface of its first 15 characters.
    if (std::strlen(ifName) >= IFNAMSIZ) {
        errno = ENODEV;
        std::fprintf(stderr, "Warning: LCMPPacketSegmentSend: ioctl error @%s (%d,%s)\n", name, errno,
                     std::strerror(errno));
        return false;
    }
    std::memcpy(ifr.ifr_name, ifName, std::strlen(ifName));
    if (::ioctl(fd, request, &ifr) < 0) {
        const int error = errno;
        std::fprintf(stderr, "Warning: LCMPPacketSegmentSend: ioctl error @%s (%d,%s)\n", name, error,
                     std::strerror(error));
        return false;
    }
    return true;
}

void MtuWarnOnce(int fd, const std::string& name, std::size_t frameLength) {
    {
        std::lock_guard lock(mtuWarnedMutex);
        if (!mtuWarned.insert(name).second) return;
    }
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name.data(), std::min(name.size(), std::size_t(IFNAMSIZ - 1)));
    const int mtu = ::ioctl(fd, SIOCGIFMTU, &ifr) == 0 ? ifr.ifr_mtu : -1;
    std::fprintf(stderr,
                 "Warning: LCMPPacketSegmentSend: %s refused a %zu-byte frame: its MTU is %d, "
                 "full LCMP frames need an MTU of %d\n",
                 name.c_str(), frameLength, mtu, kFullFrameMtu);
}

class RawTransport final : public LinkTransport {
public:
    RawTransport(UniqueFd socket, UniqueFd wake) : sc_(std::move(socket)), wake_(std::move(wake)) {}
    ~RawTransport() override { torav::PacketSocketRelease(std::move(sc_)); }

    void ReceiveLoop(const std::atomic<bool>& keepAlive, SegmentedFramesListPtr& store) override {
        std::array<INT8U, LCMP_MAX_FRAME_LENGTH> buffer{};
        pollfd fds[2] = {{sc_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        while (keepAlive.load(std::memory_order_acquire)) {
            if (::poll(fds, 2, kReceivePollMs) <= 0) continue;
            if (fds[1].revents != 0) break;  // asked to stop
            // Take every frame queued, then wait again.
            for (;;) {
                // The socket hears every interface: the kernel says which one each frame came by.
                sockaddr_ll from{};
                socklen_t fromLength = sizeof from;
                const ssize_t received = ::recvfrom(sc_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (received < 0) break;
                if (received > 22)
                    ReceivedFrameProcess(store, std::span(buffer.data(), std::size_t(received)),
                                         GetCurrentTimeInMs(), from.sll_ifindex);
            }
        }
    }

    void Wake() override {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    }

    t_lcmpErrorCode SourceMacGet(const CHAR* name, INT8U mac[6]) override {
        std::lock_guard lock(factsMutex_);
        InterfaceFacts& facts = FactsFor(name);
        if (!facts.mac) {
            ifreq ifr{};
            if (!InterfaceRequest(sc_.Get(), SIOCGIFHWADDR, ifr, name, "SIOCGIFHWADDR")) return LCMP_ERROR_ETH_IF;
            facts.mac.emplace();
            std::memcpy(facts.mac->data(), ifr.ifr_hwaddr.sa_data, 6);
        }
        std::memcpy(mac, facts.mac->data(), 6);
        return LCMP_ERROR_NONE;
    }

    int InterfaceIndex(const CHAR* name) override {
        std::lock_guard lock(factsMutex_);
        InterfaceFacts& facts = FactsFor(name);
        if (!facts.index) {
            ifreq ifr{};
            if (!InterfaceRequest(sc_.Get(), SIOCGIFINDEX, ifr, name, "SIOCGIFINDEX")) return -1;
            facts.index = ifr.ifr_ifindex;
        }
        return *facts.index;
    }

    t_lcmpErrorCode FrameSend(const CHAR* name, std::span<const INT8U> frame, const INT8U dstMAC[6]) override {
        const int index = InterfaceIndex(name);
        if (index < 0) return LCMP_ERROR_ETH_IF;
        const sockaddr_ll to = torav::PacketDestination(index, ETH_P_IP, dstMAC);
        if (::sendto(sc_.Get(), frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) < 0) {
            const int error = errno;
            std::fprintf(stderr, "Warning: LCMPPacketSegmentSend: sendto error (%d,%s)\n", error,
                         std::strerror(error));
            if (error == EMSGSIZE) MtuWarnOnce(sc_.Get(), name, frame.size());
            return LCMP_ERROR_SENDTO;
        }
        return LCMP_ERROR_NONE;
    }

private:
    // What sending asks of the interface, asked once per link: a link lives for one session, and
    // two ioctls per frame cost more than building the frame. A failed question is asked again.
    struct InterfaceFacts {
        std::string name;
        std::optional<int> index;
        std::optional<std::array<INT8U, 6>> mac;
    };

    InterfaceFacts& FactsFor(const CHAR* name) {
        if (facts_.name != name) facts_ = InterfaceFacts{name, std::nullopt, std::nullopt};
        return facts_;
    }

    UniqueFd sc_;
    UniqueFd wake_;  // eventfd: tells the receive thread to look at keep-alive
    std::mutex factsMutex_;
    InterfaceFacts facts_;
};

}  // namespace

namespace torav::lcmp {

t_lcmpErrorCode LinkTransportOpen(const CHAR* /*name*/, std::shared_ptr<LinkTransport>& out) {
    // Bound to the ethertype on every interface, so the kernel drops every other frame before it
    // wakes us; a socket of an earlier session when one is parked.
    UniqueFd fd;
    if (torav::PacketSocketAcquire(LCMP_ETHERTYPE, 0, fd) != torav::PacketSocketStatus::kOk)
        return LCMP_ERROR_SOCKET_NOT_OPENED;
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return LCMP_ERROR_PTHREAD_CREATE;
    try {
        out = std::make_shared<RawTransport>(std::move(fd), std::move(wake));
    } catch (const std::bad_alloc&) {
        return LCMP_ERROR_MALLOC;
    }
    return LCMP_ERROR_NONE;
}

}  // namespace torav::lcmp
