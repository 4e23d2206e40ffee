// SPDX-License-Identifier: MIT
// The configuration commands (get all, get, set, factory reset) for a device that speaks SCP.
#pragma once

#include "config_request.h"
#include "torav_types.h"

// Runs configuration command `command` (SERVER_COMMAND_GET_ALL ... SERVER_COMMAND_FACTORY_RESET)
// on the SCP device of `request` and writes the reply into `message` (the whole message buffer,
// which `request.block` may point into): the device's information block (SERVER_REPLY_SCP_DATA) for
// get all, get and set, SERVER_REPLY_DONE for a factory reset, SERVER_REPLY_FAILED when the device
// operation failed. A device that refused some parameters has answered all the same: that is a
// success. Returns the reply length.
INT32S ScpConfigCommand(INT8U command, const toravhost::ConfigRequest& request, INT8U* message);
