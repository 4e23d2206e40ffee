// SPDX-License-Identifier: MIT
#include "l2fwserver_frames.h"

#include <algorithm>

#include "byte_io.h"

namespace torav::fwserver {

namespace {

// The 12 bytes of destination and source MAC; an 802.1Q tag sits right after them.
constexpr std::size_t kAddressBytes = 12;
constexpr INT16U kVlanTpid = 0x8100;
constexpr std::size_t kSourceOffset = 6;
constexpr std::size_t kSnapOffset = 14;
// Bytes 40..45 are compared by the chip filter; ParseAnnouncement reads 8 bytes here (least then
// most significant half).
constexpr std::size_t kChipIdOffset = 40;

// The four-iterator std::equal also compares lengths, so spans of different sizes never match.
bool Equal(std::span<const INT8U> a, std::span<const INT8U> b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace

// A frame too short to hold a type at 12..13, or with a type other than 0x8100, comes back
// unchanged. A tagged 64-byte frame becomes 60 bytes in `scratch`, so the result is only valid
// while `scratch` is.
std::span<const INT8U> UntagFrame(std::span<const INT8U> frame, std::array<INT8U, kMaxTaggedFrameSize>& scratch) {
    ByteReader reader(frame);
    INT16U tpid = 0;
    if (!reader.Seek(kAddressBytes) || !reader.ReadBe16(tpid) || tpid != kVlanTpid) return frame;
    // The subtraction runs only after Skip succeeded, so the frame has at least 16 bytes. An empty
    // result is a tagged frame cut inside its tag or too large for `scratch`; FrameMatches rejects
    // it for being under 32 bytes.
    if (!reader.Skip(2) || frame.size() - kVlanTagSize > scratch.size()) return frame.first(0);
    ByteWriter writer(scratch);
    writer.WriteBytes(frame.first(kAddressBytes));
    writer.WriteBytes(reader.Rest());
    return writer.Written();
}

// Checks run in this order: size, source MAC at 6..11, optional chip identifier, then the reader
// seeks back to the SNAP header at 14..19, type at 20 and subtype at 21. Any read past the end
// rejects the frame.
bool FrameMatches(std::span<const INT8U> untagged, const FrameFilter& filter) {
    if (untagged.size() < kMinReceivedFrame) return false;
    ByteReader reader(untagged);
    std::span<const INT8U> source, snap;
    INT8U type = 0, subtype = 0;
    if (!reader.Seek(kSourceOffset) || !reader.ReadView(6, source)) return false;
    if (filter.acceptedMac != nullptr && !Equal(source, *filter.acceptedMac)) return false;
    if (filter.chipId != nullptr) {
        std::span<const INT8U> chip;
        if (!reader.Seek(kChipIdOffset) || !reader.ReadView(6, chip) || !Equal(chip, *filter.chipId)) return false;
    }
    if (!reader.Seek(kSnapOffset) || !reader.ReadView(kSnapHeader.size(), snap) || !reader.ReadU8(type) ||
        !reader.ReadU8(subtype)) {
        return false;
    }
    return Equal(snap, kSnapHeader) && type == kFrameType && subtype == filter.subtype;
}

std::optional<INT16U> AckSequence(std::span<const INT8U> untagged) {
    ByteReader reader(untagged);
    INT16U sequence = 0;
    // Without 24 bytes there is no sequence, and nullopt never equals a sequence number.
    if (!reader.Seek(kSequenceOffset) || !reader.ReadLe16(sequence)) return std::nullopt;
    return sequence;
}

std::optional<Announcement> ParseAnnouncement(std::span<const INT8U> untagged) {
    constexpr std::size_t kMagicOffset = 28;
    ByteReader reader(untagged);
    Announcement out;
    // The fields are source 6..11, magic 28..31, subversion 32..33, version 34..35 and chip
    // identifier 40..47. A frame under 48 bytes gives nullopt.
    const bool read = reader.Seek(kSourceOffset) && reader.ReadBytes(out.source) && reader.Seek(kMagicOffset) &&
                      reader.ReadBytes(out.magic) && reader.ReadLe16(out.romSubversion) &&
                      reader.ReadLe16(out.romVersion) && reader.Seek(kChipIdOffset) && reader.ReadBytes(out.chipIdLsb) &&
                      reader.ReadBytes(out.chipIdMsb);
    if (!read) return std::nullopt;
    return out;
}

bool WriteFrameHeader(std::span<INT8U> frame, const FrameHeader& header) {
    // This checks room for the whole frame, not just the header. A length field of 46 needs 60
    // bytes.
    if (frame.size() < kHeaderSize + std::size_t{header.lengthField}) return false;
    ByteWriter writer(frame);
    // The 802.3 length is big-endian, while the sequence (22..23) and payload length (24..25) are
    // little-endian.
    return writer.WriteBytes(header.destination) && writer.WriteBytes(header.source) &&
           writer.WriteBe16(header.lengthField) && writer.WriteBytes(kSnapHeader) && writer.WriteU8(kFrameType) &&
           writer.WriteU8(header.subtype) && writer.WriteLe16(header.sequence) && writer.WriteLe16(header.payloadLength);
}

std::size_t TagFrame(std::span<const INT8U> untagged, bool tagged, INT16U tci, std::span<INT8U> out) {
    ByteWriter writer(out);
    // Untagged output is a plain copy. A tagged frame grows by 4 bytes (60 becomes 64), with the
    // TPID and `tci` big-endian at 12..15.
    if (!tagged) return writer.WriteBytes(untagged) ? writer.Position() : 0;
    if (untagged.size() < kAddressBytes) return 0;
    const bool written = writer.WriteBytes(untagged.first(kAddressBytes)) && writer.WriteBe16(kVlanTpid) &&
                         writer.WriteBe16(tci) && writer.WriteBytes(untagged.subspan(kAddressBytes));
    return written ? writer.Position() : 0;
}

std::optional<std::uint64_t> ChunkDataSize(std::span<const INT8U, 4> word) {
    ByteReader reader(word);
    INT32U value = 0;
    // The span is always 4 bytes, so the read cannot fail.
    reader.ReadLe32(value);
    value &= 0x7FFFFFFFu;
    if (value < 2) return std::nullopt;
    // Word 258 gives 258 × 4 − 8 = 1024 data bytes, and word 2 gives 0. Because bit 31 is masked,
    // the product fits easily in 64 bits.
    return std::uint64_t{value} * 4 - 8;
}

}  // namespace torav::fwserver
