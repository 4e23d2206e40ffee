// SPDX-License-Identifier: MIT
#include "rate_limited_warning.h"

#include <time.h>

#include <cstdio>

namespace torav {

namespace {

std::uint64_t MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Print takes a stored start of 0 to mean that no window has opened yet.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

bool RateLimitedWarning::Print(const char* format, ...) {
    const std::uint64_t now = MonotonicMs();
    std::uint64_t start = windowStartMs_.load(std::memory_order_relaxed);
    // Unsigned difference of two monotonic readings; with periodMs 1000, a start of 5000 and now
    // 6000, a new window opens.
    if (start == 0 || now - start >= periodMs_) {
        // A new window: whoever wins the exchange resets the count; a loser just counts in it.
        if (windowStartMs_.compare_exchange_strong(start, now, std::memory_order_relaxed))
            printedInWindow_.store(0, std::memory_order_relaxed);
    }
    // Every call counts, dropped ones too. With burst 5, the sixth call in a window sees 5 and is
    // dropped.
    if (printedInWindow_.fetch_add(1, std::memory_order_relaxed) >= burst_) {
        suppressed_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The exchange hands the dropped count to exactly one printing call, even when several threads
    // print at once.
    const std::uint32_t leftOut = suppressed_.exchange(0, std::memory_order_relaxed);
    if (leftOut != 0) std::fprintf(stderr, "Warning: %u similar lines left out\n", leftOut);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    return true;
}

}  // namespace torav
