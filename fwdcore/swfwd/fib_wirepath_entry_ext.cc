// Packet-path entries that read the database rather than a packet: router id and load-balancing
// fields of the common window, imported receive routes, LISP instance to EID table, the
// minimum-TTL pass counter, and the one-shot start-up and locked lookup of a process outside
// the packet path.
#include <atomic>
#include <cstring>

#include "aib_adj.h"
#include "diag/report.h"
#include "fib_client.h"
#include "fib_mpls_li.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "fib_wirepath.h"
#include "plat/pak.h"
#include "swfwd/fib_swfwd_internal.h"

// Answers questions about the forwarding database for C callers, and counts a packet's passes in
// the packet's own data slot. The two common-window readers attach to the window on demand and
// refuse it until its ready word is set. The receive check walks from table to leaf to first path,
// and on to the table that path names. fib_bypass_init has to finish in a process before
// fib_lookup_external accepts requests there, which the g_bypass_done flag records. That lookup
// runs fib_lookup under the shared-memory lock and then fills in the caller's result.
FIB_DEFINE_PATH_COPY();

namespace {

using namespace fib::swfwd;

constexpr uint32_t kDltEvents = 0;
constexpr uint32_t kLeafReceive = 0x4000;
constexpr uint32_t kPathCrossTable = 0x1;
constexpr ringlog_tp_t kTpBypassDone = FIB_RINGLOG_TP(169, kDltEvents, 0, 0);
// Bytes of a path record read here (up to its internal flags).
constexpr uint32_t kPathBytesRead = offsetof(fib_path_base_st, internal_flags) + 1;
// Byte 0 of the scratch area is read as the number of SRv6 levels; the data handed to the caller
// starts at byte 8.
constexpr std::size_t kSrv6AreaBytes = 256, kSrv6CopyFrom = 8;

// Stored with release after the set-up and loaded with acquire by the lookup, so a thread that
// sees true also sees the set-up.
std::atomic<bool> g_bypass_done{false};
// The capability word that suppresses labels and SRv6 data of the external lookup.
std::atomic<uint32_t> g_ext_suppress{0};
// Tells a cached word of 0 from a word not read yet, which g_ext_suppress alone cannot do.
std::atomic<bool> g_ext_suppress_read{false};

// The header of the common window, attached on first use: 0, or why there is none.
zerkno common_window(const fib_shm_ctx_st **out) {
    fib_shm_ctx_st *ctx = nullptr;
    fib_shm_get_ctx(FIB_SHM_COMMON, &ctx);
    if (fib_shm_is_open(ctx) == 0) {
        if (const zerkno err = fib_shm_client_open(FIB_SHM_COMMON, &ctx); err != 0) {
            return err;
        }
    }
    // An attached window may not be ready yet, so this is tested on each call. On failure *out
    // stays unwritten.
    if (ctx == nullptr || __atomic_load_n(&ctx->ready, __ATOMIC_RELAXED) == 0) {
        return FIB_WP_ZERK_NOT_READY;
    }
    *out = ctx;
    return 0;
}

// The first path of a leaf's path list; null for a list without paths or without a path size
// large enough for the fields read.
const fib_path_base_st *first_path(const fib_leaf_st *leaf) {
    const fib_path_list_st *pl = leaf->pl;
    // The null and type tests must come before the list's own fields are read. The size test keeps
    // the later read of internal_flags inside one path record.
    if (pl == nullptr || is_type(pl, FIB_DATA_TYPE_MOL) || pl->fpl_paths == nullptr || pl->fpl_count == 0 ||
        pl->fpl_per_path_size < kPathBytesRead) {
        return nullptr;
    }
    return fib_proto_get_path_base_at_index(pl, 0);
}

// Reads the word once and caches it. While the capabilities are missing it returns 0, meaning no
// suppression, and leaves the flag unset so that a later call tries again. The word is stored
// before the flag, so whoever sees the flag gets the real value.
uint32_t ext_suppress_word() {
    if (!g_ext_suppress_read.load(std::memory_order_acquire)) {
        if (const fib_platform_capabilities_st *caps = fib_cl_get_platform_capabilities(); caps != nullptr) {
            g_ext_suppress.store(__atomic_load_n(&caps->ext_lookup_suppress, __ATOMIC_RELAXED),
                                 std::memory_order_relaxed);
            g_ext_suppress_read.store(true, std::memory_order_release);
        }
    }
    return g_ext_suppress.load(std::memory_order_relaxed);
}

const char *addr_text(const void *addr, fib_protocol_type protocol) {
    return addr != nullptr ? fib_addr_print(static_cast<const uint8_t *>(addr), protocol) : "(null)";
}

}  // namespace

