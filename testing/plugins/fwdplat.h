// Test plug-ins of the platform: real libfwdplat_upd.so and libfwdplat_funcs.so that the FIB
// library binds at load (fib_platform_funcs_init). Each variant is built into a directory of
// its own under the build tree's testing/plugins/fwdplat/ (FWDPLAT_DIR below); a test picks
// variants by putting their directories in PLAT_PLUGIN_PATH before the library loads, which
// means in a child process (exec) or a program of its own.
//
// Update plug-ins (libfwdplat_upd.so):
//   fwdplat_upd_full              every slot and test symbol, fib_platform_filter_loadinfo_choice too
//   fwdplat_upd_minimal           the required slots only (init, data size, update, show data
//                                 get/free/print): no terminate, no trie factory
//   fwdplat_upd_missing_required  everything but fib_platform_update
//   fwdplat_upd_gtrie_fail        full, and its trie factory answers 0x4ff40200 for trie id 5
//   fwdplat_upd_gtrie_own         full, and its trie factory supports ids 2 and 9 itself
//                                 (component "fwdplat-trie", library "libfwdplat_upd.dll",
//                                 component id 7700 + id; the records offer no operations)
//   fwdplat_upd_gtrie_sticky      full, and its trie factory supports id 9 the same way but
//                                 writes the support flag only for it, never clearing it
// Every slot of an update plug-in is a no-op that answers 0 (a value slot answers 0) unless a
// test scripts it; the init slot leaves the capability record alone. The update slot records
// each call as (object type, action, context, packet protocol id of the context).
//
// Functions plug-ins (libfwdplat_funcs.so):
//   fwdplat_funcs_lba        fib_platform_func_lba only
//   fwdplat_funcs_full       fib_platform_func_lba, fib_platform_filter_loadinfo_choice (answers
//                            1, "non-preferred", unless scripted) and
//                            fib_platform_get_fast_flow_ctx_size (answers 64)
//   fwdplat_funcs_no_lba     fib_platform_get_fast_flow_ctx_size only: binding ends the process
// The load-balancing slot is deterministic: bucket index = key % bucket count, where the key is
// IPv4 (12/30) source + destination + router id, IPv6 (19/32) the sum of the 32 address bytes,
// MPLS (13/35) the entropy label when enabled, else the bottom label (flm_label); a bucket count
// of 0 answers 22 with index 0, another protocol id 0x4ff40200 with nothing written. A test can
// script the index and the answer.
//
// Controls: the plug-ins export the C functions below. The library opened the plug-in with
// _dlopen(name, 0); the same call in the test gives the same handle, and fwdplat::entry finds
// a control in it.
#pragma once

#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>

#include "plat/dl.h"

extern "C" {

// One call of the update slot.
typedef struct fwdplat_upd_call_st {
    uint32_t obj_type;
    uint32_t action;
    const void *ctx;
    uint32_t pkt_proto_id;  // the context's first word; 0 without context
    uint32_t reserved;
} fwdplat_upd_call_st;

// Update plug-ins.
typedef void (*fwdplat_upd_reset_fn)(void);  // forgets calls and scripts
// What slot `slot` (0 to 38; 100 + i for test hook i) answers from now on (0: the default).
typedef void (*fwdplat_upd_set_rc_fn)(uint32_t slot, uint64_t rc);
// The next calls of the update slot answer these codes, one each, before the slot's own answer.
typedef void (*fwdplat_upd_push_update_rc_fn)(uint32_t rc);
// Copies up to `max` recorded update calls (the first 4,096 are kept); returns how many calls
// the update slot had in all.
typedef size_t (*fwdplat_upd_calls_fn)(fwdplat_upd_call_st *out, size_t max);
typedef uint64_t (*fwdplat_upd_slot_calls_fn)(uint32_t slot);  // calls of one slot

// Functions plug-ins.
typedef void (*fwdplat_funcs_reset_fn)(void);
// index >= 0: the load-balancing slot answers index % bucket count and `rc`; -1: computed.
typedef void (*fwdplat_funcs_set_lba_fn)(int64_t index, uint32_t rc);
typedef uint64_t (*fwdplat_funcs_lba_calls_fn)(void);
typedef void (*fwdplat_funcs_set_non_preferred_fn)(uint32_t value);
}

namespace fwdplat {

// A control of the plug-in `dll` ("libfwdplat_upd.dll" or "libfwdplat_funcs.dll") that this
// process has loaded, e.g. entry<fwdplat_upd_calls_fn>("libfwdplat_upd.dll", "fwdplat_upd_calls");
// null when the plug-in or the control is absent.
template <typename Fn>
Fn entry(const char *dll, const char *name) {
    void *handle = _dlopen(dll, 0);
    return handle != nullptr ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}

}  // namespace fwdplat
