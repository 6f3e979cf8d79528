// The event manager: asynchronous events from this and another process, detach, timers on the
// hand-moved clock.
#include "plat/evm.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "plat/testing_evm.h"

namespace {

// Passed as ctx to both handlers; kinds keeps arrival order, which the test compares.
struct Got {
    std::vector<int> kinds;
    int timers = 0;
};

void on_event(event_manager_st *, int kind, void *ctx) { static_cast<Got *>(ctx)->kinds.push_back(kind); }
void on_timer(event_timer_st *, void *ctx) { ++static_cast<Got *>(ctx)->timers; }

TEST(EventManager, AsyncEventsFromAnyProcess) {
    event_manager_st *evm = event_manager_create();
    ASSERT_NE(evm, nullptr);
    Got got;
    event_async_desc_st desc{};
    ASSERT_EQ(event_async_attach_event(evm, 128, on_event, &got, &desc), 0);
    EXPECT_EQ(event_dispatch(evm, 0), 0);
    ASSERT_EQ(event_send_async(evm, &desc, 3), 0);
    // The child sends with a null manager, using only the description it inherited. _exit keeps it
    // from running the parent's test teardown and exit handlers.
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(event_send_async(nullptr, &desc, 7) == 0 ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child before dispatching guarantees both datagrams are queued, so one
    // dispatch runs two handlers, kind 3 before kind 7.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(event_dispatch(evm, 1000), 2);
    EXPECT_EQ(got.kinds, (std::vector<int>{3, 7}));
    // A detached event is dropped; a description that names nothing is refused.
    ASSERT_EQ(event_async_detach_event(evm, &desc), 0);
    EXPECT_EQ(event_async_detach_event(evm, &desc), -1);
    // The send itself succeeds because the manager's socket is still bound; the dispatch then
    // finds no handler for the id and counts 0.
    ASSERT_EQ(event_send_async(evm, &desc, 1), 0);
    EXPECT_EQ(event_dispatch(evm, 100), 0);
    event_async_desc_st bad{};
    EXPECT_EQ(event_send_async(evm, &bad, 1), -1);
    EXPECT_EQ(event_async_attach_event(evm, 1, nullptr, nullptr, &desc), -1);
    event_manager_destroy(evm);
}

// The clock is shared by the process and may not be at 0 here, so the test relies only on
// distances: 99 ms after the start is too early, 100 ms is due.
TEST(EventManager, TimersRunWhenTheClockPassesThem) {
    event_manager_st *evm = event_manager_create();
    ASSERT_NE(evm, nullptr);
    Got got;
    event_timer_st *t = event_timer_create(evm, on_timer, &got);
    ASSERT_NE(t, nullptr);
    event_timer_start(t, 100);
    plat::testing::evm_clock_advance(99);
    EXPECT_EQ(event_dispatch(evm, 0), 0);
    plat::testing::evm_clock_advance(1);
    EXPECT_EQ(event_dispatch(evm, 0), 1);
    EXPECT_EQ(event_dispatch(evm, 0), 0);  // once per start
    event_timer_start(t, 10);
    event_timer_stop(t);
    // Well past the 10 ms delay, so only the stop can explain that nothing runs.
    plat::testing::evm_clock_advance(50);
    EXPECT_EQ(event_dispatch(evm, 0), 0);
    EXPECT_EQ(got.timers, 1);
    event_timer_destroy(t);
    event_manager_destroy(evm);
}

}  // namespace
