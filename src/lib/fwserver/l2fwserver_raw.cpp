// SPDX-License-Identifier: MIT
// The firmware server's wire in the raw-socket build: a packet socket bound to the interface, with a
// kernel filter that passes only firmware-server frames.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/time.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "l2fwserver_private.h"
#include "macaddress.h"
#include "packet_address.h"
#include "unique_fd.h"

namespace torav::fwserver {

struct LinkWire {
    UniqueFd fd;
    int ifindex = 0;
    sockaddr_ll address{};  // where frames go; its MAC is the device's
    int receiveTimeoutMs = -1;  // the socket's receive time-out as last set
};

void LinkWireDeleter::operator()(LinkWire* wire) const { delete wire; }

namespace {

using Clock = std::chrono::steady_clock;

// How soon a wait for an acknowledgement sees a stop.
constexpr int kCancelCheckMs = 20;
constexpr INT16U kLinkProtocol = 0x0800;  // protocol of the link-layer destination address

// Keeps only frames that arrive on the wire and carry the firmware-server SNAP header (at 14, or at
// 18 behind a tag left in the frame), so the operation thread is not woken by the rest of the traffic
// nor by its own frames. The receive path checks every frame again, so this is only a shortcut.
const sock_filter kSnapFilter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(SKF_AD_OFF + SKF_AD_PKTTYPE)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 9, 0),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 14),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xAAAA0302, 0, 2),
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 18),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x3A71, 4, 0),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 18),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xAAAA0302, 0, 3),
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 22),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x3A71, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
    BPF_STMT(BPF_RET | BPF_K, 0),
};

t_l2fwserverErrorCode SocketOpen(int ifindex, UniqueFd& out) {
    // Protocol 0 at creation and the protocol given in bind: binding a socket created with a protocol
    // costs a grace period in the kernel.
    UniqueFd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    if (!fd) return L2FWSERVER_ERROR_SOCKET;
    sock_fprog program{static_cast<unsigned short>(std::size(kSnapFilter)), const_cast<sock_filter*>(kSnapFilter)};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program));
    // Our own frames are not even copied to the socket (the filter would drop them after the copy).
    const int one = 1;
    ::setsockopt(fd.Get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof(one));
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = ifindex;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return L2FWSERVER_ERROR_SOCKET;
    out = std::move(fd);
    return L2FWSERVER_ERROR_NONE;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

t_l2fwserverErrorCode LinkOpen(const CHAR* ifname, LinkUse /*use*/, Link& link) {
    // Index and MAC are read before anything waits on the wire; frames are then seen on this
    // interface only, not on every interface of the host.
    if (MacAddressGet(ifname, link.hostMac.data()) != 0) return L2FWSERVER_ERROR_ETH_IF_MAC;
    link.wire.reset(new (std::nothrow) LinkWire);
    if (!link.wire) return L2FWSERVER_ERROR_MALLOC;
    LinkWire& wire = *link.wire;
    wire.ifindex = static_cast<int>(::if_nametoindex(ifname));
    if (wire.ifindex == 0) return L2FWSERVER_ERROR_ETH_IF;
    wire.address = torav::PacketDestination(wire.ifindex, kLinkProtocol, nullptr);  // MAC: LinkDestinationSet
    return SocketOpen(wire.ifindex, wire.fd);
}

t_l2fwserverErrorCode LinkReopen(Link& link) {
    link.wire->fd.Reset();
    link.wire->receiveTimeoutMs = -1;
    return SocketOpen(link.wire->ifindex, link.wire->fd);
}

void LinkDestinationSet(Link& link, const Mac& device) {
    std::copy(device.begin(), device.end(), link.wire->address.sll_addr);
}

t_l2fwserverErrorCode WireSend(const Link& link, std::span<const INT8U> frame) {
    const LinkWire& wire = *link.wire;
    const ssize_t sent = ::sendto(wire.fd.Get(), frame.data(), frame.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&wire.address), sizeof(wire.address));
    return sent == static_cast<ssize_t>(frame.size()) ? L2FWSERVER_ERROR_NONE : L2FWSERVER_ERROR_SENDTO;
}

t_l2fwserverErrorCode ReceivePacket(const Link& link, const FrameFilter& filter, INT32U timeoutMs, bool cancellable,
                                    ReceivedFrame* received) {
    ReceivedFrame local;
    ReceivedFrame& into = received != nullptr ? *received : local;
    LinkWire& wire = *link.wire;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int left = RemainingMs(deadline);
        if (left == 0) return L2FWSERVER_ERROR_TIMEOUT;
        if (cancellable && CancelRequested()) return L2FWSERVER_ERROR_CANCELLED;
        // A blocking receive with the time that is left: the frame is taken the moment it arrives,
        // with one system call. A cancellable wait wakes at least every kCancelCheckMs to see a stop.
        const int slice = cancellable ? std::min(left, kCancelCheckMs) : left;
        if (slice != wire.receiveTimeoutMs) {
            const timeval wait{slice / 1000, (slice % 1000) * 1000};
            if (::setsockopt(wire.fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0) {
                return L2FWSERVER_ERROR_TIMEOUT;
            }
            wire.receiveTimeoutMs = slice;
        }
        const ssize_t n = ::recv(wire.fd.Get(), into.raw.data(), into.raw.size(), 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return L2FWSERVER_ERROR_TIMEOUT;
            continue;
        }
        if (static_cast<std::size_t>(n) < kMinReceivedFrame) continue;
        into.frame = UntagFrame(std::span(into.raw).first(static_cast<std::size_t>(n)), into.scratch);
        if (FrameMatches(into.frame, filter)) return L2FWSERVER_ERROR_NONE;
    }
}

}  // namespace torav::fwserver
