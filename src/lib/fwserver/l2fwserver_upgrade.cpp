// SPDX-License-Identifier: MIT
// Files and data frames: opening an image safely, the stop-and-wait data phase shared by the upgrade
// and both phases of the Ethernet boot, and the upgrade procedure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "l2fwserver_private.h"

namespace torav::fwserver {

t_l2fwserverErrorCode ImageFileReopen(int pathFd, UniqueFd& readable) {
    struct stat info {};
    if (::fstat(pathFd, &info) != 0 || !S_ISREG(info.st_mode)) return L2FWSERVER_ERROR_OPENING_FILE;
    // Through the descriptor's own entry in /proc: the inode that was checked, not whatever its
    // path names by now. The kernel checks the read permission of this process here.
    const std::string self = "/proc/self/fd/" + std::to_string(pathFd);
    UniqueFd fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (!fd || ::fstat(fd.Get(), &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
        return L2FWSERVER_ERROR_OPENING_FILE;
    }
    readable = std::move(fd);
    return L2FWSERVER_ERROR_NONE;
}

t_l2fwserverErrorCode ImageFileSendable(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<std::uint64_t>(info.st_size) > kMaxImageBytes) {
        return L2FWSERVER_ERROR_OPENING_FILE;
    }
    return L2FWSERVER_ERROR_NONE;
}

t_l2fwserverErrorCode ImageFileOpen(ImageSource& source, File& file) {
    UniqueFd fd = std::move(source.fd);
    if (!fd) {
        if (source.path == nullptr) return L2FWSERVER_ERROR_OPENING_FILE;
        // O_PATH: looked up with this process's rights but not opened for I/O, so that a FIFO's
        // writer is not released and no device is opened before the type is known.
        const UniqueFd named(::open(source.path, O_PATH | O_CLOEXEC));
        if (!named) return L2FWSERVER_ERROR_OPENING_FILE;
        const t_l2fwserverErrorCode reopened = ImageFileReopen(named.Get(), fd);
        if (reopened != L2FWSERVER_ERROR_NONE) return reopened;
    }
    const t_l2fwserverErrorCode sendable = ImageFileSendable(fd.Get());
    if (sendable != L2FWSERVER_ERROR_NONE) return sendable;
    std::FILE* stream = ::fdopen(fd.Get(), "rb");
    if (stream == nullptr) return L2FWSERVER_ERROR_OPENING_FILE;
    fd.Release();
    return file.Adopt(stream) ? L2FWSERVER_ERROR_NONE : L2FWSERVER_ERROR_MALLOC;
}

bool File::Adopt(std::FILE* stream) {
    constexpr std::size_t kReadBuffer = 64 * 1024;
    stream_.reset(stream);
    buffer_.reset(new (std::nothrow) char[kReadBuffer]);
    // Without its own buffer the stream keeps stdio's.
    if (buffer_) std::setvbuf(stream, buffer_.get(), _IOFBF, kReadBuffer);
    return true;
}

std::optional<std::uint64_t> FileBytesLeft(std::FILE* f) {
    const off_t here = ::ftello(f);
    struct stat info {};
    if (here < 0 || ::fstat(::fileno(f), &info) != 0 || info.st_size < here) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size - here);
}

namespace {

struct FrameLayout {
    std::size_t dataOffset;
    std::size_t maxPayload;
};

FrameLayout LayoutOf(const DataPlan& plan) {
    if (plan.framing == DataFraming::Loader) {
        return {kLoaderDataOffset, static_cast<std::size_t>(std::max<int>(plan.loaderFrameLength - 14, 0))};
    }
    return {kUpgradeDataOffset, kMaxUpgradePayload};
}

INT16U LengthFieldOf(const DataPlan& plan, std::size_t payload) {
    if (plan.framing == DataFraming::Loader) return plan.loaderFrameLength;
    return static_cast<INT16U>(std::max<std::size_t>(kShortFrameLength, payload + 38));
}

// Acknowledgement wait of an attempt. An upgrade's first frame may wait for the device to erase its
// flash; later frames give the device longer on their last attempts.
INT32U AckTimeoutMs(const DataPlan& plan, INT16U sequence, int retransmissions) {
    if (plan.framing != DataFraming::Upgrade) return RetransmissionTimeoutMs();
    if (sequence == 1 && retransmissions > 0) return FlashEraseTimeoutMs();
    if (retransmissions > 2) return OsupTimeoutMs();
    return RetransmissionTimeoutMs();
}

}  // namespace

