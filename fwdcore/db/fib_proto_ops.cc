// The per-protocol operations table, its dispatchers, the flow-hash front end and the
// protocol-neutral helpers beside them. A dispatcher only picks the record (by a protocol
// argument, a prefix, a next hop, a path's path list or an interface extension), tests the slot
// and calls it; an empty slot or a protocol out of range gives the slot's default.
#include "fib_proto_ops.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "db/db_common.h"
#include "diag/report.h"
#include "fib_client.h"
#include "fib_fmt_values.h"
#include "fib_format.h"
#include "fib_gtrie.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "plat/avl.h"

// Gives protocol-neutral callers one way into IPv4, IPv6 and MPLS code, through a table of
// function pointers indexed by protocol number. Nothing here writes that table, so it has to be
// filled before calls can do more than return defaults. In the flow-hash path, fib_proto_ldi_hash
// prepares the lookup info, fib_ldi_hash_input_setup turns it into a tuple, the protocol's slot
// hashes it, and the results go back into the info. The leaf helpers read a prefix out of the trie
// of the leaf's own table, and the text helpers build on them. Error codes differ between
// functions, so callers should test for non-zero rather than for one code.
FIB_DEFINE_PATH_COPY();

// The index is the protocol number, 0 to 2. Static storage starts out zeroed, so a call made
// before the table is filled finds empty slots and gets the defaults instead of jumping through a
// stray pointer.
fib_proto_ext_st fib_proto_ext_table[3]; // filled by the library constructor (fib_cl_lib.cc)

namespace {

// Answer for an empty slot and, in many functions here, for a protocol or address family that has
// no record. It tells "not provided" apart from an error that a slot returns itself.
constexpr zerkno kEmpty = FIB_ZERK_EMPTY_SLOT;
// Size of the key object that fib_get_fidb_avlkey allocates once per holder and then reuses.
constexpr uint32_t kNhAvlKeyBytes = 128;
constexpr ringlog_tp_t kTpLeafPrefix = 0x20314000016ull;

// Quiet range check: null for a protocol above 2, with no report. Callers that want a report or a
// different answer add it themselves, and each must test the result before reading a slot.
const fib_proto_ext_st *record(fib_protocol_type proto) {
    return proto <= FIB_PROTOCOL_MPLS ? &fib_proto_ext_table[proto] : nullptr;
}

// The next-hop protocol of a path's path list; the back pointer is a precondition.
const fib_proto_ext_st *path_record(const fib_path_base_st *path, uint32_t *nh_proto) {
    // A path without its list has no protocol to dispatch on, so this ends the process instead of
    // returning an error. Callers check for a null path first, but have to make sure the back
    // pointer is set.
    if (path->fpb_pl == nullptr) {
        static uint8_t counter;
        // The static counter belongs to this one assertion site and is handed to the assertion
        // code at each failure.
        fib_assert_do(fib_path_copy, __func__, __LINE__, nullptr, &counter, FIB_ASSERT_FLAG_ABORT,
                      "pl_base list not set on path");
        // Stops here even if the assertion call returns; otherwise the next statement would read
        // through the null list pointer.
        std::abort();
    }
    *nh_proto = path->fpb_pl->fpl_nh_proto & 7u;
    // The mask leaves values 0 to 7, of which 3 to 7 have no record. The number is stored in
    // nh_proto before this test, so a caller that gets null can still name it in its report or
    // text.
    return record(*nh_proto);
}

}  // namespace

// By a protocol argument: a protocol above 2 is reported and answered with the default.
#define FIB_PROTO_DISPATCH(RET, NAME, SLOT, DFLT, PARAMS, ARGS)   \
    RET NAME PARAMS {                                             \
        if (proto > FIB_PROTOCOL_MPLS) {                          \
            FIB_REPORT("proto %d", static_cast<int>(proto));      \
            return DFLT;                                          \
        }                                                         \
        const fib_proto_ext_st &rec = fib_proto_ext_table[proto]; \
        if (rec.SLOT == nullptr) {                                \
            return DFLT;                                          \
        }                                                         \
        return rec.SLOT ARGS;                                     \
    }

// By a path's path list (slots 15 and 16).
#define FIB_PATH_DISPATCH(NAME, SLOT)                               \
    zerkno NAME(const fib_path_base_st *path, fib_prefix_st *pfx) { \
        if (path == nullptr) {                                      \
            return EINVAL;                                          \
        }                                                           \
        uint32_t nh_proto = 0;                                      \
        const fib_proto_ext_st *rec = path_record(path, &nh_proto); \
        if (rec == nullptr || rec->SLOT == nullptr) {               \
            return kEmpty;                                          \
        }                                                           \
        return rec->SLOT(path, pfx);                                \
    }

// The fourth macro argument is the answer when there is no slot, and it differs by meaning. Status
// calls give kEmpty, size queries give the common structure size or 0, and pointer queries give
// null. fib_proto_pre_rpf_check gives 1 where the other flag-like queries give 0 or false, and
// fib_proto_check_pak_sanity gives kEmpty although it returns a plain uint32_t. Keep these values
// when adding or moving a slot, since callers see them as ordinary results.
FIB_PROTO_DISPATCH(zerkno, fib_proto_get_prefix_any, get_prefix_any, kEmpty,
                   (fib_protocol_type proto, const fib_prefix_st **out), (out))
