// SPDX-License-Identifier: MIT
// MAC discovery: finds the devices that answer a layer-2 discovery frame (SCP devices) and the
// devices announcing themselves from ROM boot, on one interface or on every interface of the host.
#pragma once

#include "device.h"
#include "torav_types.h"

typedef enum e_macDiscoverErrorCode {
    MACDISCOVER_ERROR_NONE = 0,
    MACDISCOVER_ERROR_SOCKET_NOT_OPENED = -1,
    MACDISCOVER_ERROR_ETH_IF = -2,
    MACDISCOVER_ERROR_SENDTO = -3,
    MACDISCOVER_ERROR_ROOM_BOOT = -4,
    MACDISCOVER_ERROR_NULL_MAC = -5,
    MACDISCOVER_ERROR_THREAD_CREATE = -6,
    MACDISCOVER_ERROR_BAD_ARGS = -7,
    MACDISCOVER_ERROR_MALLOC = -8,
    MACDISCOVER_ERROR_WRAPPER = -9,
    MACDISCOVER_ERROR_PCAP = -10,
} t_macDiscoverErrorCode;

// Runs one discovery on `interfaceName`, or on every interface of the host when it is null, and
// hands the devices found to the caller (null when none), who frees them with DeviceListFree. All
// interfaces are listened to at once, for the discovery time-out. With `multipleDeviceEnable`
// FALSE the discovery ends as soon as one device is found. Failures on single interfaces are only
// printed, so finding nothing is a success with an empty list; MACDISCOVER_ERROR_BAD_ARGS when
// `device` is null. Calls from several threads run one after another.
t_macDiscoverErrorCode MACDiscoverGet(CHAR* interfaceName, BOOLEAN multipleDeviceEnable, t_device** device);

// The head of the list built by the most recent discovery: the list its caller received, valid
// until that caller frees it.
t_macDiscoverErrorCode MACDiscoverLastGet(t_device** device);

// Tags the discovery frame with VLAN `vid` (0-4094) and priority `pcp` (0-7), or not at all when
// `enable` is FALSE. Values out of range give MACDISCOVER_ERROR_BAD_ARGS and change nothing.
t_macDiscoverErrorCode MACDiscoverVLANConfigure(BOOLEAN enable, INT16U vid, INT8U pcp);

// Discovery time-out in milliseconds (3000 unless set).
t_macDiscoverErrorCode MACDiscoverTimeoutSet(INT32U timeout);
