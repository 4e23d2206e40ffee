// SPDX-License-Identifier: MIT
#include "fwserver_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <optional>
#include <utility>

#include "caller_identity.h"
#include "failure_reason.h"
#include "file_access.h"
#include "l2fwserver.h"
#include "l2fwserver_files.h"
#include "request.h"
#include "server.h"

namespace toravhost {

namespace {

// How long the device's announcement is awaited, in seconds.
constexpr INT32S kAnnouncementTimeout = 10;
// The VLAN id that no tag may carry; discovery refuses it the same way.
constexpr INT16U kReservedVlanId = 4095;

// What the last started operation is about, for the detailed status (main thread only).
struct Operation {
    bool started = false;
    bool boot = false;
    std::string interfaceName;
    INT8U deviceMac[6] = {};
    std::string firmwarePath, loaderPath;
    std::chrono::steady_clock::time_point begin{}, end{};
    bool ended = false;
} operation;

}  // namespace

// Opens a file as its requester could and checks that it can be sent; notes why not. Whether a
// file the requester may not open exists is not told: that would answer what the requester cannot
// see.
bool OpenSendable(const std::string& path, std::optional<uid_t> sender, torav::UniqueFd& fd) {
    if (!OpenForCaller(path, sender, fd)) {
        FailureNote(Reason::FileNotReadable, "'" + path + "' does not exist or cannot be read by the user who asked");
        return false;
    }
    if (torav::fwserver::ImageFileSendable(fd.Get()) == L2FWSERVER_ERROR_NONE) return true;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        FailureNote(Reason::FileNotRegular, "'" + path + "' is not a regular file");
    } else if (info.st_size == 0) {
        FailureNote(Reason::FileEmpty, "'" + path + "' is empty");
    } else {
        FailureNote(Reason::FileTooLarge, "'" + path + "' has " + std::to_string(info.st_size) +
                                              " bytes; the frames carry at most 4294967295");
    }
    return false;
}

bool FirmwareOperationRunning() {
    const t_l2fwserverState state = L2FwServerStateGet();
    return state != L2FWSERVER_STATE_IDLE && state != L2FWSERVER_STATE_SUCCESSFUL && state != L2FWSERVER_STATE_ERROR;
}

bool ParseFwStartRequest(const INT8U* message, INT32S inputLength, FwStartRequest& request) {
    RequestReader reader(message, inputLength);
    INT8U nameLength = 0;
    INT16U firmwareLength = 0, loaderLength = 0;
    reader.U8(nameLength);
    if (!reader.Text(nameLength, request.interfaceName)) return false;
    reader.VlanId(request.vlanId);
    reader.Mac(request.deviceMac);
    reader.Be16(firmwareLength);
    if (!reader.Text(firmwareLength, request.firmwarePath)) return false;
    reader.Be16(loaderLength);
    if (!reader.Text(loaderLength, request.loaderPath)) return false;
    // The firmware server needs a file to send.
    return !request.firmwarePath.empty();
}

}  // namespace toravhost

