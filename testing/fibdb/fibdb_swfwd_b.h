// What the forwarding-element resolution and the uRPF tests build beside the plain database:
// next hops with every field the forwarding decision reads, interfaces with full IP extensions
// (table and uRPF record), uRPF records, and a client process attached to the windows with the
// per-packet areas registered.
#pragma once

#include <cstdint>

#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"

namespace fib::testing {

// A next-hop record as the decision reads it.
struct NhShape {
    std::uint32_t ifh = 0;
    fib_idb_st *idb = nullptr;
    std::uint64_t adj = 0;     // adjacency word, or the special type of a special next hop
    std::uint32_t kind = 0;    // 0 local, 1 remote, 2 special
    std::uint32_t iftype = 0;  // 0 l2, 1 te-tunnel, 2 ip-tunnel, 3 bundle, 4 mte, 5 gre, 6 pw-he
    std::uint32_t addr_proto = 0;
    std::uint32_t link = 0;    // 0 IPv4, 1 IPv6, 2 MPLS
    std::uint32_t ext_id = 1;  // interface extension the next hop hangs under
    std::uint32_t flags = 0;   // fib_nhinfo_flags
    fib_nh_base_st *rx = nullptr;
};
fib_nh_base_st *next_hop(LdiDb &ldb, const NhShape &shape);

// An interface record of the interface tree with its type and flag word.
fib_idb_st *interface_with(FibDb &db, std::uint32_t ifh, std::uint32_t if_type = 0, std::uint32_t flags = 0);

// A full IPv4 (protocol 0) or IPv6 (1) extension of `idb` with its table and uRPF record; the
// flag word says the protocol is enabled.
fib_idb_ext_base_st *ip_ext(FibDb &db, fib_idb_st *idb, std::uint32_t protocol, fib_table_st *table,
                            fib_rpf_info_st *rpf = nullptr);

// A uRPF record in the window of `slot`.
fib_rpf_info_st *rpf_record(FibDb &db, std::uint32_t slot, std::uint32_t enabled, std::uint8_t options,
                            std::uint32_t mode);

// In a client process: binds the windows (forwarding is enabled once they are ready) and
// registers the two per-packet areas; false on failure.
bool attach_forwarding_client(FibDb &db);

}  // namespace fib::testing
