// SRv6 state of the software forwarding path: the router's SRv6 source address, the lookup's
// SRv6 data record (the local-SID note of the leaf, then the SID stacks of the walk's levels
// with the table and next hop to go on with) and the SRv6 rewrite entry of the packet path.
#include <cstring>

#include "fib_encap.h"
#include "fib_fmt_obj.h"
#include "fib_gtrie.h"
#include "fib_ldi.h"
#include "fib_nh.h"
#include "fib_shm.h"
#include "fib_srv6.h"
#include "fib_stats.h"
#include "fib_swfwd.h"
#include "fib_wirepath.h"
#include "plat/pak.h"
#include "plat/zerk.h"
#include "swfwd/fib_srv6_encap_internal.h"
#include "swfwd/fib_swfwd_internal.h"

// Debug output names the source "fib_encap_srv6".
static char fib_path_copy[] = "fwdcore/swfwd/fib_encap_srv6.cc";

namespace {

using fib::swfwd::is_type;
using fib::swfwd::kDltPacket;
using fib::swfwd::srv6::link_of;
using fib::swfwd::srv6::sr6a_entry;
using fib::swfwd::srv6::srv6_global;

constexpr fib_protocol_type kV6 = FIB_PROTOCOL_IPV6;
constexpr uint32_t kPlUseBackupPaths = 0x200000;
constexpr uint32_t kHssdSrv6 = 0x800000, kHssdLocalSid = 0x400000;
constexpr uint32_t kPktTypeL2Decap = 20;
constexpr uint32_t kLinkL2 = 36;

const char *rc_text(zerkno rc) { return zerk_strerror(rc); }

// The leaf's SR6A object, or null.
const fib_lbl_ext_st *leaf_sr6a(const fib_leaf_st *leaf) {
    // Null is accepted here so that callers need to test only the result. A non-null result
    // therefore also proves that the leaf itself is non-null, which fib_encap_srv6_fill_leaf_data
    // relies on.
    if (leaf == nullptr) {
        return nullptr;
    }
    // The label extension wins: the plain extension is looked at only when this one is not an
    // SR6A.
    if (is_type(leaf->lbl_ext, FIB_DATA_TYPE_SR6A)) {
        return static_cast<const fib_lbl_ext_st *>(leaf->lbl_ext);
    }
    if (is_type(leaf->ext, FIB_DATA_TYPE_SR6A)) {
        return static_cast<const fib_lbl_ext_st *>(leaf->ext);
    }
    return nullptr;
}

// An interface without an extension has no table, and the null goes on to the caller's own table
// check. The const is cast away because the lookup parameters and the data record hold a mutable
// pointer.
fib_table_st *ext_table(const fib_idb_ext_base_st *ext) {
    return ext != nullptr
               ? const_cast<fib_table_st *>(reinterpret_cast<const fib_idb_ext_fields_st *>(ext)->table)
               : nullptr;
}

// Copying the SID stacks of the walk's levels into the record.
struct Filler {
    // Borrowed from the caller, and written in place even when the fill fails halfway.
    fib_encap_srv6_data_st *data;
    // The index runs across the levels and is never reset between them: addrs is one flat list,
    // and num_addrs tells how many consecutive entries belong to each level.
    uint32_t total = 0;  // SIDs in addrs so far

    // Appends the SIDs n-1 down to r of an SR6I stack; counts them into num_addrs[lvl].
    zerkno append_stack(const fib_sr6i_st *sr6i, uint32_t lvl) {
        // Takes the stack in reverse. With sids {A, B, C} a plain stack adds C, B, A; a recycled
        // one adds C, B and leaves A, its internal SID, for recycle() to resolve.
        const auto *stk = static_cast<const fib_sr6i_stack_st *>(sr6i->detail);
        if (stk == nullptr) {
            return FIB_SRV6_ZERK_BAD_ARG;
        }
        const uint32_t n = stk->count;
        const uint32_t r = (sr6i->base.flags & FIB_SR6I_FLAG_RECYCLED_STK) != 0 ? 1u : 0u;
        if (n > FIB_SR6_MAX_SIDS) {
            return FIB_SRV6_ZERK_UNSUPPORTED;
        }
        // Success with the recycled flag set thus guarantees at least one SID, which lets
        // recycle() read sids[0] without a check of its own.
        if (n < r) {
            return FIB_SRV6_ZERK_BAD_ARG;  // a recycled stack without its internal SID
        }
        // The decrement happens in the test, so n = 3 and r = 1 visits k = 2, then 1. When n
        // equals r nothing is added and the call still succeeds.
        for (uint32_t k = n; k-- > r;) {
            // Space is checked for each SID, so an overflowing stack leaves its first SIDs in the
            // record. The caller of fill() hides them by zeroing the level count.
            if (total >= FIB_SRV6_MAX_ADDRS) {
                return FIB_SRV6_ZERK_UNSUPPORTED;
            }
            std::memcpy(data->addrs[total], stk->sids[k], 16);
            ++total;
            ++data->num_addrs[lvl];
        }
        return 0;
    }

