// SPDX-License-Identifier: MIT
// Shared inside the firmware server: the module state seen by the operation (kept in
// l2fwserver_state.cpp), the link to the device (l2fwserver_link.cpp) and the data-frame sender used
// by the upgrade and by both phases of the Ethernet boot (l2fwserver_upgrade.cpp).
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "l2fwserver.h"
#include "l2fwserver_files.h"
#include "l2fwserver_frames.h"
#include "unique_fd.h"

namespace torav::fwserver {

// --- module state (l2fwserver_state.cpp) -------------------------------------------------------

void StateSet(t_l2fwserverState state);
// Forgets a stop request; done when an operation is started, before its thread runs.
void CancelClear();
// An image file named by its path, opened by the operation with the service's own rights, or handed
// over already open by a caller that checked it.
struct ImageSource {
    const CHAR* path = nullptr;
    UniqueFd fd;
};

// One whole operation on the calling thread: state, steps, final state. The public processes clear
// the stop request first; an operation thread does not (its start already has).
t_l2fwserverErrorCode UpgradeOperation(ImageSource file, const CHAR* if_name, INT32S timeout_announcement,
                                       const INT8U* device_mac);
t_l2fwserverErrorCode EthBootOperation(ImageSource eth_loader_file, ImageSource fw_file, const CHAR* if_name,
                                       INT32S timeout_announcement);
// Ends the operation: state SUCCESSFUL or ERROR and the error code.
void OperationFinish(t_l2fwserverErrorCode result);
void CountersReset();
void TotalBytesSet(INT32U total);
void SentBytesAdd(INT32U bytes);
void RetransmissionAdd();
INT32U SentBytes();

bool CancelRequested();

INT32U FlashEraseTimeoutMs();
INT32U OsupTimeoutMs();
INT32U RetransmissionTimeoutMs();
t_l2fwserverTestMode TestMode();

struct VlanSetting {
    bool enabled = false;
    INT16U tci = 0;
};
VlanSetting Vlan();
std::optional<Mac> ChipIdFilter();
Mac RomMac();
bool RandomMacWanted();
void RomAnnouncementStore(const Announcement& announcement);

// --- link to the device (l2fwserver_link.cpp) ----------------------------------------------------

// The wire under the link: a raw packet socket (l2fwserver_raw.cpp) or a libpcap capture handle
// (l2fwserver_pcap.cpp), whichever the build has.
struct LinkWire;
struct LinkWireDeleter {
    void operator()(LinkWire* wire) const;
};

struct Link {
    std::unique_ptr<LinkWire, LinkWireDeleter> wire;
    Mac hostMac{};
};

// What the link is opened for: the libpcap build reads with a 5 ms read time-out for an upgrade and
// a 20 ms one for an Ethernet boot.
enum class LinkUse { Upgrade, EthernetBoot };

// Opens the wire on `ifname` so that it sees the interface's firmware-server frames.
t_l2fwserverErrorCode LinkOpen(const CHAR* ifname, LinkUse use, Link& link);
// Drops what the wire received before now: the raw build opens a fresh socket, the libpcap build
// keeps its handle.
t_l2fwserverErrorCode LinkReopen(Link& link);
void LinkDestinationSet(Link& link, const Mac& device);

// The header of a frame from this host to `device`.
inline FrameHeader HeaderTo(const Link& link, const Mac& device, INT8U subtype, INT16U lengthField) {
    FrameHeader header;
    header.destination = device;
    header.source = link.hostMac;
    header.lengthField = lengthField;
    header.subtype = subtype;
    return header;
}

// Sends `frame`, tagged when the VLAN setting says so.
t_l2fwserverErrorCode SendPacket(const Link& link, std::span<const INT8U> frame);
// The wire's own send of a whole frame, as it goes out.
t_l2fwserverErrorCode WireSend(const Link& link, std::span<const INT8U> frame);

struct ReceivedFrame {
    // Left uninitialised: filled by every receive, and zeroing them per acknowledgement costs.
    std::array<INT8U, kMaxTaggedFrameSize> raw;
    std::array<INT8U, kMaxTaggedFrameSize> scratch;
    std::span<const INT8U> frame;  // untagged
};
// Waits up to `timeoutMs` for the first frame passing `filter`. A `cancellable` wait ends early with
// L2FWSERVER_ERROR_CANCELLED when a stop is pending (seen within 20 ms); in the libpcap build every
// wait does, seen within one read time-out.
t_l2fwserverErrorCode ReceivePacket(const Link& link, const FrameFilter& filter, INT32U timeoutMs, bool cancellable,
                                    ReceivedFrame* received);

// Sends `frame` up to 4 times until the device acknowledges it with `ackSubtype` from `device`.
t_l2fwserverErrorCode SendAcknowledged(const Link& link, std::span<const INT8U> frame, INT8U ackSubtype,
                                       const Mac& device);
bool waitForCorrectAck(const Link& link, const Mac& device, INT16U sequence, INT32U timeoutMs);

t_l2fwserverErrorCode waitFileRequestAnnouncement(const Link& link, INT32S timeoutSeconds, const Mac* acceptedMac,
                                                  Mac& deviceMac);
// Also hands back the whole announcement (ROM version, subversion and chip identifier).
t_l2fwserverErrorCode waitEthLoaderAnnouncement(const Link& link, INT32S timeoutSeconds, Mac& deviceMac, bool& velna,
                                                Announcement& announcement);

// Start and end frames (60 bytes for an upgrade, the loader frame size in a ROM boot).
t_l2fwserverErrorCode sendStartFrame(const Link& link, const Mac& device, INT16U length);
t_l2fwserverErrorCode sendEndFrame(const Link& link, const Mac& device, INT16U length);

// --- files and data frames (l2fwserver_upgrade.cpp) ------------------------------------------------

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
// An image file with a read buffer larger than stdio's default: the data phase reads the file 1 KB
// at a time. The stream goes first, then its buffer.
class File {
public:
    std::FILE* get() const { return stream_.get(); }
    explicit operator bool() const { return stream_ != nullptr; }
    bool Adopt(std::FILE* stream);

private:
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<std::FILE, FileCloser> stream_;
};

// Opens an image for reading: only a regular file of 1 to kMaxImageBytes bytes; anything else
// (missing, directory, FIFO, device node, empty, too large) gives L2FWSERVER_ERROR_OPENING_FILE
// before the device hears anything, and a FIFO or device node is never opened for I/O.
t_l2fwserverErrorCode ImageFileOpen(ImageSource& source, File& file);
// Bytes from the current position to the end of the file.
std::optional<std::uint64_t> FileBytesLeft(std::FILE* f);

// How a run of data frames is framed and retried.
enum class DataFraming {
    Upgrade,  // payload at 52, frames of max(60, n + 52) bytes, flash-erase and OSUP time-outs
    Loader,   // payload at 28, fixed frame length, one time-out
    Chunk,    // payload at 52 like Upgrade, one time-out
};
struct DataPlan {
    DataFraming framing = DataFraming::Upgrade;
    INT16U loaderFrameLength = 0;          // Loader only: the 802.3 length of every frame
    std::uint64_t bytes = 0;               // bytes to send from the file's position
    t_l2fwserverTestMode abortMode = L2FWSERVER_TEST_MODE_ABORT_FILE;
};
// Sends `plan.bytes` of `f` in acknowledged data frames numbered from `sequence` (advanced past the
// last frame sent); counters restart for this run.
t_l2fwserverErrorCode SendDataFrames(const Link& link, const Mac& device, std::FILE* f, const DataPlan& plan,
                                     INT16U& sequence);

}  // namespace torav::fwserver
