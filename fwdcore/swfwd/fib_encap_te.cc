// TE head next-hop selection: the next hop and labels of a packet entering an MPLS TE tunnel at
// its head end. An RSVP-TE tunnel goes to the TE head-end lookup; an SR-TE policy resolves its
// binding label itself, through a full MPLS lookup of the label (egress stage, or a single-stage
// platform with a packet) or through the label table and the load-distribution info behind the
// label (two-stage ingress, or no packet).
#include <cstring>

#include "diag/report.h"
#include "fib_fmt_values.h"
#include "fib_gtrie.h"
#include "fib_ldi.h"
#include "fib_mpls_fwd.h"
#include "fib_nh.h"
#include "fib_shm.h"
#include "fib_swfwd.h"
#include "plat/zerk.h"
#include "swfwd/fib_swfwd_internal.h"

static char fib_path_copy[] = "fib/mpls/src/fib_encap_nh_te";

namespace {

using fib::swfwd::is_type;
using fib::swfwd::kDltDrops;
using fib::swfwd::type_of;

constexpr zerkno kBadArgs = 0x4ff40200;
constexpr zerkno kIncomplete = 0x4ff43400;
constexpr zerkno kNoTeHead = 0x4ff43a00;
constexpr uint32_t kNhIncomplete = 0x40;
constexpr uint32_t kPktProto[3] = {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6, FIB_PKT_PROTO_MPLS};

// An MPLS drop line: drops at level 2, and the platform-update failure monitor while it is on.
#define TE_DROP(...)                                                                                       \
    do {                                                                                                   \
        if (fib::db::debug_on(kDltDrops)) {                                                                \
            fib_dbgout_wrapper(kDltDrops, FIB_PROTOCOL_MPLS, nullptr, nullptr, 2, fib_path_copy, __LINE__, \
                               __VA_ARGS__);                                                               \
        }                                                                                                  \
        if (fib::db::pd_update_monitor_on()) {                                                             \
            fib_dbgout_pd_update_wrapper(FIB_PROTOCOL_MPLS, nullptr, nullptr, 2, __VA_ARGS__);             \
        }                                                                                                  \
    } while (0)

// Other lines: under packet and under drops.
#define TE_SAY(...) SWFWD_SAY_DROP(FIB_PROTOCOL_MPLS, __VA_ARGS__)

const fib_mpls_li_te_st *te(const fib_mpls_li_st *li) {
    return reinterpret_cast<const fib_mpls_li_te_st *>(li);
}

zerkno fib_nh_te_setup_args(fib_lookup_param_st *param, uint32_t *labels, uint32_t label_bytes,
                            fib_nh_te_args_st *args) {
    if (param == nullptr || (labels != nullptr && label_bytes < 8)) {
        FIB_REPORT("%s: invalid-args: parms=%p, la=%p , la_size=%d", "fib_nh_te_setup_args",
                   static_cast<void *>(param), static_cast<void *>(labels), static_cast<int>(label_bytes));
        return kBadArgs;
    }
    std::memset(args, 0, sizeof *args);
    args->param = param;
    args->labels = labels;
    args->label_bytes = label_bytes;
    return 0;
}

// Bytes of the packet from its network start, plus the labels already imposed.
uint32_t te_length(const fib_lookup_param_st *param) {
    const auto *pak = static_cast<const pak_wirepath_type *>(param->flp_pak);
    const auto data = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pak->data_start));
    const auto net = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pak->network_start));
    return pak->length + data - net + 4 * param->flp_labels_imposed;
}

// SR-TE through a full MPLS lookup of the binding label: the lookup leaves its next hop as the
// packet's cookie.
fib_nh_base_st *srte_full_lookup(fib_protocol_type proto, uint32_t binding, const fib_nh_te_args_st *a,
                                 zerkno *err) {
    fib_lookup_param_st *param = a->param;
    void *pak = param->flp_pak;
    if (pak == nullptr) {
        FIB_REPORT("NULL packet pointer");
        *err = kBadArgs;
        return nullptr;
    }
    if (binding > FIB_MPLS_LABEL_MAX) {  // no key: its low bits would find another label's route
        TE_SAY("no leaf for label %#x", binding);
        *err = kNoTeHead;
        return nullptr;
    }
    const uint32_t key = fib_mpls_label_key(binding, proto != FIB_PROTOCOL_MPLS);
    (void)fib_reset_nh_cookie_in_pak(pak);
    const uint32_t key_set = param->flp_key_set;
    param->flp_key_set = 0;
    fib_switch_result_type result = FIB_SWITCH_FORWARD;
    // An MPLS lookup's source is the flow's load-balancing block, read as one by its hash and its
    // debug line; the parameters' source address here is an IP packet's (4 or 16 bytes).
    (void)fib_lookup(FIB_PROTOCOL_MPLS, &param->flp_lb_args, &key, param->flp_dir, &result, a->label_bytes,
                     a->labels, param);
    param->flp_key_set = key_set;

    fib_nh_base_st *cookie = nullptr;
    if (const zerkno st = fib_get_nh_cookie_from_pak(pak, &cookie); st != 0) {
        TE_SAY("no cookie (%s)", zerk_strerror(st));
        *err = st;
        return nullptr;
    }
    if (!is_type(cookie, FIB_DATA_TYPE_NHINFO)) {
        TE_SAY("no NH=%p, type=%d", static_cast<void *>(cookie), cookie != nullptr ? type_of(cookie) : 255);
        *err = kNoTeHead;
        return nullptr;
    }
    *err = 0;
    return cookie;
}