extern "C" {

// Hands out the router id as stored, without a byte swap. On failure *router_id keeps its former
// value.
zerkno fib_get_rtrid(uint32_t *router_id) {
    if (router_id == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    const fib_shm_ctx_st *ctx = nullptr;
    if (const zerkno err = common_window(&ctx); err != 0) {
        return err;
    }
    *router_id = __atomic_load_n(&ctx->router_id, __ATOMIC_RELAXED);
    return 0;
}

zerkno fib_get_lba_tuples_cfg(uint32_t *cfg) {
    if (cfg == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    const fib_shm_ctx_st *ctx = nullptr;
    if (const zerkno err = common_window(&ctx); err != 0) {
        return err;
    }
    *cfg = __atomic_load_n(&ctx->lba_cfg, __ATOMIC_RELAXED);
    return 0;
}

// Outputs are written as the checks are passed, so after an error req can hold a mix of new and
// old values; a caller that reads them then should clear req first.
zerkno fib_check_imported_receive(uint32_t pkt_proto_id, fib_imported_receive_st *req) {
    if ((pkt_proto_id != FIB_PKT_PROTO_IPV4 && pkt_proto_id != FIB_PKT_PROTO_IPV6) || req == nullptr ||
        req->table_id == 0 || req->dst == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    const fib_protocol_type protocol = proto_of_pkt_proto(pkt_proto_id);
    fib_table_st *table = fib_cl_table_get(protocol, req->table_id);
    if (table == nullptr) {
        return FIB_WP_ZERK_ABSENT;
    }
    fib_switch_result_type found = FIB_SWITCH_FORWARD;
    const fib_leaf_st *leaf = fib_find_fib(protocol, table, req->dst, &found);
    if (leaf == nullptr) {
        return FIB_WP_ZERK_NO_LEAF;
    }
    // Not being a receive route is an answer, not an error: the code is 0, and imported and the
    // source fields stay as they came in.
    if ((leaf->base.flags & kLeafReceive) == 0) {
        SWFWD_SAY_DROP(
            protocol,
            "Check-Imported-Receive: FIB lookup for '%s'  returned not receive, table - %p, tableid - %#x",
            addr_text(req->dst, protocol), static_cast<void *>(table), table->table_id);
        req->is_receive = 0;
        return 0;
    }
    req->is_receive = 1;
    req->imported = 0;
    // A path list without paths (or without a path size) has no first path: not imported.
    const fib_path_base_st *path = first_path(leaf);
    // The first path stands for the whole list; a cross-table flag on a later path has no effect.
    if (path == nullptr || (path->internal_flags & kPathCrossTable) == 0) {
        return 0;
    }
    req->imported = 1;
    const fib_table_st *origin = fib_cl_table_get(protocol, path->table_id);
    // is_receive and imported are already 1 here, so they accompany the absent code while the
    // source ids stay unwritten.
    if (origin == nullptr) {
        return FIB_WP_ZERK_ABSENT;
    }
    req->src_vrf_id = origin->vrf_id;
    req->src_table_id = origin->table_id;
    return 0;
}

// The null test comes first, so a null event manager is refused even after the start-up. A
// repeated call with a valid one returns 0 without redoing the work.
zerkno fib_bypass_init(void *event_manager) {
    if (event_manager == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    if (g_bypass_done.load(std::memory_order_acquire)) {
        return 0;
    }
    for (fib_protocol_type protocol : {FIB_PROTOCOL_IPV4, FIB_PROTOCOL_IPV6, FIB_PROTOCOL_MPLS}) {
        (void)fib_fwding_init(event_manager, protocol);
    }
    (void)aib_map_table(AIB_MAP_BOTH);
    SWFWD_SAY_MON(kDltEvents, FIB_PROTOCOL_IPV4, "FIB bypass init done");
    fib_ringlog_wrapper(nullptr, kTpBypassDone, FIB_PROTOCOL_IPV4);
    g_bypass_done.store(true, std::memory_order_release);
    return 0;
}

// Looks up a source and destination without a packet. The first two refusals leave result
// untouched; after the memset it holds cleared or partly filled values even if an error is
// returned.
zerkno fib_lookup_external(const fib_lookup_ext_req_st *req, fib_lookup_ext_result_st *result) {
    if (req == nullptr || result == nullptr || !g_bypass_done.load(std::memory_order_acquire)) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    std::memset(result, 0, sizeof *result);
    // Label value 0 is a real MPLS label, so a zeroed array would not read as empty. The no-label
    // mark also ends the count further down.
    for (uint32_t &label : result->labels) {
        label = FIB_MPLS_NO_LABEL;
    }
    alignas(8) uint8_t srv6[kSrv6AreaBytes] = {};

    const fib_protocol_type protocol = proto_of_pkt_proto(req->link_type);
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_nh_proto = req->link_type;
    param.flp_table_id = req->table_id;
    param.flp_input_ifh = req->input_ifh;
    param.flp_nhid_flag = req->nhid_flag;
    fib_lba_info_st &lba = param.flp_lb_args.info;
    lba.src_port = req->src_port;
    lba.dst_port = req->dst_port;
    lba.flow_label = req->flow_label;
    lba.flow_word64 = req->flow_word64;
    lba.flow_word32 = req->flow_word32;
    param.flp_srv6_data = srv6;
    param.is_lookup_external = 1;

    if (const zerkno err = fib_shm_lock_internal(); err != 0) {
        return err;
    }
    fib_switch_result_type sw = FIB_SWITCH_FORWARD;
    const void *adj =
        fib_lookup(protocol, req->src, req->dst, 0, &sw, sizeof result->labels, result->labels, &param);
    if (const zerkno err = fib_shm_unlock_internal(); err != 0) {
        return err;
    }
    // Without an adjacency, a glean result still names an interface if the lookup filled in both a
    // next-hop address and an output interface. Otherwise ifh stays 0.
    if (adj != nullptr) {
        result->ifh = static_cast<const aib_entry_st *>(adj)->ifh;
    } else if (sw == FIB_SWITCH_GLEAN && param.flp_nh_addr != nullptr && param.flp_out_ifh != 0) {
        result->ifh = param.flp_out_ifh;
    }
    if (sw == FIB_SWITCH_RECEIVE) {
        result->receive = 1;
    }
    SWFWD_SAY(kDltPacket, protocol,
              "DYX-PKT: fib_lookup returned for: src:%s dst:%s result %d adj %p out_ifh %#x if:<<CH%08x>>",
              addr_text(req->src, protocol), addr_text(req->dst, protocol), static_cast<int>(sw), adj,
              param.flp_out_ifh, result->ifh);
    if (sw == FIB_SWITCH_MULTICAST) {
        return FIB_WP_ZERK_REFUSED;
    }
    // With a nonzero word num_labels stays 0 although labels may hold what the lookup wrote, so
    // readers have to go by the count. Otherwise slots are counted up to the first empty one: 100,
    // 200, no-label gives 2.
    if (ext_suppress_word() == 0) {
        uint8_t count = 0;
        while (count < FIB_LOOKUP_EXT_LABELS && result->labels[count] != FIB_MPLS_NO_LABEL) {
            ++count;
        }
        result->num_labels = count;
        if (srv6[0] != 0) {
            result->srv6_levels = srv6[0];
            std::memcpy(result->srv6_data, srv6 + kSrv6CopyFrom, FIB_LOOKUP_EXT_SRV6_BYTES);
        }
    }
    result->tunnel_encap = param.flp_tunnel_encap;
    result->nhid = param.flp_nhid;
    SWFWD_SAY(kDltPacket, protocol,
              "DYX-PKT: returning: num_labels:%d labels: %#x %#x %#x %#x %#x pretzel_encap %d, nhid 0x%x",
              static_cast<int>(result->num_labels), result->labels[0], result->labels[1], result->labels[2],
              result->labels[3], result->labels[4], static_cast<int>(result->tunnel_encap), result->nhid);
    return 0;
}

// Returns 0 for no EID table, be it because forwarding is disabled or the RLOC table is missing.
// The two families are converted separately, so an IPv6 EID can be sought through an IPv4 RLOC
// table.
uint32_t fib_lisp_wirepath_iid_to_eid_tbl(uint32_t rloc_pkt_proto, uint32_t rloc_table_id, uint32_t iid,
                                          uint32_t eid_pkt_proto, const uint8_t *eid) {
    if (fib_fwding_disabled() != 0) {
        return 0;
    }
    const fib_table_st *table = fib_cl_table_get(proto_of_pkt_proto(rloc_pkt_proto), rloc_table_id);
    if (table == nullptr) {
        return 0;
    }
    return fib_lisp_rloc_tbl_cl_find_eid_tbl(table, iid, proto_of_pkt_proto(eid_pkt_proto), eid);
}

// Adds one to the stored count, stores it, then reads it back and judges the value read back. On
// an error *result is not written, but *counter may already have changed.
zerkno fib_wirepath_check_minittl(fib_protocol_type protocol, void *pak_arg, uint32_t fsv_id,
                                  uint32_t *counter, uint32_t *result) {
    auto *pak = static_cast<pak_wirepath_type *>(pak_arg);
    if (pak == nullptr || counter == nullptr || result == nullptr) {
        return 22;
    }
    void *data = nullptr;
    uint32_t len = 0;
    // The is-set call answers 0 for a slot that is set, so nonzero means a first pass.
    if (pak_wirepath_fsv_data_is_set(pak, fsv_id) != 0) {
        *counter = 1;
        SWFWD_SAY(kDltPacket, protocol,
                  "DYX-PKT-MINITTL:  pak %p don't have minittl, assign the minittl = %d ", pak_arg,
                  static_cast<int>(*counter));
    } else {
        uint32_t old = 0;
        if (pak_wirepath_fsv_get_data(pak, fsv_id, &data, &len) != 0 || data == nullptr || len < sizeof old) {
            SWFWD_SAY(kDltPacket, protocol, ":DYX-PKT-MINITTL: pak %p failed to get fsv data", pak_arg);
            return 22;
        }
        std::memcpy(&old, data, sizeof old);
        *counter = old + 1;
        SWFWD_SAY(kDltPacket, protocol, "DYX-PKT-MINITTL:  pak %p old_minittl = %d, new value = %d ", pak_arg,
                  static_cast<int>(old), static_cast<int>(*counter));
    }
    if (const int rc = pak_wirepath_fsv_set_data(pak, fsv_id, counter, sizeof *counter); rc != 0) {
        return static_cast<zerkno>(rc);
    }
    if (const int rc = pak_wirepath_fsv_data_is_set(pak, fsv_id); rc != 0) {
        SWFWD_SAY(kDltPacket, protocol, "DYX-PKT-MINITTL: pak %p failed to set into fsv data", pak_arg);
        return static_cast<zerkno>(rc);
    }
    if (const int rc = pak_wirepath_fsv_get_data(pak, fsv_id, &data, &len);
        rc != 0 || data == nullptr || len < sizeof *counter) {
        SWFWD_SAY(kDltPacket, protocol, "DYX-PKT-MINITTL: pak %p failed to verify fsv data", pak_arg);
        return rc != 0 ? static_cast<zerkno>(rc) : 22u;
    }
    // Counts 1 to 4 give the receive verdict and 5 upwards the drop verdict, so the fifth pass is
    // the first to be dropped.
    std::memcpy(counter, data, sizeof *counter);
    *result = *counter > 4 ? FIB_SWITCH_DROP : FIB_SWITCH_RECEIVE;
    return 0;
}

}  // extern "C"
