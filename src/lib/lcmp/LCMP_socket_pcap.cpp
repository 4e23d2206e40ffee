// The LCMP link on a libpcap capture handle, filtered to LCMP frames for this host.
#include <pcap/pcap.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "LCMP_transport.h"

namespace {

using namespace torav::lcmp;

// A full segment in a tagged frame is 1522 bytes: a smaller snapshot would cut it and drop it.
constexpr int kSnapshotLength = LCMP_MAX_FRAME_LENGTH;
constexpr int kReadTimeoutMs = 5;
constexpr bpf_u_int32 kFilterNetmask = 0xFFFFFF;
constexpr std::size_t kMinProcessedLength = 22;  // beyond the tag, if any

// Frames to this host of the LCMP ethertype, untagged or carrying one 802.1Q tag: without the second
// branch an exchange on a VLAN could never receive its confirmation.
void FilterInstall(pcap_t* handle, const INT8U mac[6]) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "(ether dst %02X:%02X:%02X:%02X:%02X:%02X and ether proto 0x%04X) or "
                  "(vlan and ether dst %02X:%02X:%02X:%02X:%02X:%02X and ether proto 0x%04X)",
                  mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], LCMP_ETHERTYPE, mac[0], mac[1],
                  mac[2], mac[3], mac[4], mac[5], LCMP_ETHERTYPE);
    bpf_program program{};
    if (pcap_compile(handle, &program, text, 1, kFilterNetmask) == -1) {
        std::fprintf(stderr, "\nError compiling filter: wrong syntax.\n");
        return;
    }
    if (pcap_setfilter(handle, &program) == -1) std::fprintf(stderr, "\nError setting the filter\n");
    pcap_freecode(&program);
}

class PcapTransport final : public LinkTransport {
public:
    explicit PcapTransport(pcap_t* handle) : fp_(handle) {}
    ~PcapTransport() override { pcap_close(fp_); }
    PcapTransport(const PcapTransport&) = delete;
    PcapTransport& operator=(const PcapTransport&) = delete;

    void ReceiveLoop(const std::atomic<bool>& keepAlive, SegmentedFramesListPtr& store) override {
        while (keepAlive.load(std::memory_order_acquire)) {
            pcap_pkthdr* header = nullptr;
            const u_char* data = nullptr;
            const int result = pcap_next_ex(fp_, &header, &data);
            if (result < 0) break;  // an error, or Wake
            if (result == 0 || header == nullptr || data == nullptr) continue;
            // Only what was captured is looked at; a frame captured shorter than it was on the
            // wire is not whole and is dropped.
            const std::size_t captured = header->caplen;
            if (captured < header->len || captured > LCMP_MAX_FRAME_LENGTH) continue;
            std::memcpy(buffer_.data(), data, captured);
            const bool tagged = captured >= 14 && buffer_[12] == 0x81 && buffer_[13] == 0x00;
            if (captured <= kMinProcessedLength + (tagged ? kVlanTagLength : 0)) continue;
            ReceivedFrameProcess(store, std::span(buffer_.data(), captured), GetCurrentTimeInMs());
        }
    }

    void Wake() override { pcap_breakloop(fp_); }

    t_lcmpErrorCode SourceMacGet(const CHAR* /*name*/, INT8U mac[6]) override {
        return LCMPMyMACGet(mac) == LCMP_ERROR_NONE ? LCMP_ERROR_NONE : LCMP_ERROR_ETH_IF;
    }

    t_lcmpErrorCode FrameSend(const CHAR* /*name*/, std::span<const INT8U> frame,
                              const INT8U* /*dstMAC*/) override {
        if (pcap_sendpacket(fp_, frame.data(), static_cast<int>(frame.size())) != 0) {
            std::fprintf(stderr, "\nError sending the packet: %s\n", pcap_geterr(fp_));
            return LCMP_ERROR_SENDTO;
        }
        return LCMP_ERROR_NONE;
    }

private:
    pcap_t* fp_;
    // The receive thread's copy of a frame: the reassembly works on writable bytes.
    std::array<INT8U, LCMP_MAX_FRAME_LENGTH> buffer_{};
};

}  // namespace

namespace torav::lcmp {

t_lcmpErrorCode LinkTransportOpen(const CHAR* name, std::shared_ptr<LinkTransport>& out) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_live(name, kSnapshotLength, 0, kReadTimeoutMs, error);
    if (handle == nullptr) {
        std::fprintf(stderr, "\nUnable to open the adapter. %s is not supported by WinPcap.\n", name);
        return LCMP_ERROR_SOCKET_NOT_OPENED;
    }
    std::shared_ptr<PcapTransport> wire;
    try {
        wire = std::make_shared<PcapTransport>(handle);
    } catch (const std::bad_alloc&) {
        pcap_close(handle);
        return LCMP_ERROR_MALLOC;
    }
    INT8U mac[6];
    if (LCMPMyMACGet(mac) == LCMP_ERROR_NONE) {
        FilterInstall(handle, mac);
    } else {
        // Without its own address the host could not tell its frames from the others.
        std::fprintf(stderr, "\nError setting the filter\n");
        return LCMP_ERROR_ETH_IF;
    }
    out = std::move(wire);
    return LCMP_ERROR_NONE;
}

}  // namespace torav::lcmp
