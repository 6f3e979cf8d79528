// The action of a prefix-filter table for an address: the longest-match filter of the table's
// radix tree decides; no match and a lock that cannot be had both reject. The packet path asks
// it, so it takes one lock pair, makes one radix lookup and one atomic add, and allocates
// nothing. Clients write only the counters, with atomic adds, from any thread or process.
#include <atomic>

#include "fib_client.h"
#include "fib_mpls_li.h"
#include "fib_prefix_filter_internal.h"
#include "fib_shm.h"
#include "plat/radix.h"

namespace {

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

int fib_prefix_filter_tbl_mutex_unlock(void) {
    fib_shm_unlock_internal();
    fib_pak_unlock();
    return 1;
}

fib_prefix_filter_st *fib_prefix_filter_tbl_lookup_for_address(const fib_prefix_filter_tbl_st *tbl,
                                                               const uint8_t *addr) {
    if (tbl == nullptr || addr == nullptr) {
        return nullptr;
    }
    const rt_node_t *node = rt_lookup(&tbl->tree, addr, key_bits(tbl->protocol));
    if (node == nullptr) {
        return nullptr;
    }
    // An entry of this tree is the node of a filter; anything else in it is no filter.
    auto *filter = reinterpret_cast<fib_prefix_filter_st *>(reinterpret_cast<uintptr_t>(node) -
                                                            offsetof(fib_prefix_filter_st, node));
    return filter->base.fb_type == FIB_DATA_TYPE_PREFIX_FILTER ? filter : nullptr;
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
