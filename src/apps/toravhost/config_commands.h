// SPDX-License-Identifier: MIT
// The configuration commands: read all parameters (2), read named parameters (3), write parameters
// (4) and factory reset (5) of one device, for LCMP devices through the configuration layer.
#pragma once

#include <cstddef>
#include <span>

#include "config_request.h"
#include "configlayer.h"
#include "torav_types.h"

INT32S GetAllGet(INT32S inputLength, INT8U* message);
INT32S GetGet(INT32S inputLength, INT8U* message);
INT32S SetGet(INT32S inputLength, INT8U* message);
INT32S FactoryResetGet(INT32S inputLength, INT8U* message);

// Appends to `*params` one parameter per name of the block of `paramslength` bytes at `message`
// (names NUL-terminated; with `withValues` each name is followed by its value text). Nothing past
// the block is read: an unterminated last name or value ends at the block's end, and a name whose
// value is missing becomes a name-only parameter, which a write refuses.
void ConfiglayerParamsInputBuild(INT32S paramslength, INT8U* message, BOOLEAN withValues,
                                 t_configlayerParam** params);

// Writes the parameter records of `params` (name, NUL, value, NUL, type byte, big-endian nElem)
// into the `capacity` bytes at `message` and adds their size to `*length`. FALSE, with `*length`
// unchanged, when the records do not fit: nothing is written past `capacity`.
BOOLEAN ConfiglayerResponseToMessage(t_configlayerParam* params, INT32U* length, INT8U* message,
                                     std::size_t capacity);

namespace toravhost {

// True when every name of the block is non-empty (for set, the names of its name/value pairs):
// a request with an empty name is malformed.
bool ParamsBlockNamed(std::span<const INT8U> block, bool withValues);

// The request's parameter block as an input list (without values for get, with them for set).
void ParamsInputBuild(std::span<const INT8U> block, bool withValues, t_configlayerParam** params);

// Runs configuration command `command` for an LCMP device and writes its reply; the request has
// been parsed and its VLAN setting applied.
INT32S LcmpConfigCommand(INT8U command, const ConfigRequest& request, INT8U* message);

}  // namespace toravhost
