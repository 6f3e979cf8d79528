// MPLS label infos, label-switched-multicast ids and the multicast paths of MPLS output lists.
//
// A label info's size depends on its kind; the platform's data follows it and, when the
// platform asks for one, an 8-byte encap id follows that (unaligned). The sizes are asked from
// the platform once per process. LSM ids hang in a tree-object tree of the MPLS root; a lookup
// needs a key object shaped like the records, one per thread so that packet threads never
// search with each other's key. An MPLS output list keeps its multicast paths (MPIs) in a WAVL
// tree and the local ones in a queue; every walk over them is bounded.
#include "fib_mpls_li.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "db_common.h"
#include "diag/report.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_nh.h"
#include "fib_plat_wrappers.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "plat/alloc.h"
#include "plat/avl.h"
#include "plat/zerk.h"

// Reads and writes MPLS records laid out in shared memory. fib_mpls_li_get_platform_sizes has to
// run first: the encap id getter and setter share one slot function, which answers null until the
// sizes are known. The TE lookup goes from an interface handle to its next hop, then through the
// interface's MPLS extension to the label info. Comparisons answer 0, 1 and 2 for before, equal
// and after. The multicast path functions convert between tree node, queue link and MPI, so
// callers of the mol-level functions handle MPIs only.
FIB_DEFINE_PATH_COPY();

// Supplied by the host process (the platform's forwarding-group data of a MOL), when present.
extern "C" __attribute__((weak, visibility("default"))) int fib_get_fgid_platform_data_from_mol(
    void *pd_handle, void *a, void *b);

namespace {

constexpr zerkno kBadArg = 0x4ff40200u;
constexpr zerkno kNotSupported = 0x4ff40400u;
constexpr zerkno kNoMplsRoot = 0x4ff41000u;
constexpr zerkno kNoTeNh = 0x4ff43000u;
constexpr zerkno kNoIdb = 0x4ff44000u;
constexpr zerkno kNoIdbExt = 0x4ff44200u;
constexpr zerkno kNoMemory = 0xcff40800u;
constexpr uint32_t kDltApiEvents = 8;
constexpr uint32_t kDltApiErrors = 13;
constexpr uint32_t kLinkIpv4 = 0;
constexpr uint32_t kLinkMpls = 2;
constexpr uint32_t kTeNhProto = 12;
constexpr uint8_t kExtMplsOverIpv4 = 0;
constexpr uint32_t kEncapIdBytes = 8;
constexpr uint32_t kMaxWalk = 1u << 20;  // bound of the local-MPI queue walks
constexpr ringlog_tp_t kTpLocalWalk = FIB_RINGLOG_TP(40, FIB_DLT_ERRORS, 4, 0);

// ---- Platform sizes ----

std::atomic<uint32_t> g_li_pd_size{0};
std::atomic<uint32_t> g_encap_slot_size{0};
// Guards the two sizes above. It is stored last with release order and loaded with acquire, so a
// thread that sees true also sees both sizes, although they are themselves stored and loaded
// relaxed.
std::atomic<bool> g_sizes_known{false};

void api_event(const char *format, auto... args) {
    if (debug_event_enabled(fib_dbg_get_evt(kDltApiEvents))) {
        fib_dbgout_wrapper(kDltApiEvents, FIB_PROTOCOL_MPLS, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                           format, args...);
    }
}

// ---- LSM ids ----

// The key object of this thread: a record of the tree's layout, freed when the thread ends.
struct LsmKey {
    void *object = nullptr;
    ~LsmKey() { std::free(object); }
};
// Allocated by the thread's first fib_mpls_lsmid_find and kept for its later calls, which
// initialise it again and overwrite the id.
thread_local LsmKey t_lsm_key;

void report_generic(const char *what, zerkno rc) {
    FIB_REPORT("Generic string arg error trace. '%s' failed. Zerk=%s", what, zerk_strerror(rc));
}

// The tree node lies in front of its MPI, FIB_MPI_NODE_OFFSET bytes lower. A null node stays null
// instead of turning into a small non-null address, which lets the first/next functions pass the
// end of the tree straight through.
const fib_mcast_path_st *mpi_of_node(const void *node) {
    return node != nullptr ? reinterpret_cast<const fib_mcast_path_st *>(static_cast<const char *>(node) +
                                                                         FIB_MPI_NODE_OFFSET)
                           : nullptr;
}

const shm_wavl_desc_t kMpiDesc = {fib_mpls_mpi_cmp, fib_mpls_mpi_wavl_findblock};

fib_mcast_path_st *mpi_from_node(const shm_wavl_node_t *node) {
    return const_cast<fib_mcast_path_st *>(mpi_of_node(node));
}

// Inverse of mpi_of_node, but without its null check: the caller must pass a real MPI, as
// fib_mpls_mol_mpi_get_next does by testing for null first.
const shm_wavl_node_t *node_of_mpi(const fib_mcast_path_st *mpi) {
    return reinterpret_cast<const shm_wavl_node_t *>(reinterpret_cast<const char *>(mpi) -
                                                     FIB_MPI_NODE_OFFSET);
}

// The MPI a local-queue link belongs to (its third word), or null at the head.
fib_mcast_path_st *local_owner(const fib_mpls_mol_st *mol, const fib_dlq_link_st *link) {
    // The queue is a ring closed by the head inside the MOL, so reaching the head means the end.
    // The head has no owner, and its third word must not be read as one.
    if (link == nullptr || link == &mol->local_head) {
        return nullptr;
    }
    return fib::db::word_at<fib_mcast_path_st *>(link, 2 * sizeof(void *));
}

// Both directions must point back at the head. A half-linked head therefore does not count as
// empty.
bool local_queue_empty(const fib_mpls_mol_st *mol) {
    return mol->local_head.next == &mol->local_head && mol->local_head.prev == &mol->local_head;
}

}  // namespace

