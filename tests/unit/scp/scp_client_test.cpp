// SPDX-License-Identifier: MIT
// SCP frame codec and payload items, checked against hand-written frames, a bitwise CRC and
// OpenSSL's Triple-DES-CBC.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion.h"
#include "hex_bytes.h"
#include "scp_client_private.h"
#include "scp_commands.h"
#include "server.h"

namespace {

using namespace torav::scp;
using Bytes = std::vector<std::uint8_t>;

// Request frames go to kDevice from kHost; the reply frames built below go the other way.
const INT8U kHost[6] = {0x02, 0x74, 0x76, 0x48, 0x00, 0x01};
const INT8U kDevice[6] = {0x02, 0x74, 0x76, 0x44, 0x00, 0x01};

// Register without final inversion, one bit at a time: independent of the table-driven code.
INT32U BitwiseCrc(const Bytes& data) {
    // Starts from all ones; with no final inversion, empty data yields FFFFFFFF, the CRC seen in
    // the empty get frame.
    INT32U crc = 0xFFFFFFFF;
    for (INT8U byte : data) {
        crc ^= byte;
        // Reflected polynomial 0xEDB88320; 0u - (crc & 1u) is all ones when the low bit is set and
        // zero otherwise, so the polynomial is applied only when a 1 bit shifts out.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// Triple-DES in CBC mode where key bytes 0 to 23 are the three DES keys and bytes 24 to 31 the IV,
// so key must hold at least 32 bytes.
Bytes OpenSslCbc(const Bytes& in, const INT8U* key, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key, key + 24, encrypt ? 1 : 0);
    // Padding is off, so the input must already be whole 8-byte blocks; the callers pad with
    // kPaddingByte themselves.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One block of spare room for what EVP_CipherFinal_ex may write; the result is cut to the
    // bytes actually produced.
    Bytes out(in.size() + 8);
    int length = 0, tail = 0;
    EVP_CipherUpdate(ctx.get(), out.data(), &length, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx.get(), out.data() + length, &tail);
    out.resize(static_cast<std::size_t>(length + tail));
    return out;
}

// The 32-byte SHA-256 digest of the password fills both the key and the IV part that OpenSslCbc
// reads.
std::array<INT8U, kKeySize> ShaKey(const std::string& password) {
    std::array<INT8U, kKeySize> key{};
    SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key.data());
    return key;
}

Bytes Item(INT8U tag, INT8U type, const Bytes& content) {
    // The big-endian length counts tag, type and content but not its own two bytes: Item(2, 2,
    // {1}) gives 00 03 02 02 01.
    Bytes item = {static_cast<INT8U>((content.size() + 2) >> 8), static_cast<INT8U>(content.size() + 2), tag, type};
    item.insert(item.end(), content.begin(), content.end());
    return item;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A reply frame as a device sends it; `key` given: padded and enciphered.
Bytes ReplyFrame(const Bytes& items, INT8U code, INT8U op, INT8U seq, INT8U last, const INT8U* key = nullptr) {
    Bytes payload = items;
    // Rounds up to whole 8-byte blocks: 41 bytes become 48.
    if (key != nullptr) payload.resize((payload.size() + 7) / 8 * 8, kPaddingByte);
    // The CRC is taken over the padded clear text before enciphering, so a receiver checks it
    // after deciphering.
    const INT32U crc = BitwiseCrc(payload);
    if (key != nullptr) payload = OpenSslCbc(payload, key, true);
    Bytes frame(kHost, kHost + 6);
    frame.insert(frame.end(), kDevice, kDevice + 6);
    // The 802.3 length counts the 8-byte SNAP header and the 14-byte SCP header plus the payload.
    const std::size_t length = payload.size() + 22;
    frame.push_back(static_cast<INT8U>(length >> 8));
    frame.push_back(static_cast<INT8U>(length));
    frame.insert(frame.end(), std::begin(kSnap), std::end(kSnap));
    // The 14-byte header sits at frame offsets 22 to 35: code 22, op 25, frame number 26, last
    // flag 27, payload length 30 and 31, CRC 32 to 35; the tampering cases below rely on these
    // offsets.
    Bytes header = {code, 1, 0, op, seq, last, 0, 0, static_cast<INT8U>(payload.size() >> 8),
                    static_cast<INT8U>(payload.size()), static_cast<INT8U>(crc >> 24), static_cast<INT8U>(crc >> 16),
                    static_cast<INT8U>(crc >> 8), static_cast<INT8U>(crc)};
    frame.insert(frame.end(), header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// ---- requests ----------------------------------------------------------------------------------

TEST(ScpRequest, EmptyGetIsAMinimumFrame) {
    std::array<INT8U, kMaxMessageSize> message{};
    std::array<INT8U, 16> data{};
    // A get with no data is just the 14-byte header.
    const INT32U length = compose_scp_get_msg(message.data(), data.data(), 0x5A, 0, FALSE, nullptr);
    ASSERT_EQ(length, 14u);
    std::array<INT8U, kMaxFrameSize> frame{};
    const INT32U frameLength = ScpFrameBuild(frame.data(), kHost, kDevice, message.data(), length);
    // 22 bytes of Ethernet and SNAP header and the 14-byte SCP header are followed by 10 zero
    // bytes; the length field counts only SNAP and SCP header.
    EXPECT_EQ(HexString(frame.data(), frameLength),
              "02 74 76 44 00 01 02 74 76 48 00 01 00 16 AA AA 03 02 3A 71 16 01 "  // 802.3 length 22
              "01 01 00 5A 01 00 00 00 00 00 FF FF FF FF "                          // CRC of nothing
              "00 00 00 00 00 00 00 00 00 00");                                     // filled to 24
}

TEST(ScpRequest, FactoryResetIsPaddedToWholeBlocksAndEnciphered) {
    std::vector<INT8U> payload(kWorkBufferSize);
    INT32U length = 0;
    ASSERT_EQ(factory_reset_set_data(payload.data(), &length), SCP_ERROR_NONE);
    // The first item is 32 characters plus 4 header bytes, 36, and the flag item 5, which gives
    // the 41 checked below.
    const Bytes clear = Concat({Item(1, 10, Text("FACTORYRESET.GENERAL.FORCE_RESET")), Item(2, 2, {0x01})});
    ASSERT_EQ(length, 41u);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + length), clear);

    const auto key = ShaKey("secret");
    std::array<INT8U, kMaxMessageSize> message{};
    const INT32U messageLength = compose_scp_set_msg(message.data(), payload.data(), 9, length, key.data(), TRUE, FALSE);
    // The 41 payload bytes pad to 48, six cipher blocks, behind the 14-byte header.
    ASSERT_EQ(messageLength, 14u + 48u);
    Bytes padded = clear;
    padded.resize(48, kPaddingByte);
    const INT32U crc = BitwiseCrc(padded);
    // The header carries code 3, op 9, the padded length 48 and the CRC of the padded clear text.
    EXPECT_EQ(HexString(message.data(), 14), HexString(Bytes{3, 1, 0, 9, 1, 0, 0, 0, 0, 48,
                                                             static_cast<INT8U>(crc >> 24), static_cast<INT8U>(crc >> 16),
                                                             static_cast<INT8U>(crc >> 8), static_cast<INT8U>(crc)}.data(), 14));
    // Deciphering the body with the same key yields the padded clear text, padding bytes included.
    EXPECT_EQ(OpenSslCbc(Bytes(message.begin() + 14, message.begin() + 62), key.data(), false), padded);
}

TEST(ScpRequest, PayloadThatWouldOutgrowAFrameIsRefused) {
    std::vector<INT8U> data(kWorkBufferSize, 0x41);
    std::array<INT8U, kMaxMessageSize> message{};
    const auto key = ShaKey("k");
    struct Case { INT32U length; bool enciphered; bool accepted; };
    // Clear payloads may reach 1478 bytes; enciphered ones are first rounded up to 8, so 1472 is
    // the largest, since 1473 would pad to 1480.
    for (const Case c : {Case{1472, true, true}, Case{1473, true, false}, Case{1478, true, false},
                         Case{1478, false, true}, Case{1479, false, false}}) {
        const INT32U got = c.enciphered ? compose_scp_set_msg(message.data(), data.data(), 1, c.length, key.data(), FALSE, FALSE)
                                        : compose_scp_get_msg(message.data(), data.data(), 1, c.length, FALSE, nullptr);
        EXPECT_EQ(got != 0, c.accepted) << c.length << (c.enciphered ? " enciphered" : " clear");
        if (got != 0) {
            // Any accepted message, header included, fits the message buffer.
            EXPECT_LE(got, kMaxMessageSize);
        }
    }
}

TEST(ScpRequest, GetNamesUpToOneFrame) {
    // One cipher block of spare room beyond a full payload.
    std::vector<INT8U> out(kMaxPayloadSize + kCipherBlock);
    INT32U length = 0;
    // Names are NUL-separated; the last one may end with the data, without a NUL.
    const Bytes twoNames = {'A', 0, 'B', 'C'};  // the last name ends with the data
    ASSERT_EQ(parse_get_data(twoNames.data(), 4, out.data(), &length), SCP_ERROR_NONE);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), Concat({Item(1, 10, Text("A")), Item(1, 10, Text("BC"))}));

