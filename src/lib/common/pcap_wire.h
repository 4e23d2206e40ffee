// SPDX-License-Identifier: MIT
// Linux platform layer of the libpcap build: a capture handle whose reads keep libpcap's read
// time-out. On Linux, libpcap's memory-mapped capture waits in poll without a time-out until a frame
// arrives, so pcap_next_ex alone would never report a read time-out on a quiet link (a time-out
// that then never ends, a stop that is never seen). Here the handle is non-blocking and each read
// waits on its descriptor for at most the read time-out, and is woken at once by Wake. Frames are
// delivered as they arrive (immediate mode), not when the read time-out ends a buffering period.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "unique_fd.h"

namespace torav {

class PcapWire {
public:
    // As pcap_open_live(name, snapshotLength, not promiscuous, readTimeoutMs), with frames handed
    // over as they arrive; null on failure, with libpcap's error text in `error`.
    static std::unique_ptr<PcapWire> Open(const char* name, int snapshotLength, int readTimeoutMs,
                                          std::string& error);
    ~PcapWire();
    PcapWire(const PcapWire&) = delete;
    PcapWire& operator=(const PcapWire&) = delete;

    // As pcap_next_ex: 1 with a frame (`frame` views the bytes captured, valid until the next read,
    // and `wireLength` is its length on the wire), 0 when the read time-out (or `waitMs`, if
    // shorter; negative: no bound of its own) passed without one, negative on an error or after Wake.
    int Next(std::span<const std::uint8_t>& frame, std::uint32_t& wireLength, int waitMs = -1);
    // Ends the current and every later Next with a negative result; callable from any thread.
    void Wake();
    // pcap_sendpacket: 0 when sent.
    int Send(std::span<const std::uint8_t> frame);
    const char* Error();  // pcap_geterr
    pcap_t* Handle() { return handle_; }  // for the filter

private:
    PcapWire(pcap_t* handle, UniqueFd wake, int readTimeoutMs);
    pcap_t* handle_;
    UniqueFd wake_;
    int readTimeoutMs_;
};

}  // namespace torav