extern "C" {

// ---- Label info ----

void fib_mpls_li_get_platform_sizes(void *root) {
    const uint32_t pd_size = fib_platform_data_query_size_wrapper(FIB_DATA_TYPE_LABEL_INFO, 0);
    g_li_pd_size.store(pd_size, std::memory_order_relaxed);
    g_encap_slot_size.store(fib_platform_label_info_require_encap_id_wrapper() != 0 ? kEncapIdBytes : 0,
                            std::memory_order_relaxed);
    // Must stay after both size stores; set earlier, a reader could compute a slot offset from
    // sizes that are still zero.
    g_sizes_known.store(true, std::memory_order_release);
    if (root != nullptr) {
        // Publishes the size in the shared root as well; the functions here use the process's own
        // copy.
        static_cast<fib_shm_global_root_st *>(root)->pddata_size.words[FIB_PDDATA_WORD_LABEL_INFO] = pd_size;
    }
}

uint8_t *fib_mpls_li_get_encap_id_slot(const fib_mpls_li_st *li) {
    if (li == nullptr) {
        FIB_REPORT("li");
        return nullptr;
    }
    if (!g_sizes_known.load(std::memory_order_acquire)) {
        FIB_REPORT("Platform space sizes not initialised");
        return nullptr;
    }
    // A slot size of zero means the platform wants no encap id. This is a normal answer, so unlike
    // the two cases above it is not reported.
    if (g_encap_slot_size.load(std::memory_order_relaxed) == 0) {
        return nullptr;
    }
    // The kind is taken from type_bits by the macro, since the field holds more than the kind. For
    // a 136-byte record with 16 bytes of platform data the slot starts at 136 + 16 = 152.
    const uint32_t offset = fib_mpls_li_record_size(FIB_MPLS_LI_KIND(li->type_bits)) +
                            g_li_pd_size.load(std::memory_order_relaxed);
    return const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(li)) + offset;
}

uint64_t fib_mpls_li_get_encap_id(const fib_mpls_li_st *li) {
    const uint8_t *slot = fib_mpls_li_get_encap_id_slot(li);
    if (slot == nullptr) {
        return FIB_MPLS_LI_ENCAP_ID_NONE;
    }
    uint64_t id;
    std::memcpy(&id, slot, sizeof id);  // may be unaligned
    return id;
}

