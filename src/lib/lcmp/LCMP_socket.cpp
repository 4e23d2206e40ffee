// The LCMP link: one raw packet socket for ethertype 0x22E3, the receive thread, the callback
// registry, the VLAN tag and the sending of messages in segments.
#include "LCMP_socket.h"

#include "background_closer.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "LCMP_link_private.h"
#include "macaddress.h"
#include "unique_fd.h"

namespace {

using torav::UniqueFd;
using namespace torav::lcmp;

constexpr std::size_t kInterfaceNameSize = 100;
constexpr int kReceivePollMs = 20;  // bounds how late a missed wake-up is noticed, nothing more
constexpr int kFullFrameMtu = LCMP_MAX_SEGMENT_LENGTH + LCMP_MMH_LENGTH;  // 1504

// ---- module state ----
CHAR lcmpInterfaceName[kInterfaceNameSize] = {};
std::atomic<int> sc{-1};
std::thread rxThread;
std::atomic<bool> lcmpReceiveThreadKeepAlive{false};
std::mutex lcmpReceiveThreadMutex;  // start and stop of the receive thread
UniqueFd rxWakeFd;                  // eventfd: tells the receive thread to look at keep-alive
t_lcmpCallback* lcmpCallbacksList = nullptr;
std::mutex lcmpCallbacksMutex;
std::atomic<bool> vlanEnabled{false};
std::atomic<INT16U> vlanId{0};
std::atomic<INT8U> vlanClass{0};
std::array<std::atomic<INT16U>, NUM_OPCODES - LCMP_READ_REQ> lcmpOpcodeNumSeq{};
std::mutex mtuWarnedMutex;
std::set<std::string> mtuWarned;  // interfaces already named in the MTU warning

void CallbackListDestroy() {
    std::lock_guard lock(lcmpCallbacksMutex);
    while (lcmpCallbacksList != nullptr) {
        t_lcmpCallback* next = lcmpCallbacksList->nextCallback;
        delete lcmpCallbacksList;
        lcmpCallbacksList = next;
    }
}

void ReceiveThreadFunction(int fd, int wakeFd) {
    if (fd < 0) {
        std::fprintf(stderr, "Socket error\n");
    } else {
        std::array<INT8U, LCMP_MAX_FRAME_LENGTH> buffer{};
        SegmentedFramesListPtr store;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (lcmpReceiveThreadKeepAlive.load(std::memory_order_acquire)) {
            if (::poll(fds, 2, kReceivePollMs) <= 0) continue;
            if (fds[1].revents != 0) break;  // asked to stop
            // Take every frame queued, then wait again.
            for (;;) {
                const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (received < 0) break;
                if (received > 22)
                    ReceivedFrameProcess(store, std::span(buffer.data(), std::size_t(received)),
                                         GetCurrentTimeInMs());
            }
        }
        SegmentedFramesListDestroy(store);
    }
    CallbackListDestroy();
}

bool InterfaceRequest(int fd, unsigned long request, ifreq& ifr, const char* name) {
    std::memset(&ifr, 0, sizeof ifr);
    // A longer name is no interface at all, not the interface of its first 15 characters.
    if (std::strlen(lcmpInterfaceName) >= IFNAMSIZ) {
        errno = ENODEV;
        std::fprintf(stderr, "Warning: LCMPPacketSegmentSend: ioctl error @%s (%d,%s)\n", name, errno,
                     std::strerror(errno));
        return false;
    }
    std::memcpy(ifr.ifr_name, lcmpInterfaceName, std::strlen(lcmpInterfaceName));
    if (::ioctl(fd, request, &ifr) < 0) {
        const int error = errno;
        std::fprintf(stderr, "Warning: LCMPPacketSegmentSend: ioctl error @%s (%d,%s)\n", name, error,
                     std::strerror(error));
        return false;
    }
    return true;
}

void MtuWarnOnce(int fd, std::size_t frameLength) {
    std::string name(lcmpInterfaceName);
    {
        std::lock_guard lock(mtuWarnedMutex);
        if (!mtuWarned.insert(name).second) return;
    }
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name.data(), std::min(name.size(), std::size_t(IFNAMSIZ - 1)));
    const int mtu = ::ioctl(fd, SIOCGIFMTU, &ifr) == 0 ? ifr.ifr_mtu : -1;
    std::fprintf(stderr,
                 "Warning: LCMPPacketSegmentSend: %s refused a %zu-byte frame: its MTU is %d, "
                 "full LCMP frames need an MTU of %d\n",
                 name.c_str(), frameLength, mtu, kFullFrameMtu);
}