    // One name whose item fills the payload exactly, then one byte more.
    for (const INT32U nameLength : {kMaxPayloadSize - 4, kMaxPayloadSize - 3}) {
        Bytes name(nameLength, 'N');
        name.push_back(0);
        const t_scpErrorCode result = parse_get_data(name.data(), static_cast<INT32U>(name.size()), out.data(), &length);
        EXPECT_EQ(result, nameLength == kMaxPayloadSize - 4 ? SCP_ERROR_NONE : SCP_ERROR_FORMAT) << nameLength;
    }
}

TEST(ScpRequest, SetData) {
    std::vector<INT8U> out(kMaxPayloadSize + kCipherBlock);
    INT32U length = 0;
    // Two name-value pairs, each text NUL-terminated.
    const Bytes pairs = Concat({Text("A"), {0}, Text("7"), {0}, Text("B"), {0}, Text("-2"), {0}});
    const INT8U types[] = {PARAM_TYPE_INT16U, PARAM_TYPE_INT32S};

    ASSERT_EQ(parse_set_data(pairs.data(), static_cast<INT32U>(pairs.size()), nullptr, 0, out.data(), &length),
              SCP_ERROR_NONE);
    // Without types, only the names become items and the values are left out.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), Concat({Item(1, 10, Text("A")), Item(1, 10, Text("B"))}));

    ASSERT_EQ(parse_set_data(pairs.data(), static_cast<INT32U>(pairs.size()), types, 2, out.data(), &length),
              SCP_ERROR_NONE);
    // With types, each value follows its name encoded by its type: 7 as INT16U is 00 07
    // big-endian, -2 as INT32S is FF FF FF FE.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length),
              Concat({Item(1, 10, Text("A")), Item(2, 4, {0x00, 0x07}), Item(1, 10, Text("B")),
                      Item(2, 5, {0xFF, 0xFF, 0xFF, 0xFE})}));

    // Fewer types than values: never read past them.
    EXPECT_EQ(parse_set_data(pairs.data(), static_cast<INT32U>(pairs.size()), types, 1, out.data(), &length),
              SCP_ERROR_RX_FORMAT);
    // A name without value, with and without its NUL.
    EXPECT_EQ(parse_set_data(pairs.data(), 2, nullptr, 0, out.data(), &length), SCP_ERROR_FORMAT);
    EXPECT_EQ(parse_set_data(pairs.data(), 1, nullptr, 0, out.data(), &length), SCP_ERROR_FORMAT);
    // A text that does not encode.
    const Bytes tooBig = Concat({Text("A"), {0}, Text("70000"), {0}});
    // 70000 is above 65535, so it cannot be encoded as the INT16U it is typed as.
    EXPECT_EQ(parse_set_data(tooBig.data(), static_cast<INT32U>(tooBig.size()), types, 1, out.data(), &length),
              SCP_ERROR_FORMAT);
}

