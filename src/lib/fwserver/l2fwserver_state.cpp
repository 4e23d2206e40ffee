// SPDX-License-Identifier: MIT
// Module state, settings, statistics and the operation thread of the firmware server.
//
// The operation thread writes the state, the error and the counters; the caller reads them and
// raises the stop flag at any time. Each is one atomic word, so no lock is taken on either side.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "l2fwserver_private.h"

namespace {

using namespace torav::fwserver;

// Written by StartOperation, StateSet and OperationFinish on their threads; Running() counts every
// value other than IDLE, SUCCESSFUL and ERROR as an operation in progress, and that blocks any new
// start.
std::atomic<t_l2fwserverState> serverState{L2FWSERVER_STATE_IDLE};
std::atomic<t_l2fwserverErrorCode> serverError{L2FWSERVER_ERROR_NONE};
// Bytes acknowledged so far, grown by SentBytesAdd; totalBytes holds the size set by
// TotalBytesSet. All three counters are zeroed at each start and by CountersReset.
std::atomic<INT32U> totalBytesSent{0};
std::atomic<INT32U> totalBytes{0};
std::atomic<INT32U> totalRetransmissions{0};
// Held in milliseconds. The flash-erase and OSUP setters take seconds and multiply by 1000 (360 s
// gives the default 360000), while the retransmission setter stores milliseconds as given.
std::atomic<INT32U> upgradeFlashEraseTimeout{360000};
std::atomic<INT32U> upgradeOsupTimeout{20000};
std::atomic<INT32U> upgradeRetransmissionTimeout{500};
std::atomic<bool> upgradeRandomMac{false};
// Raised by L2FwServerStop and polled through CancelRequested. Only StartOperation and CancelClear
// lower it, so it stays raised after the operation ends.
std::atomic<bool> cancelUpgrade{false};
std::atomic<t_l2fwserverTestMode> testMode{L2FWSERVER_TEST_MODE_DISABLED};
// Enable flag in bit 16, tag control information below: one word, so a change is seen whole.
std::atomic<INT32U> vlanSetting{0};
// Filled from a ROM announcement by RomAnnouncementStore.
std::atomic<INT16U> rom_version{0};
std::atomic<INT16U> rom_subversion{0};
std::atomic<INT32U> chip_id_lsb{0};  // raw bytes as received
std::atomic<INT32U> chip_id_msb{0};

// Settings of more than one word, read by the operation thread.
std::mutex settingsMutex;
// Empty means no chip-id setting. It is written by L2FwServerEthBootChipIdSet and copied out by
// ChipIdFilter, both under settingsMutex, because a Mac is several words and a reader must never
// see half of an update.
std::optional<Mac> upgradeChipId;
Mac upgradeRomMac{};

// Start and end of the last operation, for its elapsed time.
std::atomic<std::int64_t> operationStartMs{0};
// -1 means the operation has not finished, so the elapsed time is measured up to now instead of up
// to this value.
std::atomic<std::int64_t> operationEndMs{-1};

// The operation thread and the copies of its arguments; touched by the caller's thread only.
std::mutex threadMutex;
// Joined either by JoinFinished before the next start or by L2FwServerWait; assigning a new thread
// while this one is still joinable would terminate the process.
std::thread server;
std::string serverFile;
std::string serverEthLoaderFile;
std::string serverIfName;
// Files handed over open by the caller; the operation thread takes them.
torav::UniqueFd serverFileFd;
torav::UniqueFd serverEthLoaderFileFd;
// Passed unchanged to the operation.
INT32S serverTimeoutAnnouncement = 0;
Mac serverDeviceMac{};
// Tells the task whether to pass serverDeviceMac or null. The Ethernet boot always sets it to
// false.
bool serverDeviceMacUsed = false;

// Uses the steady clock, so only differences between two calls mean anything, and changes to the
// wall clock do not disturb the elapsed time.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Running(t_l2fwserverState state) {
    return state != L2FWSERVER_STATE_IDLE && state != L2FWSERVER_STATE_SUCCESSFUL && state != L2FWSERVER_STATE_ERROR;
}

// Must be called with threadMutex held. Once the state shows the operation has ended, the thread
// only has to return, so this join waits at most briefly.
void JoinFinished() {
    if (server.joinable()) server.join();
}

