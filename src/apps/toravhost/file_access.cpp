// SPDX-License-Identifier: MIT
#include "file_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <deque>
#include <string_view>

#include "byte_io.h"
#include "l2fwserver_files.h"

namespace toravhost {

namespace {

// Tags of ACL entries, as the kernel numbers them.
constexpr std::uint16_t kAclUserObj = 0x01;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclGroupObj = 0x04;
constexpr std::uint16_t kAclGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclOther = 0x20;
// Version a parsed ACL header must carry; each entry after the 4-byte header takes kAclEntrySize
// bytes: tag 2, permission 2, id 4.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kAclEntrySize = 8;
// The kernel's own limit on symbolic links followed in one lookup.
constexpr int kMaxSymlinks = 40;

// Linear search of the caller's groups; rights without groups (an unknown sender or a user missing
// from the database) match no group.
bool InGroup(const CallerRights& rights, gid_t gid) {
    return std::find(rights.groups.begin(), rights.groups.end(), gid) != rights.groups.end();
}

// Checks entries in the kernel's order: owner entry, named users, groups, then other. `want` is a
// bit set and every bit of it must be granted. The mask entry, or 7 when there is none, limits
// named-user and group entries but not owner or other. Example: a named user with perm 6 and mask
// 4 asking kMayRead (4) gets 6&4=4 and is granted; with mask 2 it gets 2 and is refused.
bool AclPermits(const CallerRights& rights, const struct stat& info, const std::vector<AclEntry>& acl, unsigned want) {
    const auto granted = [want](unsigned perm) { return (perm & want) == want; };
    unsigned mask = 7;
    for (const AclEntry& entry : acl) {
        if (entry.tag == kAclMask) mask = entry.perm;
    }
    // The owner is judged only by the USER_OBJ entry; without one it is refused rather than
    // falling through to groups.
    if (rights.known && rights.uid == info.st_uid) {
        for (const AclEntry& entry : acl) {
            if (entry.tag == kAclUserObj) return granted(entry.perm);
        }
        return false;
    }
    // A matching named-user entry decides alone, whether it grants or not.
    if (rights.known) {
        for (const AclEntry& entry : acl) {
            if (entry.tag == kAclUser && entry.id == rights.uid) return granted(entry.perm & mask);
        }
    }
    // Any matching group entry that grants is enough; a match that grants nothing denies.
    bool groupMatched = false;
    for (const AclEntry& entry : acl) {
        const bool member = (entry.tag == kAclGroupObj && InGroup(rights, info.st_gid)) ||
                            (entry.tag == kAclGroup && InGroup(rights, static_cast<gid_t>(entry.id)));
        if (!member) continue;
        if (granted(entry.perm & mask)) return true;
        groupMatched = true;
    }
    // Some group entry matched but none granted: refused, and the other entry is not consulted.
    if (groupMatched) return false;
    // Other entry, unmasked; an ACL with no entries at all ends here and refuses.
    for (const AclEntry& entry : acl) {
        if (entry.tag == kAclOther) return granted(entry.perm);
    }
    return false;
}

// Names the descriptor through /proc, so path-based calls such as getxattr reach the object an
// O_PATH descriptor refers to.
std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The access ACL of the object behind `fd` (an O_PATH descriptor), read through its /proc entry.
// False when it cannot be told; `acl` stays empty when the object has none.
bool ReadAccessAcl(int fd, std::optional<std::vector<AclEntry>>& acl) {
    constexpr const char* kName = "system.posix_acl_access";
    acl.reset();
    const std::string path = ProcFdPath(fd);
    const ssize_t needed = ::getxattr(path.c_str(), kName, nullptr, 0);
    // No ACL attribute (ENODATA) or no xattr support (ENOTSUP) counts as known, leaving `acl`
    // empty so mode bits decide; any other error refuses.
    if (needed < 0) return errno == ENODATA || errno == ENOTSUP;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(needed));
    // An ACL that changed size meanwhile fails here (ERANGE) and the access is refused.
    const ssize_t size = ::getxattr(path.c_str(), kName, buffer.data(), buffer.size());
    if (size < 0) return false;
    // Only the bytes actually read are parsed; a malformed ACL leaves nullopt and the lookup
    // fails.
    acl = ParseAccessAcl(std::span(buffer).first(static_cast<std::size_t>(size)));
    return acl.has_value();
}

// An ACL that cannot be read refuses; otherwise the ACL, or null for mode bits, goes to Permits.
bool Allowed(const CallerRights& rights, int fd, const struct stat& info, unsigned want) {
    std::optional<std::vector<AclEntry>> acl;
    if (!ReadAccessAcl(fd, acl)) return false;
    return Permits(rights, info, acl ? &*acl : nullptr, want);
}

// Splits on '/', dropping empty parts and "." but keeping "..", and puts the parts in front of
// `pending` in their order. A link target is thus walked before the rest of the path. Example:
// "a//./b/" with pending ["c"] gives ["a","b","c"]. Looping while position <= size also reads the
// part after the last slash.
void PushComponents(std::string_view path, std::deque<std::string>& pending) {
    std::deque<std::string> parts;
    std::size_t position = 0;
    while (position <= path.size()) {
        const std::size_t end = std::min(path.find('/', position), path.size());
        const std::string_view part = path.substr(position, end - position);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        position = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

// Looks `path` up component by component with the caller's rights, following symbolic links by
// their text (so /proc's links to this process's own files lead nowhere the caller could not
// reach), and hands back an O_PATH descriptor of the last object.
bool LookUpAsCaller(const std::string& path, const CallerRights& rights, torav::UniqueFd& found) {
    std::string absolute = path;
    // A relative or empty path is resolved against the current directory, so the walk always
    // starts at "/"; an empty path ends on a directory and fails.
    if (path.empty() || path.front() != '/') {
        std::array<char, PATH_MAX> cwd{};
        if (::getcwd(cwd.data(), cwd.size()) == nullptr) return false;
        absolute = std::string(cwd.data()) + "/" + path;
    }
    torav::UniqueFd directory(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return false;
    std::deque<std::string> pending;
    PushComponents(absolute, pending);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        struct stat here {};
        // The caller must be able to search each directory before anything inside it is looked up.
        if (::fstat(directory.Get(), &here) != 0 || !Allowed(rights, directory.Get(), here, kMaySearch)) return false;
        // O_NOFOLLOW with O_PATH opens a symbolic link itself, so its target is resolved by the
        // walk rather than by the kernel.
        torav::UniqueFd next(::openat(directory.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!next || ::fstat(next.Get(), &info) != 0) return false;
        if (S_ISLNK(info.st_mode)) {
            if (++links > kMaxSymlinks) return false;
            std::array<char, PATH_MAX> target{};
            // An empty path with the link's O_PATH descriptor reads that link's own target.
            const ssize_t length = ::readlinkat(next.Get(), "", target.data(), target.size());
            // An empty target, or one that fills the buffer and so may be cut, refuses.
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
            const std::string_view text(target.data(), static_cast<std::size_t>(length));
            // An absolute target restarts from "/"; a relative one continues in the directory that
            // held the link.
            if (text.front() == '/') {
                directory.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!directory) return false;
            }
            PushComponents(text, pending);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            directory = std::move(next);
            continue;
        }
        // Only the last component may be something other than a directory.
        if (!pending.empty()) return false;
        found = std::move(next);
        return true;
    }
    // Reached when the path ends on a directory, including "/" itself.
    return false;  // a directory
}

}  // namespace

// `known` stays false, so only the other class counts.
CallerRights RightsOfNobody() { return CallerRights{}; }

CallerRights RightsOfUser(uid_t uid) {
    CallerRights rights;
    rights.known = true;
    rights.uid = uid;
    // Uses the size sysconf suggests, or 16384 when it gives none.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A uid missing from the user database keeps no groups: only owner and other checks can match.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return rights;
    int count = 32;
    // getgrouplist fails when the array is too small and reports the needed count in `wanted`.
    // Each retry uses at least double the size, for four tries. Example: 50 groups fail at 32,
    // then 64 fits and the array is cut to 50. After four failures only the primary group is kept.
    for (int attempt = 0; attempt < 4; ++attempt) {
        rights.groups.assign(static_cast<std::size_t>(count), 0);
        int wanted = count;
        if (::getgrouplist(found->pw_name, found->pw_gid, rights.groups.data(), &wanted) >= 0) {
            rights.groups.resize(static_cast<std::size_t>(wanted));
            return rights;
        }
        count = std::max(wanted, count * 2);
    }
    rights.groups.assign(1, found->pw_gid);
    return rights;
}

std::optional<std::vector<AclEntry>> ParseAccessAcl(std::span<const std::uint8_t> xattr) {
    torav::ByteReader reader(xattr);
    std::uint32_t version = 0;
    // The header must be version 2, and the rest must be whole 8-byte entries.
    if (!reader.ReadLe32(version) || version != kAclVersion || reader.Remaining() % kAclEntrySize != 0) {
        return std::nullopt;
    }
    std::vector<AclEntry> entries;
    entries.reserve(reader.Remaining() / kAclEntrySize);
    while (!reader.AtEnd()) {
        AclEntry entry;
        if (!reader.ReadLe16(entry.tag) || !reader.ReadLe16(entry.perm) || !reader.ReadLe32(entry.id)) {
            return std::nullopt;
        }
        entries.push_back(entry);
    }
    return entries;
}

// Only one class is chosen: owner, else group, else other, even when a later class would grant
// more. Example: mode 0640 asking read grants the owner (6) and group members (4) and refuses
// others (0). Unknown rights fall to the other bits.
bool Permits(const CallerRights& rights, const struct stat& info, const std::vector<AclEntry>* acl, unsigned want) {
    // Root reads any file and searches any directory.
    if (rights.known && rights.uid == 0) return true;
    if (acl != nullptr) return AclPermits(rights, info, *acl, want);
    unsigned bits = info.st_mode & 07;
    if (rights.known && rights.uid == info.st_uid) {
        bits = (info.st_mode >> 6) & 07;
    } else if (rights.known && InGroup(rights, info.st_gid)) {
        bits = (info.st_mode >> 3) & 07;
    }
    return (bits & want) == want;
}

bool OpenForCaller(const std::string& path, std::optional<uid_t> caller, torav::UniqueFd& readable) {
    torav::UniqueFd found;
    // Same effective uid: a plain O_PATH open that follows links, under the kernel's checks of
    // this process.
    if (caller && *caller == ::geteuid()) {
        // The sender could do this itself: the kernel's checks of this process are the sender's.
        found.Reset(::open(path.c_str(), O_PATH | O_CLOEXEC));
        if (!found) return false;
    } else {
        const CallerRights rights = caller ? RightsOfUser(*caller) : RightsOfNobody();
        struct stat info {};
        // In order: the walk, fstat, a regular file, then read permission on the found object
        // itself.
        if (!LookUpAsCaller(path, rights, found) || ::fstat(found.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            !Allowed(rights, found.Get(), info, kMayRead)) {
            return false;
        }
    }
    // A readable descriptor comes from the checked one; success only on L2FWSERVER_ERROR_NONE.
    return torav::fwserver::ImageFileReopen(found.Get(), readable) == L2FWSERVER_ERROR_NONE;
}

}  // namespace toravhost