// ---- replies -----------------------------------------------------------------------------------

TEST(ScpPadding, WalkWithinAndAcrossFrames) {
    // carriedIn and carriedOut count the bytes of an item still to come from one frame into the
    // next; found is the offset of the first padding byte, or 0 when none is found.
    struct Case { const char* payload; INT32U carriedIn; INT32U found; INT32U carriedOut; };
    const Case cases[] = {
        {"00 0A 01 0A 41 41 41 41 41 41 41 41 E6 E6 E6 E6", 0, 12, 0},              // 12-byte item, 4 padding
        {"00 0C 01 0A 41 41 41 41 41 41 41 41 41 41 E6 E6", 0, 14, 0},              // two padding bytes
        {"00 0D 01 0A 41 41 41 41 41 41 41 41 41 41 41 E6", 0, 15, 0},              // one padding byte
        {"00 04 01 0A 41 41 00 20 01 0A 41 41 41 41 41 41", 0, 0, 24},              // second item runs on
        {"41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 "
         "00 02 02 02 E6 E6", 24, 28, 0},                                           // continues at 24
        {"E6 E6 E6 E6 E6 E6 E6 E6", 0, 0, 0},                                       // no items at all
        {"00 06 01 0A 41 41 41 41", 0, 0, 0},                                       // items end with it
    };
    for (const Case& c : cases) {
        const Bytes payload = HexBytes(c.payload);
        // Position starts at 99 so an unwritten position would not pass for 0.
        INT32U carried = c.carriedIn, position = 99;
        const bool found = ScpPaddingWalk(payload.data(), static_cast<INT32U>(payload.size()), carried, position);
        EXPECT_EQ(found ? position : 0, c.found) << c.payload;
        // A padding byte at offset 0 is found with position 0, which the found column cannot tell
        // apart from nothing found, hence the second condition.
        EXPECT_EQ(found, c.found != 0 || (c.carriedOut == 0 && payload[0] == kPaddingByte)) << c.payload;
        EXPECT_EQ(carried, c.carriedOut) << c.payload;
    }
}

