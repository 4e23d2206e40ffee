// SPDX-License-Identifier: MIT
// Why a request failed. A failure has one cause, and toravhost usually knows it: each request that
// ends in reply 3 or 4 keeps its reason (a code and a short text, never a password), which its
// sender may ask for with extension command 11, and gets one log line naming command, device,
// interface and reason.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

#include "torav_types.h"

namespace toravhost {

enum class Reason : INT8U {
    Malformed = 1,         // the request cannot be read
    InterfaceUnknown,      // no such interface on this host
    InterfaceDown,         // the interface is down
    MtuTooSmall,           // a frame was larger than the interface's MTU allows
    NoPrivilege,           // no raw-socket privilege (CAP_NET_RAW)
    NoAnswer,              // the device did not answer (absent, elsewhere, or a wrong password)
    PasswordRefused,       // the device's answer did not decipher: the password is wrong
    ParametersRefused,     // the device refused parameters
    ValueNotConvertible,   // a value does not convert to its parameter's type
    FileNotReadable,       // the file cannot be read by the user who asked (or does not exist)
    FileNotRegular,
    FileEmpty,
    FileTooLarge,
    FirmwareBusy,          // a firmware transfer is running
    VlanInvalid,           // VLAN id 4095
    ReplyTooLarge,         // the answer does not fit one reply
    Failed,                // nothing more is known
};

// The stable text of a reason ("interface-down"), as toravctl and scripts see it.
std::string_view ReasonCode(Reason reason);

// Notes the cause of the current request's failure; the first note of a request stands.
void FailureNote(Reason reason, std::string detail);
// What the current request acts on, for its log line ("02:74:76:44:00:01 through lab0").
void FailureSubject(std::string subject);

// Set by the receive loop around one request: the reason noted meanwhile is kept when the reply
// is 3 or 4 (a request that failed without a note keeps a generic one).
class FailureScope {
public:
    FailureScope(const sockaddr_in& sender, INT8U seq, INT8U command);
    ~FailureScope();
    FailureScope(const FailureScope&) = delete;
    FailureScope& operator=(const FailureScope&) = delete;
    // Called with the reply, before it is sent.
    void Finish(const INT8U* message, INT32S length);
};

struct RecordedFailure {
    Reason reason = Reason::Failed;
    std::string detail;
};

// The reason kept for the request `seq` of the socket `sender` (the last 64 failures, for ten
// minutes).
std::optional<RecordedFailure> FailureLookup(const sockaddr_in& sender, INT8U seq);

// "02:74:76:44:00:01"
std::string MacText(const INT8U* mac);

// The interface a command is about to use exists and is up; otherwise notes why and returns false.
bool InterfaceUsable(const std::string& name);
// The interface's MTU, when it is too small for full protocol frames: a hint for a failure text.
std::string MtuHint(const std::string& name);
// Whether this process may open raw packet sockets (asked once).
bool RawSocketPrivilege();

}  // namespace toravhost

// Command handler of SERVER_COMMAND_GET_REASON (extension 11).
INT32S ReasonGet(INT32S inputLength, INT8U* message);
