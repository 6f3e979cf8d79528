// What the collector's registration half (fib_stats_coll.cc) and its callback half
// (fib_stats_coll_cb.cc) share: the type table, the process-local state, the host's callback
// table of the statistics module, and the per-type callbacks.
#pragma once

#include <cstdint>

#include "fib_stats.h"
#include "fib_stats_coll.h"
#include "fib_stats_module.h"
#include "stats/fib_stats_shm_internal.h"

namespace fib::scol {

using CollectFn = zerkno (*)(uint32_t type, scol_req_entry_st *entry);
using RegIdFn = zerkno (*)(uint32_t type, uint32_t id);
using ReleaseFn = zerkno (*)(uint32_t type, scol_req_entry_st *entry);

struct TypeDesc {
    const char *name;
    uint32_t type;
    uint32_t per_node;
    CollectFn collect;
    RegIdFn reg_id;
    ReleaseFn release;
};
// s_fib_scol_stats_desc: one row per fib_scol_stats_type.
extern const TypeDesc kTypes[FIB_SCOL_STATS_MAX];

// The host's callback of a slot of the statistics module's table, or null.
inline fib_statistics_dll_cb_fn host(fib_statistics_dll_cb_slot slot) {
    return fib_statistics_dll_callbacks[slot];
}

// Process-local state (start-up sets it; the event-manager thread alone uses it).
struct State {
    uint32_t local_node = FIB_CPULESS_NODEID_NONE;
    bool bound = false;
    scol_feature_t *fib_feature = nullptr;
    scol_feature_t *proto_feature = nullptr;
    scol_feature_t *tunnel_feature = nullptr;
    bool tunnel_registered = false;
    uint32_t tunnel_type_id = 0;
    uint32_t local_ids[FIB_SCOL_STATS_MAX] = {};
    scol_stats_type_st cpuless_reg[FIB_SCOL_CPULESS_REG_MAX] = {};
    uint32_t *batch_add = nullptr;
    uint32_t *batch_remove = nullptr;
    uint32_t add_count = 0;
    uint32_t remove_count = 0;
    uint32_t capacity = 0;
};
State &state();

inline fib_scol_node_types_st *node_types(fib_cpuless_node_st *node) {
    return &fib_stats_node_view(node)->scol;
}

// The CPU-less node whose id of `type` is `type_id` (never for id 0), or null.
fib_cpuless_node_st *node_of_type_id(uint32_t type, uint32_t type_id);
// The collector-side name of a type: 0 or 0x4ff40200 (unknown type, or no room for the NUL).
zerkno type_name(uint32_t type, char out[FIB_SCOL_TYPE_NAME_LEN], uint32_t node_id);

// Collect callbacks and release functions of the types.
zerkno mpls_cb(uint32_t type, scol_req_entry_st *entry);
zerkno mpls_ext_cb(uint32_t type, scol_req_entry_st *entry);
zerkno mpls_mcast_cb(uint32_t type, scol_req_entry_st *entry);
zerkno ltep_cb(uint32_t type, scol_req_entry_st *entry);
zerkno rtep_cb(uint32_t type, scol_req_entry_st *entry);
zerkno free_block(uint32_t type, scol_req_entry_st *entry);
void free_stats_block(scol_block_st *block);  // one typed block of a collect
zerkno mcast_free(uint32_t type, scol_req_entry_st *entry);
zerkno mpls_ext_free(uint32_t type, scol_req_entry_st *entry);
zerkno ext_common_free(uint32_t type, scol_req_entry_st *entry);

// Flattening of an extended record onto an entry (format 101, sorted keys): 0, 22, 14.
zerkno stats_type_from_ext(scol_req_entry_st *entry, const fib_statistics_bag_ext *fse);
int ext_key_compare(const void *a, const void *b);

}  // namespace fib::scol