// Storing FIB_MPLS_LI_ENCAP_ID_NONE where there is no slot is harmless, because the getter answers
// that same value there; any other id would be lost and is reported.
void fib_mpls_li_set_encap_id(fib_mpls_li_st *li, uint64_t id) {
    uint8_t *slot = fib_mpls_li_get_encap_id_slot(li);
    if (slot == nullptr) {
        if (id != FIB_MPLS_LI_ENCAP_ID_NONE) {
            FIB_REPORT("Attempting to set plat-encap-id %s, not space allocated", fib_dbg_fmt_encap_id(id));
        }
        return;
    }
    std::memcpy(slot, &id, sizeof id);
}

zerkno fib_mpls_li_get_te_data_from_ifh(ifhtype ifh, bool ipv4, fib_mpls_li_st **li, fib_nh_base_st **nh) {
    if (ifh == 0 || li == nullptr || nh == nullptr) {
        return kBadArg;
    }
    static const uint8_t kZero[16] = {};
    zerkno err = 0;
    *nh = fib_nh_cl_lookup(kZero, kTeNhProto, ipv4 ? kLinkIpv4 : kLinkMpls, ifh, &err);
    // From here on the caller's nh is already written. If a later step fails, nh holds the next
    // hop found while li keeps its former value, so the return code has to be checked before li is
    // used.
    if (*nh == nullptr) {
        if (debug_event_enabled(fib_dbg_get_evt(kDltApiErrors))) {
            fib_dbgout_wrapper(kDltApiErrors, FIB_PROTOCOL_MPLS, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                               "Failed to get TE NH from interface 0x%x, rc=%s", ifh, zerk_strerror(err));
        }
        return kNoTeNh;
    }
    api_event("Got TE NH [%p] from interface 0x%x", static_cast<void *>(*nh), ifh);
    const fib_idb_st *idb = fib_cl_idb_lookup(ifh);
    if (idb == nullptr) {
        return kNoIdb;
    }
    const auto *ext = reinterpret_cast<const fib_idb_ext_mpls_st *>(idb->ext[kExtMplsOverIpv4]);
    if (ext == nullptr) {
        return kNoIdbExt;
    }
    // The extension word holds the address of the interface's label info. For IPv4 the result is
    // the v4_li that this record points to. A missing label info is not an error: li becomes null
    // and the return value is 0.
    auto *found = reinterpret_cast<fib_mpls_li_st *>(ext->mpls_word);
    if (ipv4 && found != nullptr) {
        found = found->v4_li;
    }
    *li = found;
    api_event("Got TE LI [%p] from interface 0x%x", static_cast<void *>(found), ifh);
    return 0;
}

// ---- LSM ids ----

int fib_mpls_lsmid_compare(const void *first, const void *second) {
    // Anything that is not an LSM id, null included, gives 3, which lies outside the three
    // ordering answers and so cannot be taken for a match or a direction.
    const auto *a = static_cast<const fib_mpls_lsm_id_st *>(first);
    const auto *b = static_cast<const fib_mpls_lsm_id_st *>(second);
    if (a == nullptr || b == nullptr || a->base.fb_type != FIB_DATA_TYPE_LSM_ID ||
        b->base.fb_type != FIB_DATA_TYPE_LSM_ID) {
        return 3;
    }
    return a->lsm_id < b->lsm_id ? 0 : a->lsm_id == b->lsm_id ? 1 : 2;
}

fib_avl_compare_t get_fib_mpls_lsmid_compare(void) { return fib_mpls_lsmid_compare; }

