// The window gate, the per-protocol global counters (read and clear) and the L2TPv3 local
// tunnel's counters (read and increment).
//
// The packet threads add to live counters with relaxed atomic adds and never take a lock; the
// readers here hold the global window lock only against each other. A read takes one snapshot
// of each live counter and works from it: the L2TPv3 read returns snapshot - baseline and
// stores that same snapshot as the new baseline, so a packet counted between the two steps is
// returned by the next read instead of being lost.
#include <cstring>
#include <initializer_list>

#include "diag/report.h"
#include "fib_catalogue.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "plat/kex_errmsg.h"
#include "plat/zerk.h"
#include "plat/zu_syslog.h"
#include "db/fib_shm_span.h"
#include "stats/fib_stats_shm_internal.h"

FIB_DEFINE_PATH_COPY();

namespace {

using fib::stats::kDltErrors;
using fib::stats::kDltEvents;
using fib::stats::kDltLib;
using fib::stats::load;
using fib::stats::protocol_of_pkt_proto;
using fib::stats::store;

constexpr ringlog_tp_t kTpGateFailed = FIB_RINGLOG_TP(5, kDltLib, 2, 0x2);
constexpr int kSyslogErr = 3;

// Bytes behind the header's counter pointer that hold the live and the baseline array.
constexpr uint64_t kLiveBytes = FIB_IP_GLBL_STATS_BLOCK_SIZE;
constexpr uint64_t kBothBytes = 2 * FIB_IP_GLBL_STATS_BLOCK_SIZE;

void gate_failed(bool lock, zerkno code) {
    const char *word = lock ? "lock" : "unlock";
    const kex_msg_rec_st *rec = kex_msg_rec_fib_shm_getfn();
    kex_errmsg(rec, rec->severity, word, zerk_strerror(code));
    fib_err_dbg(kDltErrors, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, code, fib_path_copy, __LINE__,
                "fib_shm_%slock failed. Zerk = %s", lock ? "" : "un", zerk_strerror(code));
    fib_ringlog_wrapper(nullptr, kTpGateFailed, FIB_PROTOCOL_COMMON, uint64_t{code}, word);
}

bool window_ready(uint32_t slot) {
    fib_shm_ctx_st *ctx = nullptr;
    fib_shm_get_ctx(slot, &ctx);
    return ctx != nullptr && __atomic_load_n(&ctx->ready, __ATOMIC_ACQUIRE) != 0;
}

// The live and baseline arrays of an IP window, both present, or false. The header's size word
// says how many bytes lie behind the pointer, so a short area is never read past its end; the
// pointer is the FIB manager's word, followed only when both arrays lie whole in the window.
bool ip_arrays(uint32_t protocol, uint64_t **live, uint64_t **baseline) {
    fib_shm_ctx_st *ctx = fib::db::window_header(protocol);
    if (ctx == nullptr) {
        return false;
    }
    auto *first = static_cast<uint64_t *>(__atomic_load_n(&ctx->ip_counters, __ATOMIC_ACQUIRE));
    if (first == nullptr || ctx->ip_counters_size < kBothBytes ||
        !fib::db::window_holds(protocol, first, kBothBytes)) {
        return false;
    }
    static_assert(kLiveBytes == FIB_IP_GLBL_STATS_COUNT * sizeof(uint64_t));
    *live = first;
    *baseline = first + FIB_IP_GLBL_STATS_COUNT;
    return true;
}

// The root record of a protocol window, when the window header's pointer to it lies whole in
// that window; null with *err the window's code (0 when the window has no root or a damaged one).
const fib_shm_proto_root_st *proto_root(uint32_t slot, zerkno *err) {
    return fib::db::window_record<const fib_shm_proto_root_st>(slot, fib_shm_get_protocol_data(slot, err));
}

// The group of each counter, from the table: 'D' drops, 'E' exceptions, 'T' traffic.
#define GROUP_ROW_(index, name, group) #group[0],
constexpr char kGroupOf[FIB_IP_GLBL_STATS_COUNT] = {FIB_IP_GLBL_STATS_TABLE(GROUP_ROW_)};
#undef GROUP_ROW_

// The group a clear kind moves; 0 for every other kind, which moves all 54.
char group_of_kind(uint32_t kind) {
    switch (kind) {
        case FIB_STATISTICS_CLEAR_DROPS:
            return 'D';
        case FIB_STATISTICS_CLEAR_EXCEPTIONS:
            return 'E';
        case FIB_STATISTICS_CLEAR_TRAFFIC:
            return 'T';
        default:
            return 0;
    }
}

void print_global(uint32_t link, const uint64_t *b) {
    if (!fib_debug_enabled(kDltEvents)) {
        return;
    }
    const uint32_t proto = protocol_of_pkt_proto(link);
    const auto c = [b](uint32_t i) { return static_cast<unsigned long long>(b[i]); };
    STATS_SAY(kDltEvents, proto,
              "FIB-STATISTICS: Global DYX DROPS for protocol:%d no_route_drop:%llu, no_route:%llu, "
              "ttl_expired_drop:%llu, fragmentation_with_df_drop:%llu, encapsulation_failed_drop:%llu, "
              "no_adjacency_drop:%llu, unresolved_drop:%llu, unsupported_drop:%llu, discard_drop:%llu, "
              "checksum_error_drop:%llu, fragmented_drop:%llu, fragmentation_failed_drop:%llu, "
              "null0_drop:%llu, no_table_drop:%llu, unicast_rpf_drop:%llu, "
              "unicast_rpf_acl_suppressed_drop:%llu, rp_destined_drop:%llu, gre_lkup_fail_drop:%llu, "
              "gre_error_drop:%llu, lisp_punt_drop:%llu, lisp_encap_err_drop:%llu, lisp_decap_err_drop:%llu",
              static_cast<int>(link), c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7), c(8), c(9), c(10),
              c(11), c(12), c(13), c(14), c(15), c(16), c(18), c(19), c(20), c(21), c(22));
    STATS_SAY(kDltEvents, proto,
              "FIB-STATISTICS: Global DYX EXCEPTIONS for protocol:%d switched:%llu, received:%llu, "
              "consumed:%llu, broadcast:%llu, max_deliver:%llu, ttl_expired:%llu, redirect:%llu, "
              "fragmentation_with_df:%llu, max_icmp:%llu, ip_options:%llu, unsupported:%llu, max_punt:%llu, "
              "fragmented:%llu, slow_encapsulation:%llu, lisp_v4_encap:%llu, lisp_v4_decap:%llu, "
              "lisp_v6_encap:%llu, lisp_v6_decap:%llu",
              static_cast<int>(link), c(23), c(24), c(25), c(26), c(27), c(28), c(29), c(30), c(31), c(32),
              c(33), c(34), c(35), c(36), c(47), c(48), c(49), c(50));
    STATS_SAY(kDltEvents, proto,
              "FIB-STATISTICS: Global DYX IP traffic for protocol:%d hop_count:%llu, format_error:%llu, "
              "bad_source:%llu, bad_header:%llu, no_protocol:%llu, no_gateway:%llu, broadcast_in:%llu, "
              "broadcast_out:%llu, number_of_fragments:%llu, forced_drop:%llu",
              static_cast<int>(link), c(37), c(38), c(39), c(40), c(41), c(42), c(43), c(44), c(45), c(46));
}

