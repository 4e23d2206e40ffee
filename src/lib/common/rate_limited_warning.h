// SPDX-License-Identifier: MIT
// A warning that a station on the segment can provoke at will (a frame with a wrong transaction
// id, a stray answer) must not fill the journal: each kind prints at most a few lines per second,
// and the first line after a quiet spell says how many were left out.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace torav {

class RateLimitedWarning {
public:
    // At most `burst` lines in any `periodMs` window.
    constexpr explicit RateLimitedWarning(std::uint32_t burst = 5, std::uint32_t periodMs = 1000)
        : burst_(burst), periodMs_(periodMs) {}

    // Prints the printf-style line to standard error (the line carries its own newline) unless
    // this kind already printed `burst` lines in the current window; returns whether it printed.
    bool Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Lines left out since the last printed one (for tests).
    std::uint32_t Suppressed() const { return suppressed_.load(std::memory_order_relaxed); }

private:
    const std::uint32_t burst_;
    const std::uint32_t periodMs_;
    std::atomic<std::uint64_t> windowStartMs_{0};
    std::atomic<std::uint32_t> printedInWindow_{0};
    std::atomic<std::uint32_t> suppressed_{0};
};

}  // namespace torav