// `task` runs on the new thread and reads the argument copies, so callers store those copies
// before calling this. The lock is taken again and Running checked again, because callers release
// threadMutex between storing and starting.
template <typename Task>
t_l2fwserverErrorCode StartOperation(Task task) {
    std::scoped_lock lock(threadMutex);
    if (Running(serverState.load())) return L2FWSERVER_ERROR_INVALID_STATE;
    // The previous operation has ended (its state says so) but its thread may not have been joined.
    JoinFinished();
    // Cleared here, before the thread exists, so that a stop sent right after the start command
    // is never lost to the thread's own start.
    cancelUpgrade.store(false);
    serverState.store(L2FWSERVER_STATE_WAITING);
    serverError.store(L2FWSERVER_ERROR_NONE);
    totalBytesSent.store(0);
    totalBytes.store(0);
    totalRetransmissions.store(0);
    // Together with the -1 below, this makes the elapsed time count from this moment until
    // OperationFinish.
    operationStartMs.store(NowMs());
    operationEndMs.store(-1);
    // std::thread throws std::system_error when no thread can be created. The handed-over files
    // are then closed and the state is set to ERROR, so the next start is not refused as running.
    try {
        server = std::thread(task);
    } catch (const std::system_error&) {
        serverFileFd.Reset();
        serverEthLoaderFileFd.Reset();
        serverState.store(L2FWSERVER_STATE_ERROR);
        serverError.store(L2FWSERVER_ERROR_THREAD);
        return L2FWSERVER_ERROR_THREAD;
    }
    return L2FWSERVER_ERROR_NONE;
}

// Moves the descriptor out, so the global is empty afterwards and the operation owns the file. The
// path points into the global string, which stays alive for the whole operation. When a descriptor
// was handed over, the string has been cleared and the descriptor is used.
ImageSource TakeImage(const std::string& path, torav::UniqueFd& opened) {
    ImageSource source;
    source.path = path.c_str();
    source.fd = std::move(opened);
    return source;
}

// Runs on the operation thread and reads the globals without threadMutex. Starters write them only
// while no operation is running, and join the previous thread first.
void ServerUpgradeTask() {
    UpgradeOperation(TakeImage(serverFile, serverFileFd), serverIfName.c_str(), serverTimeoutAnnouncement,
                     serverDeviceMacUsed ? serverDeviceMac.data() : nullptr);
}

// The loader's image is taken first, then the firmware image.
void ServerEthBootTask() {
    EthBootOperation(TakeImage(serverEthLoaderFile, serverEthLoaderFileFd), TakeImage(serverFile, serverFileFd),
                     serverIfName.c_str(), serverTimeoutAnnouncement);
}

