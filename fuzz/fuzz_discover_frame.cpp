// SPDX-License-Identifier: MIT
// Frames received during a MAC discovery, classified as the receive threads do. The input is the
// receiving interface's MAC (6 bytes) followed by the frame.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mac_discover_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torav::discovery;
    if (size < 6) return 0;
    MacAddress interfaceMac{};
    std::copy_n(data, 6, interfaceMac.begin());
    const std::span<const std::uint8_t> frame(data + 6, size - 6);

    const auto device = DiscoverFrameClassify(frame, interfaceMac);
    if (device) {
        // A device is named by the frame's source, and only whole headers are recognised.
        const bool tagged = frame[12] == 0x81 && frame[13] == 0x00;
        const std::size_t needed = (tagged ? 4 : 0) + (device->type == DEVICE_KALDOR_SCP ? 22 : 36);
        if (frame.size() < needed || !std::equal(device->mac.begin(), device->mac.end(), frame.begin() + 6)) {
            __builtin_trap();
        }
#if !TORAV_PCAP
        // The libpcap build classifies by content alone, whatever the destination.
        const bool toInterface = std::equal(interfaceMac.begin(), interfaceMac.end(), frame.begin());
        if ((device->type == DEVICE_KALDOR_SCP) != toInterface) __builtin_trap();
#endif
    }

    // Our own discovery frame, echoed back, is never taken for a device.
    VlanSetting vlan;
    vlan.enabled = (size & 1) != 0;
    vlan.vid = static_cast<std::uint16_t>(size % 4095);
    vlan.pcp = static_cast<std::uint8_t>(size % 8);
    std::array<std::uint8_t, kMaxFrameLength> own{};
    const std::size_t length = DiscoverFrameBuild(own, interfaceMac, vlan);
    if (length != kDiscoverFrameLength + (vlan.enabled ? 4 : 0)) __builtin_trap();
    if (DiscoverFrameClassify(std::span(own).first(length), interfaceMac)) __builtin_trap();
    return 0;
}
