// SPDX-License-Identifier: MIT
#include "mac_discover.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "mac_discover_frame.h"
#include "mac_discover_link.h"

namespace {

using Clock = std::chrono::steady_clock;
using torav::discovery::MacAddress;
using torav::discovery::VlanSetting;

constexpr INT32U kDefaultTimeoutMs = 3000;
// A discovery records at most as many devices as its reply can count (one byte), first come first
// kept: a station flooding answers from made-up addresses then costs neither memory nor time, and
// the devices that answered before the flood (a real one answers at once) stay listed.
constexpr std::size_t kMaxDevices = 255;

// One interface of a running discovery: its wire and the thread that listens on it.
struct s_discoverThread {
    std::unique_ptr<torav::discovery::DiscoveryLink> link;  // its wire, closed by its thread
    std::thread thread;
    std::atomic<BOOLEAN> running{FALSE};    // cleared by the thread as it ends
    std::atomic<BOOLEAN> keepAlive{FALSE};  // cleared by the discovery to stop the thread
    std::string interfaceName;
    MacAddress interfaceMAC{};
    std::mutex linkMutex;  // the link's end on its thread against a stop from the discovery
    // Devices this thread recorded (MAC and type), beside the result list so that a repeated
    // answer is known without walking the list; touched by this thread alone.
    std::unordered_set<std::uint64_t> recorded;

    s_discoverThread() = default;
    s_discoverThread(const s_discoverThread&) = delete;
    s_discoverThread& operator=(const s_discoverThread&) = delete;
    ~s_discoverThread() {
        Stop();
        if (thread.joinable()) thread.join();
    }

    // No thread sleeps through a stop: its wire is woken.
    void Stop() {
        keepAlive.store(FALSE);
        std::scoped_lock lock(linkMutex);
        if (link) link->Wake();
    }
};
typedef s_discoverThread t_discoverThread;

// Declared before the thread lists, so that it outlives every thread their destruction joins.
std::mutex moduleLock;                  // guards firstDevice and the running flags' changes
std::condition_variable resultChanged;  // a device was added or a thread ended
t_device* firstDevice = nullptr;
std::size_t deviceCount = 0;  // records in firstDevice

std::mutex discoverySerial;  // one discovery at a time: the state above is module-wide
std::atomic<BOOLEAN> multipleDevices{TRUE};
std::vector<std::unique_ptr<t_discoverThread>> firstThread;
// Threads still running after a drain ran out: told to stop, joined by the next discovery.
std::vector<std::unique_ptr<t_discoverThread>> lingeringThreads;

std::mutex settingsLock;
VlanSetting vlanSetting;
std::atomic<INT32U> timeoutMs{kDefaultTimeoutMs};

VlanSetting CurrentVlan() {
    std::scoped_lock lock(settingsLock);
    return vlanSetting;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
}

std::uint64_t DeviceKey(const torav::discovery::DiscoveredDevice& device) {
    std::uint64_t key = static_cast<std::uint8_t>(device.type);
    for (const std::uint8_t byte : device.mac) key = key << 8 | byte;
    return key;
}

// Adds a device to the result unless the thread has it already or the result is full. Every
// record a thread adds carries its interface name and MAC, so its own set tells the duplicates.
void RecordDevice(t_discoverThread& t, const torav::discovery::DiscoveredDevice& device) {
    const std::uint64_t key = DeviceKey(device);
    if (t.recorded.contains(key)) return;
    {
        std::scoped_lock lock(moduleLock);
        if (deviceCount >= kMaxDevices) return;
        try {
            t.recorded.insert(key);
        } catch (const std::bad_alloc&) {
            return;  // as the list itself does: nothing added, nothing said
        }
        const t_device* before = firstDevice;
        DeviceListAdd(&firstDevice, device.mac.data(), t.interfaceName.c_str(), t.interfaceMAC.data(), device.type);
        if (firstDevice != before) ++deviceCount;
    }
    resultChanged.notify_all();
}

void ReceiveThreadFunction(t_discoverThread* t, INT32U windowMs) {
    using Read = torav::discovery::DiscoveryLink::Read;
    const Clock::time_point windowEnd = Clock::now() + std::chrono::milliseconds(windowMs);
    while (t->keepAlive.load()) {
        // Once the window has run out frames are no longer looked at; only the stop is awaited.
        const bool listening = Clock::now() < windowEnd;
        std::span<const std::uint8_t> frame;
        const Read read = t->link->Next(listening ? RemainingMs(windowEnd) : -1, frame);
        if (read == Read::Ended) break;
        if (read == Read::Nothing || !t->keepAlive.load() || !listening) continue;
        const auto device = torav::discovery::DiscoverFrameClassify(frame, t->interfaceMAC);
        if (!device) continue;
        RecordDevice(*t, *device);
        if (multipleDevices.load() == FALSE) break;
    }
    // The wire is closed here, once, and only then is the thread counted as ended.
    {
        std::scoped_lock lock(t->linkMutex);
        t->link.reset();
    }
    {
        std::scoped_lock lock(moduleLock);
        t->running.store(FALSE);
    }
    resultChanged.notify_all();
}

void ReceiveThreadCreate(t_discoverThread& t, INT32U windowMs) {
    t.keepAlive.store(TRUE);
    t.running.store(TRUE);
    try {
        t.thread = std::thread(ReceiveThreadFunction, &t, windowMs);
    } catch (const std::system_error&) {
        t.running.store(FALSE);
        throw;
    }
}

t_macDiscoverErrorCode CreateNewThread(const CHAR* interfaceName, INT32U windowMs) {
    std::unique_ptr<t_discoverThread> t(new (std::nothrow) t_discoverThread);
    if (!t) return MACDISCOVER_ERROR_MALLOC;
    try {
        t->interfaceName = interfaceName;
    } catch (const std::bad_alloc&) {
        return MACDISCOVER_ERROR_MALLOC;
    }
    const t_macDiscoverErrorCode opened =
        torav::discovery::DiscoveryLinkOpen(t->interfaceName, CurrentVlan(), t->interfaceMAC, t->link);
    if (opened != MACDISCOVER_ERROR_NONE) return opened;
    try {
        ReceiveThreadCreate(*t, windowMs);
    } catch (const std::system_error&) {
        return MACDISCOVER_ERROR_THREAD_CREATE;
    }
    try {
        firstThread.push_back(std::move(t));
    } catch (const std::bad_alloc&) {
        return MACDISCOVER_ERROR_MALLOC;  // the record's destructor stops and joins its thread
    }
    return MACDISCOVER_ERROR_NONE;
}

// Caller holds moduleLock.
bool IsAnyThreadRunning() {
    return std::any_of(firstThread.begin(), firstThread.end(), [](const auto& t) { return t->running.load() == TRUE; });
}

void KillAllThreads() {
    for (auto& t : firstThread) t->Stop();
}

// Joins and frees the threads that ended; those still running are kept aside for the next
// discovery to join.
void ReapThreads() {
    for (auto& t : firstThread) {
        if (t->running.load() == TRUE) {
            try {
                lingeringThreads.push_back(std::move(t));
            } catch (const std::bad_alloc&) {
                // t's destructor joins it here instead: late, never lost
            }
        }
    }
    firstThread.clear();
}

void WaitForResult(INT32U windowMs) {
    std::unique_lock lock(moduleLock);
    resultChanged.wait_until(lock, Clock::now() + std::chrono::milliseconds(windowMs), [] {
        return !IsAnyThreadRunning() || (multipleDevices.load() == FALSE && firstDevice != nullptr);
    });
    lock.unlock();

    KillAllThreads();

    lock.lock();
    const bool drained =
        resultChanged.wait_until(lock, Clock::now() + std::chrono::milliseconds(windowMs), [] { return !IsAnyThreadRunning(); });
    lock.unlock();
    ReapThreads();
    if (!drained) std::fprintf(stderr, "ERROR: Reception thread still alive!\n");
}

struct InterfaceListDeleter {
    void operator()(t_interface* list) const { InterfaceListFree(list); }
};

}  // namespace

