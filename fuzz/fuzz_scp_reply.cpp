// SPDX-License-Identifier: MIT
// SCP reply frames as a device (or anything on the segment) may send them: the frame checks, the
// decipherment, the padding walk carried across the frames of one reply, the CRC check, and the
// reading of the accumulated items into texts and into types.
//
// Input: one flags byte, then frames, each preceded by its 16-bit big-endian length.
//   bit 0: replies keyed with SHA-256 key material, bit 1: with legacy key material (bit 0 wins)
//   bit 2: each frame is a whole Ethernet frame as received; otherwise it is an SCP payload that
//          the harness wraps in a reply of the awaited exchange: with bit 3 correctly padded,
//          CRC'd and enciphered (so that the items reach the readers), else with its bytes as
//          header and payload as they come
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_io.h"
#include "crc32.h"
#include "scp_client_private.h"
#include "triple_des.h"

namespace {

using namespace torav::scp;

constexpr INT8U kHost[6] = {0x02, 0x74, 0x76, 0x48, 0x00, 0x01};
constexpr INT8U kDevice[6] = {0x02, 0x74, 0x76, 0x44, 0x00, 0x01};
constexpr INT8U kOp = 0x42;

std::vector<INT8U> Wrap(std::span<const INT8U> chunk, INT8U seq, const INT8U* key, bool valid) {
    std::vector<INT8U> frame(kFrameHeaderSize + kMessageHeaderSize);
    torav::ByteWriter out(frame);
    out.WriteBytes(kHost);
    out.WriteBytes(kDevice);
    out.WriteBe16(0);
    out.WriteBytes(kSnap);
    if (valid) {
        std::vector<INT8U> payload(chunk.begin(), chunk.end());
        if (key != nullptr) payload.resize((payload.size() + 7) / 8 * 8, kPaddingByte);
        if (payload.size() > kMaxPayloadSize) payload.resize(kMaxPayloadSize / 8 * 8);
        const INT32U crc = crc32(payload.data(), static_cast<INT32U>(payload.size()), kCrcStart);
        if (key != nullptr) DES3CBCCipher(payload.data(), static_cast<INT32S>(payload.size()), key);
        out.WriteU8(SCP_MSG_GETP_CNF);
        out.WriteU8(1);
        out.WriteU8(0);
        out.WriteU8(kOp);
        out.WriteU8(seq);
        out.WriteU8(0);
        out.WriteBe16(0);
        out.WriteBe16(static_cast<INT16U>(payload.size()));
        out.WriteBe32(crc);
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    }
    frame.resize(kFrameHeaderSize);
    frame.insert(frame.end(), chunk.begin(), chunk.end());
    if (frame.size() > kFrameHeaderSize + 4) {
        frame[kFrameHeaderSize + 3] = kOp;
        frame[kFrameHeaderSize + 4] = seq;
    }
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    torav::ByteReader in(data, size);
    INT8U flags = 0;
    if (!in.ReadU8(flags)) return 0;
    static std::array<INT8U, kKeySize> shaKey{}, legacyKey{};
    static const bool keysMade = [] {
        const INT8U password[] = "fuzz";
        get_key(password, shaKey.data(), FALSE);
        get_key(password, legacyKey.data(), TRUE);
        return true;
    }();
    (void)keysMade;
    const INT8U* key = (flags & 1) ? shaKey.data() : (flags & 2) ? legacyKey.data() : nullptr;
    const bool wholeFrames = flags & 4;
    const bool valid = flags & 8;

    std::vector<INT8U> items;
    std::array<INT8U, kMaxMessageSize> message{};
    INT32U carried = 0;
    INT8U seq = 1;
    INT16U length = 0;
    std::span<const INT8U> chunk;
    while (in.ReadBe16(length) && in.ReadView(std::min<std::size_t>(length, in.Remaining()), chunk)) {
        const std::vector<INT8U> frame =
            wholeFrames ? std::vector<INT8U>(chunk.begin(), chunk.end()) : Wrap(chunk, seq, key, valid);
        if (frame.size() > kMaxFrameSize) continue;
        INT32U itemsLength = 0;
        const ScpFrameVerdict verdict =
            ScpReplyFrameDecode(frame, kHost, kDevice, kOp, seq, key, carried, message.data(), &itemsLength);
        if (verdict != ScpFrameVerdict::Accepted) continue;
        if (itemsLength > kMaxPayloadSize) __builtin_trap();
        if (items.size() + itemsLength > kWorkBufferSize) break;
        items.insert(items.end(), message.begin() + kMessageHeaderSize,
                     message.begin() + kMessageHeaderSize + itemsLength);
        ++seq;
    }

    static std::vector<INT8U> text(kWorkBufferSize);
    INT32U written = 0;
    parse_scp_info_msg(items.data(), static_cast<INT32U>(items.size()), text.data(),
                       static_cast<INT32U>(text.size()), &written, FALSE);
    if (written > text.size()) __builtin_trap();
    parse_scp_info_msg(items.data(), static_cast<INT32U>(items.size()), text.data(),
                       static_cast<INT32U>(text.size()), &written, TRUE);
    if (written > text.size()) __builtin_trap();
    return 0;
}