// The global block of an IP protocol: live - baseline, counter by counter (unsigned).
bool read_ip_block(uint32_t protocol, uint64_t *block) {
    uint64_t *live = nullptr;
    uint64_t *baseline = nullptr;
    if (!ip_arrays(protocol, &live, &baseline)) {
        return false;
    }
    STATS_SAY(kDltEvents, protocol, "Get per-ip protocol statistics=0x%lx",
              reinterpret_cast<unsigned long>(live));
    for (uint32_t i = 0; i < FIB_IP_GLBL_STATS_COUNT; ++i) {
        block[i] = load(&live[i]) - load(&baseline[i]);
    }
    return true;
}

// The global block of MPLS: the five counters of the MPLS root record, widened.
zerkno read_mpls_block(uint64_t *block) {
    zerkno err = 0;
    const fib_shm_proto_root_st *root = proto_root(FIB_PROTOCOL_MPLS, &err);
    if (root == nullptr) {
        zu_syslog(kSyslogErr, " MPLS-SHM-ROOT is not initialized");
        return err != 0 ? err : FIB_STATS_ZERK_BAD_ARG;
    }
    // A pointer that leaves the MPLS window counts as no record.
    const auto *mroot = fib::db::window_record<const fib_mpls_root_st>(FIB_PROTOCOL_MPLS, root->mpls_root);
    if (mroot == nullptr) {
        zu_syslog(kSyslogErr, " MPLS-EXT-SHM-ROOT is not initialized");
        return FIB_STATS_ZERK_BAD_ARG;
    }
    block[FIB_GS_mpls_drop] = load(&mroot->drops);
    block[FIB_GS_fragmented] = load(&mroot->fragments);
    block[FIB_GS_no_route] = load(&mroot->failed_lookups);
    block[FIB_GS_unicast_rpf_drop] = load(&mroot->rpf_drops);
    block[FIB_GS_multi_label_drop] = load(&mroot->rpf_multi_label_drops);
    return 0;
}

