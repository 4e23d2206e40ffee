// SPDX-License-Identifier: MIT
// Frames received by the firmware server: the 802.1Q tag removal, the receive filter (with and
// without source MAC and chip identifier), acknowledgement sequence numbers, announcements, and the
// chunk words of a boot image. None of them may read outside the frame, whatever its length.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "l2fwserver_frames.h"

using namespace torav::fwserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the filter; the rest is the frame, copied so that a read past it is seen.
    const INT8U selector = data[0];
    const std::vector<INT8U> received(data + 1, data + size);
    static std::array<INT8U, kMaxTaggedFrameSize> scratch;

    const std::span<const INT8U> frame = UntagFrame(received, scratch);
    if (frame.size() > received.size()) __builtin_trap();

    const Mac mac = {0x02, 0x74, 0x76, 0x44, 0x00, 0x00};
    const Mac chip = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    FrameFilter filter;
    filter.subtype = selector & 0x1F;
    filter.acceptedMac = (selector & 0x20) != 0 ? &mac : nullptr;
    filter.chipId = (selector & 0x40) != 0 ? &chip : nullptr;
    if (FrameMatches(frame, filter)) {
        if (frame.size() < kMinReceivedFrame) __builtin_trap();
        if (!AckSequence(frame)) __builtin_trap();  // every accepted frame holds a sequence field
    }
    if (const auto announcement = ParseAnnouncement(frame)) {
        if (frame.size() < 48) __builtin_trap();
    }
    if (frame.size() >= 4) {
        const auto chunk = ChunkDataSize(std::span<const INT8U, 4>(frame.first(4)));
        if (chunk && *chunk > (std::uint64_t{0x7FFFFFFF} * 4)) __builtin_trap();
    }
    // A tag put in and taken out again gives the frame back.
    std::array<INT8U, kMaxTaggedFrameSize + 4> tagged;
    const std::size_t length = TagFrame(frame, true, 0x0064, tagged);
    if (length != 0) {
        std::array<INT8U, kMaxTaggedFrameSize> again;
        const auto untagged = UntagFrame(std::span<const INT8U>(tagged.data(), length), again);
        if (untagged.size() != frame.size() || !std::equal(untagged.begin(), untagged.end(), frame.begin())) {
            __builtin_trap();
        }
    }
    return 0;
}
