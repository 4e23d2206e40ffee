// SPDX-License-Identifier: MIT
// Hardware address of a host interface.
#pragma once

#include "torav_types.h"

// Writes the 6-byte MAC of interface `adapter` to `mac`; 0 on success, -1 on any failure.
INT32S MacAddressGet(const CHAR* adapter, INT8U* mac);
