// SPDX-License-Identifier: MIT
// upgrade and boot: start the firmware server, follow its progress, stop it on Ctrl-C.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "ctl_args.h"
#include "ctl_commands.h"
#include "ctl_output.h"
#include "ctl_session.h"
#include "l2fwserver_files.h"
#include "unique_fd.h"

namespace toravctl {

namespace {

using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

// After a stop: an announcement wait is not cut short (10 s), so the final state may take as long.
constexpr double kStopSettleTime = 15;
constexpr double kQuickTimeout = 5;

std::atomic<bool> interruptRequested{false};
std::atomic<bool> stopSent{false};

// The first Ctrl-C stops the transfer on the device side; once that stop is sent, a second one ends
// toravctl at once (the transfer still ends as the stop asked).
extern "C" void OnInterrupt(int) {
    if (stopSent.load()) ::_exit(kExitInterrupted);
    interruptRequested.store(true);
}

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

bool Finished(std::uint8_t state) {
    return state == static_cast<std::uint8_t>(FwState::Successful) || state == static_cast<std::uint8_t>(FwState::Error);
}

// Draws the transfer's progress: a bar redrawn in place on a terminal, otherwise a line at every
// change of phase and every tenth of a transfer; nothing with --json.
class ProgressView {
public:
    // `bootData`: the data bytes of a boot image's chunks, so that the firmware phase of a boot is
    // shown as one transfer (its counters start again at every chunk) and never goes backwards.
    ProgressView(bool json, std::uint64_t bootData)
        : json_(json), terminal_(::isatty(STDOUT_FILENO) == 1), bootData_(bootData) {}

    void Show(FwStatus status, double elapsed) {
        if (json_) return;
        const auto now = Clock::now();
        std::string phase = StateText(status.state);
        if (bootData_ != 0 && status.state == static_cast<std::uint8_t>(FwState::UploadingFirmware)) {
            if (lastState_ == status.state && status.uploaded < lastChunkUploaded_) {
                chunkBase_ += lastChunkTotal_;
                ++chunk_;
            }
            lastChunkUploaded_ = status.uploaded;
            lastChunkTotal_ = status.total;
            phase += " (chunk " + std::to_string(chunk_) + ")";
            status.uploaded = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunkBase_ + status.uploaded, bootData_));
            status.total = static_cast<std::uint32_t>(std::min<std::uint64_t>(bootData_, 0xFFFFFFFFu));
        } else if (bootData_ != 0 && status.state == static_cast<std::uint8_t>(FwState::Successful)) {
            status.uploaded = status.total = static_cast<std::uint32_t>(std::min<std::uint64_t>(bootData_, 0xFFFFFFFFu));
        }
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
        progress.phase = phase;
        progress.done = status.uploaded;
        progress.total = status.total;
        progress.rate = transferTime > 0.2 ? (status.uploaded - transferBase_) / transferTime : -1;
        if (progress.rate > 0 && status.total >= status.uploaded) {
            progress.remaining = (status.total - status.uploaded) / progress.rate;
        }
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
        return std::clamp(columns - 80, 10, 40);
    }

    bool json_;
    bool terminal_;
    std::uint64_t bootData_;
    std::uint64_t chunkBase_ = 0;
    std::uint32_t lastChunkUploaded_ = 0;
    std::uint32_t lastChunkTotal_ = 0;
    int chunk_ = 1;
    bool drawn_ = false;
    int lastState_ = -1;
    std::uint32_t lastUploaded_ = 0;
    std::uint32_t lastTotal_ = 0;
    std::uint32_t transferBase_ = 0;
    int lastStep_ = -1;
    Clock::time_point transferStart_ = Clock::now();
};

std::string FileText(const std::string& path, std::uint64_t size) {
    return path + " (" + FormatBytes(size) + ")";
}

std::string RateText(std::uint64_t bytes, double seconds) {
    return seconds > 0 ? FormatBytes(static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds)) + "/s" : "-";
}

}  // namespace

