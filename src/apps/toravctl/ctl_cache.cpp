// SPDX-License-Identifier: MIT
#include "ctl_cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ctl_output.h"

namespace toravctl {

namespace {

using Json = nlohmann::ordered_json;
// Written as "format" by Save; Parse reads only "devices" and never looks at this field.
constexpr int kCacheFormat = 1;
// 4 << 20 is 4194304 bytes. Load reads one byte past this limit, so a file of exactly that size is
// still parsed.
constexpr std::size_t kMaxCacheBytes = 4 << 20;  // far beyond any discovery: a bigger file is not ours

// Reverses KindKey over the types 0 to 3. A kind text that none of them produces yields nullopt,
// and ParseEntry then drops the entry.
std::optional<std::uint8_t> TypeOfKindKey(const std::string& key) {
    for (std::uint8_t type = 0; type <= 3; ++type) {
        if (KindKey(type) == key) return type;
    }
    return std::nullopt;
}

// "mac", "interface" and "kind" must be present and must be strings, or the entry is dropped.
// "vlan" and "seen" are optional and stay 0 when absent or malformed. An interface name that is
// empty or longer than 255 characters also drops the entry.
std::optional<CachedDevice> ParseEntry(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto mac = entry.contains("mac") && entry["mac"].is_string() ? ParseMac(entry["mac"].get<std::string>())
                                                                       : std::nullopt;
    if (!mac || !entry.contains("interface") || !entry["interface"].is_string() || !entry.contains("kind") ||
        !entry["kind"].is_string()) {
        return std::nullopt;
    }
    const auto type = TypeOfKindKey(entry["kind"].get<std::string>());
    if (!type) return std::nullopt;
    CachedDevice device;
    device.mac = *mac;
    device.interfaceName = entry["interface"].get<std::string>();
    device.type = *type;
    // A negative VLAN is not an unsigned number, and one above kMaxVlanId fails the bound. Either
    // way the entry is kept as untagged (0) rather than dropped.
    if (entry.contains("vlan") && entry["vlan"].is_number_unsigned() && entry["vlan"].get<std::uint64_t>() <= kMaxVlanId) {
        device.vlan = static_cast<std::uint16_t>(entry["vlan"].get<std::uint64_t>());
    }
    if (entry.contains("seen") && entry["seen"].is_number_integer()) device.seen = entry["seen"].get<std::time_t>();
    if (device.interfaceName.empty() || device.interfaceName.size() > 255) return std::nullopt;
    return device;
}

}  // namespace

// Order of choice: XDG_CACHE_HOME only when it is an absolute path, then a non-empty HOME, then
// the password database's home directory, and /tmp as the last resort.
std::filesystem::path DeviceCachePath() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::filesystem::path(home) / ".cache";
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        base = std::filesystem::path(entry->pw_dir) / ".cache";
    } else {
        base = "/tmp";
    }
    return base / "toravctl" / "devices.json";
}

// Reads at most kMaxCacheBytes + 1 bytes. If gcount reaches that extra byte, the file is larger
// than the limit and the cache reads as empty without being parsed.
DeviceCache DeviceCache::Load(const std::filesystem::path& path) {
    DeviceCache cache;
    std::ifstream in(path, std::ios::binary);
    if (!in) return cache;
    std::string text;
    text.resize(kMaxCacheBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxCacheBytes) return cache;
    return Parse(text);
}

DeviceCache DeviceCache::Parse(std::string_view text) {
    DeviceCache cache;
    // With exceptions off, bad JSON yields a discarded value. That value is not an object, so the
    // cache comes back empty.
    const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!document.is_object() || !document.contains("devices") || !document["devices"].is_array()) return cache;
    for (const auto& entry : document["devices"]) {
        if (auto device = ParseEntry(entry)) {
            // A MAC listed twice keeps its first entry; later duplicates are skipped.
            if (!cache.Find(device->mac)) cache.devices_.push_back(*device);
        }
    }
    return cache;
}

std::optional<CachedDevice> DeviceCache::Find(const Mac& mac) const {
    const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.mac == mac; });
    if (found == devices_.end()) return std::nullopt;
    return *found;
}

// A known MAC is overwritten in place and keeps its position; a new MAC is appended. If `found`
// holds one MAC twice, the later one wins.
void DeviceCache::Record(const std::vector<CachedDevice>& found) {
    for (const auto& device : found) {
        const auto old = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.mac == device.mac; });
        if (old != devices_.end()) *old = device;
        else devices_.push_back(device);
    }
}

std::string DeviceCache::Save(const std::filesystem::path& path) const {
    Json list = Json::array();
    for (const auto& device : devices_) {
        list.push_back({{"mac", FormatMac(device.mac)},
                        {"interface", device.interfaceName},
                        {"kind", KindKey(device.type)},
                        {"vlan", device.vlan},
                        {"seen", device.seen}});
    }
    const std::string text = Json{{"format", kCacheFormat}, {"devices", list}}.dump(2) + "\n";

    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return "cannot create " + path.parent_path().string() + ": " + error.message();
    // The temporary lives in the same directory, so the rename replaces the file within one
    // filesystem. mkstemp rewrites the XXXXXX in `temporary` itself, so the string then holds the
    // real name used by rename and unlink.
    std::string temporary = (path.parent_path() / ".devices.json.XXXXXX").string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return "cannot write " + path.string() + ": " + std::strerror(errno);
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // EINTR retries the write. A zero-byte write counts as failure, so the loop cannot spin
        // forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Captured right after the write loop, before fsync and close can change errno.
    const int saved = errno;
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    // On any failure the temporary is unlinked, and the old cache file is left untouched.
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(ok ? errno : saved);
        ::unlink(temporary.c_str());
        return "cannot write " + path.string() + ": " + why;
    }
    return {};
}

std::string FormatTime(std::time_t when) {
    std::tm local{};
    // A `seen` of 0 means the time was never recorded, and it prints as "-", as does a time
    // localtime_r cannot convert.
    if (when == 0 || ::localtime_r(&when, &local) == nullptr) return "-";
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace toravctl