// An id that is not in the tree is a success with a null result, so callers must test both the
// return code and *out. The record returned is the one in the tree, not a copy.
zerkno fib_mpls_lsmid_find(uint32_t id, fib_mpls_lsm_id_st **out) {
    if (out == nullptr) {
        return kBadArg;
    }
    *out = nullptr;
    zerkno err = 0;
    const auto *root =
        static_cast<const fib_shm_proto_root_st *>(fib_shm_get_protocol_data(FIB_PROTOCOL_MPLS, &err));
    if (root == nullptr) {
        return kNoMplsRoot;
    }
    const auto *tree = static_cast<const avl_tree_t *>(root->lsm_id_tree);
    // The size comes from the payload constant, not from the tree's own fields, so it also serves
    // as the limit for the node_offset check below.
    const size_t key_size = avl_tree_object_size(FIB_MPLS_LSM_ID_PAYLOAD);
    if (t_lsm_key.object == nullptr) {
        t_lsm_key.object = calloc_named(1, key_size, "LSMIDAvlKey");
        if (t_lsm_key.object == nullptr) {
            report_generic("LSMIDAvlAlloc", kNoMemory);
            return kNoMemory;
        }
    }
    // The tree is the FIB manager's: a layout that would place the key's node past its end is
    // refused before the init writes it.
    zerkno rc = tree != nullptr && tree->node_offset + sizeof(avl_node_t) > key_size
                    ? AVL_E_INVAL
                    : avl_tree_init_object(tree, t_lsm_key.object);
    if (rc != 0) {
        report_generic("LSMIDAvlInit", rc);
        return rc;
    }
    auto *key = static_cast<fib_mpls_lsm_id_st *>(t_lsm_key.object);
    // Set again on each call, because the comparison answers 3 for a key of another type and the
    // object has just been initialised for the tree.
    key->base.fb_type = FIB_DATA_TYPE_LSM_ID;
    key->lsm_id = id;
    shm_avl_search_ctx_t ctx{};
    ctx.compare = fib_mpls_lsmid_compare;
    void *found = nullptr;
    rc = shm_avl_tree_search(&ctx, tree, AVL_SEARCH_EXACT, key, &found, 0);
    if (rc == 0) {
        *out = static_cast<fib_mpls_lsm_id_st *>(found);
        return 0;
    }
    // Not found is separated from the real failures, which are reported and returned.
    if (rc == AVL_E_NOT_FOUND) {
        return 0;
    }
    report_generic("LSMIDLookup", rc);
    return rc;
}

// ---- Multicast paths ----

int fib_mpls_mpi_cmp(const void *node1, const void *node2) {
    const fib_mcast_path_st *mpi1 = mpi_of_node(node1);
    const fib_mcast_path_st *mpi2 = mpi_of_node(node2);
    if (!(mpi1 && (mpi1->base.fb_type == FIB_DATA_TYPE_MPI))) {
        FIB_REPORT("mpi1 && (FIB_BASE_GET_TYPE(mpi1) == FIB_DATA_TYPE_MPI)");
    }
    if (!(mpi2 && (mpi2->base.fb_type == FIB_DATA_TYPE_MPI))) {
        FIB_REPORT("mpi2 && (FIB_BASE_GET_TYPE(mpi2) == FIB_DATA_TYPE_MPI)");
    }
    if (mpi1 == nullptr || mpi2 == nullptr) {
        return mpi1 == mpi2 ? 1 : mpi1 == nullptr ? 0 : 2;
    }
    // Keys are compared byte by byte from the front, so they sort numerically when stored with the
    // high byte first.
    const int c = std::memcmp(mpi1->key, mpi2->key, sizeof mpi1->key);
    if (c != 0) {
        return c < 0 ? 0 : 2;
    }
    // Deliberately reversed against the key: with equal keys, order 9 comes before order 1.
    return mpi1->order > mpi2->order ? 0 : mpi1->order == mpi2->order ? 1 : 2;
}

// The block of a node is the node itself, so fib_mpls_mpi_cmp does the step from node to MPI on
// its own.
void *fib_mpls_mpi_wavl_findblock(void *node) { return node; }

shm_wavl_node_t *fib_mpls_mpi_table_get_first(const shm_wavl_root_t *table) {
    return table != nullptr ? shm_wavl_get_first(&kMpiDesc, table, 0) : nullptr;
}

shm_wavl_node_t *fib_mpls_mpi_table_get_next(const shm_wavl_root_t *table, const shm_wavl_node_t *node) {
    return table != nullptr && node != nullptr ? shm_wavl_get_next(&kMpiDesc, table, node, 0) : nullptr;
}

