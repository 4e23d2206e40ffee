// Frames to and from the device: the raw socket, the VLAN tag, the receive filter, acknowledged
// single frames and the waits for a device's announcement.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/time.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "l2fwserver_private.h"
#include "macaddress.h"

namespace torav::fwserver {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAcknowledgedSends = 4;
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

t_l2fwserverErrorCode SendShortFrame(const Link& link, const Mac& device, INT8U subtype, INT16U length,
                                     INT8U ackSubtype) {
    std::array<INT8U, kMaxFrameSize> frame{};
    const FrameHeader header = HeaderTo(link, device, subtype, std::max<INT16U>(length, 8));
    if (!WriteFrameHeader(frame, header)) return L2FWSERVER_ERROR_BAD_ARGS;
    return SendAcknowledged(link, std::span(frame).first(kHeaderSize + header.lengthField), ackSubtype, device);
}

}  // namespace

t_l2fwserverErrorCode LinkOpen(const CHAR* ifname, Link& link) {
    // Index and MAC are read before anything waits on the wire; frames are then seen on this
    // interface only, not on every interface of the host.
    if (MacAddressGet(ifname, link.hostMac.data()) != 0) return L2FWSERVER_ERROR_ETH_IF_MAC;
    link.ifindex = static_cast<int>(::if_nametoindex(ifname));
    if (link.ifindex == 0) return L2FWSERVER_ERROR_ETH_IF;
    link.address = {};
    link.address.sll_family = AF_PACKET;
    link.address.sll_protocol = htons(kLinkProtocol);
    link.address.sll_ifindex = link.ifindex;
    link.address.sll_hatype = 1;  // Ethernet
    link.address.sll_pkttype = PACKET_OTHERHOST;
    link.address.sll_halen = 6;
    return SocketOpen(link.ifindex, link.fd);
}

t_l2fwserverErrorCode LinkReopen(Link& link) {
    link.fd.Reset();
    link.receiveTimeoutMs = -1;
    return SocketOpen(link.ifindex, link.fd);
}

void LinkDestinationSet(Link& link, const Mac& device) { std::copy(device.begin(), device.end(), link.address.sll_addr); }

t_l2fwserverErrorCode SendPacket(const Link& link, std::span<const INT8U> frame) {
    std::array<INT8U, kMaxTaggedFrameSize> tagged;
    const VlanSetting vlan = Vlan();
    std::span<const INT8U> out = frame;
    if (vlan.enabled) {
        const std::size_t size = TagFrame(frame, true, vlan.tci, tagged);
        if (size == 0) return L2FWSERVER_ERROR_MALLOC;
        out = std::span(tagged).first(size);
    }
    const ssize_t sent = ::sendto(link.fd.Get(), out.data(), out.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&link.address), sizeof(link.address));
    return sent == static_cast<ssize_t>(out.size()) ? L2FWSERVER_ERROR_NONE : L2FWSERVER_ERROR_SENDTO;
}

t_l2fwserverErrorCode ReceivePacket(const Link& link, const FrameFilter& filter, INT32U timeoutMs, bool cancellable,
                                    ReceivedFrame* received) {
    ReceivedFrame local;
    ReceivedFrame& into = received != nullptr ? *received : local;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int left = RemainingMs(deadline);
        if (left == 0) return L2FWSERVER_ERROR_TIMEOUT;
        if (cancellable && CancelRequested()) return L2FWSERVER_ERROR_CANCELLED;
        // A blocking receive with the time that is left: the frame is taken the moment it arrives,
        // with one system call. A cancellable wait wakes at least every kCancelCheckMs to see a stop.
        const int slice = cancellable ? std::min(left, kCancelCheckMs) : left;
        if (slice != link.receiveTimeoutMs) {
            const timeval wait{slice / 1000, (slice % 1000) * 1000};
            if (::setsockopt(link.fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0) {
                return L2FWSERVER_ERROR_TIMEOUT;
            }
            link.receiveTimeoutMs = slice;
        }
        const ssize_t n = ::recv(link.fd.Get(), into.raw.data(), into.raw.size(), 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return L2FWSERVER_ERROR_TIMEOUT;
            continue;
        }
        if (static_cast<std::size_t>(n) < kMinReceivedFrame) continue;
        into.frame = UntagFrame(std::span(into.raw).first(static_cast<std::size_t>(n)), into.scratch);
        if (FrameMatches(into.frame, filter)) return L2FWSERVER_ERROR_NONE;
    }
}

