#include "plat/libc_globals.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> g_calls{0};
}  // namespace

// Nothing to set up on Linux: the call is counted, so that a library's constructor shows.
extern "C" void _init_libc_globals(void) { g_calls.fetch_add(1, std::memory_order_relaxed); }

namespace plat::testing {
std::uint64_t libc_globals_init_calls() { return g_calls.load(std::memory_order_relaxed); }
}  // namespace plat::testing