FIB_PROTO_DISPATCH(bool, fib_proto_prefix_is_any, prefix_is_any, false,
                   (fib_protocol_type proto, const uint8_t *addr), (addr))
FIB_PROTO_DISPATCH(zerkno, fib_prefix_from_adj, prefix_from_adj, kEmpty,
                   (fib_protocol_type proto, const void *adj, fib_prefix_st *pfx), (adj, pfx))
FIB_PROTO_DISPATCH(zerkno, fib_proto_dstpfx_frm_pkt, dstpfx_frm_pkt, kEmpty,
                   (fib_protocol_type proto, const uint8_t *hdr, fib_prefix_st *pfx), (hdr, pfx))
FIB_PROTO_DISPATCH(zerkno, fib_proto_init_nh, init_nh, kEmpty,
                   (fib_protocol_type proto, fib_nh_base_st *nh, const fib_prefix_st *pfx), (nh, pfx))
FIB_PROTO_DISPATCH(zerkno, fib_proto_init_path, init_path, kEmpty,
                   (fib_protocol_type proto, const fudr *route, const fudp *dpath, fib_path_base_st *path),
                   (route, dpath, path))
FIB_PROTO_DISPATCH(zerkno, fib_proto_init_routeless_pathlist, init_routeless_pathlist, kEmpty,
                   (fib_protocol_type proto, fib_path_list_st *pl, uint32_t table_id, const uint8_t *addr),
                   (pl, table_id, addr))
FIB_PROTO_DISPATCH(uint32_t, fib_proto_get_pl_size, get_pl_size, FIB_PATH_LIST_SIZE,
                   (fib_protocol_type proto), ())
FIB_PROTO_DISPATCH(uint32_t, fib_proto_get_pl_path_size, get_pl_path_size, 0u, (fib_protocol_type proto), ())
FIB_PROTO_DISPATCH(uint32_t, fib_proto_get_pl_info_size, get_pl_info_size, FIB_PATH_LIST_INFO_SIZE,
                   (fib_protocol_type proto), ())
FIB_PROTO_DISPATCH(uint32_t, fib_get_idb_ext_size, get_idb_ext_size,
                   static_cast<uint32_t>(sizeof(fib_idb_ext_st)), (fib_protocol_type proto), ())
FIB_PROTO_DISPATCH(fib_spl_pfx_list_st *, fib_proto_get_spl_pfx, get_spl_pfx, nullptr,
                   (fib_protocol_type proto), ())
FIB_PROTO_DISPATCH(fib_spl_pfx_list_st *, fib_proto_get_fallback_vrf_spl_pfx, get_fallback_vrf_spl_pfx,
                   nullptr, (fib_protocol_type proto), ())
FIB_PROTO_DISPATCH(zerkno, fib_proto_pkt_is_icmp, pkt_is_icmp, kEmpty,
                   (fib_protocol_type proto, void *pak, uint32_t *is_icmp, uint32_t *icmp_type),
                   (pak, is_icmp, icmp_type))
FIB_PROTO_DISPATCH(zerkno, fib_proto_set_hssd_info, set_hssd_info, kEmpty,
                   (fib_protocol_type proto, void *area, uint32_t bits), (area, bits))
FIB_PROTO_DISPATCH(fib_spl_pfx_list_st *, fib_proto_process_connected_route, process_connected_route, nullptr,
                   (fib_protocol_type proto, const fudr *route), (route))
FIB_PROTO_DISPATCH(uint32_t, fib_proto_check_puntback, check_puntback, 0u,
                   (fib_protocol_type proto, const void *area), (area))
FIB_PROTO_DISPATCH(zerkno, fib_proto_get_pfx_tblid, get_pfx_tblid, kEmpty,
                   (fib_protocol_type proto, const fib_prefix_st *pfx, uint32_t in_ifh, fib_prefix_st *key,
                    uint32_t *table_id),
                   (pfx, in_ifh, key, table_id))
FIB_PROTO_DISPATCH(zerkno, fib_proto_create_ea_ctxt, create_ea_ctxt, kEmpty,
                   (fib_protocol_type proto, uint32_t thread_proto, fib_ea_ctxt_st **ctx),
                   (thread_proto, ctx))
FIB_PROTO_DISPATCH(zerkno, fib_proto_delete_ea_ctxt, delete_ea_ctxt, kEmpty,
                   (fib_protocol_type proto, uint32_t thread_proto, fib_ea_ctxt_st *ctx), (thread_proto, ctx))
FIB_PROTO_DISPATCH(zerkno, fib_proto_get_ea_ctxt, get_ea_ctxt, kEmpty,
                   (fib_protocol_type proto, uint32_t thread_proto, fib_ea_ctxt_st **ctx),
                   (thread_proto, ctx))
FIB_PROTO_DISPATCH(zerkno, fib_proto_update_cfg_flags, update_cfg_flags, kEmpty,
                   (fib_protocol_type proto, fib_idb_ext_base_st *ext, const void *flags), (ext, flags))
FIB_PROTO_DISPATCH(uint32_t, fib_proto_get_intf_cfg_flags, get_intf_cfg_flags, 0u,
                   (fib_protocol_type proto, const fib_idb_ext_base_st *ext), (ext))
FIB_PROTO_DISPATCH(uint32_t, fib_proto_pre_rpf_check, pre_rpf_check, 1u,
                   (fib_protocol_type proto, const uint8_t *src, const uint8_t *dst), (src, dst))
