/*
 * Supplies a nanosecond timestamp, from the system's monotonic clock or from a script set by a
 * test. While the script is on, each read returns the current value and advances it by the step.
 */
#include "plat/fts.h"

#include <atomic>
#include <ctime>

#include "plat/testing_fts.h"

namespace {

// A test's clock: while set, every read answers `value` and moves it on by `step`.
std::atomic<bool> scripted{false};
std::atomic<std::uint64_t> value{0};
std::atomic<std::int64_t> step{0};

}  // namespace

extern "C" uint64_t fts_get_stamp_fast(void) {
    if (scripted.load(std::memory_order_relaxed)) {
        return value.fetch_add(static_cast<std::uint64_t>(step.load(std::memory_order_relaxed)),
                               std::memory_order_relaxed);
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

namespace plat::testing {

// After set_fast_stamp(1000, 5) the reads give 1000, 1005, 1010. A negative step also works: its
// unsigned form wraps around, so adding it subtracts.
void set_fast_stamp(std::uint64_t ns, std::int64_t step_ns) {
    scripted.store(false, std::memory_order_relaxed);
    value.store(ns, std::memory_order_relaxed);
    step.store(step_ns, std::memory_order_relaxed);
    scripted.store(true, std::memory_order_relaxed);
}

void clear_fast_stamp() { scripted.store(false, std::memory_order_relaxed); }

}  // namespace plat::testing
