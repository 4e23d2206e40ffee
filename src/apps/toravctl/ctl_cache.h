// SPDX-License-Identifier: MIT
// What the last discoveries found, kept in the user's cache directory so that every device
// command can name a device by its MAC alone: interface, kind and VLAN come from here.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl_protocol.h"

namespace toravctl {

struct CachedDevice {
    Mac mac{};
    std::string interfaceName;
    std::uint8_t type = 0;     // DeviceKind
    std::uint16_t vlan = 0;    // the VLAN the discovery that found it used (0: untagged)
    std::time_t seen = 0;      // when it was last found
};

// $XDG_CACHE_HOME/toravctl/devices.json, else ~/.cache/toravctl/devices.json.
std::filesystem::path DeviceCachePath();

class DeviceCache {
public:
    // A missing, unreadable or malformed cache reads as empty (it is only a cache); entries that do
    // not parse are skipped.
    static DeviceCache Load(const std::filesystem::path& path);
    // The same from the file's text.
    static DeviceCache Parse(std::string_view text);

    const std::vector<CachedDevice>& Devices() const { return devices_; }
    std::optional<CachedDevice> Find(const Mac& mac) const;
    // Records what one discovery found: a device found again replaces its old entry (it may have
    // moved); devices not found this time keep theirs with their older time.
    void Record(const std::vector<CachedDevice>& found);

    // Written to a temporary file beside the cache and renamed over it, so that a reader never sees
    // half a file. Returns an error text, empty on success.
    std::string Save(const std::filesystem::path& path) const;

private:
    std::vector<CachedDevice> devices_;
};

// "2026-12-13 06:01:02" in local time.
std::string FormatTime(std::time_t when);

}  // namespace toravctl
