/*
 * Adds one atomically; fetch_add yields the old value, hence the +1.
 */
#include "plat/atomic.h"

#include <atomic>

extern "C" uint32_t atomic_inc(uint32_t *value) {
    return std::atomic_ref<uint32_t>(*value).fetch_add(1, std::memory_order_acq_rel) + 1;
}
