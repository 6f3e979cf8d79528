// Interface diversion: a small set of diverted handles, read without a lock on the packet path.
#include "plat/zumq.h"

#include <array>
#include <atomic>

#include "plat/testing_zumq.h"
#include "state.h"

namespace {

constexpr std::size_t kMaxDiverted = 64;
// Relaxed order is enough throughout, because each slot stands alone and no other data is
// published through it.
std::array<std::atomic<std::uint32_t>, kMaxDiverted> g_diverted{};  // 0: free slot
std::atomic<std::uint64_t> g_calls{0};

void clear_all() {
    for (auto &slot : g_diverted) {
        slot.store(0, std::memory_order_relaxed);
    }
    g_calls.store(0, std::memory_order_relaxed);
}

void hook_once() {
    // The static initialiser runs once per process, so repeated calls register clear_all a single
    // time; the comma expression merely yields a value to store.
    static const bool hooked = (plat::detail::add_reset_hook(clear_all), true);
    (void)hooked;
}

}  // namespace

extern "C" int zumq_interface_is_diverted(uint32_t ifhandle) {
    g_calls.fetch_add(1, std::memory_order_relaxed);
    // A free slot holds 0, so without this test handle 0 would match it. The call has already been
    // counted.
    if (ifhandle == 0) {
        return 0;
    }
    for (const auto &slot : g_diverted) {
        if (slot.load(std::memory_order_relaxed) == ifhandle) {
            return 1;
        }
    }
    return 0;
}

namespace plat::testing {

void set_interface_diverted(std::uint32_t ifhandle, bool diverted) {
    hook_once();
    if (ifhandle == 0) {
        return;
    }
    for (auto &slot : g_diverted) {
        if (slot.load(std::memory_order_relaxed) == ifhandle) {
            if (!diverted) {
                slot.store(0, std::memory_order_relaxed);
            }
            return;
        }
    }
    if (!diverted) {
        return;
    }
    for (auto &slot : g_diverted) {
        // A failed exchange overwrites expected with the slot's value, so it must be 0 again for
        // each slot.
        std::uint32_t expected = 0;
        if (slot.compare_exchange_strong(expected, ifhandle, std::memory_order_relaxed)) {
            return;
        }
    }
}

std::uint64_t interface_diverted_calls() { return g_calls.load(std::memory_order_relaxed); }

}  // namespace plat::testing
