// SPDX-License-Identifier: MIT
// Inside the LCMP link: the wire under it. The raw-socket build and the libpcap build differ only
// here (LCMP_transport_raw.cpp, LCMP_socket_pcap.cpp); framing, segmentation, reassembly, the
// receive thread and the callback registry are the link's own (LCMP_socket.cpp).
#pragma once

#include <atomic>
#include <memory>
#include <span>

#include "LCMP_link_private.h"

namespace torav::lcmp {

class LinkTransport {
public:
    virtual ~LinkTransport() = default;
    // The receive thread's body: hands every received frame to ReceivedFrameProcess, with the
    // interface it was heard on, until
    // `keepAlive` is cleared and Wake is called, or the wire fails.
    virtual void ReceiveLoop(const std::atomic<bool>& keepAlive, SegmentedFramesListPtr& store) = 0;
    // Makes ReceiveLoop look at its keep-alive flag now; callable from any thread.
    virtual void Wake() = 0;
    // The source address of the frames sent, and the sending of one whole frame to `dstMAC`.
    // `name` is the link's interface at the time of the call.
    virtual t_lcmpErrorCode SourceMacGet(const CHAR* name, INT8U mac[6]) = 0;
    virtual t_lcmpErrorCode FrameSend(const CHAR* name, std::span<const INT8U> frame,
                                      const INT8U dstMAC[6]) = 0;
    // Interface `name` as ReceiveLoop reports where a frame was heard (LinkInterfaceIndex).
    virtual int InterfaceIndex(const CHAR* name) = 0;
};

// Opens the wire on interface `name`. The link drops its reference on the background closer.
t_lcmpErrorCode LinkTransportOpen(const CHAR* name, std::shared_ptr<LinkTransport>& out);

// The warnings of the link's sending path: the libpcap build prints none of them.
#if TORAV_PCAP
inline constexpr bool kLinkSendWarnings = false;
#else
inline constexpr bool kLinkSendWarnings = true;
#endif

}  // namespace torav::lcmp