// SR-TE through the label table: the binding label's leaf and the element its load-distribution
// info gives this flow.
fib_nh_base_st *srte_label_table(fib_protocol_type proto, const fib_mpls_li_st *li,
                                 const fib_nh_te_args_st *a, zerkno *err) {
    fib_lookup_param_st *param = a->param;
    const uint32_t binding = te(li)->local_label;
    *err = kNoTeHead;
    if (a->labels != nullptr) {
        a->labels[0] = binding;
        a->labels[1] = FIB_MPLS_LABEL_STACK_NONE;  // the stack ends after the binding label
    }
    fib_table_st *table = fib_cl_default_table_get(FIB_PROTOCOL_MPLS);
    if (table == nullptr) {
        FIB_REPORT("label_table == NULL");
        return nullptr;
    }
    const uint32_t key = fib_mpls_label_key(binding, 0);
    zerkno st = 0;
    // A binding label wider than 20 bits has no key (its low bits would find another label's).
    auto *leaf = binding <= FIB_MPLS_LABEL_MAX
                     ? reinterpret_cast<fib_leaf_st *>(fib_gtrie_exact_match(
                           &table->trie, reinterpret_cast<const uint8_t *>(&key), FIB_MPLS_LABEL_KEY_BITS, &st))
                     : nullptr;
    if (leaf == nullptr) {
        TE_DROP("MPLS-PKT-DROPno leaf for label %d, proto = %d", static_cast<int>(binding), 2);
        return nullptr;
    }
    fib_lba_info_st *lba = &param->flp_lb_args.info;
    lba->pak = param->flp_pak;

    static const uint8_t kZero[16] = {};
    const void *src = param->flp_src != nullptr ? param->flp_src : kZero;
    const void *dst = param->flp_dst != nullptr ? param->flp_dst : kZero;
    fib_lb_arg_st block;
    if (proto == FIB_PROTOCOL_MPLS) {
        // An MPLS hash takes its payload's addresses from an argument block as its source.
        std::memset(&block, 0, sizeof block);
        block.payload_proto_id = param->flp_nh_proto;
        if (block.payload_proto_id == FIB_PKT_PROTO_IPV6) {
            std::memcpy(block.tuple.addr.v6.src, src, 16);
            std::memcpy(block.tuple.addr.v6.dst, dst, 16);
            block.tuple.addr.v6.flow_label = lba->flow_label;
        } else if (block.payload_proto_id == FIB_PKT_PROTO_IPV4) {
            std::memcpy(&block.tuple.addr.v4.src, src, 4);
            std::memcpy(&block.tuple.addr.v4.dst, dst, 4);
        }
        lba->srte = 1;
        src = &block;
    }
    fib_ldi_walk_results_st walk;
    std::memset(&walk, 0, sizeof walk);
    fib_base_st *elem = fib_ldi_cl_lookup_fwd_elem(proto, leaf, src, dst, fib_get_router_id(), lba,
                                                   param->flp_class, nullptr, &walk, err);
    if (!is_type(elem, FIB_DATA_TYPE_NHINFO) && !is_type(elem, FIB_DATA_TYPE_NH_REPL)) {
        uint32_t frr_active = 0;
        elem = reinterpret_cast<fib_base_st *>(fib_find_nh_from_lsp_parent(elem, &frr_active));
        if (!is_type(elem, FIB_DATA_TYPE_NHINFO)) {
            if (*err == 0) {
                *err = kNoTeHead;  // the resolution succeeded but left nothing to send on
            }
            return nullptr;
        }
    }
    if (param->flp_pak != nullptr) {
        fib_mpls_inc_tunnel_cnt(param->flp_pak, te(li)->tunnel_ifh, kPktProto[proto], te_length(param));
    }
    // Nothing usable behind the element is a failure of the head end, never a silent NULL.
    *err = kNoTeHead;
    fib_base_st *base = fib_nh_get_nh_base(elem);
    if (base == nullptr) {
        return nullptr;
    }
    if (!is_type(base, FIB_DATA_TYPE_NHINFO)) {
        FIB_REPORT("Unexpected type %s(%d)", fib_dbg_fmt_data_type(type_of(base)),
                   static_cast<int>(type_of(base)));
        return nullptr;
    }
    *err = 0;
    return reinterpret_cast<fib_nh_base_st *>(base);
}

