// The FIB manager's side of MPLS label infos, label-switched multicast (LSM ids, output lists
// and their multicast paths), next-hop-id entries, LISP RLOC tables with their instance-id
// mappings, prefix filters, cofo table entries and tunnel endpoints. Each builder writes the
// records the library reads, in the window the FIB manager keeps them in, and links them into
// their trees.
#pragma once

#include <cstdint>
#include <string_view>

#include "fib_mpls_li.h"
#include "fib_tep.h"
#include "fibdb.h"

namespace fib::testing {

// Compare id the fixture gives the LSM-id tree.
constexpr std::uint32_t kLsmIdCompareId = 43;

// A label info of `kind` in the MPLS window, with `tail` bytes after its record for the
// platform data and the encap id.
fib_mpls_li_st *label_info(FibDb &db, std::uint32_t kind, std::uint32_t tail = 64);

// An LSM id in the MPLS root's tree (made on first use).
fib_mpls_lsm_id_st *lsm_id(FibDb &db, std::uint32_t id);

// An MPLS output list with an empty multicast-path tree and an empty local queue.
fib_mpls_mol_st *mol(FibDb &db);
// A multicast path of `mol` (in its tree), with its WAVL node in front; `local` also appends it
// to the local queue and counts it.
fib_mcast_path_st *mpi(FibDb &db, fib_mpls_mol_st *mol, std::uint32_t key, std::uint32_t order,
                       bool local = false);
// Appends `mpi` to the local queue without counting it (a count that falls behind the queue).
void local_mpi_uncounted(fib_mpls_mol_st *mol, fib_mcast_path_st *mpi);

// A next-hop-id entry in the NHID tree of the protocol root of `slot`.
fib_nhid_entry_st *nhid_entry(FibDb &db, std::uint32_t slot, std::uint32_t nhid);

// A prefix-filter table of `protocol` in the window of `slot`, and its filters.
fib_prefix_filter_tbl_st *prefix_filter_table(FibDb &db, std::uint32_t slot, std::uint32_t protocol);
fib_prefix_filter_st *prefix_filter(FibDb &db, fib_prefix_filter_tbl_st *tbl, const std::uint8_t *addr,
                                    std::uint32_t bits, std::uint8_t action);

// The RLOC table of `table` (made on first use) and an instance-id mapping in it, with the EID
// table ids of AFI 0 and 1 and, when given, a prefix filter (its flag set).
fib_lisp_rloc_tbl_st *rloc_table(FibDb &db, fib_table_st *table);
fib_lisp_iid_mapping_st *iid_mapping(FibDb &db, fib_table_st *table, std::uint32_t iid, std::uint32_t eid_v4,
                                     std::uint32_t eid_v6, fib_prefix_filter_tbl_st *filter = nullptr);

// A cofo table entry in the cofo root's tree of the common window.
fib_cofo_tbl_entry_st *cofo_entry(FibDb &db, std::uint32_t table_id, std::uint32_t sdr,
                                  std::uint8_t protocol = 0, std::uint64_t rd = 0);

// A next hop of the window of `slot` carrying a TEP as its first extension, and the TEP's
// encapsulation string.
fib_nh_base_st *nhinfo(FibDb &db, std::uint32_t slot);
fib_tep_st *tep(FibDb &db, fib_nh_base_st *nh, std::uint32_t encap_type, std::uint32_t kind = 0,
                std::uint32_t flags = 0);
fib_tep_encap_str_st *tep_encap_str(FibDb &db, fib_tep_st *tep, std::string_view text,
                                    std::uint32_t str_type);

// An interface of handle `ifh` with an MPLS-over-IPv4 extension naming `li`.
fib_idb_st *te_interface(FibDb &db, std::uint32_t ifh, fib_mpls_li_st *li);

}  // namespace fib::testing
