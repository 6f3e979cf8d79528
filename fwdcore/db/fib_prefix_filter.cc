// Prefix filters, client side: casts and getters of tables and filters, the lock pair, the
// longest-match lookup, the pre-order walk and the action of a table for an address.
// The action query: the longest-match filter of the table's radix tree decides; no match and a
// lock that cannot be had both reject. The packet path asks it, so it takes one lock pair, makes
// one radix lookup and one atomic add, and allocates nothing. Clients write only the counters,
// with atomic adds, from any thread or process.
// The lookup and the walk take no lock (the FIB manager changes the trees under the lock pair,
// and the radix tree's readers never wait): callers that need one state hold the pair.
#include "fib_prefix_filter.h"

#include <atomic>

#include "diag/report.h"
#include "fib_client.h"
#include "fib_fmt_values.h"
#include "fib_mpls_li.h"
#include "fib_prefix_filter_internal.h"
#include "fib_shm.h"
#include "fib_vocab.h"
#include "plat/radix.h"

namespace {

char fib_path_copy[] = "fib/common/src/fib_prefix_filter_cl";

uint32_t key_bits(uint32_t protocol) {
    switch (protocol) {
        case FIB_PROTOCOL_IPV4:
        case FIB_PROTOCOL_MPLS:
            return 32;
        case FIB_PROTOCOL_IPV6:
            return 128;
        default:
            return 0;
    }
}

void count(uint32_t &word) { std::atomic_ref<uint32_t>(word).fetch_add(1, std::memory_order_relaxed); }

// The handle a walk goes on from. The radix library keeps it (with the key) when the FIB manager
// takes the filter out, so a walk standing on a filter as it goes on to the filters after it.
const void *handle_of(const rt_node_t *node) { return __atomic_load_n(&node->handle, __ATOMIC_ACQUIRE); }

// The filter of a node of a table's tree; anything else in it is no filter.
fib_prefix_filter_st *filter_of(const rt_node_t *node) {
    if (node == nullptr) {
        return nullptr;
    }
    auto *filter = reinterpret_cast<fib_prefix_filter_st *>(reinterpret_cast<uintptr_t>(node) -
                                                            offsetof(fib_prefix_filter_st, node));
    return filter->base.fb_type == FIB_DATA_TYPE_PREFIX_FILTER ? filter : nullptr;
}

// The first filter from `node` on in pre-order: entries of the tree that are no filter are
// passed over. The radix walk never answers an entry twice, so this ends.
fib_prefix_filter_st *first_filter_from(const rt_root_t *tree, const rt_node_t *node) {
    while (node != nullptr) {
        if (fib_prefix_filter_st *filter = filter_of(node)) {
            return filter;
        }
        node = rt_preorder_successor(tree, handle_of(node));
    }
    return nullptr;
}

template <class T>
T *of_type(fib_base_st *obj, uint8_t type) {
    if (obj == nullptr) {
        return nullptr;
    }
    if (obj->fb_type != type) {
        FIB_REPORT("Unexpected type %s(%d)", fib_dbg_fmt_data_type(obj->fb_type),
                   static_cast<int>(obj->fb_type));
        return nullptr;
    }
    return reinterpret_cast<T *>(obj);
}

}  // namespace

namespace fib::db {

uint8_t prefix_filter_action_locked(fib_prefix_filter_tbl_st *tbl, const uint8_t *addr) {
    fib_prefix_filter_st *filter = fib_prefix_filter_tbl_lookup_for_address(tbl, addr);
    if (filter == nullptr) {
        count(tbl->no_match);
        return FIB_PREFIX_FILTER_REJECT;
    }
    count(filter->hits);
    return filter->action;
}

}  // namespace fib::db

