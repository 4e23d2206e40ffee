// SPDX-License-Identifier: MIT
// Inside the LCMP link: the frame and header codec, the reassembly store and the per-frame step of
// the receive thread, open to the unit tests and the fuzz targets (never to other modules).
#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <memory>
#include <span>
#include <vector>

#include "LCMP_socket.h"

namespace torav::lcmp {

inline constexpr std::size_t kEthHeaderLength = 14;
inline constexpr std::size_t kVlanTagLength = 4;
inline constexpr std::size_t kMinEthPayload = 46;
inline constexpr INT16U kTpidVlan = 0x8100;

// The management message header, decoded.
struct Mmh {
    INT16U segmentLength = 0;  // 12 bits
    INT16U opcode = 0;         // 12 bits
    INT8U lastIndex = 0;       // 4 bits
    INT8U segmentIndex = 0;    // 4 bits
    INT16U numSeq = 0;
};

void MmhEncode(const Mmh& mmh, INT8U out[LCMP_MMH_LENGTH]);
Mmh MmhDecode(const INT8U in[LCMP_MMH_LENGTH]);

// One received LCMP frame. `segment` views the frame's buffer.
struct LcmpFrame {
    std::array<INT8U, 6> dstMAC{};
    std::array<INT8U, 6> srcMAC{};
    bool tagged = false;
    INT16U tci = 0;
    Mmh mmh;
    std::span<INT8U> segment;
};

// False for anything that is not a whole LCMP frame: too short for the headers, another ethertype,
// or an MMH that declares more segment bytes than the frame holds (nothing past the received bytes
// is ever looked at).
bool LcmpFrameDecode(std::span<INT8U> frame, LcmpFrame& out);

// Writes one frame (destination, source, tag when `tci` is set, ethertype, MMH, segment, zero
// padding) into `out`; returns its length, or 0 when `out` is too small or the segment too long.
struct VlanTag {
    bool enabled = false;
    INT16U tci = 0;
};
std::size_t LcmpFrameEncode(std::span<INT8U> out, const INT8U dstMAC[6], const INT8U srcMAC[6],
                            VlanTag tag, const INT8U mmh[LCMP_MMH_LENGTH],
                            std::span<const INT8U> segment);

// ---- Reassembly store ----

struct Segment {
    INT8U numSegment = 0;
    std::vector<INT8U> value;
};

// One message being collected, identified by (low byte of the sequence number, source, opcode,
// interface): segments heard on another interface never join it.
struct SegmentedFrame {
    INT8U numSeq = 0;
    int ifIndex = 0;
    std::array<INT8U, 6> srcMAC{};
    INT16U opcode = 0;
    INT32U timeStamp = 0;           // creation, then the latest accepted segment (ms)
    std::vector<Segment> segments;  // ascending numSegment
    INT8U numSegmentsSaved = 0;
};

// Messages in arrival order. At most kMaxSegmentedFrames are collected at once: a new message
// beyond that evicts the one whose latest segment is the oldest, so a flood of messages that
// never complete holds at most kMaxSegmentedFrames * 16 segments of at most 1500 bytes.
struct SegmentedFramesList {
    std::list<SegmentedFrame> frames;
};
using SegmentedFramesListPtr = std::unique_ptr<SegmentedFramesList>;

inline constexpr std::size_t kMaxSegmentedFrames = 64;
inline constexpr INT32U kSegmentMaxAgeMs = 49;  // older than this is stale: 50 ms or more

t_lcmpErrorCode SegmentAdd(SegmentedFramesListPtr& list, INT8U numSeq, const INT8U* srcMAC,
                           INT16U opcode, std::span<const INT8U> value, INT8U numSegment,
                           INT32U now, SegmentedFrame** segmentedFrame, int ifIndex = 0);
// Joins the message's segments in index order into `joined` and removes the message from the
// store. A message whose joined copy cannot be allocated is removed all the same
// (LCMP_ERROR_MALLOC): it could never be delivered.
t_lcmpErrorCode FrameExtract(SegmentedFramesList& list, SegmentedFrame* frame,
                             std::vector<INT8U>& joined);
t_lcmpErrorCode SegmentedFramesListClean(SegmentedFramesList* list, INT32U now);
t_lcmpErrorCode SegmentedFramesListDestroy(SegmentedFramesListPtr& list);

// ---- Send side ----

// The segments of a message: calls `segment(mmh, bytes)` for each, in index order, with its encoded
// header; stops at the first result other than LCMP_ERROR_NONE and returns it. The caller has
// checked that the message fits LCMP_MAX_SEGMENTS segments.
template <typename Segment>
t_lcmpErrorCode MessageSegmentsEach(INT16U opcode, INT16U numSeq, std::span<const INT8U> message,
                                    Segment segment) {
    const std::size_t last = message.size() / LCMP_MAX_SEGMENT_LENGTH;
    for (std::size_t i = 0, offset = 0; i <= last; ++i) {
        const std::size_t length = i < last ? LCMP_MAX_SEGMENT_LENGTH : message.size() - offset;
        Mmh mmh;
        mmh.segmentLength = static_cast<INT16U>(length);
        mmh.opcode = opcode;
        mmh.lastIndex = static_cast<INT8U>(last);
        mmh.segmentIndex = static_cast<INT8U>(i);
        mmh.numSeq = numSeq;
        INT8U header[LCMP_MMH_LENGTH];
        MmhEncode(mmh, header);
        const t_lcmpErrorCode result = segment(header, message.subspan(offset, length));
        if (result != LCMP_ERROR_NONE) return result;
        offset += length;
    }
    return LCMP_ERROR_NONE;
}

// ---- Receive side ----

// The interface a frame was heard on, as the kernel numbers interfaces; kAnyInterface where the
// wire hears only the link's own interface (the libpcap build), and, for a callback, "every one".
inline constexpr int kAnyInterface = 0;

// A whole message as one received frame completes it.
struct ReceivedMessage {
    std::array<INT8U, 6> srcMAC{};
    int ifIndex = kAnyInterface;
    INT16U opcode = 0;
    std::span<INT8U> data;     // the frame's own segment, or `joined`
    std::vector<INT8U> joined;  // the segments of a segmented message, in index order
};

// True when `frame` is an unsegmented message or the segment that completes a segmented one; the
// other segments are collected in `store`. False for anything that is not a whole LCMP frame.
bool ReceivedMessageTake(SegmentedFramesListPtr& store, std::span<INT8U> frame, INT32U now,
                         ReceivedMessage& out, int ifIndex = kAnyInterface);

// What the receive thread does with one received frame: take a whole message out of it, deliver it
// to the installed callbacks, then age the store.
void ReceivedFrameProcess(SegmentedFramesListPtr& store, std::span<INT8U> frame, INT32U now,
                          int ifIndex = kAnyInterface);

// Runs the installed callbacks that match, newest first, under the registry lock: a callback
// installed for one interface sees only messages heard on it.
void CallbacksExecute(const INT8U* srcMAC, INT16U opcode, INT8U* data, INT16U length,
                      int ifIndex = kAnyInterface);

// LCMPCallBackInstall for the messages heard on interface `ifIndex` only (kAnyInterface: all).
t_lcmpCallback* CallbackInstallOnInterface(t_lcmpCallbackFunction callback, const INT8U* srcMAC,
                                           t_lcmpOpcodeType opcodeFilter, const void* callbackData,
                                           int ifIndex);

// The interface the link sends on, as received frames report it: kAnyInterface when the wire hears
// that interface only, -1 when it cannot be told (then nothing is sent either).
int LinkInterfaceIndex();

}  // namespace torav::lcmp
