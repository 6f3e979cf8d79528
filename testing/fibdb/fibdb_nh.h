// Next hops and feature blocks of interface extensions, built as the FIB manager builds them:
// records with their key fields written directly, in the NH tree of the extension of their
// link protocol, and feature-block entries in the extension's feature-block tree.
#pragma once

#include <cstdint>
#include <vector>

#include "fib_nh.h"
#include "fibdb/fibdb.h"

namespace fib::testing {

// What a next-hop record carries; the address bytes are those of its address protocol (the
// interface handle's bytes for an IP-less, remote, next hop).
struct NextHop {
    std::uint32_t link = 0;        // 0 IPv4, 1 IPv6, 2 MPLS
    std::uint32_t kind = 0;        // 0 local, 1 remote, 2 special
    std::uint32_t ifh = 0;         // interface handle keyed by
    std::uint32_t addr_proto = 0;  // address protocol (bits 5-6)
    std::vector<std::uint8_t> addr = {};
    std::uint32_t iftype = 0;  // interface kind (bits 0-2)
    std::uint64_t adj = 0;     // adjacency word, or the special type
};

// The bytes of an IPv4 or IPv6 address in text form, and of an IP-less key.
std::vector<std::uint8_t> addr_bytes(const char *text);
std::vector<std::uint8_t> ipless_key(std::uint32_t ifh);

// A next hop in the NH tree of extension `ext_id` of `idb` (extension and tree made on first
// use; the extension's interface record set); null on failure.
fib_nh_base_st *next_hop(FibDb &db, fib_idb_st *idb, std::uint8_t ext_id, const NextHop &nh);

// A feature-block entry of `ifh` in the extension's feature-block tree (the tree and the search
// key of the extension's protocol made on first use); null on failure.
fib_feature_blk_avl_entry_st *feature_block(FibDb &db, fib_idb_ext_base_st *ext, std::uint32_t ifh);

// Tree compare ids of the NH and feature-block trees.
constexpr std::uint32_t kNhCompareId = 70;
constexpr std::uint32_t kFeatureBlkCompareId = 71;

}  // namespace fib::testing
