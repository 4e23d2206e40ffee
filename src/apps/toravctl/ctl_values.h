// SPDX-License-Identifier: MIT
// Parameter values as JSON of their own type: integers as numbers, BOOL as true/false, several
// elements as an array, everything else as the text toravhost sent.
#pragma once

#include <nlohmann/json.hpp>

#include "ctl_protocol.h"

namespace toravctl {

// The JSON form of `param`'s value. A text that does not read as its type's form (a device that
// sent something odd) stays a string, so nothing is ever lost.
nlohmann::ordered_json TypedValue(const Param& param);

}  // namespace toravctl