fib_nh_base_st *fib_encap_nh_te_internal(fib_idb_st *idb, fib_protocol_type proto, const fib_nh_te_args_st *a,
                                         zerkno *err) {
    if (idb == nullptr || proto > FIB_PROTOCOL_MPLS) {
        FIB_REPORT("%s: inv-args: idb=%p, fproto=%d", "fib_encap_nh_te_internal", static_cast<void *>(idb),
                   static_cast<int>(proto));
        *err = kBadArgs;
        return nullptr;
    }
    *err = kNoTeHead;
    const auto *ext = reinterpret_cast<const uint8_t *>(idb->ext[0]);
    if (ext == nullptr) {
        TE_DROP("MPLS-PKT-DROPno idb-ext (%d) ifh=0x%x", 0, idb->fi_if_handle);
        return nullptr;
    }
    const fib_mpls_li_st *li = nullptr;
    std::memcpy(&li, ext + FIB_IDB_EXT_MPLS_TE_LI_OFFSET, sizeof li);
    if (!is_type(li, FIB_DATA_TYPE_LABEL_INFO) ||
        FIB_MPLS_LI_KIND(li->type_bits) != FIB_MPLS_LI_TYPE_TE_HEAD) {
        TE_DROP("MPLS-PKT-DROPno LI for idb_ext=%d, ifh=0x%x", 0, idb->fi_if_handle);
        return nullptr;
    }
    fib_lookup_param_st *param = a->param;
    if ((te(li)->base.flags & FIB_MPLS_LI_FLAG_SRTE) == 0) {
        fib_nh_base_st *nh = fib_mpls_te_nh_lookup(te(li)->tunnel_ifh, kPktProto[proto], param->flp_dir,
                                                   a->label_bytes, a->labels, param);
        *err = nh != nullptr ? 0 : kNoTeHead;
        return nh;
    }
    fib_lba_info_st *lba = &param->flp_lb_args.info;
    if (lba->label_stack_set == 0) {
        (void)fib_lb_label_stack_init(reinterpret_cast<fib_lb_label_stack_st *>(&lba->label_stack_set));
    }
    if (param->flp_dir == 1 || (fib_platform_is_single_staged() != 0 && param->flp_pak != nullptr)) {
        return srte_full_lookup(proto, te(li)->local_label, a, err);
    }
    return srte_label_table(proto, li, a, err);
}

}  // namespace

extern "C" {

fib_nh_base_st *fib_encap_nh_te(fib_nh_base_st *nh, fib_lookup_param_st *param, uint32_t *labels,
                                uint32_t label_bytes, zerkno *err) {
    zerkno scratch = 0;
    if (err == nullptr) {
        err = &scratch;
    }
    fib_nh_te_args_st args;
    *err = fib_nh_te_setup_args(param, labels, label_bytes, &args);
    if (*err != 0) {
        return nullptr;
    }
    if (nh == nullptr) {
        return fib_encap_nh_te_internal(nullptr, FIB_PROTOCOL_COMMON, &args, err);
    }
    if ((nh->base.flags & kNhIncomplete) != 0) {
        if (param->flp_pak != nullptr) {
            fib_mpls_inc_tunnel_drop_cnt(param->flp_pak,
                                         nh->idb != nullptr ? nh->idb->fi_if_handle : nh->ifh);
        }
        *err = kIncomplete;
        return nullptr;
    }
    uint32_t link = (nh->type_word >> 7) & 7u;
    if (link > FIB_PROTOCOL_MPLS) {
        fib_linktype2proto_error(link);
        link = FIB_PROTOCOL_COMMON;
    }
    return fib_encap_nh_te_internal(nh->idb, static_cast<fib_protocol_type>(link), &args, err);
}

fib_nh_base_st *fib_encap_nh_te_prot(fib_idb_st *idb, uint32_t pkt_proto_id, fib_lookup_param_st *param,
                                     uint32_t *labels, uint32_t label_bytes, zerkno *err) {
    zerkno scratch = 0;
    if (err == nullptr) {
        err = &scratch;
    }
    fib_nh_te_args_st args;
    *err = fib_nh_te_setup_args(param, labels, label_bytes, &args);
    if (*err != 0) {
        return nullptr;
    }
    return fib_encap_nh_te_internal(idb, fib::swfwd::proto_of_pkt_proto(pkt_proto_id), &args, err);
}

}  // extern "C"
