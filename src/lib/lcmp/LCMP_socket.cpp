// SPDX-License-Identifier: MIT
// The LCMP link: the receive thread, the callback registry, the VLAN tag and the sending of
// messages in segments, over the wire of the build (LCMP_transport.h).
#include "LCMP_socket.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "LCMP_link_private.h"
#include "LCMP_transport.h"
#include "background_closer.h"
#include "macaddress.h"

namespace {

using namespace torav::lcmp;

// Size of the interface name buffer, terminator included; LCMPSocketInit cuts longer names to 99
// characters.
constexpr std::size_t kInterfaceNameSize = 100;

// ---- module state ----
CHAR lcmpInterfaceName[kInterfaceNameSize] = {};
std::mutex transportMutex;  // the transport pointer; senders take their own reference
std::shared_ptr<LinkTransport> transport;
std::thread rxThread;
std::atomic<bool> lcmpReceiveThreadKeepAlive{false};
std::mutex lcmpReceiveThreadMutex;  // start and stop of the receive thread
// Singly linked through nextCallback, newest record at the head; every record is a Registration
// and is freed through RegistrationFree.
t_lcmpCallback* lcmpCallbacksList = nullptr;
std::mutex lcmpCallbacksMutex;
std::atomic<bool> vlanEnabled{false};
// The VLAN fields are stored separately and only combined into a tag when each frame is built.
std::atomic<INT16U> vlanId{0};
std::atomic<INT8U> vlanClass{0};
// One sequence counter per opcode, indexed by opcode minus LCMP_READ_REQ, so LCMP_READ_REQ uses
// slot 0 and LCMP_RSP slot 9.
std::array<std::atomic<INT16U>, NUM_OPCODES - LCMP_READ_REQ> lcmpOpcodeNumSeq{};
// The host's address on the link's interface, read once per opened link (every request carries it)
// and forgotten when the link opens or closes.
struct HostAddress {
    std::string interfaceName;
    std::array<INT8U, 6> mac{};
};
std::mutex hostAddressMutex;
std::optional<HostAddress> hostAddress;

void HostAddressForget() {
    std::lock_guard lock(hostAddressMutex);
    hostAddress.reset();
}

// An installed callback, with the interface it listens on (every record of the registry is one).
struct Registration : t_lcmpCallback {
    int ifIndex = kAnyInterface;
};

// Records are allocated as Registration, so they must be deleted through that type.
void RegistrationFree(t_lcmpCallback* record) { delete static_cast<Registration*>(record); }

// Returns a reference to the current transport, so a sender can keep using it while LCMPSocketEnd
// clears the shared pointer.
std::shared_ptr<LinkTransport> TransportGet() {
    std::lock_guard lock(transportMutex);
    return transport;
}

void CallbackListDestroy() {
    std::lock_guard lock(lcmpCallbacksMutex);
    while (lcmpCallbacksList != nullptr) {
        t_lcmpCallback* next = lcmpCallbacksList->nextCallback;
        RegistrationFree(lcmpCallbacksList);
        lcmpCallbacksList = next;
    }
}

// The reassembly store belongs to this thread alone. When the loop ends, whether by LCMPSocketEnd
// or by a wire failure, the store is freed and every installed callback is destroyed.
void ReceiveThreadFunction(std::shared_ptr<LinkTransport> wire) {
    SegmentedFramesListPtr store;
    wire->ReceiveLoop(lcmpReceiveThreadKeepAlive, store);
    SegmentedFramesListDestroy(store);
    CallbackListDestroy();
}

// Builds and sends one frame for one segment. MMH is the header already filled in for that
// segment.
t_lcmpErrorCode LCMPPacketSegmentSend(const INT8U* dstMAC, const INT8U* MMH, INT16U MMPLlength,
                                      const INT8U* MMPL) {
    const std::shared_ptr<LinkTransport> wire = TransportGet();
    if (!wire) {
        if (kLinkSendWarnings) std::fprintf(stderr, "Warning: LCMPPacketSegmentSend: Socket not opened\n");
        return LCMP_ERROR_SOCKET_NOT_OPENED;
    }
    INT8U srcMAC[6];
    const t_lcmpErrorCode source = wire->SourceMacGet(lcmpInterfaceName, srcMAC);
    if (source != LCMP_ERROR_NONE) return source;

    // Zeroed and sized for the largest tagged frame. A length of 0 from the encoder means the
    // segment did not fit, and it is reported as EMSGSIZE.
    std::array<INT8U, LCMP_MAX_FRAME_LENGTH> frame{};
    VlanTag tag;
    tag.enabled = vlanEnabled.load();
    // 802.1Q TCI: priority in the top three bits, VLAN id in the low twelve. For example, pcp 5
    // and vid 100 give 5*8192+100 = 41060.
    tag.tci = static_cast<INT16U>(vlanClass.load() * 8192 + vlanId.load());
    const std::size_t length =
        LcmpFrameEncode(frame, dstMAC, srcMAC, tag, MMH, {MMPL, MMPL ? MMPLlength : 0u});
    if (length == 0) {
        if (kLinkSendWarnings)
            std::fprintf(stderr, "Warning: LCMPPacketSegmentSend: sendto error (%d,%s)\n", EMSGSIZE,
                         std::strerror(EMSGSIZE));
        return LCMP_ERROR_SENDTO;
    }
    return wire->FrameSend(lcmpInterfaceName, {frame.data(), length}, dstMAC);
}

}  // namespace

