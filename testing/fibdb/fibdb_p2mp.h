// The FIB manager's side of MPLS multicast and GMPLS tunnels: output lists with their local
// label, P2MP flags and own platform data, multicast TE tunnel interfaces, LSM ids naming their
// output list, multicast paths with a label info, TE label infos with the fields the multicast
// and optical code read, next-hop dependents lists and the route chain (path list, leaf, LSPA)
// a recursive multicast path resolves through.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fib_fmt_obj.h"
#include "fib_mpls_fwd.h"
#include "fib_mpls_p2mp.h"
#include "fibdb/fibdb.h"

namespace fib::testing {

// An output list with its local label, P2MP flags and `pd` as its own platform data.
fib_mpls_mol_st *p2mp_mol(FibDb &db, std::uint32_t local_label, std::uint16_t p2mp_flags = 0,
                          const std::vector<std::uint8_t> &pd = {});
inline fib_mpls_mol_p2mp_st *mol_fields(fib_mpls_mol_st *mol) {
    return reinterpret_cast<fib_mpls_mol_p2mp_st *>(mol);
}

// A Tunnel-MTE interface (type 64) whose MPLS-over-IPv4 extension names `mol` (may be NULL).
fib_idb_st *mte_interface(FibDb &db, std::uint32_t ifh, fib_mpls_mol_st *mol);

// An LSM id in the MPLS root's tree naming `mol` (may be NULL).
fib_mpls_lsm_id_st *lsm_tree(FibDb &db, std::uint32_t id, fib_mpls_mol_st *mol);

// A multicast path of `mol` (in its tree under `key`; a path of no list when `mol` is NULL)
// with its label info and next hop.
fib_mcast_path_st *mcast_path(FibDb &db, fib_mpls_mol_st *mol, std::uint32_t key, fib_mpls_li_st *li,
                              fib_base_st *nh = nullptr);

// A TE-kind label info (te-head, te-ll, ...) with its out label, next hop and header flags.
fib_mpls_li_te_st *te_label_info(FibDb &db, std::uint32_t kind, std::uint32_t out_label,
                                 fib_base_st *nh = nullptr, std::uint32_t flags = 0);
inline fib_mpls_li_st *as_li(fib_mpls_li_te_st *li) { return reinterpret_cast<fib_mpls_li_st *>(li); }
// A te-ll's tunnel handle; a te-head's TE tunnel info naming `tun_idb` (may be NULL).
void set_te_ll_tunnel(fib_mpls_li_te_st *li, std::uint32_t ifh);
fib_mpls_te_tun_info_st *set_te_tun_info(FibDb &db, fib_mpls_li_te_st *li, fib_idb_st *tun_idb);

// A next hop in the MPLS window on interface `idb` (may be NULL), and an FRR next hop.
fib_nh_base_st *mcast_nh(FibDb &db, fib_idb_st *idb, std::uint8_t type = FIB_DATA_TYPE_NHINFO);
fib_frr_nhinfo_st *frr_next_hop(FibDb &db);

// The dependents list of a next hop or FRR next hop: one element per object, in order (an
// element with a NULL object where NULL is given).
void dependents(FibDb &db, fib_base_st *owner, std::initializer_list<fib_base_st *> objs);

// A path list whose first linked leaf carries an LSPA with `lis` (the first is the route's).
fib_path_list_st *route_chain(FibDb &db, std::initializer_list<fib_mpls_li_st *> lis);

}  // namespace fib::testing
