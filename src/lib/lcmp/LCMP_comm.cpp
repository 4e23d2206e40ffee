// SPDX-License-Identifier: MIT
// LCMP messaging: value lists, the LCMP lock, request/confirmation exchanges, notifications.
#include "LCMP_comm.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "LCMP_comm_private.h"
#include "LCMP_link_private.h"
#include "byte_io.h"
#include "random_source.h"
#include "rate_limited_warning.h"

using namespace torav::lcmp;
using torav::TripleDesKey;

namespace {

std::atomic<INT32U> timeoutRefConf{3000};
std::atomic<INT16U> lastTransactionId{0};
std::optional<std::string> initializedInterface;  // written only by the holder of the LCMP lock

// The LCMP lock: held from LCMPInit to LCMPEnd, which a caller may reach on another thread, so it
// is a flag under a mutex rather than the mutex itself.
std::mutex lockMutex;
std::condition_variable lockReleased;
bool lockHeld = false;

// Lines a station on the segment can provoke with every frame it sends.
torav::RateLimitedWarning badTransactionIdWarning;
torav::RateLimitedWarning unsupportedOpcodeWarning;

// The latest notification: its state and its registrations (indications and responses).
t_lcmpCallbackData* lcmpNotifyCallbackData = nullptr;
t_lcmpCallback* lcmpNotifyRegistrations[2] = {nullptr, nullptr};

// Uninstalling waits for a dispatch in progress, so the state is unused once it is destroyed.
void NotificationRegistrationDrop() {
    for (t_lcmpCallback*& registration : lcmpNotifyRegistrations) {
        if (registration != nullptr) LCMPCallBackUninstall(registration);
        registration = nullptr;
    }
    CallbackDataDestroy(lcmpNotifyCallbackData);
    lcmpNotifyCallbackData = nullptr;
}

void lock_lcmp() {
    std::unique_lock lock(lockMutex);
    lockReleased.wait(lock, [] { return !lockHeld; });
    lockHeld = true;
}

void unlock_lcmp() {
    {
        std::lock_guard lock(lockMutex);
        lockHeld = false;
    }
    lockReleased.notify_one();
}

// Drawn from the kernel's random source: a station that cannot see the request cannot guess the
// number an answer must carry, and a recorded answer does not fit a later run. Never the previous
// number again, so that a late answer to one exchange cannot complete the next.
INT16U GetNewTransactionId() {
    INT16U id = 0;
    do {
        id = torav::RandomValue<INT16U>();
    } while (id == lastTransactionId.load());
    lastTransactionId.store(id);
    return id;
}

void Callback(INT8U* srcMAC, t_lcmpOpcodeType opcode, INT8U* data, INT16U length, void* callbackData) {
    if (data == nullptr || callbackData == nullptr) return;
    auto& state = *static_cast<t_lcmpCallbackData*>(callbackData);
    // Another device's clear answer does not end a collection from every device; too much does.
    if (ConfirmationParse(state, srcMAC, opcode, {data, length}) == ParseResult::Overflow)
        state.completion.Signal();
}

void CallbackUnicast(INT8U* srcMAC, t_lcmpOpcodeType opcode, INT8U* data, INT16U length,
                     void* callbackData) {
    if (data == nullptr || callbackData == nullptr) return;
    auto& state = *static_cast<t_lcmpCallbackData*>(callbackData);
    if (state.completion.Done()) return;
    const ParseResult parsed = ConfirmationParse(state, srcMAC, opcode, {data, length});
    if (parsed == ParseResult::Refused) {
        state.failure.store(kErrorRefused);
        state.completion.Signal();
        return;
    }
    if (parsed == ParseResult::Overflow) {
        state.completion.Signal();
        return;
    }
    if (parsed != ParseResult::Parsed) return;
    if (!kDialect.unicastNeedsEndMarker || state.allFramesReceived.load()) {
        state.completion.Signal();
    } else {
        // More confirmations of this exchange follow; their values are appended too.
        state.frameReceived.store(FALSE);
        if (state.encryptionConf) state.encryptionConf->originalValueLength = 1;
    }
}

const INT8U* DestinationOf(t_lcmpTransmissionType type, const INT8U* dstMAC) {
    switch (type) {
        case LCMP_UNICAST: return dstMAC;
        case LCMP_MULTICAST: return lcmpMulticastMACAddr;
        case LCMP_BROADCAST: return lcmpBroadcastMACAddr;
        default: return nullptr;
    }
}

struct CallbackDataDeleter {
    void operator()(t_lcmpCallbackData* state) const { CallbackDataDestroy(state); }
};
using CallbackDataPtr = std::unique_ptr<t_lcmpCallbackData, CallbackDataDeleter>;

t_lcmpErrorCode LCMPReqSend(t_lcmpOpcodeType opcode, t_lcmpControlCode controlCode,
                            const t_lcmpValueList* controlValues,
                            const t_lcmpEncryptionConf* encryptionConf,
                            t_lcmpTransmissionType transmisionType, const INT8U* dstMAC,
                            t_lcmpValueList** values) {
    const INT8U* destination = DestinationOf(transmisionType, dstMAC);
    if (transmisionType != LCMP_UNICAST && transmisionType != LCMP_MULTICAST &&
        transmisionType != LCMP_BROADCAST) {
        if (kDialect.requestWarnings) std::fprintf(stderr, "Warning: LCMPReqSend - bad args #1\n");
        return LCMP_ERROR_BAD_ARGS;
    }
    t_lcmpOpcodeType confirmation;
    switch (opcode) {
        case LCMP_READ_REQ: confirmation = LCMP_READ_CNF; break;
        case LCMP_WRITE_REQ: confirmation = LCMP_WRITE_CNF; break;
        case LCMP_CTRL_REQ: confirmation = LCMP_CTRL_CNF; break;
        default:
            if (kDialect.requestWarnings) std::fprintf(stderr, "Warning: LCMPReqSend - bad args #2\n");
            return LCMP_ERROR_BAD_ARGS;
    }
    // A unicast request needs its device, and every exchange a place for the values.
    if (destination == nullptr || values == nullptr) return LCMP_ERROR_BAD_ARGS;

    t_lcmpErrorCode result = LCMP_ERROR_SEND_PACKET;
    bool sent = false;
    CallbackDataPtr state;
    t_lcmpCallback* registration = nullptr;
    INT8U hostMAC[6];
    if (LCMPMyMACGet(hostMAC) != LCMP_ERROR_NONE) {
        if (kDialect.requestWarnings) std::fprintf(stderr, "Warning: LCMPReqSend - LCMPMyMACGet() error\n");
    } else {
        const INT16U transactionId = GetNewTransactionId();
        // The exchange state first: its key enciphers the request and deciphers the answers.
        state.reset(CallbackDataCreate(values, transactionId, encryptionConf, nullptr));
        if (state) state->requestEnciphered = RequestEnciphers(controlValues, encryptionConf);
        std::vector<INT8U> body;
        const TripleDesKey* key =
            state && state->encryptionConf && state->encryptionConf->key ? &*state->encryptionConf->key : nullptr;
        const t_lcmpErrorCode composed = RequestBodyCompose(controlCode, hostMAC, transactionId,
                                                            controlValues, encryptionConf, body, key);
        if (composed == LCMP_ERROR_NONE) {
            if (state) {
                // Answers count only from the interface the request leaves by (and, unicast, only
                // from the asked device), though the link hears every interface.
                const bool unicast = transmisionType == LCMP_UNICAST;
                registration = CallbackInstallOnInterface(unicast ? CallbackUnicast : Callback,
                                                          unicast ? destination : nullptr, confirmation,
                                                          state.get(), LinkInterfaceIndex());
            }
            if (!state || registration == nullptr) {
                result = LCMP_ERROR_CALLBACK;
            } else {
                INT16U numSeq = 0;
                sent = LCMPPacketSend(destination, opcode, static_cast<INT16U>(body.size()),
                                      body.data(), &numSeq) == LCMP_ERROR_NONE;
            }
        }
    }
    bool completed = false;
    if (!sent) {
        if (kDialect.requestWarnings) std::fprintf(stderr, "Warning: LCMPReqSend - No packets sent\n");
    } else {
        // Unicast: until the answer is complete. Otherwise every device that answers within the
        // time-out is collected; only a failed collection ends the wait early.
        completed = state->completion.Wait(timeoutRefConf.load());
    }
    // Uninstalling waits for a dispatch in progress, so the values are complete after it.
    if (registration != nullptr) LCMPCallBackUninstall(registration);
    if (sent && state) {
        const t_lcmpErrorCode failure = state->failure.load();
        if (failure != LCMP_ERROR_NONE) {
            result = failure;
        } else if (completed || transmisionType != LCMP_UNICAST) {
            result = LCMP_ERROR_NONE;
        } else {
            std::fprintf(stderr, "Warning: device did not reply in time\n");
            result = LCMP_ERROR_UNICAST_READ_TIMEOUT;
        }
    }
    return result;
}

struct ValueListDeleter {
    void operator()(t_lcmpValueList* list) const { LCMPValueListDestroy(list); }
};
using ValueListPtr = std::unique_ptr<t_lcmpValueList, ValueListDeleter>;

// Moves the values of `from` to the end of `*into`.
void ValuesSplice(t_lcmpValueList** into, ValueListPtr from) {
    if (!from) return;
    if (*into == nullptr) {
        *into = from.release();
        return;
    }
    t_lcmpValueList* list = *into;
    if (from->head != nullptr) {
        if (list->tail != nullptr)
            list->tail->next = from->head;
        else
            list->head = from->head;
        list->tail = from->tail;
        list->numValues = static_cast<INT16U>(list->numValues + from->numValues);
    }
    from->head = from->tail = nullptr;
}

// Appends the values of a confirmation or notification body, as the parser reads them, to
// `list`, and adds the room they take on the wire to `bytes`. An answer to an enciphered request
// is held to its deciphered block: what precedes the marker is the answer's clear head, and every
// value after the marker must lie inside the block.
ParseResult ValuesParse(t_lcmpCallbackData& state, t_lcmpValueList** list, const INT8U* srcMAC,
                        torav::ByteReader& reader, std::vector<INT8U>& buffer, INT16U valuesLength,
                        std::size_t& bytes) {
    if (valuesLength <= 2) {
        if (kDialect.shortValuesAreBad) return ParseResult::BadFormat;
        state.frameReceived.store(TRUE);  // an answer without values
        return ParseResult::Parsed;
    }
    const bool heldToBlock = state.requestEnciphered && state.encryptionConf;
    bool markerMet = false;
    bool clearValues = false;  // well-formed or not is told by the rest of the parse
    const INT32U responseTime = GetCurrentTimeInMs() - state.timestamp;
    long remaining = valuesLength;
    INT8U lastType = 0;
    while (remaining > 2) {
        INT8U type = 0;
        INT16U length = 0;
        if (!reader.ReadU8(type) || !reader.ReadLe16(length)) return ParseResult::BadFormat;
        lastType = type;
        bool decipherFailed = false;
        if (state.encryptionConf && type == state.encryptionConf->encryptAfterThisValue) {
            if (heldToBlock && markerMet) return ParseResult::BadFormat;  // one block per answer
            markerMet = true;
            const INT16U own = state.encryptionConf->originalValueLength;
            if (length < own || !reader.CanRead(length)) return ParseResult::BadFormat;
            const std::size_t blockAt = reader.Position() + own;
            const INT32U blockLength = length - own;
            if (heldToBlock) {
                // The values after the marker's own content: clear ones beyond the block make a
                // clear answer; a block they do not fill (but for its padding) is no answer.
                const long afterMarker = remaining - 3 - long(own);
                if (afterMarker > 2 && afterMarker > long(blockLength)) clearValues = true;
                if (blockLength > 0 && afterMarker + 8 <= long(blockLength)) return ParseResult::BadFormat;
            }
            const std::optional<TripleDesKey>& key = state.encryptionConf->key;
            decipherFailed = !key || !key->CbcDecipher(buffer.data() + blockAt, blockLength);
            length = own;  // the deciphered block is parsed as values of its own
        }
        remaining -= long(length) + 3;
        if (remaining < 0) return ParseResult::BadFormat;
        std::span<const INT8U> value;
        if (!reader.ReadView(length, value)) return ParseResult::BadFormat;
        if (length > 0) {
            if (LCMPFullValueAdd(list, const_cast<INT8U*>(srcMAC), responseTime,
                                 static_cast<t_lcmpValueType>(type), length, value.data()) != LCMP_ERROR_NONE)
                return ParseResult::BadFormat;
            bytes += std::size_t(length) + 3;
        }
        if (decipherFailed) return ParseResult::BadFormat;
    }
    // A well-formed clear answer: the device's refusal at most (or a stranger's forgery).
    if (heldToBlock && (clearValues || !markerMet)) return ParseResult::Refused;
    state.frameReceived.store(TRUE);
    state.allFramesReceived.store(lastType == LCMP_VALUE_VENDOR_KALDOR_TLV_END_MARKER ? TRUE : FALSE);
    return ParseResult::Parsed;
}

}  // namespace

