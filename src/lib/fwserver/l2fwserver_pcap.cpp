// The firmware server's wire in the libpcap build: one capture handle for the whole operation.
#include <pcap/pcap.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "l2fwserver_private.h"
#include "macaddress.h"

namespace torav::fwserver {

struct LinkWire {
    pcap_t* handle = nullptr;
    ~LinkWire() {
        if (handle != nullptr) pcap_close(handle);
    }
};

void LinkWireDeleter::operator()(LinkWire* wire) const { delete wire; }

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSnapshotLength = 1518;
constexpr int kUpgradeReadTimeoutMs = 5;
constexpr int kEthernetBootReadTimeoutMs = 20;

}  // namespace

t_l2fwserverErrorCode LinkOpen(const CHAR* ifname, LinkUse use, Link& link) {
    if (MacAddressGet(ifname, link.hostMac.data()) != 0) return L2FWSERVER_ERROR_ETH_IF_MAC;
    link.wire.reset(new (std::nothrow) LinkWire);
    if (!link.wire) return L2FWSERVER_ERROR_MALLOC;
    char error[PCAP_ERRBUF_SIZE] = {};
    const int readTimeoutMs = use == LinkUse::Upgrade ? kUpgradeReadTimeoutMs : kEthernetBootReadTimeoutMs;
    link.wire->handle = pcap_open_live(ifname, kSnapshotLength, 0, readTimeoutMs, error);
    return link.wire->handle != nullptr ? L2FWSERVER_ERROR_NONE : L2FWSERVER_ERROR_SOCKET;
}

// The handle is kept across the whole procedure.
t_l2fwserverErrorCode LinkReopen(Link& /*link*/) { return L2FWSERVER_ERROR_NONE; }

// Every frame carries its destination: the handle has no address of its own.
void LinkDestinationSet(Link& /*link*/, const Mac& /*device*/) {}

t_l2fwserverErrorCode SendPacket(const Link& link, std::span<const INT8U> frame) {
    std::array<INT8U, kMaxTaggedFrameSize> tagged;
    const VlanSetting vlan = Vlan();
    std::span<const INT8U> out = frame;
    if (vlan.enabled) {
        const std::size_t size = TagFrame(frame, true, vlan.tci, tagged);
        if (size == 0) return L2FWSERVER_ERROR_MALLOC;
        out = std::span(tagged).first(size);
    }
    return pcap_sendpacket(link.wire->handle, out.data(), static_cast<int>(out.size())) == 0
               ? L2FWSERVER_ERROR_NONE
               : L2FWSERVER_ERROR_SENDTO;
}

// Every wait, cancellable or not, ends at a stop: it is looked at after every read that brought no
// frame, so within one read time-out.
t_l2fwserverErrorCode ReceivePacket(const Link& link, const FrameFilter& filter, INT32U timeoutMs, bool /*cancellable*/,
                                    ReceivedFrame* received) {
    ReceivedFrame local;
    ReceivedFrame& into = received != nullptr ? *received : local;
    pcap_t* handle = link.wire->handle;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Clock::now() >= deadline) return L2FWSERVER_ERROR_TIMEOUT;
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int result = pcap_next_ex(handle, &header, &data);
        if (result < 0) return L2FWSERVER_ERROR_TIMEOUT;
        if (result == 0 || header == nullptr || data == nullptr) {
            if (CancelRequested()) return L2FWSERVER_ERROR_CANCELLED;
            continue;
        }
        // Only what was captured is looked at; a frame captured shorter than it was is dropped.
        const std::size_t captured = header->caplen;
        if (captured < header->len || captured > into.raw.size() || captured < kMinReceivedFrame) continue;
        std::memcpy(into.raw.data(), data, captured);
        into.frame = UntagFrame(std::span(into.raw).first(captured), into.scratch);
        if (FrameMatches(into.frame, filter)) return L2FWSERVER_ERROR_NONE;
    }
}

}  // namespace torav::fwserver
