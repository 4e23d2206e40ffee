// SPDX-License-Identifier: MIT
// The firmware server's wire in the libpcap build: one capture handle for the whole operation.
#include <pcap/pcap.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "l2fwserver_private.h"
#include "macaddress.h"
#include "pcap_wire.h"

namespace torav::fwserver {

using torav::PcapWire;

struct LinkWire {
    std::unique_ptr<PcapWire> handle;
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
    std::string error;
    const int readTimeoutMs = use == LinkUse::Upgrade ? kUpgradeReadTimeoutMs : kEthernetBootReadTimeoutMs;
    link.wire->handle = PcapWire::Open(ifname, kSnapshotLength, readTimeoutMs, error);
    return link.wire->handle ? L2FWSERVER_ERROR_NONE : L2FWSERVER_ERROR_SOCKET;
}

// The handle is kept across the whole procedure.
t_l2fwserverErrorCode LinkReopen(Link& /*link*/) { return L2FWSERVER_ERROR_NONE; }

// Every frame carries its destination: the handle has no address of its own.
void LinkDestinationSet(Link& /*link*/, const Mac& /*device*/) {}

t_l2fwserverErrorCode WireSend(const Link& link, std::span<const INT8U> frame) {
    return link.wire->handle->Send(frame) == 0 ? L2FWSERVER_ERROR_NONE : L2FWSERVER_ERROR_SENDTO;
}

t_l2fwserverErrorCode ReceivePacket(const Link& link, const FrameFilter& filter, INT32U timeoutMs, bool /*cancellable*/,
                                    ReceivedFrame* received) {
    ReceivedFrame local;
    ReceivedFrame& into = received != nullptr ? *received : local;
    PcapWire& handle = *link.wire->handle;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return L2FWSERVER_ERROR_TIMEOUT;
        std::span<const INT8U> frame;
        std::uint32_t wireLength = 0;
        const int result = handle.Next(frame, wireLength, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (result < 0) return L2FWSERVER_ERROR_TIMEOUT;
        if (result == 0) {
            if (CancelRequested()) return L2FWSERVER_ERROR_CANCELLED;
            continue;
        }
        // Only what was captured is looked at; a frame captured shorter than it was is dropped.
        const std::size_t captured = frame.size();
        if (captured < wireLength || captured > into.raw.size() || captured < kMinReceivedFrame) continue;
        std::memcpy(into.raw.data(), frame.data(), captured);
        into.frame = UntagFrame(std::span(into.raw).first(captured), into.scratch);
        if (FrameMatches(into.frame, filter)) return L2FWSERVER_ERROR_NONE;
    }
}

}  // namespace torav::fwserver
