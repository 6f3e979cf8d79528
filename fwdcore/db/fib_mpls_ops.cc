// MPLS record of the per-protocol table: it keeps most IPv4 operations and adds its own any
// and IP-less prefixes, the MPLS flow hash, the MPLS interface extension and EA contexts.
#include <cerrno>
#include <cstring>

#include "db/fib_pak_ops_internal.h"
#include "diag/report.h"
#include "fib_debug.h"
#include "fib_proto_ops.h"

// Builds the MPLS operations record: the IPv4 factory fills it first, then the MPLS factory clears
// some entries and replaces others with functions from here or with the MPLS packet functions.
// What is defined in the unnamed namespace is reached through the record's pointers. ldi_hash
// turns the flow's argument block and the load-balancing info into a filled tuple for the platform
// hash.
FIB_DEFINE_PATH_COPY();

namespace {

constexpr fib_protocol_type kProto = FIB_PROTOCOL_MPLS;
constexpr uint32_t kDltPacket = 3;

const uint8_t kZero[4] = {};
const uint8_t kAllOnes[4] = {255, 255, 255, 255};
const fib_prefix_st kAnyPrefix = {FIB_PROTOCOL_MPLS, 32, 0, kZero};
// Carries IPv4 as its protocol although the MPLS record hands it out, so a next hop keyed with it
// is set up as an IPv4 one.
const fib_prefix_st kIplessPrefix = {FIB_PROTOCOL_IPV4, 32, 0, kAllOnes};
// Indexed by the thread protocol itself, so a value above FIB_PROTOCOL_IPV6 has to be stopped
// before the array is touched.
fib_ea_ctxt_st g_ea_ctxt[2];

fib_idb_ext_mpls_st *mext(fib_idb_ext_base_st *ext) { return reinterpret_cast<fib_idb_ext_mpls_st *>(ext); }

zerkno get_prefix_any(const fib_prefix_st **out) {
    if (out == nullptr) {
        return EINVAL;
    }
    *out = &kAnyPrefix;
    return 0;
}

zerkno get_prefix_ipless(const fib_prefix_st **out) {
    if (out == nullptr) {
        return EINVAL;
    }
    *out = &kIplessPrefix;
    return 0;
}

// Answers false even for the four zero bytes that get_prefix_any hands out, so it cannot be used
// to recognise that prefix.
bool prefix_is_any(const uint8_t * /*addr*/) { return false; }

// `src` is the load-balancing argument block of the flow.
uint32_t ldi_hash(const void *src, const void * /*dst*/, fib_ldi_hash_ctx_st * /*ctx*/, fib_lba_info_st *info,
                  fib_lb_tuple_st *tuple, uint32_t lbl_type, uint32_t lbl_lvl, uint32_t max_idx,
                  zerkno *err) {
    const auto *block = static_cast<const fib_lb_arg_st *>(src);
    // Indexes kIds below: 0 is IPv4, 1 is IPv6 and 2 is MPLS. The MPLS start value holds unless
    // one of the two IP branches changes it.
    uint32_t kind = 2;
    bool pseudowire = true;
    // With payload 0 the argument block is not read at all; the tuple then gets its values from
    // info.
    if (info->payload != 0) {
        tuple->el_enabled = block->tuple.el_enabled;
        tuple->entropy_label = block->tuple.entropy_label;
        if (block->payload_proto_id == FIB_PKT_PROTO_IPV6) {
            std::memcpy(&tuple->addr.v6, &block->tuple.addr.v6, sizeof tuple->addr.v6);
            kind = 1;
            pseudowire = false;
        } else if (block->payload_proto_id == FIB_PKT_PROTO_IPV4) {
            tuple->addr.v4 = block->tuple.addr.v4;
            kind = 0;
            pseudowire = false;
        } else {
            tuple->addr.flm_label = block->tuple.addr.flm_label;
        }
    }
    // Reached for payload 0 and for a payload that is neither IPv4 nor IPv6. An IP flow skips it
    // and so keeps its copied destination address.
    if (pseudowire) {
        tuple->addr.v4.dst = 0;
        tuple->mpls_label_word = info->pw_protocol;
        tuple->flpt_sel_lcl = info->pw_intf_list_id;
        tuple->flpt_vc_label = info->pw_label;
        tuple->flpt_vc_internal_label = info->pw_vc_internal_label;
    }
    // Traced after the tuple is filled, so it shows what the platform hash receives. The first
    // number is kind, not a packet protocol id: an IPv6 flow prints 1.
    if (fib_debug_enabled(kDltPacket)) {
        fib_dbgout_wrapper(
            kDltPacket, kProto, nullptr, nullptr, 0, fib_path_copy, __LINE__,
            "Protocol %d, lbl_type: %u, lbl_lvl: %u, max_idx: %u, flt_tuples_cfg: %d, flm_label: %u, "
            "flls_is_label_stack_set: %u, flls_labels[0]: %u, flt_router_id: 0x%x, flt_protocol: %u",
            static_cast<int>(kind), lbl_type, lbl_lvl, max_idx, static_cast<int>(tuple->flt_tuples_cfg),
            tuple->addr.flm_label, tuple->flls_is_label_stack_set, tuple->flls_labels[0],
            tuple->flt_router_id, unsigned{tuple->flt_protocol});
        fib_dbgout_wrapper(
            kDltPacket, kProto, nullptr, nullptr, 0, fib_path_copy, __LINE__,
            "flt_src_port: %u, flt_dst_port: %u, flt_input_ifhandle: 0x%x, parent_obj_ctx: %p, "
            "child_obj_ctx: %p, flt_child_obj_type: %u, flt_plat_ctx: %p, flt_plat_ctx_size: %u, "
            "flt_pbts_enabled: %u",
            unsigned{tuple->flt_src_port}, unsigned{tuple->flt_dst_port}, tuple->flt_input_ifhandle,
            tuple->parent_obj_ctx, tuple->child_obj_ctx, tuple->flt_child_obj_type, tuple->flt_plat_ctx,
            tuple->flt_plat_ctx_size, tuple->flt_pbts_enabled);
        fib_dbgout_wrapper(
            kDltPacket, kProto, nullptr, nullptr, 0, fib_path_copy, __LINE__,
            "flt_is_srte_head: %u, flt_forward_class: %u, tunnel_info_present: %u, Entropy Label "
            "Enabled %d, Entropy Label %u, flpt_sel_lcl: %u, flpt_vc_label: %u, "
            "flpt_vc_internal_label: %u, Entropy Label Generate %u",
            tuple->flt_is_srte_head, unsigned{tuple->flt_forward_class}, info->tunnel_info_present,
            static_cast<int>(tuple->el_enabled), tuple->entropy_label, tuple->flpt_sel_lcl,
            tuple->flpt_vc_label, tuple->flpt_vc_internal_label, tuple->el_generate);
    }
    static const uint32_t kIds[3] = {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6, FIB_PKT_PROTO_MPLS};
    uint32_t hash = 0;
    // The hash is returned whatever rc says, so err is the caller's sign of failure. Starting from
    // 0 gives a defined result if the wrapper writes nothing.
    const zerkno rc = fib_platform_lba_wrapper(kIds[kind], tuple, lbl_type, lbl_lvl, max_idx, &hash);
    if (err != nullptr) {
        *err = rc;
    }
    return hash;
}

uint32_t get_idb_ext_size() { return sizeof(fib_idb_ext_mpls_st); }

void idb_set_ext(fib_idb_ext_base_st *ext, uint64_t value) {
    if (ext != nullptr) {
        mext(ext)->mpls_word = value;
    }
}

// The platform data start directly behind the MPLS structure, at the size that get_idb_ext_size
// reports.
void *get_idb_ext_pddata(fib_idb_ext_base_st *ext) {
    return ext != nullptr ? reinterpret_cast<uint8_t *>(ext) + sizeof(fib_idb_ext_mpls_st) : nullptr;
}

// Also installed as get_ea_ctxt: nothing is allocated, and repeated calls for one protocol give
// the same static context.
zerkno create_ea_ctxt(uint32_t thread_proto, fib_ea_ctxt_st **ctx) {
    if (thread_proto > FIB_PROTOCOL_IPV6) {
        FIB_FATAL("FALSE");
    }
    if (ctx != nullptr) {
        *ctx = &g_ea_ctxt[thread_proto];
    }
    return 0;
}

zerkno delete_ea_ctxt(uint32_t thread_proto, fib_ea_ctxt_st * /*ctx*/) {
    if (thread_proto > FIB_PROTOCOL_IPV6) {
        FIB_FATAL("(FIB_PROTOCOL_IPV4 == thread_proto) || (FIB_PROTOCOL_IPV6 == thread_proto)");
    }
    return 0;
}

// The input interface as IPv4 tells it.
zerkno pak_get_input_ifh(void *pak, uint32_t flag, uint32_t *ifh) {
    return fib::db::pak::ipv4_pak_get_input_ifh(pak, flag, ifh);
}

zerkno idb_ext_setup_defaults(fib_idb_ext_base_st *ext) {
    if (ext == nullptr) {
        return EINVAL;
    }
    mext(ext)->cmn.mtu = 1500;
    // ORed in so that flags already set on the extension survive.
    ext->base.flags |= FIB_IDB_EXT_FLAG_FWD_ENABLED;
    return 0;
}

}  // namespace

