// SPDX-License-Identifier: MIT
#include "pcap_wire.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace torav {

std::unique_ptr<PcapWire> PcapWire::Open(const char* name, int snapshotLength, int readTimeoutMs,
                                         std::string& error) {
    // pcap_open_live's settings, plus immediate delivery: without it Linux holds captured frames
    // in a ring block until the read time-out retires it, which would delay every answer by up to
    // a read time-out (rounded up to the kernel's timer tick). The read time-out keeps bounding
    // the waits without a frame (Next).
    char text[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create(name, text);
    if (handle == nullptr) {
        error = text;
        return nullptr;
    }
    if (pcap_set_snaplen(handle, snapshotLength) != 0 || pcap_set_promisc(handle, 0) != 0 ||
        pcap_set_timeout(handle, readTimeoutMs) != 0 || pcap_set_immediate_mode(handle, 1) != 0 ||
        pcap_activate(handle) < 0) {
        error = pcap_geterr(handle);
        pcap_close(handle);
        return nullptr;
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake || pcap_setnonblock(handle, 1, text) != 0 || pcap_get_selectable_fd(handle) < 0) {
        error = text;
        pcap_close(handle);
        return nullptr;
    }
    std::unique_ptr<PcapWire> wire(new (std::nothrow) PcapWire(handle, std::move(wake), readTimeoutMs));
    if (!wire) pcap_close(handle);
    return wire;
}

PcapWire::PcapWire(pcap_t* handle, UniqueFd wake, int readTimeoutMs)
    : handle_(handle), wake_(std::move(wake)), readTimeoutMs_(readTimeoutMs) {}

PcapWire::~PcapWire() { pcap_close(handle_); }

int PcapWire::Next(std::span<const std::uint8_t>& frame, std::uint32_t& wireLength, int waitMs) {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    // A frame already taken from the kernel by an earlier read comes first.
    int result = pcap_next_ex(handle_, &header, &data);
    if (result == 0) {
        const int wait = waitMs < 0 ? readTimeoutMs_ : std::min(waitMs, readTimeoutMs_);
        pollfd fds[2] = {{pcap_get_selectable_fd(handle_), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait);
        if (ready < 0 && errno != EINTR) return PCAP_ERROR;
        if (fds[1].revents != 0) return PCAP_ERROR_BREAK;
        if (ready <= 0) return 0;
        result = pcap_next_ex(handle_, &header, &data);
    }
    if (result != 1) return result;
    if (header == nullptr || data == nullptr) return 0;
    frame = {data, header->caplen};
    wireLength = header->len;
    return 1;
}

void PcapWire::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
}

int PcapWire::Send(std::span<const std::uint8_t> frame) {
    return pcap_sendpacket(handle_, frame.data(), static_cast<int>(frame.size()));
}

const char* PcapWire::Error() { return pcap_geterr(handle_); }

}  // namespace torav
