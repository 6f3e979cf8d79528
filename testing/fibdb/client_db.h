// A test whose scenarios each run in a forked process bound as a client of the fixture's windows
// (the library's start-up state is process-wide).
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "fibdb/fibdb.h"
#include "fibdb/in_child.h"

namespace fib::testing {

class ClientDb : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    void run(const std::function<void()> &scenario) {
        in_child([&] {
            ASSERT_EQ(db_.enable_tries(), 0u);
            scenario();
        });
    }
    FibDb db_;
};

}  // namespace fib::testing
