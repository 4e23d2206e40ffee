// SPDX-License-Identifier: MIT
// Exchange numbers that a station on the segment cannot predict: drawn from the kernel's random
// source, never from a counter or an unseeded generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torav {

// Fills `out` from getrandom(2). Never fails: it waits for the pool at boot and retries on EINTR;
// should the call be missing, it reads /dev/urandom, and only if that too fails does it abort
// (an exchange number must never silently become predictable).
void RandomFill(std::span<std::uint8_t> out);

template <typename T>
T RandomValue() {
    T value{};
    RandomFill({reinterpret_cast<std::uint8_t*>(&value), sizeof value});
    return value;
}

}  // namespace torav
