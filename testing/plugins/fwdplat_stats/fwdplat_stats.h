// Test plug-in of the platform's statistics: a real libfwdplat_stats.so that the FIB library
// loads by name on its first label or SRv6 read. Each variant is built into a directory of its
// own under the build tree's testing/plugins/fwdplat_stats/ (FWDPLAT_STATS_DIR); only a process
// that puts that directory in PLAT_PLUGIN_PATH finds it, so every other run goes without.
//
// Variants:
//   fwdplat_stats_full     all six entry points
//   fwdplat_stats_partial  fib_platform_get_label_stats_info and fib_platform_get_srv6_stats_info
//                          only (no label-info read, no SRv6 clear, no multicast entries)
//
// Every entry point answers its scripted code (0 until scripted) and records its call. The
// multicast read fills counter record k with packets k + 1 and bytes 100 * (k + 1) (two u64).
// The multicast prepare entry writes its scripted out flag. A hook, when set, runs inside each
// entry point before it answers (a test looks at the lock state from there).
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum fwdplat_stats_entry {
    FWDPLAT_STATS_LI = 0,       // fib_platform_get_li_stats_info
    FWDPLAT_STATS_LABEL = 1,    // fib_platform_get_label_stats_info
    FWDPLAT_STATS_SRV6 = 2,     // fib_platform_get_srv6_stats_info
    FWDPLAT_STATS_CLEAR = 3,    // fib_platform_clear_srv6_stats
    FWDPLAT_STATS_PREPARE = 4,  // fib_platform_prepare_mcast_li_stats_data
    FWDPLAT_STATS_MCAST = 5,    // fib_platform_get_mcast_li_stats_info
    FWDPLAT_STATS_ENTRIES = 6,
};

#define FWDPLAT_STATS_KEPT 4u  // areas and types kept per call

// One recorded call.
typedef struct fwdplat_stats_call_st {
    uint32_t entry;
    uint32_t count;  // paths (0 for the SRv6 pair)
    const void *ctx;
    const void *area;  // the leaf's platform area (label, SRv6 read)
    int pd_null;       // multicast: the platform-data array was null
    const void *areas[FWDPLAT_STATS_KEPT];
    uint32_t types[FWDPLAT_STATS_KEPT];
} fwdplat_stats_call_st;

typedef void (*fwdplat_stats_hook_fn)(uint32_t entry, void *arg);

typedef void (*fwdplat_stats_reset_fn)(void);                          // forgets calls and scripts
typedef void (*fwdplat_stats_set_rc_fn)(uint32_t entry, uint32_t rc);  // what the entry answers
typedef void (*fwdplat_stats_set_unlock_fn)(uint32_t flag);            // the prepare entry's out flag
typedef void (*fwdplat_stats_set_hook_fn)(fwdplat_stats_hook_fn hook, void *arg);
// Copies up to `max` recorded calls (the first 64 are kept); returns how many calls there were.
typedef size_t (*fwdplat_stats_calls_fn)(fwdplat_stats_call_st *out, size_t max);
}
