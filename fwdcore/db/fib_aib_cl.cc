// The adjacency information base seen from the FIB library: the AIB tables mapped once per
// process, the member interface of a bundle chosen by the platform from a flow's hash, and the
// outer header of a tunnel next hop's adjacency.
#include <atomic>
#include <cstring>

#include "adjclient.h"
#include "db/pd_update_monitor.h"
#include "db_common.h"
#include "diag/report.h"
#include "fib_debug.h"
#include "fib_nh.h"
#include "fib_plat_funcs.h"
#include "fib_proto_ops.h"
#include "plat/zerk.h"

FIB_DEFINE_PATH_COPY();

namespace {

constexpr int kMapBoth = 2, kTableTx = 0, kTableRx = 1;
constexpr zerkno kAlreadyMapped = 17;
constexpr uint32_t kRxProto = 6, kRxFlags = 2;
constexpr uint32_t kTunnelEncapKind = 24;

// Process-wide: mapping twice is harmless, the tables stay mapped for the process's life.
std::atomic<aib_adj_tbl_st *> g_tx{nullptr};
std::atomic<aib_adj_tbl_st *> g_rx{nullptr};
std::atomic<bool> g_ready{false};

// Maps the tables when not done yet: 0, or why they cannot be used.
zerkno aib_tables_init() {
    if (g_ready.load(std::memory_order_acquire)) {
        return 0;
    }
    const zerkno rc = aib_map_table(kMapBoth);
    if (rc != 0 && rc != kAlreadyMapped) {
        return rc;
    }
    aib_adj_tbl_st *tx = aib_get_shm_table(kTableTx);
    aib_adj_tbl_st *rx = aib_get_shm_table(kTableRx);
    if (tx == nullptr || rx == nullptr) {
        return FIB_ZERK_ABSENT;
    }
    g_tx.store(tx, std::memory_order_relaxed);
    g_rx.store(rx, std::memory_order_relaxed);
    g_ready.store(true, std::memory_order_release);
    return 0;
}


uint32_t dbg_proto(fib_protocol_type proto) {
    return proto <= FIB_PROTOCOL_COMMON ? proto : FIB_PROTOCOL_COMMON;
}

}  // namespace

extern "C" {

bool fib_aib_cl_init(void) { return aib_tables_init() == 0; }

zerkno fib_aib_get_bm(ifhtype ifh, fib_protocol_type proto, const void *src, const void *dst,
                      fib_lba_info_st *lba, ifhtype *member) {
    ifhtype ignored = 0;
    member = member != nullptr ? member : &ignored;
    *member = 0;
    // Tables that cannot be mapped are an error of their own, not a member 0 that looks chosen.
    if (const zerkno rc = aib_tables_init(); rc != 0) {
        return rc;
    }
    aib_l3addr_st key{};
    std::memcpy(key.addr, &ifh, sizeof ifh);
    key.length = sizeof ifh;
    aib_entry_st *entry =
        adjclient_adj_tbl_lookup(g_rx.load(std::memory_order_relaxed), ifh, &key, kRxProto, kRxFlags);
    if (entry == nullptr) {
        fib_err_dbg(FIB_DLT_ERRORS, dbg_proto(proto), nullptr, nullptr, 0, FIB_AIB_ZERK_NO_ADJ, fib_path_copy,
                    __LINE__, "%s: get_adj_err: ifh=0x%x, proto=%d, err=%s", "fib_aib_get_bm", ifh,
                    static_cast<int>(proto), zerk_strerror(FIB_AIB_ZERK_NO_ADJ));
        if (fib::db::pd_update_monitor_on()) {
            fib_dbgout_pd_update_wrapper(dbg_proto(proto), nullptr, nullptr, 0,
                                         "%s: get_adj_err: ifh=0x%x, proto=%d, err=%s", "fib_aib_get_bm", ifh,
                                         static_cast<int>(proto), zerk_strerror(FIB_AIB_ZERK_NO_ADJ));
        }
        return FIB_AIB_ZERK_NO_ADJ;
    }
    if ((entry->flags & AIB_FLAG_BUNDLE_LINK) == 0) {
        *member = ifh;
        return 0;
    }
    fib_lb_tuple_st hash_input{};
    zerkno rc = 0;
    fib_get_ldi_hash_args(proto, 0, src, dst, nullptr, lba, &hash_input, &rc);
    if (rc != 0) {
        fib_err_dbg(FIB_DLT_ERRORS, dbg_proto(proto), nullptr, nullptr, 0, rc, fib_path_copy, __LINE__,
                    "%s: get_hash_err: proto=%d, err=%s", "fib_aib_get_bm", static_cast<int>(proto),
                    zerk_strerror(rc));
        return rc;
    }
    return fib_platform_get_bm_wrapper(entry, fib::db::pkt_proto_id_of(proto), &hash_input, member);
}

void fib_aib_get_tunl_encap_string(const fib_nh_base_st *nh, fib_aib_tunl_encap_st *out) {
    uint32_t special = 0;
    // A special next hop's adjacency word holds its type, not an adjacency.
    if (nh == nullptr || out == nullptr || fib_nh_is_special(nh, &special)) {
        return;
    }
    const auto *entry = reinterpret_cast<const aib_entry_st *>(static_cast<uintptr_t>(nh->adj));
    if (entry == nullptr) {
        return;
    }
    const auto *desc = static_cast<const uint8_t *>(aib_entry_server_block2(entry));
    if (desc == nullptr) {
        return;
    }
    uint32_t kind = 0;
    std::memcpy(&kind, desc, sizeof kind);
    if (kind != kTunnelEncapKind) {
        return;
    }
    switch (desc[5]) {  // address class of the outer header
        case 1:
        case 3:
        case 5:
            out->ipv4 = 1;
            std::memcpy(out->ipv4_hdr, entry->rewrite, sizeof out->ipv4_hdr);
            break;
        case 2:
        case 4:
        case 6:
            out->ipv6 = 1;
            std::memcpy(out->ipv6_hdr, entry->rewrite, sizeof out->ipv6_hdr);
            break;
        default:
            break;
    }
}

}  // extern "C"
