// SPDX-License-Identifier: MIT
#include "ctl_protocol.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "byte_io.h"

namespace toravctl {

namespace {

// Limits follow from the width of the length prefix in the request.
constexpr std::size_t kMaxShortField = 255;     // one length byte: names and passwords
constexpr std::size_t kMaxPath = 65535;         // two length bytes: file paths

// Appends fields to a request that starts with a five-byte header, and writes multi-byte integers
// big-endian. Each method returns the builder so fields chain in wire order, and Take hands over
// the bytes.
class RequestBuilder {
public:
    RequestBuilder(std::uint8_t seq, Command command) {
        // Header: sequence number, three zero bytes, then the command code.
        bytes_ = {seq, 0, 0, 0, static_cast<std::uint8_t>(command)};
    }
    RequestBuilder& U8(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    RequestBuilder& Be16(std::uint16_t value) {
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    RequestBuilder& Be32(std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    RequestBuilder& Raw(std::span<const std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    RequestBuilder& Raw(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    // A text preceded by its length in one byte.
    RequestBuilder& ShortText(std::string_view text, const char* what) {
        // 255 bytes still fit one length byte; 256 throws EncodeError naming the field, so nothing
        // is sent.
        if (text.size() > kMaxShortField) {
            throw EncodeError(std::string(what) + " is longer than 255 bytes");
        }
        return U8(static_cast<std::uint8_t>(text.size())).Raw(text);
    }
    // A text preceded by its length in two bytes.
    RequestBuilder& Path(std::string_view text, const char* what) {
        // Same rule with a two-byte length: 65535 fits, 65536 throws.
        if (text.size() > kMaxPath) throw EncodeError(std::string(what) + " is longer than 65535 bytes");
        return Be16(static_cast<std::uint16_t>(text.size())).Raw(text);
    }
    RequestBuilder& Vlan(std::uint16_t id) {
        // Checked against kMaxVlanId; the message states the 0-4094 range.
        if (id > kMaxVlanId) throw EncodeError("VLAN id " + std::to_string(id) + " is outside 0-4094");
        return Be16(id);
    }
    // Moves the buffer out, so the builder is meant to be used once.
    Bytes Take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

// Parameter blocks separate their fields with zero bytes, so an embedded zero would split a name
// or value in two.
void CheckNoNul(std::string_view text, const char* what) {
    if (text.find('\0') != std::string_view::npos) {
        throw EncodeError(std::string(what) + " contains a zero byte");
    }
}

// The next NUL-terminated text of `reader`; false when no terminator is left.
bool ReadTerminated(torav::ByteReader& reader, std::string& text) {
    // Searches only the unread bytes; on success the text excludes the terminator and the reader
    // ends past it. On failure the reader is not advanced.
    const auto rest = reader.Rest();
    const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (nul == rest.end()) return false;
    std::span<const std::uint8_t> view;
    reader.ReadView(static_cast<std::size_t>(nul - rest.begin()), view);
    reader.Skip(1);
    text.assign(view.begin(), view.end());
    return true;
}

// A reader positioned after the reply code, if the payload starts with `code`.
std::optional<torav::ByteReader> BodyOf(std::span<const std::uint8_t> payload, ReplyCode code) {
    torav::ByteReader reader(payload);
    std::uint8_t actual = 0;
    // A missing code byte and a different code both yield nullopt, so callers need not tell them
    // apart.
    if (!reader.ReadU8(actual) || actual != static_cast<std::uint8_t>(code)) return std::nullopt;
    return reader;
}

// The D-byte block that follows a 4-byte length D, which must end the payload exactly.
std::optional<std::span<const std::uint8_t>> LengthPrefixedBlock(torav::ByteReader& reader) {
    std::uint32_t length = 0;
    std::span<const std::uint8_t> block;
    // Any byte after the block fails the reply: a length of 3 with 4 bytes left gives nullopt.
    if (!reader.ReadBe32(length) || !reader.ReadView(length, block) || !reader.AtEnd()) return std::nullopt;
    return block;
}

}  // namespace

std::string_view DeviceKindName(std::uint8_t type) {
    switch (type) {
        case 0: return "ROM boot v2";
        case 1: return "ROM boot v3";
        case 2: return "SCP";
        case 3: return "LCMP";
        default: return "";
    }
}

std::string_view FwStateName(std::uint8_t state) {
    switch (state) {
        case 0: return "idle";
        case 1: return "waiting for the device";
        case 2: return "uploading";
        case 3: return "uploading the loader";
        case 4: return "uploading the firmware";
        case 5: return "successful";
        case 6: return "failed";
        default: return "";
    }
}

// Exactly 17 characters are required. The separator is taken from the third character, ':' or '-',
// and must appear at every separator position, so mixing the two fails. Hex digits may be either
// case: "00-1a-2B-3c-4D-5e" parses.
std::optional<Mac> ParseMac(std::string_view text) {
    Mac mac{};
    if (text.size() != 17) return std::nullopt;
    const char separator = text[2];
    if (separator != ':' && separator != '-') return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i) {
        unsigned value = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            const char c = text[i * 3 + j];
            unsigned digit = 0;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
            value = value * 16 + digit;
        }
        // The separator check runs after each pair except the sixth, which ends the text.
        if (i < 5 && text[i * 3 + 2] != separator) return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(value);
    }
    return mac;
}

std::string FormatMac(const Mac& mac) {
    // 17 characters plus the terminator; the uppercase colon form is one that ParseMac reads back.
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

Bytes EncodeVersion(std::uint8_t seq) { return RequestBuilder(seq, Command::Version).Take(); }
Bytes EncodeStopFwServer(std::uint8_t seq) { return RequestBuilder(seq, Command::StopFwServer).Take(); }
Bytes EncodeFwServerStatus(std::uint8_t seq) { return RequestBuilder(seq, Command::FwServerStatus).Take(); }

Bytes EncodeDiscover(std::uint8_t seq, std::string_view interfaceName, std::uint16_t vlanId) {
    // Layout: a length byte and the interface name, then the two-byte VLAN id.
    return RequestBuilder(seq, Command::Discover).ShortText(interfaceName, "the interface name").Vlan(vlanId).Take();
}

Bytes EncodeDiscoverLcmp(std::uint8_t seq, std::string_view interfaceName, std::uint16_t vlanId) {
    return RequestBuilder(seq, Command::DiscoverLcmp).ShortText(interfaceName, "the interface name").Vlan(vlanId).Take();
}

Bytes EncodeFwStatusDetail(std::uint8_t seq) { return RequestBuilder(seq, Command::FwServerStatusDetail).Take(); }

Bytes EncodeGetReason(std::uint8_t seq, std::uint8_t failedSeq) {
    return RequestBuilder(seq, Command::GetReason).U8(failedSeq).Take();
}

Bytes EncodeConfig(std::uint8_t seq, Command command, const Target& target,
                   std::optional<std::span<const std::uint8_t>> block) {
    // Get and Set must carry a parameter block, GetAll and FactoryReset must not, and any other
    // command is rejected. A block that is present or absent against this rule throws.
    const bool withBlock = command == Command::Get || command == Command::Set;
    if (!withBlock && command != Command::GetAll && command != Command::FactoryReset) {
        throw EncodeError("not a configuration command");
    }
    if (withBlock != block.has_value()) {
        throw EncodeError(withBlock ? "get and set need a parameter block" : "this command takes no parameters");
    }
    RequestBuilder request(seq, command);
    // Target layout: kind byte, interface name, VLAN id, MAC bytes with no length, then the
    // password.
    request.U8(static_cast<std::uint8_t>(target.kind))
        .ShortText(target.interfaceName, "the interface name")
        .Vlan(target.vlanId)
        .Raw(target.mac)
        .ShortText(target.password, "the password");
    if (withBlock) {
        // The block's length goes in four bytes, so a larger block cannot be encoded.
        if (block->size() > std::numeric_limits<std::uint32_t>::max()) throw EncodeError("parameter block too long");
        request.Be32(static_cast<std::uint32_t>(block->size())).Raw(*block);
    }
    return request.Take();
}

Bytes EncodeStartFwServer(std::uint8_t seq, std::string_view interfaceName, std::uint16_t vlanId,
                          const Mac& mac, std::string_view firmwarePath, std::string_view loaderPath) {
    // Only the firmware path is required; an empty loader path is sent with length 0.
    if (firmwarePath.empty()) throw EncodeError("a firmware file is needed");
    return RequestBuilder(seq, Command::StartFwServer)
        .ShortText(interfaceName, "the interface name")
        .Vlan(vlanId)
        .Raw(mac)
        .Path(firmwarePath, "the firmware path")
        .Path(loaderPath, "the loader path")
        .Take();
}

// Each name is followed by a zero byte: {"a", "bc"} gives a 0 b c 0. An empty list gives an empty
// block.
Bytes NamesBlock(std::span<const std::string> names) {
    Bytes block;
    for (const auto& name : names) {
        if (name.empty()) throw EncodeError("an empty parameter name");
        CheckNoNul(name, "a parameter name");
        block.insert(block.end(), name.begin(), name.end());
        block.push_back(0);
    }
    return block;
}

// Name and value alternate, each terminated by a zero byte. An empty value is allowed but an empty
// name is not.
Bytes SetBlock(std::span<const std::pair<std::string, std::string>> assignments) {
    Bytes block;
    for (const auto& [name, value] : assignments) {
        if (name.empty()) throw EncodeError("an empty parameter name");
        CheckNoNul(name, "a parameter name");
        CheckNoNul(value, "a parameter value");
        block.insert(block.end(), name.begin(), name.end());
        block.push_back(0);
        block.insert(block.end(), value.begin(), value.end());
        block.push_back(0);
    }
    return block;
}

// A datagram carries seq, total and index, then its part. Datagrams with another seq, and every
// datagram after a bare reply, are ignored. The first accepted datagram fixes the total, and later
// datagrams claiming a different total are ignored.
Reassembler::Outcome Reassembler::Add(std::span<const std::uint8_t> datagram) {
    torav::ByteReader reader(datagram);
    std::uint8_t seq = 0, total = 0, index = 0;
    // The comma expression counts the datagram as ignored and returns Ignored in one statement.
    if (!reader.ReadU8(seq) || seq != seq_ || bare_) return ++ignored_, Outcome::Ignored;
    if (reader.AtEnd()) {
        // Only the sequence number: the server did not take the request. Meaningful only as the
        // whole answer, not after datagrams of a segmented reply.
        if (received_ != 0) return ++ignored_, Outcome::Ignored;
        bare_ = true;
        return Outcome::Complete;
    }
    if (!reader.ReadU8(total) || !reader.ReadU8(index) || total == 0 || index >= total) {
        return ++ignored_, Outcome::Ignored;
    }
    // A total_ of 0 means no segmented datagram has been accepted yet.
    if (total_ == 0) {
        total_ = total;
        parts_.assign(total, std::nullopt);
    } else if (total != total_) {
        return ++ignored_, Outcome::Ignored;
    }
    // A repeated index keeps the first copy and is counted separately from ignored datagrams.
    if (parts_[index]) return ++duplicates_, Outcome::Duplicate;
    const auto rest = reader.Rest();
    parts_[index] = Bytes(rest.begin(), rest.end());
    ++received_;
    // Complete once every index is filled, whatever the arrival order.
    return received_ == total_ ? Outcome::Complete : Outcome::Accepted;
}

// Parts are joined in index order, not arrival order; unfilled parts are skipped. After a bare
// reply there are no parts, so the payload is empty.
Bytes Reassembler::Payload() const {
    Bytes payload;
    for (const auto& part : parts_) {
        if (part) payload.insert(payload.end(), part->begin(), part->end());
    }
    return payload;
}

std::optional<Version> DecodeVersion(std::span<const std::uint8_t> payload) {
    auto reader = BodyOf(payload, ReplyCode::Version);
    Version version;
    // Exactly the reply code and three version bytes; any extra byte fails.
    if (!reader || !reader->ReadU8(version.major) || !reader->ReadU8(version.minor) ||
        !reader->ReadU8(version.build) || !reader->AtEnd()) {
        return std::nullopt;
    }
    return version;
}

// Each entry holds a type byte, a length-prefixed interface name and the MAC. A truncated entry
// fails the whole list. Since the count byte keeps only the low bits, 300 entries arrive with a
// count of 44.
std::optional<std::vector<DeviceEntry>> DecodeDeviceList(std::span<const std::uint8_t> payload) {
    auto reader = BodyOf(payload, ReplyCode::DeviceList);
    std::uint8_t count = 0;
    if (!reader || !reader->ReadU8(count)) return std::nullopt;
    std::vector<DeviceEntry> devices;
    while (!reader->AtEnd()) {
        DeviceEntry entry;
        std::uint8_t nameLength = 0;
        std::span<const std::uint8_t> name;
        if (!reader->ReadU8(entry.type) || !reader->ReadU8(nameLength) || !reader->ReadView(nameLength, name) ||
            !reader->ReadBytes(entry.mac)) {
            return std::nullopt;
        }
        entry.interfaceName.assign(name.begin(), name.end());
        devices.push_back(std::move(entry));
    }
    // The count byte holds the low 8 bits of the number of entries.
    if (devices.size() % 256 != count) return std::nullopt;
    return devices;
}

std::optional<std::vector<Param>> DecodeParams(std::span<const std::uint8_t> payload) {
    auto reader = BodyOf(payload, ReplyCode::Params);
    if (!reader) return std::nullopt;
    const auto block = LengthPrefixedBlock(*reader);
    if (!block) return std::nullopt;
    torav::ByteReader records(*block);
    std::vector<Param> params;
    while (!records.AtEnd()) {
        Param param;
        // Each record holds the name and value, each zero-terminated, then a type byte and a
        // four-byte element count.
        if (!ReadTerminated(records, param.name) || !ReadTerminated(records, param.value) ||
            !records.ReadU8(param.type) || !records.ReadBe32(param.elements)) {
            return std::nullopt;
        }
        params.push_back(std::move(param));
    }
    return params;
}

// Zero-separated texts are paired as name and value. An odd count gives the last name an empty
// value: a, 1, b becomes (a, 1) and (b, "").
std::optional<std::vector<std::pair<std::string, std::string>>> DecodeScpData(
    std::span<const std::uint8_t> payload) {
    auto reader = BodyOf(payload, ReplyCode::ScpData);
    if (!reader) return std::nullopt;
    const auto block = LengthPrefixedBlock(*reader);
    if (!block) return std::nullopt;
    torav::ByteReader texts(*block);
    std::vector<std::string> items;
    while (!texts.AtEnd()) {
        std::string text;
        if (!ReadTerminated(texts, text)) {
            // A last text without its terminator is still the device's text.
            const auto rest = texts.Rest();
            text.assign(rest.begin(), rest.end());
            // Consumes the unterminated tail so the loop ends.
            texts.Skip(rest.size());
        }
        items.push_back(std::move(text));
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < items.size(); i += 2) {
        pairs.emplace_back(items[i], i + 1 < items.size() ? items[i + 1] : std::string());
    }
    return pairs;
}

std::optional<FwStatus> DecodeFwStatus(std::span<const std::uint8_t> payload) {
    auto reader = BodyOf(payload, ReplyCode::FwServerStatus);
    FwStatus status;
    // State byte, then the uploaded and total byte counts in four bytes each, with nothing after.
    if (!reader || !reader->ReadU8(status.state) || !reader->ReadBe32(status.uploaded) ||
        !reader->ReadBe32(status.total) || !reader->AtEnd()) {
        return std::nullopt;
    }
    return status;
}

namespace {

// A text after its length in one byte (Text8) or two big-endian bytes (Text16).
bool ReadText8(torav::ByteReader& reader, std::string& text) {
    std::uint8_t length = 0;
    std::span<const std::uint8_t> bytes;
    if (!reader.ReadU8(length) || !reader.ReadView(length, bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

bool ReadText16(torav::ByteReader& reader, std::string& text) {
    std::uint16_t length = 0;
    std::span<const std::uint8_t> bytes;
    if (!reader.ReadBe16(length) || !reader.ReadView(length, bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

// A number byte, a Text8 code and a Text16 detail. An empty code rejects the reply, while an empty
// detail is accepted.
std::optional<FailureReason> DecodeReason(std::span<const std::uint8_t> payload) {
    auto reader = BodyOf(payload, ReplyCode::Reason);
    FailureReason reason;
    if (!reader || !reader->ReadU8(reason.number) || !ReadText8(*reader, reason.code) ||
        !ReadText16(*reader, reason.detail) || !reader->AtEnd() || reason.code.empty()) {
        return std::nullopt;
    }
    return reason;
}

std::optional<FwStatusDetail> DecodeFwStatusDetail(std::span<const std::uint8_t> payload) {
    auto reader = BodyOf(payload, ReplyCode::FwServerDetail);
    FwStatusDetail detail;
    // Starts like DecodeFwStatus, then adds the operation, elapsed milliseconds, MAC, interface
    // and both paths. An operation value above 2 rejects the reply.
    if (!reader || !reader->ReadU8(detail.status.state) || !reader->ReadBe32(detail.status.uploaded) ||
        !reader->ReadBe32(detail.status.total) || !reader->ReadU8(detail.operation) ||
        !reader->ReadBe32(detail.elapsedMs) || !reader->ReadBytes(detail.mac) ||
        !ReadText8(*reader, detail.interfaceName) || !ReadText16(*reader, detail.firmware) ||
        !ReadText16(*reader, detail.loader) || !reader->AtEnd() || detail.operation > 2) {
        return std::nullopt;
    }
    return detail;
}

}  // namespace toravctl
