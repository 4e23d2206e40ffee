#include "mac_discover.h"

#include <net/if_arp.h>
#include <linux/if_ether.h>
#include <netpacket/packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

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
#include <vector>

#include "mac_discover_frame.h"
#include "unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;
using torav::discovery::MacAddress;
using torav::discovery::VlanSetting;

constexpr INT32U kDefaultTimeoutMs = 3000;
constexpr std::uint16_t kSendProtocol = 0x0800;
constexpr unsigned char kPacketTypeOtherHost = 3;

// One interface of a running discovery: its raw socket and the thread that listens on it.
struct s_discoverThread {
    torav::UniqueFd sc;
    std::thread thread;
    std::atomic<BOOLEAN> running{FALSE};    // cleared by the thread as it ends
    std::atomic<BOOLEAN> keepAlive{FALSE};  // cleared by the discovery to stop the thread
    std::string interfaceName;
    MacAddress interfaceMAC{};
    torav::UniqueFd wake;  // eventfd, made readable when keepAlive is cleared: no thread sleeps
                           // through a stop

    s_discoverThread() = default;
    s_discoverThread(const s_discoverThread&) = delete;
    s_discoverThread& operator=(const s_discoverThread&) = delete;
    ~s_discoverThread() {
        Stop();
        if (thread.joinable()) thread.join();
    }

    void Stop() {
        keepAlive.store(FALSE);
        if (wake) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake.Get(), &one, sizeof(one));
        }
    }
};
typedef s_discoverThread t_discoverThread;

// Declared before the thread lists, so that it outlives every thread their destruction joins.
std::mutex moduleLock;                  // guards firstDevice and the running flags' changes
std::condition_variable resultChanged;  // a device was added or a thread ended
t_device* firstDevice = nullptr;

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

void RecordDevice(const t_discoverThread& t, const torav::discovery::DiscoveredDevice& device) {
    {
        std::scoped_lock lock(moduleLock);
        DeviceListAdd(&firstDevice, device.mac.data(), t.interfaceName.c_str(), t.interfaceMAC.data(), device.type);
    }
    resultChanged.notify_all();
}

void ReceiveThreadFunction(t_discoverThread* t, INT32U windowMs) {
    // The socket is closed here, once, and only then is the thread counted as ended.
    const auto finish = [t] {
        t->sc.Reset();
        {
            std::scoped_lock lock(moduleLock);
            t->running.store(FALSE);
        }
        resultChanged.notify_all();
    };
    if (!t->sc) {
        std::fprintf(stderr, "Socket error\n");
        finish();
        return;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[torav::discovery::kMaxFrameLength]);
    if (!buffer) {
        std::fprintf(stderr, "Malloc error\n");
        finish();
        return;
    }

    const Clock::time_point windowEnd = Clock::now() + std::chrono::milliseconds(windowMs);
    while (t->keepAlive.load()) {
        // Once the window has run out the socket is no longer read; only the stop is awaited.
        const bool listening = Clock::now() < windowEnd;
        pollfd fds[2] = {{t->wake.Get(), POLLIN, 0}, {t->sc.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, listening ? 2 : 1, listening ? RemainingMs(windowEnd) : -1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0 || !t->keepAlive.load() || !listening || fds[1].revents == 0) continue;

        const ssize_t received = ::recv(t->sc.Get(), buffer.get(), torav::discovery::kMaxFrameLength, MSG_DONTWAIT);
        if (received <= 0) continue;
        const auto device = torav::discovery::DiscoverFrameClassify(
            {buffer.get(), static_cast<std::size_t>(received)}, t->interfaceMAC);
        if (!device) continue;
        RecordDevice(*t, *device);
        if (multipleDevices.load() == FALSE) break;
    }
    finish();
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

void PrintNotSupported(const std::string& name) {
    std::fprintf(stderr, "\nUnable to open the interface. %s is not supported by RAW sockets\n", name.c_str());
}

t_macDiscoverErrorCode SendPacket(int s, const sockaddr_ll& socket_address, const MacAddress& src_mac) {
    std::unique_ptr<std::uint8_t[]> frame(new (std::nothrow) std::uint8_t[torav::discovery::kMaxFrameLength]);
    if (!frame) return MACDISCOVER_ERROR_MALLOC;
    const std::size_t length = torav::discovery::DiscoverFrameBuild(
        {frame.get(), torav::discovery::kMaxFrameLength}, src_mac, CurrentVlan());
    const ssize_t sent = ::sendto(s, frame.get(), length, 0, reinterpret_cast<const sockaddr*>(&socket_address),
                                  sizeof(socket_address));
    if (sent != static_cast<ssize_t>(length)) {
        std::fprintf(stderr, "\nError sending the packet: %s\n", std::strerror(sent < 0 ? errno : EMSGSIZE));
        return MACDISCOVER_ERROR_SENDTO;
    }
    return MACDISCOVER_ERROR_NONE;
}

// What the kernel says of an interface: enough to reject those a raw Ethernet socket cannot serve
// before a packet socket is made for them (each packet socket costs a grace period to close).
struct InterfaceFacts {
    MacAddress mac{};
    int index = 0;
    bool up = false;
};

bool InterfaceFactsGet(const std::string& name, InterfaceFacts& facts) {
    if (name.empty() || name.size() >= IFNAMSIZ) return false;
    torav::UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!control) return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(control.Get(), SIOCGIFHWADDR, &request) < 0) return false;
    // Only interfaces that carry Ethernet frames can carry the discovery.
    if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) return false;
    std::memcpy(facts.mac.data(), request.ifr_hwaddr.sa_data, facts.mac.size());
    if (::ioctl(control.Get(), SIOCGIFINDEX, &request) < 0) return false;
    facts.index = request.ifr_ifindex;
    if (::ioctl(control.Get(), SIOCGIFFLAGS, &request) < 0) return false;
    facts.up = (request.ifr_flags & IFF_UP) != 0;
    return true;
}