t_lcmpErrorCode LCMPPacketSegmentSend(const INT8U* dstMAC, const INT8U* MMH, INT16U MMPLlength,
                                      const INT8U* MMPL) {
    const int fd = sc.load();
    if (fd < 0) {
        std::fprintf(stderr, "Warning: LCMPPacketSegmentSend: Socket not opened\n");
        return LCMP_ERROR_SOCKET_NOT_OPENED;
    }
    ifreq ifr{};
    if (!InterfaceRequest(fd, SIOCGIFHWADDR, ifr, "SIOCGIFHWADDR")) return LCMP_ERROR_ETH_IF;
    INT8U srcMAC[6];
    std::memcpy(srcMAC, ifr.ifr_hwaddr.sa_data, 6);
    if (!InterfaceRequest(fd, SIOCGIFINDEX, ifr, "SIOCGIFINDEX")) return LCMP_ERROR_ETH_IF;
    const int ifindex = ifr.ifr_ifindex;

    std::array<INT8U, LCMP_MAX_FRAME_LENGTH> frame{};
    VlanTag tag;
    tag.enabled = vlanEnabled.load();
    tag.tci = static_cast<INT16U>(vlanClass.load() * 8192 + vlanId.load());
    const std::size_t length =
        LcmpFrameEncode(frame, dstMAC, srcMAC, tag, MMH, {MMPL, MMPL ? MMPLlength : 0u});
    if (length == 0) {
        std::fprintf(stderr, "Warning: LCMPPacketSegmentSend: sendto error (%d,%s)\n", EMSGSIZE,
                     std::strerror(EMSGSIZE));
        return LCMP_ERROR_SENDTO;
    }

    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = ifindex;
    to.sll_hatype = ARPHRD_ETHER;
    to.sll_pkttype = PACKET_OTHERHOST;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, dstMAC, 6);
    if (::sendto(fd, frame.data(), length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        const int error = errno;
        std::fprintf(stderr, "Warning: LCMPPacketSegmentSend: sendto error (%d,%s)\n", error,
                     std::strerror(error));
        if (error == EMSGSIZE) MtuWarnOnce(fd, length);
        return LCMP_ERROR_SENDTO;
    }
    return LCMP_ERROR_NONE;
}

}  // namespace

namespace torav::lcmp {

void CallbacksExecute(const INT8U* srcMAC, INT16U opcode, INT8U* data, INT16U length) {
    std::lock_guard lock(lcmpCallbacksMutex);
    t_lcmpCallback* entry = lcmpCallbacksList;
    while (entry != nullptr) {
        t_lcmpCallback* next = entry->nextCallback;
        if ((!entry->compareSrcMAC || std::memcmp(entry->srcMAC, srcMAC, 6) == 0) &&
            static_cast<INT16U>(entry->opcode) == opcode && entry->callback != nullptr) {
            INT8U source[6];
            std::memcpy(source, srcMAC, 6);
            entry->callback(source, static_cast<t_lcmpOpcodeType>(opcode), data, length,
                            const_cast<void*>(entry->callbackData));
        }
        entry = next;
    }
}

}  // namespace torav::lcmp

t_lcmpErrorCode LCMPPacketSend(const INT8U* dstMAC, t_lcmpOpcodeType opcode, INT16U MMPLlength,
                               const INT8U* MMPL, INT16U* numSeq) {
    const int last = MMPLlength / LCMP_MAX_SEGMENT_LENGTH;
    if (last > LCMP_MAX_SEGMENTS - 1) {
        std::fprintf(stderr, "Warning: LCMPPacketSend: num_segments = %d/%d = %d > 16!\n", MMPLlength,
                     LCMP_MAX_SEGMENT_LENGTH, last);
        return LCMP_ERROR_SENDTO;
    }
    if (dstMAC == nullptr || (MMPL == nullptr && MMPLlength > 0) || opcode < LCMP_READ_REQ ||
        opcode >= NUM_OPCODES)
        return LCMP_ERROR_BAD_ARGS;
    const INT16U seq = lcmpOpcodeNumSeq[opcode - LCMP_READ_REQ].fetch_add(1);
    if (numSeq != nullptr) *numSeq = seq;
    std::size_t offset = 0;
    for (int i = 0; i <= last; ++i) {
        const INT16U segmentLength =
            i < last ? LCMP_MAX_SEGMENT_LENGTH : static_cast<INT16U>(MMPLlength - offset);
        Mmh mmh;
        mmh.segmentLength = segmentLength;
        mmh.opcode = static_cast<INT16U>(opcode);
        mmh.lastIndex = static_cast<INT8U>(last);
        mmh.segmentIndex = static_cast<INT8U>(i);
        mmh.numSeq = seq;
        INT8U header[LCMP_MMH_LENGTH];
        MmhEncode(mmh, header);
        const t_lcmpErrorCode result =
            LCMPPacketSegmentSend(dstMAC, header, segmentLength, MMPL ? MMPL + offset : nullptr);
        if (result != LCMP_ERROR_NONE) {
            std::fprintf(stderr, "Warning: LCMPPacketSend: LCMPPacketSegmentSend returned error\n");
            return result;
        }
        offset += segmentLength;
    }
    return LCMP_ERROR_NONE;
}

