// SPDX-License-Identifier: MIT
// One subcommand's conversation with toravhost and the way its failures reach the user: one line
// on standard error, and with --json one document on standard output with a stable error code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ctl_commands.h"
#include "ctl_protocol.h"
#include "ctl_transport.h"

namespace toravctl {

using Json = nlohmann::ordered_json;

void PrintJson(const Json& document);

// Stable machine-readable codes of `error.code` in JSON documents (documented in the README).
namespace error_code {
inline constexpr const char* kUsage = "usage";                       // wrong arguments
inline constexpr const char* kLocal = "local-error";                 // a socket or a terminal on this side
inline constexpr const char* kFileMissing = "file-missing";
inline constexpr const char* kFileNotRegular = "file-not-regular";
inline constexpr const char* kFileEmpty = "file-empty";
inline constexpr const char* kFileTooLarge = "file-too-large";
inline constexpr const char* kFileNotReadable = "file-not-readable";
inline constexpr const char* kBootImageInvalid = "boot-image-invalid";  // its chunk records do not fit the file
inline constexpr const char* kInterfaceUnknown = "interface-unknown";
inline constexpr const char* kInterfaceDown = "interface-down";
inline constexpr const char* kNotInCache = "device-not-in-cache";
inline constexpr const char* kNotConfirmed = "not-confirmed";        // the user said no, or no terminal to ask on
inline constexpr const char* kNotAnswering = "toravhost-not-answering";
inline constexpr const char* kIncompleteReply = "incomplete-reply";
inline constexpr const char* kBadReply = "bad-reply";
inline constexpr const char* kUnknownCommand = "unknown-command";    // toravhost does not know the request
inline constexpr const char* kRejected = "rejected";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kSomeRefused = "parameters-refused";
inline constexpr const char* kValueInvalid = "value-invalid";       // a set value its parameter's type refuses
inline constexpr const char* kNothingFound = "nothing-found";
inline constexpr const char* kInterrupted = "interrupted";
inline constexpr const char* kTransferFailed = "transfer-failed";
}  // namespace error_code

class Session {
public:
    Session(const Options& options, double defaultTimeout)
        : options_(options), timeout_(options.timeout > 0 ? options.timeout : defaultTimeout) {}

    const Options& options() const { return options_; }
    std::chrono::milliseconds Timeout(double seconds) const {
        return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }

    // Reports a failure and returns `status`. `result` is the document's historical summary field
    // ("rejected", "failed", ...); `code` the stable error code; `extra` is merged into the document.
    int Fail(int status, const char* result, const char* code, const std::string& message,
             const Json& extra = Json::object()) const;
    int Usage(const std::string& message) const {
        return Fail(kExitUsage, "usage", error_code::kUsage, message);
    }
    int BadReply(const Bytes& payload) const;

    bool Connect(int& status);
    std::string Server() const { return "127.0.0.1:" + std::to_string(options_.port); }

    // Sends the request made by `encode` for a fresh sequence number and returns the reassembled
    // reply, or reports why there is none. A read that lost datagrams is asked once more.
    // With `bareIsUnknown` false a bare reply is returned as an empty payload instead of reported,
    // so that a caller can fall back when an older toravhost does not know an extension command.
    std::optional<Bytes> Ask(const std::function<Bytes(std::uint8_t)>& encode, bool idempotent, int& status,
                             double timeout = 0, const std::atomic<bool>* interrupt = nullptr,
                             bool reportBare = true);

    // Asks with a request encoded once (sequence number 0, replaced at each send); an argument that
    // cannot be encoded is a usage error and nothing is sent.
    std::optional<Bytes> AskEncoded(const std::function<Bytes()>& encode, bool idempotent, int& status,
                                    bool reportBare = true, double timeout = 0);

    static std::string FormatSeconds(double seconds);

    // Asks toravhost why the last request failed; nullopt when it cannot tell (an older toravhost
    // answers the question as an unknown command, or the reason is no longer kept).
    std::optional<FailureReason> AskReason();

    // Reports the failure of `what` (reply 3 or 4) with toravhost's reason and its fix when it can
    // tell one, else with `fallback`, the text of a server that cannot.
    int FailWithReason(int status, const char* result, const std::string& what, const std::string& fallback,
                       const std::string& interfaceName, const Json& extra = Json::object());

private:
    const Options& options_;
    double timeout_;
    std::optional<Transport> transport_;
    std::optional<std::uint8_t> lastSeq_;
};

}  // namespace toravctl