namespace torav::lcmp {

t_lcmpCallbackData* CallbackDataCreate(t_lcmpValueList** receivedValues, INT16U transactionId,
                                       const t_lcmpEncryptionConf* encryptionConf,
                                       t_lcmpNotifyCallback notifyCallback) {
    auto* state = new (std::nothrow) t_lcmpCallbackData;
    if (state == nullptr) return nullptr;
    if (!state->completion.Usable()) {
        delete state;
        return nullptr;
    }
    state->receivedValues = receivedValues;
    state->transactionId = transactionId;
    if (encryptionConf != nullptr) {
        try {
            EncryptionCopy copy;
            copy.key = KeyMake(encryptionConf->password ? encryptionConf->password : "",
                               encryptionConf->hashType);
            copy.encryptAfterThisValue = encryptionConf->encryptAfterThisValue;
            copy.originalValueLength = encryptionConf->originalValueLength;
            state->encryptionConf = std::move(copy);
            state->requestEnciphered = true;  // the requester says otherwise when it was not
        } catch (const std::bad_alloc&) {
            delete state;
            return nullptr;
        }
    }
    state->timestamp = GetCurrentTimeInMs();
    state->notifyCallback = notifyCallback;
    return state;
}

void CallbackDataDestroy(t_lcmpCallbackData* state) {
    if (state == nullptr) return;
    delete state;  // the key wipes itself
}

ParseResult ConfirmationParse(t_lcmpCallbackData& state, const INT8U* srcMAC, INT16U opcode,
                              std::span<const INT8U> data) {
    // The libpcap build parses confirmations only: a notification's messages count as answers
    // without values.
    const bool notification = kDialect.otherOpcodesCountParsed
                                  ? false
                                  : state.notifyCallback != nullptr && state.receivedValues == nullptr;
    std::size_t headerLength = kConfirmationHeaderLength;
    if (notification && opcode == LCMP_NOTIFY_IND) {
        headerLength = kNotificationHeaderLength;  // a device's indication: control, length, id, ack
    } else if (!(opcode == LCMP_READ_CNF || opcode == LCMP_WRITE_CNF || opcode == LCMP_CTRL_CNF ||
                 (notification && opcode == LCMP_NOTIFY_RSP))) {
        unsupportedOpcodeWarning.Print("Error: Opcode %d is not supported!\n", opcode);
        if (!kDialect.otherOpcodesCountParsed) return ParseResult::BadFormat;
        state.frameReceived.store(TRUE);
        if (state.notifyCallback != nullptr) {
            state.notifyCallback(nullptr);
            std::printf("notify\n");
            std::fflush(stdout);
        }
        return ParseResult::Parsed;
    }
    if (state.failure.load() != LCMP_ERROR_NONE) return ParseResult::Ignored;  // the exchange is over
    // Deciphering works in place, on a copy: other callbacks may see the same message.
    std::vector<INT8U> buffer;
    try {
        buffer.assign(data.begin(), data.end());
    } catch (const std::bad_alloc&) {
        return ParseResult::BadFormat;
    }
    torav::ByteReader reader(buffer);
    INT8U control = 0;
    INT16U valuesLength = 0, transactionId = 0;
    if (!reader.ReadU8(control) || !reader.ReadLe16(valuesLength) || !reader.ReadLe16(transactionId) ||
        !reader.Skip(headerLength - kConfirmationHeaderLength))
        return ParseResult::BadFormat;
    if (transactionId != state.transactionId) {
        badTransactionIdWarning.Print("Warning: Discard data, bad Transaction ID (RX %d != TX %d).\n",
                                      transactionId, state.transactionId);
        return ParseResult::Ignored;
    }
    // The message's values are collected apart first: what the exchange keeps of them is decided
    // once the whole message has been read.
    t_lcmpValueList* parsedValues = nullptr;
    std::size_t bytes = 0;
    ParseResult result = ValuesParse(state, &parsedValues, srcMAC, reader, buffer, valuesLength, bytes);
    ValueListPtr parsed(parsedValues);
    if (result == ParseResult::Refused || (result == ParseResult::BadFormat && state.requestEnciphered))
        return result;
    if (state.receivedValues == nullptr) {
        // A notification's values live for the callback only.
        if (result == ParseResult::Parsed && state.notifyCallback != nullptr) {
            state.notifyCallback(parsed.get());
            std::printf("notify\n");
            std::fflush(stdout);
        }
        return result;
    }
    const std::size_t count = parsed ? parsed->numValues : 0;
    if (state.collectedValues + count > kExchangeMaxValues || state.collectedBytes + bytes > kExchangeMaxBytes) {
        state.failure.store(kErrorAnswerTooLarge);
        return ParseResult::Overflow;
    }
    state.collectedValues += count;
    state.collectedBytes += bytes;
    ValuesSplice(state.receivedValues, std::move(parsed));
    if (result == ParseResult::Parsed && state.notifyCallback != nullptr) {
        state.notifyCallback(*state.receivedValues);
        std::printf("notify\n");
        std::fflush(stdout);
    }
    return result;
}

}  // namespace torav::lcmp

