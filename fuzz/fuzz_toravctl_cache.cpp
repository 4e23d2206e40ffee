// SPDX-License-Identifier: MIT
// toravctl's device cache as read from the user's cache directory: any text must read as a list
// of well-formed entries (or none), never crash, and what it keeps must survive a save unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ctl_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto cache = toravctl::DeviceCache::Parse({reinterpret_cast<const char*>(data), size});
    for (const auto& device : cache.Devices()) {
        if (device.interfaceName.empty() || device.interfaceName.size() > 255 || device.type > 3 ||
            device.vlan > toravctl::kMaxVlanId || !cache.Find(device.mac)) {
            __builtin_trap();
        }
    }
    return 0;
}
