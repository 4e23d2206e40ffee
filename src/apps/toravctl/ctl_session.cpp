// SPDX-License-Identifier: MIT
#include "ctl_session.h"

#include <cstdio>
#include <iostream>
#include <system_error>

namespace toravctl {

// Every JSON document goes to standard output through here, indented by two spaces and ended by a
// newline.
void PrintJson(const Json& document) { std::cout << document.dump(2) << '\n'; }

// The message always goes to standard error. With --json, a document with result, message and
// error {code, message} is printed too. The status passed in is returned, so callers can write
// `return Fail(...)`.
int Session::Fail(int status, const char* result, const char* code, const std::string& message,
                  const Json& extra) const {
    std::cerr << "toravctl: " << message << '\n';
    if (options_.json) {
        Json document{{"result", result}, {"message", message}, {"error", {{"code", code}, {"message", message}}}};
        // The keys of `extra` are merged at the top level, and one already present, such as
        // "message", takes extra's value.
        for (const auto& [key, value] : extra.items()) document[key] = value;
        PrintJson(document);
    }
    return status;
}

int Session::BadReply(const Bytes& payload) const {
    // An empty payload is shown as code 0. A 5-byte payload that starts with 7 reads "(code 7, 5
    // bytes)".
    return Fail(kExitBadReply, "bad-reply", error_code::kBadReply,
                "malformed reply from toravhost (code " + std::to_string(payload.empty() ? 0 : payload[0]) + ", " +
                    std::to_string(payload.size()) + " bytes)");
}

bool Session::Connect(int& status) {
    try {
        // The transport is built in place on the configured port. A system_error it throws becomes
        // a local error with kExitError; on success `status` is left as it was.
        transport_.emplace(options_.port);
        return true;
    } catch (const std::system_error& error) {
        status = Fail(kExitError, "error", error_code::kLocal, error.what());
        return false;
    }
}

std::optional<Bytes> Session::Ask(const std::function<Bytes(std::uint8_t)>& encode, bool idempotent, int& status,
                                  double timeout, const std::atomic<bool>* interrupt, bool reportBare) {
    // A timeout of zero or less means the session's own: --timeout, or else the default the
    // constructor was given.
    const double seconds = timeout > 0 ? timeout : timeout_;
    // At most two passes: only the Incomplete case of an idempotent request on the first attempt
    // continues, and every other case returns.
    for (int attempt = 0;; ++attempt) {
        // Each attempt takes a fresh sequence number, and lastSeq_ keeps it so that AskReason can
        // name the request that failed.
        const std::uint8_t seq = transport_->NextSeq();
        lastSeq_ = seq;
        const ExchangeResult result = transport_->Exchange(encode(seq), Timeout(seconds), interrupt);
        using S = ExchangeResult::Status;
        switch (result.status) {
            case S::Reply:
                // The decoders read the reply code from byte 0, so a payload without it is
                // reported here and never returned.
                if (result.payload.empty()) {
                    status = Fail(kExitBadReply, "bad-reply", error_code::kBadReply,
                                  "toravhost sent a reply without reply code");
                    return std::nullopt;
                }
                return result.payload;
            case S::Bare:
                // A Reply payload is never empty after the check above, so an empty one tells the
                // caller unambiguously that the answer was bare.
                if (!reportBare) return Bytes{};
                status = Fail(kExitRejected, "rejected", error_code::kUnknownCommand,
                              "toravhost did not take the request: it does not know this command "
                              "(an older version?)");
                return std::nullopt;
            case S::Refused:
                status = Fail(kExitNoAnswer, "no-answer", error_code::kNotAnswering,
                              "toravhost is not answering on " + Server() + ": is it running?");
                return std::nullopt;
            case S::NoAnswer:
                status = Fail(kExitNoAnswer, "no-answer", error_code::kNotAnswering,
                              "toravhost is not answering on " + Server() + ": is it running? (no reply within " +
                                  FormatSeconds(seconds) + ")");
                return std::nullopt;
            case S::Incomplete:
                // Only idempotent requests are sent again, and only once. Other requests get the
                // incomplete-reply report at once.
                if (idempotent && attempt == 0) continue;
                status = Fail(kExitBadReply, "bad-reply", error_code::kIncompleteReply,
                              "incomplete reply from toravhost: " + std::to_string(result.received) + " of " +
                                  std::to_string(result.expected) + " datagrams within " + FormatSeconds(seconds));
                return std::nullopt;
            case S::Interrupted:
                // Nothing is printed for an interrupt: only the status is set, and the caller
                // decides what follows.
                status = kExitInterrupted;
                return std::nullopt;
            case S::SocketError:
                status = Fail(kExitError, "error", error_code::kLocal,
                              "talking to toravhost on " + Server() + ": " + result.error);
                return std::nullopt;
        }
    }
}

std::optional<Bytes> Session::AskEncoded(const std::function<Bytes()>& encode, bool idempotent, int& status,
                                         bool reportBare, double timeout) {
    Bytes request;
    try {
        // The request is encoded once, before anything is sent. An EncodeError becomes a usage
        // error, and no transport is touched.
        request = encode();
    } catch (const EncodeError& error) {
        status = Usage(error.what());
        return std::nullopt;
    }
    return Ask(
        [&request](std::uint8_t seq) {
            // The encoders put the sequence number in byte 0, so each attempt patches only that
            // byte of the shared buffer and sends a copy.
            request[0] = seq;
            return request;
        },
        idempotent, status, timeout, nullptr, reportBare);
}

std::string Session::FormatSeconds(double seconds) {
    char text[32];
    // %g drops trailing zeros: 5.0 gives "5 s", and 2.5 gives "2.5 s".
    std::snprintf(text, sizeof(text), "%g s", seconds);
    return text;
}

std::optional<FailureReason> Session::AskReason() {
    // There is nothing to ask about without a transport or before any Ask.
    if (!transport_ || !lastSeq_) return std::nullopt;
    // lastSeq_ is read before NextSeq, so the question is about the earlier request and not about
    // itself. AskReason leaves lastSeq_ unchanged.
    const std::uint8_t failed = *lastSeq_;
    const ExchangeResult result =
        transport_->Exchange(EncodeGetReason(transport_->NextSeq(), failed), Timeout(3), nullptr);
    // Any status but Reply gives nullopt, including the bare answer of a server without extension
    // 11.
    if (result.status != ExchangeResult::Status::Reply) return std::nullopt;
    return DecodeReason(result.payload);
}

namespace {

// What the user can do about a reason, where there is something.
std::string FixFor(const std::string& code, const std::string& interfaceName) {
    if (code == "interface-down") return "ip link set dev " + interfaceName + " up";
    if (code == "interface-unknown") return "check the interface name: `ip link` lists them";
    if (code == "mtu-too-small") return "ip link set dev " + interfaceName + " mtu 1504";
    if (code == "no-raw-socket-privilege") {
        return "run toravhost as root, or give it the privilege: setcap cap_net_raw+ep \"$(command -v toravhost)\"";
    }
    if (code == "device-no-answer") {
        return "check the password, and that the device is behind " + interfaceName +
               " on that VLAN (`toravctl discover`)";
    }
    if (code == "password-refused") return "check the password";
    if (code == "firmware-server-busy") return "wait for it (`toravctl status`), or stop it (`toravctl stop`)";
    if (code == "vlan-invalid") return "use a VLAN id from 1 to 4094, or 0 for untagged frames";
    if (code == "file-not-readable") return "make the file readable by your user, along a path it may search";
    // Codes without a known fix give an empty string, and callers then add no "fix".
    return {};
}

}  // namespace

int Session::FailWithReason(int status, const char* result, const std::string& what, const std::string& fallback,
                            const std::string& interfaceName, const Json& extra) {
    const auto reason = AskReason();
    // Without a reason the error code follows the status: kExitRejected gives "rejected", and any
    // other status gives "failed". The message is then `what` and `fallback` joined by a space.
    if (!reason) return Fail(status, result, status == kExitRejected ? error_code::kRejected : error_code::kFailed,
                             what + " " + fallback, extra);
    const std::string fix = FixFor(reason->code, interfaceName);
    // For example, a reason "interface-down" for eth0 gives "<what>: <detail>; fix: ip link set
    // dev eth0 up".
    std::string message = what + ": " + reason->detail;
    if (!fix.empty()) message += "; fix: " + fix;
    Json more = extra;
    if (!fix.empty()) more["fix"] = fix;
    std::cerr << "toravctl: " << message << '\n';
    if (options_.json) {
        // error.code here is toravhost's reason code, and error.message is its detail text rather
        // than the full message.
        Json document{{"result", result}, {"message", message},
                      {"error", {{"code", reason->code}, {"message", reason->detail}}}};
        if (!fix.empty()) document["error"]["fix"] = fix;
        for (const auto& [key, value] : extra.items()) document[key] = value;
        PrintJson(document);
    }
    return status;
}

}  // namespace toravctl
