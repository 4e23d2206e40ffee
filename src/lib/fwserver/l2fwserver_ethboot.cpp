// SPDX-License-Identifier: MIT
// Ethernet boot of a device in ROM boot: the loader in fixed-size frames (with a MAC assignment for
// the ROMs that take one), then the boot image chunk by chunk once the loader asks for it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "byte_io.h"
#include "l2fwserver_files.h"
#include "l2fwserver_private.h"

namespace torav::fwserver {

namespace {

// Length of each loader data frame when the announcement sets `velna`. It is also the only length
// at which the start frame assigns a MAC.
constexpr INT16U kVelnaFrameLength = 990;
constexpr INT16U kClassicFrameLength = 222;
constexpr Mac kDefaultAssignedMac = {0x47, 0x1E, 0x40, 0x14, 0x28, 0x48};

// Picks the MAC handed to the device. A RomMac with any non-zero byte comes first, then a random
// one when RandomMacWanted, then the fixed default.
Mac AssignedMac() {
    const Mac rom = RomMac();
    if (std::any_of(rom.begin(), rom.end(), [](INT8U b) { return b != 0; })) return rom;
    if (RandomMacWanted()) {
        // Seeded with the time in whole seconds and only its first output is used, so two calls
        // within the same second give the same MAC.
        std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
        const auto value = static_cast<INT32U>(generator());
        // Only the low 16 bits of the draw vary. A draw of 0x1234ABCD gives a MAC ending in AB CD
        // after the fixed four-byte prefix.
        return {0x02, 0x3A, 0x71, 0x01, static_cast<INT8U>(value >> 8), static_cast<INT8U>(value)};
    }
    return kDefaultAssignedMac;
}

// The loader-phase start frame. A ROM of version 3 with a subversion takes a MAC in it: the frame is
// broadcast with the chip identifier, and the device answers from the MAC it was given.
t_l2fwserverErrorCode LoaderStartFrameSend(const Link& link, const Announcement& rom, INT16U frameLength, Mac& device) {
    // Zero-filled, so every byte the header and the assignment fields leave untouched goes out as
    // zero.
    std::array<INT8U, kMaxFrameSize> frame{};
    FrameHeader header = HeaderTo(link, device, kSubtypeStart, frameLength);
    // All three conditions are needed. A version-3 ROM with a non-zero subversion but the classic
    // frame length gets no assignment.
    const bool assignsMac = rom.romVersion == 3 && rom.romSubversion != 0 && frameLength == kVelnaFrameLength;
    // Without an assignment, the acknowledgement is expected from the MAC the device announced.
    Mac ackFrom = device;
    if (assignsMac) {
        ackFrom = AssignedMac();
        header.destination = kBroadcastMac;
    }
    if (!WriteFrameHeader(frame, header)) return L2FWSERVER_ERROR_BAD_ARGS;
    if (assignsMac) {
        // The chip identifier halves and the assigned MAC follow each other from byte 28 of the
        // frame.
        ByteWriter fields{std::span<INT8U>(frame).subspan(28)};
        fields.WriteBytes(rom.chipIdLsb);
        fields.WriteBytes(rom.chipIdMsb);
        fields.WriteBytes(ackFrom);
    }
    // The frame sent is the header plus `frameLength` bytes, whatever part of the buffer was
    // written.
    const t_l2fwserverErrorCode result =
        SendAcknowledged(link, std::span(frame).first(kHeaderSize + frameLength), kSubtypeStartAck, ackFrom);
    // `device` changes only on success, so a failed start leaves the announced MAC in place.
    if (result == L2FWSERVER_ERROR_NONE) device = ackFrom;
    return result;
}

// Sends a short frame with a 4-byte value at kUpgradeDataOffset and waits for `ackSubtype` from
// `device`. payloadLength is forced to 4, although the frame keeps the short frame length.
t_l2fwserverErrorCode FourByteFrameSend(const Link& link, const Mac& device, INT8U subtype, INT8U ackSubtype,
                                        const std::array<INT8U, 4>& value) {
    std::array<INT8U, kMaxFrameSize> frame{};
    FrameHeader header = HeaderTo(link, device, subtype, kShortFrameLength);
    header.payloadLength = 4;
    if (!WriteFrameHeader(frame, header)) return L2FWSERVER_ERROR_BAD_ARGS;
    std::copy(value.begin(), value.end(), frame.begin() + kUpgradeDataOffset);
    return SendAcknowledged(link, std::span(frame).first(kHeaderSize + kShortFrameLength), ackSubtype, device);
}

// A short read counts as failure, whether from end of file or from an error.
bool ReadExactly(std::FILE* f, std::span<INT8U> out) { return std::fread(out.data(), 1, out.size(), f) == out.size(); }

// Walks the image: the magic word, 8 skipped bytes, then records of a chunk word, a 4-byte load
// field and the chunk's data. An all-zero chunk word ends the records, and a 4-byte entry point
// follows it.
t_l2fwserverErrorCode sendChunksFile(const Link& link, const Mac& device, std::FILE* f) {
    std::array<INT8U, 4> field{};
    if (std::fseek(f, static_cast<long>(kBootImageMagicOffset), SEEK_SET) != 0) return L2FWSERVER_ERROR_READING_FILE;
    if (!ReadExactly(f, field) || field != kBootImageMagic) return L2FWSERVER_ERROR_MAGIC_WORD;
    if (std::fseek(f, 8, SEEK_CUR) != 0) return L2FWSERVER_ERROR_READING_FILE;
    // One sequence variable, starting at 1, is handed to the send of every chunk.
    INT16U sequence = 1;
    for (;;) {
        if (!ReadExactly(f, field)) return L2FWSERVER_ERROR_READING_FILE;
        if (field == std::array<INT8U, 4>{}) break;
        const std::optional<std::uint64_t> chunkBytes = ChunkDataSize(field);
        std::array<INT8U, 4> load{};
        if (!ReadExactly(f, load)) return L2FWSERVER_ERROR_READING_FILE;
        // A chunk must lie inside the image: a lying chunk word is refused before the device is told
        // about a chunk that cannot be sent whole.
        const std::optional<std::uint64_t> left = FileBytesLeft(f);
        // A chunk size that cannot be decoded, an unknown file position or a chunk larger than the
        // rest of the file all end the upload before any chunk-info frame is sent.
        if (!chunkBytes || !left || *chunkBytes > *left) return L2FWSERVER_ERROR_READING_FILE;
        t_l2fwserverErrorCode result = FourByteFrameSend(link, device, kSubtypeChunkInfo, kSubtypeChunkInfoAck, load);
        if (result != L2FWSERVER_ERROR_NONE) return result;
        // Counters restart for each chunk, so the uploaded and total bytes describe the current
        // chunk only.
        CountersReset();
        DataPlan plan;
        plan.framing = DataFraming::Chunk;
        plan.bytes = *chunkBytes;
        if ((result = SendDataFrames(link, device, f, plan, sequence)) != L2FWSERVER_ERROR_NONE) return result;
    }
    std::array<INT8U, 4> entry{};
    if (!ReadExactly(f, entry)) return L2FWSERVER_ERROR_READING_FILE;
    return FourByteFrameSend(link, device, kSubtypeEntryPoint, kSubtypeEntryPointAck, entry);
}

// Waits for a ROM announcement, which fills `device`, `velna` and `rom`. It then sends the start
// frame, reopens the link, and streams the loader and its end frame.
t_l2fwserverErrorCode LoaderPhase(Link& link, std::FILE* loader, INT32S timeoutSeconds, Mac& device) {
    bool velna = false;
    Announcement rom;
    t_l2fwserverErrorCode result = waitEthLoaderAnnouncement(link, timeoutSeconds, device, velna, rom);
    if (result != L2FWSERVER_ERROR_NONE) return result;
    // The destination is set to the announcing device before the start frame is built.
    LinkDestinationSet(link, device);

    CountersReset();
    StateSet(L2FWSERVER_STATE_UPLOADING_ETHBOOT_LOADER);
    const INT16U frameLength = velna ? kVelnaFrameLength : kClassicFrameLength;
    if ((result = LoaderStartFrameSend(link, rom, frameLength, device)) != L2FWSERVER_ERROR_NONE) return result;
    // From here on the device may answer from the MAC it was given.
    LinkDestinationSet(link, device);
    if ((result = LinkReopen(link)) != L2FWSERVER_ERROR_NONE) return result;

    // The plan sends exactly the byte count FileBytesLeft gives; if that count is unknown the
    // phase fails with READING_FILE.
    const std::optional<std::uint64_t> size = FileBytesLeft(loader);
    if (!size) return L2FWSERVER_ERROR_READING_FILE;
    DataPlan plan;
    plan.framing = DataFraming::Loader;
    plan.loaderFrameLength = frameLength;
    plan.bytes = *size;
    // The ABORT_ETHLOADER test mode applies only to this phase's data frames.
    plan.abortMode = L2FWSERVER_TEST_MODE_ABORT_ETHLOADER;
    INT16U sequence = 1;
    if ((result = SendDataFrames(link, device, loader, plan, sequence)) != L2FWSERVER_ERROR_NONE) return result;
    return sendEndFrame(link, device, frameLength);
}

// Only a file request from `device` is accepted. The start and end frames use the short frame
// length, and the image goes out chunk by chunk between them.
t_l2fwserverErrorCode FirmwarePhase(const Link& link, std::FILE* image, INT32S timeoutSeconds, const Mac& device) {
    Mac requester{};
    // `requester` is filled by the wait but not used afterwards.
    t_l2fwserverErrorCode result = waitFileRequestAnnouncement(link, timeoutSeconds, &device, requester);
    if (result != L2FWSERVER_ERROR_NONE) return result;
    CountersReset();
    StateSet(L2FWSERVER_STATE_UPLOADING_ETHBOOT_FW);
    if ((result = sendStartFrame(link, device, kShortFrameLength)) != L2FWSERVER_ERROR_NONE) return result;
    if ((result = sendChunksFile(link, device, image)) != L2FWSERVER_ERROR_NONE) return result;
    return sendEndFrame(link, device, kShortFrameLength);
}

// Both files are opened before the link, so a missing or unreadable file fails without touching
// the interface.
t_l2fwserverErrorCode EthBootSteps(ImageSource& eth_loader_file, ImageSource& fw_file, const CHAR* if_name,
                                   INT32S timeout_announcement) {
    // The chip filter picks the ROM's frames only: it goes when the loader phase ends, whatever the
    // outcome, since the loader answers without it.
    struct ChipFilterClear {
        ~ChipFilterClear() { L2FwServerEthBootChipIdSet(nullptr); }
    };
    File loader, image;
    // Built in place inside an optional, so that reset can run its destructor early. Early returns
    // clear the filter too, through scope exit.
    std::optional<ChipFilterClear> loaderPhaseFilter(std::in_place);
    t_l2fwserverErrorCode result = ImageFileOpen(eth_loader_file, loader);
    if (result != L2FWSERVER_ERROR_NONE) return result;
    if ((result = ImageFileOpen(fw_file, image)) != L2FWSERVER_ERROR_NONE) return result;
    Link link;
    if ((result = LinkOpen(if_name, LinkUse::EthernetBoot, link)) != L2FWSERVER_ERROR_NONE) return result;
    Mac device{};
    result = LoaderPhase(link, loader.get(), timeout_announcement, device);
    // Cleared after the loader phase whatever its result, before the firmware phase waits for the
    // loader's request.
    loaderPhaseFilter.reset();
    if (result != L2FWSERVER_ERROR_NONE) return result;
    // `device` may by now hold the assigned MAC rather than the announced one.
    return FirmwarePhase(link, image.get(), timeout_announcement, device);
}

}  // namespace

}  // namespace torav::fwserver

