// SPDX-License-Identifier: MIT
// Pieces of the SCP client shared between its source files, its tests and its fuzz target:
// the frame codec (framing, CRC, padding, encipherment, reply filtering) and the payload builders
// and readers. None of them does I/O.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "scp_client_legacy.h"
#include "secure_wipe.h"

namespace torav::scp {

inline constexpr INT32U kEthernetHeaderSize = 14;
inline constexpr INT32U kSnapHeaderSize = 8;
inline constexpr INT32U kFrameHeaderSize = kEthernetHeaderSize + kSnapHeaderSize;  // SCP message at 22
inline constexpr INT32U kMaxFrameSize = 1514;
inline constexpr INT32U kMaxMessageSize = kMaxFrameSize - kFrameHeaderSize;  // 1492
inline constexpr INT32U kMessageHeaderSize = 14;
inline constexpr INT32U kMaxPayloadSize = kMaxMessageSize - kMessageHeaderSize;  // 1478
inline constexpr INT32U kMinMessageSize = 24;  // shorter request messages are zero-filled on the wire
inline constexpr INT32U kKeySize = 32;
inline constexpr INT32U kCipherBlock = 8;
inline constexpr INT8U kPaddingByte = 0xE6;
inline constexpr INT32U kCrcStart = 0xFFFFFFFF;
inline constexpr INT32U kWorkBufferSize = 80000;  // accumulated reply items and payload buffers
inline constexpr INT32U kMaxValueText = 40000;    // characters of one value text used by a set

inline constexpr INT8U kSnap[kSnapHeaderSize] = {0xAA, 0xAA, 0x03, 0x02, 0x3A, 0x71, 0x16, 0x01};

enum ScpMessageCode : INT8U {
    SCP_MSG_GET_REQ = 1,
    SCP_MSG_SET_REQ = 2,
    SCP_MSG_FACTORY_RESET_REQ = 3,
    SCP_MSG_GET_CNF = 4,
    SCP_MSG_SET_CNF = 5,
    SCP_MSG_FACTORY_RESET_CNF = 6,
    SCP_MSG_GETP_REQ = 7,
    SCP_MSG_SETP_REQ = 8,
    SCP_MSG_GETP_CNF = 9,
    SCP_MSG_SETP_CNF = 10,
};

enum ScpItemTag : INT8U {
    SCP_ITEM_NAME = 1,
    SCP_ITEM_VALUE = 2,
    SCP_ITEM_ERROR = 3,
};

// A work buffer that holds what the password protects (the values of a write, in clear): wiped
// before it is freed, on every path.
class WipedBuffer {
public:
    explicit WipedBuffer(std::size_t size) : bytes_(size) {}
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    ~WipedBuffer() { SecureWipe(bytes_.data(), bytes_.size()); }

