// Tunnel-endpoint (TEP) accessors of clients. A TEP is the first extension of its next hop; it
// resolves through a parent, a path list or a recursive next hop, whose first path leads to the
// leaf (or lookup object) that forwards the tunnel's packets. Load-info resolution asks these
// functions which element to forward to and whether a TEP resolves in one pass.
#include "db_common.h"
#include "diag/report.h"
#include "fib_ldi.h"
#include "fib_obj_api.h"
#include "fib_tep.h"

FIB_DEFINE_PATH_COPY();

namespace {

constexpr zerkno kBadArg = 0x4ff40200u;
constexpr uint32_t kPathLabelled = 1;
constexpr uint16_t kPathFlag100 = 0x100;
constexpr size_t kEntryObj = offsetof(fib_pl_entry_st, obj);
constexpr size_t kEntryBackupObj = 40;  // the object of the backup resolution
constexpr size_t kLookupTable = 32;     // a lookup object's table

bool is_type(const fib_base_st *obj, uint32_t type) { return obj != nullptr && obj->fb_type == type; }

// The object of a path list's first path entry, from word 8 or, for the backup resolution,
// word 40; null for an unresolved or empty list.
fib_base_st *first_path_obj(const fib_path_list_st *pl, bool backup) {
    if (pl == nullptr || (pl->base.flags & FIB_PL_FLAG_UNRESOLVED) != 0 || pl->fpl_count == 0 ||
        pl->fpl_objs == nullptr) {
        return nullptr;
    }
    return fib::db::word_at<fib_base_st *>(pl->fpl_objs, backup ? kEntryBackupObj : kEntryObj);
}

bool leaf_with_path_list(const fib_base_st *obj) {
    return is_type(obj, FIB_DATA_TYPE_LEAF) && reinterpret_cast<const fib_leaf_st *>(obj)->pl != nullptr;
}

}  // namespace

