// SPDX-License-Identifier: MIT
// The frames of MAC discovery, as pure functions over bytes: the discovery frame sent on each
// interface, and the classification of every frame received there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "device.h"

namespace torav::discovery {

using MacAddress = std::array<std::uint8_t, 6>;

inline constexpr MacAddress kItuMac = {0x01, 0x19, 0xA7, 0x52, 0x76, 0x96};
inline constexpr MacAddress kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::size_t kMaxFrameLength = 1518;
inline constexpr std::size_t kDiscoverFrameLength = 60;  // 64 with the VLAN tag

struct VlanSetting {
    bool enabled = false;
    std::uint16_t vid = 0;  // 0-4094
    std::uint8_t pcp = 0;   // 0-7
};

// Writes the discovery frame sent from `sourceMac` to the multicast address of the discovery into
// `out`; returns its length, or 0 when `out` is too small.
std::size_t DiscoverFrameBuild(std::span<std::uint8_t> out, const MacAddress& sourceMac, const VlanSetting& vlan);

struct DiscoveredDevice {
    t_deviceType type;
    MacAddress mac;
};

// What a frame received on the interface whose MAC is `interfaceMac` tells: an SCP device
// answering the discovery (addressed to the interface), or a device announcing itself from ROM boot
// (broadcast); nothing for any other frame. The frame may carry an 802.1Q tag.
std::optional<DiscoveredDevice> DiscoverFrameClassify(std::span<const std::uint8_t> frame,
                                                      const MacAddress& interfaceMac);

}  // namespace torav::discovery