t_lcmpErrorCode LCMPSocketInit(const CHAR* interfaceName) {
    if (interfaceName == nullptr) return LCMP_ERROR_BAD_ARGS;
    std::lock_guard lock(lcmpReceiveThreadMutex);
    // Always NUL-terminated, even for a name that fills the whole field.
    std::snprintf(lcmpInterfaceName, sizeof lcmpInterfaceName, "%s", interfaceName);
    if (rxThread.joinable()) return LCMP_ERROR_NONE;  // already open and receiving
    if (sc.load() < 0) {
        // Protocol 0 at creation and the ethertype in bind: a packet socket created with its
        // protocol costs a kernel grace period (~10 ms) when bind then re-registers it. Binding
        // to the ethertype also lets the kernel drop every other frame before it wakes us.
        UniqueFd fd(::socket(PF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
        if (!fd) return LCMP_ERROR_SOCKET_NOT_OPENED;
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(LCMP_ETHERTYPE);
        address.sll_ifindex = 0;  // every interface
        if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
            return LCMP_ERROR_SOCKET_NOT_OPENED;
        sc.store(fd.Release());
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return LCMP_ERROR_PTHREAD_CREATE;
    lcmpReceiveThreadKeepAlive.store(true, std::memory_order_release);
    try {
        rxThread = std::thread(ReceiveThreadFunction, sc.load(), wake.Get());
    } catch (const std::exception&) {
        lcmpReceiveThreadKeepAlive.store(false);
        return LCMP_ERROR_PTHREAD_CREATE;
    }
    rxWakeFd = std::move(wake);
    return LCMP_ERROR_NONE;
}

void LCMPSocketEnd(void) {
    std::lock_guard lock(lcmpReceiveThreadMutex);
    lcmpReceiveThreadKeepAlive.store(false, std::memory_order_release);
    if (rxWakeFd) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(rxWakeFd.Get(), &one, sizeof one);
    }
    if (rxThread.joinable()) rxThread.join();
    rxWakeFd.Reset();
    torav::CloseInBackground(UniqueFd(sc.exchange(-1)));
}

t_lcmpErrorCode LCMPMyMACGet(INT8U* MyMAC) {
    if (MyMAC == nullptr) return LCMP_ERROR_BAD_ARGS;
    if (MacAddressGet(lcmpInterfaceName, MyMAC) != 0) return LCMP_ERROR_SOCKET_NOT_OPENED;
    return LCMP_ERROR_NONE;
}

t_lcmpCallback* LCMPCallBackInstall(t_lcmpCallbackFunction callback, const INT8U* srcMAC,
                                    t_lcmpOpcodeType opcodeFilter, const void* callbackData) {
    auto* record = new (std::nothrow) t_lcmpCallback{};
    if (record == nullptr) return nullptr;
    record->callback = callback;
    record->callbackData = callbackData;
    record->compareSrcMAC = srcMAC != nullptr ? TRUE : FALSE;
    if (srcMAC != nullptr) std::memcpy(record->srcMAC, srcMAC, 6);
    record->opcode = opcodeFilter;
    std::lock_guard lock(lcmpCallbacksMutex);
    record->nextCallback = lcmpCallbacksList;
    lcmpCallbacksList = record;
    return record;
}

t_lcmpErrorCode LCMPCallBackUninstall(t_lcmpCallback* callback) {
    if (callback == nullptr) return LCMP_ERROR_BAD_ARGS;
    std::lock_guard lock(lcmpCallbacksMutex);
    // Only a record still in the registry is freed here: after LCMPSocketEnd the receive thread
    // has freed them all, and a stale handle must not be freed twice.
    for (t_lcmpCallback** link = &lcmpCallbacksList; *link != nullptr; link = &(*link)->nextCallback) {
        if (*link == callback) {
            *link = callback->nextCallback;
            delete callback;
            break;
        }
    }
    return LCMP_ERROR_NONE;
}

t_lcmpErrorCode LCMPVLANConfigure(BOOLEAN enable, INT16U vid, INT8U pcp) {
    if (!enable) {
        vlanEnabled.store(false);
        return LCMP_ERROR_NONE;
    }
    if (vid > 4094 || pcp > 7) return LCMP_ERROR_BAD_ARGS;
    vlanId.store(vid);
    vlanClass.store(pcp);
    vlanEnabled.store(true);
    return LCMP_ERROR_NONE;
}