t_l2fwserverErrorCode SendAcknowledged(const Link& link, std::span<const INT8U> frame, INT8U ackSubtype,
                                       const Mac& device) {
    FrameFilter filter;
    filter.subtype = ackSubtype;
    filter.acceptedMac = &device;
    const std::optional<Mac> chip = ChipIdFilter();
    filter.chipId = chip ? &*chip : nullptr;
    t_l2fwserverErrorCode result = L2FWSERVER_ERROR_TIMEOUT;
    for (int attempt = 0; attempt < kAcknowledgedSends; ++attempt) {
        result = SendPacket(link, frame);
        if (result != L2FWSERVER_ERROR_NONE) continue;
        result = ReceivePacket(link, filter, RetransmissionTimeoutMs(), false, nullptr);
        if (result == L2FWSERVER_ERROR_NONE) break;
    }
    return result;
}

bool waitForCorrectAck(const Link& link, const Mac& device, INT16U sequence, INT32U timeoutMs) {
    FrameFilter filter;
    filter.subtype = kSubtypeDataAck;
    filter.acceptedMac = &device;
    const std::optional<Mac> chip = ChipIdFilter();
    filter.chipId = chip ? &*chip : nullptr;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    ReceivedFrame ack;
    for (;;) {
        // Stale acknowledgements (of a frame sent again, or duplicated) must not stretch the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (ReceivePacket(link, filter, static_cast<INT32U>(std::max<long long>(left, 0)), true, &ack) !=
            L2FWSERVER_ERROR_NONE) {
            return false;
        }
        if (AckSequence(ack.frame) == sequence) return true;
        if (Clock::now() >= deadline) return false;
    }
}

namespace {

// The next announcement that holds all the fields the server reads; shorter ones are passed over.
t_l2fwserverErrorCode AnnouncementReceive(const Link& link, INT32S timeoutSeconds, const Mac* acceptedMac,
                                          Announcement& out) {
    FrameFilter filter;
    filter.subtype = kSubtypeAnnouncement;
    filter.acceptedMac = acceptedMac;
    const std::optional<Mac> chip = ChipIdFilter();
    filter.chipId = chip ? &*chip : nullptr;
    const auto total = std::chrono::milliseconds(std::int64_t{std::max<INT32S>(timeoutSeconds, 0)} * 1000);
    const Clock::time_point deadline = Clock::now() + total;
    ReceivedFrame frame;
    for (;;) {
        const int left = RemainingMs(deadline);
        const t_l2fwserverErrorCode result =
            ReceivePacket(link, filter, static_cast<INT32U>(left), false, &frame);
        if (result != L2FWSERVER_ERROR_NONE) return result;
        if (const std::optional<Announcement> parsed = ParseAnnouncement(frame.frame)) {
            out = *parsed;
            return L2FWSERVER_ERROR_NONE;
        }
    }
}

}  // namespace

t_l2fwserverErrorCode waitFileRequestAnnouncement(const Link& link, INT32S timeoutSeconds, const Mac* acceptedMac,
                                                  Mac& deviceMac) {
    Announcement announcement;
    const t_l2fwserverErrorCode result = AnnouncementReceive(link, timeoutSeconds, acceptedMac, announcement);
    if (result != L2FWSERVER_ERROR_NONE) return result;
    if (announcement.magic != kFileRequestMagic) return L2FWSERVER_ERROR_ROOM_BOOT;
    deviceMac = announcement.source;
    return L2FWSERVER_ERROR_NONE;
}

t_l2fwserverErrorCode waitEthLoaderAnnouncement(const Link& link, INT32S timeoutSeconds, Mac& deviceMac, bool& velna,
                                                Announcement& announcement) {
    const t_l2fwserverErrorCode result = AnnouncementReceive(link, timeoutSeconds, nullptr, announcement);
    if (result != L2FWSERVER_ERROR_NONE) return result;
    if (announcement.magic != kRomBootMagic) return L2FWSERVER_ERROR_MAGIC_WORD;
    RomAnnouncementStore(announcement);
    switch (announcement.romVersion) {
        case 1:
        case 2: velna = false; break;
        case 3: velna = true; break;
        default: return L2FWSERVER_ERROR_ROM_VERSION;
    }
    deviceMac = announcement.source;
    return L2FWSERVER_ERROR_NONE;
}

t_l2fwserverErrorCode sendStartFrame(const Link& link, const Mac& device, INT16U length) {
    return SendShortFrame(link, device, kSubtypeStart, length, kSubtypeStartAck);
}

t_l2fwserverErrorCode sendEndFrame(const Link& link, const Mac& device, INT16U length) {
    return SendShortFrame(link, device, kSubtypeEnd, length, kSubtypeEndAck);
}

}  // namespace torav::fwserver
