// SPDX-License-Identifier: MIT
// Opening a file named in a request on behalf of the user who sent it: toravhost may hold rights
// its callers lack (root, or its own service user), so a file is read only if the sender could
// read it too. Nothing is opened for I/O before it is known to be a regular file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace toravhost {

// Whose rights a file is checked against.
struct CallerRights {
    // No user: only what every user may do (the "other" class) counts.
    bool known = false;
    uid_t uid = 0;
    std::vector<gid_t> groups;  // the primary group and the supplementary ones of the user database
};

// The rights of `uid` from the user database; an unknown user keeps only its uid.
CallerRights RightsOfUser(uid_t uid);
CallerRights RightsOfNobody();

// The permission bits the checks ask for.
inline constexpr unsigned kMayRead = 4;
inline constexpr unsigned kMaySearch = 1;

// An access ACL as the kernel hands it out (system.posix_acl_access): a little-endian version 2
// header, then entries of tag (2 bytes), permission (2) and id (4). nullopt when malformed.
struct AclEntry {
    std::uint16_t tag = 0;
    std::uint16_t perm = 0;
    std::uint32_t id = 0;
};
std::optional<std::vector<AclEntry>> ParseAccessAcl(std::span<const std::uint8_t> xattr);

// Whether `rights` grant `want` (kMayRead, kMaySearch) on an object with `info`, evaluated as the
// kernel does: by its access ACL when it has one (`acl`), else by its mode bits.
bool Permits(const CallerRights& rights, const struct stat& info, const std::vector<AclEntry>* acl, unsigned want);

// Opens `path` for reading for a request sent by `caller` (nullopt: the sender is not known):
//  - a caller with toravhost's own effective uid gets the kernel's own checks;
//  - anyone else gets the file only if, with their rights, every directory on the way (symbolic
//    links followed) may be searched and the file read; an unknown sender only what any user may.
// Only a regular file is opened for I/O, through the same descriptor that was checked. False when
// the file is refused or cannot be opened.
bool OpenForCaller(const std::string& path, std::optional<uid_t> caller, torav::UniqueFd& readable);

}  // namespace toravhost
