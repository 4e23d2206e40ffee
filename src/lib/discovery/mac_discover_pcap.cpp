// SPDX-License-Identifier: MIT
// MAC discovery's wire in the libpcap build: one capture handle on the interface.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "mac_discover_link.h"
#include "macaddress.h"
#include "pcap_wire.h"

namespace torav::discovery {

namespace {

using torav::PcapWire;

constexpr int kSnapshotLength = 1518;
constexpr int kReadTimeoutMs = 100;

// SendPcapPacket: the discovery frame, sent whole.
t_macDiscoverErrorCode SendPcapPacket(PcapWire& handle, const MacAddress& src_mac, const VlanSetting& vlan) {
    std::unique_ptr<std::uint8_t[]> frame(new (std::nothrow) std::uint8_t[kMaxFrameLength]);
    if (!frame) return MACDISCOVER_ERROR_MALLOC;
    const std::size_t length = DiscoverFrameBuild({frame.get(), kMaxFrameLength}, src_mac, vlan);
    if (handle.Send({frame.get(), length}) != 0) {
        std::fprintf(stderr, "\nError sending the packet: %s\n", handle.Error());
        return MACDISCOVER_ERROR_SENDTO;
    }
    return MACDISCOVER_ERROR_NONE;
}

class PcapDiscoveryLink final : public DiscoveryLink {
public:
    explicit PcapDiscoveryLink(std::unique_ptr<PcapWire> wire) : wire_(std::move(wire)) {}

    // Each wait is bounded by the read time-out (100 ms) too.
    Read Next(int timeoutMs, std::span<const std::uint8_t>& frame) override {
        std::uint32_t wireLength = 0;
        const int result = wire_->Next(frame, wireLength, timeoutMs);
        if (result < 0) return Read::Ended;  // an error, or Wake
        if (result == 0) return Read::Nothing;
        // Only what was captured is looked at; a frame captured shorter than it was is dropped.
        if (frame.size() < wireLength) return Read::Nothing;
        return Read::Frame;
    }

    void Wake() override { wire_->Wake(); }

private:
    std::unique_ptr<PcapWire> wire_;
};

}  // namespace

t_macDiscoverErrorCode DiscoveryLinkOpen(const std::string& name, const VlanSetting& vlan, MacAddress& mac,
                                         std::unique_ptr<DiscoveryLink>& out) {
    if (MacAddressGet(name.c_str(), mac.data()) != 0) return MACDISCOVER_ERROR_NULL_MAC;
    std::string error;
    std::unique_ptr<PcapWire> wire = PcapWire::Open(name.c_str(), kSnapshotLength, kReadTimeoutMs, error);
    if (!wire) {
        std::fprintf(stderr, "\nUnable to open the interface. %s is not supported by WinPcap\n", name.c_str());
        return MACDISCOVER_ERROR_SOCKET_NOT_OPENED;
    }
    // The handle captures from its opening on, so an answer to the frame is not missed before the
    // receive thread runs.
    const t_macDiscoverErrorCode sent = SendPcapPacket(*wire, mac, vlan);
    if (sent != MACDISCOVER_ERROR_NONE) return sent;
    std::unique_ptr<PcapDiscoveryLink> link(new (std::nothrow) PcapDiscoveryLink(std::move(wire)));
    if (!link) return MACDISCOVER_ERROR_MALLOC;
    out = std::move(link);
    return MACDISCOVER_ERROR_NONE;
}

}  // namespace torav::discovery
