// SPDX-License-Identifier: MIT
// The SCP client's wire in the raw-socket build: a packet socket bound to the interface.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "macaddress.h"
#include "packet_address.h"
#include "packet_socket_pool.h"
#include "scp_client_private.h"
#include "unique_fd.h"

namespace torav::scp {

namespace {

class RawScpWire final : public ScpWire {
public:
    explicit RawScpWire(UniqueFd fd) : fd_(std::move(fd)) {}
    // Closing a packet socket waits for a kernel grace period: kept for the next exchange instead.
    ~RawScpWire() override { PacketSocketRelease(std::move(fd_)); }
    RawScpWire(const RawScpWire&) = delete;
    RawScpWire& operator=(const RawScpWire&) = delete;

    bool Send(std::span<const INT8U> frame) override {
        if (frame.size() >= 6) std::memcpy(destination.sll_addr, frame.data(), 6);
        const ssize_t sent = ::sendto(fd_.Get(), frame.data(), frame.size(), 0,
                                      reinterpret_cast<const struct sockaddr*>(&destination), sizeof(destination));
        return sent == static_cast<ssize_t>(frame.size());
    }

    int Next(int waitMs, std::span<const INT8U>& frame) override {
        struct pollfd ready {fd_.Get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, waitMs);
        if (polled < 0) return errno == EINTR ? 0 : -1;
        if (polled == 0) return 0;
        const ssize_t received = ::recv(fd_.Get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        if (static_cast<std::size_t>(received) > kMaxFrameSize) return 0;  // no SCP frame is that long
        frame = {buffer_.data(), static_cast<std::size_t>(received)};
        return 1;
    }

    UniqueFd& Fd() { return fd_; }
    struct sockaddr_ll destination {};

private:
    UniqueFd fd_;
    // One byte more than a frame, so that an oversized frame shows as such instead of being cut.
    std::array<INT8U, kMaxFrameSize + 1> buffer_{};
};

}  // namespace

t_scpErrorCode ScpWireOpen(const CHAR* if_name, INT8U host[6], std::unique_ptr<ScpWire>& out) {
    if (MacAddressGet(if_name, host) != 0) return SCP_ERROR_ETH_IF_MAC;
    struct ifreq request {};
    if (std::strlen(if_name) >= sizeof(request.ifr_name)) return SCP_ERROR_ETH_IF;
    const int ifindex = static_cast<int>(::if_nametoindex(if_name));
    if (ifindex == 0) return SCP_ERROR_ETH_IF;

    // Bound to the interface: frames of the host's other interfaces never reach this socket.
    UniqueFd fd;
    const PacketSocketStatus opened = PacketSocketAcquire(ETH_P_ALL, ifindex, fd);
    if (opened == PacketSocketStatus::kNotOpened) {
        std::printf("socket not opened\n");
        std::fflush(stdout);
        return SCP_ERROR_SOCKET_NOT_OPENED;
    }
    if (opened != PacketSocketStatus::kOk) return SCP_ERROR_BIND;
    std::unique_ptr<RawScpWire> wire(new (std::nothrow) RawScpWire(std::move(fd)));
    if (!wire) return SCP_ERROR_SOCKET_NOT_OPENED;
    RawScpWire& w = *wire;
    w.destination = torav::PacketDestination(ifindex, ETH_P_IP, nullptr);  // MAC per frame
    out = std::move(wire);
    return SCP_ERROR_NONE;
}

}  // namespace torav::scp
