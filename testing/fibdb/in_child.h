// Runs a test scenario in a forked process: the library's start-up state is process-wide, so a
// scenario that depends on it gets a process of its own. The child's failed expectations make
// it exit nonzero, which fails the test in the parent.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "plat/testing.h"

namespace fib::testing {

inline void in_child(const std::function<void()> &scenario) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        plat::testing::reset();
        scenario();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a scenario in the child failed (see its output above)";
}

}  // namespace fib::testing