// Counter n of the tunnel since the previous read of it: one snapshot serves both the answer
// and the new baseline.
uint64_t take_since_last(fib_l2tpv3_local_tunnel_st *tunnel, uint32_t n) {
    const uint64_t snapshot = load(&tunnel->live[n]);
    const uint64_t since = snapshot - load(&tunnel->baseline[n]);
    store(&tunnel->baseline[n], snapshot);
    return since;
}

bool valid_l2tpv3_request(const fib_statistics_l2tpv3_req_st *req) {
    return req != nullptr && req->count == 1 && req->ifhs != nullptr && req->data != nullptr &&
           req->results != nullptr && req->size >= FIB_STATS_L2TPV3_DATA_SIZE && req->mask >= 1 &&
           req->mask <= 15 && protocol_of_pkt_proto(req->link_type) == FIB_PROTOCOL_IPV4;
}

}  // namespace

extern "C" {

zerkno fib_statistics_shm_lock(void) {
    for (const uint32_t slot : {FIB_PROTOCOL_COMMON, FIB_PROTOCOL_IPV4, FIB_PROTOCOL_IPV6}) {
        if (!window_ready(slot)) {
            return FIB_STATS_ZERK_NOT_READY;
        }
    }
    const zerkno code = fib_shm_lock_internal();
    if (code != 0) {
        gate_failed(true, code);
    }
    return code;
}

void fib_statistics_shm_unlock(void) {
    const zerkno code = fib_shm_unlock_internal();
    if (code != 0) {
        gate_failed(false, code);
    }
}

fib_l2tpv3_local_tunnel_st *fib_statistics_get_local_tunnel(uint32_t ifh, zerkno *err) {
    zerkno code = 0;
    const fib_shm_proto_root_st *root = proto_root(FIB_PROTOCOL_IPV4, &code);
    if (root == nullptr) {
        if (code != 0) {
            STATS_SAY(kDltErrors, FIB_PROTOCOL_IPV4, "FIB statistics: Failed to get shm root - %s",
                      zerk_strerror(code));
        } else {
            STATS_SAY(kDltErrors, FIB_PROTOCOL_IPV4, "FIB statistics: Failed to get shm root - %s",
                      "NULL proto shm");
        }
        *err = code;
        return nullptr;
    }
    // A pointer that leaves the IPv4 window counts as no tunnel (printed as it stands).
    void *word = root->local_tunnel;
    auto *tunnel = fib::db::window_record<fib_l2tpv3_local_tunnel_st>(FIB_PROTOCOL_IPV4, word);
    if (tunnel == nullptr || tunnel->ifh != ifh) {
        STATS_SAY(kDltErrors, FIB_PROTOCOL_IPV4,
                  "FIB statistics: Failed to get local tunnel, local_tunnel %p, tunnel ifh - 0x%x ", word, ifh);
        *err = FIB_STATS_ZERK_NO_TUNNEL;
        return nullptr;
    }
    *err = 0;
    return tunnel;
}

zerkno fib_statistics_get_global(fib_statistics_req_st *req) {
    if (req == nullptr || req->data == nullptr) {
        STATS_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-STATISTICS: Fail: Get Global, Null parameter");
        return FIB_STATS_ZERK_BAD_ARG;
    }
    if (req->size != FIB_IP_GLBL_STATS_BLOCK_SIZE) {
        STATS_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "FIB-STATISTICS: Fail: Get Global, Bad Count/data size");
        return FIB_STATS_ZERK_BAD_ARG;
    }
    if (const zerkno gate = fib_statistics_shm_lock(); gate != 0) {
        return gate;
    }
    auto *block = static_cast<uint64_t *>(req->data);
    std::memset(block, 0, FIB_IP_GLBL_STATS_BLOCK_SIZE);
    const uint32_t proto = protocol_of_pkt_proto(req->link_type);
    zerkno rc = 0;
    if (proto == FIB_PROTOCOL_IPV4 || proto == FIB_PROTOCOL_IPV6) {
        rc = read_ip_block(proto, block) ? 0 : FIB_STATS_ZERK_BAD_ARG;
    } else if (proto == FIB_PROTOCOL_MPLS) {
        rc = read_mpls_block(block);
    }
    if (rc != 0) {
        STATS_SAY(kDltErrors, proto, "FIB-STATISTICS: Fail: Get Global, Bad Count/data size");
        fib_statistics_shm_unlock();
        return rc;
    }
    print_global(req->link_type, block);
    fib_statistics_shm_unlock();
    return 0;
}

