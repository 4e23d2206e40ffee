// SPDX-License-Identifier: MIT
// SCP operations: get, private get, set, private set and factory reset over the build's wire.
#include "scp_client_legacy.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "background_closer.h"
#include "random_source.h"
#include "scp_client_private.h"
#include "secure_wipe.h"

namespace {

using namespace torav::scp;

INT32U scpTimeoutStandard = 3;  // seconds for each reply frame
INT32U scpTimeoutLongGet = 16;  // seconds for each further frame of a get reply
INT32U scpMaxNumRtx = 3;        // sends of a request, the first included
t_scpErrorTimeoutCode errorTimeoutCode = SCP_ERROR_TIMEOUT_NONE;

// The wire and addresses of one attempt; the wire is closed on the background closer at the end
// (closing a packet socket waits for a kernel grace period, 12-15 ms).
struct Link {
    std::unique_ptr<ScpWire> wire;
    INT8U host[6] = {};
    INT8U device[6] = {};

    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() {
        if (wire) torav::CloseInBackground(std::shared_ptr<ScpWire>(std::move(wire)));
    }
};

t_scpErrorCode send_packet(ScpWire& wire, const INT8U* src_mac, const INT8U* dst_mac, const INT8U* data,
                           INT32U data_length) {
    std::array<INT8U, kMaxFrameSize> frame{};
    const INT32U length = ScpFrameBuild(frame.data(), src_mac, dst_mac, data, data_length);
    if (length == 0) return SCP_ERROR_SENDTO;
    return wire.Send({frame.data(), length}) ? SCP_ERROR_NONE : SCP_ERROR_SENDTO;
}

// Waits for the reply frame numbered `*waiting_seq_number` of exchange `*waiting_op_number`. The
// deadline is fixed at the start and checked after every read, so frames of other stations or
// exchanges never extend the wait.
t_scpErrorCode receive_packet(ScpWire& wire, const INT8U* src_mac, const INT8U* dst_mac, const INT8U* waiting_op_number,
                              const INT8U* waiting_seq_number, INT8U* data, INT32U* data_length, const INT8U* key,
                              INT32U timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
    for (;;) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return SCP_ERROR_TIMEOUT;
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        std::span<const INT8U> frame;
        const int read = wire.Next(static_cast<int>(std::min<long long>(waitMs, INT_MAX)), frame);
        if (read < 0) return SCP_ERROR_TIMEOUT;
        if (read == 0) continue;
        switch (ScpReplyFrameDecode(frame, src_mac, dst_mac, *waiting_op_number, *waiting_seq_number, key,
                                    ScpCarriedPaddingPosition(), data, data_length)) {
            case ScpFrameVerdict::Dropped: continue;
            case ScpFrameVerdict::BadCrc: return SCP_ERROR_CRC;
            case ScpFrameVerdict::Accepted: return SCP_ERROR_NONE;
        }
    }
}

// Stack that the callees of one attempt may have used below its frame: the hash, the cipher and
// the frame buffers leave key material and clear payloads in frames that are dead once they
// return, but stay in memory until something deeper overwrites them.
constexpr std::size_t kCalleeStackBytes = 16 * 1024;

[[gnu::noinline]] void WipeCalleeStack() {
    INT8U scratch[kCalleeStackBytes];
    torav::SecureWipe(scratch, sizeof scratch);
}

// Runs WipeCalleeStack when an attempt ends, on every path.
struct CalleeStackWipe {
    CalleeStackWipe() = default;
    CalleeStackWipe(const CalleeStackWipe&) = delete;
    CalleeStackWipe& operator=(const CalleeStackWipe&) = delete;
    ~CalleeStackWipe() { WipeCalleeStack(); }
};

// How one request-and-reply exchange reports its failures (they differ between get, the type query
// of a set and the writing exchange).
struct ExchangePlan {
    INT8U expectedCode;
    const INT8U* replyKey;                  // null: the reply travels in clear
    t_scpErrorTimeoutCode sendFailed;       // NONE: leave the code as it is
    t_scpErrorTimeoutCode firstFailed;
    t_scpErrorTimeoutCode usedUp;
    bool usedUpIsTimeout;                   // attempts used up report TIMEOUT whatever the last error
    t_scpErrorTimeoutCode furtherFailed;
    INT32U furtherTimeout;
};

bool AppendItems(std::vector<INT8U>& items, const INT8U* message, INT32U length) {
    if (items.size() + length > kWorkBufferSize) return false;
    items.insert(items.end(), message + kMessageHeaderSize, message + kMessageHeaderSize + length);
    return true;
}

