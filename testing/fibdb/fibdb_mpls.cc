/*
 * Creates MPLS, multicast, LISP, filter and tunnel records and links them into the trees and lists
 * where they are looked up. The usual path is to allocate, stamp the data type where the record
 * has a header, write the key fields, then insert; a failed allocation or a refused insert comes
 * back as null. Some containers are made on first use and hung on their root or table, while
 * others have to exist already. Prefix filters also depend on two file-level variables, set when a
 * filter table is created, which decide where radix nodes and filters are allocated.
 */
#include "fibdb_mpls.h"

#include <cstring>

#include "plat/avl.h"
#include "plat/radix.h"
#include "plat/testing_shm.h"

namespace fib::testing {

namespace {

// The radix trees of the prefix-filter tables take their nodes from one window, as the FIB
// manager's do; the allocator has no context, so the window is kept here.
FibDb *g_radix_db = nullptr;
// Set together with the window by prefix_filter_table() and read by both radix_alloc() and
// prefix_filter(), so the most recently created table decides the slot for both.
std::uint32_t g_radix_slot = 0;

void *radix_alloc(std::size_t size) {
    return g_radix_db != nullptr ? g_radix_db->alloc(g_radix_slot, size) : nullptr;
}
void radix_free(void *) {}  // window memory of a test: released with the window

// Each descriptor pairs a key comparison with the function that gets from a tree node back to its
// block, which is needed when the node is not the record itself.
const shm_wavl_desc_t kMpiDesc = {fib_mpls_mpi_cmp, fib_mpls_mpi_wavl_findblock};
const shm_wavl_desc_t kCofoDesc = {fib_cofo_tbl_db_comp_id, fib_cofo_tbl_db_findblock};

}  // namespace

fib_mpls_li_st *label_info(FibDb &db, std::uint32_t kind, std::uint32_t tail) {
    auto *li =
        static_cast<fib_mpls_li_st *>(db.alloc(FIB_PROTOCOL_MPLS, fib_mpls_li_record_size(kind) + tail));
    if (li != nullptr) {
        li->base.fb_type = FIB_DATA_TYPE_LABEL_INFO;
        // The kind is stored from bit 1 upwards, leaving bit 0 clear: kind 3 is written as 6.
        li->type_bits = static_cast<std::uint16_t>(kind << 1);
    }
    return li;
}

fib_mpls_lsm_id_st *lsm_id(FibDb &db, std::uint32_t id) {
    fib_shm_proto_root_st *root = db.proto_root(FIB_PROTOCOL_MPLS);
    // Registration comes before the tree is set up or searched, since the tree refers to its
    // comparison by this id. It is repeated on each call, including those that find the tree
    // already there.
    avl_compare_register(kLsmIdCompareId, fib_mpls_lsmid_compare);
    if (root->lsm_id_tree == nullptr) {
        auto *tree = db.alloc<avl_tree_t>(FIB_PROTOCOL_MPLS);
        if (tree == nullptr || plat::testing::avl_tree_setup(tree, FIB_MPLS_LSM_ID_PAYLOAD, kLsmIdCompareId,
                                                             "fib_mpls_lsmid_compare") != 0) {
            return nullptr;
        }
        // The root is updated only after setup succeeds, so a failed attempt leaves it null and
        // the next call tries again.
        root->lsm_id_tree = tree;
    }
    auto *tree = static_cast<avl_tree_t *>(root->lsm_id_tree);
    // The size comes from the AVL helper and not from the payload alone, since a tree object also
    // has to hold what the tree keeps for it.
    auto *rec = static_cast<fib_mpls_lsm_id_st *>(
        db.alloc(FIB_PROTOCOL_MPLS, avl_tree_object_size(FIB_MPLS_LSM_ID_PAYLOAD)));
    if (rec == nullptr) {
        return nullptr;
    }
    rec->base.fb_type = FIB_DATA_TYPE_LSM_ID;
    rec->lsm_id = id;
    return plat::testing::avl_tree_insert(tree, rec) == 0 ? rec : nullptr;
}

fib_mpls_mol_st *mol(FibDb &db) {
    auto *m = db.alloc<fib_mpls_mol_st>(FIB_PROTOCOL_MPLS);
    if (m != nullptr) {
        m->base.fb_type = FIB_DATA_TYPE_MOL;
        // An empty circular queue is a head linked to itself. Appending relies on this, because it
        // follows the head's prev link without a null check.
        m->local_head.next = m->local_head.prev = &m->local_head;
    }
    return m;
}

void local_mpi_uncounted(fib_mpls_mol_st *mol, fib_mcast_path_st *mpi) {
    fib_dlq_link_st *link = &mpi->local_link;
    link->next = &mol->local_head;
    link->prev = mol->local_head.prev;
    mol->local_head.prev->next = link;
    mol->local_head.prev = link;
    mpi->self = mpi;
}

fib_mcast_path_st *mpi(FibDb &db, fib_mpls_mol_st *mol, std::uint32_t key, std::uint32_t order, bool local) {
    // One block holds the tree node at the front and the path record at FIB_MPI_NODE_OFFSET; the
    // node goes into the tree, while callers get the record.
    auto *block = static_cast<std::uint8_t *>(
        db.alloc(FIB_PROTOCOL_MPLS, FIB_MPI_NODE_OFFSET + sizeof(fib_mcast_path_st)));
    if (block == nullptr) {
        return nullptr;
    }
    auto *node = reinterpret_cast<shm_wavl_node_t *>(block);
    auto *p = reinterpret_cast<fib_mcast_path_st *>(block + FIB_MPI_NODE_OFFSET);
    p->base.fb_type = FIB_DATA_TYPE_MPI;
    p->order = order;
    // The key is stored most significant byte first whatever the host byte order: 0x01020304
    // becomes 01 02 03 04.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16),
                                   static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
    std::memcpy(p->key, bytes, sizeof bytes);
    // A refused insert returns before the local queue and its count are touched, so neither ever
    // refers to a path outside the tree.
    if (plat::testing::wavl_insert(&kMpiDesc, &mol->mpi_tree, node) != nullptr) {
        return nullptr;
    }
    if (local) {
        local_mpi_uncounted(mol, p);
        ++mol->local_count;
    }
    return p;
}

fib_nhid_entry_st *nhid_entry(FibDb &db, std::uint32_t slot, std::uint32_t nhid) {
    auto *e = db.alloc<fib_nhid_entry_st>(slot);
    if (e == nullptr) {
        return nullptr;
    }
    e->nhid = nhid;
    // The root field is viewed as a plain AVL node pointer, so the insert can replace it when the
    // first entry arrives or the tree rebalances.
    auto **root = reinterpret_cast<avl_node_t **>(&db.proto_root(slot)->nhid_tree);
    return plat::testing::avl_insert(root, &e->node, fib_nhid_entry_avl_compare_by_nhid) == nullptr ? e
                                                                                                    : nullptr;
}

fib_prefix_filter_tbl_st *prefix_filter_table(FibDb &db, std::uint32_t slot, std::uint32_t protocol) {
    auto *tbl = db.alloc<fib_prefix_filter_tbl_st>(slot);
    auto *aux = db.alloc<rt_aux_t>(slot);
    if (tbl == nullptr || aux == nullptr) {
        return nullptr;
    }
    // The window has to be known before the tree is initialised, because nodes requested through
    // radix_alloc() would otherwise get null.
    g_radix_db = &db;
    g_radix_slot = slot;
    tbl->base.fb_type = FIB_DATA_TYPE_PREFIX_FILTER_TBL;
    tbl->protocol = protocol;
    rt_aux_init(aux, nullptr, nullptr);
    rt_mem_allocation_ext(aux, radix_alloc, radix_free);
    rt_root_init(&tbl->tree, aux);
    return tbl;
}

// Call this after prefix_filter_table(), and before a table is created in another slot or window,
// because the filter's slot comes from that last call and not from the table passed in.
fib_prefix_filter_st *prefix_filter(FibDb &db, fib_prefix_filter_tbl_st *tbl, const std::uint8_t *addr,
                                    std::uint32_t bits, std::uint8_t action) {
    const std::uint32_t slot = g_radix_slot;
    auto *f = db.alloc<fib_prefix_filter_st>(slot);
    auto *key = static_cast<std::uint8_t *>(db.alloc(slot, 16));
    if (f == nullptr || key == nullptr) {
        return nullptr;
    }
    // The key buffer is always 16 bytes, but only 4 are copied for a protocol other than IPv6. The
    // radix node and the prefix share this one copy, so the caller's address need not outlive the
    // call.
    std::memcpy(key, addr, tbl->protocol == FIB_PROTOCOL_IPV6 ? 16 : 4);
    f->base.fb_type = FIB_DATA_TYPE_PREFIX_FILTER;
    f->node.key = key;
    f->node.info = tbl;
    f->pfx.protocol = static_cast<std::uint16_t>(tbl->protocol);
    f->pfx.length = static_cast<std::uint16_t>(bits);
    f->pfx.addr = key;
    f->action = action;
    return rt_insert(&tbl->tree, &f->node, bits) == 0 ? f : nullptr;
}

fib_lisp_rloc_tbl_st *rloc_table(FibDb &db, fib_table_st *table) {
    // A failed allocation leaves the field null, so a later call tries again.
    if (table->rloc_tbl == nullptr) {
        table->rloc_tbl = db.alloc<fib_lisp_rloc_tbl_st>(table->protocol);
    }
    return static_cast<fib_lisp_rloc_tbl_st *>(table->rloc_tbl);
}

fib_lisp_iid_mapping_st *iid_mapping(FibDb &db, fib_table_st *table, std::uint32_t iid, std::uint32_t eid_v4,
                                     std::uint32_t eid_v6, fib_prefix_filter_tbl_st *filter) {
    fib_lisp_rloc_tbl_st *rloc = rloc_table(db, table);
    auto *m = db.alloc<fib_lisp_iid_mapping_st>(table->protocol);
    if (rloc == nullptr || m == nullptr) {
        return nullptr;
    }
    m->base.fb_type = FIB_DATA_TYPE_LISP_IID_MAPPING;
    m->iid = iid;
    m->eid_tbl_id[0] = eid_v4;
    m->eid_tbl_id[1] = eid_v6;
    if (filter != nullptr) {
        m->filter = filter;
        // Pointer and flag are set as a pair; without a filter both are left as allocated.
        m->flags |= FIB_LISP_IID_MAPPING_FLAG_FILTER;
    }
    return plat::testing::avl_insert(&rloc->iid_tree, &m->node, fib_lisp_iid_mapping_compare) == nullptr
               ? m
               : nullptr;
}

fib_cofo_tbl_entry_st *cofo_entry(FibDb &db, std::uint32_t table_id, std::uint32_t sdr, std::uint8_t protocol,
                                  std::uint64_t rd) {
    auto *e = db.alloc<fib_cofo_tbl_entry_st>(FIB_SHM_COMMON);
    if (e == nullptr) {
        return nullptr;
    }
    e->table_id = table_id;
    e->sdr_id = sdr;
    e->protocol = protocol;
    e->rd = rd;
    // The cofo root is not created here, so it must already be in place in the global root.
    auto *root = reinterpret_cast<fib_cofo_root_st *>(db.global_root()->cofo_root);
    return plat::testing::wavl_insert(&kCofoDesc, &root->tree, &e->node) == nullptr ? e : nullptr;
}

fib_nh_base_st *nhinfo(FibDb &db, std::uint32_t slot) {
    auto *nh = db.alloc<fib_nh_base_st>(slot);
    if (nh != nullptr) {
        nh->base.fb_type = FIB_DATA_TYPE_NHINFO;
    }
    return nh;
}

fib_tep_st *tep(FibDb &db, fib_nh_base_st *nh, std::uint32_t encap_type, std::uint32_t kind,
                std::uint32_t flags) {
    auto *t = db.alloc<fib_tep_st>(FIB_SHM_COMMON);
    if (t == nullptr) {
        return nullptr;
    }
    t->ext.base.fb_type = FIB_DATA_TYPE_TEP;
    t->ext.base.flags = flags;
    // The link starts out pointing to itself, the same empty form as a queue head.
    t->ext.link.next = t->ext.link.prev = &t->ext.link;
    t->ext.back_obj = &nh->base;
    t->encap_type = encap_type;
    // Bits 3 to 5 hold the kind and the low three bits are left for the string type. Kind 2 gives
    // 0x10, and a later string type 3 makes it 0x13.
    t->type_kind = static_cast<std::uint8_t>((kind & 7u) << 3);
    void *first = t;
    // The next hop's first-extension pointer lies 64 bytes into the record and is written by
    // offset. A second TEP on the same next hop replaces the first one here.
    std::memcpy(reinterpret_cast<std::uint8_t *>(nh) + 64, &first, sizeof first);
    return t;
}

fib_tep_encap_str_st *tep_encap_str(FibDb &db, fib_tep_st *t, std::string_view text, std::uint32_t str_type) {
    auto *h = db.alloc<fib_tep_encap_str_st>(FIB_SHM_COMMON);
    // Text that is too long is rejected before the TEP is changed. The length is stored beside the
    // text, and no terminator is copied.
    if (h == nullptr || text.size() > FIB_TEP_ENCAP_STR_MAX) {
        return nullptr;
    }
    std::memcpy(h->str, text.data(), text.size());
    h->len = static_cast<std::uint8_t>(text.size());
    h->tep = t;
    t->type_kind = static_cast<std::uint8_t>((t->type_kind & ~7u) | (str_type & 7u));
    return h;
}

fib_idb_st *te_interface(FibDb &db, std::uint32_t ifh, fib_mpls_li_st *li) {
    fib_idb_st *idb = db.interface(ifh);
    auto *ext = db.alloc<fib_idb_ext_mpls_st>(FIB_SHM_COMMON);
    if (idb == nullptr || ext == nullptr) {
        return nullptr;
    }
    ext->cmn.base.base.fb_type = FIB_DATA_TYPE_IDB_EXT;
    ext->cmn.base.ext_id = 0;
    // The label info's address is stored as a 64-bit integer. Extension slot 0 is overwritten even
    // if it already held one.
    ext->mpls_word = reinterpret_cast<std::uint64_t>(li);
    idb->ext[0] = &ext->cmn.base;
    return idb;
}

}  // namespace fib::testing
