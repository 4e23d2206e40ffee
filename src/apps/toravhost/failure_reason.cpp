// SPDX-License-Identifier: MIT
#include "failure_reason.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "interface_state.h"
#include "request.h"
#include "server.h"

namespace toravhost {

namespace {

// Finish drops from the front before each push once 64 are kept, so the deque never holds more
// than 64 failures.
constexpr std::size_t kKeptFailures = 64;
// A failure older than ten minutes is dropped by Finish and skipped by FailureLookup even if it
// has not been dropped yet.
constexpr time_t kKeptSeconds = 600;
constexpr int kFullFrameMtu = 1504;  // a full segment: 1518 bytes on the wire

// One kept failure, keyed by the sender's address and port as they appear in sockaddr_in, plus the
// request's sequence byte.
struct Kept {
    in_addr_t address = 0;
    in_port_t port = 0;
    INT8U seq = 0;
    time_t when = 0;
    RecordedFailure failure;
};

// Touched only by the main thread: the receive loop and its handlers.
std::deque<Kept> kept;
// The request now being handled. FailureScope's constructor fills it and its destructor clears it,
// so notes outside a request are ignored.
struct Current {
    bool active = false;
    sockaddr_in sender{};
    INT8U seq = 0;
    INT8U command = 0;
    std::optional<RecordedFailure> note;
    std::string subject;
} current;

// Monotonic seconds, so a change of the wall clock cannot age or revive kept failures.
time_t Now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

const char* CommandName(INT8U command) {
    switch (command) {
        case SERVER_COMMAND_DISCOVER: return "discover";
        case SERVER_COMMAND_GET_ALL: return "get-all";
        case SERVER_COMMAND_GET: return "get";
        case SERVER_COMMAND_SET: return "set";
        case SERVER_COMMAND_FACTORY_RESET: return "factory-reset";
        case SERVER_COMMAND_START_L2FWSERVER: return "firmware-start";
        case SERVER_COMMAND_DISCOVER_LCMP: return "discover-lcmp";
        default: return "command";
    }
}

// Lines for the journal carry their syslog priority when standard output is the journal.
void LogFailure(const std::string& line) {
    // When standard output is the journal, a leading <4> marks the line as warning priority.
    const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    std::printf("%s%s\n", journal ? "<4>" : "", line.c_str());
    std::fflush(stdout);
}


}  // namespace

// The text code of each reason, used in the log line and in the reason reply. A value outside the
// enum falls through to "failed".
std::string_view ReasonCode(Reason reason) {
    switch (reason) {
        case Reason::Malformed: return "malformed-request";
        case Reason::InterfaceUnknown: return "interface-unknown";
        case Reason::InterfaceDown: return "interface-down";
        case Reason::MtuTooSmall: return "mtu-too-small";
        case Reason::NoPrivilege: return "no-raw-socket-privilege";
        case Reason::NoAnswer: return "device-no-answer";
        case Reason::PasswordRefused: return "password-refused";
        case Reason::ParametersRefused: return "parameters-refused";
        case Reason::ValueNotConvertible: return "value-not-convertible";
        case Reason::FileNotReadable: return "file-not-readable";
        case Reason::FileNotRegular: return "file-not-regular";
        case Reason::FileEmpty: return "file-empty";
        case Reason::FileTooLarge: return "file-too-large";
        case Reason::FirmwareBusy: return "firmware-server-busy";
        case Reason::VlanInvalid: return "vlan-invalid";
        case Reason::ReplyTooLarge: return "reply-too-large";
        case Reason::Failed: return "failed";
    }
    return "failed";
}

// The first note of a request wins. For example, when InterfaceUsable notes interface-unknown, a
// later, vaguer note from the handler is dropped.
void FailureNote(Reason reason, std::string detail) {
    if (!current.active || current.note) return;
    current.note = RecordedFailure{reason, std::move(detail)};
}

// Unlike the note, the subject is replaced on each call, so the last one set is the one logged.
void FailureSubject(std::string subject) {
    if (current.active) current.subject = std::move(subject);
}

// Starts from an empty Current so that a note or subject left by the previous request cannot leak
// into this one.
FailureScope::FailureScope(const sockaddr_in& sender, INT8U seq, INT8U command) {
    current = Current{};
    current.active = true;
    current.sender = sender;
    current.seq = seq;
    current.command = command;
}

FailureScope::~FailureScope() { current = Current{}; }

// Only a reply of at least the 4-byte code whose code is rejected or failed is logged and kept.
void FailureScope::Finish(const INT8U* message, INT32S length) {
    if (!current.active || length < 4) return;
    const INT8U code = message[kReplyCodeOffset];
    if (code != SERVER_REPLY_REJECTED && code != SERVER_REPLY_FAILED) return;
    if (current.command == SERVER_COMMAND_GET_REASON) return;  // asking does not replace the answer
    // Used when the handler noted nothing: a generic reason that matches the reply code.
    RecordedFailure failure = current.note.value_or(
        code == SERVER_REPLY_REJECTED ? RecordedFailure{Reason::Malformed, "the request was rejected"}
                                      : RecordedFailure{Reason::Failed, "the operation failed"});
    std::string line = std::string("Failed: ") + CommandName(current.command);
    if (!current.subject.empty()) line += " " + current.subject;
    line += ": " + std::string(ReasonCode(failure.reason)) + ": " + failure.detail;
    LogFailure(line);

    // Entries are pushed in time order, so the front is the oldest and pruning can stop at the
    // first fresh entry. With 64 kept, one is popped and the push restores 64.
    const time_t now = Now();
    while (!kept.empty() && (kept.size() >= kKeptFailures || now - kept.front().when > kKeptSeconds)) kept.pop_front();
    kept.push_back(Kept{current.sender.sin_addr.s_addr, current.sender.sin_port, current.seq, now, std::move(failure)});
}

// Searched newest first, so a sequence byte the same sender reuses yields its latest failure.
std::optional<RecordedFailure> FailureLookup(const sockaddr_in& sender, INT8U seq) {
    const time_t now = Now();
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (it->address == sender.sin_addr.s_addr && it->port == sender.sin_port && it->seq == seq &&
            now - it->when <= kKeptSeconds) {
            return it->failure;
        }
    }
    return std::nullopt;
}