    // The recycling chain of a level whose SR6I has recycled-stk. A chain that does not end
    // within FIB_SRV6_MAX_RECYCLE_STEPS steps (a cycle through the internal SIDs) fails.
    zerkno recycle(const fib_sr6i_st *sr6i, uint32_t lvl) {
        // Starts from an entry whose stack has already been appended. Example: {X, A, B} recycled
        // has added B, A; if X leads to the plain stack {C, D}, this adds D, C to the same level,
        // giving four addresses in all.
        const fib_sr6i_st *cur = sr6i;
        for (uint32_t step = 0; (cur->base.flags & FIB_SR6I_FLAG_RECYCLED_STK) != 0; ++step) {
            fib_leaf_st *leaf = nullptr;
            const fib_lbl_ext_st *sr6a = nullptr;
            zerkno rc = 0;
            // The limit is tested inside the loop rather than in its condition, so that a chain
            // that is too long is reported as an error like the others instead of ending as a
            // success.
            if (step >= FIB_SRV6_MAX_RECYCLE_STEPS) {
                rc = FIB_SRV6_ZERK_UNSUPPORTED;
            } else {
                // No null or length check is needed: append_stack() has accepted this entry's
                // stack, and the loop condition says that it is a recycled one.
                const auto *stk = static_cast<const fib_sr6i_stack_st *>(cur->detail);
                leaf = fib_leaf_get_internal_sid_leaf(stk->sids[0], &rc);
                if (rc == 0) {
                    sr6a = leaf_sr6a(leaf);
                    const fib_sr6i_st *next = sr6a_entry(sr6a, 0);
                    if (sr6a == nullptr) {
                        rc = FIB_SRV6_ZERK_RECYCLE_LEAF;
                    } else if (next == nullptr || (next->base.flags & FIB_SR6I_FLAG_INT_RECYCLE_SID) == 0 ||
                               next->kind != FIB_SR6I_KIND_STACK) {
                        // The kind must be checked before append_stack(), which casts the detail
                        // pointer to a SID stack without looking at the kind.
                        rc = FIB_SRV6_ZERK_RECYCLE;
                    } else {
                        // The SIDs count towards the level that started the chain. The loop then
                        // tests the flag of the entry just appended, so the first stack that is
                        // not recycled ends the chain.
                        rc = append_stack(next, lvl);
                        cur = next;
                    }
                }
            }
            if (rc != 0) {
                SWFWD_SAY_DROP(kV6,
                               "DYX-PKT-DROP-SRv6: Error in filling SRv6 recycling info: rc=%s, leaf=%p, "
                               "sr6a=%p, idx=%u",
                               rc_text(rc), static_cast<void *>(leaf), static_cast<const void *>(sr6a),
                               total);
                return rc;
            }
        }
        return 0;
    }

