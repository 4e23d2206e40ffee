// SPDX-License-Identifier: MIT
// Firmware-server commands: start an upgrade or an Ethernet boot, stop it, poll its progress.
#pragma once

#include <string>

#include "torav_types.h"

namespace toravhost {

struct FwStartRequest {
    std::string interfaceName;
    INT16U vlanId = 0;  // low 12 bits of the field; 0 = untagged
    INT8U deviceMac[6] = {};
    std::string firmwarePath;
    std::string loaderPath;  // empty selects an upgrade, a path an Ethernet boot
};

// Parses the start request body. False when a name or path runs past the received bytes or the
// firmware path is empty: such a request is refused without acting.
bool ParseFwStartRequest(const INT8U* message, INT32S inputLength, FwStartRequest& request);

// Whether a firmware operation has started and not yet ended (the watchdog waits for it).
bool FirmwareOperationRunning();

}  // namespace toravhost

INT32S StartL2FwServerGet(INT32S inputLength, INT8U* message);
INT32S StopL2FwServerGet(INT32S inputLength, INT8U* message);
INT32S GetStatusL2FwServerGet(INT32S inputLength, INT8U* message);
// Extension 12: the status with what the transfer is about (device, interface, files, elapsed time).
INT32S GetStatusDetailL2FwServerGet(INT32S inputLength, INT8U* message);
