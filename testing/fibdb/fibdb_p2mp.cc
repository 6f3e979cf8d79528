#include "fibdb/fibdb_p2mp.h"

#include <algorithm>
#include <cstring>

#include "fibdb/fibdb_mpls.h"

namespace fib::testing {

namespace {

template <typename T>
void put_word(void *obj, std::size_t offset, T value) {
    std::memcpy(static_cast<std::uint8_t *>(obj) + offset, &value, sizeof value);
}

}  // namespace

fib_mpls_mol_st *p2mp_mol(FibDb &db, std::uint32_t local_label, std::uint16_t p2mp_flags,
                          const std::vector<std::uint8_t> &pd) {
    fib_mpls_mol_st *m = mol(db);
    if (m == nullptr) {
        return nullptr;
    }
    fib_mpls_mol_p2mp_st *f = mol_fields(m);
    f->local_label = local_label;
    f->p2mp_flags = p2mp_flags;
    f->pd_len = static_cast<std::uint16_t>(pd.size());
    if (!pd.empty()) {
        auto *data = static_cast<std::uint8_t *>(db.alloc(FIB_PROTOCOL_MPLS, pd.size()));
        if (data == nullptr) {
            return nullptr;
        }
        std::memcpy(data, pd.data(), pd.size());
        f->pd = data;
    }
    return m;
}

fib_idb_st *mte_interface(FibDb &db, std::uint32_t ifh, fib_mpls_mol_st *mol) {
    fib_idb_st *idb = te_interface(db, ifh, reinterpret_cast<fib_mpls_li_st *>(mol));
    if (idb != nullptr) {
        idb->if_type = FIB_IF_TYPE_TUNNEL_MTE;
    }
    return idb;
}

fib_mpls_lsm_id_st *lsm_tree(FibDb &db, std::uint32_t id, fib_mpls_mol_st *mol) {
    fib_mpls_lsm_id_st *rec = lsm_id(db, id);
    if (rec != nullptr) {
        reinterpret_cast<fib_mpls_lsm_id_mol_st *>(rec)->mol = mol;
    }
    return rec;
}

fib_mcast_path_st *mcast_path(FibDb &db, fib_mpls_mol_st *mol, std::uint32_t key, fib_mpls_li_st *li,
                              fib_base_st *nh) {
    fib_mcast_path_st *p = nullptr;
    if (mol != nullptr) {
        p = mpi(db, mol, key, 0);
    } else if (auto *block = static_cast<std::uint8_t *>(
                   db.alloc(FIB_PROTOCOL_MPLS, FIB_MPI_NODE_OFFSET + sizeof(fib_mcast_path_st)));
               block != nullptr) {
        p = reinterpret_cast<fib_mcast_path_st *>(block + FIB_MPI_NODE_OFFSET);
        p->base.fb_type = FIB_DATA_TYPE_MPI;
    }
    if (p != nullptr) {
        auto *v = reinterpret_cast<fib_mcast_path_p2mp_st *>(p);
        v->li = li;
        v->nh = nh;
    }
    return p;
}

fib_mpls_li_te_st *te_label_info(FibDb &db, std::uint32_t kind, std::uint32_t out_label, fib_base_st *nh,
                                 std::uint32_t flags) {
    auto *li = reinterpret_cast<fib_mpls_li_te_st *>(label_info(db, kind));
    if (li != nullptr) {
        li->out_label = out_label;
        li->nh = nh;
        li->base.flags = flags;
    }
    return li;
}

void set_te_ll_tunnel(fib_mpls_li_te_st *li, std::uint32_t ifh) {
    put_word(li, FIB_MPLS_LI_TE_LL_TUNNEL_OFFSET, ifh);
}

fib_mpls_te_tun_info_st *set_te_tun_info(FibDb &db, fib_mpls_li_te_st *li, fib_idb_st *tun_idb) {
    auto *info = db.alloc<fib_mpls_te_tun_info_st>(FIB_PROTOCOL_MPLS);
    if (info != nullptr) {
        info->tun_idb = tun_idb;
        put_word(li, FIB_MPLS_LI_TE_TUN_INFO_OFFSET, info);
    }
    return info;
}

fib_nh_base_st *mcast_nh(FibDb &db, fib_idb_st *idb, std::uint8_t type) {
    auto *nh = db.alloc<fib_nh_base_st>(FIB_PROTOCOL_MPLS);
    if (nh != nullptr) {
        nh->base.fb_type = type;
        nh->idb = idb;
        nh->ifh = idb != nullptr ? idb->fi_if_handle : 0;
    }
    return nh;
}

fib_frr_nhinfo_st *frr_next_hop(FibDb &db) {
    auto *f = db.alloc<fib_frr_nhinfo_st>(FIB_PROTOCOL_MPLS);
    if (f != nullptr) {
        f->base.fb_type = FIB_DATA_TYPE_FRR_NHINFO;
    }
    return f;
}

void dependents(FibDb &db, fib_base_st *owner, std::initializer_list<fib_base_st *> objs) {
    fib_nh_dependent_st *head = nullptr;
    fib_nh_dependent_st **link = &head;
    for (fib_base_st *obj : objs) {
        auto *e = db.alloc<fib_nh_dependent_st>(FIB_PROTOCOL_MPLS);
        e->obj = obj;
        *link = e;
        link = &e->next;
    }
    const std::size_t offset =
        owner->fb_type == FIB_DATA_TYPE_FRR_NHINFO ? FIB_FRR_NH_DEPENDENTS_OFFSET : FIB_NH_DEPENDENTS_OFFSET;
    put_word(owner, offset, head);
}

fib_path_list_st *route_chain(FibDb &db, std::initializer_list<fib_mpls_li_st *> lis) {
    auto *pl = db.alloc<fib_path_list_st>(FIB_PROTOCOL_MPLS);
    auto *leaf = db.alloc<fib_leaf_st>(FIB_PROTOCOL_MPLS);
    auto *lspa = db.alloc<fib_lbl_ext_st>(FIB_PROTOCOL_MPLS);
    auto *entries = static_cast<fib_mpls_li_st **>(
        db.alloc(FIB_PROTOCOL_MPLS, sizeof(fib_mpls_li_st *) * (lis.size() + 1)));
    if (pl == nullptr || leaf == nullptr || lspa == nullptr || entries == nullptr) {
        return nullptr;
    }
    pl->base.fb_type = FIB_DATA_TYPE_PATH_LIST;
    leaf->base.fb_type = FIB_DATA_TYPE_LEAF;
    lspa->base.fb_type = FIB_DATA_TYPE_LSPA;
    std::copy(lis.begin(), lis.end(), entries);
    lspa->count = static_cast<std::uint16_t>(lis.size());
    lspa->entry_data = reinterpret_cast<std::uint8_t *>(entries);
    leaf->lbl_ext = lspa;
    put_word(pl, FIB_PATH_LIST_FIRST_LEAF_OFFSET, leaf);
    return pl;
}

}  // namespace fib::testing