namespace torav::lcmp {

void CallbacksExecute(const INT8U* srcMAC, INT16U opcode, INT8U* data, INT16U length, int ifIndex) {
    std::lock_guard lock(lcmpCallbacksMutex);
    t_lcmpCallback* entry = lcmpCallbacksList;
    while (entry != nullptr) {
        t_lcmpCallback* next = entry->nextCallback;
        // Every record is a Registration because CallbackInstallOnInterface is the only place
        // records are added.
        const int heardOn = static_cast<Registration*>(entry)->ifIndex;
        if ((heardOn == kAnyInterface || heardOn == ifIndex) &&
            (!entry->compareSrcMAC || std::memcmp(entry->srcMAC, srcMAC, 6) == 0) &&
            static_cast<INT16U>(entry->opcode) == opcode && entry->callback != nullptr) {
            // The callback receives a writable copy of the source address, not the caller's
            // buffer.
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
    // Index of the last segment. Lengths up to 16*1496-1 = 23935 give an index of at most 15 and
    // pass; 23936 gives 16 and is refused.
    const int last = MMPLlength / LCMP_MAX_SEGMENT_LENGTH;
    if (last > LCMP_MAX_SEGMENTS - 1) {
        if (kLinkSendWarnings)
            std::fprintf(stderr, "Warning: LCMPPacketSend: num_segments = %d/%d = %d > 16!\n",
                         MMPLlength, LCMP_MAX_SEGMENT_LENGTH, last);
        return LCMP_ERROR_SENDTO;
    }
    if (dstMAC == nullptr || (MMPL == nullptr && MMPLlength > 0) || opcode < LCMP_READ_REQ ||
        opcode >= NUM_OPCODES)
        return LCMP_ERROR_BAD_ARGS;
    // The number is taken only after every check has passed, so a refused call uses none. The
    // 16-bit counter wraps from 65535 to 0.
    const INT16U seq = lcmpOpcodeNumSeq[opcode - LCMP_READ_REQ].fetch_add(1);
    if (numSeq != nullptr) *numSeq = seq;
    return MessageSegmentsEach(static_cast<INT16U>(opcode), seq, {MMPL, MMPL ? MMPLlength : 0u},
                               [dstMAC](const INT8U* header, std::span<const INT8U> segment) {
        const t_lcmpErrorCode result = LCMPPacketSegmentSend(
            dstMAC, header, static_cast<INT16U>(segment.size()), segment.empty() ? nullptr : segment.data());
        if (result != LCMP_ERROR_NONE && kLinkSendWarnings)
            std::fprintf(stderr, "Warning: LCMPPacketSend: LCMPPacketSegmentSend returned error\n");
        return result;
    });
}

t_lcmpErrorCode LCMPSocketInit(const CHAR* interfaceName) {
    if (interfaceName == nullptr) return LCMP_ERROR_BAD_ARGS;
    std::lock_guard lock(lcmpReceiveThreadMutex);
    // Always NUL-terminated, even for a name that fills the whole field.
    std::snprintf(lcmpInterfaceName, sizeof lcmpInterfaceName, "%s", interfaceName);
    // When the link is already running, only the name changes: later sends and address lookups use
    // the new interface, and the transport stays the same.
    if (rxThread.joinable()) return LCMP_ERROR_NONE;  // already open and receiving
    // Cleared before the transport opens, because the libpcap open calls LCMPMyMACGet while no
    // transport is published yet.
    HostAddressForget();
    std::shared_ptr<LinkTransport> wire;
    const t_lcmpErrorCode opened = LinkTransportOpen(lcmpInterfaceName, wire);
    if (opened != LCMP_ERROR_NONE) return opened;
    // Set before the thread starts, or ReceiveLoop would see false and return at once.
    lcmpReceiveThreadKeepAlive.store(true, std::memory_order_release);
    try {
        rxThread = std::thread(ReceiveThreadFunction, wire);
    } catch (const std::exception&) {
        lcmpReceiveThreadKeepAlive.store(false);
        // The wire never reached the transport pointer, so it is closed here.
        torav::CloseInBackground(std::move(wire));
        return LCMP_ERROR_PTHREAD_CREATE;
    }
    // Published only once the receive thread runs, so senders see a transport only when replies
    // can be received.
    std::lock_guard transportLock(transportMutex);
    transport = std::move(wire);
    return LCMP_ERROR_NONE;
}

void LCMPSocketEnd(void) {
    std::lock_guard lock(lcmpReceiveThreadMutex);
    // The flag is cleared before Wake, so a woken ReceiveLoop finds it false and leaves.
    lcmpReceiveThreadKeepAlive.store(false, std::memory_order_release);
    std::shared_ptr<LinkTransport> wire;
    {
        std::lock_guard transportLock(transportMutex);
        // Taking the pointer out makes new sends fail with LCMP_ERROR_SOCKET_NOT_OPENED. Senders
        // still holding a reference keep the wire alive until they finish.
        wire = std::move(transport);
    }
    if (wire) wire->Wake();
    // After the join, the receive thread has freed the callback registry.
    if (rxThread.joinable()) rxThread.join();
    torav::CloseInBackground(std::move(wire));
    HostAddressForget();
}

t_lcmpErrorCode LCMPMyMACGet(INT8U* MyMAC) {
    if (MyMAC == nullptr) return LCMP_ERROR_BAD_ARGS;
    // Outside a session nothing tells when the address would have to be asked again.
    if (!TransportGet()) {
        return MacAddressGet(lcmpInterfaceName, MyMAC) == 0 ? LCMP_ERROR_NONE : LCMP_ERROR_SOCKET_NOT_OPENED;
    }
    std::lock_guard lock(hostAddressMutex);
    // The cache is keyed by interface name, so a name changed by a repeated LCMPSocketInit causes
    // the address to be read again. A failed read leaves the cache as it was.
    if (!hostAddress || hostAddress->interfaceName != lcmpInterfaceName) {
        HostAddress looked{lcmpInterfaceName, {}};
        if (MacAddressGet(lcmpInterfaceName, looked.mac.data()) != 0) return LCMP_ERROR_SOCKET_NOT_OPENED;
        hostAddress = std::move(looked);
    }
    std::memcpy(MyMAC, hostAddress->mac.data(), 6);
    return LCMP_ERROR_NONE;
}

namespace torav::lcmp {

t_lcmpCallback* CallbackInstallOnInterface(t_lcmpCallbackFunction callback, const INT8U* srcMAC,
                                           t_lcmpOpcodeType opcodeFilter, const void* callbackData,
                                           int ifIndex) {
    // The record is filled before the registry lock is taken. Only the link into the list needs
    // the lock.
    auto* record = new (std::nothrow) Registration{};
    if (record == nullptr) return nullptr;
    record->ifIndex = ifIndex;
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

int LinkInterfaceIndex() {
    const std::shared_ptr<LinkTransport> wire = TransportGet();
    // Returns -1 while no link is open.
    return wire ? wire->InterfaceIndex(lcmpInterfaceName) : -1;
}

}  // namespace torav::lcmp

t_lcmpCallback* LCMPCallBackInstall(t_lcmpCallbackFunction callback, const INT8U* srcMAC,
                                    t_lcmpOpcodeType opcodeFilter, const void* callbackData) {
    return CallbackInstallOnInterface(callback, srcMAC, opcodeFilter, callbackData, kAnyInterface);
}

t_lcmpErrorCode LCMPCallBackUninstall(t_lcmpCallback* callback) {
    if (callback == nullptr) return LCMP_ERROR_BAD_ARGS;
    std::lock_guard lock(lcmpCallbacksMutex);
    // Only a record still in the registry is freed here: after LCMPSocketEnd the receive thread
    // has freed them all, and a stale handle must not be freed twice.
    for (t_lcmpCallback** link = &lcmpCallbacksList; *link != nullptr; link = &(*link)->nextCallback) {
        // The search compares pointers only. A handle that is not in the registry is ignored and
        // still returns LCMP_ERROR_NONE.
        if (*link == callback) {
            *link = callback->nextCallback;
            RegistrationFree(callback);
            break;
        }
    }
    return LCMP_ERROR_NONE;
}

t_lcmpErrorCode LCMPVLANConfigure(BOOLEAN enable, INT16U vid, INT8U pcp) {
    // Disabling keeps the stored id and priority. Enabling again always sets new ones.
    if (!enable) {
        vlanEnabled.store(false);
        return LCMP_ERROR_NONE;
    }
    // VLAN id 4095 and priorities above 7 are refused, and nothing is changed.
    if (vid > 4094 || pcp > 7) return LCMP_ERROR_BAD_ARGS;
    vlanId.store(vid);
    vlanClass.store(pcp);
    vlanEnabled.store(true);
    return LCMP_ERROR_NONE;
}
