// SPDX-License-Identifier: MIT
// LCMP frames and their management message header, and the reassembly store of segmented
// messages that the receive thread feeds.
#include <algorithm>
#include <cstring>
#include <new>

#include "LCMP_link_private.h"
#include "byte_io.h"

namespace torav::lcmp {

// Writes eight bytes: the 24-bit word, a zero byte, the index byte, the sequence number and a
// fixed 0x10.
void MmhEncode(const Mmh& mmh, INT8U out[LCMP_MMH_LENGTH]) {
    // Bytes 0-2: a little-endian 24-bit word, segment length in bits 0-11, opcode in 12-23.
    const INT32U word = (INT32U(mmh.segmentLength) & 0xFFFu) | (INT32U(mmh.opcode) & 0xFFFu) << 12;
    ByteWriter writer(out, LCMP_MMH_LENGTH);
    writer.WriteU8(static_cast<INT8U>(word));
    writer.WriteU8(static_cast<INT8U>(word >> 8));
    writer.WriteU8(static_cast<INT8U>(word >> 16));
    writer.WriteU8(0);
    // The segment index goes in the high nibble and the last index in the low nibble. Only 16
    // segments can be numbered.
    writer.WriteU8(static_cast<INT8U>((mmh.segmentIndex & 0x0F) << 4 | (mmh.lastIndex & 0x0F)));
    writer.WriteLe16(mmh.numSeq);
    writer.WriteU8(0x10);
}

Mmh MmhDecode(const INT8U in[LCMP_MMH_LENGTH]) {
    ByteReader reader(in, LCMP_MMH_LENGTH);
    INT8U b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0;
    Mmh mmh;
    // Bytes 3 and 7 are read past or left unread; MmhDecode does not check them.
    reader.ReadU8(b0);
    reader.ReadU8(b1);
    reader.ReadU8(b2);
    reader.ReadU8(b3);
    reader.ReadU8(b4);
    reader.ReadLe16(mmh.numSeq);
    const INT32U word = INT32U(b0) | INT32U(b1) << 8 | INT32U(b2) << 16;
    mmh.segmentLength = static_cast<INT16U>(word & 0xFFFu);
    mmh.opcode = static_cast<INT16U>(word >> 12);
    mmh.lastIndex = b4 & 0x0F;
    mmh.segmentIndex = b4 >> 4;
    return mmh;
}

bool LcmpFrameDecode(std::span<INT8U> frame, LcmpFrame& out) {
    ByteReader reader(frame);
    INT16U type = 0;
    if (!reader.ReadBytes(out.dstMAC) || !reader.ReadBytes(out.srcMAC) || !reader.ReadBe16(type))
        return false;
    // An 802.1Q tag (TPID 0x8100) pushes the ethertype four bytes further, so the real ethertype
    // is read after the TCI.
    out.tagged = type == kTpidVlan;
    out.tci = 0;
    if (out.tagged && (!reader.ReadBe16(out.tci) || !reader.ReadBe16(type))) return false;
    if (type != LCMP_ETHERTYPE) return false;
    INT8U header[LCMP_MMH_LENGTH];
    if (!reader.ReadBytes(header)) return false;
    out.mmh = MmhDecode(header);
    // The MMH length is the peer's claim; it must fit in what was received.
    if (!reader.CanRead(out.mmh.segmentLength)) return false;
    // The segment views the caller's buffer and is not copied; it is valid only while that buffer
    // is. Bytes after segmentLength, such as Ethernet padding, are ignored.
    out.segment = frame.subspan(reader.Position(), out.mmh.segmentLength);
    return true;
}

std::size_t LcmpFrameEncode(std::span<INT8U> out, const INT8U dstMAC[6], const INT8U srcMAC[6],
                            VlanTag tag, const INT8U mmh[LCMP_MMH_LENGTH],
                            std::span<const INT8U> segment) {
    if (segment.size() > LCMP_MAX_SEGMENT_LENGTH) return 0;
    ByteWriter writer(out);
    bool ok = writer.WriteBytes({dstMAC, 6}) && writer.WriteBytes({srcMAC, 6});
    if (tag.enabled) ok = ok && writer.WriteBe16(kTpidVlan) && writer.WriteBe16(tag.tci);
    ok = ok && writer.WriteBe16(LCMP_ETHERTYPE) && writer.WriteBytes({mmh, LCMP_MMH_LENGTH}) &&
         writer.WriteBytes(segment);
    const std::size_t payload = LCMP_MMH_LENGTH + segment.size();
    // Short frames are zero-padded so the MMH and segment reach the 46-byte Ethernet minimum
    // payload. For example, a 20-byte segment plus the MMH gives 28 bytes, so 18 zeros are added.
    if (payload < kMinEthPayload) ok = ok && writer.Fill(0, kMinEthPayload - payload);
    return ok ? writer.Position() : 0;
}

// ---- Reassembly store ----

namespace {

SegmentedFrame* SegmentedFrameOpen(SegmentedFramesList& list, INT8U numSeq, const INT8U* srcMAC,
                                   INT16U opcode, INT32U now, int ifIndex) {
    // A message is matched on all four keys, so the same sequence number from another source,
    // opcode or interface opens a separate entry.
    for (SegmentedFrame& frame : list.frames) {
        if (frame.numSeq == numSeq && frame.opcode == opcode && frame.ifIndex == ifIndex &&
            std::memcmp(frame.srcMAC.data(), srcMAC, 6) == 0)
            return &frame;
    }
    if (list.frames.size() >= kMaxSegmentedFrames) {
        // Full: the message that has waited longest since its latest segment makes room.
        auto stalest = std::max_element(
            list.frames.begin(), list.frames.end(), [now](const auto& a, const auto& b) {
                // Ages are computed in unsigned 32-bit arithmetic, so a clock that wraps still
                // gives the right age. For example, now 5 and timeStamp 0xFFFFFFFE give an age of
                // 7.
                return INT32U(now - a.timeStamp) < INT32U(now - b.timeStamp);
            });
        list.frames.erase(stalest);
    }
    SegmentedFrame& created = list.frames.emplace_back();
    created.numSeq = numSeq;
    created.ifIndex = ifIndex;
    std::memcpy(created.srcMAC.data(), srcMAC, 6);
    created.opcode = opcode;
    created.timeStamp = now;
    return &created;
}

}  // namespace

t_lcmpErrorCode SegmentAdd(SegmentedFramesListPtr& list, INT8U numSeq, const INT8U* srcMAC,
                           INT16U opcode, std::span<const INT8U> value, INT8U numSegment,
                           INT32U now, SegmentedFrame** segmentedFrame, int ifIndex) {
    if (srcMAC == nullptr || segmentedFrame == nullptr) return LCMP_ERROR_BAD_ARGS;
    try {
        // The store is created on the first segment that needs it.
        if (!list) list = std::make_unique<SegmentedFramesList>();
        SegmentedFrame* frame = SegmentedFrameOpen(*list, numSeq, srcMAC, opcode, now, ifIndex);
        *segmentedFrame = frame;
        auto at = std::find_if(frame->segments.begin(), frame->segments.end(),
                               [numSegment](const Segment& s) { return s.numSegment >= numSegment; });
        // A repeated segment index is accepted without replacing the stored bytes or refreshing
        // the timestamp, so retransmissions neither change the message nor keep it alive. The
        // frame pointer is still reported to the caller.
        if (at != frame->segments.end() && at->numSegment == numSegment) return LCMP_ERROR_NONE;
        Segment segment;
        segment.numSegment = numSegment;
        segment.value.assign(value.begin(), value.end());
        // Inserting before the first index that is not smaller keeps segments in ascending order,
        // so FrameExtract can join them in sequence.
        frame->segments.insert(at, std::move(segment));
        frame->numSegmentsSaved = static_cast<INT8U>(frame->segments.size());
        frame->timeStamp = now;
        return LCMP_ERROR_NONE;
    } catch (const std::bad_alloc&) {
        return LCMP_ERROR_MALLOC;
    }
}

t_lcmpErrorCode FrameExtract(SegmentedFramesList& list, SegmentedFrame* frame,
                             std::vector<INT8U>& joined) {
    // The message is located by address; a pointer that is no longer in the store gives
    // LCMP_ERROR_BAD_ARGS and nothing is changed.
    auto it = std::find_if(list.frames.begin(), list.frames.end(),
                           [frame](const SegmentedFrame& f) { return &f == frame; });
    if (it == list.frames.end()) return LCMP_ERROR_BAD_ARGS;
    t_lcmpErrorCode result = LCMP_ERROR_NONE;
    try {
        std::size_t total = 0;
        for (const Segment& s : it->segments) total += s.value.size();
        joined.clear();
        joined.reserve(total);
        for (const Segment& s : it->segments) joined.insert(joined.end(), s.value.begin(), s.value.end());
    } catch (const std::bad_alloc&) {
        joined.clear();
        result = LCMP_ERROR_MALLOC;
    }
    list.frames.erase(it);
    return result;
}

t_lcmpErrorCode SegmentedFramesListClean(SegmentedFramesList* list, INT32U now) {
    if (list == nullptr) return LCMP_ERROR_NONE;
    // Removes messages with no accepted segment for 50 ms or more, using the same wrap-safe age as
    // eviction.
    list->frames.remove_if(
        [now](const SegmentedFrame& f) { return INT32U(now - f.timeStamp) > kSegmentMaxAgeMs; });
    return LCMP_ERROR_NONE;
}

t_lcmpErrorCode SegmentedFramesListDestroy(SegmentedFramesListPtr& list) {
    list.reset();
    return LCMP_ERROR_NONE;
}

bool ReceivedMessageTake(SegmentedFramesListPtr& store, std::span<INT8U> frame, INT32U now,
                         ReceivedMessage& out, int ifIndex) {
    LcmpFrame decoded;
    if (!LcmpFrameDecode(frame, decoded)) return false;
    out.srcMAC = decoded.srcMAC;
    out.ifIndex = ifIndex;
    out.opcode = decoded.mmh.opcode;
    // A last index of 0 marks an unsegmented message, which is delivered straight from the frame
    // without touching the store.
    if (decoded.mmh.lastIndex == 0) {
        out.data = decoded.segment;
        return true;
    }
    SegmentedFrame* message = nullptr;
    // Only the low byte of the sequence number identifies a stored message.
    if (SegmentAdd(store, static_cast<INT8U>(decoded.mmh.numSeq), decoded.srcMAC.data(), decoded.mmh.opcode,
                   decoded.segment, decoded.mmh.segmentIndex, now, &message, ifIndex) != LCMP_ERROR_NONE ||
        message->numSegmentsSaved != decoded.mmh.lastIndex + 1)
        return false;
    out.joined.clear();
    if (FrameExtract(*store, message, out.joined) != LCMP_ERROR_NONE) return false;
    // data now views out.joined, so it stays valid only while out itself is not destroyed.
    out.data = out.joined;
    return true;
}

void ReceivedFrameProcess(SegmentedFramesListPtr& store, std::span<INT8U> frame, INT32U now,
                          int ifIndex) {
    ReceivedMessage message;
    if (ReceivedMessageTake(store, frame, now, message, ifIndex))
        CallbacksExecute(message.srcMAC.data(), message.opcode, message.data.data(),
                         static_cast<INT16U>(message.data.size()), message.ifIndex);
    // Aging runs after every frame, whether or not it was LCMP, so stale partial messages are
    // cleared as traffic arrives.
    SegmentedFramesListClean(store.get(), now);
}

}  // namespace torav::lcmp