// ---- Value lists ----

t_lcmpErrorCode LCMPFullValueAdd(t_lcmpValueList** valueList, INT8U* srcMAC, INT32U responseTime,
                                 t_lcmpValueType type, INT16U dataLength, const INT8U* data) {
    if (valueList == nullptr || (data == nullptr && dataLength > 0)) return LCMP_ERROR_BAD_ARGS;
    bool created = false;
    if (*valueList == nullptr) {
        *valueList = new (std::nothrow) t_lcmpValueList{};
        if (*valueList == nullptr) return LCMP_ERROR_MALLOC;
        created = true;
    }
    auto* value = new (std::nothrow) t_lcmpValue{};
    INT8U* bytes = value != nullptr ? new (std::nothrow) INT8U[dataLength > 0 ? dataLength : 1] : nullptr;
    if (value == nullptr || bytes == nullptr) {
        delete value;
        if (created) {
            delete *valueList;
            *valueList = nullptr;
        }
        return LCMP_ERROR_MALLOC;
    }
    if (dataLength > 0) std::memcpy(bytes, data, dataLength);
    if (srcMAC != nullptr) std::memcpy(value->srcMAC, srcMAC, 6);
    value->responseTime = responseTime;
    value->type = type;
    value->valueLength = dataLength;
    value->value = bytes;
    t_lcmpValueList* list = *valueList;
    if (list->tail != nullptr)
        list->tail->next = value;
    else
        list->head = value;
    list->tail = value;
    list->numValues = static_cast<INT16U>(list->numValues + 1);
    return LCMP_ERROR_NONE;
}