FIB_PROTO_DISPATCH(uint32_t, fib_proto_allow_pkt_on_disabled_intf, allow_pkt_on_disabled_intf, 0u,
                   (fib_protocol_type proto, const void *req), (req))
FIB_PROTO_DISPATCH(bool, fib_prefix_is_v4_mapped, prefix_is_v4_mapped, false,
                   (fib_protocol_type proto, const fib_prefix_st *pfx), (pfx))
FIB_PROTO_DISPATCH(zerkno, fib_extract_v4_prefix, extract_v4_prefix, kEmpty,
                   (fib_protocol_type proto, const fib_prefix_st *pfx, fib_prefix_st *v4), (pfx, v4))
FIB_PROTO_DISPATCH(zerkno, fib_build_v6_prefix, build_v6_prefix, kEmpty,
                   (fib_protocol_type proto, uint32_t v4_addr, fib_prefix_st *out), (v4_addr, out))
FIB_PROTO_DISPATCH(zerkno, fib_proto_idb_ext_setup_defaults, idb_ext_setup_defaults, kEmpty,
                   (fib_protocol_type proto, fib_idb_ext_base_st *ext), (ext))
FIB_PROTO_DISPATCH(zerkno, fib_proto_get_ip_details, get_ip_details, kEmpty,
                   (fib_protocol_type proto, void *pak, uint32_t offset, fib_pak_details_st *details),
                   (pak, offset, details))
FIB_PROTO_DISPATCH(zerkno, fib_proto_get_transport_details, get_transport_details, kEmpty,
                   (fib_protocol_type proto, void *pak, uint32_t offset, fib_pak_details_st *details),
                   (pak, offset, details))
FIB_PROTO_DISPATCH(zerkno, fib_proto_pak_get_details, pak_get_details, kEmpty,
                   (fib_protocol_type proto, void *pak, fib_pak_details_st *details), (pak, details))
FIB_PROTO_DISPATCH(uint32_t, fib_proto_check_pak_sanity, check_pak_sanity, kEmpty,
                   (fib_protocol_type proto, const void *req), (req))
FIB_PROTO_DISPATCH(zerkno, fib_proto_pak_get_lba_info, pak_get_lba_info, kEmpty,
                   (fib_protocol_type proto, fib_lookup_param_st *param), (param))
FIB_PROTO_DISPATCH(zerkno, fib_proto_pak_get_input_ifh, pak_get_input_ifh, kEmpty,
                   (fib_protocol_type proto, void *pak, uint32_t flag, uint32_t *ifh), (pak, flag, ifh))
FIB_PROTO_DISPATCH(zerkno, fib_proto_gre_upd_encap_hdr, gre_upd_encap_hdr, kEmpty,
                   (fib_protocol_type proto, void *req), (req))
FIB_PROTO_DISPATCH(zerkno, fib_proto_gre_no_adj_handler, gre_no_adj_handler, kEmpty,
                   (fib_protocol_type proto, fib_lookup_param_st *param, uint32_t kind, uint32_t *forward),
                   (param, kind, forward))
FIB_PROTO_DISPATCH(zerkno, fib_proto_tunnel_lbl_tuple_update, tunnel_lbl_tuple_update, kEmpty,
                   (fib_protocol_type proto, const fib_lba_tunnel_info_st *ti, fib_lb_tunnel_tuple_st *area),
                   (ti, area))
FIB_PROTO_DISPATCH(zerkno, fib_proto_get_ll_details, get_ll_details, kEmpty,
                   (fib_protocol_type proto, fib_idb_ext_base_st *ext, fib_prefix_st *out, const void *ctx),
                   (ext, out, ctx))
FIB_PROTO_DISPATCH(zerkno, fib_proto_fill_ll_details, fill_ll_details, kEmpty,
                   (fib_protocol_type proto, fib_idb_ext_base_st *ext, const void *src), (ext, src))
FIB_PROTO_DISPATCH(zerkno, fib_proto_get_prefix_ipless, get_prefix_ipless, kEmpty,
                   (fib_protocol_type proto, const fib_prefix_st **out), (out))
FIB_PROTO_DISPATCH(zerkno, fib_proto_update_idb_ext_ip_addr, update_idb_ext_ip_addr, kEmpty,
                   (fib_protocol_type proto, fib_idb_ext_base_st *ext, const ip_addr_t *ip), (ext, ip))
FIB_PROTO_DISPATCH(zerkno, fib_proto_get_idb_ext_ip_addr, get_idb_ext_ip_addr, kEmpty,
                   (fib_protocol_type proto, const fib_idb_ext_base_st *ext, ip_addr_t *ip), (ext, ip))

FIB_PATH_DISPATCH(fib_proto_get_p_addr_from_pl_path, get_p_addr_from_pl_path)
FIB_PATH_DISPATCH(fib_proto_get_q_addr_from_pl_path, get_q_addr_from_pl_path)

zerkno fib_proto_get_prefix_frm_pl_path(const fib_path_base_st *path, fib_prefix_st *pfx) {
    // Written out rather than made with FIB_PATH_DISPATCH because it reports a next-hop protocol
    // without a record, which the macro answers silently. An empty slot stays silent in both.
    if (path == nullptr) {
        return EINVAL;
    }
    uint32_t nh_proto = 0;
    const fib_proto_ext_st *rec = path_record(path, &nh_proto);
    if (rec == nullptr) {
        FIB_REPORT("nh_proto %d", static_cast<int>(nh_proto));
        return kEmpty;
    }
    return rec->get_prefix_frm_pl_path != nullptr ? rec->get_prefix_frm_pl_path(path, pfx) : kEmpty;
}

