// SPDX-License-Identifier: MIT
// A MAC address from the command line of a benchmark program ("02:74:76:00:00:01").
#pragma once

#include <cstdio>

#include "torav_types.h"

inline bool ParseMac(const char* text, INT8U mac[6]) {
    unsigned b[6];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<INT8U>(b[i]);
    return true;
}