t_lcmpErrorCode LCMPValueAdd(t_lcmpValueList** valueList, t_lcmpValueType dataType,
                             INT16U dataLength, const INT8U* data) {
    return LCMPFullValueAdd(valueList, nullptr, 0, dataType, dataLength, data);
}

t_lcmpErrorCode LCMPValueListDestroy(t_lcmpValueList* valueList) {
    if (valueList == nullptr) return LCMP_ERROR_NONE;
    for (t_lcmpValue* value = valueList->head; value != nullptr;) {
        t_lcmpValue* next = value->next;
        delete[] value->value;
        delete value;
        value = next;
    }
    delete valueList;
    return LCMP_ERROR_NONE;
}

// ---- Opening and closing ----

t_lcmpErrorCode LCMPInit(const CHAR* interfaceName) {
    lock_lcmp();
    t_lcmpErrorCode result = LCMP_ERROR_NONE;
    if (!initializedInterface) {
        if (interfaceName == nullptr) {
            result = LCMP_ERROR_BAD_ARGS;
        } else {
            try {
                initializedInterface = std::string(interfaceName);
            } catch (const std::bad_alloc&) {
                if (kDialect.requestWarnings) std::fprintf(stderr, "Warning: LCMPInit - malloc() error\n");
                result = LCMP_ERROR_MALLOC;
            }
            if (result == LCMP_ERROR_NONE) result = LCMPSocketInit(interfaceName);
            if (result != LCMP_ERROR_NONE) initializedInterface.reset();
        }
    } else if (interfaceName == nullptr || *initializedInterface != interfaceName) {
        if (kDialect.requestWarnings)
            std::fprintf(stderr, "Warning: LCMPInit - Interface already initialized (%s)\n",
                         interfaceName ? interfaceName : "(null)");
        result = LCMP_ERROR_ALREADY_INITIALIZED;
    }
    if (result != LCMP_ERROR_NONE) unlock_lcmp();
    return result;
}

