// SPDX-License-Identifier: MIT
// Firmware-server frames as bytes: building what the server sends and recognising what it receives.
// Pure functions without I/O, so that the receive filter and acknowledgement parsing can be tested
// and fuzzed on their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "torav_types.h"

namespace torav::fwserver {

using Mac = std::array<INT8U, 6>;

inline constexpr std::size_t kMaxFrameSize = 1518;      // untagged
inline constexpr std::size_t kMaxTaggedFrameSize = 1522;
inline constexpr std::size_t kMinReceivedFrame = 32;    // shorter frames are ignored
inline constexpr std::size_t kHeaderSize = 14;          // addresses and 802.3 length
inline constexpr std::size_t kVlanTagSize = 4;
inline constexpr INT8U kFrameType = 0x0B;
inline constexpr std::array<INT8U, 6> kSnapHeader = {0xAA, 0xAA, 0x03, 0x02, 0x3A, 0x71};
inline constexpr Mac kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

enum Subtype : INT8U {
    kSubtypeAnnouncement = 0x00,
    kSubtypeStart = 0x01,
    kSubtypeStartAck = 0x02,
    kSubtypeData = 0x03,
    kSubtypeDataAck = 0x04,
    kSubtypeEnd = 0x05,
    kSubtypeEndAck = 0x07,
    kSubtypeChunkInfo = 0x0E,
    kSubtypeChunkInfoAck = 0x0F,
    kSubtypeEntryPoint = 0x10,
    kSubtypeEntryPointAck = 0x11,
};

// Offsets in the untagged frame.
inline constexpr std::size_t kSequenceOffset = 22;
inline constexpr std::size_t kPayloadLengthOffset = 24;
inline constexpr std::size_t kUpgradeDataOffset = 52;   // data, chunk-information and entry-point payloads
inline constexpr std::size_t kLoaderDataOffset = 28;
inline constexpr std::size_t kMaxUpgradePayload = 1024;
inline constexpr INT16U kShortFrameLength = 46;         // length field of a 60-byte frame

inline constexpr std::array<INT8U, 4> kRomBootMagic = {0x2D, 0x5A, 0xD2, 0xA5};
inline constexpr std::array<INT8U, 4> kFileRequestMagic = {0x00, 0x00, 0x00, 0x00};
inline constexpr std::array<INT8U, 4> kBootImageMagic = {0xAA, 0x55, 0xAA, 0x55};
inline constexpr std::size_t kBootImageMagicOffset = 68;
inline constexpr std::size_t kBootImageChunksOffset = 80;

// What ReceivePacket accepts: the SNAP header with type 0x0B, one subtype, optionally one source MAC
// and one chip identifier at bytes 40..45.
struct FrameFilter {
    INT8U subtype = 0;
    const Mac* acceptedMac = nullptr;
    const Mac* chipId = nullptr;
};

// The frame with its 802.1Q tag (if any) removed. The result views `frame` or `scratch`.
std::span<const INT8U> UntagFrame(std::span<const INT8U> frame, std::array<INT8U, kMaxTaggedFrameSize>& scratch);

// Whether an untagged received frame passes the filter (frames under 32 bytes never do).
bool FrameMatches(std::span<const INT8U> untagged, const FrameFilter& filter);

// The sequence number (bytes 22..23, little-endian) of an acknowledgement.
std::optional<INT16U> AckSequence(std::span<const INT8U> untagged);

// The fields the server reads from an announcement; nullopt when the frame is too short to hold them.
struct Announcement {
    Mac source{};
    std::array<INT8U, 4> magic{};
    INT16U romSubversion = 0;
    INT16U romVersion = 0;
    std::array<INT8U, 4> chipIdLsb{};
    std::array<INT8U, 4> chipIdMsb{};
};
std::optional<Announcement> ParseAnnouncement(std::span<const INT8U> untagged);

// Header of a frame the server sends, written into a zeroed `frame`: addresses, 802.3 length, SNAP,
// type, subtype, sequence and payload length. False when `frame` cannot hold 14 + lengthField bytes.
struct FrameHeader {
    Mac destination{};
    Mac source{};
    INT16U lengthField = kShortFrameLength;
    INT8U subtype = 0;
    INT16U sequence = 0;
    INT16U payloadLength = 0;
};
bool WriteFrameHeader(std::span<INT8U> frame, const FrameHeader& header);

// Builds the frame to send into `out`, inserting the tag `tci` after the addresses when `tagged`.
// Returns the number of bytes written, 0 when `out` is too small.
std::size_t TagFrame(std::span<const INT8U> untagged, bool tagged, INT16U tci, std::span<INT8U> out);

// Data bytes of a boot-image chunk from its 4-byte chunk word (little-endian, bit 31 ignored): the
// word counts 32-bit words including the 8-byte record head. nullopt for a word below 2, which
// would describe a chunk shorter than its own head.
std::optional<std::uint64_t> ChunkDataSize(std::span<const INT8U, 4> word);

}  // namespace torav::fwserver
