// The counters the statistics API reads, built as the FIB manager builds them: the live and
// baseline arrays of the IPv4 and IPv6 windows, the MPLS root record, the L2TPv3 local tunnel,
// BGP policy-accounting tables of IP extensions and the MPLS uRPF counters of MPLS extensions.
#pragma once

#include <cstdint>

#include "fib_objects.h"
#include "fib_stats.h"
#include "fibdb/fibdb.h"

namespace fib::testing {

class StatsDb {
public:
    explicit StatsDb(FibDb &db) : db_(db) {}

    struct GlobalArrays {
        std::uint64_t *live = nullptr;
        std::uint64_t *baseline = nullptr;
    };
    // The live and baseline arrays of the IPv4 or IPv6 window (the header's size word says both).
    GlobalArrays global_counters(std::uint32_t slot);
    // The MPLS root record of the MPLS window.
    fib_mpls_root_st *mpls_root();
    // The L2TPv3 local tunnel record of the IPv4 window, for tunnel interface `ifh`.
    fib_l2tpv3_local_tunnel_st *l2tpv3_tunnel(std::uint32_t ifh);
    // The BGP policy-accounting record of one direction of an IP extension, with the tables asked.
    fib_bgp_pa_acct_st *bgp_pa(fib_idb_ext_base_st *ip_ext, bool output, bool source, bool destination);
    // The MPLS extension `id` (0 MPLS over IPv4, 2 MPLS over IPv6) of `idb`, created when
    // missing, and its uRPF counters when asked.
    fib_idb_ext_mpls_st *mpls_ext(fib_idb_st *idb, std::uint8_t id, bool with_rpf_counters);
    fib_mpls_rpf_counters_st *mpls_rpf_counters(fib_idb_st *idb, std::uint8_t id) {
        fib_idb_ext_mpls_st *ext = mpls_ext(idb, id, true);
        return ext != nullptr ? static_cast<fib_mpls_rpf_counters_st *>(ext->rpf_counters) : nullptr;
    }

private:
    FibDb &db_;
};

}  // namespace fib::testing
