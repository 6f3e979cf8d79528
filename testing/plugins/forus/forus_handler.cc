// A for-us handler library for the tests: answers the verdict of its context (forus_handler.h).
// forus_block waits until the test releases it, to hold a dispatch in flight.
#include "forus_handler.h"

#include <sched.h>

#include <mutex>

#include "plat/pak.h"

namespace {

forus_testing::HandlerState g_state;
std::mutex g_last_mu;  // packet threads of a test call the handlers at once

int answer(fib_forus_switch_args_st *args) {
    {
        std::lock_guard lock(g_last_mu);
        g_state.last = *args;
    }
    g_state.result_seen.store(*args->result);
    g_state.calls.fetch_add(1);
    const auto trim = static_cast<std::uint32_t>(args->context >> 32 & 0xff);
    if (trim != 0) {
        pak_wirepath_trim_head(args->pak, trim);
    }
    if ((args->context >> 40 & 1) != 0 && args->next != nullptr) {
        *args->next = g_state.next_to_set;
    }
    return static_cast<int>(static_cast<std::uint32_t>(args->context));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) forus_testing::HandlerState *forus_state() { return &g_state; }

__attribute__((visibility("default"))) int forus_verdict(fib_forus_switch_args_st *args) {
    return answer(args);
}

__attribute__((visibility("default"))) int forus_other(fib_forus_switch_args_st *args) {
    return answer(args);
}

__attribute__((visibility("default"))) int forus_block(fib_forus_switch_args_st *args) {
    g_state.blocked.fetch_add(1);
    while (!g_state.release.load()) {
        sched_yield();
    }
    g_state.blocked.fetch_sub(1);
    return answer(args);
}

}  // extern "C"
