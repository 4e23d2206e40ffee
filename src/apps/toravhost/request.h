// SPDX-License-Identifier: MIT
// Parsing a request and building a reply inside the one message buffer.
//
// Requests are read with one rule for every command: a fixed-width field beyond the received bytes
// reads as zero (the buffer is zeroed before every receive), but a variable-length field (a name, a
// password, a parameter block, a path) must lie wholly within the received bytes; one that does not
// makes the request malformed, and the handler answers SERVER_REPLY_REJECTED without acting.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "byte_io.h"
#include "server.h"

namespace toravhost {

// Offset of the first body byte, after sequence number, segment bytes, zero byte and command code.
inline constexpr std::size_t kRequestBodyOffset = 5;
// Offset of the reply code; bytes 0..2 carry the datagram header.
inline constexpr std::size_t kReplyCodeOffset = 3;

class RequestReader {
public:
    RequestReader(const INT8U* message, INT32S inputLength);

    bool U8(INT8U& value) { return buffer_.ReadU8(value); }
    bool Be16(INT16U& value) { return buffer_.ReadBe16(value); }
    bool Be32(INT32U& value) { return buffer_.ReadBe32(value); }
    bool Mac(INT8U (&mac)[6]) { return buffer_.ReadBytes(mac); }
    // The low 12 bits of a 2-byte VLAN field; 0 means untagged.
    bool VlanId(INT16U& id);

    // `length` bytes that must all have been received.
    bool Bytes(std::size_t length, std::span<const INT8U>& bytes);
    // A text field of `length` received bytes, without terminator in the request.
    bool Text(std::size_t length, std::string& text);

    std::size_t Position() const { return buffer_.Position(); }

private:
    torav::ByteReader buffer_;
    std::size_t received_;
};

// Writes a reply from the reply code on. Writes stop at the first one that does not fit the message
// buffer (nothing is ever written past it), and the reply then becomes a 4-byte SERVER_REPLY_FAILED.
class ReplyWriter {
public:
    ReplyWriter(INT8U* message, t_serverReply code);

    ReplyWriter& U8(INT8U value) { return Check(body_.WriteU8(value)); }
    ReplyWriter& Be32(INT32U value) { return Check(body_.WriteBe32(value)); }
    ReplyWriter& Bytes(std::span<const INT8U> bytes) { return Check(body_.WriteBytes(bytes)); }
    ReplyWriter& Text(std::string_view text) { return Check(body_.WriteText(text)); }

    // Offset from byte 0 of the message where the next byte goes.
    std::size_t Position() const { return kReplyCodeOffset + body_.Position(); }
    // Overwrites 4 already written bytes at `offset` (from byte 0), big-endian.
    void PatchBe32(std::size_t offset, INT32U value);

    bool Ok() const { return ok_; }
    // Reply length counted from byte 0 of the message.
    INT32S Length();

private:
    ReplyWriter& Check(bool written) {
        ok_ = ok_ && written;
        return *this;
    }

    INT8U* message_;
    torav::ByteWriter body_;
    bool ok_ = true;
};

// A reply that is only a reply code.
INT32S ReplyCode(INT8U* message, t_serverReply code);

}  // namespace toravhost
