/*
 * Answers small platform questions from per-thread data, the capability record and the reset
 * clock, with a fallback value or false when the source has no answer.
 */
#include "db/db_common.h"

#include <atomic>

#include "fib_client.h"
#include "fib_shm.h"

namespace fib::db {

uint32_t thread_protocol() {
    const fib_per_thread_data_st *thread = fib_get_per_thread_data();
    return thread != nullptr ? thread->protocol : FIB_PROTOCOL_COMMON;
}

uint8_t forwarding_stages() {
    static std::atomic<uint8_t> cached{0};
    uint8_t stages = cached.load(std::memory_order_relaxed);
    // Zero doubles as "not known yet", so it is not kept and the next call asks again.
    if (stages == 0) {
        if (const void *caps = fib_cl_get_platform_capabilities(); caps != nullptr) {
            stages = word_at<uint8_t>(caps, 10);
            cached.store(stages, std::memory_order_relaxed);
        }
    }
    return stages;
}

bool age_to_wall_ms(uint64_t age_ms, uint64_t *wall_ms) {
    *wall_ms = fib_shm_get_abs_ts_since_reset(age_ms);
    return *wall_ms != 0;
}

}  // namespace fib::db
