// SPDX-License-Identifier: MIT
#include "device.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "owned_string.h"

using torav::DuplicateString;
using torav::FreeString;

namespace {

// A null host address is stored and compared as this placeholder, so a null host and a host given
// as these same six bytes are the same key.
constexpr INT8U kNoHostMac[6] = {0, 0, 0, 0, 0, 0};

// Two null names are equal; a null name never equals a non-null one.
bool SameName(const CHAR* a, const CHAR* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

}  // namespace

// A record matches only when all four keys agree: type, interface name, device address and host
// address. A null device address matches nothing.
t_device* DeviceListFind(t_device* list, const INT8U* deviceMACAddr, const CHAR* interfaceName,
                         const INT8U* hostMACAddr, t_deviceType type) {
    if (deviceMACAddr == nullptr) return nullptr;
    const INT8U* host = hostMACAddr != nullptr ? hostMACAddr : kNoHostMac;
    for (t_device* d = list; d != nullptr; d = d->next) {
        if (d->type == type && SameName(d->interfaceName, interfaceName) &&
            std::memcmp(d->deviceMACAddr, deviceMACAddr, 6) == 0 && std::memcmp(d->hostMACAddr, host, 6) == 0) {
            return d;
        }
    }
    return nullptr;
}

// Adds nothing if an identical record already exists. New records go at the head. An allocation
// failure drops the record silently, and the caller gets no signal.
void DeviceListAdd(t_device** list, const INT8U* deviceMACAddr, const CHAR* interfaceName,
                   const INT8U* hostMACAddr, t_deviceType type) {
    if (list == nullptr || deviceMACAddr == nullptr) return;
    if (DeviceListFind(*list, deviceMACAddr, interfaceName, hostMACAddr, type) != nullptr) return;

    t_device* record = new (std::nothrow) t_device{};
    if (record == nullptr) return;
    // A null name is stored as null, and DeviceListFind matches it only against another null name.
    if (interfaceName != nullptr) {
        record->interfaceName = DuplicateString(interfaceName);
        if (record->interfaceName == nullptr) {
            delete record;
            return;
        }
    }
    std::memcpy(record->deviceMACAddr, deviceMACAddr, 6);
    std::memcpy(record->hostMACAddr, hostMACAddr != nullptr ? hostMACAddr : kNoHostMac, 6);
    record->type = type;
    // Linked in only after every field is filled, so a failed copy never leaves a partial record
    // in the list.
    record->next = *list;
    *list = record;
}

void DeviceListFree(t_device* list) {
    while (list != nullptr) {
        t_device* next = list->next;
        FreeString(list->interfaceName);
        delete list;
        list = next;
    }
}

// Duplicates are detected by name alone. A second add with another description is ignored.
void InterfaceListAdd(t_interface** list, const CHAR* name, const CHAR* description) {
    if (list == nullptr || name == nullptr) return;
    for (t_interface* i = *list; i != nullptr; i = i->next) {
        if (std::strcmp(i->name, name) == 0) return;
    }
    t_interface* record = new (std::nothrow) t_interface{};
    if (record == nullptr) return;
    record->name = DuplicateString(name);
    record->description = DuplicateString(description);
    // A null description is allowed; only a failed copy of a given description drops the record,
    // freeing anything already copied.
    if (record->name == nullptr || (description != nullptr && record->description == nullptr)) {
        FreeString(record->name);
        FreeString(record->description);
        delete record;
        return;
    }
    record->next = *list;
    *list = record;
}

void InterfaceListFree(t_interface* list) {
    while (list != nullptr) {
        t_interface* next = list->next;
        FreeString(list->name);
        FreeString(list->description);
        delete list;
        list = next;
    }
}