TEST(ScpReply, FramesThatAreNotTheAwaitedOneAreDropped) {
    const auto key = ShaKey("pw");
    const Bytes items = Concat({Item(1, 10, Text("NODE.X")), Item(2, 4, {0x00, 0x2A})});
    // A reply to op 0x33, frame 1 and last, enciphered with the key.
    const Bytes good = ReplyFrame(items, 9, 0x33, 1, 1, key.data());
    struct Case { const char* what; std::size_t offset; INT8U value; ScpFrameVerdict verdict; };
    const Case cases[] = {
        {"as sent", 0, 0, ScpFrameVerdict::Accepted},
        {"other destination", 5, 0x99, ScpFrameVerdict::Dropped},
        {"other source", 11, 0x99, ScpFrameVerdict::Dropped},
        {"other OUI", 19, 0x72, ScpFrameVerdict::Dropped},
        {"other SNAP protocol", 21, 0x02, ScpFrameVerdict::Dropped},
        {"other exchange", 25, 0x34, ScpFrameVerdict::Dropped},
        {"other frame number", 26, 2, ScpFrameVerdict::Dropped},
        {"payload longer than received", 31, 0xF0, ScpFrameVerdict::Dropped},
        {"wrong CRC", 35, 0x00, ScpFrameVerdict::BadCrc},
    };
    for (const Case& c : cases) {
        Bytes frame = good;
        // If the new value equals the byte already there it is bumped by one, so every case really
        // changes the frame.
        if (c.offset != 0) frame[c.offset] = c.value == frame[c.offset] ? static_cast<INT8U>(c.value + 1) : c.value;
        std::array<INT8U, kMaxMessageSize> message{};
        INT32U carried = 0, length = 0;
        // Only a frame for this host and device, op 0x33 and frame number 1 is accepted; a frame
        // that matches but fails its CRC is told apart as BadCrc rather than dropped.
        EXPECT_EQ(ScpReplyFrameDecode(frame, kHost, kDevice, 0x33, 1, key.data(), carried, message.data(), &length),
                  c.verdict) << c.what;
        if (c.verdict == ScpFrameVerdict::Accepted) {
            // The decoded message keeps a 14-byte header in front; length counts the items after
            // it.
            EXPECT_EQ(Bytes(message.begin() + 14, message.begin() + 14 + length), items);
        }
    }
    // Cut anywhere: dropped, never over-read.
    for (std::size_t size = 0; size < good.size(); ++size) {
        std::array<INT8U, kMaxMessageSize> message{};
        INT32U carried = 0, length = 0;
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(ScpReplyFrameDecode(cut, kHost, kDevice, 0x33, 1, key.data(), carried, message.data(), &length),
                  ScpFrameVerdict::Dropped) << size;
    }
}

