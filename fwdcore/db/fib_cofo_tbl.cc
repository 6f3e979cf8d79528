// The cofo table database of the common window: a WAVL tree of cofo table entries under the
// cofo root of the global root, ordered by table id. Clients look an entry up by table id to
// learn its SDR id. The entry's table id is its u32 at byte 52 (node + 28): the tree's compare
// and the search key both use that one position, so that the key sorts where the entries do.
#include <cstring>

#include "db/pd_update_monitor.h"
#include "diag/report.h"
#include "fib_debug.h"
#include "fib_mpls_li.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "plat/avl.h"

// Resolves a table id to an SDR id: it takes the cofo root from the common window, searches the
// tree with a key entry built on the stack, and steps back from the node found to its entry.
// Comparators receive node addresses, so entry offsets are shifted before each read. Table id 0
// and an id that is not found both return success with SDR 0, so callers must check the value as
// well as the return code.
FIB_DEFINE_PATH_COPY();

namespace {

constexpr zerkno kBadArg = 0x4ff40200u;
constexpr zerkno kNoCommonWindow = 0x4ff41e00u;
constexpr zerkno kNoCofoRoot = 0x4ff47200u;
constexpr uint32_t kDltEvents = 0;
constexpr ringlog_tp_t kTpInvalidId = FIB_RINGLOG_TP(41, FIB_DLT_ERRORS, 1, 0);

// Takes an offset within the entry but an address within its node: with the node at byte 24, entry
// offset 52 becomes node + 28. The memcpy avoids any alignment demand.
template <class T>
T field(const void *node, size_t entry_offset) {
    T v;
    std::memcpy(&v, static_cast<const char *>(node) + (entry_offset - FIB_COFO_NODE_OFFSET), sizeof v);
    return v;
}

// The result is 0, 1 or 2 for less, equal or greater, not a signed difference: comparing 5 with 9
// gives 0. Comparing instead of subtracting also keeps large unsigned ids from wrapping.
template <class T>
int three_way(T a, T b) {
    return a < b ? 0 : a == b ? 1 : 2;
}

bool operands(const void *n1, const void *n2) {
    if ((n1 != nullptr) && (n2 != nullptr)) {
        return true;
    }
    FIB_REPORT("(n1 != NULL) && (n2 != NULL)");
    return false;
}

// Used only when at least one node is null: null sorts before any node, and two nulls are equal.
int missing_order(const void *n1, const void *n2) { return n1 == n2 ? 1 : n1 == nullptr ? 0 : 2; }

// Searches must follow the same order as the stored tree, so this comparator cannot be swapped for
// fib_cofo_tbl_db_comp_rd alone.
const shm_wavl_desc_t kCofoDesc = {fib_cofo_tbl_db_comp_id, fib_cofo_tbl_db_findblock};

}  // namespace

extern "C" {

int fib_cofo_tbl_db_comp_id(const void *node1, const void *node2) {
    if (!operands(node1, node2)) {
        return missing_order(node1, node2);
    }
    constexpr size_t kId = offsetof(fib_cofo_tbl_entry_st, table_id);
    return three_way(field<uint32_t>(node1, kId), field<uint32_t>(node2, kId));
}

// Later fields count only on a tie: SDR 1 sorts before SDR 2 whatever their protocols and RDs,
// then protocol decides, then RD.
int fib_cofo_tbl_db_comp_rd(const void *node1, const void *node2) {
    if (!operands(node1, node2)) {
        return missing_order(node1, node2);
    }
    constexpr size_t kSdr = offsetof(fib_cofo_tbl_entry_st, sdr_id);
    constexpr size_t kProto = offsetof(fib_cofo_tbl_entry_st, protocol);
    constexpr size_t kRd = offsetof(fib_cofo_tbl_entry_st, rd);
    if (const uint32_t a = field<uint32_t>(node1, kSdr), b = field<uint32_t>(node2, kSdr); a != b) {
        return three_way(a, b);
    }
    if (const uint8_t a = field<uint8_t>(node1, kProto), b = field<uint8_t>(node2, kProto); a != b) {
        return three_way(a, b);
    }
    return three_way(field<uint64_t>(node1, kRd), field<uint64_t>(node2, kRd));
}

// Null stays null, so a failed search is not turned into a bogus entry address.
void *fib_cofo_tbl_db_findblock(void *node) {
    return node != nullptr ? static_cast<char *>(node) - FIB_COFO_NODE_OFFSET : nullptr;
}

void *fib_cofo_tbl_id_ctl_get(void *x) { return x; }

// Success can still leave a null root when the global root holds none, so callers must test both.
zerkno fib_cofo_root_get(fib_cofo_root_st **root) {
    if (root == nullptr) {
        return kBadArg;
    }
    *root = nullptr;
    zerkno err = 0;
    auto *global = static_cast<fib_shm_global_root_st *>(fib_shm_get_protocol_data(FIB_SHM_COMMON, &err));
    if (err != 0) {
        return err;
    }
    if (global == nullptr) {
        return kNoCommonWindow;
    }
    *root = reinterpret_cast<fib_cofo_root_st *>(global->cofo_root);
    return 0;
}

zerkno fib_ti_cofo_cl_get_sdr_id_with_tbl_id(uint32_t table_id, uint32_t *sdr) {
    if (sdr == nullptr) {
        return kBadArg;
    }
    *sdr = 0;
    // The context serves only to prove that the common window is present; the root is fetched
    // separately.
    fib_shm_ctx_st *ctx = nullptr;
    fib_shm_get_ctx(FIB_SHM_COMMON, &ctx);
    if (ctx == nullptr) {
        return kNoCommonWindow;
    }
    fib_cofo_root_st *root = nullptr;
    if (const zerkno rc = fib_cofo_root_get(&root); rc != 0) {
        return rc;
    }
    if (root == nullptr) {
        return kNoCofoRoot;
    }
    // Checked after the root, so a missing window or root is reported as an error even for id 0.
    if (table_id == 0) {
        fib_err_dbg(FIB_DLT_ERRORS, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, 0, fib_path_copy, __LINE__,
                    "FIB-COFO: Invalid table id 0x%x to retrieve cofo table entry", table_id);
        if (fib::db::pd_update_monitor_on()) {
            fib_dbgout_pd_update_wrapper(FIB_PROTOCOL_COMMON, nullptr, nullptr, 0,
                                         "FIB-COFO: Invalid table id 0x%x to retrieve cofo table entry",
                                         table_id);
        }
        fib_ringlog_wrapper(nullptr, kTpInvalidId, FIB_PROTOCOL_COMMON, uint64_t{table_id});
        return 0;
    }
    fib_cofo_tbl_entry_st key{};
    key.table_id = table_id;
    // The key is passed as its embedded node, giving the comparator the same layout as stored
    // entries. Only table_id needs filling, as it is the one field compared.
    const shm_wavl_node_t *node = shm_wavl_search(&kCofoDesc, &root->tree, &key.node, AVL_SEARCH_EXACT);
    if (node == nullptr) {
        if (debug_event_enabled(fib_dbg_get_evt(kDltEvents))) {
            fib_dbgout_wrapper(kDltEvents, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                               "FIB-COFO: Get_by_id unable to find cofo table entry with table id %u",
                               table_id);
        }
        return 0;
    }
    *sdr = static_cast<const fib_cofo_tbl_entry_st *>(
               fib_cofo_tbl_db_findblock(const_cast<shm_wavl_node_t *>(node)))
               ->sdr_id;
    return 0;
}

}  // extern "C"
