// SPDX-License-Identifier: MIT
// Access ACLs as the kernel hands them out, read from files named in requests: any bytes are
// either refused or give entries that the permission check evaluates for every kind of caller.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "file_access.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> xattr(data, data + size);
    const auto acl = toravhost::ParseAccessAcl(xattr);
    if (!acl) return 0;
    if (acl->size() * 8 + 4 != size) __builtin_trap();
    struct stat info {};
    info.st_uid = 1000;
    info.st_gid = 1000;
    toravhost::CallerRights owner = toravhost::RightsOfNobody();
    owner.known = true;
    owner.uid = 1000;
    toravhost::CallerRights member = owner;
    member.uid = 1001;
    member.groups = {1000, 27};
    for (const auto& rights : {owner, member, toravhost::RightsOfNobody()}) {
        for (const unsigned want : {toravhost::kMayRead, toravhost::kMaySearch}) {
            toravhost::Permits(rights, info, &*acl, want);
        }
    }
    return 0;
}