std::string MacText(const INT8U* mac) {
    // The six hex pairs, five colons and a NUL take exactly 18 bytes. Exactly six bytes of mac are
    // read.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// The checks run in order: existence, then up, then privilege. Only the first that fails is noted.
bool InterfaceUsable(const std::string& name) {
    const torav::InterfaceState state = torav::InterfaceStateGet(name);
    if (!state.exists) {
        FailureNote(Reason::InterfaceUnknown, "there is no interface '" + name + "' on this host");
        return false;
    }
    if (!state.up) {
        FailureNote(Reason::InterfaceDown, "interface " + name + " is down");
        return false;
    }
    if (!RawSocketPrivilege()) {
        FailureNote(Reason::NoPrivilege, "toravhost may not open raw packet sockets (it needs CAP_NET_RAW)");
        return false;
    }
    return true;
}

// An MTU of 0 or one at least 1504 gives no hint. For eth0 at 1500 the hint is "; eth0 has an MTU
// of 1500, and full frames need 1504".
std::string MtuHint(const std::string& name) {
    const int mtu = torav::InterfaceStateGet(name).mtu;
    if (mtu == 0 || mtu >= kFullFrameMtu) return {};
    return "; " + name + " has an MTU of " + std::to_string(mtu) + ", and full frames need " +
           std::to_string(kFullFrameMtu);
}

// Probed once and cached for the process. A failure other than EPERM or EACCES is not a refusal of
// privilege and counts as allowed.
bool RawSocketPrivilege() {
    static const bool allowed = [] {
        const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        if (fd < 0) return errno != EPERM && errno != EACCES;
        // A packet socket made without a protocol receives nothing: closing it costs no grace period.
        ::close(fd);
        return true;
    }();
    return allowed;
}

}  // namespace toravhost

// Looks up only failures kept for this request's own sender address and port. Because Finish skips
// this command, a not-found reply does not replace the stored failure.
INT32S ReasonGet(INT32S inputLength, INT8U* message) {
    toravhost::RequestReader reader(message, inputLength);
    INT8U seq = 0;
    reader.U8(seq);
    const auto failure = toravhost::FailureLookup(toravhost::current.sender, seq);
    if (!failure) return toravhost::ReplyCode(message, SERVER_REPLY_FAILED);
    const std::string_view code = toravhost::ReasonCode(failure->reason);
    // Capped at 1000 bytes, so the detail's length fits the two length bytes written below, high
    // byte first.
    const std::string detail = failure->detail.substr(0, 1000);
    toravhost::ReplyWriter reply(message, SERVER_REPLY_REASON);
    reply.U8(static_cast<INT8U>(failure->reason))
        .U8(static_cast<INT8U>(code.size()))
        .Text(code)
        .U8(static_cast<INT8U>(detail.size() >> 8))
        .U8(static_cast<INT8U>(detail.size()))
        .Text(detail);
    return reply.Length();
}
