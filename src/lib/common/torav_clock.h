// SPDX-License-Identifier: MIT
// The millisecond clock of every protocol time-out and age: seconds * 1000 + microseconds / 1000 of
// the time of day, wrapping at 32 bits. Ages are differences modulo 2^32.
#pragma once

#include <sys/time.h>

#include "torav_types.h"

inline INT32U GetCurrentTimeInMs(void) {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<INT32U>(static_cast<INT64U>(now.tv_sec) * 1000u +
                               static_cast<INT64U>(now.tv_usec) / 1000u);
}