    // Every level of the walk must have an SR6A with an entry for the path chosen there; one level
    // without it fails the whole record. A walk of zero levels succeeds and adds nothing.
    zerkno fill(const fib_ldi_walk_results_st *walk) {
        const uint32_t levels = walk->levels;
        // The per-level arrays of the record are indexed by level below, so this has to come
        // before any write.
        if (levels > FIB_SRV6_MAX_LVLS) {
            return FIB_SRV6_ZERK_UNSUPPORTED;
        }
        for (uint32_t i = 0; i < levels; ++i) {
            const auto *sr6a = is_type(walk->ext[i], FIB_DATA_TYPE_SR6A)
                                   ? reinterpret_cast<const fib_lbl_ext_st *>(walk->ext[i])
                                   : nullptr;
            const fib_sr6i_st *sr6i = sr6a != nullptr ? sr6a_entry(sr6a, walk->path_index[i]) : nullptr;
            if (sr6i == nullptr) {
                return FIB_SRV6_ZERK_BAD_ARG;
            }
            data->end_oper[i] = sr6i->end_oper;
            data->transit_oper[i] = sr6i->transit_oper;
            // One format byte carries two values: 0x21 gives local_sid_fmt 1 and sid_fmt 2.
            data->local_sid_fmt[i] = sr6i->fmt & 0xfu;
            data->sid_fmt[i] = sr6i->fmt >> 4;
            // append_stack() only increments this count, so a reused record would otherwise keep
            // the old number.
            data->num_addrs[i] = 0;
            // An entry of another kind is valid: its operations and formats are recorded and it
            // contributes no SIDs.
            if (sr6i->kind != FIB_SR6I_KIND_STACK) {
                continue;
            }
            // The order matters twice: the level's own SIDs must precede those of the recycling
            // chain, and recycle() depends on the checks made here.
            if (zerkno rc = append_stack(sr6i, i); rc != 0) {
                return rc;
            }
            if (zerkno rc = recycle(sr6i, i); rc != 0) {
                return rc;
            }
        }
        return 0;
    }
};

// The table of a LOOKUP element: its own for the input interface, or, over a path list of
// several LOOKUP paths, that of the path whose protocol matches the packet's payload.
fib_table_st *lookup_table(fib_lookup_param_st *param, fib_base_st *fwd,
                           const fib_ldi_walk_results_st *walk) {
    const fib_loadinfo_st *ldi = walk->last_ldi;
    const fib_path_list_st *pl = ldi != nullptr ? ldi->pl : nullptr;
    // The choice by payload needs at least two paths and a packet to inspect. In the other cases
    // the element that the walk ended on decides.
    if (pl == nullptr || pl->fpl_count < 2 || (pl->base.flags & kPlUseBackupPaths) != 0 ||
        param->flp_pak == nullptr) {
        return fib_lkup_get_table(fwd, param->flp_input_ifh);
    }
    fib_pak_details_st d{};
    if (fib_wirepath_get_pak_detail(param->flp_pak, &d) != 0 || pl->fpl_objs == nullptr) {
        return nullptr;
    }
    // There is no third case: whatever is not 4 looks for an IPv6 path.
    const uint32_t want = d.protocol == 4 ? FIB_PKT_PROTO_IPV4 : FIB_PKT_PROTO_IPV6;
    const auto *entries = static_cast<const fib_pl_entry_st *>(pl->fpl_objs);
    // The first matching path wins. If none matches, the result is null and not the table of fwd,
    // so the packet is not looked up in a table of the other protocol.
    for (uint32_t i = 0; i < pl->fpl_count; ++i) {
        const fib_base_st *obj = entries[i].obj;
        if (is_type(obj, FIB_DATA_TYPE_LOOKUP) &&
            reinterpret_cast<const fib_lookup_st *>(obj)->pkt_proto == want) {
            return fib_lkup_get_table(obj, param->flp_input_ifh);
        }
    }
    return nullptr;
}

// The pointer must not be null; fib_encap_srv6_fill_data ensures that by substituting a local
// variable before its first failure.
fib_nh_base_st *fail_fill(fib_switch_result_type *result) {
    *result = FIB_SWITCH_SRV6_DATA_FAILED;
    return nullptr;
}

}  // namespace

