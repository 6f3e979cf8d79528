#include "fibdb/fibdb_swfwd_a.h"

namespace fib::testing {

SwfwdDb &SwfwdDb::preroute_mode(std::uint32_t protocol, std::uint32_t mode) {
    fib_shm_proto_root_st *root = db_.proto_root(protocol);
    auto *word = static_cast<std::uint32_t *>(root->swfwd_config);
    if (word == nullptr) {
        word = static_cast<std::uint32_t *>(db_.alloc(protocol, sizeof(std::uint64_t)));
    }
    if (word != nullptr) {
        *word = mode;
        root->swfwd_config = word;
    }
    return *this;
}

fib_lookup_st *SwfwdDb::lookup_object(std::uint32_t slot, std::uint32_t type, std::uint32_t pkt_proto,
                                      fib_table_st *table, bool use_interface_table) {
    auto *lk = db_.alloc<fib_lookup_st>(slot);
    if (lk != nullptr) {
        lk->base.fb_type = FIB_DATA_TYPE_LOOKUP;
        lk->type = type;
        lk->pkt_proto = pkt_proto;
        lk->table = table;
        lk->action = use_interface_table ? 1 : 0;
    }
    return lk;
}

SwfwdDb &SwfwdDb::ext_table(fib_idb_ext_base_st *ext, const fib_table_st *table) {
    reinterpret_cast<fib_idb_ext_fields_st *>(ext)->table = table;
    return *this;
}

fib_path_base_st *SwfwdDb::path(fib_leaf_st *leaf, std::uint32_t index) {
    fib_path_list_st *pl = leaf->pl;
    return reinterpret_cast<fib_path_base_st *>(pl->fpl_paths + std::size_t{pl->fpl_per_path_size} * index);
}

std::uint64_t *SwfwdDb::ip_counters(std::uint32_t slot) {
    auto *live =
        static_cast<std::uint64_t *>(db_.alloc(slot, 2 * FIB_IP_GLBL_STATS_COUNT * sizeof(std::uint64_t)));
    fib_shm_ctx_st *h = db_.header(slot);
    h->ip_counters_size = 2 * FIB_IP_GLBL_STATS_COUNT * sizeof(std::uint64_t);  // live and baseline
    h->ip_counters = live;
    return live;
}

std::uint32_t start_forwarding(FibDb &db) {
    if (const std::uint32_t rc = db.enable_tries(); rc != 0) {
        return rc;
    }
    if (const std::uint32_t rc = fib_fwding_init(nullptr, FIB_PROTOCOL_IPV4); rc != 0) {
        return rc;
    }
    return fib_fwding_init(nullptr, FIB_PROTOCOL_IPV6);
}

}  // namespace fib::testing
