// MAC discovery's wire in the libpcap build: one capture handle on the interface.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "mac_discover_link.h"
#include "macaddress.h"

namespace torav::discovery {

namespace {

constexpr int kSnapshotLength = 1518;
constexpr int kReadTimeoutMs = 100;

// SendPcapPacket: the discovery frame, sent whole.
t_macDiscoverErrorCode SendPcapPacket(pcap_t* handle, const MacAddress& src_mac, const VlanSetting& vlan) {
    std::unique_ptr<std::uint8_t[]> frame(new (std::nothrow) std::uint8_t[kMaxFrameLength]);
    if (!frame) return MACDISCOVER_ERROR_MALLOC;
    const std::size_t length = DiscoverFrameBuild({frame.get(), kMaxFrameLength}, src_mac, vlan);
    if (pcap_sendpacket(handle, frame.get(), static_cast<int>(length)) != 0) {
        std::fprintf(stderr, "\nError sending the packet: %s\n", pcap_geterr(handle));
        return MACDISCOVER_ERROR_SENDTO;
    }
    return MACDISCOVER_ERROR_NONE;
}

class PcapDiscoveryLink final : public DiscoveryLink {
public:
    explicit PcapDiscoveryLink(pcap_t* handle) : handle_(handle) {}
    ~PcapDiscoveryLink() override { pcap_close(handle_); }
    PcapDiscoveryLink(const PcapDiscoveryLink&) = delete;
    PcapDiscoveryLink& operator=(const PcapDiscoveryLink&) = delete;

    // libpcap bounds each wait by its read time-out (100 ms), whatever `timeoutMs` asks.
    Read Next(int /*timeoutMs*/, std::span<const std::uint8_t>& frame) override {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int result = pcap_next_ex(handle_, &header, &data);
        if (result < 0) return Read::Ended;  // an error, or Wake
        if (result == 0 || header == nullptr || data == nullptr) return Read::Nothing;
        // Only what was captured is looked at; a frame captured shorter than it was is dropped.
        if (header->caplen < header->len) return Read::Nothing;
        frame = {data, header->caplen};
        return Read::Frame;
    }

    void Wake() override { pcap_breakloop(handle_); }

private:
    pcap_t* handle_;
};

}  // namespace

t_macDiscoverErrorCode DiscoveryLinkOpen(const std::string& name, const VlanSetting& vlan, MacAddress& mac,
                                         std::unique_ptr<DiscoveryLink>& out) {
    if (MacAddressGet(name.c_str(), mac.data()) != 0) return MACDISCOVER_ERROR_NULL_MAC;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_live(name.c_str(), kSnapshotLength, 0, kReadTimeoutMs, error);
    if (handle == nullptr) {
        std::fprintf(stderr, "\nUnable to open the interface. %s is not supported by WinPcap\n", name.c_str());
        return MACDISCOVER_ERROR_SOCKET_NOT_OPENED;
    }
    std::unique_ptr<PcapDiscoveryLink> link(new (std::nothrow) PcapDiscoveryLink(handle));
    if (!link) {
        pcap_close(handle);
        return MACDISCOVER_ERROR_MALLOC;
    }
    // The handle captures from its opening on, so an answer to the frame is not missed before the
    // receive thread runs.
    const t_macDiscoverErrorCode sent = SendPcapPacket(handle, mac, vlan);
    if (sent != MACDISCOVER_ERROR_NONE) return sent;
    out = std::move(link);
    return MACDISCOVER_ERROR_NONE;
}

}  // namespace torav::discovery
