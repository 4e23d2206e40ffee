// SPDX-License-Identifier: MIT
// The SCP client's wire in the libpcap build: a capture handle on the interface.
#include <cstring>
#include <new>
#include <string>

#include "macaddress.h"
#include "pcap_wire.h"
#include "scp_client_private.h"

namespace torav::scp {

namespace {

constexpr int kSnapshotLength = static_cast<int>(kMaxFrameSize);  // 1514
constexpr int kReadTimeoutMs = 10;

class PcapScpWire final : public ScpWire {
public:
    explicit PcapScpWire(std::unique_ptr<PcapWire> wire) : wire_(std::move(wire)) {}

    bool Send(std::span<const INT8U> frame) override { return wire_->Send(frame) == 0; }

    // Each read waits one read time-out at most, so the caller's deadline is seen after every one.
    int Next(int waitMs, std::span<const INT8U>& frame) override {
        std::uint32_t wireLength = 0;
        const int result = wire_->Next(frame, wireLength, waitMs);
        if (result < 0) return -1;
        if (result == 0) return 0;
        // Only what was captured is looked at; a frame captured shorter than it was (one longer than
        // the snapshot, so than any SCP frame) is dropped.
        return frame.size() < wireLength ? 0 : 1;
    }

private:
    std::unique_ptr<PcapWire> wire_;
};

}  // namespace

t_scpErrorCode ScpWireOpen(const CHAR* if_name, INT8U host[6], std::unique_ptr<ScpWire>& out) {
    std::string error;
    std::unique_ptr<PcapWire> handle = PcapWire::Open(if_name, kSnapshotLength, kReadTimeoutMs, error);
    if (!handle) return SCP_ERROR_SOCKET_NOT_OPENED;  // nothing printed
    std::unique_ptr<PcapScpWire> wire(new (std::nothrow) PcapScpWire(std::move(handle)));
    if (!wire) return SCP_ERROR_SOCKET_NOT_OPENED;
    if (MacAddressGet(if_name, host) != 0) return SCP_ERROR_ETH_IF_MAC;
    out = std::move(wire);
    return SCP_ERROR_NONE;
}

}  // namespace torav::scp
