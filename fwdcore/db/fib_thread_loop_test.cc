// The FIB manager's event-loop thread body: it returns only when it cannot start; once started
// it runs the events and timers of its connection on its own thread until the thread ends
// (here, when the event manager ends a blocked loop on the test's request).
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "fib_ifh.h"
#include "plat/evm.h"
#include "plat/testing.h"
#include "plat/testing_evm.h"
#include "plat/testing_fault.h"

namespace {

class ThreadLoop : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        evm_ = event_manager_create();
        ASSERT_NE(evm_, nullptr);
    }
    void TearDown() override {
        event_manager_destroy(evm_);
        plat::testing::reset();
    }
    event_manager_st *evm_ = nullptr;
};

TEST_F(ThreadLoop, ReturnsWhenItCannotStart) {
    plat::testing::fail_call("event_conn_op", 1, 0x1234);
    EXPECT_EQ(fib_mgr_thread_loop(nullptr, evm_, 31), 0);
    const auto messages = plat::testing::catalogue_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].severity, 2);
    EXPECT_NE(messages[0].text.find("FIB thread fib_ipv6, initialization failed. Reason: connection open "
                                    "failed."),
              std::string::npos)
        << messages[0].text;
    EXPECT_NE(messages[0].text.find("(4660)"), std::string::npos) << messages[0].text;

    // Without its receive buffer the loop does not start either (and says nothing).
    plat::testing::reset();
    plat::testing::fail_fault("fib_mgr_thread_loop");
    EXPECT_EQ(fib_mgr_thread_loop(nullptr, evm_, 30), 0);
    EXPECT_TRUE(plat::testing::catalogue_messages().empty());
    EXPECT_EQ(plat::testing::evm_loop_counts(evm_).blocks, 0);
}

struct LoopThread {
    event_manager_st *evm;
    pthread_t thread{};
    std::atomic<bool> returned{false};

    static void *body(void *arg) {
        auto *self = static_cast<LoopThread *>(arg);
        fib_mgr_thread_loop(nullptr, self->evm, 32);
        self->returned = true;  // never reached: the loop only ends with its thread
        return nullptr;
    }
};

struct Seen {
    std::atomic<int> events{0};
    std::atomic<int> timers{0};
    std::atomic<bool> on_other_thread{true};
    std::atomic<pthread_t> loop{};  // set after the loop started, before any event is sent
};

void on_event(event_manager_st *, int, void *ctx) {
    auto *seen = static_cast<Seen *>(ctx);
    if (pthread_equal(pthread_self(), seen->loop.load()) == 0) {
        seen->on_other_thread = false;
    }
    seen->events.fetch_add(1);
}

void on_timer(event_timer_st *, void *ctx) { static_cast<Seen *>(ctx)->timers.fetch_add(1); }

template <class Pred>
bool wait_for(Pred pred) {
    for (int i = 0; i < 1000 && !pred(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

TEST_F(ThreadLoop, RunsEventsAndTimersOnItsThreadUntilTheThreadEnds) {
    // An open connection answers "already open" and the loop still starts.
    for (const bool opened_before : {false, true}) {
        SCOPED_TRACE(opened_before);
        event_manager_destroy(evm_);
        evm_ = event_manager_create();
        ASSERT_NE(evm_, nullptr);
        if (opened_before) {
            ASSERT_EQ(event_conn_op(evm_, EVENT_CONN_OP_OPEN), 0u);
        }
        Seen seen;
        event_async_desc_st desc{};
        ASSERT_EQ(event_async_attach_event(evm_, 0, on_event, &seen, &desc), 0);
        event_timer_st *timer = event_timer_create(evm_, on_timer, &seen);
        ASSERT_NE(timer, nullptr);
        // The first block is interrupted: the loop blocks again without dispatching.
        plat::testing::fail_call("event_block", 1, EINTR);

        LoopThread loop{evm_};
        ASSERT_EQ(pthread_create(&loop.thread, nullptr, LoopThread::body, &loop), 0);
        seen.loop = loop.thread;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(event_send_async(nullptr, &desc, i), 0);
        }
        EXPECT_TRUE(wait_for([&] { return seen.events.load() == 3; }));
        event_timer_start(timer, 100);
        plat::testing::evm_clock_advance(100);
        EXPECT_TRUE(wait_for([&] { return seen.timers.load() == 1; }));

        plat::testing::evm_end_blocking(evm_);
        ASSERT_EQ(pthread_join(loop.thread, nullptr), 0);
        EXPECT_FALSE(loop.returned.load());
        EXPECT_TRUE(seen.on_other_thread.load()) << "handlers run on the loop's thread";
        EXPECT_TRUE(plat::testing::catalogue_messages().empty());
        const plat::testing::EvmLoopCounts counts = plat::testing::evm_loop_counts(evm_);
        EXPECT_EQ(counts.opens, opened_before ? 2 : 1);
        EXPECT_GE(counts.dispatches, 2);
        // Every block but the interrupted one and the one that ended the thread was dispatched.
        EXPECT_EQ(counts.blocks, counts.dispatches + 2);
        event_timer_destroy(timer);
    }
}

}  // namespace
