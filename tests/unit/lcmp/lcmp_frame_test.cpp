// SPDX-License-Identifier: MIT
// LCMP frames, header and reassembly store: exact bytes at the boundaries, and the store under
// reordering, duplicates, interleaving, ageing and floods.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "LCMP_comm.h"
#include "LCMP_link_private.h"
#include "hex_bytes.h"

using namespace torav::lcmp;

namespace {

const INT8U kDst[6] = {0x02, 0x74, 0x76, 0x44, 0x00, 0x01};
const INT8U kSrc[6] = {0x02, 0x74, 0x76, 0x48, 0x00, 0x01};

// Each case encodes an MMH, compares the eight bytes with the wire text and decodes them back. The
// cases show the layout: the segment length sits little-endian in the low 12 bits of bytes 0–1, so
// 300 (0x12C) becomes "2C 01". The opcode fills the next 12 bits. Byte 4 holds the last index in
// its low nibble and the segment index in its high nibble. The sequence number is bytes 5–6,
// little-endian (0x1234 becomes "34 12").
TEST(LcmpMmh, FieldsSitWhereTheWireHasThem) {
    struct Case {
        Mmh mmh;
        const char* bytes;
    } cases[] = {
        {{300, LCMP_READ_REQ, 0, 0, 0}, "2C 01 16 00 00 00 00 10"},
        {{1496, LCMP_READ_CNF, 1, 0, 0x1234}, "D8 15 16 00 01 34 12 10"},
        {{0, LCMP_READ_CNF, 1, 1, 0xFFFF}, "00 10 16 00 11 FF FF 10"},
        {{0xFFF, 0xFFF, 15, 15, 7}, "FF FF FF 00 FF 07 00 10"},
    };
    for (const Case& c : cases) {
        INT8U out[8];
        MmhEncode(c.mmh, out);
        EXPECT_EQ(HexString(out, 8), c.bytes);
        // Decoding the encoded bytes must give back every field, including the all-ones values of
        // the fourth case.
        const Mmh back = MmhDecode(out);
        EXPECT_EQ(back.segmentLength, c.mmh.segmentLength);
        EXPECT_EQ(back.opcode, c.mmh.opcode);
        EXPECT_EQ(back.lastIndex, c.mmh.lastIndex);
        EXPECT_EQ(back.segmentIndex, c.mmh.segmentIndex);
        EXPECT_EQ(back.numSeq, c.mmh.numSeq);
    }
}

// Builds a whole LCMP frame from kDst and kSrc, optional VLAN tag and a read-confirm MMH with
// sequence number 5. The payload counts up from 0, so the test can read the payload position from
// any byte.
std::vector<INT8U> Frame(std::size_t segmentLength, VlanTag tag = {}, INT8U lastIndex = 0,
                         INT8U index = 0) {
    std::vector<INT8U> payload(segmentLength);
    std::iota(payload.begin(), payload.end(), 0);
    INT8U mmh[8];
    MmhEncode({static_cast<INT16U>(segmentLength), LCMP_READ_CNF, lastIndex, index, 5}, mmh);
    // Encoding writes into a buffer of the largest frame size and returns the used length, which
    // the resize trims to.
    std::vector<INT8U> frame(LCMP_MAX_FRAME_LENGTH);
    frame.resize(LcmpFrameEncode(frame, kDst, kSrc, tag, mmh, payload));
    return frame;
}

TEST(LcmpFrame, SmallPayloadIsPaddedToTheMinimumFrame) {
    const std::vector<INT8U> frame = Frame(10);
    // The 22 header bytes (6 + 6 + 2 ethertype + 8 MMH) and 10 payload bytes make 32. That is
    // below the 60-byte minimum, so the frame is padded to 60.
    ASSERT_EQ(frame.size(), 60u);
    // The ethertype follows the two MAC addresses at offset 12.
    EXPECT_EQ(HexString(frame.data() + 12, 2), "22 E3");
    EXPECT_EQ(frame[22], 0);   // first payload byte
    EXPECT_EQ(frame[31], 9);   // last payload byte
    for (std::size_t i = 32; i < 60; ++i) EXPECT_EQ(frame[i], 0) << i;  // 28 bytes of padding
}

TEST(LcmpFrame, FullSegmentTaggedIsTheLargestFrame) {
    // The TCI 5 * 8192 + 100 puts priority 5 in the top three bits and VLAN 100 in the low twelve,
    // giving 0xA064.
    const std::vector<INT8U> frame = Frame(1496, {true, 5 * 8192 + 100});
    // Tagged size is 14 + 4 + 8 + 1496 = 1522. Without the tag it is 1518, as checked next.
    ASSERT_EQ(frame.size(), 1522u);
    EXPECT_EQ(HexString(frame.data() + 12, 6), "81 00 A0 64 22 E3");
    EXPECT_EQ(Frame(1496).size(), 1518u);
    // An empty tagged frame is 64 bytes, 4 more than the untagged minimum.
    EXPECT_EQ(Frame(0, {true, 0}).size(), 64u);
    std::vector<INT8U> small(1517);
    INT8U mmh[8] = {};
    // A 1517-byte buffer cannot hold the 1518-byte frame, so encoding returns 0.
    EXPECT_EQ(LcmpFrameEncode(small, kDst, kSrc, {}, mmh, std::vector<INT8U>(1496)), 0u);
    // 1497 bytes is one more than the largest segment, so encoding refuses it.
    EXPECT_EQ(LcmpFrameEncode(small, kDst, kSrc, {}, mmh, std::vector<INT8U>(1497)), 0u);
}

TEST(LcmpFrame, DecodeReadsTaggedAndUntaggedAlike) {
    for (bool tagged : {false, true}) {
        std::vector<INT8U> frame = Frame(10, {tagged, 0x2064});
        LcmpFrame decoded;
        ASSERT_TRUE(LcmpFrameDecode(frame, decoded));
        EXPECT_EQ(decoded.tagged, tagged);
        // An untagged frame reports a TCI of 0. TCI 0x2064 is priority 1, VLAN 100.
        EXPECT_EQ(decoded.tci, tagged ? 0x2064 : 0);
        EXPECT_EQ(decoded.mmh.opcode, LCMP_READ_CNF);
        EXPECT_EQ(decoded.mmh.numSeq, 5);
        ASSERT_EQ(decoded.segment.size(), 10u);
        EXPECT_EQ(decoded.segment[9], 9);
        EXPECT_EQ(std::vector<INT8U>(decoded.srcMAC.begin(), decoded.srcMAC.end()),
                  std::vector<INT8U>(kSrc, kSrc + 6));
    }
}

TEST(LcmpFrame, DecodeRefusesWhatTheFrameDoesNotHold) {
    // The MMH of a minimum frame may claim up to 38 bytes; the 39th would be past the end.
    std::vector<INT8U> frame = Frame(10);
    // In an untagged frame, byte 14 is the low byte of the MMH segment length. The 60-byte frame
    // holds 60 − 22 = 38 bytes after the header.
    frame[14] = 38;
    LcmpFrame decoded;
    EXPECT_TRUE(LcmpFrameDecode(frame, decoded));
    frame[14] = 39;
    EXPECT_FALSE(LcmpFrameDecode(frame, decoded));
    // Setting the low nibble of byte 15 as well raises the claimed length to 0xFFF, far past the
    // frame's end.
    frame[14] = 0xFF, frame[15] = 0x0F | (frame[15] & 0xF0);  // 4095
    EXPECT_FALSE(LcmpFrameDecode(frame, decoded));

    std::vector<INT8U> whole = Frame(10);
    // Each cut ends before the 22-byte header is complete, inside the destination MAC, the
    // ethertype or the MMH.
    for (std::size_t cut : {0u, 6u, 13u, 14u, 21u}) {
        std::vector<INT8U> shortened(whole.begin(), whole.begin() + cut);
        EXPECT_FALSE(LcmpFrameDecode(shortened, decoded)) << cut;
    }
    std::vector<INT8U> tagged = Frame(10, {true, 1});
    // A tagged header needs 18 + 8 = 26 bytes, so 25 leaves the MMH one byte short.
    tagged.resize(25);  // tag present, MMH cut
    EXPECT_FALSE(LcmpFrameDecode(tagged, decoded));
    std::vector<INT8U> other = Frame(10);
    // Changing the second ethertype byte makes the frame some other protocol, which decode
    // rejects.
    other[13] = 0xE4;
    EXPECT_FALSE(LcmpFrameDecode(other, decoded));
}

// ---- Reassembly store ----

struct Store {
    // Starts empty. Size treats a null list as holding no messages.
    SegmentedFramesListPtr list;
    // Adds one segment and returns the message record it joined, while the test asserts the add
    // succeeded. kAnyInterface is the default link.
    SegmentedFrame* Add(INT8U seq, const INT8U* src, INT16U opcode, INT8U index, INT32U now,
                        std::vector<INT8U> bytes, int ifIndex = kAnyInterface) {
        SegmentedFrame* frame = nullptr;
        EXPECT_EQ(SegmentAdd(list, seq, src, opcode, bytes, index, now, &frame, ifIndex), LCMP_ERROR_NONE);
        return frame;
    }
    std::size_t Size() const { return list ? list->frames.size() : 0; }
};

TEST(LcmpReassembly, OutOfOrderWithDuplicatesJoinsInIndexOrder) {
    Store store;
    store.Add(1, kSrc, LCMP_READ_CNF, 2, 100, {0x22});
    SegmentedFrame* frame = store.Add(1, kSrc, LCMP_READ_CNF, 0, 101, {0x00, 0x01});
    EXPECT_EQ(frame->numSegmentsSaved, 2);
    // A second segment 0 keeps the first bytes and the timestamp of 101, not 102.
    frame = store.Add(1, kSrc, LCMP_READ_CNF, 0, 102, {0xEE});  // duplicate: ignored, not refreshed
    EXPECT_EQ(frame->numSegmentsSaved, 2);
    EXPECT_EQ(frame->timeStamp, 101u);
    frame = store.Add(1, kSrc, LCMP_READ_CNF, 1, 103, {0x11});
    ASSERT_EQ(frame->numSegmentsSaved, 3);
    std::vector<INT8U> joined;
    // Extraction joins segments by index, not by arrival, and removes the message from the store.
    ASSERT_EQ(FrameExtract(*store.list, frame, joined), LCMP_ERROR_NONE);
    EXPECT_EQ(HexString(joined.data(), joined.size()), "00 01 11 22");
    EXPECT_EQ(store.Size(), 0u);
}

// A message is keyed by sequence number, source MAC, opcode and interface. Changing any one of
// them starts a separate record.
TEST(LcmpReassembly, MessagesDifferingInAnyKeyAreCollectedApart) {
    const INT8U other[6] = {0x02, 0x74, 0x76, 0x44, 0x00, 0x09};
    Store store;
    SegmentedFrame* base = store.Add(7, kSrc, LCMP_READ_CNF, 0, 0, {1});
    SegmentedFrame* bySource = store.Add(7, other, LCMP_READ_CNF, 0, 0, {2});
    SegmentedFrame* byOpcode = store.Add(7, kSrc, LCMP_WRITE_CNF, 0, 0, {3});
    SegmentedFrame* bySeq = store.Add(8, kSrc, LCMP_READ_CNF, 0, 0, {4});
    // The same key on interface 2 is its own message.
    SegmentedFrame* byInterface = store.Add(7, kSrc, LCMP_READ_CNF, 1, 0, {6}, 2);  // another link
    EXPECT_EQ(store.Size(), 5u);
    EXPECT_NE(base, bySource);
    EXPECT_NE(base, byOpcode);
    EXPECT_NE(base, bySeq);
    EXPECT_NE(base, byInterface);
    // Only the low byte of the sequence number names a message.
    EXPECT_EQ(store.Add(static_cast<INT8U>(0x107), kSrc, LCMP_READ_CNF, 1, 0, {5}), base);
    std::vector<INT8U> joined;
    // Base now holds index 0 ({1}) and index 1 ({5}), which join to "01 05".
    ASSERT_EQ(FrameExtract(*store.list, base, joined), LCMP_ERROR_NONE);
    EXPECT_EQ(HexString(joined.data(), joined.size()), "01 05");
    EXPECT_EQ(store.Size(), 4u);
}

TEST(LcmpReassembly, StaleMessagesGoAt50Ms) {
    Store store;
    store.Add(1, kSrc, LCMP_READ_CNF, 0, 1000, {1});
    store.Add(2, kSrc, LCMP_READ_CNF, 0, 1000, {1});
    store.Add(2, kSrc, LCMP_READ_CNF, 1, 1020, {1});  // refreshed by its latest segment
    // At 1049, message 1 is 49 ms old and message 2 is 29 ms old, so both stay.
    SegmentedFramesListClean(store.list.get(), 1049);
    EXPECT_EQ(store.Size(), 2u);
    // At 1050, message 1 reaches 50 ms and goes. Message 2, refreshed at 1020, is only 30 ms old.
    SegmentedFramesListClean(store.list.get(), 1050);
    ASSERT_EQ(store.Size(), 1u);
    EXPECT_EQ(store.list->frames.front().numSeq, 2);
    // At 1070, message 2 reaches 50 ms since its latest segment.
    SegmentedFramesListClean(store.list.get(), 1070);
    EXPECT_EQ(store.Size(), 0u);
    // Ages are taken modulo 2^32 across the wrap of the clock.
    store.Add(3, kSrc, LCMP_READ_CNF, 0, 0xFFFFFFF0u, {1});
    // From 0xFFFFFFF0 to 0x20 is 0x10 + 0x20 = 48 ms, under the limit.
    SegmentedFramesListClean(store.list.get(), 0x00000020u);  // 48 ms later
    EXPECT_EQ(store.Size(), 1u);
    // 0x22 makes the age 50 ms, so the message goes.
    SegmentedFramesListClean(store.list.get(), 0x00000022u);
    EXPECT_EQ(store.Size(), 0u);
    // Destroying releases the list and leaves the pointer null.
    SegmentedFramesListDestroy(store.list);
    EXPECT_EQ(store.list, nullptr);
}

TEST(LcmpReassembly, AFloodOfUnfinishedMessagesStaysBounded) {
    constexpr unsigned kMessages = 2000;
    // Gives each message its own source MAC from i, so all 2000 keys differ even when the 8-bit
    // sequence numbers repeat.
    auto source = [](unsigned i) {
        return std::array<INT8U, 6>{0x02, 0, 0, 0, static_cast<INT8U>(i >> 8), static_cast<INT8U>(i)};
    };
    Store store;
    std::vector<INT8U> segment(1496, 0xAB);
    for (unsigned i = 0; i < kMessages; ++i) {
        // Fifteen segments (indices 0–14) each, never the sixteenth, so no message completes. Each
        // message is 1 ms newer than the last.
        for (INT8U index = 0; index < 15; ++index)
            store.Add(static_cast<INT8U>(i), source(i).data(), LCMP_READ_CNF, index, 5 + i, segment);
        // However many messages arrive, the store never holds more than kMaxSegmentedFrames.
        ASSERT_LE(store.Size(), kMaxSegmentedFrames);
    }
    // The newest message survived the flood and completes.
    SegmentedFrame* frame = store.Add(static_cast<INT8U>(kMessages - 1), source(kMessages - 1).data(),
                                      LCMP_READ_CNF, 15, 5 + kMessages, segment);
    // Index 15 joins the stored fifteen, so the newest message was kept through the flood.
    EXPECT_EQ(frame->numSegmentsSaved, 16);
}

// The receive thread's step over whole frames, with callbacks in the real registry.
struct Delivery {
    std::vector<std::vector<INT8U>> messages;
};

// Copies each delivered message into the Delivery passed as the callback's user data.
void Record(INT8U*, t_lcmpOpcodeType, INT8U* data, INT16U length, void* sink) {
    static_cast<Delivery*>(sink)->messages.emplace_back(data, data + length);
}

TEST(LcmpReceive, SegmentedMessagesAreDeliveredOnceWhole) {
    Delivery delivery;
    // Registers for read confirms from kSrc, the source and opcode Frame writes.
    t_lcmpCallback* handle = LCMPCallBackInstall(Record, kSrc, LCMP_READ_CNF, &delivery);
    ASSERT_NE(handle, nullptr);
    SegmentedFramesListPtr store;
    // Frame f0 is segment 0 of 1496 bytes and f1 is segment 1 of 4 bytes, both with last index 1.
    // Only f1 is tagged.
    std::vector<INT8U> f0 = Frame(1496, {}, 1, 0), f1 = Frame(4, {true, 7}, 1, 1);
    ReceivedFrameProcess(store, f1, 10);
    // The repeated f1 is a duplicate, and segment 0 is still missing, so nothing is delivered.
    ReceivedFrameProcess(store, f1, 11);
    EXPECT_TRUE(delivery.messages.empty());
    ReceivedFrameProcess(store, f0, 12);
    ASSERT_EQ(delivery.messages.size(), 1u);
    // 1496 + 4 = 1500 bytes, joined and handed over once.
    EXPECT_EQ(delivery.messages[0].size(), 1500u);
    // A single-segment frame skips the store and is delivered at once.
    std::vector<INT8U> whole = Frame(3);
    ReceivedFrameProcess(store, whole, 13);
    ASSERT_EQ(delivery.messages.size(), 2u);
    EXPECT_EQ(HexString(delivery.messages[1].data(), 3), "00 01 02");
    // A lone segment ages out when a later frame arrives 50 ms on.
    ReceivedFrameProcess(store, f0, 20);
    // f0 alone waits in the store for segment 1.
    EXPECT_EQ(store->frames.size(), 1u);
    // 70 − 20 = 50 ms, so processing this frame ages out the lone f0.
    ReceivedFrameProcess(store, whole, 70);
    EXPECT_EQ(store->frames.size(), 0u);
    EXPECT_EQ(LCMPCallBackUninstall(handle), LCMP_ERROR_NONE);
}

// ---- Callback registry ----

struct Calls {
    std::vector<int> order;
};
struct Tagged {
    Calls* calls;
    int id;
};
// Records which registration ran by pushing its id into the shared Calls.
void Note(INT8U*, t_lcmpOpcodeType, INT8U*, INT16U, void* data) {
    auto* tagged = static_cast<Tagged*>(data);
    tagged->calls->order.push_back(tagged->id);
}

TEST(LcmpCallbacks, MatchingCallbacksRunNewestFirst) {
    const INT8U other[6] = {0x02, 0, 0, 0, 0, 9};
    Calls calls;
    // Ids follow install order, so id 5 is the newest registration.
    Tagged anySource{&calls, 1}, fromSrc{&calls, 2}, fromOther{&calls, 3}, otherOpcode{&calls, 4},
        newest{&calls, 5};
    // A null source matches any sender. Only the opcode must agree.
    t_lcmpCallback* handles[] = {
        LCMPCallBackInstall(Note, nullptr, LCMP_READ_CNF, &anySource),
        LCMPCallBackInstall(Note, kSrc, LCMP_READ_CNF, &fromSrc),
        LCMPCallBackInstall(Note, other, LCMP_READ_CNF, &fromOther),
        LCMPCallBackInstall(Note, nullptr, LCMP_WRITE_CNF, &otherOpcode),
        LCMPCallBackInstall(Note, nullptr, LCMP_READ_CNF, &newest),
    };
    INT8U data[1] = {0};
    CallbacksExecute(kSrc, LCMP_READ_CNF, data, 1);
    // For kSrc, id 3 (other source) and id 4 (write confirm) do not match. The rest run newest
    // first: 5, 2, 1.
    EXPECT_EQ(calls.order, (std::vector<int>{5, 2, 1}));
    calls.order.clear();
    CallbacksExecute(other, LCMP_READ_CNF, data, 1);
    EXPECT_EQ(calls.order, (std::vector<int>{5, 3, 1}));
    EXPECT_EQ(LCMPCallBackUninstall(handles[4]), LCMP_ERROR_NONE);
    calls.order.clear();
    // With id 5 removed, id 4 is the only registration for write confirms.
    CallbacksExecute(kSrc, LCMP_WRITE_CNF, data, 1);
    EXPECT_EQ(calls.order, (std::vector<int>{4}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LCMPCallBackUninstall(handles[i]), LCMP_ERROR_NONE);
    calls.order.clear();
    CallbacksExecute(kSrc, LCMP_READ_CNF, data, 1);
    EXPECT_TRUE(calls.order.empty());
    // Uninstalling a null handle is an argument error.
    EXPECT_EQ(LCMPCallBackUninstall(nullptr), LCMP_ERROR_BAD_ARGS);
}

TEST(LcmpCallbacks, AnExchangeHearsOnlyItsOwnInterface) {
    Calls calls;
    Tagged onTwo{&calls, 2}, anywhere{&calls, 0};
    t_lcmpCallback* handles[] = {
        CallbackInstallOnInterface(Note, kSrc, LCMP_READ_CNF, &onTwo, 2),
        LCMPCallBackInstall(Note, kSrc, LCMP_READ_CNF, &anywhere),
    };
    INT8U data[1] = {0};
    // The message is heard on interface 2, then 3, then with no interface.
    for (int heardOn : {2, 3, kAnyInterface}) CallbacksExecute(kSrc, LCMP_READ_CNF, data, 1, heardOn);
    // On interface 2 both run, the newer any-interface one first. On 3 and with no interface, only
    // the any-interface registration runs.
    EXPECT_EQ(calls.order, (std::vector<int>{0, 2, 0, 0}));
    for (t_lcmpCallback* handle : handles) EXPECT_EQ(LCMPCallBackUninstall(handle), LCMP_ERROR_NONE);
}

TEST(LcmpSettings, VlanArgumentsAreCheckedBeforeAnythingChanges) {
    struct Case {
        BOOLEAN enable;
        INT16U vid;
        INT8U pcp;
        t_lcmpErrorCode result;
    } cases[] = {
        {TRUE, 4095, 0, LCMP_ERROR_BAD_ARGS}, {TRUE, 10, 8, LCMP_ERROR_BAD_ARGS},
        {TRUE, 4094, 7, LCMP_ERROR_NONE},     {TRUE, 0, 3, LCMP_ERROR_NONE},
        {FALSE, 4095, 9, LCMP_ERROR_NONE},
    };
    // When enabling, VLAN 4095 and priority 8 are out of range. When disabling, the values are not
    // checked.
    for (const Case& c : cases) EXPECT_EQ(LCMPVLANConfigure(c.enable, c.vid, c.pcp), c.result);
    // Socket init with a null argument is refused.
    EXPECT_EQ(LCMPSocketInit(nullptr), LCMP_ERROR_BAD_ARGS);
    EXPECT_EQ(LCMPLibVersionGet(), 0x00020027u);
    EXPECT_EQ(LCMPSleep(1), 0u);
}

TEST(LcmpSend, RefusesMoreThanSixteenSegmentsBeforeTouchingTheSocket) {
    // 23936 is 16 × 1496.
    std::vector<INT8U> payload(23936);
    INT16U seq = 0xBEEF;
    testing::internal::CaptureStderr();
    // The oversized payload is refused with a stderr warning.
    EXPECT_EQ(LCMPPacketSend(kDst, LCMP_READ_REQ, 23936, payload.data(), &seq), LCMP_ERROR_SENDTO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: LCMPPacketSend: num_segments = 23936/1496 = 16 > 16!\n");
    // The sequence number is unchanged, so the refusal comes before one is taken.
    EXPECT_EQ(seq, 0xBEEF);
    testing::internal::CaptureStderr();
    // A 10-byte payload passes the size check and stops at the closed socket.
    EXPECT_EQ(LCMPPacketSend(kDst, LCMP_READ_REQ, 10, payload.data(), &seq),
              LCMP_ERROR_SOCKET_NOT_OPENED);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Warning: LCMPPacketSegmentSend: Socket not opened\n"),
              std::string::npos);
}

}  // namespace
