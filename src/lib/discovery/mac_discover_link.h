// SPDX-License-Identifier: MIT
// Inside MAC discovery: one interface's wire. The raw-socket build (mac_discover_raw.cpp) and the
// libpcap build (mac_discover_pcap.cpp) differ only here; the threads, the window and the result
// list are the discovery's own (mac_discover.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "mac_discover.h"
#include "mac_discover_frame.h"

namespace torav::discovery {

class DiscoveryLink {
public:
    virtual ~DiscoveryLink() = default;
    enum class Read { Frame, Nothing, Ended };
    // Waits for the next frame, at most `timeoutMs` (-1: until Wake) where the wire can bound its
    // wait; `frame` views the whole received frame until the next call. Ended: stopped or failed.
    virtual Read Next(int timeoutMs, std::span<const std::uint8_t>& frame) = 0;
    // Makes a waiting Next return; callable from any thread.
    virtual void Wake() = 0;
};

// Opens interface `name`, reads its MAC into `mac` and sends the discovery frame there. Failures are
// printed as the discovery prints them.
t_macDiscoverErrorCode DiscoveryLinkOpen(const std::string& name, const VlanSetting& vlan, MacAddress& mac,
                                         std::unique_ptr<DiscoveryLink>& out);

// The libpcap build always discovers on every interface, whatever one a caller names.
#if TORAV_PCAP
inline constexpr bool kDiscoverEveryInterface = true;
#else
inline constexpr bool kDiscoverEveryInterface = false;
#endif

}  // namespace torav::discovery
