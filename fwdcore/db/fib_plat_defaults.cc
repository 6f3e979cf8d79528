// The library's own answers for the platform plug-in's slots: what a slot holds when the
// platform offers nothing for it. Most return 0; the capability defaults, the load-balancing
// hash, the bucket fill, the show data, the sharing answer, the slice query and the BGP FRR
// answer by router type are real behaviour.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/fib_plat_internal.h"
#include "db/fib_plat_wrappers_internal.h"
#include "db/pd_update_monitor.h"
#include "diag/report.h"
#include "fib_db_cl.h"
#include "fib_debug.h"
#include "fib_ifh.h"
#include "fib_objects.h"
#include "fib_plat_api_ctx.h"
#include "fib_plat_funcs.h"
#include "fib_proto_ops.h"
#include "plat/fault.h"
#include "plat/platform.h"
#include "plat/strsafe.h"
#include "plat/zerk.h"

// Each platform slot has an entry in one constant table, kDefaults, and plat_slot_default hands
// entries out by index. The functions behind it report success or an error in the return value and
// pass results through out pointers, which several of them accept as null. Show data is a chain:
// get allocates the text, print shows it and free releases it. Load balancing classifies the
// packet's protocol, hashes the tuple and reduces the hash to a bucket index. The table erases
// each function's type, so a caller must go through the slot's own type again before calling.
FIB_DEFINE_PATH_COPY();

