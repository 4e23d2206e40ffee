// SPDX-License-Identifier: MIT
// The common body of the configuration commands (get all, get, set, factory reset), shared by the
// LCMP and the SCP paths of their handlers.
#pragma once

#include <span>
#include <string>

#include "torav_types.h"

namespace toravhost {

struct ConfigRequest {
    INT8U deviceKind = 0;          // DEVICE_KALDOR_LCMP or DEVICE_KALDOR_SCP; others are rejected
    std::string interfaceName;
    INT16U vlanId = 0;             // low 12 bits of the field; 0 = untagged
    INT8U deviceMac[6] = {};
    std::string password;          // may be empty
    std::span<const INT8U> block;  // get and set only: a view into the message buffer, valid until
                                   // the handler starts writing its reply
};

// Parses the common body of `message` (`inputLength` bytes received); `withBlock` for get and set,
// whose body ends with a 4-byte block length and the block. False when a variable-length field runs
// past the received bytes: the request is malformed and nothing may be done for it.
bool ParseConfigRequest(const INT8U* message, INT32S inputLength, bool withBlock, ConfigRequest& request);

}  // namespace toravhost
