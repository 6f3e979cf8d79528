/*
 * Counts each requested sleep and then either performs it or skips it. Both C entry points convert
 * to microseconds and go through wait_usec, which adds to two process-wide counters before it
 * looks at the mode. The mode is read from PLAT_SLEEP_INSTANT at the first sleep, unless
 * set_sleep_instant has chosen one by then.
 */
#include "plat/sleep.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "plat/testing_sleep.h"

namespace {

std::atomic<int> instant{-1};  // -1: not decided yet (read the environment once)
std::atomic<std::uint64_t> total_usec{0};
std::atomic<std::uint64_t> calls{0};

bool is_instant() {
    int v = instant.load(std::memory_order_relaxed);
    if (v < 0) {
        const char *env = std::getenv("PLAT_SLEEP_INSTANT");
        v = env != nullptr && std::strcmp(env, "1") == 0 ? 1 : 0;
        int expected = -1;
        // Exchanges only from -1, so a set_sleep_instant that slips in after the load above keeps
        // its choice, and the reload picks it up.
        instant.compare_exchange_strong(expected, v);
        v = instant.load(std::memory_order_relaxed);
    }
    return v == 1;
}

void wait_usec(std::uint64_t usec) {
    total_usec.fetch_add(usec, std::memory_order_relaxed);
    calls.fetch_add(1, std::memory_order_relaxed);
    if (is_instant()) {
        return;
    }
    timespec ts{static_cast<time_t>(usec / 1000000), static_cast<long>(usec % 1000000) * 1000};
    // An interrupted nanosleep stores the time left in ts, so the next round waits only for the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace

// Widened before the multiplication, because 4295 seconds in microseconds already exceeds 32 bits.
extern "C" void plat_sleep(unsigned seconds) { wait_usec(std::uint64_t{seconds} * 1000000); }

extern "C" void plat_usleep(unsigned long usec) { wait_usec(usec); }

namespace plat::testing {

void set_sleep_instant(bool on) { instant.store(on ? 1 : 0, std::memory_order_relaxed); }
std::uint64_t slept_usec() { return total_usec.load(std::memory_order_relaxed); }
std::uint64_t sleep_calls() { return calls.load(std::memory_order_relaxed); }
void reset_sleeps() {
    total_usec.store(0, std::memory_order_relaxed);
    calls.store(0, std::memory_order_relaxed);
}

}  // namespace plat::testing