zerkno fib_statistics_clear_global(const fib_statistics_clear_global_req_st *req) {
    if (req == nullptr) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    const char group = group_of_kind(req->clear_kind);
    if (const zerkno gate = fib_statistics_shm_lock(); gate != 0) {
        return gate;
    }
    const uint32_t proto = protocol_of_pkt_proto(req->link_type);
    if (proto == FIB_PROTOCOL_IPV4 || proto == FIB_PROTOCOL_IPV6) {
        uint64_t *live = nullptr;
        uint64_t *baseline = nullptr;
        if (!ip_arrays(proto, &live, &baseline)) {
            STATS_SAY(kDltErrors, proto, "FIB-STATISTICS: Fail: Clear Global, Bad Count/data size");
            fib_statistics_shm_unlock();
            return FIB_STATS_ZERK_BAD_ARG;
        }
        STATS_SAY(kDltEvents, proto, "Clear per-ip protocol statistics=0x%lx",
                  reinterpret_cast<unsigned long>(live));
        for (uint32_t i = 0; i < FIB_IP_GLBL_STATS_COUNT; ++i) {
            if (group == 0 || kGroupOf[i] == group) {
                store(&baseline[i], load(&live[i]));
            }
        }
    }
    fib_statistics_shm_unlock();
    return 0;
}

zerkno fib_statistics_get_l2tpv3_tunnel(fib_statistics_l2tpv3_req_st *req) {
    if (!valid_l2tpv3_request(req)) {
        return FIB_STATS_ZERK_BAD_ARG;
    }
    if (const zerkno gate = fib_statistics_shm_lock(); gate != 0) {
        return gate;
    }
    zerkno err = 0;
    fib_l2tpv3_local_tunnel_st *tunnel = fib_statistics_get_local_tunnel(req->ifhs[0], &err);
    if (tunnel == nullptr) {
        fib_statistics_shm_unlock();
        return err != 0 ? err : FIB_STATS_ZERK_BAD_ARG;
    }
    // Mask bit -> the counters it reads (data word n takes counter n).
    static constexpr struct {
        uint32_t bit;
        uint32_t counters[2];
        uint32_t n;
    } kBits[] = {{0x1, {0, 1}, 2}, {0x2, {2, 3}, 2}, {0x4, {5, 0}, 1}, {0x8, {4, 0}, 1}};
    for (const auto &b : kBits) {
        if ((req->mask & b.bit) == 0) {
            continue;
        }
        for (uint32_t k = 0; k < b.n; ++k) {
            req->data[b.counters[k]] = take_since_last(tunnel, b.counters[k]);
        }
    }
    fib_statistics_shm_unlock();
    return 0;
}

zerkno fib_statistics_incr_l2tpv3_stat(uint32_t link, uint32_t ifh, uint32_t counter, uint32_t amount) {
    const uint32_t proto = protocol_of_pkt_proto(link);
    if (proto != FIB_PROTOCOL_IPV4 || counter >= FIB_L2TPV3_COUNTERS) {
        STATS_SAY(kDltErrors, proto,
                  "FIB statistics: Failed to incr tunnel stats proto %d, fib_proto %d, cntr %d ifh 0x%x - %s",
                  static_cast<int>(link), static_cast<int>(proto), static_cast<int>(counter), ifh,
                  zerk_strerror(FIB_STATS_ZERK_BAD_ARG));
        return FIB_STATS_ZERK_BAD_ARG;
    }
    zerkno err = 0;
    fib_l2tpv3_local_tunnel_st *tunnel = fib_statistics_get_local_tunnel(ifh, &err);
    if (tunnel == nullptr) {
        STATS_SAY(kDltErrors, proto,
                  "FIB statistics: Failed to incr tunnel stats proto %d, fib_proto %d, cntr %d ifh 0x%x. "
                  "Local tunnel get "
                  "failed - %s",
                  static_cast<int>(link), 0, static_cast<int>(counter), ifh, zerk_strerror(err));
        return err != 0 ? err : FIB_STATS_ZERK_BAD_ARG;
    }
    __atomic_fetch_add(&tunnel->live[counter], uint64_t{amount}, __ATOMIC_RELAXED);
    return 0;
}

}  // extern "C"
