// SPDX-License-Identifier: MIT
#include "l2fwserver_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_bytes.h"

namespace {

using namespace torav::fwserver;

// kDevice is the source a filter may demand, kOther a different device, and kChip a chip
// identifier placed inside a frame body.
const Mac kDevice = {0x02, 0x74, 0x76, 0x44, 0x00, 0x01};
const Mac kOther = {0x02, 0x74, 0x76, 0x44, 0x00, 0x02};
const Mac kChip = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// A 60-byte acknowledgement as a device sends it.
std::vector<INT8U> Ack(INT8U subtype, INT16U sequence, const Mac& source = kDevice) {
    // Offsets used below: destination at 0, source at 6, length at 12, SNAP at 14 to 19, type at
    // 20, subtype at 21, sequence at 22 and 23 (low byte first), payload length at 24 and 25.
    std::vector<INT8U> frame = HexBytes(
        "02 74 76 48 00 00"   /* destination */
        "00 00 00 00 00 00"   /* source, below */
        "00 2E"               /* 802.3 length 46 */
        "AA AA 03 02 3A 71"   /* SNAP */
        "0B 00"               /* type, subtype below */
        "00 00 00 00");       /* sequence, payload length */
    std::copy(source.begin(), source.end(), frame.begin() + 6);
    frame[21] = subtype;
    // A sequence of 0x1234 is stored as 34 12.
    frame[22] = static_cast<INT8U>(sequence);
    frame[23] = static_cast<INT8U>(sequence >> 8);
    // Zero-padded to 60 bytes, the Ethernet minimum without the frame check sequence.
    frame.resize(60, 0);
    return frame;
}

TEST(FwFrameFilter, AcceptsOnlyTheAskedFrame) {
    struct Case {
        std::string name;
        std::vector<INT8U> frame;
        FrameFilter filter;
        bool matches;
    };
    // Each variant breaks one field: wrongSnap changes the last SNAP byte, wrongType changes the
    // type byte.
    auto wrongSnap = Ack(4, 1);
    wrongSnap[19] = 0x72;
    auto wrongType = Ack(4, 1);
    wrongType[20] = 0x0C;
    auto withChip = Ack(4, 1);
    // The chip identifier sits at bytes 40 to 45, so it fits only in frames of 46 bytes or more;
    // shortChip holds 45.
    std::copy(kChip.begin(), kChip.end(), withChip.begin() + 40);
    auto shortChip = withChip;
    shortChip.resize(45);  // the chip identifier runs past the end
    auto minimal = Ack(4, 1);
    // kMinReceivedFrame is the shortest frame accepted; a frame one byte shorter is refused, as is
    // an empty frame.
    minimal.resize(kMinReceivedFrame);
    auto tooShort = Ack(4, 1);
    tooShort.resize(kMinReceivedFrame - 1);
    const std::vector<Case> cases = {
        {"plain", Ack(4, 1), {4, nullptr, nullptr}, true},
        {"other subtype", Ack(2, 1), {4, nullptr, nullptr}, false},
        {"snap", wrongSnap, {4, nullptr, nullptr}, false},
        {"type", wrongType, {4, nullptr, nullptr}, false},
        {"accepted source", Ack(4, 1), {4, &kDevice, nullptr}, true},
        {"other source", Ack(4, 1, kOther), {4, &kDevice, nullptr}, false},
        {"chip matches", withChip, {4, &kDevice, &kChip}, true},
        {"chip differs", Ack(4, 1), {4, nullptr, &kChip}, false},
        {"chip past the end", shortChip, {4, nullptr, &kChip}, false},
        {"32 bytes", minimal, {4, nullptr, nullptr}, true},
        {"31 bytes", tooShort, {4, nullptr, nullptr}, false},
        {"empty", {}, {4, nullptr, nullptr}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(FrameMatches(c.frame, c.filter), c.matches) << c.name;
}

// An 802.1Q tag (81 00, then a tag control word) is inserted after the 12 address bytes. Untagging
// copies the rest into scratch, so the header offsets line up again and the sequence is read from
// its usual place.
TEST(FwFrameFilter, TaggedFrameIsSeenUntagged) {
    const std::vector<INT8U> plain = Ack(4, 0x1234);
    std::vector<INT8U> tagged(plain.begin(), plain.begin() + 12);
    for (INT8U b : HexBytes("81 00 E0 64")) tagged.push_back(b);
    tagged.insert(tagged.end(), plain.begin() + 12, plain.end());
    std::array<INT8U, kMaxTaggedFrameSize> scratch;
    const auto untagged = UntagFrame(tagged, scratch);
    EXPECT_EQ(std::vector<INT8U>(untagged.begin(), untagged.end()), plain);
    EXPECT_EQ(AckSequence(untagged), 0x1234);

    // A frame that ends inside its tag leaves nothing to accept.
    tagged.resize(15);
    // At 15 bytes the frame ends inside the tag, which spans bytes 12 to 15.
    EXPECT_TRUE(UntagFrame(tagged, scratch).empty());
    // An untagged frame is used as it is.
    EXPECT_EQ(UntagFrame(plain, scratch).data(), plain.data());
}

// The tag control word holds the priority in its top 3 bits and the VLAN id in its low 12: 5 *
// 8192 + 100 = 0xA064, written big-endian as A0 64.
TEST(FwFrameBuild, TagGoesAfterTheAddresses) {
    const std::vector<INT8U> plain = Ack(3, 7);
    std::array<INT8U, kMaxTaggedFrameSize> out;
    const INT16U tci = 5 * 8192 + 100;
    const std::size_t size = TagFrame(plain, true, tci, out);
    ASSERT_EQ(size, plain.size() + 4);
    EXPECT_EQ(HexString(out.data() + 12, 4), "81 00 A0 64");
    EXPECT_TRUE(std::equal(plain.begin() + 12, plain.end(), out.begin() + 16));
    // With tagging off the frame is copied unchanged; an output one byte short of the tagged size
    // yields 0.
    EXPECT_EQ(TagFrame(plain, false, tci, out), plain.size());
    EXPECT_EQ(TagFrame(plain, true, tci, std::span(out).first(plain.size() + 3)), 0u);
}

// The 802.3 length 1062 is written big-endian (04 26), while sequence 0x0102 and payload length
// 1024 are little-endian (02 01 and 00 04); subtype data is 03. The frame needs 14 + 1062 = 1076
// bytes.
TEST(FwFrameBuild, DataFrameHeaderBytes) {
    std::array<INT8U, 1076> frame{};
    FrameHeader header;
    header.destination = kDevice;
    header.source = kOther;
    header.lengthField = 1062;
    header.subtype = kSubtypeData;
    header.sequence = 0x0102;
    header.payloadLength = 1024;
    ASSERT_TRUE(WriteFrameHeader(frame, header));
    EXPECT_EQ(HexString(frame.data(), 26),
              "02 74 76 44 00 01 02 74 76 44 00 02 04 26 AA AA 03 02 3A 71 0B 03 02 01 00 04");
    // The frame must hold 14 + length bytes.
    EXPECT_FALSE(WriteFrameHeader(std::span(frame).first(1075), header));
}

// Announcement fields start at byte 28: four magic bytes, the 16-bit little-endian ROM subversion
// and version, four bytes not read back here, then the low and high halves of the chip id. They
// end at byte 48, so a 48-byte frame parses and a 47-byte frame does not.
TEST(FwAnnouncement, FieldsAndShortFrames) {
    std::vector<INT8U> frame = Ack(0, 0);
    const auto fields = HexBytes("2D 5A D2 A5" "01 00" "03 00" "00 00 00 00" "A1 A2 A3 A4" "B1 B2 B3 B4");
    std::copy(fields.begin(), fields.end(), frame.begin() + 28);
    const auto parsed = ParseAnnouncement(frame);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->source, kDevice);
    EXPECT_EQ(parsed->magic, kRomBootMagic);
    EXPECT_EQ(parsed->romSubversion, 1);
    EXPECT_EQ(parsed->romVersion, 3);
    EXPECT_EQ(parsed->chipIdLsb, (std::array<INT8U, 4>{0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(parsed->chipIdMsb, (std::array<INT8U, 4>{0xB1, 0xB2, 0xB3, 0xB4}));
    frame.resize(48);
    EXPECT_TRUE(ParseAnnouncement(frame));
    frame.resize(47);
    EXPECT_FALSE(ParseAnnouncement(frame));
}

// The little-endian word counts 32-bit words in its low 31 bits, including a two-word head, and
// data bytes are (words - 2) * 4. So 258 words give 1024 bytes, 2 words give 0, and fewer than 2
// are refused. For 0x7FFFFFFF words the result needs 64 bits.
TEST(FwBootImage, ChunkWords) {
    struct Case {
        const char* word;
        std::optional<std::uint64_t> bytes;
    };
    const Case cases[] = {
        {"02 01 00 00", 1024},                        // 258 words
        {"02 01 00 80", 1024},                        // bit 31 is not part of the count
        {"02 00 00 00", 0},                           // a chunk of nothing but its head
        {"01 00 00 00", std::nullopt},                // shorter than its own head
        {"00 00 00 80", std::nullopt},
        {"FF FF FF FF", std::uint64_t{0x7FFFFFFF} * 4 - 8},  // no 32-bit overflow
    };
    for (const Case& c : cases) {
        const auto word = HexBytes(c.word);
        EXPECT_EQ(ChunkDataSize(std::span<const INT8U, 4>(word.data(), 4)), c.bytes) << c.word;
    }
}

}  // namespace
