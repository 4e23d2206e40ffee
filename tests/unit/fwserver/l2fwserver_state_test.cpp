// SPDX-License-Identifier: MIT
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "l2fwserver.h"
#include "l2fwserver_private.h"

namespace {

// Joins the operation's thread, then reports the state the operation was left in.
t_l2fwserverState WaitEnded() {
    EXPECT_EQ(L2FwServerWait(), L2FWSERVER_ERROR_NONE);
    return L2FwServerStateGet();
}

// Only the defined test modes are accepted: 3 and -1 are refused and the earlier ABORT_FILE stays.
// DISABLED is then set again so later operations run without a test mode.
TEST(FwServerSettings, RefusesOutOfRangeValuesAndKeepsThePrevious) {
    EXPECT_EQ(L2FwServerTestModeSet(L2FWSERVER_TEST_MODE_ABORT_FILE), L2FWSERVER_ERROR_NONE);
    EXPECT_EQ(L2FwServerTestModeSet(static_cast<t_l2fwserverTestMode>(3)), L2FWSERVER_ERROR_BAD_ARGS);
    EXPECT_EQ(L2FwServerTestModeSet(static_cast<t_l2fwserverTestMode>(-1)), L2FWSERVER_ERROR_BAD_ARGS);
    EXPECT_EQ(torav::fwserver::TestMode(), L2FWSERVER_TEST_MODE_ABORT_FILE);
    EXPECT_EQ(L2FwServerTestModeSet(L2FWSERVER_TEST_MODE_DISABLED), L2FWSERVER_ERROR_NONE);

    // VLAN id 4095 and priority 8 are refused, and the 100 / 5 setting is kept, packed as 5 * 8192
    // + 100. The same out-of-range id and priority are accepted when the VLAN is turned off.
    EXPECT_EQ(L2FwServerVLANConfigure(TRUE, 100, 5), L2FWSERVER_ERROR_NONE);
    EXPECT_EQ(L2FwServerVLANConfigure(TRUE, 4095, 0), L2FWSERVER_ERROR_BAD_ARGS);
    EXPECT_EQ(L2FwServerVLANConfigure(TRUE, 1, 8), L2FWSERVER_ERROR_BAD_ARGS);
    const auto vlan = torav::fwserver::Vlan();
    EXPECT_TRUE(vlan.enabled);
    EXPECT_EQ(vlan.tci, 5 * 8192 + 100);
    EXPECT_EQ(L2FwServerVLANConfigure(FALSE, 4095, 9), L2FWSERVER_ERROR_NONE);
    EXPECT_FALSE(torav::fwserver::Vlan().enabled);
}

// The flash-erase and Osup timeouts are set in seconds and read back in milliseconds; the
// retransmission timeout is in milliseconds both ways. The last three calls set longer values so
// later operations do not run with these short ones.
TEST(FwServerSettings, TimeoutUnits) {
    L2FwServerUpgradeFlashEraseTimeoutSet(10);
    L2FwServerUpgradeOsupTimeoutSet(3);
    L2FwServerUpgradeRetransmissionTimeoutSet(10);
    EXPECT_EQ(torav::fwserver::FlashEraseTimeoutMs(), 10000u);
    EXPECT_EQ(torav::fwserver::OsupTimeoutMs(), 3000u);
    EXPECT_EQ(torav::fwserver::RetransmissionTimeoutMs(), 10u);
    L2FwServerUpgradeFlashEraseTimeoutSet(360);
    L2FwServerUpgradeOsupTimeoutSet(20);
    L2FwServerUpgradeRetransmissionTimeoutSet(500);
}

// The six bytes are copied at the call, so changing chip[0] afterwards leaves the filter's first
// byte at 1; passing null removes the filter.
TEST(FwServerSettings, ChipIdIsCopied) {
    INT8U chip[6] = {1, 2, 3, 4, 5, 6};
    L2FwServerEthBootChipIdSet(chip);
    chip[0] = 9;  // the caller's buffer may change or go away
    ASSERT_TRUE(torav::fwserver::ChipIdFilter());
    EXPECT_EQ((*torav::fwserver::ChipIdFilter())[0], 1);
    L2FwServerEthBootChipIdSet(nullptr);
    EXPECT_FALSE(torav::fwserver::ChipIdFilter());
}

// Operations that end before touching the wire: the thread, state and join rules.
TEST(FwServerOperation, StartEndsInErrorAndJoinsOnce) {
    // Empty or null paths are refused before any thread starts.
    EXPECT_EQ(L2FwServerUpgradeStart("", "lo", 1, nullptr), L2FWSERVER_ERROR_BAD_ARGS);
    EXPECT_EQ(L2FwServerUpgradeStart(nullptr, "lo", 1, nullptr), L2FWSERVER_ERROR_BAD_ARGS);
    EXPECT_EQ(L2FwServerEthBootStart("", "/x", "lo", 1), L2FWSERVER_ERROR_BAD_ARGS);

    // A missing file still starts the operation: the thread then fails to open it and leaves state
    // ERROR with error OPENING_FILE.
    ASSERT_EQ(L2FwServerUpgradeStart("/nonexistent/fw.bin", "lo", 1, nullptr), L2FWSERVER_ERROR_NONE);
    EXPECT_EQ(WaitEnded(), L2FWSERVER_STATE_ERROR);
    EXPECT_EQ(L2FwServerErrorGet(), L2FWSERVER_ERROR_OPENING_FILE);
    // Joining again is harmless, and a finished operation does not block the next start even when
    // nobody joined it.
    EXPECT_EQ(L2FwServerWait(), L2FWSERVER_ERROR_NONE);
    // Polled rather than joined: the next start must still succeed even though this thread was
    // never joined.
    ASSERT_EQ(L2FwServerEthBootStart("/nonexistent/loader", "/nonexistent/fw", "lo", 1), L2FWSERVER_ERROR_NONE);
    while (L2FwServerStateGet() != L2FWSERVER_STATE_ERROR) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(L2FwServerUpgradeStart("/nonexistent/fw.bin", "lo", 1, nullptr), L2FWSERVER_ERROR_NONE);
    EXPECT_EQ(WaitEnded(), L2FWSERVER_STATE_ERROR);
}

// A stop issued while nothing runs must not carry over to the next start.
TEST(FwServerOperation, StopBeforeStartDoesNotCancelTheNext) {
    L2FwServerStop();
    // An existing regular file on an interface that does not exist: the failure is the interface's,
    // not a cancellation.
    ASSERT_EQ(L2FwServerUpgradeStart("/proc/self/exe", "nosuchif0", 1, nullptr), L2FWSERVER_ERROR_NONE);
    EXPECT_EQ(WaitEnded(), L2FWSERVER_STATE_ERROR);
    EXPECT_EQ(L2FwServerErrorGet(), L2FWSERVER_ERROR_ETH_IF_MAC);
}

}  // namespace
