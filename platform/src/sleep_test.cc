/*
 * Checks the sleep counters in instant mode and the actual waiting in real mode, both against the
 * steady clock.
 */
#include "plat/sleep.h"

#include <gtest/gtest.h>

#include <chrono>

#include "plat/testing_sleep.h"

namespace {

TEST(Sleep, InstantModeCountsWhatWasAskedAndReturnsAtOnce) {
    plat::testing::set_sleep_instant(true);
    plat::testing::reset_sleeps();
    const auto start = std::chrono::steady_clock::now();
    plat_sleep(2);
    plat_usleep(1500);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // 2 s give 2000000 and the second call adds 1500.
    EXPECT_EQ(plat::testing::slept_usec(), 2001500u);
    EXPECT_EQ(plat::testing::sleep_calls(), 2u);
}

TEST(Sleep, RealModeWaits) {
    plat::testing::set_sleep_instant(false);
    const auto start = std::chrono::steady_clock::now();
    plat_usleep(20000);
    // Only a lower bound is checked, since a loaded machine may wake the thread later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