namespace {

constexpr uint32_t kDltPacket = 3;
// Returned as a bare number, unlike the FIB_ZERK_ codes that some paths below answer.
constexpr uint32_t kEinval = 22;
constexpr uint32_t kTraceShowdataMalloc = 1;  // "fib_platform_showdata_get_def_func malloc"
// This and kDataTypeNhinfo index the context's objs array; the slice query also compares the
// latter with the object type it is asked about.
constexpr uint32_t kDataTypeTable = 2;
constexpr uint32_t kDataTypeNhinfo = 8;
constexpr uint32_t kTableFlagBit3 = 1u << 3;
constexpr uint32_t kMaxBuckets = 128;
constexpr uint32_t kMaxNextHops = 256;
// Must hold the longest text the show data default formats, which is 52 characters and a
// terminator.
constexpr size_t kShowdataText = 256;

// ---- load-balancing hash ----

constexpr uint32_t rot(uint32_t x, unsigned k) { return (x << k) | (x >> (32 - k)); }

// The final mixing step of lookup3; the hash is c.
constexpr uint32_t lookup3_final(uint32_t a, uint32_t b, uint32_t c) {
    // The order of the steps is part of the hash, since each one uses the word changed just before
    // it. Subtraction wraps modulo 2^32. The rotation counts run from 4 to 25; a count of 0 would
    // make rot shift by 32, which is undefined for a 32-bit value.
    c ^= b;
    c -= rot(b, 14);
    a ^= c;
    a -= rot(c, 11);
    b ^= a;
    b -= rot(a, 25);
    c ^= b;
    c -= rot(b, 16);
    a ^= c;
    a -= rot(c, 4);
    b ^= a;
    b -= rot(a, 14);
    c ^= b;
    c -= rot(b, 24);
    return c;
}

// kNone marks an id that load balancing does not serve; the hash function turns it into a
// bad-argument answer.
enum class LbProto { kNone, kIpv4, kIpv6, kMpls };

// Two packet protocol ids lead to each family, so 12 and 30 hash alike.
LbProto lb_proto(uint32_t pkt_proto_id) {
    switch (pkt_proto_id) {
        case 12:
        case 30:
            return LbProto::kIpv4;
        case 19:
        case 32:
            return LbProto::kIpv6;
        case 13:
        case 35:
            return LbProto::kMpls;
        default:
            return LbProto::kNone;
    }
}

// Writes the same line to two independent outputs, packet debugging and the update monitor, each
// behind its own switch. Index and count are printed as "hi" and "hsize"; both are 0 when the
// caller had no buckets to choose from.
void print_mpls_hash(const fib_lb_tuple_st *t, uint32_t index, uint32_t count) {
    constexpr const char *kFormat = "MPLS: botom_lbl=%d, vc_lbl=%d hi=%d, hsize=%d";
    const int bottom = static_cast<int>(t->addr.flm_label);
    const int vc = static_cast<int>(t->flpt_vc_label);
    if (fib_debug_enabled(kDltPacket)) {
        fib_dbgout_wrapper(kDltPacket, FIB_PROTOCOL_MPLS, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                           kFormat, bottom, vc, static_cast<int>(index), static_cast<int>(count));
    }
    if (fib::db::pd_update_monitor_on()) {
        fib_dbgout_pd_update_wrapper(FIB_PROTOCOL_MPLS, nullptr, nullptr, 0, kFormat, bottom, vc,
                                     static_cast<int>(index), static_cast<int>(count));
    }
}

// ---- slots whose default only answers ----

zerkno init_def(void *, fib_platform_capabilities_st *caps, void *, void *, void *, void *) {
    if (caps == nullptr) {
        return kEinval;
    }
    // Static because caps keeps a pointer to it that is read after this function has returned.
    static const uint8_t kBuckets[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    auto *bytes = reinterpret_cast<uint8_t *>(caps);
    // Clears the half-open byte range from..to, so zero(104, 116) touches bytes 104 to 115 and
    // leaves the word at 116 alone. The offsets depend on the structure's layout and must move
    // with it.
    auto zero = [bytes](size_t from, size_t to) { std::memset(bytes + from, 0, to - from); };
    caps->label_levels = 1;
    caps->label_paths = 128;
    caps->label_paths2 = 128;
    caps->ucmp_paths = 0;
    caps->fwd_stages = 2;
    caps->label_split = 2;
    caps->ldi_num_buckets = kBuckets;
    caps->stats_support = 0;
    caps->plat_ready_wait = 0;
    caps->byte32 = 8;
    caps->upd_disable_v4 = 0;
    caps->upd_disable_v6 = 0;
    caps->mraps = 0;
    caps->pbts_default = 1;
    caps->lisp_decap[0] = 1;
    caps->lisp_decap[1] = 1;
    caps->lisp_decap3 = 1;
    caps->ucmp[0] = 1;
    caps->ucmp[1] = 1;
    zero(104, 116);
    const uint32_t one = 1;
    // Copying the bytes stores a 32-bit 1 at offset 116 without going through a named field.
    std::memcpy(bytes + 116, &one, sizeof one);
    caps->nhid = 0;
    zero(124, 128);
    caps->mpls_v6_nh = 1;
    zero(132, 136);
    caps->dlb = 0;
    caps->pfx_filter = 0;
    zero(156, 192);  // the platform-NSR-ready word at 192 is the caller's
    // Resumes at 196, just past the four bytes that stay as the caller set them.
    zero(196, 204);
    return 0;
}

zerkno term_def(uint64_t *) { return 0; }
uint32_t datsz_query_def(uint32_t, uint32_t) { return 0; }
zerkno update_def(uint32_t, uint32_t, fib_plat_api_ctx_st *) { return 0; }
zerkno asn_def(uint32_t, uint32_t, void *) { return 0; }
zerkno bulk_evt_notif_def(uint32_t, uint32_t, uint32_t, void *) { return 0; }
zerkno ecd_notification_def(uint64_t, uint32_t, void *) { return 0; }
zerkno notify_aib_conn_def(uint32_t, void *, void *) { return 0; }

// Next hop j = k modulo the count, for pass k = 0, 1, ..., fills max(weight[j], 1) buckets.
zerkno ldi_fill_buckets_def(void **nhs, uint32_t nh_count, const uint8_t *weights, void **buckets,
                            uint32_t bucket_count) {
    // Tested first, because the loop below takes k modulo this count and zero would divide by
    // zero. It is also the one refusal here that is reported.
    if (nh_count == 0) {
        FIB_REPORT("NO NHINFOS in LDI");
        return kEinval;
    }
    // All limits are tested before the first write, so a refused call leaves the buckets as they
    // were. A bucket count of 0 passes and fills nothing.
    if (bucket_count > kMaxBuckets || nh_count > kMaxNextHops || nhs == nullptr || weights == nullptr ||
        buckets == nullptr) {
        return kEinval;
    }
    uint32_t filled = 0;
    for (uint32_t k = 0; filled < bucket_count; ++k) {
        const uint32_t j = k % nh_count;
        // Counting weight 0 as 1 gives every next hop a bucket in its turn and makes every pass
        // advance, so the loop ends even if all weights are 0.
        const uint32_t run = weights[j] != 0 ? weights[j] : 1;
        // The second condition cuts a run short when the buckets run out. Weights {3, 1} over 8
        // buckets give A A A B A A A B; over 6 they would give A A A B A A.
        for (uint32_t r = 0; r < run && filled < bucket_count; ++r) {
            buckets[filled++] = nhs[j];
        }
    }
    return 0;
}

// The name is that of the failure's trace point.
zerkno fib_platform_showdata_get_def_func(uint32_t, fib_plat_api_ctx_st *, uint32_t pkt_proto_id,
                                          uint32_t egress, uint32_t flags, char **text, uint32_t *size) {
    if (text == nullptr || size == nullptr) {
        return kEinval;
    }
    char line[kShowdataText];
    // Any nonzero egress selects "Egress", while only bit 0 of flags selects "detailed". The
    // result always fits the buffer, so n is the full length and is not negative.
    const int n = std::snprintf(line, sizeof line, "%s%splatform showdata is not available.",
                                egress != 0 ? "Egress " : "Ingress ", (flags & 1u) != 0 ? "detailed " : "");
    const size_t len = static_cast<size_t>(n);
    // An armed fault point stands in for a failed malloc, so both take the same error path.
    char *block = plat_fault_point("fib_platform_showdata_get_def_func")
                      ? nullptr
                      : static_cast<char *>(std::malloc(len + 1));
    // Returns before the out parameters are written, so the caller's text and size keep their old
    // values.
    if (block == nullptr) {
        fib::db::plat_pvt_err(kTraceShowdataMalloc, ENOMEM, fib::db::protocol_of_pkt_proto(pkt_proto_id));
        return FIB_ZERK_NO_MEMORY;
    }
    if (const int e = strcpy_s(block, len + 1, line); e != 0) {
        FIB_REPORT("dst=%p dst_size=%zu src=%p src_size=%zu errno %s(%#x)", static_cast<void *>(block),
                   len + 1, static_cast<void *>(line), len, zerk_strerror(static_cast<zerkno>(e)), e);
        // The caller has not been given the block yet, so it must be released here.
        std::free(block);
        return static_cast<zerkno>(e);
    }
    *text = block;
    *size = static_cast<uint32_t>(len);
    return 0;
}

// Releases the block that the get default allocated with malloc; null is accepted, since free
// ignores it.
zerkno showdata_free_def(char *text) {
    std::free(text);
    return 0;
}

// Shows the text only if print is nonzero, and leaves the block to the caller, who still has to
// free it.
zerkno showdata_print_def(uint32_t, fib_plat_api_ctx_st *, uint32_t, uint32_t, uint32_t, const char *text,
                          uint32_t print) {
    if (print != 0 && text != nullptr) {
        std::printf("%s\n", text);
    }
    return 0;
}

// Sharing is offered everywhere but at byte 56 for a table of flag bit 3 outside IPv6.
zerkno pl_sharing_def(fib_plat_api_ctx_st *ctx, fib_pd_pl_sharing_capab_st *answer) {
    if (answer == nullptr) {
        return kEinval;
    }
    static constexpr uint32_t kWords[14] = {1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1};
    answer->word0 = 0;
    std::memcpy(answer->words, kWords, sizeof kWords);
    // A missing context or a context without a table is not an error: the answer then stays at the
    // general one.
    const auto *table =
        ctx != nullptr ? static_cast<const fib_table_st *>(ctx->objs[kDataTypeTable]) : nullptr;
    if (table != nullptr && (table->base.flags & kTableFlagBit3) != 0 &&
        table->protocol != FIB_PROTOCOL_IPV6) {
        // The words start at byte 8, so index 12 lies at 8 + 4 * 12 = 56.
        answer->words[12] = 0;  // byte 56
    }
    return 0;
}

// Answers 1 through the out pointer when there is one; the return value 0 means only that the call
// succeeded.
zerkno check_incomp_nh_def(fib_plat_api_ctx_st *, void *, uint32_t, uint32_t *incomp) {
    if (incomp != nullptr) {
        *incomp = 1;
    }
    return 0;
}

uint32_t version_check_def(void) { return 1; }

// Leaves the support flag clear: every trie id takes the Patricia factory.
zerkno get_gtrie_factory_def(uint32_t, uint32_t *, fib_gtrie_factory_st *) { return 0; }

// Serves both IPv6 next-hop lookup slots, compressed and uncompressed.
zerkno lookup_v6_def(void *, void *, void *) { return 0; }
uint32_t vtn_tbl_id_encode_def(uint32_t) { return 0; }
int64_t fast_flow_ctx_size_def(void) { return 0; }

uint32_t label_info_require_encap_id_def(void) { return 0; }

zerkno dlb_check_def(void *, uint32_t *dlb) {
    if (dlb != nullptr) {
        *dlb = 0;
    }
    return 0;
}

uint32_t pl_sharing_rt_check_def(void *) { return 0; }
zerkno feature_update_def(uint32_t, uint32_t, void *) { return 0; }
uint32_t bgp_collapse_support_def(const void *) { return 0; }

// Router types 13 to 21; others have no BGP FRR.
uint32_t bgp_frr_support_def(const void *) {
    // Indexed by router type minus 13: type 17 reads entry 4 and gets 1, type 18 reads entry 5 and
    // gets 0.
    static constexpr uint8_t kByType[] = {1, 1, 0, 0, 1, 0, 0, 1, 1};
    // Loaded on every call, so the answer follows the stored type if that changes later.
    const uint32_t type = fib::db::plat_router_type.load(std::memory_order_relaxed);
    // Type 12 fails the first test; type 22 gives index 9, one past the table, and fails the
    // second.
    return type >= 13 && type - 13 < sizeof kByType ? kByType[type - 13] : 0;
}

zerkno encap_id_check_def(void *, void *) { return 0; }

// Fn is named at each use in the table, so the compiler checks the function against the slot's
// signature before the cast drops it. Keep the explicit type when adding an entry, or a wrong
// signature would go unnoticed.
template <typename Fn>
fib_plat_slot_fn slot(Fn fn) {
    return reinterpret_cast<fib_plat_slot_fn>(fn);
}

// The default of each slot, in slot order; null where the slot has none.
const fib_plat_slot_fn kDefaults[FIB_PLAT_FUNCS_SLOTS] = {
    slot<fib_plat_init_fn>(init_def),
    slot<fib_plat_terminate_fn>(term_def),
    slot<fib_plat_data_query_size_fn>(datsz_query_def),
    slot<fib_plat_update_fn>(update_def),
    slot<fib_plat_uncompress_asn_fn>(asn_def),
    slot<fib_plat_create_asn_map_fn>(asn_def),
    slot<fib_plat_delete_asn_map_fn>(asn_def),
    slot<fib_plat_bulk_evt_notif_fn>(bulk_evt_notif_def),
    nullptr,  // 8: get_nh_pdinfo
    slot<fib_plat_ldi_fill_buckets_fn>(ldi_fill_buckets_def),
    slot<fib_plat_process_ecd_notification_fn>(ecd_notification_def),
    slot<fib_plat_notify_aib_conn_fn>(notify_aib_conn_def),
    slot<fib_plat_showdata_get_fn>(fib_platform_showdata_get_def_func),
    slot<fib_plat_showdata_free_fn>(showdata_free_def),
    slot<fib_plat_showdata_print_fn>(showdata_print_def),
    slot<fib_plat_lba_fn>(fib_platform_lba_def_func),
    slot<fib_plat_get_pl_sharing_fn>(pl_sharing_def),
    nullptr,  // 17: is_intf_rp_mgmt
    slot<fib_plat_check_incomp_nh_fn>(check_incomp_nh_def),
    slot<fib_plat_version_check_fn>(version_check_def),
    slot<fib_plat_get_gtrie_factory_fn>(get_gtrie_factory_def),
    slot<fib_plat_lookup_v6_compressed_nh_fn>(lookup_v6_def),
    slot<fib_plat_lookup_v6_uncompressed_nh_fn>(lookup_v6_def),
    slot<fib_plat_vtn_tbl_id_encode_fn>(vtn_tbl_id_encode_def),
    slot<fib_plat_get_fast_flow_ctx_size_fn>(fast_flow_ctx_size_def),
    nullptr,  // 25: get_li_prog_type
    slot<fib_plat_slice_query_fn>(fib_platform_slice_query_def_func),
    slot<fib_plat_filter_loadinfo_choice_fn>(fib::db::plat_filter_loadinfo_choice_default),
    slot<fib_plat_label_info_require_encap_id_fn>(label_info_require_encap_id_def),
    slot<fib_plat_require_encap_id_fn>(fib_platform_require_encap_id_def_func),
    slot<fib_plat_dlb_check_fn>(dlb_check_def),
    slot<fib_plat_pl_sharing_rt_check_fn>(pl_sharing_rt_check_def),
    nullptr,  // 32: thread_init
    slot<fib_plat_feature_update_fn>(feature_update_def),
    nullptr,  // 34: get_bm
    slot<fib_plat_bgp_collapse_support_fn>(bgp_collapse_support_def),
    slot<fib_plat_bgp_frr_support_fn>(bgp_frr_support_def),
    slot<fib_plat_encap_id_check_fn>(encap_id_check_def),
    nullptr,  // 38: consistency_check
};

}  // namespace

namespace fib::db {

zerkno plat_filter_loadinfo_choice_default(uint32_t, uint32_t *non_preferred) {
    if (non_preferred != nullptr) {
        *non_preferred = 0;
    }
    return 0;
}

// An index past the table answers null, just as a slot without a default does, so callers cannot
// tell the two apart and must test for null before calling.
fib_plat_slot_fn plat_slot_default(uint32_t slot_index) {
    return slot_index < FIB_PLAT_FUNCS_SLOTS ? kDefaults[slot_index] : nullptr;
}

}  // namespace fib::db

extern "C" {

zerkno fib_platform_lba_def_func(uint32_t pkt_proto_id, fib_lb_tuple_st *tuple, uint32_t, uint32_t,
                                 uint32_t max_idx, uint32_t *hash) {
    const LbProto proto = pkt_proto_id > 35 ? LbProto::kNone : lb_proto(pkt_proto_id);
    // The hash output is left untouched on this path, unlike the answer for zero buckets below.
    if (proto == LbProto::kNone || tuple == nullptr || hash == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // Must precede the modulo operations below. The output is set to 0 although the call fails,
    // and MPLS still prints its line.
    if (max_idx == 0) {
        *hash = 0;
        if (proto == LbProto::kMpls) {
            print_mpls_hash(tuple, 0, 0);
        }
        return kEinval;
    }
    uint32_t h = 0;
    uint32_t index = 0;
    switch (proto) {
        case LbProto::kIpv4:
            // Source, destination and router id enter the mix in that order, so swapping the
            // addresses generally changes the hash. For a mix of 0xb4e88d8d and 16 buckets the
            // index is 13.
            h = lookup3_final(tuple->addr.v4.src, tuple->addr.v4.dst, tuple->flt_router_id);
            index = h % max_idx;
            break;
        case LbProto::kMpls: {
            // An enabled entropy label wins even if its value is 0; a VC label of 0 counts as
            // absent and falls back to the bottom label.
            const uint32_t label = tuple->el_enabled != 0      ? tuple->entropy_label
                                   : tuple->flpt_vc_label != 0 ? tuple->flpt_vc_label
                                                               : tuple->addr.flm_label;
            h = lookup3_final(label, label, tuple->flt_router_id);
            index = h % max_idx;
            print_mpls_hash(tuple, index, max_idx);
            break;
        }
        // Only IPv6 arrives here, since kNone has already been refused.
        default: {
            uint8_t x = 0;
            for (size_t i = 0; i < 16; ++i) {
                // Folds all 32 address bytes into one. Equal bytes cancel out, and swapping source
                // and destination gives the same result.
                x ^= tuple->addr.v6.src[i] ^ tuple->addr.v6.dst[i];
            }
            h = tuple->flt_router_id ^ x;
            // The index uses the low 16 bits only, while the entropy label below draws on the
            // whole of h.
            index = (h & 0xffffu) % max_idx;
            break;
        }
    }
    if (tuple->el_generate != 0) {
        // An MPLS label is 20 bits wide, hence the mask. It is taken from the hash and not from
        // the index, so it does not depend on the bucket count: 0xb4e88d8d gives 0x88d8d.
        tuple->generated_el = h & 0xfffffu;
    }
    *hash = index;
    return 0;
}

uint32_t fib_platform_require_encap_id_def_func(void) { return 0; }

zerkno fib_platform_slice_query_def_func(uint32_t obj_type, uint32_t node_id, fib_plat_api_ctx_st *ctx,
                                         uint32_t *answer) {
    if (answer == nullptr) {
        return kEinval;
    }
    // A platform that is not centralized answers 1 for any object and node without looking at the
    // context, which may therefore be null here.
    if (!platform_is_centralized()) {
        *answer = 1;
        return 0;
    }
    if (ctx == nullptr) {
        FIB_FATAL("upd_ctxp != NULL");
    }
    // The platform's node id cannot fail here: its call answers the id itself.
    const uint32_t my_node = platform_get_my_nodeid();
    (void)my_node;
    // Succeeds without writing the answer, so the caller's initial value stands for every object
    // type other than next hops.
    if (obj_type != kDataTypeNhinfo) {
        return 0;
    }
    const auto *nh = static_cast<const fib_nh_base_st *>(ctx->objs[kDataTypeNhinfo]);
    if (nh == nullptr) {
        return kEinval;
    }
    uint32_t phys_node = 0;
    // The lookup's own error code is passed on and the answer stays unwritten.
    if (const zerkno rc = fib_ifhandle_get_physical_nodeid(nh->ifh, &phys_node); rc != 0) {
        return rc;
    }
    *answer = phys_node == node_id ? 1 : 0;
    return 0;
}

}  // extern "C"