// Returns nothing, so a caller cannot tell whether the value was set: a protocol out of range is
// reported, while an empty slot is passed over without a sign.
void fib_idb_set_ext(fib_protocol_type proto, fib_idb_ext_base_st *ext, uint64_t value) {
    if (proto > FIB_PROTOCOL_MPLS) {
        FIB_REPORT("proto %d", static_cast<int>(proto));
        return;
    }
    if (fib_proto_ext_table[proto].idb_set_ext != nullptr) {
        fib_proto_ext_table[proto].idb_set_ext(ext, value);
    }
}

// pfx and addr go to the slot unchecked; only the protocol and the slot are tested here.
zerkno fib_prefix_set_addr(fib_protocol_type proto, fib_prefix_st *pfx, const uint8_t *addr) {
    const fib_proto_ext_st *rec = record(proto);  // no report here
    return rec != nullptr && rec->prefix_set_addr != nullptr ? rec->prefix_set_addr(pfx, addr) : kEmpty;
}

// Maps the address family to a protocol and lets fib_prefix_set_addr fill the prefix. An unknown
// family returns kEmpty and leaves pfx untouched, while a null argument returns FIB_ZERK_BAD_ARG.
zerkno fib_prefix_from_ip_addr_t(fib_prefix_st *pfx, const ip_addr_t *ip) {
    if (pfx == nullptr || ip == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    fib_protocol_type proto = 0;
    // 2 and 10 are AF_INET and AF_INET6 as Linux numbers them; fib_protocol_type_from_af_inet uses
    // the same pair.
    if (ip->family == 2) {
        proto = FIB_PROTOCOL_IPV4;
    } else if (ip->family == 10) {
        proto = FIB_PROTOCOL_IPV6;
    } else {
        return kEmpty;
    }
    // The const_cast is there only because ip_addr_ptr is called with a non-const pointer; the
    // address is passed on as const.
    return fib_prefix_set_addr(proto, pfx,
                               static_cast<const uint8_t *>(ip_addr_ptr(const_cast<ip_addr_t *>(ip))));
}

// False also stands for a null prefix, a protocol out of range and an empty slot, so it does not
// prove that the prefix is shorter than the full length.
bool fib_proto_prefix_is_maxlen(const fib_prefix_st *pfx) {
    if (pfx == nullptr) {
        return false;
    }
    if (pfx->protocol > FIB_PROTOCOL_MPLS) {
        FIB_REPORT("proto %d", static_cast<int>(pfx->protocol));
        return false;
    }
    const fib_proto_ext_st &rec = fib_proto_ext_table[pfx->protocol];
    return rec.prefix_is_maxlen != nullptr && rec.prefix_is_maxlen(pfx);
}

// The reverse of fib_prefix_from_ip_addr_t, but a null prefix gives EINVAL here, and ip is handed
// to the slot unchecked.
zerkno fib_ip_addr_t_from_prefix(ip_addr_t *ip, const fib_prefix_st *pfx) {
    if (pfx == nullptr) {
        return EINVAL;
    }
    const fib_proto_ext_st *rec = record(pfx->protocol);
    return rec != nullptr && rec->ip_addr_t_from_prefix != nullptr ? rec->ip_addr_t_from_prefix(ip, pfx)
                                                                   : kEmpty;
}

// The protocol comes out of the next hop's type word, not from the caller, so a next hop needs its
// type word set before it is passed here.
zerkno fib_prefix_from_nh(const fib_nh_base_st *nh, fib_prefix_st *pfx) {
    if (nh == nullptr) {
        return EINVAL;
    }
    const fib_proto_ext_st *rec = record(FIB_NH_ADDR_PROTO(nh->type_word));  // 3 is no protocol
    return rec != nullptr && rec->prefix_from_nh != nullptr ? rec->prefix_from_nh(nh, pfx) : kEmpty;
}

// The extension's link type is used directly as the table index, which is why it is range-checked
// before the table is read. Null means either that the link type has no record or that the slot is
// empty or returned null.
void *fib_proto_get_idb_ext_pddata(const void * /*unused*/, fib_idb_ext_base_st *ext) {
    const uint32_t link = fib_idb_ext_get_linktype(ext);
    if (link > FIB_PROTOCOL_MPLS) {
        fib_linktype2proto_error(link);
        FIB_REPORT("proto %d", 3);
        return nullptr;
    }
    const fib_proto_ext_st &rec = fib_proto_ext_table[link];
    return rec.get_idb_ext_pddata != nullptr ? rec.get_idb_ext_pddata(ext) : nullptr;
}

uint32_t fib_proto_ldi_nh_array_hash(const void *ldi, const fib_prefix_st *pfx, const void *key,
                                     zerkno *err) {
    // A null prefix is treated like a protocol without a record, so both end in the unsupported
    // answer below.
    const fib_proto_ext_st *rec = pfx != nullptr ? record(pfx->protocol) : nullptr;
    if (rec == nullptr || rec->ldi_nh_array_hash == nullptr) {
        if (err != nullptr) {
            *err = FIB_ZERK_UNSUPPORTED;
        }
        // The count passed to a slot comes from a single byte and is at most 255, so 256 lies
        // above every count. Since err may be null, callers have to check the result before using
        // it as an index.
        return 256;
    }
    // The next-hop count: the first byte of the load info's next-hop array record.
    uint32_t count = 0;
    // A null load info, or one whose array pointer is null, is not an error here: the slot is
    // still called, with a count of 0, and has to cope with that.
    if (ldi != nullptr) {
        const auto *array = fib::db::word_at<const uint8_t *>(ldi, 32);
        count = array != nullptr ? array[0] : 0;
    }
    return rec->ldi_nh_array_hash(pfx->addr, pfx->length, count, key, err);
}

// ---- flow hash ------------------------------------------------------------------------

void fib_ldi_hash_input_setup(uint32_t router_id, fib_lba_info_st *info, fib_ldi_hash_ctx_st *ctx,
                              fib_lb_tuple_st *tuple, zerkno *err) {
    // Clears everything first because two early returns below leave the context fields unset, and
    // fib_proto_ldi_hash passes in an uninitialised tuple from its stack.
    std::memset(tuple, 0, sizeof *tuple);
    // err is optional here and starts at 0, so afterwards it carries only the result of the tunnel
    // step.
    if (err != nullptr) {
        *err = 0;
    }
    // One copy covers two neighbouring fields, the set flag and the labels behind it. It works
    // only while both structures keep these two adjacent, in the same order and with the same
    // sizes; a field added between them in either one would shift the labels.
    std::memcpy(&tuple->flls_is_label_stack_set, &info->label_stack_set,
                sizeof info->label_stack_set + sizeof info->labels);
    tuple->flt_router_id = router_id;
    // Narrowed to 16 bits, which loses nothing for the protocol numbers 0 to 2.
    tuple->flt_protocol = static_cast<uint16_t>(info->protocol);
    tuple->flt_src_port = info->src_port;
    tuple->flt_dst_port = info->dst_port;
    tuple->flt_input_ifhandle = info->ingress_ifh;
    tuple->flt_pbts_enabled = info->pbts;
    tuple->flt_is_srte_head = info->srte;
    tuple->flt_forward_class = info->fwd_class;
    tuple->gtp_teid = info->gtp_teid;
    tuple->info_word = info->info_word;
    tuple->flow_word64 = info->flow_word64;
    tuple->flow_word32 = info->flow_word32;
    tuple->platform_info = info->platform_info;
    tuple->el_generate = info->el_generate;
    // The tunnel part is filled by the record of the tunnel's own link type, which need not be the
    // protocol being hashed. If that record has an empty slot, rc is kEmpty, the context fields
    // stay zero and fib_proto_ldi_hash gives up with hash 0.
    if (info->tunnel_info_present != 0) {
        const zerkno rc =
            fib_proto_tunnel_lbl_tuple_update(info->tunnel.link_type, &info->tunnel, &tuple->tunnel);
        if (err != nullptr) {
            *err = rc;
        }
        // With a null err the tunnel failure cannot be seen by the caller, but it still stops the
        // context from being copied.
        if (ctx == nullptr || rc != 0) {
            return;
        }
    }
    // The context is optional; without it the object and platform fields keep the zeros from the
    // memset.
    if (ctx == nullptr) {
        return;
    }
    tuple->parent_obj_ctx = ctx->parent;
    tuple->child_obj_ctx = ctx->child;
    tuple->third_obj_ctx = ctx->third;
    tuple->flt_child_obj_type = ctx->child_type;
    tuple->flt_plat_ctx = ctx->plat_ctx;
    tuple->flt_plat_ctx_size = 8;
    // Keeps a null object null. Adding the offset blindly would turn a missing first object into
    // address 64, which later null tests would take for a real pointer.
    auto plus = [](const void *obj, size_t n) -> const void * {
        return obj != nullptr ? static_cast<const uint8_t *>(obj) + n : nullptr;
    };
    // The offsets belong to the layouts of the objects behind these pointers, and the third extra
    // object uses 152 where the other two use 40. They must change together with those layouts.
    tuple->ctx_first = plus(ctx->first_obj, 64);
    tuple->ctx_extra[0] = plus(ctx->extra_obj[0], 40);
    tuple->ctx_extra[1] = plus(ctx->extra_obj[1], 40);
    tuple->ctx_extra[2] = plus(ctx->extra_obj[2], 152);
}

// Returns the hash and leaves the hash output and entropy label in info. A return of 0 can also be
// a failure, so callers must look at err, which is mandatory here. dst and ctx may be null as far
// as this function goes; what a null dst means is left to the slot.
uint32_t fib_proto_ldi_hash(fib_protocol_type proto, const void *src, const void *dst, fib_lba_info_st *info,
                            fib_ldi_hash_ctx_st *ctx, uint32_t router_id, uint32_t max_idx, uint32_t lbl_lvl,
                            uint32_t lbl_type, zerkno *err) {
    // Collects the failures instead of returning at the first, so one call with a null src and
    // protocol 7 produces both reports. A null info fails in the same way but is not reported.
    bool bad = false;
    if (src == nullptr) {
        FIB_REPORT("NULL src");
        bad = true;
    }
    if (err == nullptr) {
        FIB_REPORT("NULL err");
        bad = true;
    }
    if (proto > FIB_PROTOCOL_MPLS) {
        FIB_REPORT("proto %d", static_cast<int>(proto));
        bad = true;
    }
    if (bad || info == nullptr) {
        if (err != nullptr) {
            *err = FIB_ZERK_BAD_ARG;
        }
        return 0;
    }
    const fib_proto_ext_st &rec = fib_proto_ext_table[proto];
    // Tested before info is touched, so an unsupported protocol leaves the caller's info as it
    // was.
    if (rec.ldi_hash == nullptr) {
        *err = FIB_ZERK_UNSUPPORTED;
        return 0;
    }
    *err = 0;
    // These fields are set before the setup call because it copies platform_info and el_generate
    // into the tuple; setting them later would hash old values. Resetting entropy_label here also
    // means that an early return leaves no label from an earlier packet in info.
    info->platform_info = fib_shm_get_platform_info_int(0);
    info->el_generate = 1;
    info->entropy_label = FIB_MPLS_NO_LABEL;
    fib_lb_tuple_st tuple;
    fib_ldi_hash_input_setup(router_id, info, ctx, &tuple, err);
    // Only a tunnel failure can get here. hash_output in info then still holds what it had before
    // the call, so it is not to be read when err is set.
    if (*err != 0) {
        return 0;
    }
    // The slot gets both info and the tuple as writable, and its results are read back from the
    // two below.
    const uint32_t hash = rec.ldi_hash(src, dst, ctx, info, &tuple, lbl_type, lbl_lvl, max_idx, err);
    info->hash_output = tuple.hash_output;
    // el_generate was set to 1 above but is read again after the slot has run. A slot that clears
    // it therefore gets "no label" into info, whatever generated_el holds.
    info->entropy_label = info->el_generate != 0 ? tuple.generated_el : FIB_MPLS_NO_LABEL;
    return hash;
}

// Builds the same tuple as fib_proto_ldi_hash but leaves it with the caller and does not write to
// info. platform_info and el_generate are therefore taken as the caller set them, so a caller that
// wants matching results has to fill them first.
uint32_t fib_get_ldi_hash_args(fib_protocol_type proto, uint32_t router_id, const void *src, const void *dst,
                               fib_ldi_hash_ctx_st *ctx, fib_lba_info_st *info, fib_lb_tuple_st *tuple,
                               zerkno *err) {
    if (err != nullptr) {
        *err = 0;
    }
    // Unlike in fib_proto_ldi_hash, a bad protocol, an empty slot and a null info or tuple all
    // give the same FIB_ZERK_UNSUPPORTED, and none is reported.
    const fib_proto_ext_st *rec = record(proto);
    if (rec == nullptr || rec->get_ldi_hash_args == nullptr || info == nullptr || tuple == nullptr) {
        if (err != nullptr) {
            *err = FIB_ZERK_UNSUPPORTED;
        }
        return 0;
    }
    // err keeps the tunnel result from this call, since the slot below is not given err; a
    // non-zero err can thus come with a usable-looking return value.
    fib_ldi_hash_input_setup(router_id, info, ctx, tuple, err);
    return rec->get_ldi_hash_args(src, dst, info, tuple);  // runs after a tunnel-tuple error too
}

// ---- beside the dispatchers -------------------------------------------------------------

fib_protocol_type fib_protocol_type_from_af_inet(uint32_t family) {
    // Only the low byte counts, so 0x102 is read as 2 and gives IPv4. Anything else gives
    // FIB_PROTOCOL_COMMON rather than an error, and callers have to check for it before
    // dispatching.
    switch (family & 0xffu) {
        case 2:
            return FIB_PROTOCOL_IPV4;
        case 10:
            return FIB_PROTOCOL_IPV6;
        default:
            return FIB_PROTOCOL_COMMON;
    }
}

// With a null size this only tests whether the protocol has a next-hop size. MPLS has none here:
// it is reported and size is left unwritten.
zerkno fib_get_nh_size(fib_protocol_type proto, uint32_t *size) {
    if (proto == FIB_PROTOCOL_IPV4 || proto == FIB_PROTOCOL_IPV6) {
        if (size != nullptr) {
            *size = proto == FIB_PROTOCOL_IPV4 ? FIB_NH_SIZE_IPV4 : FIB_NH_SIZE_IPV6;
        }
        return 0;
    }
    FIB_REPORT("Unexpected protocol %s/%d", fib_dbg_fmt_protocol(proto), static_cast<int>(proto));
    return kEmpty;
}

// Takes the protocol from the next hop itself, so the size fits the address kind it was set up
// with.
zerkno fib_nh_get_size(const fib_nh_base_st *nh, uint32_t *size) {
    if (nh == nullptr) {
        return EINVAL;
    }
    return fib_get_nh_size(FIB_NH_ADDR_PROTO(nh->type_word), size);
}

// Hands out a key object that lives in *holder: the first call allocates it and later calls with
// the same holder return the same memory. Keys from one holder therefore overwrite each other, and
// two keys needed at once need two holders.
zerkno fib_get_fidb_avlkey(uint32_t thread_proto, void **holder, const void *alloc_ctx, void **key,
                           const void *tree) {
    // Checked before the pointers, so MPLS and anything above it gets FIB_ZERK_INCONSISTENT even
    // when holder or key is null.
    if (thread_proto >= FIB_PROTOCOL_MPLS) {
        FIB_REPORT("Attempting to create NH AVL func block for thread proto %s",
                   fib_dbg_fmt_protocol(thread_proto));
        return FIB_ZERK_INCONSISTENT;
    }
    if (holder == nullptr || key == nullptr) {
        return EINVAL;
    }
    if (*holder == nullptr) {
        const uint32_t rc = shm_avl_tree_allocate_object(static_cast<const avl_tree_t *>(tree),
                                                         static_cast<const shm_avl_alloc_ctx_t *>(alloc_ctx),
                                                         holder, kNhAvlKeyBytes);
        // Checks the pointer as well as the return code, so a success without an object cannot
        // reach the caller as a null key. Both cases return EINVAL with *key unwritten.
        if (rc != 0 || *holder == nullptr) {
            return EINVAL;
        }
    }
    *key = *holder;
    return 0;
}

// The address bytes start right behind the base structure, so the path must have been allocated
// with room for them. Growing fib_path_base_st moves the address for every user of this function.
uint8_t *fib_pl_get_path_addr(fib_path_base_st *path) {
    return path != nullptr ? reinterpret_cast<uint8_t *>(path) + sizeof(fib_path_base_st) : nullptr;
}

// buf must have room for 51 bytes, the size given to the formatter. With a null argument buf is
// left as it was, not emptied.
void fib_prefix_print(const fib_prefix_st *pfx, char *buf) {
    if (pfx != nullptr && buf != nullptr) {
        fib_fmt_prefix(buf, 51, pfx);
    }
}

const char *fib_prefix2char(const fib_prefix_st *pfx) { return fib_dbg_fmt_prefix(pfx); }

// Wraps the bare address in a temporary prefix with length 0, because the formatter takes a
// prefix; the address itself is only pointed to.
const char *fib_addr_print(const uint8_t *addr, fib_protocol_type proto) {
    const fib_prefix_st pfx = {static_cast<uint16_t>(proto), 0, 0, addr};
    return fib_dbg_fmt_prefix_addr(&pfx);
}

// Accepts any object with a base header: null gives the null text, another type gives the name of
// that type, and only a leaf is formatted as a prefix.
const char *fib_leaf2char(const void * /*unused*/, const fib_base_st *obj) {
    if (obj == nullptr) {
        return fib_fmt_get_null_ptr();
    }
    if (obj->fb_type != FIB_DATA_TYPE_LEAF) {
        return fib_dbg_fmt_data_type(obj->fb_type);
    }
    // The leaf's text is its prefix.
    fib_prefix_st pfx = {};
    // This call returns nothing and does not touch pfx when the leaf has no table. The zeroed pfx
    // above is what turns that case into the question mark instead of formatting stray bytes.
    fib_leaf_get_prefix_cl(reinterpret_cast<const fib_leaf_st *>(obj), &pfx);
    return pfx.addr != nullptr ? fib_dbg_fmt_prefix(&pfx) : fib_fmt_get_question_mark();
}

// Looks the leaf's key up in the table's trie and describes it in pfx. buf is the caller's storage
// for the key record, and pfx->addr is taken from it, so buf has to stay in place as long as pfx
// is used.
zerkno fib_leaf2prefix(const fib_table_st *table, const fib_leaf_st *leaf, fib_gtrie_leaf_key_st *buf,
                       fib_prefix_st *pfx) {
    if (table == nullptr || buf == nullptr || pfx == nullptr || table->protocol > FIB_PROTOCOL_MPLS) {
        return FIB_ZERK_BAD_ARG;
    }
    // Both outputs are cleared before the trie is asked, so on a trie error pfx has a null
    // address. The protocol has to be stored after this, or the memset would wipe it.
    std::memset(buf, 0, sizeof *buf);
    std::memset(pfx, 0, sizeof *pfx);
    buf->protocol = table->protocol;
    const zerkno rc = fib_gtrie_get_leaf_prefix(
        &table->trie, reinterpret_cast<fib_gtrie_leaf_st *>(const_cast<fib_leaf_st *>(leaf)), buf);
    if (rc != 0) {
        return rc;
    }
    // The length is in bits, and the byte count is rounded up: an IPv6 key of 61 bits gives (61 +
    // 7) / 8 = 8. Other protocols store 0 there.
    pfx->protocol = static_cast<uint16_t>(table->protocol);
    pfx->length = static_cast<uint16_t>(buf->key_len);
    pfx->addr = buf->key;
    // A trie key holds the bytes of its length (a link-local key of 160 bits holds 20).
    pfx->reserved = table->protocol == FIB_PROTOCOL_IPV6 ? static_cast<uint32_t>((buf->key_len + 7) / 8) : 0;
    return 0;
}

// Has no return value: a trie failure shows as a null pfx->addr and a ring-log entry, while a null
// leaf or a leaf without a table leaves pfx exactly as it came. Callers should zero pfx first, as
// fib_leaf2char does, to tell these cases from success.
void fib_leaf_get_prefix_cl(const fib_leaf_st *leaf, fib_prefix_st *pfx) {
    if (leaf == nullptr || pfx == nullptr || leaf->table == nullptr) {
        return;
    }
    const fib_table_st *table = leaf->table;
    pfx->protocol = static_cast<uint16_t>(table->protocol);
    fib_gtrie_leaf_key_st rec;
    const zerkno rc = fib_gtrie_get_prefix(&table->trie, leaf, &rec, pfx);
    if (rc != 0) {
        // Clears whatever address pfx had, so a caller cannot go on with one from an earlier
        // lookup.
        pfx->addr = nullptr;
        fib_ringlog_wrapper(nullptr, kTpLeafPrefix, table->protocol, static_cast<uint64_t>(table->table_id),
                            fib_dbg_fmt_data_type(FIB_DATA_TYPE_LEAF), static_cast<uint64_t>(rc));
    }
}

// The path needs its path list set, because path_record ends the process without it. The text for
// an unknown protocol sits in one static buffer, so the next such call overwrites it.
const char *fib_path_base2char(const void * /*unused*/, const fib_path_base_st *path) {
    static fib_prefix_st per_proto[3];
    static char unknown[52];
    if (path == nullptr) {
        return fib_fmt_get_null_ptr();
    }
    uint32_t nh_proto = 0;
    const fib_proto_ext_st *rec = path_record(path, &nh_proto);
    // Reached for values 3 to 7: a value of 5 gives "unknown_nh_proto_5". Once past this test the
    // number is at most 2, which keeps the index into per_proto in range.
    if (rec == nullptr) {
        fib_snprintf(unknown, sizeof unknown, "unknown_nh_proto_%d", static_cast<int>(nh_proto));
        return unknown;
    }
    fib_prefix_st *pfx = &per_proto[nh_proto];
    // A missing slot and a slot that fails look the same in the text: both give the question mark.
    if (rec->get_prefix_frm_pl_path == nullptr || rec->get_prefix_frm_pl_path(path, pfx) != 0) {
        return fib_fmt_get_question_mark();
    }
    return fib_dbg_fmt_prefix(pfx);
}

// ---- common helpers -------------------------------------------------------------------

bool fib_prefix_is_any(fib_protocol_type proto, const uint8_t *addr) {
    const fib_prefix_st *any = nullptr;
    if (addr == nullptr || fib_proto_get_prefix_any(proto, &any) != 0 || any == nullptr ||
        any->addr == nullptr) {
        return false;
    }
    // The number of bytes comes from the length of the "any" prefix, not from the address given:
    // 32 bits compare 4 bytes and 128 bits compare 16. addr must hold at least that many.
    return std::memcmp(addr, any->addr, (any->length + 7u) / 8u) == 0;
}

// A null prefix counts as unspecified, but a prefix with a null address does not, because
// fib_prefix_is_any answers false for it.
bool fib_prefix_is_unspecified(const fib_prefix_st *pfx) {
    return pfx == nullptr || fib_prefix_is_any(pfx->protocol, pfx->addr);
}

// A null address is not "any", so it goes on to fib_addr_print and does not come out as
// "point2point".
const char *fib_addr_pretty_print(const uint8_t *addr, fib_protocol_type proto) {
    if (fib_prefix_is_any(proto, addr)) {
        return "point2point";
    }
    return fib_addr_print(addr, proto);
}

// A leaf without a table and a failing trie lookup both answer false, so false can also mean "not
// known".
bool fib_leaf_pfx_is_maxlen(const fib_leaf_st *leaf) {
    if (leaf == nullptr || leaf->table == nullptr) {
        return false;
    }
    fib_gtrie_leaf_key_st rec;
    fib_prefix_st pfx = {};
    if (fib_gtrie_get_prefix(&leaf->table->trie, leaf, &rec, &pfx) != 0) {
        return false;
    }
    return fib_proto_prefix_is_maxlen(&pfx);
}

// Serves only IPv4 and IPv6 tables, as an MPLS key has no IP address family. out is written only
// after the trie lookup has worked, so on an error it keeps its old contents.
zerkno fib_leaf_copy_prefix_into_fib_ip_prefix(const fib_leaf_st *leaf, fib_ip_prefix_t *out) {
    if (leaf == nullptr || out == nullptr || leaf->table == nullptr ||
        leaf->table->protocol > FIB_PROTOCOL_IPV6) {
        return FIB_ZERK_BAD_ARG;
    }
    const fib_table_st *table = leaf->table;
    fib_gtrie_leaf_key_st rec = {};
    // The record is zeroed and given its protocol before the trie is asked, as fib_leaf2prefix
    // does.
    rec.protocol = table->protocol;
    const zerkno rc = fib_gtrie_get_leaf_prefix(
        &table->trie, reinterpret_cast<fib_gtrie_leaf_st *>(const_cast<fib_leaf_st *>(leaf)), &rec);
    if (rc != 0) {
        return rc;
    }
    // Stands in when the trie gives no key bytes, so the address becomes all zeros. Its 16 bytes
    // are enough for an address of either family.
    static const uint8_t kZero[16] = {};
    out->length = static_cast<uint8_t>(rec.key_len);
    ip_addr_set(&out->addr, static_cast<uint8_t>(fib_protocol_type_to_af_inet(table->protocol)),
                rec.key != nullptr ? rec.key : kZero);
    return 0;
}

// Adapts fib_leaf2prefix to a hook that passes a raw byte buffer. key_buf must be large enough and
// aligned for a fib_gtrie_leaf_key_st, and must be kept as long as pfx is used. A null leaf
// becomes a null table, which fib_leaf2prefix rejects; it does not check the leaf itself.
zerkno fib_fmt_hook_leaf2prefix(const fib_leaf_st *leaf, fib_prefix_st *pfx, uint8_t *key_buf,
                                uint32_t /*reserved*/) {
    return fib_leaf2prefix(leaf != nullptr ? leaf->table : nullptr, leaf,
                           reinterpret_cast<fib_gtrie_leaf_key_st *>(key_buf), pfx);
}