TEST(ScpReply, ItemsSpanningEncipheredFrames) {
    const auto key = ShaKey("pw");
    // Items of 14, 29, 10 and 5 bytes, 58 in all.
    const Bytes items = Concat({Item(1, 10, Text("FIRST.NAME")), Item(2, 10, Text("a value that spans frames")),
                                Item(1, 10, Text("SECOND")), Item(2, 2, {7})});
    // Whole blocks in the first frame, the rest padded in the second.
    const Bytes part1(items.begin(), items.begin() + 24), part2(items.begin() + 24, items.end());
    INT32U carried = 0;
    Bytes got;
    INT8U seq = 1;
    for (const Bytes& part : {part1, part2}) {
        std::array<INT8U, kMaxMessageSize> message{};
        INT32U length = 0;
        // The last flag is set only on frame 2; the second part of 34 bytes is padded to 40.
        const Bytes frame = ReplyFrame(part, 9, 7, seq, seq == 2, key.data());
        ASSERT_EQ(ScpReplyFrameDecode(frame, kHost, kDevice, 7, seq, key.data(), carried, message.data(), &length),
                  ScpFrameVerdict::Accepted);
        got.insert(got.end(), message.begin() + 14, message.begin() + 14 + length);
        ++seq;
    }
    // The two frames together give back the items with the padding removed.
    EXPECT_EQ(got, items);
    // The walk ends on the padding of the last frame, so nothing is left carried.
    EXPECT_EQ(carried, 0u);

    // A frame that fails its CRC leaves the walk where it was.
    carried = 5;
    Bytes bad = ReplyFrame(part2, 9, 7, 2, 1, key.data());
    // Flipping a bit of the CRC's low byte leaves the rest of the frame intact.
    bad[35] ^= 1;
    std::array<INT8U, kMaxMessageSize> message{};
    INT32U length = 0;
    EXPECT_EQ(ScpReplyFrameDecode(bad, kHost, kDevice, 7, 2, key.data(), carried, message.data(), &length),
              ScpFrameVerdict::BadCrc);
    // A frame that fails its CRC does not change the carried count.
    EXPECT_EQ(carried, 5u);
}

TEST(ScpReply, ItemsToTexts) {
    // Tag 1 items are names, tag 2 values and tag 3 errors; each name is followed by one value or
    // error.
    const Bytes reply = Concat({Item(1, 10, Text("A")), Item(2, 4, {0x01, 0x00}), Item(1, 10, Text("B")),
                                Item(3, 5, {0xFF, 0xFF, 0xFF, 0xFC}), Item(1, 10, Text("C")), Item(2, 7, {0x01})});
    std::vector<INT8U> out(256);
    INT32U size = 0;
    // An error item makes the call return PARAM_OP_FAILED, yet every text is still written.
    EXPECT_EQ(parse_scp_info_msg(reply.data(), static_cast<INT32U>(reply.size()), out.data(), 256, &size, FALSE),
              SCP_ERROR_PARAM_OP_FAILED);
    // 00 01 read as big-endian is 256, FF FF FF FC is -4 and gets its error text; the six texts
    // with terminators are 2 + 4 + 2 + 25 + 2 + 4 = 39 bytes.
    const std::string expected("A\0" "256\0" "B\0" "ERROR -4 Wrong parameter\0" "C\0" "YES\0", 39);
    EXPECT_EQ(std::string(out.begin(), out.begin() + size), expected);

    // Exactly enough room, and one byte less.
    EXPECT_EQ(parse_scp_info_msg(reply.data(), static_cast<INT32U>(reply.size()), out.data(), 39, &size, FALSE),
              SCP_ERROR_PARAM_OP_FAILED);
    std::fill(out.begin(), out.end(), 0xAA);
    // With capacity 38 the texts do not fit and the call reports GET_TOO_BIG.
    EXPECT_EQ(parse_scp_info_msg(reply.data(), static_cast<INT32U>(reply.size()), out.data(), 38, &size, FALSE),
              SCP_ERROR_GET_TOO_BIG);
    // Nothing is written at or beyond the capacity, even when the output does not fit.
    EXPECT_EQ(out[38], 0xAA) << "written past the capacity";

    // Type mode: one type per value; an error item has no type.
    const Bytes types = Concat({Item(1, 10, Text("A")), Item(2, 4, {0, 1}), Item(1, 10, Text("C")), Item(2, 7, {1})});
    ASSERT_EQ(parse_scp_info_msg(types.data(), static_cast<INT32U>(types.size()), out.data(), 256, &size, TRUE),
              SCP_ERROR_NONE);
    // In type mode each value item gives its type byte, here 4 and 7, and names give nothing.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), (Bytes{4, 7}));
    // An error item has no type, so type mode refuses the reply.
    EXPECT_EQ(parse_scp_info_msg(reply.data(), static_cast<INT32U>(reply.size()), out.data(), 256, &size, TRUE),
              SCP_ERROR_RX_FORMAT);
}

