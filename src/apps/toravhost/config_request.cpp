// SPDX-License-Identifier: MIT
#include "config_request.h"

#include "request.h"

namespace toravhost {

bool ParseConfigRequest(const INT8U* message, INT32S inputLength, bool withBlock, ConfigRequest& request) {
    RequestReader reader(message, inputLength);
    INT8U nameLength = 0, passwordLength = 0;
    // Fixed-width fields past the received bytes read as zero (the buffer is zeroed before every
    // receive); only the variable-length fields must have been received whole.
    reader.U8(request.deviceKind);
    reader.U8(nameLength);
    if (!reader.Text(nameLength, request.interfaceName)) return false;
    reader.VlanId(request.vlanId);
    reader.Mac(request.deviceMac);
    reader.U8(passwordLength);
    if (!reader.Text(passwordLength, request.password)) return false;
    request.block = {};
    if (withBlock) {
        INT32U blockLength = 0;
        reader.Be32(blockLength);
        if (!reader.Bytes(blockLength, request.block)) return false;
    }
    return true;
}

}  // namespace toravhost
