// What the software lookup reads beyond the plain database, built as the FIB manager builds it:
// the root's pre-route mode, lookup objects (fallback and deaggregation), the tables of
// interface extensions, table VRF words, path records of receive routes, the global IP counters,
// and a process that has run the forwarding start-up over the fixture's windows.
#pragma once

#include <cstdint>

#include "fib_fmt_obj.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"

namespace fib::testing {

class SwfwdDb {
public:
    explicit SwfwdDb(FibDb &db) : db_(db) {}

    // The pre-route mode word of a protocol's root (2 turns the pre-route step on).
    SwfwdDb &preroute_mode(std::uint32_t protocol, std::uint32_t mode);
    // A lookup object (type 38) in the window of `slot`: lookup type (0 fallback, 1 deaggregation,
    // 2 invalid), packet protocol id, table, and whether the input interface's table is taken.
    fib_lookup_st *lookup_object(std::uint32_t slot, std::uint32_t type, std::uint32_t pkt_proto,
                                 fib_table_st *table, bool use_interface_table = false);
    // The table of an interface extension.
    SwfwdDb &ext_table(fib_idb_ext_base_st *ext, const fib_table_st *table);
    // The path record `index` of a leaf's path list (built with FibDb::leaf_paths or LdiDb).
    fib_path_base_st *path(fib_leaf_st *leaf, std::uint32_t index);
    // Live and baseline arrays of the 54 global counters of the IPv4 or IPv6 window.
    std::uint64_t *ip_counters(std::uint32_t slot);

private:
    FibDb &db_;
};

// A process that has run the forwarding start-up of IPv4 and IPv6 over the fixture's windows,
// with its tries enabled: what a packet-switching process has before packets flow.
std::uint32_t start_forwarding(FibDb &db);

}  // namespace fib::testing
