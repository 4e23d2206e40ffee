// SPDX-License-Identifier: MIT
// Extension command 10: the LCMP devices behind the host's interfaces, which MAC discovery (command
// 0) does not recognise. Same request body and device-list reply as command 0.
#pragma once

#include "torav_types.h"

// Command handler of SERVER_COMMAND_DISCOVER_LCMP.
INT32S DiscoverLcmpGet(INT32S inputLength, INT8U* message);