INT32S StartL2FwServerGet(INT32S inputLength, INT8U* message) {
    toravhost::FwStartRequest request;
    using toravhost::Reason;
    if (!toravhost::ParseFwStartRequest(message, inputLength, request)) {
        toravhost::FailureNote(Reason::Malformed, "a field of the request runs past the bytes received, or no file is named");
        return toravhost::ReplyCode(message, SERVER_REPLY_REJECTED);
    }
    toravhost::FailureSubject((request.loaderPath.empty() ? toravhost::MacText(request.deviceMac) : std::string("ROM boot")) +
                              " through " + request.interfaceName);
    // No tag can carry it, and the setting must not silently stay that of the previous request.
    if (request.vlanId == toravhost::kReservedVlanId) {
        toravhost::FailureNote(Reason::VlanInvalid, "the VLAN id is the reserved one; valid ids are 1 to 4094 (0: untagged)");
        return toravhost::ReplyCode(message, SERVER_REPLY_FAILED);
    }
    // A running operation reads the VLAN setting at every frame: a refused start must not change it.
    if (toravhost::FirmwareOperationRunning()) {
        toravhost::FailureNote(Reason::FirmwareBusy, "a firmware transfer is running: wait for it, or stop it first");
        return toravhost::ReplyCode(message, SERVER_REPLY_REJECTED);
    }
    // The files are opened here, as the sender could open them, and the operation reads these very
    // descriptors: a file the sender may not read, or one that cannot be sent, is refused before the
    // device hears anything.
    const std::optional<uid_t> sender = toravhost::RequestSenderUid();
    torav::UniqueFd image, loader;
    const bool opened = toravhost::OpenSendable(request.firmwarePath, sender, image) &&
                        (request.loaderPath.empty() || toravhost::OpenSendable(request.loaderPath, sender, loader));
    // Checked before the VLAN setting is touched: a refused start changes nothing.
    if (!opened) return toravhost::ReplyCode(message, SERVER_REPLY_REJECTED);
    if (request.vlanId != 0) {
        L2FwServerVLANConfigure(TRUE, request.vlanId, 0);
        std::printf("VLAN %u\n", static_cast<unsigned>(request.vlanId));
        std::fflush(stdout);
    } else {
        L2FwServerVLANConfigure(FALSE, 0, 0);
    }
    const t_l2fwserverErrorCode started =
        request.loaderPath.empty()
            ? torav::fwserver::UpgradeStartOpened(std::move(image), request.interfaceName.c_str(),
                                                  toravhost::kAnnouncementTimeout, request.deviceMac)
            : torav::fwserver::EthBootStartOpened(std::move(loader), std::move(image), request.interfaceName.c_str(),
                                                  toravhost::kAnnouncementTimeout);
    if (started == L2FWSERVER_ERROR_NONE) {
        auto& op = toravhost::operation;
        op = toravhost::Operation{};
        op.started = true;
        op.boot = !request.loaderPath.empty();
        op.interfaceName = request.interfaceName;
        std::copy_n(request.deviceMac, 6, op.deviceMac);
        op.firmwarePath = request.firmwarePath;
        op.loaderPath = request.loaderPath;
        op.begin = std::chrono::steady_clock::now();
    }
    return toravhost::ReplyCode(message, started == L2FWSERVER_ERROR_NONE ? SERVER_REPLY_DONE : SERVER_REPLY_REJECTED);
}

INT32S StopL2FwServerGet(INT32S /*inputLength*/, INT8U* message) {
    L2FwServerStop();
    return toravhost::ReplyCode(message, SERVER_REPLY_DONE);
}

INT32S GetStatusL2FwServerGet(INT32S /*inputLength*/, INT8U* message) {
    const t_l2fwserverState state = L2FwServerStateGet();
    const INT32U uploaded = L2FwServerUploadedBytesGet();
    const INT32U total = L2FwServerTotalBytesGet();
    if (state == L2FWSERVER_STATE_SUCCESSFUL || state == L2FWSERVER_STATE_ERROR) L2FwServerWait();
    toravhost::ReplyWriter reply(message, SERVER_REPLY_L2FWSERVER_STATUS);
    reply.U8(static_cast<INT8U>(state)).Be32(uploaded).Be32(total);
    return reply.Length();
}

INT32S GetStatusDetailL2FwServerGet(INT32S /*inputLength*/, INT8U* message) {
    const t_l2fwserverState state = L2FwServerStateGet();
    const INT32U uploaded = L2FwServerUploadedBytesGet();
    const INT32U total = L2FwServerTotalBytesGet();
    auto& op = toravhost::operation;
    const bool finished = state == L2FWSERVER_STATE_SUCCESSFUL || state == L2FWSERVER_STATE_ERROR;
    if (finished) L2FwServerWait();
    // The time is taken when an end is first seen, so a finished transfer keeps its duration.
    if (op.started && finished && !op.ended) {
        op.ended = true;
        op.end = std::chrono::steady_clock::now();
    }
    const auto until = op.ended ? op.end : std::chrono::steady_clock::now();
    const auto elapsed = op.started ? std::chrono::duration_cast<std::chrono::milliseconds>(until - op.begin).count() : 0;
    toravhost::ReplyWriter reply(message, SERVER_REPLY_L2FWSERVER_DETAIL);
    const auto path = [&reply](const std::string& text) {
        const std::string cut = text.substr(0, 0xFFFF);
        reply.U8(static_cast<INT8U>(cut.size() >> 8)).U8(static_cast<INT8U>(cut.size())).Text(cut);
    };
    reply.U8(static_cast<INT8U>(state)).Be32(uploaded).Be32(total);
    reply.U8(!op.started ? 0 : op.boot ? 2 : 1).Be32(static_cast<INT32U>(std::min<long long>(elapsed, 0xFFFFFFFFLL)));
    reply.Bytes(op.deviceMac);
    const std::string name = op.interfaceName.substr(0, 0xFF);
    reply.U8(static_cast<INT8U>(name.size())).Text(name);
    path(op.firmwarePath);
    path(op.loaderPath);
    return reply.Length();
}