t_l2fwserverErrorCode torav::fwserver::EthBootOperation(ImageSource eth_loader_file, ImageSource fw_file,
                                                        const CHAR* if_name, INT32S timeout_announcement) {
    // WAITING is set before any file is opened; OperationFinish receives every outcome, including
    // failures to open files.
    StateSet(L2FWSERVER_STATE_WAITING);
    const t_l2fwserverErrorCode result = EthBootSteps(eth_loader_file, fw_file, if_name, timeout_announcement);
    OperationFinish(result);
    return result;
}

t_l2fwserverErrorCode L2FwServerEthBootProcess(const CHAR* eth_loader_file, const CHAR* fw_file, const CHAR* if_name,
                                               INT32S timeout_announcement) {
    // Called directly, not through a start: a stop of an earlier operation must not end this one.
    torav::fwserver::CancelClear();
    torav::fwserver::ImageSource loader, image;
    loader.path = eth_loader_file;
    image.path = fw_file;
    return torav::fwserver::EthBootOperation(std::move(loader), std::move(image), if_name, timeout_announcement);
}

namespace torav::fwserver {

// Checks the image through the descriptor with pread, leaving its file offset alone. On failure it
// explains in `why`; on success it stores the sum of all chunk data sizes in `dataBytes`, if
// given.
bool BootImageCheck(int fd, std::string& why, std::uint64_t* dataBytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = "cannot be read";
        return false;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const auto readAt = [fd, size](std::uint64_t offset, std::array<INT8U, 4>& bytes) {
        // Bounds are checked against the fstat size before reading, so a truncated file fails with
        // a message rather than a short read.
        return offset + bytes.size() <= size &&
               ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
    };
    std::array<INT8U, 4> word{};
    if (!readAt(kBootImageMagicOffset, word) || word != kBootImageMagic) {
        why = "has no boot image magic word (AA 55 AA 55) at offset 68";
        return false;
    }
    std::uint64_t offset = kBootImageChunksOffset;
    std::uint64_t data = 0;
    // Chunks are counted from 1 only for the messages.
    for (std::size_t chunk = 1;; ++chunk) {
        if (!readAt(offset, word)) {
            why = "ends at offset " + std::to_string(offset) + " where chunk " + std::to_string(chunk) +
                  "'s word or the end marker should be";
            return false;
        }
        if (word == std::array<INT8U, 4>{}) {
            // The entry point must be present, but its value is not checked.
            if (!readAt(offset + 4, word)) {
                why = "ends before the entry point that follows the end marker at offset " + std::to_string(offset);
                return false;
            }
            if (dataBytes != nullptr) *dataBytes = data;
            return true;
        }
        const auto chunkData = ChunkDataSize(word);
        if (!chunkData) {
            why = "has a chunk word at offset " + std::to_string(offset) + " shorter than a chunk's head";
            return false;
        }
        // A chunk word plus the 4-byte field make 8 bytes. For example, offset 100 with 500 data
        // bytes gives next 608, which fails for a 600-byte file.
        const std::uint64_t next = offset + 8 + *chunkData;
        data += *chunkData;
        if (next > size) {
            why = "has chunk " + std::to_string(chunk) + " at offset " + std::to_string(offset) + " of " +
                  std::to_string(*chunkData) + " bytes, past the end of the file (" + std::to_string(size) + " bytes)";
            return false;
        }
        offset = next;
    }
}

}  // namespace torav::fwserver
