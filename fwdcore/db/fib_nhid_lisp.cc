// Next-hop-id entries and LISP lookups. NHID entries hang in a plain AVL tree of the calling
// thread's protocol root, ordered by next-hop id. An RLOC table keeps its instance-id mappings
// in a plain AVL tree; a mapping gives the EID table of each address family, possibly behind a
// prefix filter on the address.
#include <cstdarg>
#include <cstring>

#include "db_common.h"
#include "diag/report.h"
#include "fib_mpls_li.h"
#include "fib_prefix_filter_internal.h"
#include "fib_proto_ops.h"
#include "fib_shm.h"
#include "plat/avl.h"

// Answers lookups by searching trees whose nodes are embedded in the records: the wanted id goes
// into a zeroed key on the stack, the comparator works on the nodes, and a hit is turned back into
// its record by subtracting the node's offset. The next-hop-id search takes no lock and retries
// when the root moves, while the EID table lookup runs under the prefix filter's locks. The
// remaining helpers derive the transport and payload address families of an RLOC record. Nothing
// here inserts or frees a record, so returned pointers are borrowed from their tables.
FIB_DEFINE_PATH_COPY();

namespace {

constexpr uint32_t kAfiCount = 2;
// Lies outside the two valid families 0 and 1, so it never matches IPv4 or IPv6 in a comparison.
constexpr uint32_t kNoAf = 3;
// The comparator receives node pointers, so the id's distance is measured from the node, not from
// the start of the entry.
constexpr size_t kNhidOffsetInNode = offsetof(fib_nhid_entry_st, nhid) - offsetof(fib_nhid_entry_st, node);

// Equality is 1, not 0: (7, 9) gives 0, (9, 9) gives 1 and (9, 7) gives 2. Comparing instead of
// subtracting keeps large unsigned ids in order.
int three_way(uint32_t a, uint32_t b) { return a < b ? 0 : a == b ? 1 : 2; }

uint32_t nhid_of_node(const void *node) {
    uint32_t v;
    std::memcpy(&v, static_cast<const char *>(node) + kNhidOffsetInNode, sizeof v);
    return v;
}

}  // namespace

