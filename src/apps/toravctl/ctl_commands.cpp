#include "ctl_commands.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "conversion.h"
#include "ctl_output.h"
#include "ctl_protocol.h"
#include "ctl_transport.h"

namespace toravctl {

namespace {

using Json = nlohmann::ordered_json;
using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

// Default waits for the whole reply. A command on a device blocks toravhost for its exchanges with
// the device (retries and the second password hash included); the server's own watchdog ends it
// after about 61 s of one command, so a longer wait could never see an answer.
constexpr double kQuickTimeout = 5;
constexpr double kDiscoverTimeout = 15;
constexpr double kDeviceTimeout = 65;
// After a stop: an announcement wait is not cut short (10 s), so the final state may take as long.
constexpr double kStopSettleTime = 15;
constexpr const char* kPasswordVariable = "TORAVCTL_PASSWORD";

std::atomic<bool> interruptRequested{false};

extern "C" void OnInterrupt(int) { interruptRequested.store(true); }

// Ctrl-C and SIGTERM raise the flag instead of ending the process, so that a transfer in progress
// can be stopped on the device side first. Installed without SA_RESTART so that waits wake up.
class InterruptGuard {
public:
    InterruptGuard() {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &oldInt_);
        ::sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~InterruptGuard() {
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// Failures as the user sees them: one line on standard error, and with --json a document on
// standard output that a script can read whatever happened.
class Session {
public:
    Session(const Options& options, double defaultTimeout)
        : options_(options), timeout_(options.timeout > 0 ? options.timeout : defaultTimeout) {}

    const Options& options() const { return options_; }
    double timeout() const { return timeout_; }
    std::chrono::milliseconds Timeout(double seconds) const {
        return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }

    int Fail(int status, const char* result, const std::string& message) const {
        std::cerr << "toravctl: " << message << '\n';
        if (options_.json) {
            Json document{{"result", result}, {"message", message}};
            std::cout << document.dump(2) << '\n';
        }
        return status;
    }
    int Usage(const std::string& message) const { return Fail(kExitUsage, "usage", message); }

    bool Connect(int& status) {
        try {
            transport_.emplace(options_.port);
            return true;
        } catch (const std::system_error& error) {
            status = Fail(kExitError, "error", error.what());
            return false;
        }
    }

    std::string Server() const { return "127.0.0.1:" + std::to_string(options_.port); }

    // Sends the request made by `encode` for a fresh sequence number and returns the reassembled
    // reply, or reports why there is none. A read that lost datagrams is asked once more.
    std::optional<Bytes> Ask(const std::function<Bytes(std::uint8_t)>& encode, bool idempotent, int& status,
                             double timeout = 0, const std::atomic<bool>* interrupt = nullptr) {
        const double seconds = timeout > 0 ? timeout : timeout_;
        for (int attempt = 0;; ++attempt) {
            const ExchangeResult result = transport_->Exchange(encode(transport_->NextSeq()), Timeout(seconds), interrupt);
            using S = ExchangeResult::Status;
            switch (result.status) {
                case S::Reply:
                    if (result.payload.empty()) {
                        status = Fail(kExitBadReply, "bad-reply", "toravhost sent a reply without reply code");
                        return std::nullopt;
                    }
                    return result.payload;
                case S::Bare:
                    status = Fail(kExitRejected, "rejected",
                                  "toravhost did not take the request: it does not know this command "
                                  "(an older version?)");
                    return std::nullopt;
                case S::Refused:
                    status = Fail(kExitNoAnswer, "no-answer",
                                  "toravhost is not answering on " + Server() + ": is it running?");
                    return std::nullopt;
                case S::NoAnswer:
                    status = Fail(kExitNoAnswer, "no-answer",
                                  "toravhost is not answering on " + Server() + ": is it running? (no reply within " +
                                      FormatSeconds(seconds) + ")");
                    return std::nullopt;
                case S::Incomplete:
                    if (idempotent && attempt == 0) continue;
                    status = Fail(kExitBadReply, "bad-reply",
                                  "incomplete reply from toravhost: " + std::to_string(result.received) + " of " +
                                      std::to_string(result.expected) + " datagrams within " +
                                      FormatSeconds(seconds));
                    return std::nullopt;
                case S::Interrupted:
                    status = kExitInterrupted;
                    return std::nullopt;
                case S::SocketError:
                    status = Fail(kExitError, "error", "talking to toravhost on " + Server() + ": " + result.error);
                    return std::nullopt;
            }
        }
    }

    // Asks with a request encoded once (sequence number 0, replaced at each send); an argument that
    // cannot be encoded is a usage error and nothing is sent.
    std::optional<Bytes> AskEncoded(const std::function<Bytes()>& encode, bool idempotent, int& status) {
        Bytes request;
        try {
            request = encode();
        } catch (const EncodeError& error) {
            status = Usage(error.what());
            return std::nullopt;
        }
        return Ask(
            [&request](std::uint8_t seq) {
                request[0] = seq;
                return request;
            },
            idempotent, status);
    }

    int BadReply(const Bytes& payload) const {
        return Fail(kExitBadReply, "bad-reply",
                    "malformed reply from toravhost (code " + std::to_string(payload[0]) + ", " +
                        std::to_string(payload.size()) + " bytes)");
    }

    static std::string FormatSeconds(double seconds) {
        char text[32];
        std::snprintf(text, sizeof(text), "%g s", seconds);
        return text;
    }

private:
    const Options& options_;
    double timeout_;
    std::optional<Transport> transport_;
};

void PrintJson(const Json& document) { std::cout << document.dump(2) << '\n'; }

std::string KindKey(std::uint8_t type) {
    switch (type) {
        case 0: return "rom-boot-v2";
        case 1: return "rom-boot-v3";
        case 2: return "scp";
        case 3: return "lcmp";
        default: return "unknown";
    }
}

std::string StateKey(std::uint8_t state) {
    switch (state) {
        case 0: return "idle";
        case 1: return "waiting";
        case 2: return "uploading";
        case 3: return "uploading-loader";
        case 4: return "uploading-firmware";
        case 5: return "successful";
        case 6: return "error";
        default: return "unknown";
    }
}

std::string StateText(std::uint8_t state) {
    const auto name = FwStateName(state);
    return name.empty() ? "state " + std::to_string(state) : std::string(name);
}

std::string TypeName(std::uint8_t type) {
    const CHAR* name = ConversionTypeToString(static_cast<t_paramType>(type));
    return name != nullptr ? name : std::to_string(type);
}

bool ParseUnsigned(std::string_view text, unsigned long max, unsigned long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() && value <= max;
}

// --vlan ID[:PRIO]. toravhost tags with priority 0 and its requests carry no priority, so a
// priority other than 0 cannot be honoured and is refused rather than silently dropped.
bool ParseVlan(const Session& session, std::uint16_t& id, int& status) {
    const std::string& text = session.options().vlan;
    id = 0;
    if (text.empty()) return true;
    const auto colon = text.find(':');
    unsigned long value = 0, priority = 0;
    if (!ParseUnsigned(std::string_view(text).substr(0, colon), kMaxVlanId, value) ||
        (colon != std::string::npos && !ParseUnsigned(std::string_view(text).substr(colon + 1), 7, priority))) {
        status = session.Usage("--vlan wants ID[:PRIO] with ID 0-4094 (0: untagged) and PRIO 0-7, not '" + text + "'");
        return false;
    }
    if (priority != 0) {
        status = session.Usage("toravhost tags its frames with priority 0; its requests cannot ask for priority " +
                               std::to_string(priority));
        return false;
    }
    id = static_cast<std::uint16_t>(value);
    return true;
}

bool ParseDevice(const Session& session, Mac& mac, int& status) {
    const auto parsed = ParseMac(session.options().device);
    if (!parsed) {
        status = session.Usage(session.options().device.empty()
                                   ? std::string("--device MAC is needed")
                                   : "--device wants a MAC address like 02:74:76:44:00:01, not '" +
                                         session.options().device + "'");
        return false;
    }
    mac = *parsed;
    return true;
}

bool NeedInterface(const Session& session, int& status) {
    if (!session.options().interfaceName.empty()) return true;
    status = session.Usage("--interface IF is needed: the Ethernet interface through which the device is reached");
    return false;
}

// Reads a password from the terminal without echo, or a line from standard input when there is no
// terminal.
std::optional<std::string> PromptPassword() {
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    std::string password;
    if (tty == nullptr) {
        if (!std::getline(std::cin, password)) return std::nullopt;
        return password;
    }
    const int fd = ::fileno(tty);
    termios saved{};
    const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs("Device password: ", tty);
    std::fflush(tty);
    int c = 0;
    while ((c = std::fgetc(tty)) != EOF && c != '\n') password.push_back(static_cast<char>(c));
    if (isTerminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputs("\n", tty);
    std::fclose(tty);
    if (c == EOF && password.empty()) return std::nullopt;
    return password;
}

bool ResolvePassword(const Session& session, std::string& password, int& status) {
    const Options& options = session.options();
    if (options.passwordGiven) {
        password = options.password;
    } else if (options.askPassword) {
        const auto typed = PromptPassword();
        if (!typed) {
            status = session.Fail(kExitError, "error", "no password could be read");
            return false;
        }
        password = *typed;
    } else if (const char* fromEnvironment = std::getenv(kPasswordVariable)) {
        password = fromEnvironment;
    }
    return true;
}

// The device of a configuration command, from --kind, --interface, --vlan, --device and the
// password options.
bool MakeTarget(const Session& session, Target& target, int& status) {
    const Options& options = session.options();
    if (options.privateAccess) {
        status = session.Usage("toravhost opens every device with public access; its requests cannot ask "
                               "for private access");
        return false;
    }
    if (options.kind == "lcmp") target.kind = DeviceKind::Lcmp;
    else if (options.kind == "scp") target.kind = DeviceKind::Scp;
    else {
        status = session.Usage("--kind is lcmp or scp, not '" + options.kind + "'");
        return false;
    }
    target.interfaceName = options.interfaceName;
    return NeedInterface(session, status) && ParseVlan(session, target.vlanId, status) &&
           ParseDevice(session, target.mac, status) && ResolvePassword(session, target.password, status);
}

std::string DeviceText(const Target& target) {
    return FormatMac(target.mac) + " (" + (target.kind == DeviceKind::Scp ? "SCP" : "LCMP") + ") through " +
           target.interfaceName;
}

// The common answers of the configuration commands; nullopt when the reply is one of them.
std::optional<int> CommonConfigAnswer(const Session& session, const Target& target, const Bytes& payload) {
    switch (static_cast<ReplyCode>(payload[0])) {
        case ReplyCode::Rejected:
            return session.Fail(kExitRejected, "rejected",
                                "toravhost rejected the request for " + DeviceText(target) +
                                    " (a device kind it does not handle, or a malformed request)");
        case ReplyCode::Failed:
            return session.Fail(kExitFailed, "failed",
                                "the operation on " + DeviceText(target) +
                                    " failed: no answer from the device, a wrong password, or a refusal");
        default:
            return std::nullopt;
    }
}

Json TargetJson(const Target& target) {
    return Json{{"interface", target.interfaceName},
                {"mac", FormatMac(target.mac)},
                {"kind", target.kind == DeviceKind::Scp ? "scp" : "lcmp"},
                {"vlan", target.vlanId}};
}

// Prints a parameter list or an SCP information block; exit 7 when the device refused some.
int PresentParams(const Session& session, const Target& target, const Bytes& payload) {
    if (const auto answer = CommonConfigAnswer(session, target, payload)) return *answer;
    Json document{{"result", "done"}, {"device", TargetJson(target)}};
    if (payload[0] == static_cast<std::uint8_t>(ReplyCode::ScpData)) {
        const auto items = DecodeScpData(payload);
        if (!items) return session.BadReply(payload);
        if (session.options().json) {
            Json list = Json::array();
            for (const auto& [name, value] : *items) list.push_back({{"name", name}, {"value", value}});
            document["parameters"] = list;
            PrintJson(document);
            return kExitDone;
        }
        Table table({"NAME", "VALUE"});
        for (const auto& [name, value] : *items) table.Add({Printable(name), Printable(value)});
        table.Print(std::cout);
        return kExitDone;
    }
    const auto params = DecodeParams(payload);
    if (!params) return session.BadReply(payload);
    std::size_t refused = 0;
    for (const auto& param : *params) refused += param.type == PARAM_TYPE_ERROR ? 1 : 0;
    const int status = refused == 0 ? kExitDone : kExitSomeFailed;
    if (session.options().json) {
        Json list = Json::array();
        for (const auto& param : *params) {
            list.push_back({{"name", param.name},
                            {"value", param.value},
                            {"type", TypeName(param.type)},
                            {"type_code", param.type},
                            {"elements", param.elements}});
        }
        if (refused != 0) document["result"] = "some-failed";
        document["parameters"] = list;
        PrintJson(document);
        return status;
    }
    Table table({"NAME", "VALUE", "TYPE", "ELEMENTS"});
    for (const auto& param : *params) {
        table.Add({Printable(param.name), Printable(param.value), TypeName(param.type), std::to_string(param.elements)});
    }
    table.Print(std::cout);
    if (refused != 0) std::cerr << "toravctl: the device refused " << refused << " of " << params->size() << " parameters\n";
    return status;
}

int RunConfig(const Options& options, Command command, const std::optional<Bytes>& block) {
    Session session(options, kDeviceTimeout);
    int status = kExitDone;
    Target target;
    if (!MakeTarget(session, target, status) || !session.Connect(status)) return status;
    const bool reads = command == Command::GetAll || command == Command::Get;
    std::optional<std::span<const std::uint8_t>> view;
    if (block) view = std::span<const std::uint8_t>(*block);
    const auto payload = session.AskEncoded([&] { return EncodeConfig(0, command, target, view); }, reads, status);
    if (!payload) return status;
    if (command != Command::FactoryReset) return PresentParams(session, target, *payload);
    if (const auto answer = CommonConfigAnswer(session, target, *payload)) return *answer;
    if ((*payload)[0] != static_cast<std::uint8_t>(ReplyCode::Done) || payload->size() != 1) {
        return session.BadReply(*payload);
    }
    if (options.json) PrintJson({{"result", "done"}, {"device", TargetJson(target)}});
    else std::cout << "factory reset of " << DeviceText(target) << " done\n";
    return kExitDone;
}

// --- firmware server ---------------------------------------------------------------------------

bool Finished(std::uint8_t state) {
    return state == static_cast<std::uint8_t>(FwState::Successful) || state == static_cast<std::uint8_t>(FwState::Error);
}

// Draws the transfer's progress: a bar redrawn in place on a terminal, otherwise a line at every
// change of phase and every tenth of a transfer; nothing with --json.
class ProgressView {
public:
    explicit ProgressView(bool json) : json_(json), terminal_(::isatty(STDOUT_FILENO) == 1) {}

    void Show(const FwStatus& status, double elapsed) {
        if (json_) return;
        const auto now = Clock::now();
        // A new transfer phase, or a new chunk of a boot image (the counters start again), restarts
        // the rate; the end of a transfer keeps it.
        const bool newPhase = status.state != lastState_ && !Finished(status.state);
        if (newPhase || status.uploaded < lastUploaded_ || status.total != lastTotal_) {
            transferStart_ = now;
            transferBase_ = status.uploaded;
            lastStep_ = -1;
        }
        const double transferTime = Seconds(now - transferStart_).count();
        Progress progress;
        progress.phase = StateText(status.state);
        progress.done = status.uploaded;
        progress.total = status.total;
        progress.rate = transferTime > 0.2 ? (status.uploaded - transferBase_) / transferTime : -1;
        progress.elapsed = elapsed;
        if (terminal_) {
            std::cout << '\r' << ProgressLine(progress, BarWidth()) << "\x1b[K" << std::flush;
            drawn_ = true;
        } else {
            const int step = status.total > 0 ? static_cast<int>(10.0 * status.uploaded / status.total) : 0;
            if (status.state != lastState_ || status.total != lastTotal_ || step != lastStep_) {
                std::cout << ProgressLine(progress, 0) << '\n' << std::flush;
                lastStep_ = step;
            }
        }
        lastState_ = status.state;
        lastUploaded_ = status.uploaded;
        lastTotal_ = status.total;
    }

    void End() {
        if (drawn_) std::cout << '\n' << std::flush;
        drawn_ = false;
    }

private:
    static int BarWidth() {
        winsize size{};
        const int columns = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        return std::clamp(columns - 70, 10, 40);
    }

    bool json_;
    bool terminal_;
    bool drawn_ = false;
    int lastState_ = -1;
    std::uint32_t lastUploaded_ = 0;
    std::uint32_t lastTotal_ = 0;
    std::uint32_t transferBase_ = 0;
    int lastStep_ = -1;
    Clock::time_point transferStart_ = Clock::now();
};

// The path toravhost will open: it runs elsewhere (another directory, maybe another user), so it
// gets an absolute path, and a file this side cannot see is reported before anything starts.
bool ResolveFile(const Session& session, const std::string& given, const char* what, std::string& path, int& status) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(given, error);
    if (error || !std::filesystem::is_regular_file(absolute, error)) {
        status = session.Fail(kExitError, "error", std::string(what) + " '" + given + "' is not a readable file");
        return false;
    }
    path = absolute.lexically_normal().string();
    return true;
}

int RunTransfer(const Options& options, bool boot) {
    Session session(options, kQuickTimeout);
    int status = kExitDone;
    const char* operation = boot ? "Ethernet boot" : "upgrade";
    if (!NeedInterface(session, status)) return status;
    std::uint16_t vlan = 0;
    if (!ParseVlan(session, vlan, status)) return status;
    Mac mac{};
    // An upgrade accepts only the named device; an Ethernet boot serves any device in ROM boot.
    if (!boot || !options.device.empty()) {
        if (!ParseDevice(session, mac, status)) return status;
    }
    std::string firmware, loader;
    if (!ResolveFile(session, options.firmware, boot ? "the boot image" : "the firmware file", firmware, status)) return status;
    if (boot && !ResolveFile(session, options.loader, "the loader", loader, status)) return status;
    if (!session.Connect(status)) return status;

    // From here on an interrupt must not leave a transfer running unseen: once it has started, the
    // loop below stops it.
    InterruptGuard guard;
    interruptRequested.store(false);
    const auto started = session.AskEncoded(
        [&] { return EncodeStartFwServer(0, options.interfaceName, vlan, mac, firmware, loader); }, false, status);
    if (!started) return status;
    if ((*started)[0] == static_cast<std::uint8_t>(ReplyCode::Rejected)) {
        return session.Fail(kExitRejected, "rejected",
                            std::string("toravhost refused to start the ") + operation +
                                ": another transfer is running, or the request was malformed");
    }
    if ((*started)[0] != static_cast<std::uint8_t>(ReplyCode::Done) || started->size() != 1) {
        return session.BadReply(*started);
    }

    const auto begin = Clock::now();
    ProgressView view(options.json);
    if (!options.json) {
        std::cout << operation << " of " << firmware << " through " << options.interfaceName << " started\n" << std::flush;
    }
    FwStatus last{};
    bool interrupted = false;
    const auto poll = [&](const std::atomic<bool>* interrupt) -> std::optional<FwStatus> {
        const auto payload = session.Ask(EncodeFwServerStatus, true, status, 0, interrupt);
        if (!payload) return std::nullopt;
        const auto decoded = DecodeFwStatus(*payload);
        if (!decoded) {
            status = session.BadReply(*payload);
            return std::nullopt;
        }
        return decoded;
    };
    for (;;) {
        const auto polled = poll(&interruptRequested);
        if (!polled && status != kExitInterrupted) {
            view.End();
            return status;
        }
        if (polled) {
            last = *polled;
            view.Show(last, Seconds(Clock::now() - begin).count());
            if (Finished(last.state) || last.state == static_cast<std::uint8_t>(FwState::Idle)) break;
        }
        const auto wake = Clock::now() + Seconds(options.pollInterval);
        while (!interruptRequested.load() && Clock::now() < wake) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (interruptRequested.load()) {
            interrupted = true;
            break;
        }
    }
    view.End();

    if (interrupted) {
        // Stop the transfer on toravhost's side too, then wait (bounded) for its final state.
        status = kExitDone;
        std::cerr << "toravctl: interrupted; stopping the " << operation << '\n';
        if (!session.Ask(EncodeStopFwServer, false, status)) return status == kExitDone ? kExitInterrupted : status;
        const auto settle = Clock::now() + Seconds(kStopSettleTime);
        while (!Finished(last.state) && Clock::now() < settle) {
            const auto polled = poll(nullptr);
            if (!polled) return status;
            last = *polled;
            if (last.state == static_cast<std::uint8_t>(FwState::Idle)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const double elapsed = Seconds(Clock::now() - begin).count();
    const bool success = last.state == static_cast<std::uint8_t>(FwState::Successful);
    const int exitStatus = interrupted ? kExitInterrupted : success ? kExitDone : kExitFailed;
    std::string result = interrupted ? "interrupted" : success ? "done" : "failed";
    std::string message;
    if (last.state == static_cast<std::uint8_t>(FwState::Idle)) {
        message = "toravhost has no transfer any more (did it restart?)";
    } else if (interrupted) {
        message = std::string(operation) + " stopped; final state: " + StateText(last.state);
    } else if (success) {
        message = boot ? std::string(operation) + " done in " + FormatElapsed(elapsed)
                       : std::string(operation) + " done: " + FormatBytes(last.uploaded) + " in " + FormatElapsed(elapsed);
    } else {
        message = std::string(operation) + " failed after " + FormatElapsed(elapsed) +
                  " (toravhost reports no reason: see its output)";
    }
    if (options.json) {
        PrintJson({{"result", result},
                   {"operation", boot ? "boot" : "upgrade"},
                   {"state", StateKey(last.state)},
                   {"state_code", last.state},
                   {"uploaded", last.uploaded},
                   {"total", last.total},
                   {"elapsed", elapsed}});
    } else if (success) {
        std::cout << message << '\n';
    }
    if (!success || interrupted) std::cerr << "toravctl: " << message << '\n';
    return exitStatus;
}

}  // namespace

int RunVersion(const Options& options) {
    Session session(options, kQuickTimeout);
    int status = kExitDone;
    if (!session.Connect(status)) return status;
    const auto payload = session.Ask(EncodeVersion, true, status);
    if (!payload) return status;
    const auto version = DecodeVersion(*payload);
    if (!version) return session.BadReply(*payload);
    const std::string text = std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                             std::to_string(version->build);
    if (options.json) {
        PrintJson({{"result", "done"},
                   {"version", text},
                   {"major", version->major},
                   {"minor", version->minor},
                   {"build", version->build}});
    } else {
        std::cout << "toravhost " << text << " on " << session.Server() << '\n';
    }
    return kExitDone;
}

int RunDiscover(const Options& options) {
    Session session(options, kDiscoverTimeout);
    int status = kExitDone;
    std::uint16_t vlan = 0;
    if (!ParseVlan(session, vlan, status) || !session.Connect(status)) return status;
    const auto payload = session.AskEncoded([&] { return EncodeDiscover(0, options.interfaceName, vlan); }, true, status);
    if (!payload) return status;
    std::vector<DeviceEntry> devices;
    if ((*payload)[0] != static_cast<std::uint8_t>(ReplyCode::Failed)) {
        const auto decoded = DecodeDeviceList(*payload);
        if (!decoded) return session.BadReply(*payload);
        // toravhost searches every interface; --interface narrows what is shown.
        for (const auto& device : *decoded) {
            if (options.interfaceName.empty() || device.interfaceName == options.interfaceName) devices.push_back(device);
        }
    }
    const int result = devices.empty() ? kExitFailed : kExitDone;
    if (options.json) {
        Json list = Json::array();
        for (const auto& device : devices) {
            list.push_back({{"interface", device.interfaceName},
                            {"mac", FormatMac(device.mac)},
                            {"kind", KindKey(device.type)},
                            {"type", device.type}});
        }
        PrintJson({{"result", devices.empty() ? "failed" : "done"}, {"devices", list}});
        return result;
    }
    if (devices.empty()) {
        std::cerr << "toravctl: no device found" << (options.interfaceName.empty() ? "" : " through " + options.interfaceName)
                  << '\n';
        return result;
    }
    Table table({"INTERFACE", "MAC", "KIND"});
    for (const auto& device : devices) {
        const auto kind = DeviceKindName(device.type);
        table.Add({Printable(device.interfaceName), FormatMac(device.mac),
                   kind.empty() ? "type " + std::to_string(device.type) : std::string(kind)});
    }
    table.Print(std::cout);
    return result;
}

int RunGetAll(const Options& options) { return RunConfig(options, Command::GetAll, std::nullopt); }

int RunGet(const Options& options) {
    try {
        return RunConfig(options, Command::Get, NamesBlock(options.names));
    } catch (const EncodeError& error) {
        return Session(options, 0).Usage(error.what());
    }
}

int RunSet(const Options& options) {
    std::vector<std::pair<std::string, std::string>> assignments;
    for (const auto& text : options.assignments) {
        const auto equals = text.find('=');
        if (equals == std::string::npos || equals == 0) {
            return Session(options, 0).Usage("set wants NAME=VALUE, not '" + text + "'");
        }
        assignments.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    try {
        return RunConfig(options, Command::Set, SetBlock(assignments));
    } catch (const EncodeError& error) {
        return Session(options, 0).Usage(error.what());
    }
}

int RunFactoryReset(const Options& options) { return RunConfig(options, Command::FactoryReset, std::nullopt); }

int RunUpgrade(const Options& options) { return RunTransfer(options, false); }
int RunBoot(const Options& options) { return RunTransfer(options, true); }

int RunStatus(const Options& options) {
    Session session(options, kQuickTimeout);
    int status = kExitDone;
    if (!session.Connect(status)) return status;
    const auto payload = session.Ask(EncodeFwServerStatus, true, status);
    if (!payload) return status;
    const auto decoded = DecodeFwStatus(*payload);
    if (!decoded) return session.BadReply(*payload);
    if (options.json) {
        PrintJson({{"result", "done"},
                   {"state", StateKey(decoded->state)},
                   {"state_code", decoded->state},
                   {"uploaded", decoded->uploaded},
                   {"total", decoded->total}});
        return kExitDone;
    }
    Table table({"STATE", "UPLOADED", "TOTAL"});
    table.Add({StateText(decoded->state), std::to_string(decoded->uploaded), std::to_string(decoded->total)});
    table.Print(std::cout);
    return kExitDone;
}

int RunStop(const Options& options) {
    Session session(options, kQuickTimeout);
    int status = kExitDone;
    if (!session.Connect(status)) return status;
    const auto payload = session.Ask(EncodeStopFwServer, false, status);
    if (!payload) return status;
    if ((*payload)[0] != static_cast<std::uint8_t>(ReplyCode::Done) || payload->size() != 1) {
        return session.BadReply(*payload);
    }
    if (options.json) PrintJson({{"result", "done"}});
    else std::cout << "stop requested: a running transfer ends before its next data frame\n";
    return kExitDone;
}

}  // namespace toravctl
