// What the encapsulation walk and the egress hand-off reach beyond the lookup, built as the FIB
// manager, the AIB server and the packet-switching process build it: neighbours (a next hop
// whose adjacency is a transmit entry of the AIB window carrying the Ethernet rewrite), routes
// through them with a path on the neighbour's interface, interfaces' link adjacencies in the
// receive table, and the packet path's interface records with egress nodes.
//
//   EgressDb e(db, aib);
//   e.egress_interface(0x200, "Gi0/0/0/1");
//   Neighbor n = e.neighbor(0x200, "192.0.2.1", {0x00, 0x11, ...});
//   e.route(v4_table, "198.51.100.0", 24, n);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aibdb/aibdb.h"
#include "fib_ldi.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "plat/pak.h"

namespace fib::testing {

// A neighbour: the next hop of its address (l2 interface kind, remote, the address protocol and
// link of its address, the IP extension of its protocol) whose adjacency word names `adj`.
struct Neighbor {
    fib_nh_base_st *nh = nullptr;
    aib_entry_st *adj = nullptr;
    std::uint32_t protocol = 0;  // FIB protocol of the address
};

class EgressDb {
public:
    EgressDb(FibDb &db, aib::testing::AibDb &aib) : db_(db), aib_(aib) {}

    // The packet path's record of `ifh` with egress nodes for IPv4, IPv6 and MPLS.
    wirepath_idb_st *egress_interface(std::uint32_t ifh, const std::string &name);
    // A neighbour on `ifh` at `addr` (IPv4 or IPv6 text); its transmit adjacency carries
    // `rewrite` (the link-layer header the packet is sent with). Null members on failure.
    Neighbor neighbor(std::uint32_t ifh, const char *addr, const std::vector<std::uint8_t> &rewrite);
    // A route of `table` (its protocol gives the address form) through the neighbour: the load
    // info names its next hop and the path list holds one path on its interface.
    fib_leaf_st *route(fib_table_st *table, const char *addr, std::uint32_t bits, const Neighbor &n);
    // The same, from the address bytes of a decoded route.
    fib_leaf_st *route(fib_table_st *table, const std::uint8_t *addr, std::uint32_t bits, const Neighbor &n);
    // The interface's link adjacency in the receive table (protocol link, key its handle).
    aib_entry_st *link_adjacency(std::uint32_t ifh);

private:
    FibDb &db_;
    aib::testing::AibDb &aib_;
};

}  // namespace fib::testing
