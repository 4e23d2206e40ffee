// SPDX-License-Identifier: MIT
// The LCMP link on a libpcap capture handle, filtered to LCMP frames for this host.
#include <pcap/pcap.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "LCMP_transport.h"
#include "pcap_wire.h"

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
    explicit PcapTransport(std::unique_ptr<torav::PcapWire> wire) : fp_(std::move(wire)) {}

    void ReceiveLoop(const std::atomic<bool>& keepAlive, SegmentedFramesListPtr& store) override {
        while (keepAlive.load(std::memory_order_acquire)) {
            std::span<const INT8U> frame;
            std::uint32_t wireLength = 0;
            const int result = fp_->Next(frame, wireLength);
            if (result < 0) break;  // an error, or Wake
            if (result == 0) continue;
            // Only what was captured is looked at; a frame captured shorter than it was on the
            // wire is not whole and is dropped.
            const std::size_t captured = frame.size();
            if (captured < wireLength || captured > LCMP_MAX_FRAME_LENGTH) continue;
            std::memcpy(buffer_.data(), frame.data(), captured);
            const bool tagged = captured >= 14 && buffer_[12] == 0x81 && buffer_[13] == 0x00;
            if (captured <= kMinProcessedLength + (tagged ? kVlanTagLength : 0)) continue;
            // The capture is opened on the link's interface and hears no other.
            ReceivedFrameProcess(store, std::span(buffer_.data(), captured), GetCurrentTimeInMs(),
                                 kAnyInterface);
        }
    }

    void Wake() override { fp_->Wake(); }

    t_lcmpErrorCode SourceMacGet(const CHAR* /*name*/, INT8U mac[6]) override {
        return LCMPMyMACGet(mac) == LCMP_ERROR_NONE ? LCMP_ERROR_NONE : LCMP_ERROR_ETH_IF;
    }

    t_lcmpErrorCode FrameSend(const CHAR* /*name*/, std::span<const INT8U> frame,
                              const INT8U* /*dstMAC*/) override {
        if (fp_->Send(frame) != 0) {
            std::fprintf(stderr, "\nError sending the packet: %s\n", fp_->Error());
            return LCMP_ERROR_SENDTO;
        }
        return LCMP_ERROR_NONE;
    }

    int InterfaceIndex(const CHAR* /*name*/) override { return kAnyInterface; }

    pcap_t* Handle() { return fp_->Handle(); }

private:
    std::unique_ptr<torav::PcapWire> fp_;
    // The receive thread's copy of a frame: the reassembly works on writable bytes.
    std::array<INT8U, LCMP_MAX_FRAME_LENGTH> buffer_{};
};

}  // namespace

namespace torav::lcmp {

t_lcmpErrorCode LinkTransportOpen(const CHAR* name, std::shared_ptr<LinkTransport>& out) {
    std::string error;
    std::unique_ptr<torav::PcapWire> fp = torav::PcapWire::Open(name, kSnapshotLength, kReadTimeoutMs, error);
    if (!fp) {
        std::fprintf(stderr, "\nUnable to open the adapter. %s is not supported by WinPcap.\n", name);
        return LCMP_ERROR_SOCKET_NOT_OPENED;
    }
    std::shared_ptr<PcapTransport> wire;
    try {
        wire = std::make_shared<PcapTransport>(std::move(fp));
    } catch (const std::bad_alloc&) {
        return LCMP_ERROR_MALLOC;
    }
    INT8U mac[6];
    if (LCMPMyMACGet(mac) != LCMP_ERROR_NONE) {
        // Without its own address the host could not tell its frames from the others.
        std::fprintf(stderr, "\nError setting the filter\n");
        return LCMP_ERROR_ETH_IF;
    }
    FilterInstall(wire->Handle(), mac);
    out = std::move(wire);
    return LCMP_ERROR_NONE;
}

}  // namespace torav::lcmp