int RunTransfer(const Options& options, bool boot) {
    Session session(options, kQuickTimeout);
    int status = kExitDone;
    const char* operation = boot ? "Ethernet boot" : "upgrade";

    std::string firmware, loader;
    std::uint64_t firmwareSize = 0, loaderSize = 0, bootData = 0;
    if (!CheckFile(session, options.firmware, boot ? "the boot image" : "the firmware file", firmware, firmwareSize,
                   status)) {
        return status;
    }
    if (boot && !CheckFile(session, options.loader, "the loader", loader, loaderSize, status)) return status;
    if (boot) {
        // The image is read as the device will be sent it: a broken chunk list is found here, not
        // after the loader has gone out.
        std::string why;
        const torav::UniqueFd fd(::open(firmware.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd || !torav::fwserver::BootImageCheck(fd.Get(), why, &bootData)) {
            return session.Fail(kExitError, "error", error_code::kBootImageInvalid,
                                "the boot image '" + options.firmware + "' " + (fd ? why : std::string("cannot be read")));
        }
    }
    if (options.checkOnly) {
        if (options.json) {
            Json files = Json::array();
            if (boot) files.push_back({{"path", loader}, {"size", loaderSize}});
            files.push_back({{"path", firmware}, {"size", firmwareSize}});
            PrintJson({{"result", "done"}, {"files", files}});
        } else {
            if (boot) std::cout << FileText(loader, loaderSize) << ": ready to send\n";
            std::cout << FileText(firmware, firmwareSize) << ": ready to send\n";
        }
        return kExitDone;
    }

    // An upgrade accepts only the named device; an Ethernet boot serves any device in ROM boot.
    Mac mac{};
    Reach reach;
    if (!boot || !options.device.empty()) {
        if (!ParseDevice(session, mac, status) || !ResolveReach(session, mac, reach, status)) return status;
    } else {
        reach.interfaceName = options.interfaceName;
        if (!ParseVlan(session, reach.vlan, status)) return status;
        if (reach.interfaceName.empty()) return session.Usage("--interface IF is needed: the device in ROM boot is reached through it");
        if (!CheckInterface(session, reach.interfaceName, status)) return status;
    }
    const std::string where = reach.interfaceName + (reach.vlan != 0 ? " (VLAN " + std::to_string(reach.vlan) + ")" : "");
    const std::string device = boot && options.device.empty() ? "the first device in ROM boot" : FormatMac(mac);
    const std::string plan =
        boot ? "Ethernet boot of " + device + " through " + where + ":\n  loader " + FileText(loader, loaderSize) +
                   "\n  image  " + FileText(firmware, firmwareSize)
             : "upgrade of " + device + " through " + where + " with " + FileText(firmware, firmwareSize) +
                   ":\n  the device's firmware is replaced";
    if (!Confirm(session, plan, boot ? "boot" : "upgrade", status)) return status;
    if (!session.Connect(status)) return status;

    // From here on an interrupt must not leave a transfer running unseen: once it has started, the
    // loop below stops it.
    InterruptGuard guard;
    interruptRequested.store(false);
    const auto started = session.AskEncoded(
        [&] { return EncodeStartFwServer(0, reach.interfaceName, reach.vlan, mac, firmware, loader); }, false, status);
    if (!started) return status;
    if ((*started)[0] == static_cast<std::uint8_t>(ReplyCode::Rejected) ||
        (*started)[0] == static_cast<std::uint8_t>(ReplyCode::Failed)) {
        const bool rejected = (*started)[0] == static_cast<std::uint8_t>(ReplyCode::Rejected);
        return session.FailWithReason(rejected ? kExitRejected : kExitFailed, rejected ? "rejected" : "failed",
                                      std::string("toravhost refused to start the ") + operation + " through " +
                                          reach.interfaceName,
                                      "(another transfer is running, a file it may not send, or a malformed request)",
                                      reach.interfaceName);
    }
    if ((*started)[0] != static_cast<std::uint8_t>(ReplyCode::Done) || started->size() != 1) {
        return session.BadReply(*started);
    }

    const auto begin = Clock::now();
    ProgressView view(options.json, bootData);
    if (!options.json) {
        std::cout << operation << " of " << firmware << " through " << reach.interfaceName << " started\n" << std::flush;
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
        stopSent.store(true);
        if (last.state == static_cast<std::uint8_t>(FwState::Waiting)) {
            // The wait for the device's announcement is not cut short.
            std::cerr << "toravctl: toravhost ends the transfer when its wait for the device's announcement ends "
                         "(up to 10 s); Ctrl-C again to leave now\n";
        }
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
    const std::uint64_t sent = firmwareSize + loaderSize;
    const bool success = last.state == static_cast<std::uint8_t>(FwState::Successful);
    const int exitStatus = interrupted ? kExitInterrupted : success ? kExitDone : kExitFailed;
    std::string result = interrupted ? "interrupted" : success ? "done" : "failed";
    std::string message;
    const char* code = error_code::kTransferFailed;
    if (last.state == static_cast<std::uint8_t>(FwState::Idle)) {
        message = "toravhost has no transfer any more (did it restart?)";
    } else if (interrupted) {
        message = std::string(operation) + " stopped; final state: " + StateText(last.state);
        code = error_code::kInterrupted;
    } else if (success) {
        message = std::string(operation) + " done: " + FormatBytes(sent) + " in " + FormatElapsed(elapsed) + " (" +
                  RateText(sent, elapsed) + " on average)";
    } else {
        message = std::string(operation) + " failed after " + FormatElapsed(elapsed) +
                  " (toravhost reports no reason: see its output)";
    }
    if (options.json) {
        Json document{{"result", result},
                      {"operation", boot ? "boot" : "upgrade"},
                      {"state", StateKey(last.state)},
                      {"state_code", last.state},
                      {"uploaded", last.uploaded},
                      {"total", last.total},
                      {"bytes", sent},
                      {"elapsed", elapsed}};
        if (!success || interrupted) document["error"] = {{"code", code}, {"message", message}};
        PrintJson(document);
    } else if (success) {
        std::cout << message << '\n';
    }
    if (!success || interrupted) std::cerr << "toravctl: " << message << '\n';
    return exitStatus;
}

int RunUpgrade(const Options& options) { return RunTransfer(options, false); }
int RunBoot(const Options& options) { return RunTransfer(options, true); }

}  // namespace toravctl