extern "C" {

// ---- Next-hop ids ----

int fib_nhid_entry_avl_compare_by_nhid(const void *node, const void *key) {
    if (node == nullptr || key == nullptr) {
        FIB_REPORT("%s", fib_assert_get_no_help_format_str());
        // After the report the answer still forms a consistent order: two nulls are equal, and a
        // null sorts before any node.
        return node == key ? 1 : node == nullptr ? 0 : 2;
    }
    return three_way(nhid_of_node(node), nhid_of_node(key));
}

// Searches the tree of the calling thread's own protocol, so the same id can give different
// results on different threads. Null means no root, an empty tree or no match.
fib_nhid_entry_st *fib_nhid_entry_nhid_key_lookup(uint32_t nhid) {
    const auto *root =
        static_cast<const fib_shm_proto_root_st *>(fib_shm_get_protocol_data_for_running_thread());
    if (root == nullptr || root->nhid_tree == nullptr) {
        return nullptr;
    }
    // Only the id is filled in, as the comparator reads nothing else of the key.
    fib_nhid_entry_st key{};
    key.nhid = nhid;
    // The FIB manager changes the tree while this searches: a search that started from a root
    // node that a change replaced meanwhile is made again from the root the word names now.
    const avl_node_t *top = __atomic_load_n(reinterpret_cast<avl_node_t *const *>(&root->nhid_tree), __ATOMIC_RELAXED);
    const avl_node_t *node = nullptr;
    // A miss counts only if the root is unchanged. If the search began at A and the word now names
    // B, it runs again from B, at most 8 searches in all; a root that has become null ends the
    // loop with the miss.
    for (int tries = 0; tries < 8 && top != nullptr; ++tries) {
        node = avl_search(top, &key.node, fib_nhid_entry_avl_compare_by_nhid);
        const avl_node_t *now =
            __atomic_load_n(reinterpret_cast<avl_node_t *const *>(&root->nhid_tree), __ATOMIC_RELAXED);
        // A hit is accepted even if the root has moved since, because the entry was found by its
        // id.
        if (node != nullptr || now == top) {
            break;
        }
        top = now;
    }
    if (node == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<fib_nhid_entry_st *>(reinterpret_cast<uintptr_t>(node) -
                                                 offsetof(fib_nhid_entry_st, node));
}

// ---- LISP ----

fib_table_st *fib_lisp_eid_tbl_to_fib_table(const fib_lisp_eid_tbl_st *eid_tbl) {
    return eid_tbl != nullptr ? eid_tbl->fib_table : nullptr;
}

// Null must be tested before the subtraction, or a failed search would become a wild non-null
// pointer.
fib_lisp_iid_mapping_st *fib_lisp_iid_mapping_from_avl_node(const avl_node_t *node) {
    return node != nullptr ? reinterpret_cast<fib_lisp_iid_mapping_st *>(
                                 reinterpret_cast<uintptr_t>(node) - offsetof(fib_lisp_iid_mapping_st, node))
                           : nullptr;
}

avl_node_t *fib_lisp_iid_mapping_to_avl_node(const fib_lisp_iid_mapping_st *mapping) {
    return mapping != nullptr ? const_cast<avl_node_t *>(&mapping->node) : nullptr;
}

// A plain cast without an offset or type check: the caller must already know that the object is a
// mapping.
fib_lisp_iid_mapping_st *fib_lisp_iid_mapping_from_fib_base(const fib_base_st *base) {
    return reinterpret_cast<fib_lisp_iid_mapping_st *>(const_cast<fib_base_st *>(base));
}

int fib_lisp_iid_mapping_compare(const void *node1, const void *node2) {
    const fib_lisp_iid_mapping_st *me1 =
        fib_lisp_iid_mapping_from_avl_node(static_cast<const avl_node_t *>(node1));
    const fib_lisp_iid_mapping_st *me2 =
        fib_lisp_iid_mapping_from_avl_node(static_cast<const avl_node_t *>(node2));
    if (me1 == nullptr) {
        FIB_REPORT("me1 != NULL");
    }
    if (me2 == nullptr) {
        FIB_REPORT("me2 != NULL");
    }
    if (me1 == nullptr || me2 == nullptr) {
        return me1 == me2 ? 1 : me1 == nullptr ? 0 : 2;
    }
    return three_way(me1->iid, me2->iid);
}

// Takes no lock itself; fib_lisp_rloc_tbl_cl_find_eid_tbl calls it with the filter's locks held.
fib_lisp_iid_mapping_st *fib_lisp_rloc_tbl_iid_mapping_find(const fib_lisp_rloc_tbl_st *rloc_tbl,
                                                            uint32_t iid) {
    if (rloc_tbl == nullptr || rloc_tbl->iid_tree == nullptr) {
        return nullptr;
    }
    fib_lisp_iid_mapping_st key{};
    key.iid = iid;
    return fib_lisp_iid_mapping_from_avl_node(
        avl_search(rloc_tbl->iid_tree, &key.node, fib_lisp_iid_mapping_compare));
}

// Reads the stored id without consulting the mapping's filter. On false, the output is left
// untouched.
bool fib_lisp_rloc_tbl_iid_mapping_eid_tbl_id_get(const fib_lisp_iid_mapping_st *mapping, uint32_t afi,
                                                  uint32_t *id) {
    if (mapping == nullptr || id == nullptr || afi >= kAfiCount) {
        return false;
    }
    *id = mapping->eid_tbl_id[afi];
    return true;
}

// Returns 0 for every failure: no table, a bad family, locks not taken, no mapping, or an address
// the filter refuses.
uint32_t fib_lisp_rloc_tbl_cl_find_eid_tbl(const fib_table_st *tbl, uint32_t iid, uint32_t afi,
                                           const uint8_t *addr) {
    if (tbl == nullptr || afi >= kAfiCount) {
        return 0;
    }
    // The filter query needs the packet lock before the global window lock; taking both here,
    // in that order, keeps the order every other holder of the pair uses.
    if (!fib_prefix_filter_tbl_mutex_lock()) {
        return 0;
    }
    uint32_t id = 0;
    const fib_lisp_iid_mapping_st *m =
        fib_lisp_rloc_tbl_iid_mapping_find(static_cast<const fib_lisp_rloc_tbl_st *>(tbl->rloc_tbl), iid);
    if (m != nullptr) {
        bool usable = true;
        if ((m->flags & FIB_LISP_IID_MAPPING_FLAG_FILTER) != 0) {
            // A mapping flagged as filtered fails closed: a missing filter or address counts as a
            // refusal. The null tests come first because the query needs both pointers, and it is
            // the locked variant since the locks are already held. Without the flag, addr may be
            // null.
            usable = m->filter != nullptr && addr != nullptr &&
                     fib::db::prefix_filter_action_locked(m->filter, addr) != FIB_PREFIX_FILTER_REJECT;
        }
        if (usable) {
            id = m->eid_tbl_id[afi];
        }
    }
    // Every path after a successful lock must reach this line; an early return above it would
    // leave the locks held.
    fib_prefix_filter_tbl_mutex_unlock();
    return id;
}

uint32_t fib_lisp_rloc_get_transport_af_from_rloc_dest(const fib_prefix_st *dest) {
    if (dest == nullptr) {
        return 0;
    }
    switch (dest->protocol) {
        case FIB_PROTOCOL_IPV4:
            return 0;
        case FIB_PROTOCOL_IPV6:
            return fib_prefix_is_v4_mapped(FIB_PROTOCOL_IPV6, dest) ? 0 : 1;
        default:
            FIB_REPORT("RLOC host prefix AF unsupported [%d]", static_cast<int>(dest->protocol));
            return 0;
    }
}

uint32_t fib_lisp_rloc_get_payload_af_from_flri(const fib_lisp_rloc_st *flri) {
    const fib_table_st *eid_table = nullptr;
    if (flri != nullptr) {
        const auto *obj = fib::db::word_at<const fib_lisp_eid_tbl_st *>(flri, FIB_LISP_RLOC_EID_OBJ_OFFSET);
        eid_table = fib_lisp_eid_tbl_to_fib_table(obj);
    }
    // Covers a null record, a missing EID object and an object without a table alike.
    if (eid_table == nullptr) {
        FIB_REPORT("assert flri has associated eid fib table");
        return kNoAf;
    }
    return eid_table->protocol;
}

bool fib_lisp_rloc_flri_is_terminal(const fib_lisp_rloc_st *flri, ...) {
    if (flri == nullptr) {
        return false;
    }
    // True only for IPv4 payload over IPv6 transport. The transport test comes first, so an IPv4
    // destination returns false without the payload lookup and its possible report. The variadic
    // arguments are never read.
    return fib_lisp_rloc_get_transport_af_from_rloc_dest(&flri->dst) == FIB_PROTOCOL_IPV6 &&
           fib_lisp_rloc_get_payload_af_from_flri(flri) == FIB_PROTOCOL_IPV4;
}

}  // extern "C"
