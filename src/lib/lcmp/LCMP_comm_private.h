// SPDX-License-Identifier: MIT
// Inside LCMP messaging: the exchange state, the composer of request bodies, the confirmation
// parser and the Triple-DES protection, open to the unit tests, fuzz targets and benchmarks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "build_profile.h"
#include "LCMP_comm.h"
#include "byte_io.h"
#include "triple_des.h"

namespace torav::lcmp {

// The exchange's own copy of the caller's protection settings, with the key made from the password
// once for the request and every confirmation (none when the hash is not one the build knows: its
// enciphering and deciphering then fail).
struct EncryptionCopy {
    std::optional<TripleDesKey> key;
    t_lcmpValueType encryptAfterThisValue = LCMP_VALUE_INFO;
    INT16U originalValueLength = 0;
};

}  // namespace torav::lcmp

namespace torav::lcmp {

// Completion of a unicast exchange: signalled by the receive thread, awaited by the requester, who
// wakes at the signal. The raw-socket build uses a condition variable (LCMP_comm_completion.cpp),
// the libpcap build a named semaphore, created per exchange and always unlinked (LCMP_comm_pcap.cpp).
class ExchangeCompletion {
public:
    ExchangeCompletion();
    ~ExchangeCompletion();
    ExchangeCompletion(const ExchangeCompletion&) = delete;
    ExchangeCompletion& operator=(const ExchangeCompletion&) = delete;
    bool Usable() const;         // false when its primitive could not be created
    void Signal();
    bool Done();                 // signalled already
    bool Wait(INT32U timeoutMs);  // true when signalled within the time-out

private:
    std::mutex mutex_;
    bool complete_ = false;
#if TORAV_PCAP
    void* semaphore_ = nullptr;  // sem_t*, SEM_FAILED when not created
    std::string name_;
#else
    std::condition_variable completed_;
#endif
};

#if TORAV_PCAP
// "/lcmp" with the low 32 bits of the thread identifier and the counter, both in hexadecimal.
std::string SemaphoreNameMake(INT32U threadIdLow, INT32U count);
#endif

// What the messaging of the two builds differs in.
struct MessagingDialect {
    INT32U libVersion;
    bool sha256Keys;              // false: legacy key material whatever hash a caller names
    bool unicastNeedsEndMarker;   // false: the first parsed confirmation completes an exchange
    bool shortValuesAreBad;       // false: a values length of 2 or less is an empty answer
    bool otherOpcodesCountParsed; // true: an unexpected opcode is reported, then counts as parsed
    bool requestWarnings;         // the warnings of LCMPInit and LCMPReqSend but the time-out
};
#if TORAV_PCAP
inline constexpr MessagingDialect kDialect{0x0002001D, false, false, false, true, false};  // 2.0.29
#else
inline constexpr MessagingDialect kDialect{0x00020027, true, true, true, false, true};  // 2.0.39
#endif

}  // namespace torav::lcmp

struct s_lcmpCallbackData {
    t_lcmpValueList** receivedValues = nullptr;  // null: values go to notifyCallback only
    INT16U transactionId = 0;
    std::optional<torav::lcmp::EncryptionCopy> encryptionConf;
    // The request went out enciphered: an answer counts only with its values inside the
    // deciphered block (a clear answer is the device's refusal at most).
    bool requestEnciphered = false;
    torav::lcmp::ExchangeCompletion completion;
    INT32U timestamp = 0;
    std::atomic<BOOLEAN> frameReceived{FALSE};
    std::atomic<BOOLEAN> allFramesReceived{FALSE};
    t_lcmpNotifyCallback notifyCallback = nullptr;
    // What the exchange has collected (receive thread only), and why it failed, if it did.
    std::size_t collectedValues = 0;
    std::size_t collectedBytes = 0;
    std::atomic<t_lcmpErrorCode> failure{LCMP_ERROR_NONE};
};

namespace torav::lcmp {

// What one exchange may collect: no more than one reply to the application can carry (the
// command server's message buffer, smaller in the libpcap build), the values counted as they take
// room on the wire, and no more values than that reply could hold records of (an empty name and
// text still take their two NULs, the type and the element count). Beyond it the exchange fails.
using torav::kReplyCapacity;
inline constexpr std::size_t kMinReplyRecord = 7;
inline constexpr std::size_t kExchangeMaxBytes = kReplyCapacity;
inline constexpr std::size_t kExchangeMaxValues = kReplyCapacity / kMinReplyRecord;
inline constexpr t_lcmpErrorCode kErrorAnswerTooLarge = LCMP_ERROR_MALLOC;
// A clear answer to an enciphered request.
inline constexpr t_lcmpErrorCode kErrorRefused = LCMP_ERROR_BAD_FORMAT;

inline constexpr std::size_t kRequestHeaderLength = 11;
inline constexpr std::size_t kConfirmationHeaderLength = 5;
inline constexpr std::size_t kNotificationHeaderLength = 6;

// One value as the wire carries it: type, little-endian length, bytes.
bool ValueWrite(ByteWriter& writer, const t_lcmpValue& value);

// 32 bytes of key material from a password: SHA-256 of it, or the legacy hash (always the legacy
// hash in the libpcap build).
bool GetKey(const CHAR* password, INT8U* key, t_lcmpEncryptionHash hashType);
// The Triple-DES key of a password; none for a null password or an unknown hash.
std::optional<TripleDesKey> KeyMake(const CHAR* password, t_lcmpEncryptionHash hashType);

// A request body: control code, host MAC, values length, transaction id, the values, and with
// `encryptionConf` everything after the last marker value enciphered (padded to whole blocks, the
// marker's length grown to cover them), with `key` or else a key made from the password.
// LCMP_ERROR_BAD_ARGS when the values do not fit a body, LCMP_ERROR_SEND_PACKET when enciphering
// fails.
t_lcmpErrorCode RequestBodyCompose(t_lcmpControlCode controlCode, const INT8U hostMAC[6],
                                   INT16U transactionId, const t_lcmpValueList* values,
                                   const t_lcmpEncryptionConf* encryptionConf,
                                   std::vector<INT8U>& body, const TripleDesKey* key = nullptr);

enum class ParseResult {
    Ignored,    // another transaction, or an exchange that has failed: nothing added
    BadFormat,  // values appended before the fault stay (none for an enciphered request)
    Refused,    // a clear answer to an enciphered request: nothing added
    Overflow,   // more than an exchange may collect: nothing added, the exchange has failed
    Parsed,
};

// True when a request of `values` gets an enciphered block: a marker followed by other values.
bool RequestEnciphers(const t_lcmpValueList* values, const t_lcmpEncryptionConf* encryptionConf);

// One confirmation (or, for a notification state, a notification message) of the exchange `state`:
// values go to its result list, flags are set, the notify callback runs. Every length is checked
// against the bytes received, and what an exchange collects is bounded (kExchangeMaxValues,
// kExchangeMaxBytes).
ParseResult ConfirmationParse(t_lcmpCallbackData& state, const INT8U* srcMAC, INT16U opcode,
                              std::span<const INT8U> data);

// The exchange state of a request of this process.
t_lcmpCallbackData* CallbackDataCreate(t_lcmpValueList** receivedValues, INT16U transactionId,
                                       const t_lcmpEncryptionConf* encryptionConf,
                                       t_lcmpNotifyCallback notifyCallback);
void CallbackDataDestroy(t_lcmpCallbackData* state);

}  // namespace torav::lcmp
