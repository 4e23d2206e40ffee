// SPDX-License-Identifier: MIT
// Completion of an exchange in the raw-socket build: a condition variable.
#include <chrono>

#include "LCMP_comm_private.h"

namespace torav::lcmp {

ExchangeCompletion::ExchangeCompletion() = default;
ExchangeCompletion::~ExchangeCompletion() = default;

bool ExchangeCompletion::Usable() const { return true; }

void ExchangeCompletion::Signal() {
    {
        std::lock_guard lock(mutex_);
        complete_ = true;
    }
    completed_.notify_all();
}

bool ExchangeCompletion::Done() {
    std::lock_guard lock(mutex_);
    return complete_;
}

bool ExchangeCompletion::Wait(INT32U timeoutMs) {
    std::unique_lock lock(mutex_);
    return completed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return complete_; });
}

}  // namespace torav::lcmp