extern "C" {

int fib_prefix_filter_tbl_mutex_lock(void) {
    if (fib_pak_lock() != 0) {
        return 0;
    }
    if (fib_shm_lock_internal() != 0) {
        fib_pak_unlock();
        return 0;
    }
    return 1;
}

// A failing unlock is reported and the other lock is still released.
int fib_prefix_filter_tbl_mutex_unlock(void) {
    if (fib_shm_unlock_internal() != 0) {
        FIB_REPORT("fib prefix filter table shm unlock failed");
    }
    if (fib_pak_unlock() != 0) {
        FIB_REPORT("fib prefix filter table pak unlock failed");
    }
    return 1;
}

void fib_prefix_filter_tbl_mutex_init(void) {}

void fib_prefix_filter_tbl_mutex_destroy(void) {}

fib_prefix_filter_tbl_st *fib_prefix_filter_tbl_from_base(fib_base_st *obj) {
    return of_type<fib_prefix_filter_tbl_st>(obj, FIB_DATA_TYPE_PREFIX_FILTER_TBL);
}

fib_prefix_filter_st *fib_prefix_filter_from_base(fib_base_st *obj) {
    return of_type<fib_prefix_filter_st>(obj, FIB_DATA_TYPE_PREFIX_FILTER);
}

fib_base_st *fib_prefix_filter_tbl_to_base(fib_prefix_filter_tbl_st *tbl) {
    return reinterpret_cast<fib_base_st *>(tbl);
}

zerkno fib_prefix_filter_tbl_get_type(const fib_prefix_filter_tbl_st *tbl, uint8_t *type) {
    if (tbl == nullptr) {
        FIB_REPORT("fib prefix filter table is NULL fetching type");
        return FIB_ZERK_BAD_ARG;
    }
    if (type == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *type = tbl->type;
    return fib_prefix_filter_tbl_type_t_is_valid(*type) ? 0 : FIB_ZERK_BAD_ARG;
}

zerkno fib_prefix_filter_tbl_get_proto(const fib_prefix_filter_tbl_st *tbl, uint32_t *proto) {
    if (tbl == nullptr) {
        FIB_REPORT("fib prefix filter table is NULL fetching proto");
        return FIB_ZERK_BAD_ARG;
    }
    if (proto == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *proto = tbl->protocol;
    return *proto < FIB_PROTOCOL_MPLS ? 0 : FIB_ZERK_BAD_ARG;
}

zerkno fib_prefix_filter_tbl_get_platform_handle(fib_prefix_filter_tbl_st *tbl, void **handle) {
    if (tbl == nullptr) {
        FIB_REPORT("fib prefix filter table is NULL fetching platform space");
        return FIB_ZERK_BAD_ARG;
    }
    if ((tbl->flags & FIB_PREFIX_FILTER_TBL_FLAG_PLAT_SPACE) == 0) {
        FIB_REPORT("fib prefix filter tbl platform space not reserved,but requested");
        return FIB_ZERK_BAD_ARG;
    }
    if (handle == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *handle = tbl + 1;
    return 0;
}

zerkno fib_prefix_filter_get_prefix(fib_prefix_filter_st *filter, fib_prefix_st **pfx) {
    if (filter == nullptr) {
        FIB_REPORT("fib prefix filter is NULL fetching prefix");
        return FIB_ZERK_BAD_ARG;
    }
    if (pfx == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *pfx = &filter->pfx;
    return 0;
}

zerkno fib_prefix_filter_get_action(const fib_prefix_filter_st *filter, uint8_t *action) {
    if (filter == nullptr) {
        FIB_REPORT("fib prefix filter is NULL fetching action");
        return FIB_ZERK_BAD_ARG;
    }
    if (action == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *action = filter->action;
    return fib_prefix_filter_action_t_is_valid(*action) ? 0 : FIB_ZERK_BAD_ARG;
}

zerkno fib_prefix_filter_get_owner_tbl(const fib_prefix_filter_st *filter, fib_prefix_filter_tbl_st **tbl) {
    if (filter == nullptr) {
        FIB_REPORT("fib prefix filter is NULL fetching owner table");
        return FIB_ZERK_BAD_ARG;
    }
    if (tbl == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *tbl = static_cast<fib_prefix_filter_tbl_st *>(filter->node.info);
    return *tbl != nullptr ? 0 : FIB_ZERK_BAD_ARG;
}

zerkno fib_prefix_filter_get_platform_handle(fib_prefix_filter_st *filter, void **handle) {
    if (filter == nullptr) {
        FIB_REPORT("fib prefix filter is NULL fetching platform handle");
        return FIB_ZERK_BAD_ARG;
    }
    if ((filter->flags & FIB_PREFIX_FILTER_FLAG_PLAT_SPACE) == 0) {
        FIB_REPORT("fib prefix filter platform space not reserved, but requested");
        return FIB_ZERK_BAD_ARG;
    }
    if (handle == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *handle = filter + 1;
    return 0;
}

zerkno fib_prefix_filter_tbl_get_first_filter(const fib_prefix_filter_tbl_st *tbl,
                                              fib_prefix_filter_st **out) {
    if (out == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *out = nullptr;
    if (tbl == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *out = first_filter_from(&tbl->tree, rt_preorder_firstnode(&tbl->tree));
    return 0;
}

zerkno fib_prefix_filter_tbl_get_next_filter(const fib_prefix_filter_tbl_st *tbl,
                                             const fib_prefix_filter_st *filter, fib_prefix_filter_st **out) {
    if (out == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *out = nullptr;
    if (tbl == nullptr || filter == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *out = first_filter_from(&tbl->tree, rt_preorder_successor(&tbl->tree, handle_of(&filter->node)));
    return 0;
}

fib_prefix_filter_st *fib_prefix_filter_tbl_lookup_for_address(const fib_prefix_filter_tbl_st *tbl,
                                                               const uint8_t *addr) {
    if (tbl == nullptr || addr == nullptr) {
        return nullptr;
    }
    return filter_of(rt_lookup(&tbl->tree, addr, key_bits(tbl->protocol)));
}

uint8_t fib_prefix_filter_tbl_get_action_for_address(fib_prefix_filter_tbl_st *tbl, const uint8_t *addr) {
    if (tbl == nullptr) {
        return FIB_PREFIX_FILTER_REJECT;
    }
    if (!fib_prefix_filter_tbl_mutex_lock()) {
        count(tbl->lock_fails);
        return FIB_PREFIX_FILTER_REJECT;
    }
    const uint8_t action = fib::db::prefix_filter_action_locked(tbl, addr);
    fib_prefix_filter_tbl_mutex_unlock();
    return action;
}

}  // extern "C"