    INT8U* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<INT8U> bytes_;
};

// ---- frame codec -----------------------------------------------------------------------------

// ---- the wire of one attempt -------------------------------------------------------------------

// A packet socket bound to the interface (scp_client_raw.cpp) or a libpcap capture handle
// (scp_client_pcap.cpp), whichever the build has.
class ScpWire {
public:
    virtual ~ScpWire() = default;
    // Sends one whole frame; false when it did not go out.
    virtual bool Send(std::span<const INT8U> frame) = 0;
    // Waits at most `waitMs` for the next whole frame: 1 with `frame` viewing it (valid until the next
    // call), 0 when none came, -1 when the wire failed. A frame received shorter than it was, or
    // longer than any SCP frame, is no frame.
    virtual int Next(int waitMs, std::span<const INT8U>& frame) = 0;
};

// Opens the wire of one attempt on `if_name` and reads the host's MAC into `host`; the errors are
// those the build reports (SCP_ERROR_SOCKET_NOT_OPENED, SCP_ERROR_ETH_IF_MAC, SCP_ERROR_ETH_IF,
// SCP_ERROR_BIND).
t_scpErrorCode ScpWireOpen(const CHAR* if_name, INT8U host[6], std::unique_ptr<ScpWire>& out);

// The libpcap build keys every operation with the legacy hash and makes one attempt.
#if TORAV_PCAP
inline constexpr bool kScpLegacyKeyOnly = true;
#else
inline constexpr bool kScpLegacyKeyOnly = false;
#endif

// 32 bytes of key material from the password's bytes up to its NUL: the legacy hash or SHA-256
// (always the legacy hash in the libpcap build).
void get_key(const INT8U* password, INT8U* key, BOOLEAN scpLegacyHash);

// Triple-DES-CBC in place; SCP_ERROR_BAD_ARGS when the length is not whole blocks.
t_scpErrorCode scpClientImprovedEncipher(INT8U* data, INT32U length, const INT8U* key);
t_scpErrorCode scpClientImprovedDecipher(INT8U* data, INT32U length, const INT8U* key);

// Writing requests (set, private set, factory reset): pads `data` in place with 0xE6 to whole
// blocks (it must have room for 7 more bytes), puts the CRC of the padded payload in the header and
// enciphers the payload into `scp_msg` (kMaxMessageSize bytes). Returns the message length, or 0
// when the padded payload would not fit one frame.
INT32U compose_scp_set_msg(INT8U* scp_msg, INT8U* data, INT8U op_number, INT32U data_length, const INT8U* key,
                           BOOLEAN factory, BOOLEAN set_private);
// Reading requests: a plain get travels unpadded and in clear; a private get as a writing request.
INT32U compose_scp_get_msg(INT8U* scp_msg, INT8U* data, INT8U op_number, INT32U data_length, BOOLEAN get_private,
                           const INT8U* key);

// The whole Ethernet frame of a request message into `frame` (kMaxFrameSize bytes): addresses,
// 802.3 length, LLC/SNAP, the message zero-filled to kMinMessageSize. Returns the frame length, 0
// when the message is too long.
INT32U ScpFrameBuild(INT8U* frame, const INT8U* src_mac, const INT8U* dst_mac, const INT8U* message,
                     INT32U message_length);

// The padding walk over one deciphered reply payload. `carried` is the position of the next item
// header carried over from the previous frame of the reply (0: none). Returns where the padding
// starts, or 0 when the items run to the end of this payload (and `carried` then holds where the
// next frame continues).
INT32U ScpPaddingFind(const INT8U* data, INT32U length, INT32U& carried);
// As ScpPaddingFind, telling a padding at offset 0 (a payload without items) from none.
bool ScpPaddingWalk(const INT8U* data, INT32U length, INT32U& carried, INT32U& position);
// The same walk with the module's carried position.
INT32U paddingPositionGet(INT8U* data, INT32U length);
// Forgets the carried position (start of an exchange).
void ScpPaddingReset();
// The module's carried position itself, for the receive path.
INT32U& ScpCarriedPaddingPosition();

enum class ScpFrameVerdict {
    Dropped,   // not ours: other station, exchange or frame number, or malformed
    Accepted,  // ours, CRC right
    BadCrc,    // ours, CRC wrong: ends the wait all the same
};

// Checks a received frame against the exchange (host and device MACs, op and seq numbers), copies
// its SCP message to `message` (kMaxMessageSize bytes), deciphers the payload when `key` is given
// and its first byte is not zero, finds the padding and checks the CRC. On Accepted,
// `*items_length` is the length of the items from message + 14. `carried` (the padding walk) is
// updated only on Accepted.
ScpFrameVerdict ScpReplyFrameDecode(std::span<const INT8U> frame, const INT8U* host_mac, const INT8U* device_mac,
                                    INT8U op_number, INT8U seq_number, const INT8U* key, INT32U& carried,
                                    INT8U* message, INT32U* items_length);

// ---- payloads --------------------------------------------------------------------------------

// Name items for the NUL-terminated names in `data` (a last name without NUL ends at
// `data_length`). `parsed_data` holds kMaxPayloadSize + kCipherBlock bytes. SCP_ERROR_FORMAT when
// the items exceed one frame's payload.
t_scpErrorCode parse_get_data(const INT8U* data, INT32U data_length, INT8U* parsed_data, INT32U* parsed_data_length);

// Name and value items for name/value text pairs. Without a type buffer only the name items (the
// type query); with one, the n-th value is encoded as the n-th type. SCP_ERROR_FORMAT for a text
// that does not encode, a name without value or items beyond one frame; SCP_ERROR_RX_FORMAT when
// the device returned fewer types than there are values.
t_scpErrorCode parse_set_data(const INT8U* data, INT32U data_length, const INT8U* typeOfdata_buffer,
                              INT32U typeOfdata_buffer_size, INT8U* parsed_data, INT32U* parsed_data_length);

// The fixed factory-reset payload (41 bytes).
t_scpErrorCode factory_reset_set_data(INT8U* parsed_data, INT32U* parsed_data_length);

// Reply items into texts (text mode) or one type byte per value item (type mode), at most
// `capacity` bytes. SCP_ERROR_RX_FORMAT for a malformed item or an unknown tag (and an error item
// in type mode); SCP_ERROR_GET_TOO_BIG when the output does not fit; SCP_ERROR_PARAM_OP_FAILED
// when an error item reports a failure (the walk goes on). `*size` counts what was written.
t_scpErrorCode parse_scp_info_msg(const INT8U* scp_res, INT32U res_length, INT8U* buffer, INT32U capacity,
                                  INT32U* size, BOOLEAN get_type_param);

}  // namespace torav::scp
