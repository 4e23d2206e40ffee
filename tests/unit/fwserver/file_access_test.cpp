// SPDX-License-Identifier: MIT
// Whose file a request may name: the sender found in the kernel's UDP table, and the permission
// check made with that sender's rights.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caller_identity.h"
#include "file_access.h"

namespace {

using toravhost::AclEntry;
using toravhost::CallerRights;

TEST(CallerIdentity, TableLinesAreParsedAndMatchedToTheSender) {
    // Address and port are kept in network byte order, the form a received datagram's source
    // address has.
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sender.sin_port = htons(0xD98B);
    const struct {
        std::string line;
        bool ipv6;
        bool parsed;
        bool matches;
        std::uint32_t uid;
    } cases[] = {
        {"  275: 0100007F:D98B 00000000:0000 07 00000000:00000000 00:00000000 00000000 65534 0 32577 2 0 0", false,
         true, true, 65534},
        {"  275: 00000000:D98B 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000 0 32577 2 0 0", false,
         true, true, 1000},  // bound to the wildcard
        {"  275: 0200007F:D98B 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000 0 32577 2 0 0", false,
         true, false, 1000},  // another address
        {"  275: 0100007F:D98C 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000 0 32577 2 0 0", false,
         true, false, 1000},  // another port
        {"  12: 0000000000000000FFFF00000100007F:D98B 00000000000000000000000000000000:0000 07 0:0 0:0 0 42 0 1", true,
         true, true, 42},  // IPv4-mapped on an IPv6 socket
        {"  12: 00000000000000000000000000000000:D98B 00000000000000000000000000000000:0000 07 0:0 0:0 0 43 0 1", true,
         true, true, 43},
        {"  12: 000000000000000000000000010000000:D98B 0:0 07 0:0 0:0 0 43 0 1", true, false, false, 0},
        {"   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode", false,
         false, false, 0},
        {"  275: 0100007F:D98B 00000000:0000 07 00000000:00000000 00:00000000 00000000 -1 0 1", false, false, false, 0},
        {"  275: +100007F:D98B 00000000:0000 07 00000000:00000000 00:00000000 00000000 1 0 1", false, false, false, 0},
        {"  275: 0100007F:D98B", false, false, false, 0},
    };
    for (const auto& c : cases) {
        const auto entry = toravhost::ParseUdpTableLine(c.line, c.ipv6);
        // A parse mismatch ends the test at the first bad row, which the streamed line names.
        ASSERT_EQ(entry.has_value(), c.parsed) << c.line;
        if (!entry) continue;
        EXPECT_EQ(toravhost::UdpEntryMatches(*entry, sender), c.matches) << c.line;
        // The uid is the column after the retransmit count: 65534 in the first row, 1000 in the
        // next three, and 42 and 43 in the IPv6 rows.
        EXPECT_EQ(entry->uid, c.uid) << c.line;
    }
}

// Builds the POSIX ACL extended-attribute layout: a little-endian version word of 2, then for each
// entry a 16-bit tag, a 16-bit permission set and a 32-bit id, all little-endian. For example,
// {0x02, 4, 1001} becomes 02 00 04 00 E9 03 00 00.
std::vector<std::uint8_t> AclBytes(const std::vector<AclEntry>& entries) {
    std::vector<std::uint8_t> bytes = {2, 0, 0, 0};
    for (const AclEntry& e : entries) {
        // Tag and perm are widened only so one loop can handle both; just their low 16 bits are
        // written, low byte first.
        for (const std::uint32_t v : {std::uint32_t{e.tag}, std::uint32_t{e.perm}}) {
            bytes.push_back(static_cast<std::uint8_t>(v));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(e.id >> shift));
    }
    return bytes;
}

// Rights of a caller whose identity is known; the group list given here is every group the check
// compares with the file's owning-group and named-group entries.
CallerRights User(uid_t uid, std::vector<gid_t> groups) {
    CallerRights rights;
    rights.known = true;
    rights.uid = uid;
    rights.groups = std::move(groups);
    return rights;
}

// The kernel's order: owner, named user, groups (a matching group that grants nothing denies),
// others; the mask bounds named users and groups; root reads anything.
TEST(FileAccess, PermissionsAreEvaluatedAsTheKernelDoes) {
    // Id used by the entries that name nobody: owner, owning group, mask and others.
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // Owner may read and write, named user 1001 may read, named user 1002 gets nothing, the owning
    // group gets nothing, group 27 may read, the mask allows read, and others may read. The tags
    // are the POSIX ACL codes for owner, named user, owning group, named group, mask and other.
    const std::vector<AclEntry> acl = {{0x01, 6, kNone}, {0x02, 4, 1001}, {0x02, 0, 1002}, {0x04, 0, kNone},
                                       {0x08, 4, 27},    {0x10, 4, kNone}, {0x20, 4, kNone}};
    // Parsed once; each row passes it by pointer, or passes null to be judged by mode bits alone.
    const auto parsed = toravhost::ParseAccessAcl(AclBytes(acl));
    ASSERT_TRUE(parsed.has_value());
    // Worked traces: uid 1003 in group 1000 meets the owning-group entry that grants nothing, so
    // it is denied even though others may read. Uid 1001 asking to search has only read from its
    // named entry, bounded by the read-only mask, so it gets no execute. An unknown sender fares
    // as others do: it may read under 0644 but not under 0640.
    const struct {
        const char* what;
        mode_t mode;
        const std::vector<AclEntry>* acl;
        CallerRights rights;
        unsigned want;
        bool allowed;
    } cases[] = {
        {"owner of 0600", 0600, nullptr, User(1000, {1000}), toravhost::kMayRead, true},
        {"other of 0600", 0600, nullptr, User(1001, {1001}), toravhost::kMayRead, false},
        {"root", 0000, nullptr, User(0, {0}), toravhost::kMayRead, true},
        {"group of 0640", 0640, nullptr, User(1001, {1001, 1000}), toravhost::kMayRead, true},
        {"group denied though others read", 0604, nullptr, User(1001, {1000}), toravhost::kMayRead, false},
        {"owner without bits", 0044, nullptr, User(1000, {1000}), toravhost::kMayRead, false},
        {"search 0700 dir", 0700, nullptr, User(1001, {1001}), toravhost::kMaySearch, false},
        {"search 0711 dir", 0711, nullptr, User(1001, {1001}), toravhost::kMaySearch, true},
        {"unknown sender", 0644, nullptr, toravhost::RightsOfNobody(), toravhost::kMayRead, true},
        {"unknown sender, 0640", 0640, nullptr, toravhost::RightsOfNobody(), toravhost::kMayRead, false},
        {"acl named user", 0640, &*parsed, User(1001, {1001}), toravhost::kMayRead, true},
        {"acl named user denied", 0640, &*parsed, User(1002, {1002}), toravhost::kMayRead, false},
        {"acl owning group denies", 0640, &*parsed, User(1003, {1000}), toravhost::kMayRead, false},
        {"acl named group", 0640, &*parsed, User(1004, {27}), toravhost::kMayRead, true},
        {"acl others", 0640, &*parsed, User(1005, {1005}), toravhost::kMayRead, true},
        {"acl mask", 0640, &*parsed, User(1001, {1001}), toravhost::kMaySearch, false},
    };
    for (const auto& c : cases) {
        struct stat info {};
        // Every file is a regular file owned by uid 1000 and gid 1000; only the mode bits and the
        // ACL change from row to row.
        info.st_mode = S_IFREG | c.mode;
        info.st_uid = 1000;
        info.st_gid = 1000;
        EXPECT_EQ(toravhost::Permits(c.rights, info, c.acl, c.want), c.allowed) << c.what;
    }
}

// Three inputs are refused: no bytes, a version other than 2, and a trailing entry shorter than 8
// bytes. The 4-byte header alone is accepted as an ACL with no entries.
TEST(FileAccess, MalformedAclsAreRefused) {
    EXPECT_FALSE(toravhost::ParseAccessAcl(std::vector<std::uint8_t>{}).has_value());
    EXPECT_FALSE(toravhost::ParseAccessAcl(std::vector<std::uint8_t>{1, 0, 0, 0}).has_value());  // version
    EXPECT_FALSE(toravhost::ParseAccessAcl(std::vector<std::uint8_t>{2, 0, 0, 0, 1, 0}).has_value());  // cut
    EXPECT_TRUE(toravhost::ParseAccessAcl(std::vector<std::uint8_t>{2, 0, 0, 0}).has_value());
}

}  // namespace