fib_mcast_path_st *fib_mpls_mol_mpi_get_first(const fib_mpls_mol_st *mol) {
    if (mol == nullptr) {
        FIB_REPORT("mol");
        return nullptr;
    }
    return mpi_from_node(fib_mpls_mpi_table_get_first(&mol->mpi_tree));
}

fib_mcast_path_st *fib_mpls_mol_mpi_get_next(const fib_mpls_mol_st *mol, const fib_mcast_path_st *mpi) {
    if (mol == nullptr) {
        FIB_REPORT("mol");
        return nullptr;
    }
    if (mpi == nullptr) {
        return nullptr;
    }
    return mpi_from_node(fib_mpls_mpi_table_get_next(&mol->mpi_tree, node_of_mpi(mpi)));
}

// A null mpi asks for the first entry. The end of the queue, an empty queue and a null MOL all
// give null.
fib_mcast_path_st *fib_mpls_mpi_get_next_local(const fib_mpls_mol_st *mol, const fib_mcast_path_st *mpi) {
    if (mol == nullptr || local_queue_empty(mol)) {
        return nullptr;
    }
    const fib_dlq_link_st *link = mpi == nullptr ? mol->local_head.next : mpi->local_link.next;
    return local_owner(mol, link);
}

zerkno fib_mpls_local_mpi_walk(fib_mpls_mol_st *mol, fib_mpls_local_mpi_walk_cb_t cb, void *arg) {
    if (mol == nullptr) {
        FIB_REPORT("mol");
        return kBadArg;
    }
    if (cb == nullptr) {
        return kBadArg;
    }
    // Read once before the first callback, so a callback that lowers local_count while removing
    // entries does not shorten its own walk.
    const uint64_t count = mol->local_count;
    uint64_t calls = 0;
    fib_mcast_path_st *mpi = fib_mpls_mpi_get_next_local(mol, nullptr);
    while (mpi != nullptr) {
        // Checked before the callback: with a count of 2 and three queued entries, the third is
        // reported and not visited. kMaxWalk still ends the walk when the count itself is huge.
        // The function returns 0 even when cut short here.
        if (calls >= count || calls >= kMaxWalk) {
            FIB_REPORT("local MPI walk exceeded: mol=%#lx mpi=%#lx local mpis count=%ld Zerk=%s",
                       reinterpret_cast<unsigned long>(mol), reinterpret_cast<unsigned long>(mpi),
                       static_cast<long>(count), zerk_strerror(kBadArg));
            fib_ringlog_wrapper(nullptr, kTpLocalWalk, FIB_PROTOCOL_MPLS, reinterpret_cast<uint64_t>(mol),
                                reinterpret_cast<uint64_t>(mpi), count, uint64_t{kBadArg});
            break;
        }
        // The callback may take the entry out of the queue: its successor is read first.
        fib_mcast_path_st *next = fib_mpls_mpi_get_next_local(mol, mpi);
        ++calls;
        if (cb(mpi, arg, &mol->local_head) == 0) {
            // Kept as callers know it: reported, and the walk goes on.
            FIB_REPORT("local mpi entry walker: callback fn");
        }
        // The successor was read before the callback. If the callback emptied the whole queue,
        // that pointer may name an entry no longer queued, so it must not be followed.
        if (local_queue_empty(mol)) {
            break;
        }
        mpi = next;
    }
    return 0;
}

int fib_mpls_mol_get_pddata(fib_mpls_mol_st *mol, void *a, void *b) {
    // The type is read only after the null test. These failures give an errno value, while a
    // missing platform function gives a zerkno cast to int, so callers see two families of codes.
    if (mol == nullptr || a == nullptr || b == nullptr || mol->base.fb_type != FIB_DATA_TYPE_MOL) {
        return EINVAL;
    }
    // The weak symbol has a null address when the host process does not define it, and calling it
    // then would crash.
    if (fib_get_fgid_platform_data_from_mol == nullptr) {
        return static_cast<int>(kNotSupported);
    }
    return fib_get_fgid_platform_data_from_mol(mol->pd_handle, a, b);
}

}  // extern "C"
