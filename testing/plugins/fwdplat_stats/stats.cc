// The platform's statistics plug-in for tests (fwdplat_stats.h): scripted answers, recorded
// calls and a hook run inside each entry point.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "fwdplat_stats.h"

// C linkage keeps each name unmangled, so the loader's lookup by plain name finds it. Default
// visibility exports it even from a library built with hidden symbols.
#define FWDPLAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kKept = 64;

// Guards all the globals below. It is not recursive, so nothing that holds it may call a hook or
// another exported function of this library.
std::mutex g_mutex;
uint32_t g_rc[FWDPLAT_STATS_ENTRIES];
uint32_t g_unlock_flag;
fwdplat_stats_hook_fn g_hook;
void *g_hook_arg;
fwdplat_stats_call_st g_calls[kKept];
// Counts every call since the last reset, kept or not, so it can pass kKept and must be clamped
// before it indexes g_calls.
size_t g_count;

// Records the call, runs the hook (outside the plug-in's lock), answers the scripted code.
uint32_t record(const fwdplat_stats_call_st &call) {
    fwdplat_stats_hook_fn hook = nullptr;
    void *arg = nullptr;
    uint32_t rc = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_count < kKept) {
            g_calls[g_count] = call;
        }
        // Counted even when the array is full: the 65th call is not stored but still raises the
        // total.
        ++g_count;
        hook = g_hook;
        arg = g_hook_arg;
        rc = g_rc[call.entry];
    }
    // The lock is free here, so a hook may call the setters or fwdplat_stats_calls without
    // deadlock. The answer was already copied, so a code the hook scripts takes effect from the
    // next call on.
    if (hook != nullptr) {
        hook(call.entry, arg);
    }
    return rc;
}

// In the partial variant every caller is compiled out, hence maybe_unused.
[[maybe_unused]] fwdplat_stats_call_st paths_call(uint32_t entry, void **areas, const uint32_t *types, uint32_t count,
                                 void *ctx) {
    fwdplat_stats_call_st c{};
    c.entry = entry;
    c.count = count;
    c.ctx = ctx;
    // Tells a null array from an array of null pointers; both leave null in `areas`.
    c.pd_null = areas == nullptr ? 1 : 0;
    // With count 6, c.count says 6 but only the first 4 areas and types are copied.
    for (uint32_t i = 0; i < count && i < FWDPLAT_STATS_KEPT; ++i) {
        c.areas[i] = areas != nullptr ? areas[i] : nullptr;
        c.types[i] = types != nullptr ? types[i] : 0;
    }
    return c;
}

fwdplat_stats_call_st area_call(uint32_t entry, void *area, void *ctx) {
    fwdplat_stats_call_st c{};
    c.entry = entry;
    c.ctx = ctx;
    c.area = area;
    return c;
}

}  // namespace

FWDPLAT_EXPORT void fwdplat_stats_reset(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::memset(g_rc, 0, sizeof g_rc);
    g_unlock_flag = 0;
    g_hook = nullptr;
    g_hook_arg = nullptr;
    // Old records stay in g_calls, but a zero count puts them out of reach of fwdplat_stats_calls.
    g_count = 0;
}

FWDPLAT_EXPORT void fwdplat_stats_set_rc(uint32_t entry, uint32_t rc) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (entry < FWDPLAT_STATS_ENTRIES) {
        g_rc[entry] = rc;
    }
}

FWDPLAT_EXPORT void fwdplat_stats_set_unlock(uint32_t flag) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_unlock_flag = flag;
}

FWDPLAT_EXPORT void fwdplat_stats_set_hook(fwdplat_stats_hook_fn hook, void *arg) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hook = hook;
    g_hook_arg = arg;
}

FWDPLAT_EXPORT size_t fwdplat_stats_calls(fwdplat_stats_call_st *out, size_t max) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t kept = g_count < kKept ? g_count : kKept;
    for (size_t i = 0; i < kept && i < max; ++i) {
        out[i] = g_calls[i];
    }
    // The total, not the number copied: after 70 calls with max 100, 64 records are written and 70
    // is returned.
    return g_count;
}

// ---- Entry points ----

FWDPLAT_EXPORT uint32_t fib_platform_get_label_stats_info(void *leaf_pd, void *ctx) {
    return record(area_call(FWDPLAT_STATS_LABEL, leaf_pd, ctx));
}

FWDPLAT_EXPORT uint32_t fib_platform_get_srv6_stats_info(void *leaf_pd, void *ctx) {
    return record(area_call(FWDPLAT_STATS_SRV6, leaf_pd, ctx));
}

#ifndef FWDPLAT_STATS_PARTIAL
FWDPLAT_EXPORT uint32_t fib_platform_get_li_stats_info(void **areas, uint32_t *types, uint32_t count,
                                                       void *ctx) {
    return record(paths_call(FWDPLAT_STATS_LI, areas, types, count, ctx));
}

FWDPLAT_EXPORT uint32_t fib_platform_clear_srv6_stats(void) {
    return record(area_call(FWDPLAT_STATS_CLEAR, nullptr, nullptr));
}

FWDPLAT_EXPORT uint32_t fib_platform_prepare_mcast_li_stats_data(void **pd, uint32_t *types, void *counters,
                                                                 uint32_t count, void *ctx,
                                                                 uint32_t *unlock) {
    (void)counters;
    const uint32_t rc = record(paths_call(FWDPLAT_STATS_PREPARE, pd, types, count, ctx));
    // Read after record() has run the hook, so a flag the hook sets is seen by this same call,
    // unlike a scripted code.
    if (unlock != nullptr) {
        std::lock_guard<std::mutex> lock(g_mutex);
        *unlock = g_unlock_flag;
    }
    return rc;
}

FWDPLAT_EXPORT uint32_t fib_platform_get_mcast_li_stats_info(void **pd, uint32_t *types, void *counters,
                                                             uint32_t count, void *ctx) {
    auto *words = static_cast<uint64_t *>(counters);
    // Records are four words (32 bytes) apart and only the first two words are written. For k = 2,
    // words[8] becomes 3 and words[9] becomes 300.
    for (uint32_t k = 0; words != nullptr && k < count; ++k) {
        words[4 * k] = k + 1;
        words[4 * k + 1] = 100ull * (k + 1);
    }
    return record(paths_call(FWDPLAT_STATS_MCAST, pd, types, count, ctx));
}
#endif
