// SPDX-License-Identifier: MIT
// Frames to and from the device over the build's wire: acknowledged single frames and the waits for
// a device's announcement.
#include <algorithm>
#include <chrono>

#include "l2fwserver_private.h"

namespace torav::fwserver {

namespace {

using Clock = std::chrono::steady_clock;

// The number of sends SendAcknowledged makes before it returns the last attempt's error.
constexpr int kAcknowledgedSends = 4;

int RemainingMs(Clock::time_point deadline) {
    // Rounding up makes a sub-millisecond remainder wait 1 ms rather than 0. The clamp turns a
    // passed deadline into 0 and keeps long waits within int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

t_l2fwserverErrorCode SendShortFrame(const Link& link, const Mac& device, INT8U subtype, INT16U length,
                                     INT8U ackSubtype) {
    std::array<INT8U, kMaxFrameSize> frame{};
    // The frame sent is 14 + lengthField bytes of a zeroed buffer. A length of 46 sends 60 bytes,
    // all zero past the header.
    const FrameHeader header = HeaderTo(link, device, subtype, std::max<INT16U>(length, 8));
    // Any length over 1504 cannot fit in the 1518-byte buffer.
    if (!WriteFrameHeader(frame, header)) return L2FWSERVER_ERROR_BAD_ARGS;
    return SendAcknowledged(link, std::span(frame).first(kHeaderSize + header.lengthField), ackSubtype, device);
}

}  // namespace

t_l2fwserverErrorCode SendPacket(const Link& link, std::span<const INT8U> frame) {
    std::array<INT8U, kMaxTaggedFrameSize> tagged;
    // The VLAN setting is read on every send. TagFrame returns 0 for a frame under 12 or over 1518
    // bytes, which is reported as L2FWSERVER_ERROR_MALLOC.
    const VlanSetting vlan = Vlan();
    std::span<const INT8U> out = frame;
    if (vlan.enabled) {
        const std::size_t size = TagFrame(frame, true, vlan.tci, tagged);
        if (size == 0) return L2FWSERVER_ERROR_MALLOC;
        out = std::span(tagged).first(size);
    }
    return WireSend(link, out);
}

t_l2fwserverErrorCode SendAcknowledged(const Link& link, std::span<const INT8U> frame, INT8U ackSubtype,
                                       const Mac& device) {
    FrameFilter filter;
    filter.subtype = ackSubtype;
    filter.acceptedMac = &device;
    // `chip` lives until the return, so the pointer into it stays valid through every attempt.
    const std::optional<Mac> chip = ChipIdFilter();
    filter.chipId = chip ? &*chip : nullptr;
    t_l2fwserverErrorCode result = L2FWSERVER_ERROR_TIMEOUT;
    for (int attempt = 0; attempt < kAcknowledgedSends; ++attempt) {
        result = SendPacket(link, frame);
        // A failed send goes straight to the next attempt without waiting. After four failures,
        // the last error (send failure or TIMEOUT) is returned.
        if (result != L2FWSERVER_ERROR_NONE) continue;
        result = ReceivePacket(link, filter, RetransmissionTimeoutMs(), false, nullptr);
        if (result == L2FWSERVER_ERROR_NONE) break;
    }
    return result;
}

bool waitForCorrectAck(const Link& link, const Mac& device, INT16U sequence, INT32U timeoutMs) {
    FrameFilter filter;
    filter.subtype = kSubtypeDataAck;
    filter.acceptedMac = &device;
    const std::optional<Mac> chip = ChipIdFilter();
    filter.chipId = chip ? &*chip : nullptr;
    // There is one deadline for the whole wait, so each receive gets only what is left of
    // `timeoutMs`.
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    ReceivedFrame ack;
    for (;;) {
        // Stale acknowledgements (of a frame sent again, or duplicated) must not stretch the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The wait is cancellable, so a pending stop ends it with false, the same as a time-out.
        if (ReceivePacket(link, filter, static_cast<INT32U>(std::max<long long>(left, 0)), true, &ack) !=
            L2FWSERVER_ERROR_NONE) {
            return false;
        }
        // Acknowledgements for other sequence numbers are dropped, and the loop waits again.
        if (AckSequence(ack.frame) == sequence) return true;
        // Once a stale acknowledgement arrives at or after the deadline, the wait ends instead of
        // starting a zero-length receive.
        if (Clock::now() >= deadline) return false;
    }
}

namespace {

// The next announcement that holds all the fields the server reads; shorter ones are passed over.
t_l2fwserverErrorCode AnnouncementReceive(const Link& link, INT32S timeoutSeconds, const Mac* acceptedMac,
                                          Announcement& out) {
    FrameFilter filter;
    filter.subtype = kSubtypeAnnouncement;
    filter.acceptedMac = acceptedMac;
    const std::optional<Mac> chip = ChipIdFilter();
    filter.chipId = chip ? &*chip : nullptr;
    // A negative time-out counts as 0. The 64-bit multiply keeps a large number of seconds from
    // overflowing INT32S.
    const auto total = std::chrono::milliseconds(std::int64_t{std::max<INT32S>(timeoutSeconds, 0)} * 1000);
    const Clock::time_point deadline = Clock::now() + total;
    ReceivedFrame frame;
    for (;;) {
        // Because the deadline is fixed, announcements too short to parse do not lengthen the
        // wait.
        const int left = RemainingMs(deadline);
        const t_l2fwserverErrorCode result =
            ReceivePacket(link, filter, static_cast<INT32U>(left), false, &frame);
        if (result != L2FWSERVER_ERROR_NONE) return result;
        if (const std::optional<Announcement> parsed = ParseAnnouncement(frame.frame)) {
            out = *parsed;
            return L2FWSERVER_ERROR_NONE;
        }
    }
}

}  // namespace

t_l2fwserverErrorCode waitFileRequestAnnouncement(const Link& link, INT32S timeoutSeconds, const Mac* acceptedMac,
                                                  Mac& deviceMac) {
    Announcement announcement;
    const t_l2fwserverErrorCode result = AnnouncementReceive(link, timeoutSeconds, acceptedMac, announcement);
    if (result != L2FWSERVER_ERROR_NONE) return result;
    // A magic other than kFileRequestMagic gives L2FWSERVER_ERROR_ROOM_BOOT. `deviceMac` is
    // written only on success.
    if (announcement.magic != kFileRequestMagic) return L2FWSERVER_ERROR_ROOM_BOOT;
    deviceMac = announcement.source;
    return L2FWSERVER_ERROR_NONE;
}

t_l2fwserverErrorCode waitEthLoaderAnnouncement(const Link& link, INT32S timeoutSeconds, Mac& deviceMac, bool& velna,
                                                Announcement& announcement) {
    // Unlike the file-request wait, this one accepts an announcement from any source MAC.
    const t_l2fwserverErrorCode result = AnnouncementReceive(link, timeoutSeconds, nullptr, announcement);
    if (result != L2FWSERVER_ERROR_NONE) return result;
    if (announcement.magic != kRomBootMagic) return L2FWSERVER_ERROR_MAGIC_WORD;
    // The announcement is stored before the version check, so an unsupported ROM version is still
    // recorded.
    RomAnnouncementStore(announcement);
    // ROM versions 1 and 2 set `velna` false and version 3 sets it true. Any other version fails
    // and leaves `deviceMac` untouched.
    switch (announcement.romVersion) {
        case 1:
        case 2: velna = false; break;
        case 3: velna = true; break;
        default: return L2FWSERVER_ERROR_ROM_VERSION;
    }
    deviceMac = announcement.source;
    return L2FWSERVER_ERROR_NONE;
}

t_l2fwserverErrorCode sendStartFrame(const Link& link, const Mac& device, INT16U length) {
    // `length` is the 802.3 length field (46 for a 60-byte frame). The start frame is acknowledged
    // with kSubtypeStartAck.
    return SendShortFrame(link, device, kSubtypeStart, length, kSubtypeStartAck);
}

t_l2fwserverErrorCode sendEndFrame(const Link& link, const Mac& device, INT16U length) {
    // The end frame is acknowledged with kSubtypeEndAck, not the next subtype, which is never
    // sent.
    return SendShortFrame(link, device, kSubtypeEnd, length, kSubtypeEndAck);
}

}  // namespace torav::fwserver
