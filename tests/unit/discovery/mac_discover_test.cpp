// SPDX-License-Identifier: MIT
// The discovery frame and the classification of received frames, byte for byte. The discovery
// itself walks interfaces and is tested in the lab.
#include "mac_discover.h"
#include "mac_discover_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace {

using torav::discovery::DiscoverFrameBuild;
using torav::discovery::DiscoverFrameClassify;
using torav::discovery::MacAddress;
using torav::discovery::VlanSetting;

// The receiving interface's MAC; kInterfaceHex spells the same six bytes for building expected
// frames.
constexpr MacAddress kInterface = {0x02, 0x74, 0x76, 0x48, 0x00, 0x00};
const std::string kInterfaceHex = "02 74 76 48 00 00";
// The source MAC of every frame made by Frame, which DiscoverFrameClassify must report for
// recognised frames.
const std::string kDeviceHex = "02 74 76 44 00 01";

// Gives n tokens of " 00", each with a leading space so the text can be appended to other hex:
// Zeros(2) is " 00 00".
std::string Zeros(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += " 00";
    return text;
}

struct BuildCase {
    const char* name;
    VlanSetting vlan;
    std::string expected;
};

TEST(DiscoverFrameBuild, WritesTheDiscoveryFrame) {
    // Every built frame starts with the fixed destination, followed by the interface MAC as
    // source.
    const std::string head = "01 19 A7 52 76 96" + std::string(" ") + kInterfaceHex;
    // 0x2E is 46: the 8 header bytes plus 38 zero bytes. An untagged frame is therefore 12 + 2 +
    // 46 = 60 bytes.
    const std::string body = " 00 2E  AA AA 03 02 3A 71 0C 01" + Zeros(38);
    // A tag is 81 00 followed by the priority in the top 3 bits and the id below: 7 << 13 is
    // 0xE000, plus 4094 (0xFFE), gives EF FE. With the tag off, id and priority are ignored.
    const BuildCase cases[] = {
        {"untagged", {}, head + body},
        {"vlan 10", {true, 10, 0}, head + " 81 00 00 0A" + body},
        {"vlan 4094 priority 7", {true, 4094, 7}, head + " 81 00 EF FE" + body},
        {"tag off keeps no stale id", {false, 10, 3}, head + body},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, torav::discovery::kMaxFrameLength> out;
        out.fill(0xEE);  // the padding must be written, not inherited
        const std::size_t length = DiscoverFrameBuild(out, kInterface, c.vlan);
        EXPECT_EQ(HexString(out.data(), length), HexString(HexBytes(c.expected).data(), HexBytes(c.expected).size()))
            << c.name;
        // The byte after the returned length must still hold the fill.
        EXPECT_EQ(out[length], 0xEE) << c.name << ": wrote past the frame";
    }
}

// A tagged frame needs 64 bytes and an untagged one 60. 63 bytes is too few for the first and
// enough for the second, 59 is too few for either, and a refusal returns 0.
TEST(DiscoverFrameBuild, RefusesABufferTooSmall) {
    std::array<std::uint8_t, 63> out{};
    EXPECT_EQ(DiscoverFrameBuild(out, kInterface, {true, 10, 0}), 0u);
    EXPECT_EQ(DiscoverFrameBuild(std::span(out).first(59), kInterface, {}), 0u);
    EXPECT_EQ(DiscoverFrameBuild(out, kInterface, {}), 60u);
}

// Frames as received; "T" stands for the VLAN tag 81 00 00 0A where it appears.
std::vector<std::uint8_t> Frame(std::string destination, std::string rest, std::size_t padTo = 60) {
    // Builds a received frame from the destination, kDeviceHex as source, and the rest,
    // zero-padded to padTo: 60 by default, 64 for tagged frames.
    auto bytes = HexBytes(destination + " " + kDeviceHex + " " + rest);
    if (bytes.size() < padTo) bytes.resize(padTo, 0);
    return bytes;
}

// Same header as the built discovery frame, but ending 0C 02 instead of 0C 01.
const std::string kAnswer = "00 2E  AA AA 03 02 3A 71 0C 02";
const std::string kRomHead = "00 2E  AA AA 03 02 3A 71 0B 00  00 00 00 00 00 00";  // up to offset 28

// After the 28 bytes up to the end of kRomHead come the magic word at offsets 28-31, then 01 00,
// then the two version bytes at 34-35. A 36-byte frame therefore ends right after the version.
std::string RomBoot(const std::string& version, const std::string& magic = "2D 5A D2 A5") {
    return kRomHead + " " + magic + " 01 00 " + version + " 00 00 00 00  11 22 33 44  55 66 77 88";
}

// type is checked only when recognised is true.
struct ClassifyCase {
    const char* name;
    std::vector<std::uint8_t> frame;
    bool recognised;
    t_deviceType type;
};