t_l2fwserverErrorCode SendDataFrames(const Link& link, const Mac& device, std::FILE* f, const DataPlan& plan,
                                     INT16U& sequence) {
    constexpr int kMaxSends = 5;
    if (plan.bytes > std::numeric_limits<INT32U>::max()) return L2FWSERVER_ERROR_READING_FILE;
    const FrameLayout layout = LayoutOf(plan);
    if (layout.maxPayload == 0 || layout.dataOffset + layout.maxPayload > kMaxFrameSize) return L2FWSERVER_ERROR_BAD_ARGS;

    const auto totalBytes = static_cast<INT32U>(plan.bytes);
    TotalBytesSet(totalBytes);
    INT32U sent = 0;
    int retransmissions = 0;
    std::array<INT8U, kMaxFrameSize> frame{};
    std::size_t payload = 0;
    std::size_t frameSize = 0;
    while (sent < totalBytes) {
        if (CancelRequested()) return L2FWSERVER_ERROR_CANCELLED;
        if (retransmissions == 0) {
            frame.fill(0);
            // Never past the counted bytes, even if the file grew meanwhile.
            const std::size_t want = std::min<std::size_t>(layout.maxPayload, totalBytes - sent);
            payload = std::fread(frame.data() + layout.dataOffset, 1, want, f);
            if (payload == 0) return L2FWSERVER_ERROR_READING_FILE;
            FrameHeader header = HeaderTo(link, device, kSubtypeData, LengthFieldOf(plan, payload));
            header.sequence = sequence;
            header.payloadLength = static_cast<INT16U>(payload);
            if (!WriteFrameHeader(frame, header)) return L2FWSERVER_ERROR_BAD_ARGS;
            frameSize = kHeaderSize + header.lengthField;
        }
        const t_l2fwserverErrorCode result = SendPacket(link, std::span(frame).first(frameSize));
        if (result != L2FWSERVER_ERROR_NONE) return result;

        if (waitForCorrectAck(link, device, sequence, AckTimeoutMs(plan, sequence, retransmissions))) {
            ++sequence;
            retransmissions = 0;
            sent += static_cast<INT32U>(payload);
            SentBytesAdd(static_cast<INT32U>(payload));
            if (TestMode() == plan.abortMode && sent >= totalBytes / 2) return L2FWSERVER_ERROR_TEST_ABORT;
            continue;
        }
        if (CancelRequested()) return L2FWSERVER_ERROR_CANCELLED;
        if (plan.framing == DataFraming::Upgrade) {
            if (retransmissions > 3) return L2FWSERVER_ERROR_TIMEOUT;
            ++retransmissions;
            RetransmissionAdd();
        } else {
            ++retransmissions;
            RetransmissionAdd();
            if (retransmissions >= kMaxSends) return L2FWSERVER_ERROR_TIMEOUT;
        }
    }
    return L2FWSERVER_ERROR_NONE;
}

t_l2fwserverErrorCode sendFile(const Link& link, const Mac& device, std::FILE* f) {
    CountersReset();
    const std::optional<std::uint64_t> size = FileBytesLeft(f);
    if (!size) return L2FWSERVER_ERROR_READING_FILE;
    DataPlan plan;
    plan.framing = DataFraming::Upgrade;
    plan.bytes = *size;
    INT16U sequence = 1;
    return SendDataFrames(link, device, f, plan, sequence);
}

namespace {

t_l2fwserverErrorCode UpgradeSteps(ImageSource& file, const CHAR* if_name, INT32S timeout_announcement,
                                   const INT8U* device_mac) {
    std::optional<Mac> accepted;
    if (device_mac != nullptr) std::copy_n(device_mac, 6, accepted.emplace().begin());

    File image;
    t_l2fwserverErrorCode result = ImageFileOpen(file, image);
    if (result != L2FWSERVER_ERROR_NONE) return result;
    Link link;
    if ((result = LinkOpen(if_name, LinkUse::Upgrade, link)) != L2FWSERVER_ERROR_NONE) return result;
    Mac device{};
    result = waitFileRequestAnnouncement(link, timeout_announcement, accepted ? &*accepted : nullptr, device);
    if (result != L2FWSERVER_ERROR_NONE) return result;
    LinkDestinationSet(link, device);

    // The file may have changed while the device was awaited: it must still be sendable before the
    // device is told a transfer begins.
    if ((result = ImageFileSendable(::fileno(image.get()))) != L2FWSERVER_ERROR_NONE) return result;
    StateSet(L2FWSERVER_STATE_UPLOADING);
    if ((result = sendStartFrame(link, device, kShortFrameLength)) != L2FWSERVER_ERROR_NONE) return result;
    if ((result = sendFile(link, device, image.get())) != L2FWSERVER_ERROR_NONE) return result;
    return sendEndFrame(link, device, kShortFrameLength);
}

}  // namespace

}  // namespace torav::fwserver

t_l2fwserverErrorCode torav::fwserver::UpgradeOperation(ImageSource file, const CHAR* if_name,
                                                        INT32S timeout_announcement, const INT8U* device_mac) {
    StateSet(L2FWSERVER_STATE_WAITING);
    const t_l2fwserverErrorCode result = UpgradeSteps(file, if_name, timeout_announcement, device_mac);
    OperationFinish(result);
    return result;
}

t_l2fwserverErrorCode L2FwServerUpgradeProcess(const CHAR* file, const CHAR* if_name, INT32S timeout_announcement,
                                               const INT8U* device_mac) {
    // Called directly, not through a start: a stop of an earlier operation must not end this one.
    torav::fwserver::CancelClear();
    torav::fwserver::ImageSource image;
    image.path = file;
    return torav::fwserver::UpgradeOperation(std::move(image), if_name, timeout_announcement, device_mac);
}
