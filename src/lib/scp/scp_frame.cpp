// SPDX-License-Identifier: MIT
// SCP frame codec: framing, CRC, 0xE6 padding, encipherment and the checks on received frames.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "byte_io.h"
#include "crc32.h"
#include "legacy_hash.h"
#include "scp_client_private.h"
#include "secure_wipe.h"
#include "sha2_protocol_pub.h"
#include "triple_des.h"

namespace torav::scp {

namespace {

// Position of the next item header carried from one deciphered reply frame to the next of the
// same reply.
INT32U staticPaddingPosition = 0;

INT32U PaddedLength(INT32U length) { return (length + kCipherBlock - 1) / kCipherBlock * kCipherBlock; }

// Header and payload of a request message; the payload is already padded when it is to be
// enciphered. 0 when it does not fit.
INT32U ComposeMessage(INT8U* scp_msg, const INT8U* payload, INT32U payload_length, INT8U code, INT8U op_number,
                      const INT8U* key) {
    std::memset(scp_msg, 0, kMaxMessageSize);
    if (payload_length > kMaxPayloadSize) return 0;
    ByteWriter out(scp_msg, kMaxMessageSize);
    out.WriteU8(code);
    out.WriteU8(1);  // protocol constant
    out.WriteU8(0);
    out.WriteU8(op_number);
    out.WriteU8(1);  // seq_number: a request is one frame
    out.WriteU8(0);  // last_item
    out.WriteBe16(0);
    out.WriteBe16(static_cast<INT16U>(payload_length));
    out.WriteBe32(crc32(payload, payload_length, kCrcStart));
    out.WriteBytes({payload, payload_length});
    if (key != nullptr) scpClientImprovedEncipher(scp_msg + kMessageHeaderSize, payload_length, key);
    return kMessageHeaderSize + payload_length;
}

// Pads in place to whole cipher blocks; the caller's buffer has room for kCipherBlock - 1 more.
INT32U Pad(INT8U* data, INT32U length) {
    const INT32U padded = PaddedLength(length);
    std::fill(data + length, data + padded, kPaddingByte);
    return padded;
}

bool SameMac(std::span<const INT8U> a, const INT8U* b) { return std::equal(a.begin(), a.end(), b); }

}  // namespace

void get_key(const INT8U* password, INT8U* key, BOOLEAN scpLegacyHash) {
    const INT8U empty = 0;
    if (password == nullptr) password = &empty;
    const auto length = static_cast<INT32U>(std::strlen(reinterpret_cast<const char*>(password)));
    if constexpr (kScpLegacyKeyOnly) {
        LegacyHash(key, password, length);  // scpClientDefaultHash
    } else if (scpLegacyHash) {
        LegacyHash(key, password, length);
    } else {
        // The hash's own context holds the password in its block buffer and the digest in its
        // state: it is ours, so that it is wiped before its frame is left.
        sha2_context context;
        const torav::WipeOnExit wipeContext(context);
        sha2_starts(&context);
        const INT8U* rest = password;
        for (INT32U left = length; left > 0;) {
            const INT32U piece = std::min<INT32U>(left, INT32_MAX);
            sha2_update(&context, rest, static_cast<int>(piece));
            rest += piece;
            left -= piece;
        }
        sha2_finish(&context, key);
    }
}

t_scpErrorCode scpClientImprovedEncipher(INT8U* data, INT32U length, const INT8U* key) {
    if (length > static_cast<INT32U>(INT32_MAX)) return SCP_ERROR_BAD_ARGS;
    return DES3CBCCipher(data, static_cast<INT32S>(length), key) == 0 ? SCP_ERROR_NONE : SCP_ERROR_BAD_ARGS;
}

t_scpErrorCode scpClientImprovedDecipher(INT8U* data, INT32U length, const INT8U* key) {
    if (length > static_cast<INT32U>(INT32_MAX)) return SCP_ERROR_BAD_ARGS;
    return DES3CBCDecipher(data, static_cast<INT32S>(length), key) == 0 ? SCP_ERROR_NONE : SCP_ERROR_BAD_ARGS;
}

INT32U compose_scp_set_msg(INT8U* scp_msg, INT8U* data, INT8U op_number, INT32U data_length, const INT8U* key,
                           BOOLEAN factory, BOOLEAN set_private) {
    // A padded payload beyond one frame is refused before the caller's data is touched.
    if (PaddedLength(data_length) > kMaxPayloadSize) {
        std::memset(scp_msg, 0, kMaxMessageSize);
        return 0;
    }
    const INT32U padded = Pad(data, data_length);
    const INT8U code = factory ? SCP_MSG_FACTORY_RESET_REQ : set_private ? SCP_MSG_SETP_REQ : SCP_MSG_SET_REQ;
    return ComposeMessage(scp_msg, data, padded, code, op_number, key);
}

INT32U compose_scp_get_msg(INT8U* scp_msg, INT8U* data, INT8U op_number, INT32U data_length, BOOLEAN get_private,
                           const INT8U* key) {
    if (!get_private) return ComposeMessage(scp_msg, data, data_length, SCP_MSG_GET_REQ, op_number, nullptr);
    if (PaddedLength(data_length) > kMaxPayloadSize) {
        std::memset(scp_msg, 0, kMaxMessageSize);
        return 0;
    }
    const INT32U padded = Pad(data, data_length);
    return ComposeMessage(scp_msg, data, padded, SCP_MSG_GETP_REQ, op_number, key);
}

INT32U ScpFrameBuild(INT8U* frame, const INT8U* src_mac, const INT8U* dst_mac, const INT8U* message,
                     INT32U message_length) {
    if (message_length > kMaxMessageSize) return 0;
    ByteWriter out(frame, kMaxFrameSize);
    out.WriteBytes({dst_mac, 6});
    out.WriteBytes({src_mac, 6});
    out.WriteBe16(static_cast<INT16U>(message_length + kSnapHeaderSize));
    out.WriteBytes(kSnap);
    out.WriteBytes({message, message_length});
    if (message_length < kMinMessageSize) out.Fill(0, kMinMessageSize - message_length);
    return static_cast<INT32U>(out.Position());
}

bool ScpPaddingWalk(const INT8U* data, INT32U length, INT32U& carried, INT32U& position) {
    ByteReader in(data, length);
    // Nothing carried: the walk starts at this payload's first item, so that a payload that is all
    // padding is recognised too.
    INT64U pos = carried;
    while (pos + 2 <= length) {
        in.Seek(static_cast<std::size_t>(pos));
        INT8U first = 0, second = 0;
        in.ReadU8(first);
        in.ReadU8(second);
        if (first == kPaddingByte && second == kPaddingByte) break;
        pos += ((INT32U{first} << 8) | second) + 2u;
    }
    if (pos < length) {
        carried = 0;
        position = static_cast<INT32U>(pos);
        return true;
    }
    carried = static_cast<INT32U>(pos - length);  // where the next frame's payload continues
    return false;
}

INT32U ScpPaddingFind(const INT8U* data, INT32U length, INT32U& carried) {
    INT32U position = 0;
    return ScpPaddingWalk(data, length, carried, position) ? position : 0;
}

INT32U paddingPositionGet(INT8U* data, INT32U length) { return ScpPaddingFind(data, length, staticPaddingPosition); }

void ScpPaddingReset() { staticPaddingPosition = 0; }

INT32U& ScpCarriedPaddingPosition() { return staticPaddingPosition; }

ScpFrameVerdict ScpReplyFrameDecode(std::span<const INT8U> frame, const INT8U* host_mac, const INT8U* device_mac,
                                    INT8U op_number, INT8U seq_number, const INT8U* key, INT32U& carried,
                                    INT8U* message, INT32U* items_length) {
    ByteReader in(frame);
    std::span<const INT8U> dst, src, snap;
    INT16U length8023 = 0;
    if (frame.size() < kFrameHeaderSize + kMessageHeaderSize) return ScpFrameVerdict::Dropped;
    in.ReadView(6, dst);
    in.ReadView(6, src);
    in.ReadBe16(length8023);
    in.ReadView(kSnapHeaderSize, snap);
    // The whole LLC/SNAP header, not just the protocol's first byte: a frame of another protocol
    // that happens to carry the exchange's numbers is not a reply.
    if (!SameMac(dst, host_mac) || !SameMac(src, device_mac) || !std::equal(snap.begin(), snap.end(), kSnap)) {
        return ScpFrameVerdict::Dropped;
    }

    INT8U code = 0, constant = 0, reserved = 0, op = 0, seq = 0, last = 0;
    INT16U reserved2 = 0, payload_length = 0;
    INT32U crc = 0;
    in.ReadU8(code);
    in.ReadU8(constant);
    in.ReadU8(reserved);
    in.ReadU8(op);
    in.ReadU8(seq);
    in.ReadU8(last);
    in.ReadBe16(reserved2);
    in.ReadBe16(payload_length);
    in.ReadBe32(crc);
    if (op != op_number || seq != seq_number) return ScpFrameVerdict::Dropped;
    // A payload longer than what arrived is not a frame any device sends: drop it unread.
    std::span<const INT8U> payload;
    if (!in.ReadView(payload_length, payload) || payload_length > kMaxPayloadSize) return ScpFrameVerdict::Dropped;

    std::memcpy(message, frame.data() + kFrameHeaderSize, kMessageHeaderSize + payload_length);
    INT8U* items = message + kMessageHeaderSize;
    INT32U walk = carried;
    INT32U length = payload_length;
    if (key != nullptr && key[0] != 0) {
        // A payload that is not whole blocks stays as it came and fails its CRC below.
        scpClientImprovedDecipher(items, payload_length, key);
        INT32U padding = 0;
        if (ScpPaddingWalk(items, payload_length, walk, padding)) length = padding;
    }
    if (crc32(items, payload_length, kCrcStart) != crc) return ScpFrameVerdict::BadCrc;
    carried = walk;
    *items_length = length;
    return ScpFrameVerdict::Accepted;
}

}  // namespace torav::scp
