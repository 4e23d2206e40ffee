// SPDX-License-Identifier: MIT
#include "rate_limited_warning.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using torav::RateLimitedWarning;

// A flood prints the burst and counts the rest; after the window the count is reported once.
TEST(RateLimitedWarning, PrintsTheBurstThenCountsWhatItLeftOut) {
    RateLimitedWarning warning(3, 50);
    testing::internal::CaptureStderr();
    int printed = 0;
    for (int i = 0; i < 1000; ++i) printed += warning.Print("Warning: line %d\n", i) ? 1 : 0;
    EXPECT_EQ(printed, 3);
    EXPECT_EQ(warning.Suppressed(), 997u);
    ::usleep(60 * 1000);
    EXPECT_TRUE(warning.Print("Warning: after\n"));
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "Warning: line 0\nWarning: line 1\nWarning: line 2\n"
              "Warning: 997 similar lines left out\nWarning: after\n");
    EXPECT_EQ(warning.Suppressed(), 0u);
}
