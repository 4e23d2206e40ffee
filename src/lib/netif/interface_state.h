// SPDX-License-Identifier: MIT
// What the kernel says of one interface before a command uses it: whether it exists, is up, is the
// loopback, and its MTU. One query for the server's checks and toravctl's.
#pragma once

#include <string_view>

namespace torav {

struct InterfaceState {
    bool exists = false;
    bool up = false;
    bool loopback = false;
    int mtu = 0;  // 0 when it could not be read
};

InterfaceState InterfaceStateGet(std::string_view name);

}  // namespace torav
