/*
 * Writes linked forwarding records into the FIB and AIB test databases, so that a packet can be
 * followed from a route to its rewrite. A neighbour must be made first: its next hop holds the
 * address of its adjacency, and a route then hangs that next hop on a leaf through load info and a
 * path list. The records stay in the two databases; the builder keeps only references to them.
 */
#include "fibdb/fibdb_walk.h"

#include <algorithm>
#include <cstring>

#include "fibdb/fibdb_nh.h"
#include "plat/testing_pak.h"

namespace fib::testing {

namespace {

// Transmit entries carry no flag; link_adjacency() passes AIB_FLAG_RX for the receive table.
constexpr std::uint32_t kAibFlagTx = 0;

}  // namespace

wirepath_idb_st *EgressDb::egress_interface(std::uint32_t ifh, const std::string &name) {
    return plat::testing::wirepath_idb_define(ifh, name,
                                              {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6, FIB_PKT_PROTO_MPLS});
}

Neighbor EgressDb::neighbor(std::uint32_t ifh, const char *addr, const std::vector<std::uint8_t> &rewrite) {
    const std::vector<std::uint8_t> bytes = addr_bytes(addr);
    // The length decides the family: 16 bytes is IPv6, any other length is taken as IPv4.
    const std::uint32_t protocol = bytes.size() == 16 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
    const aib_l3addr_st key =
        protocol == FIB_PROTOCOL_IPV6 ? aib::testing::ipv6_key(addr) : aib::testing::ipv4_key(addr);
    Neighbor n;
    n.protocol = protocol;
    n.adj = aib_.entry(aib_.tx(), ifh, key, protocol == FIB_PROTOCOL_IPV6 ? AIB_PROTO_IPV6 : AIB_PROTO_IPV4,
                       kAibFlagTx, {.rewrite = rewrite});
    const std::uint32_t ext_id = protocol == FIB_PROTOCOL_IPV6 ? 3 : 1;
    // The protocol goes in twice, at bits 5 and 7, with the extension from bit 10. IPv4 (protocol
    // 0, extension 1) gives 0x408 and IPv6 (protocol 1, extension 3) gives 0xca8.
    const std::uint32_t word = (1u << 3) | (protocol << 5) | (protocol << 7) | (ext_id << 10);
    LdiDb ldb(db_, protocol);
    n.nh = ldb.nh(ifh, word);
    if (n.nh != nullptr) {
        // The smaller size bounds the copy, so an IPv4 address fills just the first 4 bytes of the
        // field.
        std::memcpy(n.nh->nh_addr, bytes.data(), std::min(bytes.size(), sizeof n.nh->nh_addr));
        n.nh->adj = reinterpret_cast<std::uintptr_t>(n.adj);
    }
    return n;
}

fib_leaf_st *EgressDb::route(fib_table_st *table, const char *addr, std::uint32_t bits, const Neighbor &n) {
    // The temporary vector lives until the whole call returns, so the pointer stays valid inside
    // it.
    return route(table, addr_bytes(addr).data(), bits, n);
}

fib_leaf_st *EgressDb::route(fib_table_st *table, const std::uint8_t *addr, std::uint32_t bits,
                             const Neighbor &n) {
    // Checked before the table is touched, so a failed neighbour leaves no route behind.
    if (table == nullptr || n.nh == nullptr) {
        return nullptr;
    }
    fib_leaf_st *leaf = db_.route(table, addr, bits);
    if (leaf == nullptr) {
        return nullptr;
    }
    LdiDb ldb(db_, table->protocol);
    leaf->ldi = ldb.ldi({&n.nh->base});
    leaf->pl = ldb.path_list({&n.nh->base}, 0, {n.nh->ifh});
    return leaf;
}

aib_entry_st *EgressDb::link_adjacency(std::uint32_t ifh) {
    return aib_.entry(aib_.rx(), ifh, aib::testing::link_key(ifh), AIB_PROTO_LINK, AIB_FLAG_RX);
}

}  // namespace fib::testing
