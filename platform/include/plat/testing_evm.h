// Test controls of the event manager: the timers' clock is moved by hand; a thread's event
// loop is ended on request and counted.
#pragma once

#include <cstdint>

#include "fwd_export.h"
#include "plat/evm.h"

namespace plat::testing {

// Moves the timers' clock forward; due timers run at the next event_dispatch.
FWD_EXPORT void evm_clock_advance(std::uint64_t ms);

// The next event_block on this manager's connection (or the one waiting now) ends its thread
// with pthread_exit; the request is used up by that. Never for a test's main thread.
FWD_EXPORT void evm_end_blocking(event_manager_st *evm);

struct EvmLoopCounts {
    int opens;       // event_conn_op open calls (accepted or not)
    int blocks;      // event_block calls
    int dispatches;  // zu_event_dispatch calls
};
FWD_EXPORT EvmLoopCounts evm_loop_counts(event_manager_st *evm);

}  // namespace plat::testing
