// SRv6 objects as the FIB manager builds them: the SRv6 global object of the IPv6 root (source
// address, hop-limit and traffic-class settings), SR6I objects (SID stacks, EVPN records,
// recycled stacks), SR6A objects naming them, SID leaves (local SIDs, internal recycle SIDs)
// and LOOKUP objects.
//
//   Srv6Db s(db);
//   s.global({.src = "2001:db8:a::1"});
//   fib_sr6i_st *p = s.sr6i({.transit_oper = 4, .sids = {"fc00:3::", "fc00:2::", "fc00:1::"}});
//   fib_lbl_ext_st *a = s.sr6a({p});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fib_fmt_obj.h"
#include "fib_ldi.h"
#include "fib_srv6.h"
#include "fibdb/fibdb.h"

namespace fib::testing {

struct Srv6GlobalShape {
    const char *src = "2001:db8:a::1";
    std::uint8_t hop_limit_flags = 0;  // FIB_SRV6_GBL_*
    std::uint8_t hop_limit = 0;
    std::uint8_t tc_flags = 0;  // FIB_SRV6_GBL_*
    std::uint8_t tc = 0;
};

struct Sr6iShape {
    std::uint8_t end_oper = 0;
    std::uint8_t transit_oper = 0;
    std::uint8_t kind = FIB_SR6I_KIND_STACK;
    std::uint8_t local_sid_fmt = 0;  // low nibble of the format byte
    std::uint8_t sid_fmt = 0;        // high nibble
    std::uint32_t flags = 0;         // FIB_SR6I_FLAG_*
    // The stack as stored: SID 0 first (a recycled stack's SID 0 is its internal SID).
    std::vector<std::string> sids;
    fib_sr6i_evpn_st evpn{};  // kind evpn
};

class Srv6Db {
public:
    explicit Srv6Db(FibDb &db) : db_(db) {}

    // The IPv6 root's SRv6 global object (replacing any), or null on failure.
    fib_srv6_global_st *global(const Srv6GlobalShape &shape);
    // No SRv6 global object.
    void no_global();

    fib_sr6i_st *sr6i(const Sr6iShape &shape);
    // An SR6A object over `entries` (null entries stay empty); `flags` e.g. FIB_SR6A_FLAG_LOCAL_SID.
    fib_lbl_ext_st *sr6a(std::initializer_list<fib_sr6i_st *> entries, std::uint32_t flags = 0);

    // A leaf of `table` (IPv6) at `addr`/`bits` whose extension is `sr6a`.
    fib_leaf_st *sid_leaf(fib_table_st *table, const char *addr, std::uint32_t bits, fib_lbl_ext_st *sr6a);
    // The internal SID continuing a recycled stack: a /128 leaf of the IPv6 default table
    // `v6_default` whose SR6A's first entry is `next` (int-recycle-sid, stack, as given).
    fib_leaf_st *recycle_sid(fib_table_st *v6_default, const char *sid, const Sr6iShape &next);

    // A LOOKUP object of packet protocol id `pkt_proto` (12, 19) into `table`.
    fib_lookup_st *lookup(std::uint32_t pkt_proto, fib_table_st *table);

private:
    fib_base_st *object(std::uint8_t type, std::size_t size, std::uint32_t flags = 0);
    FibDb &db_;
};

// 16 bytes of an IPv6 address text (zeros for bad text).
std::vector<std::uint8_t> sid_bytes(const std::string &text);

}  // namespace fib::testing
