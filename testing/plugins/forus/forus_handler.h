// What the for-us test handlers share with their tests: a handler answers the verdict held in
// the low 32 bits of its context, after moving the packet's data start forward by the number
// of bytes in bits 32-39 (the packet's head trimmed) and, when bit 40 is set, setting the next
// node to the one the test gave. Each library keeps its own state, found with dlsym.
#pragma once

#include <atomic>
#include <cstdint>

#include "fib_forus.h"

namespace forus_testing {

constexpr std::uint64_t context(std::uint32_t verdict, std::uint8_t trim = 0, bool set_next = false) {
    return std::uint64_t{verdict} | std::uint64_t{trim} << 32 | (set_next ? std::uint64_t{1} << 40 : 0);
}

struct HandlerState {
    std::atomic<int> calls;                  // calls of any handler of the library
    std::atomic<int> blocked;                // callers of forus_block waiting now
    std::atomic<bool> release;               // lets forus_block return
    std::atomic<std::uint32_t> result_seen;  // the result word a handler found (0 expected)
    fib_forus_switch_args_st last;           // the last call's arguments
    wirepath_node_st *next_to_set;           // set through args->next when the context asks
};

using StateFn = HandlerState *(*)();

}  // namespace forus_testing