// Sends the request until a first reply frame with the expected code arrives, then collects the
// further frames of the reply by their numbers, without sending. Items go to `items`.
t_scpErrorCode Exchange(Link& link, const INT8U* request, INT32U request_length, INT8U op_number,
                        const ExchangePlan& plan, std::vector<INT8U>& items) {
    std::array<INT8U, kMaxMessageSize> reply{};
    INT32U length = 0;
    t_scpErrorCode result = SCP_ERROR_NONE;
    bool taken = false;
    INT8U last = 0;
    INT8U seq = 1;
    for (INT32U attempt = 0; attempt < scpMaxNumRtx && !taken; ++attempt) {
        // A first frame starts with an item header whatever earlier frames left behind.
        ScpPaddingReset();
        if (send_packet(*link.wire, link.host, link.device, request, request_length) !=
            SCP_ERROR_NONE) {
            if (plan.sendFailed != SCP_ERROR_TIMEOUT_NONE) errorTimeoutCode = plan.sendFailed;
            return SCP_ERROR_SENDTO;
        }
        const t_scpErrorCode received = receive_packet(*link.wire, link.host, link.device, &op_number, &seq,
                                                       reply.data(), &length, plan.replyKey, scpTimeoutStandard);
        if (received != SCP_ERROR_NONE) {
            result = received;
            errorTimeoutCode = plan.firstFailed;
            continue;
        }
        if (reply[0] != plan.expectedCode) {
            result = SCP_ERROR_TIMEOUT;
            continue;
        }
        taken = true;
        result = SCP_ERROR_NONE;
        last = reply[5];
        if (!AppendItems(items, reply.data(), length)) return SCP_ERROR_GET_TOO_BIG;
    }
    if (!taken) {
        if (plan.usedUpIsTimeout || result == SCP_ERROR_NONE) {
            if (plan.usedUp != SCP_ERROR_TIMEOUT_NONE) errorTimeoutCode = plan.usedUp;
            return SCP_ERROR_TIMEOUT;
        }
        return result;
    }
    while (last == 0) {
        // Frame numbers are one byte: a reply cannot go on past frame 255.
        if (seq == 255) return SCP_ERROR_GET_TOO_BIG;
        ++seq;
        const t_scpErrorCode received = receive_packet(*link.wire, link.host, link.device, &op_number, &seq,
                                                       reply.data(), &length, plan.replyKey, plan.furtherTimeout);
        if (received != SCP_ERROR_NONE) {
            errorTimeoutCode = plan.furtherFailed;
            return received;
        }
        last = reply[5];
        if (!AppendItems(items, reply.data(), length)) return SCP_ERROR_GET_TOO_BIG;
    }
    return SCP_ERROR_NONE;
}

// An exchange whose reply items become the caller's texts.
t_scpErrorCode ExchangeForText(Link& link, const std::vector<INT8U>& request, INT32U request_length, INT8U op_number,
                               const ExchangePlan& plan, INT8U* scp_info_buffer, INT32U* scp_info_buffer_size) {
    std::vector<INT8U> items;
    const t_scpErrorCode result = Exchange(link, request.data(), request_length, op_number, plan, items);
    if (result != SCP_ERROR_NONE) return result;
    return parse_scp_info_msg(items.data(), static_cast<INT32U>(items.size()), scp_info_buffer, SCP_INFO_BUFFER_SIZE,
                              scp_info_buffer_size, FALSE);
}

t_scpErrorCode getOperation(Link& link, const INT8U* data, INT8U op_number, INT32U data_length, BOOLEAN get_private,
                            const INT8U* key, INT8U* scp_info_buffer, INT32U* scp_info_buffer_size) {
    std::vector<INT8U> payload(kWorkBufferSize);
    std::vector<INT8U> request(kMaxMessageSize);
    INT32U payloadLength = 0;
    if (data_length != 0 && parse_get_data(data, data_length, payload.data(), &payloadLength) != SCP_ERROR_NONE) {
        return SCP_ERROR_FORMAT;
    }
    const INT32U requestLength =
        compose_scp_get_msg(request.data(), payload.data(), op_number, payloadLength, get_private, key);
    if (requestLength == 0) return SCP_ERROR_FORMAT;
    const ExchangePlan plan{.expectedCode = get_private ? SCP_MSG_GETP_CNF : SCP_MSG_GET_CNF,
                            .replyKey = get_private ? key : nullptr,
                            .sendFailed = SCP_ERROR_TIMEOUT_NONE,
                            .firstFailed = SCP_ERROR_TIMEOUT_GET_1,
                            .usedUp = SCP_ERROR_TIMEOUT_GET_2,
                            .usedUpIsTimeout = false,
                            .furtherFailed = SCP_ERROR_TIMEOUT_GET_3,
                            .furtherTimeout = scpTimeoutLongGet};
    return ExchangeForText(link, request, requestLength, op_number, plan, scp_info_buffer, scp_info_buffer_size);
}

