// SPDX-License-Identifier: MIT
// Device and interface lists shared by every layer of the library.
#pragma once

#include "torav_types.h"

typedef enum e_deviceType {
    DEVICE_KALDOR_ETH_BOOT_V2 = 0,  // in ROM boot, ROM version other than 3
    DEVICE_KALDOR_ETH_BOOT_V3 = 1,  // in ROM boot, ROM version 3
    DEVICE_KALDOR_SCP = 2,
    DEVICE_KALDOR_LCMP = 3,
} t_deviceType;

typedef struct s_device {
    CHAR* interfaceName;  // owned copy, may be null
    INT8U hostMACAddr[6];  // all zero when not known
    INT8U deviceMACAddr[6];
    t_deviceType type;
    struct s_device* next;
} t_device;

typedef struct s_interface {
    CHAR* name;         // owned copy
    CHAR* description;  // owned copy or null
    struct s_interface* next;
} t_interface;

// First record matching all four keys, or null. A non-empty list needs a name and a host MAC to
// compare against.
t_device* DeviceListFind(t_device* list, const INT8U* deviceMACAddr, const CHAR* interfaceName,
                         const INT8U* hostMACAddr, t_deviceType type);
// Prepends a record unless an identical one is listed; absent arguments and allocation failures add
// nothing.
void DeviceListAdd(t_device** list, const INT8U* deviceMACAddr, const CHAR* interfaceName,
                   const INT8U* hostMACAddr, t_deviceType type);
void DeviceListFree(t_device* list);

// Prepends an interface unless one of that name is listed.
void InterfaceListAdd(t_interface** list, const CHAR* name, const CHAR* description);
// Adds the host's interfaces (never "lo"), each once: the kernel's interface configuration first,
// then /proc/net/dev.
void InterfaceListGet(t_interface** list);
void InterfaceListFree(t_interface* list);
