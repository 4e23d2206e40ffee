// SPDX-License-Identifier: MIT
// The discovery command: lists the SCP devices and the devices in ROM boot that MAC discovery finds
// on every interface of the host.
#pragma once

#include <string>

#include "device.h"
#include "torav_types.h"

namespace toravhost {

struct DiscoverRequest {
    std::string interfaceName;  // carried by the request, not used: discovery covers every interface
    INT16U vlanId = 0;          // low 12 bits of the field; 0 = untagged
};

// Parses the body of `message` (`inputLength` bytes received). False when the interface name runs
// past the received bytes: the request is malformed and nothing may be done for it.
bool ParseDiscoverRequest(const INT8U* message, INT32S inputLength, DiscoverRequest& request);

// Writes the device-list reply for `devices` (in list order, the first 255 of a longer list) into
// `message` and returns its length; an empty list gives the 4-byte SERVER_REPLY_FAILED.
INT32S DiscoverReplyWrite(const t_device* devices, INT8U* message);

}  // namespace toravhost

// Command handler of SERVER_COMMAND_DISCOVER.
INT32S DiscoverGet(INT32S inputLength, INT8U* message);