TEST(ScpReply, MalformedItems) {
    // counted is the size reported after the failure: the bytes of the texts written before the
    // bad item.
    struct Case { Bytes reply; INT32U counted; };
    const Case cases[] = {
        {Concat({Item(1, 10, Text("A")), Item(9, 10, Text("X"))}), 2},   // unknown tag: what came first stays
        {Concat({Item(1, 10, Text("A")), HexBytes("00 09 02 0A 41")}), 2},  // item runs past the reply
        {HexBytes("00 01 01 0A"), 0},                                       // length below its own header
        {HexBytes("00 04 01"), 0},                                          // header cut
        {Item(3, 5, {0xFF, 0xFF}), 0},                                      // error value cut
    };
    for (const Case& c : cases) {
        std::vector<INT8U> out(64);
        // Starts at 99 so each case shows the size is always written, 0 when nothing came before
        // the fault.
        INT32U size = 99;
        EXPECT_EQ(parse_scp_info_msg(c.reply.data(), static_cast<INT32U>(c.reply.size()), out.data(), 64, &size, FALSE),
                  SCP_ERROR_RX_FORMAT) << HexString(c.reply.data(), c.reply.size());
        EXPECT_EQ(size, c.counted);
    }
}

// ---- public boundary ---------------------------------------------------------------------------

TEST(ScpClientApi, ArgumentsAreCheckedBeforeAnySocket) {
    std::vector<INT8U> info(SCP_INFO_BUFFER_SIZE);
    // Starts at 77 so the reset to 0 on refused arguments can be seen.
    INT32U size = 77;
    CHAR name[] = "nosuch0";
    // A null device address is refused, and the size is set to 0.
    EXPECT_EQ(ScpClient(name, nullptr, SCP_OP_GET, nullptr, nullptr, 0, info.data(), &size), SCP_ERROR_BAD_ARGS);
    EXPECT_EQ(size, 0u);
    // Operation value 5 is outside the accepted operations.
    EXPECT_EQ(ScpClient(name, kDevice, static_cast<t_scpOp>(5), nullptr, nullptr, 0, info.data(), &size),
              SCP_ERROR_BAD_ARGS);
    // A data length of 3 with no data is refused.
    EXPECT_EQ(ScpClient(name, kDevice, SCP_OP_GET, nullptr, nullptr, 3, info.data(), &size), SCP_ERROR_BAD_ARGS);
    if (geteuid() != 0) GTEST_SKIP() << "a packet socket needs root";
    // The arguments are good now, so the call goes on to the interface, and a missing interface
    // fails with ETH_IF_MAC.
    EXPECT_EQ(ScpClient(name, kDevice, SCP_OP_GET, nullptr, nullptr, 0, info.data(), &size), SCP_ERROR_ETH_IF_MAC);
}

TEST(ScpConfigCommandTest, FailureReplyAndUnknownCommand) {
    // ScpConfigCommand opens a packet socket, which needs root.
    if (geteuid() != 0) GTEST_SKIP() << "a packet socket needs root";
    // Filled with 0x55 so that every byte the reply should clear can be checked.
    std::vector<INT8U> message(kMessageBufferSize, 0x55);
    toravhost::ConfigRequest request;
    request.deviceKind = 2;
    request.interfaceName = "nosuch0";
    // The block is 8 bytes inside the same buffer, from offset 40.
    request.block = {message.data() + 40, 8};
    // The reply is 4 bytes, its fourth byte the status; a get on a missing interface fails.
    EXPECT_EQ(ScpConfigCommand(SERVER_COMMAND_GET, request, message.data()), 4);
    EXPECT_EQ(message[3], SERVER_REPLY_FAILED);
    // All bytes after the 4-byte reply are zero, so the whole buffer was cleared before the reply
    // was written.
    EXPECT_TRUE(std::all_of(message.begin() + 4, message.end(), [](INT8U b) { return b == 0; }))
        << "the reply starts from a zeroed buffer";
    EXPECT_EQ(ScpConfigCommand(SERVER_COMMAND_GET_VERSION, request, message.data()), 4);
    // A version request is not a configuration command and is rejected.
    EXPECT_EQ(message[3], SERVER_REPLY_REJECTED);
}

}  // namespace