void LCMPEnd(void) {
    if (initializedInterface) {
        NotificationRegistrationDrop();
        LCMPSocketEnd();
        initializedInterface.reset();
    }
    unlock_lcmp();
}

// ---- Exchanges ----

t_lcmpErrorCode LCMPRead(t_lcmpControlCode controlCode, const t_lcmpValueList* controlValues,
                         const t_lcmpEncryptionConf* encryptionConf,
                         t_lcmpTransmissionType transmisionType, const INT8U* dstMAC,
                         t_lcmpValueList** readValues) {
    return LCMPReqSend(LCMP_READ_REQ, controlCode, controlValues, encryptionConf, transmisionType,
                       dstMAC, readValues);
}

t_lcmpErrorCode LCMPWrite(t_lcmpControlCode controlCode, const t_lcmpValueList* controlValues,
                          const t_lcmpEncryptionConf* encryptionConf,
                          t_lcmpTransmissionType transmisionType, const INT8U* dstMAC,
                          t_lcmpValueList** comfirmValues) {
    return LCMPReqSend(LCMP_WRITE_REQ, controlCode, controlValues, encryptionConf, transmisionType,
                       dstMAC, comfirmValues);
}

t_lcmpErrorCode LCMPControl(t_lcmpControlCode controlCode, t_lcmpValueList* controlValues,
                            t_lcmpTransmissionType transmisionType, INT8U* dstMAC,
                            t_lcmpValueList** comfirmValues) {
    return LCMPReqSend(LCMP_CTRL_REQ, controlCode, controlValues, nullptr, transmisionType, dstMAC,
                       comfirmValues);
}

