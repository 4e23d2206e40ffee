// SPDX-License-Identifier: MIT
// The discovery command's request parser and reply writer; the command end to end runs in the lab.
#include "discover_command.h"
#include "request.h"
#include "server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace {

using Buffer = std::vector<INT8U>;

// The message buffer as the server leaves it after receiving `datagram`.
Buffer Received(const std::string& hex) {
    Buffer message(kMessageBufferSize, 0);
    const auto bytes = HexBytes(hex);
    std::memcpy(message.data(), bytes.data(), bytes.size());
    return message;
}

TEST(ParseDiscoverRequest, ReadsNameAndVlanAndRefusesANameBeyondTheDatagram) {
    struct Case {
        const char* name;
        std::string datagram;
        bool ok;
        std::string interfaceName;
        INT16U vlanId;
    } const cases[] = {
        {"name and VLAN 10 with top bits set", "07 00 00 00 00 04 6C 61 62 30 F0 0A", true, "lab0", 10},
        {"VLAN off", "07 00 00 00 00 04 6C 61 62 30 00 00", true, "lab0", 0},
        {"VLAN 4095", "07 00 00 00 00 00 FF FF", true, "", 4095},
        {"VLAN field missing reads zero", "07 00 00 00 00 04 6C 61 62 30", true, "lab0", 0},
        {"only the sequence number", "07", true, "", 0},
        {"name one byte beyond", "07 00 00 00 00 05 6C 61 62 30", false, "", 0},
        {"name length 255, 1 byte sent", "07 00 00 00 00 FF 6C", false, "", 0},
    };
    for (const auto& c : cases) {
        const Buffer message = Received(c.datagram);
        toravhost::DiscoverRequest request;
        const auto length = static_cast<INT32S>(HexBytes(c.datagram).size());
        ASSERT_EQ(toravhost::ParseDiscoverRequest(message.data(), length, request), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(request.interfaceName, c.interfaceName) << c.name;
        EXPECT_EQ(request.vlanId, c.vlanId) << c.name;
    }
}

// A device list in the library's order (head first); records are freed with the list.
class DeviceList {
public:
    ~DeviceList() { DeviceListFree(head_); }
    // Puts a record made by the library at the head (so add in reverse of the wanted order),
    // without the duplicate search, so that long lists are quick to make.
    void Prepend(const char* name, INT8U lastMacByte, t_deviceType type) {
        const INT8U device[6] = {0x02, 0x74, 0x76, 0x44, 0x00, lastMacByte};
        const INT8U host[6] = {0x02, 0x74, 0x76, 0x48, 0x00, 0x00};
        t_device* record = nullptr;
        DeviceListAdd(&record, device, name, host, type);
        ASSERT_NE(record, nullptr);
        record->next = head_;
        head_ = record;
    }
    const t_device* Head() const { return head_; }

private:
    t_device* head_ = nullptr;
};

TEST(DiscoverReplyWrite, OneEntryPerDeviceInListOrder) {
    DeviceList list;
    list.Prepend("lab1", 0x03, DEVICE_KALDOR_ETH_BOOT_V3);
    list.Prepend("lab0", 0x02, DEVICE_KALDOR_SCP);
    list.Prepend("lab0", 0x01, DEVICE_KALDOR_SCP);
    Buffer message(kMessageBufferSize, 0xEE);
    const INT32S length = toravhost::DiscoverReplyWrite(list.Head(), message.data());
    const auto expected = HexBytes(
        "05 03"
        " 02 04 6C 61 62 30 02 74 76 44 00 01"
        " 02 04 6C 61 62 30 02 74 76 44 00 02"
        " 01 04 6C 61 62 31 02 74 76 44 00 03");
    ASSERT_EQ(length, static_cast<INT32S>(3 + expected.size()));
    EXPECT_EQ(HexString(message.data() + 3, expected.size()), HexString(expected.data(), expected.size()));
}

TEST(DiscoverReplyWrite, NoDeviceIsAFailure) {
    Buffer message(kMessageBufferSize, 0xEE);
    EXPECT_EQ(toravhost::DiscoverReplyWrite(nullptr, message.data()), 4);
    EXPECT_EQ(message[3], SERVER_REPLY_FAILED);
}

TEST(DiscoverReplyWrite, CountEqualsTheEntriesAndStopsAt255) {
    // A list longer than the one-byte count (a flood of answers) is listed up to 255 entries, in
    // list order, and the count says how many follow; a list far beyond what the message buffer
    // holds is no exception.
    const std::string longName(15, 'x');
    for (const int devices : {254, 255, 256, 300, 30000}) {
        DeviceList list;
        for (int i = devices - 1; i >= 0; --i) {
            const std::string name = devices == 30000 ? longName : "lab" + std::to_string(i);
            list.Prepend(name.c_str(), static_cast<INT8U>(i), static_cast<t_deviceType>(i % 3));
        }
        Buffer message(kMessageBufferSize, 0);
        const INT32S length = toravhost::DiscoverReplyWrite(list.Head(), message.data());
        ASSERT_GE(length, 5) << devices;
        EXPECT_EQ(message[3], SERVER_REPLY_DEVICE_LIST) << devices;
        // Walk the entries as a client does: exactly `count` of them fill the reply.
        std::size_t at = 5;
        const t_device* d = list.Head();
        for (int entry = 0; entry < message[4]; ++entry, d = d->next) {
            ASSERT_LE(at + 2, static_cast<std::size_t>(length)) << devices;
            const std::size_t nameLength = message[at + 1];
            EXPECT_EQ(message[at], static_cast<INT8U>(d->type)) << devices;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&message[at + 2]), nameLength), d->interfaceName)
                << devices;
            EXPECT_EQ(message[at + 2 + nameLength + 5], d->deviceMACAddr[5]) << devices;
            at += 8 + nameLength;
        }
        EXPECT_EQ(message[4], std::min(devices, 255)) << devices;
        EXPECT_EQ(static_cast<std::size_t>(length), at) << devices;
    }
}

}  // namespace
