// The kill-point report checks every kill-point test makes, for GoogleTest programs.
#pragma once

#include "killpoint.h"

#include <gtest/gtest.h>

#include <cstdio>

// Skips the test when ptrace is not available; else prints one line of the report's counts
// under `label` and expects no broken kill point, kill points both with the operation there and
// without it, and no block left held by no one except by a kill while the writer held the
// allocator's own lock. A macro: the skip returns from the test.
#define KILLPOINT_EXPECT_SOUND(report, label)                                                   \
    do {                                                                                        \
        const ::killpoint::KillPointReport &kp_report_ = (report);                              \
        if (!kp_report_.skipped.empty()) {                                                      \
            GTEST_SKIP() << kp_report_.skipped;                                                 \
        }                                                                                       \
        std::printf("%s: %s\n", std::string(label).c_str(),                                     \
                    ::killpoint::summary(kp_report_).c_str());                                  \
        std::fflush(stdout);                                                                    \
        EXPECT_EQ(kp_report_.broken, 0) << kp_report_.first_fault;                              \
        EXPECT_GT(kp_report_.applied, 0);                                                       \
        EXPECT_GT(kp_report_.absent, 0);                                                        \
        EXPECT_EQ(kp_report_.leaky_outside_allocator, 0)                                        \
            << "kill points that left a block held by no one outside the allocator's lock";      \
    } while (0)