extern "C" {

zerkno fib_encap_srv6_get_src_addr(uint8_t *addr) {
    if (fib_fwding_disabled() != 0) {
        return FIB_SRV6_ZERK_DISABLED;
    }
    if (zerkno rc = fib_shm_lock_internal(); rc != 0) {
        return rc;
    }
    // The lock is held from here on, so each outcome is kept in rc and falls through to the single
    // unlock. On failure addr is left unwritten.
    zerkno rc = FIB_SRV6_ZERK_NO_GLOBAL;
    if (const fib_srv6_global_st *gbl = srv6_global(); gbl != nullptr && addr != nullptr) {
        std::memcpy(addr, gbl->src_addr, 16);
        rc = 0;
    } else if (addr == nullptr) {
        rc = FIB_SRV6_ZERK_BAD_ARG;
    }
    (void)fib_shm_unlock_internal();
    return rc;
}

void fib_encap_srv6_fill_leaf_data(fib_encap_srv6_data_st *data, fib_leaf_st *leaf) {
    if (data == nullptr) {
        return;
    }
    const fib_lbl_ext_st *sr6a = leaf_sr6a(leaf);
    const bool local = sr6a != nullptr && (sr6a->base.flags & FIB_SR6A_FLAG_LOCAL_SID) != 0;
    // The bit is cleared first so that a record reused for another leaf does not keep the earlier
    // note; the other flags stay.
    data->flags = static_cast<uint8_t>((data->flags & ~FIB_SRV6_DATA_FLAG_LOCAL_SID) | (local ? 1u : 0u));
    if (!local || leaf->table == nullptr) {
        return;
    }
    fib_gtrie_leaf_key_st rec;
    fib_prefix_st pfx{};
    if (fib_gtrie_get_prefix(&leaf->table->trie, leaf, &rec, &pfx) == 0) {
        // The length is valid only together with the local-SID flag. It keeps its previous value
        // when the leaf is not local, has no table, or its prefix cannot be read.
        data->leaf_plen = static_cast<uint8_t>(pfx.length);
    }
}

// A null return is not by itself a failure: a LOOKUP element gives null with FIB_SWITCH_DEAGG.
// Callers have to read the result code to tell this from FIB_SWITCH_SRV6_DATA_FAILED.
fib_nh_base_st *fib_encap_srv6_fill_data(fib_lookup_param_st *param, fib_base_st *fwd,
                                         fib_ldi_walk_results_st *walk, fib_switch_result_type *result) {
    fib_switch_result_type ignored = FIB_SWITCH_FORWARD;
    if (result == nullptr) {
        result = &ignored;
    }
    if (param == nullptr || fwd == nullptr || walk == nullptr) {
        SWFWD_SAY_DROP(kV6, "DYX-PKT-DROP-SRv6: Invalid argument to fill data");
        return fail_fill(result);
    }
    auto *data = static_cast<fib_encap_srv6_data_st *>(param->flp_srv6_data);
    if (data == nullptr) {
        // A lookup without a packet has nothing to encapsulate, so a missing record is tolerated.
        // With a packet it is an error.
        if (param->flp_pak == nullptr) {
            SWFWD_SAY(kDltPacket, kV6, "DYX-PKT-SRv6: filling SRv6 data skipped");
            *result = FIB_SWITCH_FORWARD;
            return is_type(fwd, FIB_DATA_TYPE_NHINFO) ? reinterpret_cast<fib_nh_base_st *>(fwd) : nullptr;
        }
        SWFWD_SAY_DROP(kV6, "DYX-PKT-DROP-SRv6: No data storage provided");
        return fail_fill(result);
    }

    Filler f{data};
    if (const zerkno rc = f.fill(walk); rc != 0) {
        // A failed fill may have written some levels and addresses; a count of zero marks them as
        // not valid.
        data->num_lvl_with_srv6_encap_lvls = 0;
        SWFWD_SAY_DROP(kV6, "DYX-PKT-DROP-SRv6: Error in filling SRv6 info: rc=%s lvl=%u, total num_addrs=%u",
                       rc_text(rc), walk->levels, f.total);
        return fail_fill(result);
    }
    data->num_lvl_with_srv6_encap_lvls = static_cast<uint8_t>(walk->levels);
    const fib_srv6_global_st *gbl = srv6_global();
    if (gbl == nullptr) {
        return fail_fill(result);
    }
    std::memcpy(data->src_addr, gbl->src_addr, 16);

    if (auto *pak = static_cast<pak_wirepath_type *>(param->flp_pak); pak != nullptr) {
        void *area = nullptr;
        if (pak_wirepath_hssd_get_ptr(pak, *get_ipv6_hssd_id(), &area) == 0 && area != nullptr) {
            // The area is an untyped pointer, so the word is copied out and back instead of being
            // accessed through a cast.
            uint32_t word;
            std::memcpy(&word, area, sizeof word);
            word |= kHssdSrv6;
            // This flag is set by fib_encap_srv6_fill_leaf_data, which therefore has to run on the
            // record before this function.
            if ((data->flags & FIB_SRV6_DATA_FLAG_LOCAL_SID) != 0) {
                word |= kHssdLocalSid;
            }
            std::memcpy(area, &word, sizeof word);
        } else {
            // Not fatal: the packet goes on without the marks and the record is still completed.
            SWFWD_SAY(kDltPacket, kV6, "DYX-PKT-SRV6: could not get ipv6 hssd");
        }
    }

    // Accepts a plain next hop as well as an FRR one, unlike the early return for a missing
    // record, which takes only NHINFO.
    fib_nh_base_st *nh = fib_nh_or_frrnh_get_nh_base(fwd);
    fib_table_st *table = nullptr;
    if (nh != nullptr) {
        table = ext_table(fib_nh_get_idb_ext(nh));
        data->deagg = 0;
        *result = FIB_SWITCH_FORWARD;
    } else if (is_type(fwd, FIB_DATA_TYPE_LOOKUP)) {
        table = lookup_table(param, fwd, walk);
        param->flp_table = table;
        data->deagg = 1;
        *result = FIB_SWITCH_DEAGG;
    } else {
        SWFWD_SAY_DROP(kV6, "DYX-PKT-DROP-SRv6: Not supported NH type: %u", uint32_t{fwd->fb_type});
        return fail_fill(result);
    }
    if (table == nullptr) {
        SWFWD_SAY_DROP(kV6, "DYX-PKT-DROP-SRv6: cannot find table");
        return fail_fill(result);
    }
    data->table = table;
    const fib_lba_info_st &lba = param->flp_lb_args.info;
    // A flow label already present wins; otherwise the low 20 bits of the load-balancing hash are
    // used, the width of the IPv6 field. A hash of 0x12345678 gives 0x45678.
    data->flow_label = lba.flow_label != 0 ? lba.flow_label : (lba.hash_output & 0xfffffu);
    SWFWD_SAY(kDltPacket, kV6,
              "DYX-PKT-SRv6: filling SRv6 data num_lvl_with_srv6_encap_lvls=%u, tbl-id=0x%x, flow-label=%u, "
              "deagg=%u, res=%u",
              uint32_t{data->num_lvl_with_srv6_encap_lvls}, table->table_id, data->flow_label,
              uint32_t{data->deagg}, static_cast<uint32_t>(*result));
    return nh;
}

// Turns the record filled during the lookup into a walk of the encap chain: it checks the inputs,
// builds the arguments, runs fib_encap_srv6_process, then starts from the table or the next hop
// depending on deagg.
zerkno fib_encap_srv6_rewrite_hdlr_int(uint32_t proto, pak_wirepath_type *pak, fib_encap_srv6_data_st *data,
                                       uint32_t flag, uint32_t *punted) {
    fib_lookup_param_st param;
    (void)fib_lookup_param_init(&param);
    fib_encap_args_st args;
    std::memset(&args, 0, sizeof args);
    fib_encap_walk_args_st walk;
    std::memset(&walk, 0, sizeof walk);
    const fib_protocol_type say = proto <= FIB_PROTOCOL_MPLS ? proto : FIB_PROTOCOL_COMMON;
    if (punted != nullptr) {
        *punted = 0;
    }
    // Returns its argument so that a failing check can count the drop and leave in one statement.
    // The count goes by the proto argument, even after the packet's own protocol is known.
    auto drop = [&](zerkno rc) {
        if (const uint32_t link = link_of(proto); link != 0) {  // MPLS is not counted here
            fib_statistics_upd_ip_glbl_stats(link, FIB_GS_discard_drop);
        }
        return rc;
    };
    if (pak == nullptr || data == nullptr) {
        SWFWD_SAY_DROP(say, "DYX-PKT-DROP-SRv6: encap setup without packet or SRv6 data");
        return drop(FIB_SRV6_ZERK_BAD_ARG);
    }
    // A type set earlier is kept. The protocol is shifted by one because zero means that no type
    // is set, so protocol 0 becomes type 1.
    if (vdq_get_pkt_type(pak) == 0) {
        (void)vdq_set_pkt_type(pak, proto <= FIB_PROTOCOL_MPLS ? proto + 1 : 0);
    }
    if (data->table == nullptr) {
        SWFWD_SAY_DROP(say, "DYX-PKT-DROP-SRv6: encap setup failed to get table");
        return drop(FIB_SRV6_ZERK_NO_TABLE);
    }
    param.flp_pak = pak;
    param.flp_table = data->table;
    param.flp_table_id = data->table->table_id;
    param.flp_dir = flag == 0 ? 1 : 0;
    param.flp_srv6_data = data;
    const bool single = fib_platform_is_single_staged() != 0;
    param.flp_single_staged = single ? 1 : 0;

    fib_pak_details_st details{};
    if (const zerkno rc = fib_wirepath_get_pak_detail(pak, &details); rc != 0) {
        return drop(rc);
    }
    // From here on the protocol found in the packet is used for the messages and the entry link,
    // not the argument.
    const fib_protocol_type dproto = details.fib_protocol;
    if (dproto == FIB_PROTOCOL_MPLS) {
        SWFWD_SAY_DROP(dproto, "DYX-PKT-DROP-SRv6: encap chain walk cannot handle MPLS packets");
        return drop(FIB_SRV6_ZERK_UNSUPPORTED);
    }
    args.fea_lkup_param = &param;
    args.fea_pak_details = &details;
    args.fea_entry_idb = pak->output_idb;
    args.fea_entry_pnum = link_of(dproto);
    // The rewrite is left out only when all three hold: a nonzero flag, a platform that is not
    // single-stage, and a next hop rather than a deaggregating lookup.
    args.fea_no_rewrite = flag != 0 && !single && data->deagg == 0 ? 1 : 0;
    walk.fewa_type = FIB_ENCAP_WALK_OBJ;
    walk.fewa_result = 0;
    // This must agree with what fib_encap_srv6_fill_data left: deagg 1 starts the walk at the
    // table, otherwise at the next hop whose cookie the packet carries.
    if (data->deagg == 1) {
        walk.fewa_obj = &data->table->base;
    } else {
        fib_nh_base_st *nh = nullptr;
        const zerkno rc = fib_get_nh_cookie_from_pak(pak, &nh);
        if (rc != 0 || nh == nullptr) {
            SWFWD_SAY_DROP(dproto, "DYX-PKT-DROP-SRv6: encap chain walk failed to get NH Cookie, %s",
                           rc_text(rc));
            return drop(FIB_SRV6_ZERK_NO_COOKIE);
        }
        walk.fewa_obj = &nh->base;
    }

    // Runs even when no rewrite is wanted, so it has to precede that early return. Its error is
    // handed back directly, without the count made by drop().
    if (const zerkno rc = fib_encap_srv6_process(pak, &args, data, punted); rc != 0) {
        return rc;
    }
    if (args.fea_no_rewrite != 0) {
        SWFWD_SAY(kDltPacket, dproto, "DYX-PKT-SRv6: no rewrite for pak (%p)", static_cast<void *>(pak));
        return 0;
    }
    // These packets leave through the L2 node of the FINT interface and never reach
    // fib_encap_walk. The node index is range-checked before use, and without a usable node the
    // packet is dropped.
    if (vdq_get_pkt_type(pak) == kPktTypeL2Decap) {
        wirepath_idb_st *fint = platform_wirepath_get_fint_idb();
        wirepath_node_st *node = nullptr;
        if (fint != nullptr && fint->nodes != nullptr && fint->node_index[kLinkL2] >= 0 &&
            fint->node_index[kLinkL2] < WIREPATH_NODE_MAX) {
            node = &fint->nodes[fint->node_index[kLinkL2]];
        }
        if (node == nullptr) {
            SWFWD_SAY_DROP(dproto, "DYX-PKT-DROP-SRv6: no FINT L2TRANSPORT node for L2 decap packet (%p)",
                           static_cast<void *>(pak));
            return drop(FIB_SRV6_ZERK_PAK_WRITE);
        }
        SWFWD_SAY(kDltPacket, dproto,
                  "DYX-PKT-SRv6: Punting L2 decap packet to FINT L2TRANSPORT skip chain (%p)",
                  static_cast<void *>(pak));
        wirepath_dll_chain_walker(pak, node);
        return 0;
    }
    return fib_encap_walk(&args, &walk);
}

}  // extern "C"
