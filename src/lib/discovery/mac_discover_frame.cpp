// SPDX-License-Identifier: MIT
#include "mac_discover_frame.h"

#include "byte_io.h"

namespace torav::discovery {

namespace {

constexpr std::uint16_t kVlanTpid = 0x8100;
constexpr std::uint16_t kDiscoverLengthField = 46;  // bytes after the 802.3 length field
constexpr std::size_t kVlanTagLength = 4;

using SnapHeader = std::array<std::uint8_t, 8>;
constexpr SnapHeader kDiscoverRequestSnap = {0xAA, 0xAA, 0x03, 0x02, 0x3A, 0x71, 0x0C, 0x01};
constexpr SnapHeader kDiscoverAnswerSnap = {0xAA, 0xAA, 0x03, 0x02, 0x3A, 0x71, 0x0C, 0x02};
constexpr SnapHeader kRomBootSnap = {0xAA, 0xAA, 0x03, 0x02, 0x3A, 0x71, 0x0B, 0x00};
constexpr std::array<std::uint8_t, 4> kEthBootMbrMagicWord = {0x2D, 0x5A, 0xD2, 0xA5};

// Offsets after the 802.1Q tag, when there is one.
constexpr std::size_t kSnapOffset = 14;
constexpr std::size_t kMagicOffset = 28;
constexpr std::size_t kRomVersionOffset = 34;

constexpr std::uint16_t kRomVersionV3 = 3;
#if TORAV_PCAP
constexpr bool kClassifyByDestination = false;
#else
constexpr bool kClassifyByDestination = true;
#endif

template <std::size_t N>
bool ReadEquals(ByteReader& reader, const std::array<std::uint8_t, N>& expected) {
    std::array<std::uint8_t, N> got{};
    return reader.ReadBytes(got) && got == expected;
}

}  // namespace

std::size_t DiscoverFrameBuild(std::span<std::uint8_t> out, const MacAddress& sourceMac, const VlanSetting& vlan) {
    const std::size_t length = kDiscoverFrameLength + (vlan.enabled ? kVlanTagLength : 0);
    if (out.size() < length) return 0;
    ByteWriter frame(out.first(length));
    frame.WriteBytes(kItuMac);
    frame.WriteBytes(sourceMac);
    if (vlan.enabled) {
        frame.WriteBe16(kVlanTpid);
        frame.WriteBe16(static_cast<std::uint16_t>((vlan.pcp & 0x7) << 13 | (vlan.vid & 0x0FFF)));
    }
    frame.WriteBe16(kDiscoverLengthField);
    frame.WriteBytes(kDiscoverRequestSnap);
    frame.Fill(0, frame.Remaining());
    return length;
}

std::optional<DiscoveredDevice> DiscoverFrameClassify(std::span<const std::uint8_t> frame,
                                                      const MacAddress& interfaceMac) {
    ByteReader reader(frame);
    MacAddress destination{};
    DiscoveredDevice device{};
    std::uint16_t tpid = 0;
    if (!reader.ReadBytes(destination) || !reader.ReadBytes(device.mac) || !reader.ReadBe16(tpid)) return {};
    // The tag moves every later field 4 bytes on, whatever VLAN it names.
    const std::size_t base = tpid == kVlanTpid ? kVlanTagLength : 0;
    if (!reader.Seek(base + kSnapOffset)) return {};

    // The raw-socket build takes answers addressed to the interface and announcements broadcast;
    // the libpcap build classifies by content alone, whatever the destination.
    if (!kClassifyByDestination || destination == interfaceMac) {
        if (ReadEquals(reader, kDiscoverAnswerSnap)) {
            device.type = DEVICE_KALDOR_SCP;
            return device;
        }
        if (kClassifyByDestination) return {};
        if (!reader.Seek(base + kSnapOffset)) return {};
    }
    if (!kClassifyByDestination || destination == kBroadcastMac) {
        // The magic word and the ROM version must have been received too: an announcement cut
        // short before them is no announcement.
        std::uint16_t romVersion = 0;
        if (!ReadEquals(reader, kRomBootSnap) || !reader.Seek(base + kMagicOffset) ||
            !ReadEquals(reader, kEthBootMbrMagicWord) || !reader.Seek(base + kRomVersionOffset) ||
            !reader.ReadLe16(romVersion)) {
            return {};
        }
        device.type = romVersion == kRomVersionV3 ? DEVICE_KALDOR_ETH_BOOT_V3 : DEVICE_KALDOR_ETH_BOOT_V2;
        return device;
    }
    return {};
}

}  // namespace torav::discovery