t_macDiscoverErrorCode MACDiscoverGet(CHAR* interfaceName, BOOLEAN multipleDeviceEnable, t_device** device) {
    // Nothing is sent for a call whose result could not be handed over.
    if (device == nullptr) return MACDISCOVER_ERROR_BAD_ARGS;
    std::scoped_lock serial(discoverySerial);
    lingeringThreads.clear();
    {
        std::scoped_lock lock(moduleLock);
        firstDevice = nullptr;  // the previous list belongs to its caller
        deviceCount = 0;
    }
    multipleDevices.store(multipleDeviceEnable != FALSE ? TRUE : FALSE);
    const INT32U windowMs = timeoutMs.load();
    firstThread.clear();

    if (interfaceName != nullptr && !torav::discovery::kDiscoverEveryInterface) {
        CreateNewThread(interfaceName, windowMs);
        WaitForResult(windowMs);
    } else {
        t_interface* head = nullptr;
        InterfaceListGet(&head);
        std::unique_ptr<t_interface, InterfaceListDeleter> interfaces(head);
        if (!interfaces) {
            std::fprintf(stderr, "Error: Empty interface list (maybe you need to run as root)\n");
        } else {
            for (const t_interface* i = interfaces.get(); i != nullptr; i = i->next) CreateNewThread(i->name, windowMs);
            interfaces.reset();
            WaitForResult(windowMs);
        }
    }
    return MACDiscoverLastGet(device);
}

t_macDiscoverErrorCode MACDiscoverLastGet(t_device** device) {
    if (device == nullptr) return MACDISCOVER_ERROR_BAD_ARGS;
    std::scoped_lock lock(moduleLock);
    *device = firstDevice;
    return MACDISCOVER_ERROR_NONE;
}

t_macDiscoverErrorCode MACDiscoverVLANConfigure(BOOLEAN enable, INT16U vid, INT8U pcp) {
    std::scoped_lock lock(settingsLock);
    if (enable == FALSE) {
        vlanSetting.enabled = false;
        return MACDISCOVER_ERROR_NONE;
    }
    if (vid > 4094 || pcp > 7) return MACDISCOVER_ERROR_BAD_ARGS;
    vlanSetting = {true, vid, pcp};
    return MACDISCOVER_ERROR_NONE;
}

t_macDiscoverErrorCode MACDiscoverTimeoutSet(INT32U timeout) {
    timeoutMs.store(timeout);
    return MACDISCOVER_ERROR_NONE;
}
