// The FIB manager's side of prefix filters and saved routes: prefix-filter tables with their
// radix trees and filters, and the saved-route lists of leaves, written as the FIB manager
// writes them (each record built fully, then linked with one store).
//
//   FilterDb db(fibdb);
//   auto *tbl = db.filter_table(FIB_PROTOCOL_IPV4);
//   db.filter(tbl, "10.0.0.0/8", FIB_PREFIX_FILTER_ACCEPT);
//   db.saved_route(leaf, 5, encoded_route(600));
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fib_prefix_filter.h"
#include "fib_saved_route.h"
#include "fibdb.h"

namespace fib::testing {

class FilterDb {
public:
    explicit FilterDb(FibDb &db) : db_(db) {}

    // A prefix-filter table of `protocol` in that protocol's window (MPLS and others: the
    // common window), with its table type and flags (bit 0: platform space reserved).
    fib_prefix_filter_tbl_st *filter_table(std::uint32_t protocol, std::uint8_t type = 0,
                                           std::uint8_t flags = 0);
    // A filter of the table for a prefix in text ("10.1.0.0/16", "2001:db8::/32"), in the
    // table's tree; flags bit 1: platform space reserved. Null when the text or insert fails.
    fib_prefix_filter_st *filter(fib_prefix_filter_tbl_st *tbl, const std::string &prefix,
                                 std::uint8_t action, std::uint8_t flags = 0);

    // A saved route of `source` at its sorted place in the leaf's list (the leaf needs its table).
    fib_route_saved_st *saved_route(fib_leaf_st *leaf, std::uint8_t source,
                                    const std::vector<std::uint8_t> &encoded, std::uint16_t flags = 0);
    // One record per source, in the order given, appended as given (no sorting).
    void saved_routes(fib_leaf_st *leaf, std::initializer_list<std::uint8_t> sources);

private:
    FibDb &db_;
};

// An encoded route message of exactly `bytes` bytes: 10.1.0.0/16 with one path whose output
// labels are `labels`; empty when that size cannot be had.
std::vector<std::uint8_t> encoded_route(std::size_t bytes, std::initializer_list<std::uint32_t> labels = {});

}  // namespace fib::testing
