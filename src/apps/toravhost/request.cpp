// SPDX-License-Identifier: MIT
#include "request.h"

namespace toravhost {

// The reader spans the whole buffer, so fixed fields past the data read zeros. `received_` is
// clamped to 0..buffer size; a zero or negative length makes any non-empty variable field fail.
RequestReader::RequestReader(const INT8U* message, INT32S inputLength)
    : buffer_(message, kMessageBufferSize),
      received_(inputLength > 0 ? std::min<std::size_t>(static_cast<std::size_t>(inputLength), kMessageBufferSize)
                                : 0) {
    // Skips the header bytes before the body.
    buffer_.Seek(kRequestBodyOffset);
}

bool RequestReader::VlanId(INT16U& id) {
    INT16U field = 0;
    if (!buffer_.ReadBe16(field)) return false;
    // Drops the upper 4 bits of the field: 0x2FFF reads as 0x0FFF, which is 4095.
    id = field & 0x0FFF;
    return true;
}

bool RequestReader::Bytes(std::size_t length, std::span<const INT8U>& bytes) {
    // An empty field is fine anywhere: a short request's zero-filled length field reads as empty.
    const bool received = length == 0 || (buffer_.Position() <= received_ && length <= received_ - buffer_.Position());
    if (!received) return false;
    return buffer_.ReadView(length, bytes);
}

bool RequestReader::Text(std::size_t length, std::string& text) {
    std::span<const INT8U> bytes;
    if (!Bytes(length, bytes)) return false;
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

ReplyWriter::ReplyWriter(INT8U* message, t_serverReply code)
    : message_(message), body_(message + kReplyCodeOffset, kMessageBufferSize - kReplyCodeOffset) {
    U8(code);
}

void ReplyWriter::PatchBe32(std::size_t offset, INT32U value) {
    // Only bytes already written after the header may be patched; a bad offset fails the whole
    // reply.
    if (!ok_ || offset < kReplyCodeOffset || offset + 4 > Position()) {
        ok_ = false;
        return;
    }
    torav::ByteWriter patch(message_ + offset, 4);
    patch.WriteBe32(value);
}

INT32S ReplyWriter::Length() {
    // A failed write replaces the reply with a lone SERVER_REPLY_FAILED code of length 4.
    if (!ok_) return ReplyCode(message_, SERVER_REPLY_FAILED);
    return static_cast<INT32S>(Position());
}

INT32S ReplyCode(INT8U* message, t_serverReply code) {
    // Writes the code at byte 3 and returns 4, the length up to and including it.
    message[kReplyCodeOffset] = code;
    return static_cast<INT32S>(kReplyCodeOffset + 1);
}

}  // namespace toravhost
