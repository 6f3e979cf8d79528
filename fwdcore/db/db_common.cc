#include "db/db_common.h"

#include "fib_shm.h"

namespace fib::db {

uint32_t thread_protocol() {
    const fib_per_thread_data_st *thread = fib_get_per_thread_data();
    return thread != nullptr ? thread->protocol : FIB_PROTOCOL_COMMON;
}

bool age_to_wall_ms(uint64_t age_ms, uint64_t *wall_ms) {
    *wall_ms = fib_shm_get_abs_ts_since_reset(age_ms);
    return *wall_ms != 0;
}

}  // namespace fib::db