// The writing exchange of set, private set and factory reset; `types` holds one type per value.
t_scpErrorCode setOrder(Link& link, const INT8U* data, INT8U op_number, INT32U data_length, t_scpOp op,
                        const INT8U* key, const INT8U* types, INT32U types_size, INT8U* scp_info_buffer,
                        INT32U* scp_info_buffer_size) {
    WipedBuffer payload(kWorkBufferSize);  // the values in clear
    std::vector<INT8U> request(kMaxMessageSize);
    INT32U payloadLength = 0;
    const bool factory = op == SCP_OP_FACTORY_RESET;
    if (factory) {
        factory_reset_set_data(payload.data(), &payloadLength);
    } else {
        if (data_length == 0) return SCP_ERROR_FORMAT;
        const t_scpErrorCode parsed =
            parse_set_data(data, data_length, types, types_size, payload.data(), &payloadLength);
        if (parsed != SCP_ERROR_NONE) return parsed;
    }
    const BOOLEAN setPrivate = op == SCP_OP_SETP ? TRUE : FALSE;
    const INT32U requestLength = compose_scp_set_msg(request.data(), payload.data(), op_number, payloadLength, key,
                                                     factory ? TRUE : FALSE, setPrivate);
    if (requestLength == 0) return SCP_ERROR_FORMAT;
    const INT8U expected = factory ? SCP_MSG_FACTORY_RESET_CNF : setPrivate ? SCP_MSG_SETP_CNF : SCP_MSG_SET_CNF;
    // Further frames of a reply are followed by their numbers, as for a get: sending the request
    // again for each would write it again and never end with a device that answers in frames.
    const ExchangePlan plan{.expectedCode = expected,
                            .replyKey = key,
                            .sendFailed = SCP_ERROR_TIMEOUT_NONE,
                            .firstFailed = SCP_ERROR_TIMEOUT_SET_1,
                            .usedUp = SCP_ERROR_TIMEOUT_NONE,
                            .usedUpIsTimeout = false,
                            .furtherFailed = SCP_ERROR_TIMEOUT_SET_1,
                            .furtherTimeout = scpTimeoutStandard};
    return ExchangeForText(link, request, requestLength, op_number, plan, scp_info_buffer, scp_info_buffer_size);
}

// Set and private set: ask the device for the types of the named parameters, then write.
t_scpErrorCode setOperation(Link& link, const INT8U* data, INT8U op_number, INT32U data_length, t_scpOp op,
                            const INT8U* key, INT8U* scp_info_buffer, INT32U* scp_info_buffer_size) {
    std::vector<INT8U> payload(kWorkBufferSize);
    std::vector<INT8U> request(kMaxMessageSize);
    std::vector<INT8U> items;
    INT32U payloadLength = 0;
    if (parse_set_data(data, data_length, nullptr, 0, payload.data(), &payloadLength) != SCP_ERROR_NONE) {
        return SCP_ERROR_FORMAT;
    }
    const BOOLEAN isPrivate = op == SCP_OP_SETP ? TRUE : FALSE;
    const INT32U requestLength =
        compose_scp_get_msg(request.data(), payload.data(), op_number, payloadLength, isPrivate, key);
    if (requestLength == 0) return SCP_ERROR_FORMAT;
    const ExchangePlan plan{.expectedCode = isPrivate ? SCP_MSG_GETP_CNF : SCP_MSG_GET_CNF,
                            .replyKey = isPrivate ? key : nullptr,
                            .sendFailed = SCP_ERROR_TIMEOUT_SET_3,
                            .firstFailed = SCP_ERROR_TIMEOUT_SET_4,
                            .usedUp = SCP_ERROR_TIMEOUT_SET_6,
                            .usedUpIsTimeout = true,
                            .furtherFailed = SCP_ERROR_TIMEOUT_SET_7,
                            .furtherTimeout = scpTimeoutStandard};
    t_scpErrorCode result = Exchange(link, request.data(), requestLength, op_number, plan, items);
    if (result != SCP_ERROR_NONE) return result;
    std::vector<INT8U> types(kWorkBufferSize);
    INT32U typesSize = 0;
    result = parse_scp_info_msg(items.data(), static_cast<INT32U>(items.size()), types.data(),
                                static_cast<INT32U>(types.size()), &typesSize, TRUE);
    if (result != SCP_ERROR_NONE) return result;
    return setOrder(link, data, static_cast<INT8U>(op_number + 1), data_length, op, key, types.data(), typesSize,
                    scp_info_buffer, scp_info_buffer_size);
}

