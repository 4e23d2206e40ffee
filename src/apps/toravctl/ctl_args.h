// SPDX-License-Identifier: MIT
// Turning the command line into what a request needs: the device (from the options or from the
// device cache), the VLAN, the password, local files checked before anything is sent, and the
// user's consent before an operation that cannot be undone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ctl_cache.h"
#include "ctl_protocol.h"
#include "ctl_session.h"

namespace toravctl {

bool ParseUnsigned(std::string_view text, unsigned long max, unsigned long& value);

// --vlan ID[:PRIO]; `id` is left alone when --vlan was not given.
bool ParseVlan(const Session& session, std::uint16_t& id, int& status);
bool ParseDevice(const Session& session, Mac& mac, int& status);
bool ResolvePassword(const Session& session, std::string& password, int& status);

// Where a device is reached: from -i/--kind/--vlan, and for what they leave open, from the cache
// entry of its MAC (unless --no-cache).
struct Reach {
    std::string interfaceName;
    std::uint16_t vlan = 0;
    std::optional<std::uint8_t> cachedType;   // the kind discovery reported, when the cache was used
    std::optional<CachedDevice> cacheEntry;    // the entry used, for messages about a stale cache
};
bool ResolveReach(const Session& session, const Mac& mac, Reach& reach, int& status);

// The interface exists and is up, as the kernel says (toravhost runs on this host): an unknown
// interface is refused at once, a down one with the command that brings it up.
bool CheckInterface(const Session& session, const std::string& name, int& status);

// The device of a configuration command.
bool MakeTarget(const Session& session, Target& target, Reach& reach, int& status);

std::string DeviceText(const Target& target);
Json TargetJson(const Target& target);

// The largest file the firmware frames can carry: the length field has 32 bits.
inline constexpr std::uint64_t kMaxTransferFile = 0xFFFFFFFFull;

// The path toravhost will open, made absolute, after checking here that it names a regular,
// readable file of a size the frames can carry; the size is returned.
bool CheckFile(const Session& session, const std::string& given, const char* what, std::string& path,
               std::uint64_t& size, int& status);

// Asks "Continue? [y/N]" on the terminal after `plan`; --yes answers for the user, and without a
// terminal only --yes will do.
bool Confirm(const Session& session, const std::string& plan, const char* operation, int& status);

}  // namespace toravctl
