// Tests set the calling thread's protocol the way the FIB manager does: a per-thread record
// under the library's thread key.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "fib_shm.h"

namespace fib::db {

// Protocol 3 (or any value above 1 that a test wants as "none") with `none` leaves the
// thread without a record.
inline void set_thread_protocol_for_test(uint32_t protocol, bool none_above_ipv6 = false) {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, nullptr);
        fib_set_thread_key(k);
        return k;
    }();
    static thread_local fib_per_thread_data_st record{};
    record.protocol = protocol;
    const bool no_record =
        protocol == FIB_PROTOCOL_COMMON || (none_above_ipv6 && protocol > FIB_PROTOCOL_IPV6);
    pthread_setspecific(key, no_record ? nullptr : &record);
}

}  // namespace fib::db