t_scpErrorCode ScpClientInternal(const CHAR* if_name, const INT8U* device_mac, t_scpOp op, const INT8U* password,
                                 BOOLEAN legacy_hash, const INT8U* data, INT32U data_length, INT8U* scp_info_buffer,
                                 INT32U* scp_info_buffer_size) {
    const CalleeStackWipe wipeStack;
    errorTimeoutCode = SCP_ERROR_TIMEOUT_NONE;
    ScpPaddingReset();
    *scp_info_buffer_size = 0;
    if (device_mac == nullptr) return SCP_ERROR_BAD_ARGS;

    Link link;
    const t_scpErrorCode opened = ScpWireOpen(if_name, link.host, link.wire);
    if (opened != SCP_ERROR_NONE) return opened;
    std::memcpy(link.device, device_mac, 6);

    // A station on the segment must not be able to guess the number a reply has to carry, nor
    // find it again after a restart: it comes from the kernel's random source.
    const auto op_number = torav::RandomValue<INT8U>();
    std::array<INT8U, kKeySize> key{};
    const torav::WipeOnExit wipeKey(key);
    if (op != SCP_OP_GET) get_key(password, key.data(), legacy_hash);
    switch (op) {
        case SCP_OP_GET:
            return getOperation(link, data, op_number, data_length, FALSE, nullptr, scp_info_buffer,
                                scp_info_buffer_size);
        case SCP_OP_GETP:
            return getOperation(link, data, op_number, data_length, TRUE, key.data(), scp_info_buffer,
                                scp_info_buffer_size);
        case SCP_OP_SET:
        case SCP_OP_SETP:
            return setOperation(link, data, op_number, data_length, op, key.data(), scp_info_buffer,
                                scp_info_buffer_size);
        case SCP_OP_FACTORY_RESET:
            return setOrder(link, data, op_number, data_length, op, key.data(), nullptr, 0, scp_info_buffer,
                            scp_info_buffer_size);
    }
    return SCP_ERROR_BAD_ARGS;
}

}  // namespace

t_scpErrorCode ScpClient(CHAR* if_name, const INT8U* device_mac, t_scpOp op, const INT8U* password,
                         const INT8U* data, INT32U data_length, INT8U* scp_info_buffer,
                         INT32U* scp_info_buffer_size) {
    if (scp_info_buffer_size != nullptr) *scp_info_buffer_size = 0;
    if (if_name == nullptr || device_mac == nullptr || scp_info_buffer == nullptr ||
        scp_info_buffer_size == nullptr || (data == nullptr && data_length != 0) || op < SCP_OP_SET ||
        op > SCP_OP_GETP) {
        return SCP_ERROR_BAD_ARGS;
    }
    if constexpr (kScpLegacyKeyOnly) {
        // One attempt, final whatever its result.
        return ScpClientInternal(if_name, device_mac, op, password, TRUE, data, data_length, scp_info_buffer,
                                 scp_info_buffer_size);
    }
    const t_scpErrorCode first = ScpClientInternal(if_name, device_mac, op, password, FALSE, data, data_length,
                                                   scp_info_buffer, scp_info_buffer_size);
    if (first == SCP_ERROR_NONE) return first;
    // A device that refused parameters has still answered in full: keep that answer should the
    // attempt with the legacy key material get none.
    std::vector<INT8U> answered;
    if (first == SCP_ERROR_PARAM_OP_FAILED) answered.assign(scp_info_buffer, scp_info_buffer + *scp_info_buffer_size);
    const t_scpErrorCode second = ScpClientInternal(if_name, device_mac, op, password, TRUE, data, data_length,
                                                    scp_info_buffer, scp_info_buffer_size);
    if (first == SCP_ERROR_PARAM_OP_FAILED && second != SCP_ERROR_NONE && second != SCP_ERROR_PARAM_OP_FAILED) {
        std::copy(answered.begin(), answered.end(), scp_info_buffer);
        *scp_info_buffer_size = static_cast<INT32U>(answered.size());
        return first;
    }
    return second;
}

void ScpClientTimeoutSet(INT32U timeout) {
    scpTimeoutStandard = timeout;
    scpTimeoutLongGet = static_cast<INT32U>(std::min<INT64U>(INT64U{timeout} * 5, UINT32_MAX));
}

void ScpClientMaxRetransmissionsSet(INT32U value) { scpMaxNumRtx = value; }

t_scpErrorTimeoutCode ScpClientErrorTimeoutCodeGet(void) { return errorTimeoutCode; }
