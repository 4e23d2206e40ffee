// SPDX-License-Identifier: MIT
#include "byte_io.h"

#include <gtest/gtest.h>

#include <array>

using torav::ByteReader;
using torav::ByteWriter;
using torav::Endian;

// One 8-byte array is read in both byte orders. The big-endian 16-bit read takes 01 02 as 0x0102,
// the little-endian 16-bit read takes 03 04 as 0x0403, and the little-endian 32-bit read takes
// 05..08 as 0x08070605, which leaves the cursor exactly at the end.
TEST(ByteReader, ReadsBothByteOrders) {
    const std::array<std::uint8_t, 8> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    ByteReader r(bytes);
    std::uint16_t be16 = 0, le16 = 0;
    std::uint32_t le32 = 0;
    ASSERT_TRUE(r.ReadBe16(be16));
    ASSERT_TRUE(r.ReadLe16(le16));
    ASSERT_TRUE(r.ReadLe32(le32));
    EXPECT_EQ(be16, 0x0102);
    EXPECT_EQ(le16, 0x0403);
    EXPECT_EQ(le32, 0x08070605u);
    EXPECT_TRUE(r.AtEnd());

    ByteReader r64(bytes);
    std::uint64_t be64 = 0;
    ASSERT_TRUE(r64.ReadBe64(be64));
    EXPECT_EQ(be64, 0x0102030405060708ull);
}

// The byte that just fits is read; the one past the end is refused and the cursor stays put.
TEST(ByteReader, RefusesShortReadsWithoutMoving) {
    const std::array<std::uint8_t, 3> bytes = {0xAA, 0xBB, 0xCC};
    ByteReader r(bytes);
    std::uint16_t v16 = 0x1234;
    std::uint32_t v32 = 0x12345678;
    ASSERT_TRUE(r.Skip(1));
    // After skipping one byte only two remain, so the four-byte read fails, keeping both the
    // output value and the position 1 unchanged.
    EXPECT_FALSE(r.ReadBe32(v32));
    EXPECT_EQ(v32, 0x12345678u);
    EXPECT_EQ(r.Position(), 1u);
    ASSERT_TRUE(r.ReadBe16(v16));
    EXPECT_EQ(v16, 0xBBCC);
    std::uint8_t v8 = 7;
    EXPECT_FALSE(r.ReadU8(v8));
    EXPECT_EQ(v8, 7);
    std::span<const std::uint8_t> view;
    EXPECT_FALSE(r.ReadView(1, view));
    EXPECT_FALSE(r.Skip(1));
    EXPECT_TRUE(r.Skip(0));
    // Seek accepts the size itself (3) as an end position but refuses one past it.
    EXPECT_FALSE(r.Seek(4));
    EXPECT_TRUE(r.Seek(3));
}

TEST(ByteReader, NullBufferIsEmpty) {
    // A null pointer yields size 0 whatever length is passed, so every read fails.
    ByteReader r(nullptr, 100);
    std::uint8_t v = 0;
    EXPECT_EQ(r.Size(), 0u);
    EXPECT_FALSE(r.ReadU8(v));
}

TEST(ByteWriter, WritesBothByteOrdersAndRefusesOverflow) {
    std::array<std::uint8_t, 7> out{};
    ByteWriter w(out);
    ASSERT_TRUE(w.WriteBe16(0x0102));
    ASSERT_TRUE(w.WriteLe32(0x06050403));
    // After 2 + 4 bytes only one of seven is left, so the two-byte write fails and writes nothing;
    // out[6] stays zero until the one-byte write fills it.
    EXPECT_FALSE(w.WriteBe16(0xFFFF));  // one byte left: nothing written
    EXPECT_EQ(out[6], 0);
    ASSERT_TRUE(w.WriteU8(0x07));
    EXPECT_FALSE(w.WriteText("x"));
    EXPECT_EQ(out, (std::array<std::uint8_t, 7>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(w.Written().size(), 7u);
}
