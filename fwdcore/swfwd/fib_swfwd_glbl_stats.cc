// The packet path's increment of the per-protocol global counters in the IPv4 and IPv6
// windows: one header fetch and one relaxed atomic add, no lock (readers subtract baselines
// and may see a count a few packets old). The header's pointer is the FIB manager's word: the add
// lands only when the live array lies whole in the window.
#include "db/fib_shm_span.h"
#include "fib_shm.h"
#include "fib_swfwd.h"

extern "C" {

void fib_statistics_upd_ip_glbl_stats(uint32_t link, uint32_t index) {
    uint32_t slot = 0;
    switch (link) {
        case 12:
        case 30:
            slot = FIB_PROTOCOL_IPV4;
            break;
        case 19:
        case 32:
            slot = FIB_PROTOCOL_IPV6;
            break;
        default:
            return;
    }
    if (index >= FIB_IP_GLBL_STATS_COUNT) {
        return;
    }
    fib_shm_ctx_st *ctx = fib::db::window_header(slot);
    if (ctx == nullptr) {
        return;
    }
    auto *live = static_cast<uint64_t *>(__atomic_load_n(&ctx->ip_counters, __ATOMIC_ACQUIRE));
    if (fib::db::window_holds(slot, live, FIB_IP_GLBL_STATS_COUNT * sizeof(uint64_t))) {
        __atomic_fetch_add(&live[index], 1, __ATOMIC_RELAXED);
    }
}

}  // extern "C"
