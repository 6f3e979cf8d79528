#include "fibdb/fibdb_stats.h"

#include "fib_fmt_obj.h"

namespace fib::testing {

StatsDb::GlobalArrays StatsDb::global_counters(std::uint32_t slot) {
    constexpr std::size_t kBytes = 2 * FIB_IP_GLBL_STATS_BLOCK_SIZE;
    auto *first = static_cast<std::uint64_t *>(db_.alloc(slot, kBytes));
    if (first == nullptr) {
        return {};
    }
    fib_shm_ctx_st *h = db_.header(slot);
    h->ip_counters_size = kBytes;
    h->ip_counters = first;
    return {first, first + FIB_IP_GLBL_STATS_COUNT};
}

fib_mpls_root_st *StatsDb::mpls_root() {
    auto *r = db_.alloc<fib_mpls_root_st>(FIB_PROTOCOL_MPLS);
    if (r != nullptr) {
        db_.proto_root(FIB_PROTOCOL_MPLS)->mpls_root = r;
    }
    return r;
}

fib_l2tpv3_local_tunnel_st *StatsDb::l2tpv3_tunnel(std::uint32_t ifh) {
    auto *t = db_.alloc<fib_l2tpv3_local_tunnel_st>(FIB_PROTOCOL_IPV4);
    if (t != nullptr) {
        t->ifh = ifh;
        db_.proto_root(FIB_PROTOCOL_IPV4)->local_tunnel = t;
    }
    return t;
}

fib_bgp_pa_acct_st *StatsDb::bgp_pa(fib_idb_ext_base_st *ip_ext, bool output, bool source, bool destination) {
    auto *acct = db_.alloc<fib_bgp_pa_acct_st>(FIB_SHM_COMMON);
    if (acct == nullptr || ip_ext == nullptr) {
        return nullptr;
    }
    if (source) {
        acct->source = db_.alloc<fib_bgp_pa_table_st>(FIB_SHM_COMMON);
    }
    if (destination) {
        acct->destination = db_.alloc<fib_bgp_pa_table_st>(FIB_SHM_COMMON);
    }
    fib_idb_ext_ip_part_st &ip = reinterpret_cast<fib_idb_ext_ipv4_st *>(ip_ext)->ip;
    (output ? ip.bgp_pa_out : ip.bgp_pa_in) = acct;
    return acct;
}

fib_idb_ext_mpls_st *StatsDb::mpls_ext(fib_idb_st *idb, std::uint8_t id, bool with_rpf_counters) {
    if (idb == nullptr || id >= FIB_IDB_EXT_COUNT) {
        return nullptr;
    }
    auto *ext = reinterpret_cast<fib_idb_ext_mpls_st *>(idb->ext[id]);
    if (ext == nullptr) {
        ext = db_.alloc<fib_idb_ext_mpls_st>(FIB_SHM_COMMON);
        if (ext == nullptr) {
            return nullptr;
        }
        ext->cmn.base.base.fb_type = FIB_DATA_TYPE_IDB_EXT;
        ext->cmn.base.base.flags = 0x10;
        ext->cmn.base.ext_id = id;
        idb->ext[id] = &ext->cmn.base;
    }
    if (with_rpf_counters && ext->rpf_counters == nullptr) {
        ext->rpf_counters = db_.alloc<fib_mpls_rpf_counters_st>(FIB_SHM_COMMON);
    }
    return ext;
}

}  // namespace fib::testing
