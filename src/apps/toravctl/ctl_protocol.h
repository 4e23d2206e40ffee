// SPDX-License-Identifier: MIT
// toravctl's side of toravhost's UDP command protocol: request encoders, reply decoders and the
// reassembly of a reply cut into datagrams. Pure code without I/O, so that every rule can be
// checked on byte tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toravctl {

using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;

inline constexpr std::uint16_t kDefaultPort = 55567;
inline constexpr std::size_t kDatagramHeader = 3;     // seq, total, index
inline constexpr std::size_t kMaxDatagram = 1400;     // the server never sends a larger one
inline constexpr std::size_t kMaxReply = 300000;      // nor a longer reply
inline constexpr std::uint16_t kMaxVlanId = 4094;

enum class Command : std::uint8_t {
    Discover = 0,
    GetAll = 2,
    Get = 3,
    Set = 4,
    FactoryReset = 5,
    StartFwServer = 6,
    StopFwServer = 7,
    FwServerStatus = 8,
    Version = 9,
    // Extensions (codes 10 and up, which older servers answer as unknown commands)
    DiscoverLcmp = 10,
    GetReason = 11,
    FwServerStatusDetail = 12,
};

enum class ReplyCode : std::uint8_t {
    Done = 1,
    Rejected = 3,
    Failed = 4,
    DeviceList = 5,
    ScpData = 6,
    Params = 7,
    FwServerStatus = 8,
    Version = 9,
    Reason = 10,  // extensions
    FwServerDetail = 11,
};

// Device types as discovery reports them, and the two kinds a configuration command can name.
enum class DeviceKind : std::uint8_t { RomBootV2 = 0, RomBootV3 = 1, Scp = 2, Lcmp = 3 };

enum class FwState : std::uint8_t {
    Idle = 0,
    Waiting = 1,
    Uploading = 2,
    UploadingLoader = 3,
    UploadingFirmware = 4,
    Successful = 5,
    Error = 6,
};

// A request that cannot be encoded (a field longer than its length byte allows); the message is
// meant for the user.
class EncodeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// --- names and texts --------------------------------------------------------------------------

std::string_view DeviceKindName(std::uint8_t type);  // "ROM boot v2", "SCP", ...; "" if unknown
std::string_view FwStateName(std::uint8_t state);     // "idle", "uploading", ...; "" if unknown
// Parses "02:74:76:44:00:01" (or with '-'); nullopt otherwise.
std::optional<Mac> ParseMac(std::string_view text);
std::string FormatMac(const Mac& mac);

// --- requests ---------------------------------------------------------------------------------

// The device a configuration command addresses.
struct Target {
    DeviceKind kind = DeviceKind::Lcmp;
    std::string interfaceName;
    std::uint16_t vlanId = 0;  // 0: untagged
    Mac mac{};
    std::string password;
};

Bytes EncodeVersion(std::uint8_t seq);
Bytes EncodeStopFwServer(std::uint8_t seq);
Bytes EncodeFwServerStatus(std::uint8_t seq);
Bytes EncodeDiscover(std::uint8_t seq, std::string_view interfaceName, std::uint16_t vlanId);
// The same body asks the extension for the LCMP devices (an empty name: every interface).
Bytes EncodeDiscoverLcmp(std::uint8_t seq, std::string_view interfaceName, std::uint16_t vlanId);
// Get all and factory reset carry no parameter block; get and set do (see the block builders).
Bytes EncodeConfig(std::uint8_t seq, Command command, const Target& target,
                   std::optional<std::span<const std::uint8_t>> block = std::nullopt);
// An empty loader path starts an upgrade, a loader path an Ethernet boot.
Bytes EncodeStartFwServer(std::uint8_t seq, std::string_view interfaceName, std::uint16_t vlanId,
                          const Mac& mac, std::string_view firmwarePath, std::string_view loaderPath);

// Asks why the earlier request `failedSeq` of this socket failed (extension 11).
Bytes EncodeGetReason(std::uint8_t seq, std::uint8_t failedSeq);
// The firmware server's status with what its transfer is about (extension 12).
Bytes EncodeFwStatusDetail(std::uint8_t seq);

// Parameter blocks: names each followed by a zero byte (get), name, zero, value, zero (set).
Bytes NamesBlock(std::span<const std::string> names);
Bytes SetBlock(std::span<const std::pair<std::string, std::string>> assignments);

// --- replies ----------------------------------------------------------------------------------

// Collects the datagrams of the reply to one request. Datagrams of other requests (another
// sequence number), malformed headers, a total that disagrees with the first datagram's and
// repeated indices are set aside, so that late or duplicated datagrams never corrupt a reply.
class Reassembler {
public:
    enum class Outcome { Ignored, Duplicate, Accepted, Complete };

    explicit Reassembler(std::uint8_t seq) : seq_(seq) {}

    Outcome Add(std::span<const std::uint8_t> datagram);

    bool Complete() const { return bare_ || (total_ != 0 && received_ == total_); }
    // The server's answer to a request it does not take (invalid or unknown command): one byte,
    // the sequence number.
    bool Bare() const { return bare_; }
    std::size_t Received() const { return received_; }
    std::size_t Expected() const { return total_; }
    std::size_t Duplicates() const { return duplicates_; }
    std::size_t Ignored() const { return ignored_; }
    // The reply from its reply code on: every datagram's bytes after the header, in index order.
    Bytes Payload() const;

private:
    std::uint8_t seq_;
    std::size_t total_ = 0;
    std::size_t received_ = 0;
    std::size_t duplicates_ = 0;
    std::size_t ignored_ = 0;
    bool bare_ = false;
    std::vector<std::optional<Bytes>> parts_;
};

struct Version {
    std::uint8_t major = 0, minor = 0, build = 0;
};

struct DeviceEntry {
    std::uint8_t type = 0;
    std::string interfaceName;
    Mac mac{};
};

struct Param {
    std::string name;
    std::string value;
    std::uint8_t type = 0;
    std::uint32_t elements = 0;
};

struct FwStatus {
    std::uint8_t state = 0;
    std::uint32_t uploaded = 0;
    std::uint32_t total = 0;
};

// Each decoder takes a reassembled payload (reply code first) and returns nullopt when the payload
// is not a well-formed reply of that kind: wrong code, a field past the end, bytes left over.
std::optional<Version> DecodeVersion(std::span<const std::uint8_t> payload);
std::optional<std::vector<DeviceEntry>> DecodeDeviceList(std::span<const std::uint8_t> payload);
std::optional<std::vector<Param>> DecodeParams(std::span<const std::uint8_t> payload);
// An SCP device's information block: NUL-terminated texts, name then value (or error text).
std::optional<std::vector<std::pair<std::string, std::string>>> DecodeScpData(
    std::span<const std::uint8_t> payload);
std::optional<FwStatus> DecodeFwStatus(std::span<const std::uint8_t> payload);

// Why a request failed: toravhost's reason code ("interface-down") and its text.
struct FailureReason {
    std::uint8_t number = 0;
    std::string code;
    std::string detail;
};
std::optional<FailureReason> DecodeReason(std::span<const std::uint8_t> payload);

struct FwStatusDetail {
    FwStatus status;
    std::uint8_t operation = 0;   // 0 none started yet, 1 upgrade, 2 Ethernet boot
    std::uint32_t elapsedMs = 0;  // since the start; frozen at the end
    Mac mac{};
    std::string interfaceName;
    std::string firmware;
    std::string loader;
};
std::optional<FwStatusDetail> DecodeFwStatusDetail(std::span<const std::uint8_t> payload);

}  // namespace toravctl