t_lcmpErrorCode LCMPNotify(t_lcmpControlCode controlCode, const t_lcmpValueList* notifyValues,
                           t_lcmpTransmissionType transmisionType, const INT8U* dstMAC,
                           t_lcmpNotifyCallback callback, BOOLEAN ack) {
    const INT8U* destination = DestinationOf(transmisionType, dstMAC);
    if (destination == nullptr) return LCMP_ERROR_BAD_ARGS;
    if (notifyValues == nullptr || notifyValues->head == nullptr) return LCMP_ERROR_BAD_ARGS;
    std::size_t valuesLength = 0;
    for (const t_lcmpValue* v = notifyValues->head; v != nullptr; v = v->next)
        valuesLength += std::size_t(v->valueLength) + 3;
    if (kNotificationHeaderLength + valuesLength > 0xFFFF) return LCMP_ERROR_BAD_ARGS;
    std::vector<INT8U> body;
    try {
        body.assign(kNotificationHeaderLength + valuesLength, 0);
    } catch (const std::bad_alloc&) {
        return LCMP_ERROR_MALLOC;
    }
    const INT16U transactionId = GetNewTransactionId();
    torav::ByteWriter writer(body);
    writer.WriteU8(static_cast<INT8U>(controlCode));
    writer.WriteLe16(static_cast<INT16U>(valuesLength));
    writer.WriteLe16(transactionId);
    writer.WriteU8(ack ? 1 : 0);
    for (const t_lcmpValue* v = notifyValues->head; v != nullptr; v = v->next) ValueWrite(writer, *v);

    NotificationRegistrationDrop();
    lcmpNotifyCallbackData = CallbackDataCreate(nullptr, transactionId, nullptr, callback);
    if (lcmpNotifyCallbackData == nullptr) return LCMP_ERROR_CALLBACK;
    const INT8U* filter = transmisionType == LCMP_UNICAST ? destination : nullptr;
    // What comes back: the device's response to this notification, and its own indications
    // echoing this notification's transaction id.
    const int ifIndex = LinkInterfaceIndex();  // as for requests: only from the link's own interface
    lcmpNotifyRegistrations[0] =
        CallbackInstallOnInterface(Callback, filter, LCMP_NOTIFY_IND, lcmpNotifyCallbackData, ifIndex);
    lcmpNotifyRegistrations[1] =
        CallbackInstallOnInterface(Callback, filter, LCMP_NOTIFY_RSP, lcmpNotifyCallbackData, ifIndex);
    t_lcmpErrorCode result = LCMP_ERROR_CALLBACK;
    if (lcmpNotifyRegistrations[0] != nullptr && lcmpNotifyRegistrations[1] != nullptr) {
        INT16U numSeq = 0;
        result = LCMPPacketSend(destination, LCMP_NOTIFY_IND, static_cast<INT16U>(body.size()),
                                body.data(), &numSeq);
    }
    if (result != LCMP_ERROR_NONE) {
        // Nothing can answer a notification that did not go out: no registration stays behind.
        NotificationRegistrationDrop();
    }
    return result;
}

// ---- Settings and helpers ----

void LCMPTimeoutConfSet(INT32U timeoutMs) { timeoutRefConf.store(timeoutMs); }

INT32U LCMPSleep(INT32U ms) {
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec remaining{};
    if (::nanosleep(&request, &remaining) == 0) return 0;
    return static_cast<INT32U>(remaining.tv_sec * 1000 + remaining.tv_nsec / 1000000);
}

INT32U LCMPLibVersionGet(void) { return kDialect.libVersion; }