TEST(DiscoverFrameClassify, RecognisesAnswersAndAnnouncementsOnly) {
    const std::string bcast = "FF FF FF FF FF FF";
    const std::string other = "02 74 76 48 00 99";
    auto cut = [](std::vector<std::uint8_t> frame, std::size_t size) {
        frame.resize(size);
        return frame;
    };
    // SCP answers count only when unicast to the interface, whatever VLAN tag they carry, and need
    // 22 bytes (26 when tagged). ROM boot frames count only when broadcast with the magic word and
    // subtype 0B 00, and need 36 bytes (40 when tagged). The version is read little-endian: 03 00
    // is 3 and gives V3, while 1, 2 and 00 03 (768) give V2.
    const ClassifyCase cases[] = {
        {"SCP answer to the interface", Frame(kInterfaceHex, kAnswer), true, DEVICE_KALDOR_SCP},
        {"tagged SCP answer", Frame(kInterfaceHex, "81 00 00 0A " + kAnswer, 64), true, DEVICE_KALDOR_SCP},
        {"answer tagged with another VLAN", Frame(kInterfaceHex, "81 00 E0 07 " + kAnswer, 64), true, DEVICE_KALDOR_SCP},
        {"SCP answer to another MAC", Frame(other, kAnswer), false, DEVICE_KALDOR_SCP},
        {"SCP answer broadcast", Frame(bcast, kAnswer), false, DEVICE_KALDOR_SCP},
        {"our own discovery frame", Frame(kInterfaceHex, "00 2E AA AA 03 02 3A 71 0C 01"), false, DEVICE_KALDOR_SCP},
        {"SCP answer of exactly 22 bytes", cut(Frame(kInterfaceHex, kAnswer), 22), true, DEVICE_KALDOR_SCP},
        {"SCP answer cut at 21 bytes", cut(Frame(kInterfaceHex, kAnswer), 21), false, DEVICE_KALDOR_SCP},
        {"tagged SCP answer cut at 25 bytes", cut(Frame(kInterfaceHex, "81 00 00 0A " + kAnswer), 25), false,
         DEVICE_KALDOR_SCP},
        {"14 bytes", cut(Frame(kInterfaceHex, kAnswer), 14), false, DEVICE_KALDOR_SCP},
        {"empty", {}, false, DEVICE_KALDOR_SCP},
        {"ROM boot version 3", Frame(bcast, RomBoot("03 00")), true, DEVICE_KALDOR_ETH_BOOT_V3},
        {"ROM boot version 1", Frame(bcast, RomBoot("01 00")), true, DEVICE_KALDOR_ETH_BOOT_V2},
        {"ROM boot version 2", Frame(bcast, RomBoot("02 00")), true, DEVICE_KALDOR_ETH_BOOT_V2},
        {"ROM boot version 768 (big-endian 3)", Frame(bcast, RomBoot("00 03")), true, DEVICE_KALDOR_ETH_BOOT_V2},
        {"tagged ROM boot version 3", Frame(bcast, "81 00 00 0A " + RomBoot("03 00"), 64), true,
         DEVICE_KALDOR_ETH_BOOT_V3},
        {"ROM boot to a unicast MAC", Frame(kInterfaceHex, RomBoot("03 00")), false, DEVICE_KALDOR_SCP},
        {"ROM boot to another MAC", Frame(other, RomBoot("03 00")), false, DEVICE_KALDOR_SCP},
        {"file request (magic word 0)", Frame(bcast, RomBoot("03 00", "00 00 00 00")), false, DEVICE_KALDOR_SCP},
        {"other firmware-server subtype", Frame(bcast, "00 2E AA AA 03 02 3A 71 0B 01 00 00 00 00 00 00 2D 5A D2 A5 01 00 03 00"),
         false, DEVICE_KALDOR_SCP},
        {"ROM boot of exactly 36 bytes", cut(Frame(bcast, RomBoot("03 00")), 36), true, DEVICE_KALDOR_ETH_BOOT_V3},
        {"ROM boot cut inside the version", cut(Frame(bcast, RomBoot("03 00")), 35), false, DEVICE_KALDOR_SCP},
        {"ROM boot cut inside the magic word", cut(Frame(bcast, RomBoot("03 00")), 30), false, DEVICE_KALDOR_SCP},
        {"tagged ROM boot cut inside the version", cut(Frame(bcast, "81 00 00 0A " + RomBoot("03 00")), 39), false,
         DEVICE_KALDOR_SCP},
    };
    // The MAC spelled by kDeviceHex, the source of every frame built by Frame.
    const MacAddress device = {0x02, 0x74, 0x76, 0x44, 0x00, 0x01};
    for (const auto& c : cases) {
        // An empty optional means the frame is not recognised as a device reply.
        const auto found = DiscoverFrameClassify(c.frame, kInterface);
        ASSERT_EQ(found.has_value(), c.recognised) << c.name;
        if (!found) continue;
        EXPECT_EQ(found->type, c.type) << c.name;
        EXPECT_EQ(found->mac, device) << c.name;
    }
}

// When enabling, ids 0-4094 and priorities 0-7 are accepted, while 4095 and 8 are refused.
TEST(MACDiscoverVLANConfigure, AcceptsOnlyIdsAndPrioritiesInRange) {
    struct Case {
        BOOLEAN enable;
        INT16U vid;
        INT8U pcp;
        t_macDiscoverErrorCode expected;
    } const cases[] = {
        {TRUE, 0, 0, MACDISCOVER_ERROR_NONE},        {TRUE, 4094, 7, MACDISCOVER_ERROR_NONE},
        {TRUE, 4095, 0, MACDISCOVER_ERROR_BAD_ARGS}, {TRUE, 10, 8, MACDISCOVER_ERROR_BAD_ARGS},
        {FALSE, 4095, 8, MACDISCOVER_ERROR_NONE},     // switching off ignores the values
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MACDiscoverVLANConfigure(c.enable, c.vid, c.pcp), c.expected)
            << int(c.enable) << " " << c.vid << " " << int(c.pcp);
    }
    // Switches tagging off again, so later tests see no VLAN setting left from this one.
    MACDiscoverVLANConfigure(FALSE, 0, 0);
}

TEST(MACDiscoverGet, WithoutResultPointerRefusesBeforeAnything) {
    // Nothing is opened or sent for a call whose result has nowhere to go.
    EXPECT_EQ(MACDiscoverGet(nullptr, TRUE, nullptr), MACDISCOVER_ERROR_BAD_ARGS);
    // MACDiscoverLastGet likewise refuses a null result pointer.
    EXPECT_EQ(MACDiscoverLastGet(nullptr), MACDISCOVER_ERROR_BAD_ARGS);
}

}  // namespace
