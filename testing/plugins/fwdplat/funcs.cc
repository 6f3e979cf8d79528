// The functions plug-in of the platform for tests (see testing/plugins/fwdplat.h). Variants:
// FWDPLAT_FUNCS_LBA (load balancing only), FWDPLAT_FUNCS_FULL (also the non-preferred
// load-info choice and the fast-flow context size), FWDPLAT_FUNCS_NO_LBA (the size only).
#include <atomic>
#include <cstdint>

#include "fib_plat_funcs.h"
#include "fib_proto_ops.h"
#include "fwdplat.h"

// Gives tests a load-balancing slot whose answer can be worked out by hand or dictated in advance.
// The control functions write file-wide atomics and the slot functions read them, so a setting
// stays in force for later calls until it is changed or reset. Each variant exports all the
// controls, even where it has no slot function that reads their values.
#define FWDPLAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Any negative value means that no index is scripted, and the slot then derives one from the
// tuple's key.
std::atomic<int64_t> g_index{-1};
std::atomic<uint32_t> g_rc{0};
std::atomic<uint64_t> g_lba_calls{0};
std::atomic<uint32_t> g_non_preferred{1};

// The deterministic key of a tuple; false for a protocol id the slot does not know.
[[maybe_unused]] bool key_of(uint32_t pkt_proto_id, const fib_lb_tuple_st *t, uint32_t *key) {
    switch (pkt_proto_id) {
        case 12:
        case 30:
            *key = t->addr.v4.src + t->addr.v4.dst + t->flt_router_id;
            return true;
        case 19:
        case 32: {
            uint32_t sum = 0;
            for (int i = 0; i < 16; ++i) {
                sum += t->addr.v6.src[i] + t->addr.v6.dst[i];
            }
            *key = sum;
            return true;
        }
        // A non-zero el_enabled selects the entropy label, otherwise the label in addr is the key:
        // label 1005 with max_idx 10 gives index 5.
        case 13:
        case 35:
            *key = t->el_enabled != 0 ? t->entropy_label : t->addr.flm_label;
            return true;
        default:
            return false;
    }
}

}  // namespace

FWDPLAT_EXPORT void fwdplat_funcs_reset(void) {
    g_index.store(-1);
    g_rc.store(0);
    g_lba_calls.store(0);
    g_non_preferred.store(1);
}

FWDPLAT_EXPORT void fwdplat_funcs_set_lba(int64_t index, uint32_t rc) {
    g_index.store(index);
    g_rc.store(rc);
}

FWDPLAT_EXPORT uint64_t fwdplat_funcs_lba_calls(void) { return g_lba_calls.load(); }

FWDPLAT_EXPORT void fwdplat_funcs_set_non_preferred(uint32_t value) { g_non_preferred.store(value); }

#if defined(FWDPLAT_FUNCS_LBA) || defined(FWDPLAT_FUNCS_FULL)
FWDPLAT_EXPORT zerkno fib_platform_func_lba(uint32_t pkt_proto_id, fib_lb_tuple_st *tuple, uint32_t, uint32_t,
                                            uint32_t max_idx, uint32_t *hash) {
    // Counted before the arguments are checked, so rejected calls show in fwdplat_funcs_lba_calls
    // too.
    g_lba_calls.fetch_add(1, std::memory_order_relaxed);
    uint32_t key = 0;
    if (tuple == nullptr || hash == nullptr || !key_of(pkt_proto_id, tuple, &key)) {
        return 0x4ff40200u;
    }
    // Must come before the modulo below, which would divide by zero. The scripted return code is
    // not used on this path.
    if (max_idx == 0) {
        *hash = 0;
        return 22;
    }
    // A scripted index of 11 with max_idx 8 gives 3; unscripted, a v4 key of 10 + 20 + 3 = 33
    // gives 1. The index is written even when the scripted return code is an error.
    const int64_t scripted = g_index.load(std::memory_order_relaxed);
    *hash = scripted >= 0 ? static_cast<uint32_t>(scripted % max_idx) : key % max_idx;
    return g_rc.load(std::memory_order_relaxed);
}
#endif

#ifdef FWDPLAT_FUNCS_FULL
FWDPLAT_EXPORT zerkno fib_platform_filter_loadinfo_choice(uint32_t, uint32_t *non_preferred) {
    if (non_preferred != nullptr) {
        *non_preferred = g_non_preferred.load();
    }
    return 0;
}
#endif

#if defined(FWDPLAT_FUNCS_FULL) || defined(FWDPLAT_FUNCS_NO_LBA)
FWDPLAT_EXPORT int64_t fib_platform_get_fast_flow_ctx_size(void) { return 64; }
#endif
