// SPDX-License-Identifier: MIT
#include "device.h"
#include "macaddress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns a device list built by the calls under test, freeing it when the test ends. Size counts
// records by following next.
struct DeviceList {
    t_device* head = nullptr;
    ~DeviceList() { DeviceListFree(head); }
    std::size_t Size() const {
        std::size_t n = 0;
        for (t_device* d = head; d; d = d->next) ++n;
        return n;
    }
};

// Owns an interface list and lists its names head first.
struct InterfaceList {
    t_interface* head = nullptr;
    ~InterfaceList() { InterfaceListFree(head); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (t_interface* i = head; i; i = i->next) names.emplace_back(i->name);
        return names;
    }
};

// kMacA and kMacB differ only in the last byte.
const INT8U kMacA[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const INT8U kMacB[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
const INT8U kHost[6] = {0x02, 0, 0, 0, 0, 1};

}  // namespace

// Records are added at the head, so the newest comes first. A record is skipped only when device
// MAC, interface name, host MAC and type all match an existing one.
TEST(DeviceList, AddsAtHeadAndSkipsIdenticalRecords) {
    DeviceList list;
    DeviceListAdd(&list.head, kMacA, "eth0", kHost, DEVICE_KALDOR_SCP);
    DeviceListAdd(&list.head, kMacA, "eth0", kHost, DEVICE_KALDOR_SCP);  // identical: skipped
    DeviceListAdd(&list.head, kMacA, "eth0", kHost, DEVICE_KALDOR_LCMP);  // other type
    DeviceListAdd(&list.head, kMacA, "eth1", kHost, DEVICE_KALDOR_SCP);   // other interface
    DeviceListAdd(&list.head, kMacB, "eth0", kHost, DEVICE_KALDOR_SCP);   // other device
    ASSERT_EQ(list.Size(), 4u);
    // The last add is at the head, then eth1, then the LCMP record, with the first record last.
    EXPECT_EQ(std::memcmp(list.head->deviceMACAddr, kMacB, 6), 0);
    EXPECT_STREQ(list.head->next->interfaceName, "eth1");
    EXPECT_EQ(list.head->next->next->type, DEVICE_KALDOR_LCMP);
    // Find compares all four keys, so another interface name returns null.
    EXPECT_EQ(DeviceListFind(list.head, kMacA, "eth1", kHost, DEVICE_KALDOR_SCP), list.head->next);
    EXPECT_EQ(DeviceListFind(list.head, kMacA, "eth2", kHost, DEVICE_KALDOR_SCP), nullptr);
}

TEST(DeviceList, CopiesTheNameAndZeroesAMissingHostMac) {
    DeviceList list;
    char name[] = "eth0";
    DeviceListAdd(&list.head, kMacA, name, nullptr, DEVICE_KALDOR_LCMP);
    // Changing the caller's buffer after the add leaves the stored name alone, so the list keeps
    // its own copy.
    name[0] = 'X';
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_STREQ(list.head->interfaceName, "eth0");
    const INT8U zeros[6] = {};
    // A null host MAC is stored as six zero bytes.
    EXPECT_EQ(std::memcmp(list.head->hostMACAddr, zeros, 6), 0);
    // Looked up again without a host MAC, it is the same device.
    EXPECT_EQ(DeviceListFind(list.head, kMacA, "eth0", nullptr, DEVICE_KALDOR_LCMP), list.head);
}

TEST(DeviceList, AbsentArgumentsAddNothing) {
    DeviceList list;
    // A null list pointer or a null device MAC adds nothing.
    DeviceListAdd(nullptr, kMacA, "eth0", kHost, DEVICE_KALDOR_SCP);
    DeviceListAdd(&list.head, nullptr, "eth0", kHost, DEVICE_KALDOR_SCP);
    EXPECT_EQ(list.Size(), 0u);
    // A null name is accepted. The repeat then counts as identical and is skipped, leaving one
    // record.
    DeviceListAdd(&list.head, kMacA, nullptr, kHost, DEVICE_KALDOR_SCP);  // a nameless record is fine
    DeviceListAdd(&list.head, kMacA, nullptr, kHost, DEVICE_KALDOR_SCP);
    EXPECT_EQ(list.Size(), 1u);
    DeviceListFree(nullptr);
}

TEST(InterfaceList, KeepsOneRecordPerNameNewestFirst) {
    InterfaceList list;
    InterfaceListAdd(&list.head, "eth0", nullptr);
    InterfaceListAdd(&list.head, "eth1", "second port");
    // eth0 is already present, so this add changes neither its position nor its null description.
    InterfaceListAdd(&list.head, "eth0", "again");
    // A record without a name is not added.
    InterfaceListAdd(&list.head, nullptr, "nameless");
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"eth1", "eth0"}));
    EXPECT_STREQ(list.head->description, "second port");
    EXPECT_EQ(list.head->next->description, nullptr);
}

// The host's own list: whatever it holds, never the loopback and never a name twice.
TEST(InterfaceList, HostListHasNoLoopbackAndNoDuplicates) {
    InterfaceList list;
    InterfaceListGet(&list.head);
    // A second fetch into the same list must not repeat any name.
    InterfaceListGet(&list.head);
    auto names = list.Names();
    for (const auto& n : names) EXPECT_NE(n, "lo");
    std::sort(names.begin(), names.end());
    // After sorting, equal neighbours would mean a duplicate name.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(MacAddress, UnknownOrOverlongNamesFail) {
    INT8U mac[6] = {};
    EXPECT_EQ(MacAddressGet("no-such-if0", mac), -1);
    // A name this long is refused with −1.
    EXPECT_EQ(MacAddressGet("abcdefghijklmnopqrstuvwxyz", mac), -1);
    EXPECT_EQ(MacAddressGet(nullptr, mac), -1);
    EXPECT_EQ(MacAddressGet("lo", nullptr), -1);
    // "lo" exists, so the lookup succeeds with 0.
    EXPECT_EQ(MacAddressGet("lo", mac), 0);  // present in every namespace, all-zero address
}
