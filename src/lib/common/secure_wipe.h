// SPDX-License-Identifier: MIT
// Key material and passwords are wiped where they die, by a store the compiler may not drop.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

namespace torav {

inline void SecureWipe(void* data, std::size_t size) {
    if (data != nullptr && size != 0) ::explicit_bzero(data, size);
}

template <typename T, std::size_t N>
void SecureWipe(std::span<T, N> bytes) {
    SecureWipe(bytes.data(), bytes.size_bytes());
}

// Wipes a fixed-size buffer (a key, a password copy) when its scope ends, on every path.
template <typename T>
class WipeOnExit {
public:
    explicit WipeOnExit(T& object) : object_(object) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { SecureWipe(&object_, sizeof object_); }

private:
    T& object_;
};

}  // namespace torav