extern "C" {

fib_tep_st *fib_ti_tep_cl_lookup(const fib_nh_base_st *nh) {
    if (nh == nullptr) {
        return nullptr;
    }
    auto *tep = fib::db::word_at<fib_tep_st *>(nh, 64);
    if (tep == nullptr || !is_type(&tep->ext.base, FIB_DATA_TYPE_TEP) ||
        (tep->ext.base.flags & FIB_TEP_FLAG_TO_BE_DELETED) != 0) {
        return nullptr;
    }
    return tep;
}

fib_base_st *fib_ti_tep_cl_get_resolving_parent(const fib_tep_st *tep) {
    if (tep == nullptr || tep->parent == nullptr) {
        return nullptr;
    }
    const fib_base_st *parent = tep->parent;
    switch (parent->fb_type) {
        case FIB_DATA_TYPE_PATH_LIST: {
            if (tep->cfg == nullptr) {
                return nullptr;
            }
            const bool backup = FIB_TEP_CFG_BACKUP_RES(tep->cfg->res_flags) != 0;
            fib_base_st *obj = first_path_obj(reinterpret_cast<const fib_path_list_st *>(parent), backup);
            return is_type(obj, FIB_DATA_TYPE_LEAF) ? obj : nullptr;
        }
        case FIB_DATA_TYPE_RECURSIVE_NH:
            return first_path_obj(reinterpret_cast<const fib_rnh_st *>(parent)->pl, false);
        default:
            FIB_FATAL("FALSE");
    }
}

fib_leaf_st *fib_ti_tep_cl_get_resolving_leaf(const fib_tep_st *tep) {
    fib_base_st *parent = fib_ti_tep_cl_get_resolving_parent(tep);
    return is_type(parent, FIB_DATA_TYPE_LEAF) ? reinterpret_cast<fib_leaf_st *>(parent) : nullptr;
}

fib_table_st *fib_ti_tep_cl_get_resolving_table(const fib_tep_st *tep) {
    const fib_base_st *parent = fib_ti_tep_cl_get_resolving_parent(tep);
    return is_type(parent, FIB_DATA_TYPE_LOOKUP) ? fib::db::word_at<fib_table_st *>(parent, kLookupTable)
                                                 : nullptr;
}

bool fib_ti_tep_cl_is_single_pass(const fib_tep_st *tep) {
    if (tep == nullptr) {
        return false;
    }
    if (tep->encap_type == FIB_TEP_ENCAP_6 && (tep->ext.base.flags & FIB_TEP_FLAG_RESOLVED) == 0) {
        return false;
    }
    if (!leaf_with_path_list(fib_ti_tep_cl_get_resolving_parent(tep))) {
        return tep->single_pass != 0;
    }
    if ((tep->ext.base.flags & FIB_TEP_FLAG_MPLS_EXT) != 0 && tep->encap_type != FIB_TEP_ENCAP_6) {
        return false;
    }
    return tep->single_pass != 0;
}

bool fib_ti_tep_cl_is_recursive(const fib_tep_st *tep, const fib_path_base_st *path) {
    if (tep == nullptr || path == nullptr) {
        return false;
    }
    if (!fib_ti_tep_cl_is_single_pass(tep) && tep->encap_type != FIB_TEP_ENCAP_7 &&
        tep->encap_type != FIB_TEP_ENCAP_9) {
        return false;
    }
    return !(tep->encap_type == FIB_TEP_ENCAP_6 && path->fpb_type == kPathLabelled &&
             (path->type_flags & kPathFlag100) == 0);
}

zerkno fib_ti_tep_cl_get_fwding_elem(fib_base_st **obj, fib_leaf_st **leaf) {
    if (obj == nullptr || leaf == nullptr || !is_type(*obj, FIB_DATA_TYPE_TEP)) {
        return kBadArg;
    }
    const auto *tep = reinterpret_cast<const fib_tep_st *>(*obj);
    const uint32_t kind = FIB_TEP_KIND(tep->type_kind);
    switch (tep->encap_type) {
        case FIB_TEP_ENCAP_GRE:
        case FIB_TEP_ENCAP_4:
        case FIB_TEP_ENCAP_5:
        case FIB_TEP_ENCAP_6:
            if (kind != 1 && kind != 2) {
                *obj = fib_ext_base_get_back_obj(&tep->ext);
                *leaf = nullptr;
                return 0;
            }
            break;
        case FIB_TEP_ENCAP_11:
            *obj = reinterpret_cast<fib_base_st *>(fib_ti_tep_cl_get_resolving_table(tep));
            *leaf = nullptr;
            return 0;
        default:
            break;
    }
    fib_leaf_st *resolving = fib_ti_tep_cl_get_resolving_leaf(tep);
    *leaf = resolving;
    if (resolving != nullptr && resolving->ldi != nullptr) {
        *obj = static_cast<fib_base_st *>(resolving->ldi);
    }
    return 0;
}

zerkno fib_ti_tep_cl_get_encap_str(const fib_tep_encap_str_st *holder, const uint8_t **str, uint8_t *len,
                                   uint32_t *type) {
    if (holder == nullptr || str == nullptr || len == nullptr || type == nullptr || holder->tep == nullptr) {
        return kBadArg;
    }
    // The length comes from shared memory: read once (a writer may change it between two reads),
    // and one past the inline string is refused, never read.
    const uint8_t n = __atomic_load_n(&holder->len, __ATOMIC_RELAXED);
    if (n > FIB_TEP_ENCAP_STR_MAX) {
        return kBadArg;
    }
    *str = holder->str;
    *len = n;
    *type = FIB_TEP_STR_TYPE(holder->tep->type_kind);
    return 0;
}

static zerkno propagate_bit(const fib_tep_encap_str_st *holder, uint32_t *on, uint8_t bit) {
    if (holder == nullptr || on == nullptr || holder->tep == nullptr || holder->tep->cfg == nullptr) {
        return kBadArg;
    }
    *on = (holder->tep->cfg->propagate & bit) != 0 ? 1 : 0;
    return 0;
}

zerkno fib_ti_tep_cl_get_tos_propagate(const fib_tep_encap_str_st *holder, uint32_t *on) {
    return propagate_bit(holder, on, FIB_TEP_CFG_PROPAGATE_TOS);
}

zerkno fib_ti_tep_cl_get_df_propagate(const fib_tep_encap_str_st *holder, uint32_t *on) {
    return propagate_bit(holder, on, FIB_TEP_CFG_PROPAGATE_DF);
}

}  // extern "C"