void fib_mpls_proto_ext_factory_init(fib_proto_ext_st *rec) {
    if (rec == nullptr) {
        return;
    }
    // Must run before the assignments below, or the IPv4 entries would overwrite the MPLS ones.
    fib_ipv4_proto_ext_factory_init(rec);
    // Cleared so that the IPv4 versions are not run for MPLS; users of the record have to expect
    // null here.
    rec->init_path = nullptr;
    rec->get_pl_size = nullptr;
    rec->get_pl_info_size = nullptr;
    rec->get_spl_pfx = nullptr;
    rec->update_cfg_flags = nullptr;

    rec->get_prefix_any = get_prefix_any;
    rec->prefix_is_any = prefix_is_any;
    rec->ldi_hash = ldi_hash;
    rec->get_idb_ext_size = get_idb_ext_size;
    rec->idb_set_ext = idb_set_ext;
    rec->get_idb_ext_pddata = get_idb_ext_pddata;
    rec->create_ea_ctxt = create_ea_ctxt;
    rec->delete_ea_ctxt = delete_ea_ctxt;
    rec->get_ea_ctxt = create_ea_ctxt;
    rec->idb_ext_setup_defaults = idb_ext_setup_defaults;
    rec->get_prefix_ipless = get_prefix_ipless;
    rec->pak_get_details = fib::db::pak::mpls_pak_get_details;
    rec->pak_get_lba_info = fib::db::pak::mpls_pak_get_lba_info;
    rec->pak_get_input_ifh = pak_get_input_ifh;
}
