// What the statistics sources share: the window gate, the L2TPv3 tunnel lookup, the link-type
// mapping, relaxed atomic access to counters that packet threads add to, and the print macro.
#pragma once

#include <cstdint>

#include "db/db_common.h"
#include "fib_debug.h"
#include "fib_stats.h"

namespace fib::stats {

using fib::db::protocol_of_pkt_proto;  // 12/30 IPv4, 19/32 IPv6, 13/35 MPLS, else common

constexpr uint32_t kDltEvents = 0;
constexpr uint32_t kDltErrors = FIB_DLT_ERRORS;
constexpr uint32_t kDltLib = 5;

// Counters in shared memory grow under other threads and processes: every access is atomic.
inline uint64_t load(const uint64_t *counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }
inline uint32_t load(const uint32_t *counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }
inline void store(uint64_t *counter, uint64_t value) { __atomic_store_n(counter, value, __ATOMIC_RELAXED); }

}  // namespace fib::stats

extern "C" {
// The window gate: 0 with the global window lock held, or the code that kept it closed.
zerkno fib_statistics_shm_lock(void);
void fib_statistics_shm_unlock(void);
// The L2TPv3 local tunnel of `ifh`, or null with *err set.
fib_l2tpv3_local_tunnel_st *fib_statistics_get_local_tunnel(uint32_t ifh, zerkno *err);
}

// A print under one debug type; the arguments are evaluated only when it is on.
#define STATS_SAY(dlt, proto, ...)                                                                     \
    do {                                                                                               \
        if (fib_debug_enabled(dlt)) {                                                                  \
            fib_dbgout_wrapper(dlt, proto, nullptr, nullptr, 0, fib_path_copy, __LINE__, __VA_ARGS__); \
        }                                                                                              \
    } while (0)