t_macDiscoverErrorCode CreateNewThread(const CHAR* interfaceName, INT32U windowMs) {
    std::unique_ptr<t_discoverThread> t(new (std::nothrow) t_discoverThread);
    if (!t) return MACDISCOVER_ERROR_MALLOC;
    try {
        t->interfaceName = interfaceName;
    } catch (const std::bad_alloc&) {
        return MACDISCOVER_ERROR_MALLOC;
    }

    InterfaceFacts facts;
    if (!InterfaceFactsGet(t->interfaceName, facts)) {
        PrintNotSupported(t->interfaceName);
        return MACDISCOVER_ERROR_SOCKET_NOT_OPENED;
    }
    if (!facts.up) {
        // The send could only fail so; spare the interface its socket.
        std::fprintf(stderr, "\nError sending the packet: %s\n", std::strerror(ENETDOWN));
        return MACDISCOVER_ERROR_SENDTO;
    }
    t->interfaceMAC = facts.mac;

    // Made without a protocol and bound to one with the interface: a protocol at creation would
    // cost a grace period in bind. Bound to the interface, the socket sees that interface's frames
    // alone, whatever the others carry.
    t->sc.Reset(::socket(PF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = facts.index;
    if (!t->sc ||
        ::setsockopt(t->sc.Get(), SOL_SOCKET, SO_BINDTODEVICE, t->interfaceName.c_str(),
                     static_cast<socklen_t>(t->interfaceName.size() + 1)) < 0 ||
        ::bind(t->sc.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) < 0) {
        PrintNotSupported(t->interfaceName);
        return MACDISCOVER_ERROR_SOCKET_NOT_OPENED;
    }
    t->wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!t->wake) return MACDISCOVER_ERROR_MALLOC;

    // The socket is bound, so answers to the frame queue up in it even before its thread runs:
    // sending first spares a thread for an interface that cannot send.
    sockaddr_ll destination{};
    destination.sll_family = AF_PACKET;
    destination.sll_protocol = htons(kSendProtocol);
    destination.sll_ifindex = facts.index;
    destination.sll_hatype = ARPHRD_ETHER;
    destination.sll_pkttype = kPacketTypeOtherHost;
    destination.sll_halen = 6;
    std::memcpy(destination.sll_addr, torav::discovery::kItuMac.data(), 6);
    const t_macDiscoverErrorCode sent = SendPacket(t->sc.Get(), destination, t->interfaceMAC);
    if (sent != MACDISCOVER_ERROR_NONE) return sent;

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
    }
    multipleDevices.store(multipleDeviceEnable != FALSE ? TRUE : FALSE);
    const INT32U windowMs = timeoutMs.load();
    firstThread.clear();

    if (interfaceName != nullptr) {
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