// Rejects both null and empty names. Callers only check the interface name for null.
bool Named(const CHAR* text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

namespace torav::fwserver {

void StateSet(t_l2fwserverState state) { serverState.store(state); }

void CancelClear() { cancelUpgrade.store(false); }

// The error and end time are stored before the state. Atomics are sequentially consistent by
// default, so a reader that sees SUCCESSFUL or ERROR also sees the matching error and elapsed
// time.
void OperationFinish(t_l2fwserverErrorCode result) {
    serverError.store(result);
    operationEndMs.store(NowMs());
    serverState.store(result == L2FWSERVER_ERROR_NONE ? L2FWSERVER_STATE_SUCCESSFUL : L2FWSERVER_STATE_ERROR);
}

void CountersReset() {
    totalBytesSent.store(0);
    totalBytes.store(0);
    totalRetransmissions.store(0);
}
void TotalBytesSet(INT32U total) { totalBytes.store(total); }
void SentBytesAdd(INT32U bytes) { totalBytesSent.fetch_add(bytes); }
void RetransmissionAdd() { totalRetransmissions.fetch_add(1); }
INT32U SentBytes() { return totalBytesSent.load(); }

bool CancelRequested() { return cancelUpgrade.load(); }

INT32U FlashEraseTimeoutMs() { return upgradeFlashEraseTimeout.load(); }
INT32U OsupTimeoutMs() { return upgradeOsupTimeout.load(); }
INT32U RetransmissionTimeoutMs() { return upgradeRetransmissionTimeout.load(); }
t_l2fwserverTestMode TestMode() { return testMode.load(); }

// Splits the packed word. For example, 0x1A064 gives enabled and tag control 0xA064 (priority 5,
// VLAN 100).
VlanSetting Vlan() {
    const INT32U word = vlanSetting.load();
    return {(word & 0x10000u) != 0, static_cast<INT16U>(word)};
}

std::optional<Mac> ChipIdFilter() {
    std::scoped_lock lock(settingsMutex);
    return upgradeChipId;
}

Mac RomMac() {
    std::scoped_lock lock(settingsMutex);
    return upgradeRomMac;
}

bool RandomMacWanted() { return upgradeRandomMac.load(); }

// Assembles the four received bytes with b[0] lowest, so {0x01,0x02,0x03,0x04} is stored as
// 0x04030201.
void RomAnnouncementStore(const Announcement& announcement) {
    const auto raw = [](const std::array<INT8U, 4>& b) {
        return INT32U{b[0]} | INT32U{b[1]} << 8 | INT32U{b[2]} << 16 | INT32U{b[3]} << 24;
    };
    rom_version.store(announcement.romVersion);
    rom_subversion.store(announcement.romSubversion);
    chip_id_lsb.store(raw(announcement.chipIdLsb));
    chip_id_msb.store(raw(announcement.chipIdMsb));
}

}  // namespace torav::fwserver

// `mac`, when not null, must point to six bytes. Any descriptor left from an earlier opened start
// is closed here, so the operation opens the named file.
t_l2fwserverErrorCode L2FwServerUpgradeStart(const CHAR* file, const CHAR* if_name, INT32S timeout_announcement,
                                             const INT8U* mac) {
    if (!Named(file) || if_name == nullptr) return L2FWSERVER_ERROR_BAD_ARGS;
    {
        std::scoped_lock lock(threadMutex);
        if (Running(serverState.load())) return L2FWSERVER_ERROR_INVALID_STATE;
        JoinFinished();
        serverFile = file;
        serverFileFd.Reset();
        serverEthLoaderFile.clear();
        serverEthLoaderFileFd.Reset();
        serverIfName = if_name;
        serverTimeoutAnnouncement = timeout_announcement;
        serverDeviceMacUsed = mac != nullptr;
        if (mac != nullptr) std::copy_n(mac, 6, serverDeviceMac.begin());
    }
    return StartOperation(ServerUpgradeTask);
}

t_l2fwserverErrorCode L2FwServerEthBootStart(const CHAR* eth_loader_file, const CHAR* fw_file, const CHAR* if_name,
                                             INT32S timeout_announcement) {
    if (!Named(eth_loader_file) || !Named(fw_file) || if_name == nullptr) return L2FWSERVER_ERROR_BAD_ARGS;
    {
        std::scoped_lock lock(threadMutex);
        if (Running(serverState.load())) return L2FWSERVER_ERROR_INVALID_STATE;
        JoinFinished();
        serverFile = fw_file;
        serverFileFd.Reset();
        serverEthLoaderFile = eth_loader_file;
        serverEthLoaderFileFd.Reset();
        serverIfName = if_name;
        serverTimeoutAnnouncement = timeout_announcement;
        serverDeviceMacUsed = false;
    }
    return StartOperation(ServerEthBootTask);
}

namespace {

// Takes over the open files of an operation (no loader for an upgrade) once each is sendable and
// no operation runs, then starts `task`.
t_l2fwserverErrorCode StartOpened(torav::UniqueFd loader, torav::UniqueFd image, const CHAR* if_name,
                                  INT32S timeout_announcement, const INT8U* mac, void (*task)()) {
    // Each handed-over file is checked before the lock is taken; the -1 loader of an upgrade is
    // skipped. On an early return the UniqueFd parameters close the files.
    for (const int fd : {loader.Get(), image.Get()}) {
        if (fd < 0) continue;
        const t_l2fwserverErrorCode sendable = torav::fwserver::ImageFileSendable(fd);
        if (sendable != L2FWSERVER_ERROR_NONE) return sendable;
    }
    {
        std::scoped_lock lock(threadMutex);
        if (Running(serverState.load())) return L2FWSERVER_ERROR_INVALID_STATE;
        JoinFinished();
        // The path is cleared because ImageFileOpen uses the descriptor whenever it has one.
        serverFile.clear();
        serverFileFd = std::move(image);
        serverEthLoaderFile.clear();
        serverEthLoaderFileFd = std::move(loader);
        serverIfName = if_name;
        serverTimeoutAnnouncement = timeout_announcement;
        serverDeviceMacUsed = mac != nullptr;
        if (mac != nullptr) std::copy_n(mac, 6, serverDeviceMac.begin());
    }
    return StartOperation(task);
}

}  // namespace

t_l2fwserverErrorCode torav::fwserver::UpgradeStartOpened(UniqueFd image, const CHAR* if_name,
                                                          INT32S timeout_announcement, const INT8U* mac) {
    if (!image || if_name == nullptr) return L2FWSERVER_ERROR_BAD_ARGS;
    return StartOpened(UniqueFd(), std::move(image), if_name, timeout_announcement, mac, ServerUpgradeTask);
}

t_l2fwserverErrorCode torav::fwserver::EthBootStartOpened(UniqueFd loader, UniqueFd image, const CHAR* if_name,
                                                          INT32S timeout_announcement) {
    if (!loader || !image || if_name == nullptr) return L2FWSERVER_ERROR_BAD_ARGS;
    return StartOpened(std::move(loader), std::move(image), if_name, timeout_announcement, nullptr, ServerEthBootTask);
}

// Holds threadMutex for the whole join, so any start waits until the operation ends. A join from
// the operation thread itself is refused, because std::thread::join would throw on a self-join.
t_l2fwserverErrorCode L2FwServerWait(void) {
    std::scoped_lock lock(threadMutex);
    if (!server.joinable()) return L2FWSERVER_ERROR_NONE;
    if (server.get_id() == std::this_thread::get_id()) return L2FWSERVER_ERROR_THREAD;
    try {
        server.join();
    } catch (const std::system_error&) {
        return L2FWSERVER_ERROR_THREAD;
    }
    return L2FWSERVER_ERROR_NONE;
}

// Only raises the flag. The operation ends, and its state changes, once the thread next checks
// CancelRequested. A stop raised while nothing runs is cleared by the next start.
t_l2fwserverErrorCode L2FwServerStop(void) {
    cancelUpgrade.store(true);
    return L2FWSERVER_ERROR_NONE;
}

t_l2fwserverState L2FwServerStateGet(void) { return serverState.load(); }
INT32U L2FwServerUploadedBytesGet(void) { return totalBytesSent.load(); }
INT32U L2FwServerTotalBytesGet(void) { return totalBytes.load(); }
INT32U L2FwServerRetransmissionsGet(void) { return totalRetransmissions.load(); }
t_l2fwserverErrorCode L2FwServerErrorGet(void) { return serverError.load(); }

// Returns 0 while idle. The difference is truncated to 32 bits of milliseconds, which covers about
// 49.7 days.
INT32U L2FwServerOperationElapsedTimeGet(void) {
    if (serverState.load() == L2FWSERVER_STATE_IDLE) return 0;
    const std::int64_t end = operationEndMs.load();
    return static_cast<INT32U>((end >= 0 ? end : NowMs()) - operationStartMs.load());
}

void L2FwServerUpgradeFlashEraseTimeoutSet(INT32S t) { upgradeFlashEraseTimeout.store(static_cast<INT32U>(t) * 1000u); }
void L2FwServerUpgradeOsupTimeoutSet(INT32S t) { upgradeOsupTimeout.store(static_cast<INT32U>(t) * 1000u); }
void L2FwServerUpgradeRetransmissionTimeoutSet(INT32S t) { upgradeRetransmissionTimeout.store(static_cast<INT32U>(t)); }

// Null clears the filter. Otherwise six bytes are copied into a newly engaged value.
void L2FwServerEthBootChipIdSet(const INT8U* chip_id) {
    std::scoped_lock lock(settingsMutex);
    if (chip_id == nullptr) {
        upgradeChipId.reset();
        return;
    }
    std::copy_n(chip_id, 6, upgradeChipId.emplace().begin());
}

// Null leaves the stored MAC unchanged.
void L2FwServerEthBootRomMACSet(const INT8U* mac) {
    if (mac == nullptr) return;
    std::scoped_lock lock(settingsMutex);
    std::copy_n(mac, 6, upgradeRomMac.begin());
}

void L2FwServerEthBootRandomMACSet(void) { upgradeRandomMac.store(true); }

t_l2fwserverErrorCode L2FwServerTestModeSet(t_l2fwserverTestMode n) {
    const int mode = static_cast<int>(n);
    // Accepts only the enum values from DISABLED to ABORT_ETHLOADER, which relies on the enum's
    // numeric order.
    if (mode < L2FWSERVER_TEST_MODE_DISABLED || mode > L2FWSERVER_TEST_MODE_ABORT_ETHLOADER) {
        return L2FWSERVER_ERROR_BAD_ARGS;
    }
    testMode.store(n);
    return L2FWSERVER_ERROR_NONE;
}

// Packs priority into bits 13-15 and the VLAN into bits 0-11, leaving bit 12 at zero, and sets the
// enable bit 16. For example, vid 100 and pcp 5 give 0x10000 | 0xA000 | 0x64 = 0x1A064. Disabling
// stores 0, so the old ids are dropped too.
t_l2fwserverErrorCode L2FwServerVLANConfigure(BOOLEAN enable, INT16U vid, INT8U pcp) {
    if (enable == FALSE) {
        vlanSetting.store(0);
        return L2FWSERVER_ERROR_NONE;
    }
    if (vid > 4094 || pcp > 7) return L2FWSERVER_ERROR_BAD_ARGS;
    vlanSetting.store(0x10000u | INT32U{pcp} << 13 | vid);
    return L2FWSERVER_ERROR_NONE;
}
