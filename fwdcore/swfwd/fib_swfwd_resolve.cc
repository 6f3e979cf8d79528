// Forwarding-element resolution: the last step of the software lookup. The forwarding element
// that the load-distribution walk chose (a next hop, a replica, an FRR next hop, with the label
// or SRv6 object the walk collected) becomes the adjacency to send on, or NULL with a switching
// result: glean, broadcast, LISP, receive or a drop with its reason.
//
// Every NULL return writes a result. Where the MPLS or SRv6 step gave up without a code of its
// own, the packet is dropped with "no path" (6): a NULL adjacency with result 0 would tell the
// caller to forward a packet that has nowhere to go.
//
// Runs once per software-switched packet: no lock, no allocation; debug text is built only
// when its debug type is on.
#include <cstdint>

#include "diag/report.h"
#include "fib_debug.h"
#include "fib_fmt_obj.h"
#include "fib_fmt_values.h"
#include "fib_ldi.h"
#include "fib_mpls_li.h"
#include "fib_nh.h"
#include "fib_obj_api.h"
#include "fib_ringlog.h"
#include "fib_swfwd.h"
#include "plat/pak.h"
#include "plat/zerk.h"
#include "swfwd/fib_swfwd_internal.h"
#include "swfwd/fib_swfwd_features.h"

// Turns the element chosen by the load-distribution walk into an adjacency pointer by running one
// ordered list of steps over a bundle of the call's arguments. The steps first replace the element
// by the next hop it stands for (replica, label, SRv6, FRR or TE), then add tunnel or LISP
// encapsulation, and finally branch to forwarding, glean, a special next hop or an incomplete one.
// Besides the return value and the result code, they leave their findings in the lookup
// parameters, the packet and the packet's FIB area, so later steps depend on what earlier ones
// wrote. The glean set-up and the broadcast handling are also callable from outside, and the final
// branches use them through the same entry points.
FIB_DEFINE_PATH_COPY();

namespace {

// Debug output names the forwarding decision's own file.
constexpr char kDbgFile[] = "fib_sw_fwd.c";
using fib::swfwd::kDltDrops;
using fib::swfwd::kDltPacket;

// Printed in messages when the lookup has no table, and also handed to the caller as flp_table_id
// by the LISP case.
constexpr uint32_t kNoTableId = 0xFFFFFFFFu;
constexpr ringlog_tp_t kTpHssd = 0x110000001ull;
constexpr ringlog_tp_t kTpTepEncap = 0x110000002ull;

// Interface types of the packet path tested here.
constexpr uint32_t kIfTunnelTe = 36, kIfTunnelGte = 69, kIfTunnelTp = 85, kIfBvi = 78, kIfBfdEint = 97;

// Next-hop flags (fib_nhinfo_flags).
constexpr uint32_t kNhIncomplete = 0x40, kNhGreTunnel = 0x4000, kNhSubscriber = 0x80000, kNhIpLess = 0x100000,
                   kNhIcmpUnreach = 0x400000;
constexpr uint32_t kExtProtoEnabled = 0x10;

// Special next-hop types (fib_nh_special_type).
constexpr uint32_t kSpecialNull0 = 1, kSpecialGlean = 4, kSpecialBroadcast = 6, kSpecialLisp = 8;

// Replica kind (fib_nh_repl_type) and FRR record words.
constexpr uint32_t kReplBundleMember = 3;
// Tested in the partner's flags, not in those of the record itself; see resolve_frr.
constexpr uint32_t kFrrActive = 0x20;
// Byte offsets into the FRR record, read with word_at. They have to match the record's layout,
// since no type checks them.
constexpr std::size_t kFrrPartner = 200, kFrrNhFirst = 104, kFrrNhSecond = 136;

// Kinds of the first label info that still let the next-hop id through.
constexpr uint32_t kLiDefault = 0, kLiStack = FIB_MPLS_LI_TYPE_STACK;

// Reads a field by byte offset. The memcpy avoids alignment and aliasing trouble, but nothing
// checks null or the object's size: the caller must know that off + sizeof(T) lies inside the
// object.
template <typename T>
T word_at(const void *obj, std::size_t off) {
    T v;
    __builtin_memcpy(&v, static_cast<const uint8_t *>(obj) + off, sizeof v);
    return v;
}

using fib::swfwd::is_type;

// The next five helpers unpack a next hop's type word or its rx link. They dereference without a
// check, so they are for objects already known to be FIB_DATA_TYPE_NHINFO.
uint32_t nh_kind(const fib_nh_base_st *nh) { return FIB_NH_KIND(nh->type_word); }
uint32_t nh_iftype(const fib_nh_base_st *nh) { return FIB_NH_IFTYPE(nh->type_word); }
uint32_t nh_link(const fib_nh_base_st *nh) { return FIB_NH_LINK(nh->type_word); }
uint32_t nh_addr_proto(const fib_nh_base_st *nh) { return FIB_NH_ADDR_PROTO(nh->type_word); }
fib_nh_base_st *nh_rx(const fib_nh_base_st *nh) { return static_cast<fib_nh_base_st *>(nh->rx_obj); }

// Yields null for a missing leaf, a missing list and an object of another type alike, so callers
// need a single null test before reading path-list flags.
const fib_path_list_st *leaf_pl(const fib_leaf_st *leaf) {
    return leaf != nullptr && is_type(leaf->pl, FIB_DATA_TYPE_PATH_LIST) ? leaf->pl : nullptr;
}

// One decision: the arguments every step and every message needs.
struct Decision {
    // The entry function fills these fields by position. Adding or moving one means changing that
    // initializer too, and several neighbours have types that would swap without a compile error.
    fib_protocol_type proto;
    const void *src;
    const void *dst;
    // Direction: 1 is the egress side, as the messages call it. There the next-hop id and the
    // tunnel-endpoint step are skipped and the rx next hop is not used.
    uint32_t dir;
    fib_switch_result_type *result;
    // Size of the label array in bytes, not labels: 8 means two labels of 4 bytes.
    uint32_t label_bytes;
    uint32_t *labels;
    fib_lookup_param_st *param;
    fib_table_st *table;
    fib_leaf_st *leaf;
    // Not just input: the LISP step overwrites its address, and glean reads both its protocol and
    // its address.
    fib_prefix_st *key;
    // The element as the walk chose it. It stays as it was while the steps move their own pointer
    // on, and the next-hop id, label, SRv6 and FRR steps start from this one.
    fib_base_st *elem;
    fib_ldi_walk_results_st *walk;
    uint32_t self_ping;

    // The packet may be null, as in a lookup without one, but param itself must not be.
    pak_wirepath_type *pak() const { return static_cast<pak_wirepath_type *>(param->flp_pak); }
    uint32_t table_id() const { return table != nullptr ? table->table_id : kNoTableId; }
    const char *src_text() const {
        return src != nullptr ? fib_addr_print(static_cast<const uint8_t *>(src), proto) : "-";
    }
    const char *dst_text() const {
        return dst != nullptr ? fib_addr_print(static_cast<const uint8_t *>(dst), proto) : "-";
    }
    // The first label or SRv6 object the walk collected, or null.
    fib_base_st *first_ext() const { return walk != nullptr && walk->levels != 0 ? walk->ext[0] : nullptr; }
    // Differs from first_ext() != nullptr when the walk counted a level but stored a null object;
    // set_nhid treats that as a reason to give no id.
    bool has_ext() const { return walk != nullptr && walk->levels != 0; }

    // Ends a decision with any code, not just drops: glean, receive, broadcast and LISP leave
    // through it too. It always overwrites the result.
    void *drop(fib_switch_result_type code) const {
        *result = code;
        return nullptr;
    }
    // A NULL return where a callee may have written its own code: keep it, else "no path".
    void *give_up() const {
        // FIB_SWITCH_FORWARD means that no callee wrote a reason. A stale code from before the
        // call would be kept as well, so the caller has to start with FORWARD.
        if (*result == FIB_SWITCH_FORWARD) {
            *result = FIB_SWITCH_NO_PATH;
        }
        return nullptr;
    }
};

// The arguments sit inside the test, so the address printing in src_text() and dst_text() costs
// nothing while the debug type is off.
#define SAY_ONE(d, t, level, ...)                                                                         \
    do {                                                                                                  \
        if (fib::db::debug_on(t)) {                                                                       \
            fib_dbgout_wrapper(t, (d).proto, (d).table, (d).key, level, kDbgFile, __LINE__, __VA_ARGS__); \
        }                                                                                                 \
    } while (0)
// The same text goes to the platform-update failure monitor while it is active.
#define SAY_MON(d, level, ...)                                                               \
    do {                                                                                     \
        if (fib::db::pd_update_monitor_on()) {                                               \
            fib_dbgout_pd_update_wrapper((d).proto, (d).table, (d).key, level, __VA_ARGS__); \
        }                                                                                    \
    } while (0)
// The arguments may be evaluated twice here, and three times in SAY_DROP, or not at all. They must
// therefore have no side effects.
#define SAY(d, t, level, ...)              \
    do {                                   \
        SAY_ONE(d, t, level, __VA_ARGS__); \
        SAY_MON(d, level, __VA_ARGS__);    \
    } while (0)
// A message of debug types packet and drops: printed once for each that is on.
#define SAY_DROP(d, level, ...)                     \
    do {                                            \
        SAY_ONE(d, kDltPacket, level, __VA_ARGS__); \
        SAY_ONE(d, kDltDrops, level, __VA_ARGS__);  \
        SAY_MON(d, level, __VA_ARGS__);             \
    } while (0)

void trace(ringlog_tp_t tp, fib_protocol_type proto, uint64_t value) {
    fib_ringlog_wrapper(nullptr, tp, proto, value);
}

// The packet's fib_hssd area, or null with a trace record.
fib_hssd_st *hssd_of(const Decision &d) {
    void *area = nullptr;
    const int st = pak_wirepath_hssd_get_ptr(d.pak(), fib_hssd_id, &area);
    if (st != 0 || area == nullptr) {
        // The trace holds the negated status as 64 bits; a call that succeeded but gave no area is
        // recorded as -1, so that the record is never 0.
        trace(kTpHssd, d.proto, static_cast<uint64_t>(-static_cast<int64_t>(st != 0 ? st : 1)));
        return nullptr;
    }
    return static_cast<fib_hssd_st *>(area);
}

// Writes the result itself, so a caller that gets true just returns null. It runs again whenever a
// step may have replaced the next hop, because the new one has not been tested for nesting.
bool gre_loop(const Decision &d, const fib_base_st *nh) {
    if (fib_encap_nh_gre_is_nested(d.proto, d.param, nh) == 0) {
        return false;
    }
    // The interface type exists just in next-hop records, so another kind of object is reported as
    // -1 instead of having its memory read as a type word.
    const int kind = is_type(nh, FIB_DATA_TYPE_NHINFO)
                         ? static_cast<int>(nh_iftype(reinterpret_cast<const fib_nh_base_st *>(nh)))
                         : -1;
    SAY_DROP(d, 0, "Loop detected for GRE nh=%p type=%d", static_cast<const void *>(nh), kind);
    *d.result = FIB_SWITCH_INVALID_LOOKUP;
    return true;
}

// Step 2: a replica stands for the next hop it replicates.
fib_base_st *resolve_replica(const Decision &d, fib_base_st *elem) {
    auto *repl = reinterpret_cast<fib_nh_repl_st *>(elem);
    fib_base_st *tracked =
        fib_trkr_get_back_obj(fib_nh_trkr_trkr_base(reinterpret_cast<fib_nh_trkr_st *>(elem)));
    // For other replica kinds the next hop is the object behind the tracker, and flp_bm_ifh keeps
    // what the caller had in it.
    if (repl->type != kReplBundleMember) {
        return tracked;
    }
    auto *own = const_cast<fib_base_st *>(repl->ext);
    fib_base_st *nh = nullptr;
    // For a bundle member in direction 0, the replica's own next hop is preferred if it has one.
    // Otherwise the tracked next hop carries the packet and the member's interface handle is
    // passed on in flp_bm_ifh.
    if (d.dir == 0 && is_type(own, FIB_DATA_TYPE_NHINFO)) {
        nh = own;
    } else {
        d.param->flp_bm_ifh = repl->ifh;
        nh = tracked;
    }
    if (nh != nullptr) {
        const uint32_t nh_ifh =
            is_type(nh, FIB_DATA_TYPE_NHINFO) ? reinterpret_cast<fib_nh_base_st *>(nh)->ifh : 0;
        SAY(d, kDltPacket, 2, "DYX-PKT: Nh_repl=%p BM ifh: 0x%x, NH ifh: 0x%x", static_cast<void *>(elem),
            repl->ifh, nh_ifh);
    }
    // May be null when the tracker has no object; the caller turns that into a "no path" drop.
    return nh;
}

// Step 4: the next-hop id of the chosen path.
void set_nhid(const Decision &d) {
    // The id starts at 0 and is set near the end, once all exclusions have passed. The flag is the
    // caller's: it is cleared when no id results and left alone when one is found.
    fib_lookup_param_st *p = d.param;
    p->flp_nhid = 0;
    if (d.dir == 1) {
        p->flp_nhid_flag = 0;
        return;
    }
    const auto no_id = [p] { p->flp_nhid_flag = 0; };
    if (fib_platform_is_single_staged() != 0) {
        return no_id();
    }
    const fib_nh_base_st *base = fib_nh_or_frrnh_get_nh_base(d.elem);
    if (base == nullptr) {
        return no_id();
    }
    // A collected object is acceptable just when it is a label object whose entry for the chosen
    // path has the default or stack kind. An SRv6 object, or a null one at a counted level, ends
    // in no id.
    if (const fib_base_st *ext = d.first_ext(); d.has_ext()) {
        if (!is_type(ext, FIB_DATA_TYPE_LSPA)) {
            return no_id();
        }
        // The label info of the path the walk chose at that level.
        const auto *lspa = reinterpret_cast<const fib_lbl_ext_st *>(ext);
        const uint32_t at = d.walk->path_index[0];
        const auto *li = static_cast<const fib_mpls_li_st *>(fib_lbl_ext_entry(lspa, at));
        // A missing label info becomes UINT32_MAX, which matches neither accepted kind, so it
        // needs no branch of its own.
        const uint32_t kind = li != nullptr ? FIB_MPLS_LI_KIND(li->type_bits) : UINT32_MAX;
        if (kind != kLiDefault && kind != kLiStack) {
            return no_id();
        }
    }
    if (const fib_path_list_st *pl = leaf_pl(d.leaf);
        pl != nullptr && (pl->base.flags & FIB_PL_FLAG_SUBSCRIBER) != 0) {
        return no_id();
    }
    if (base->idb != nullptr && base->idb->if_type == kIfBvi) {
        return no_id();
    }
    if (nh_iftype(base) != FIB_NH_IFTYPE_L2 && nh_iftype(base) != FIB_NH_IFTYPE_BUNDLE) {
        return no_id();
    }
    // The id is taken from the path list of the last load-info level the walk reached, which need
    // not be the leaf's own list tested above.
    const fib_loadinfo_st *ldi = d.walk != nullptr ? d.walk->last_ldi : nullptr;
    const fib_path_list_st *pl = ldi != nullptr ? ldi->pl : nullptr;
    if (pl == nullptr) {
        return no_id();
    }
    // The path list lies in shared memory: an index the list does not hold gives no id.
    const uint32_t index = d.walk->last_path_index;
    // For example, index 3 in a list of 3 paths fails the count test and leaves the id at 0. The
    // path size must be nonzero as well, since a list without one cannot be indexed.
    if (pl->fpl_paths != nullptr && index < pl->fpl_count && index < FIB_MAX_PATHS &&
        pl->fpl_per_path_size != 0) {
        p->flp_nhid = fib_pl_get_path_at_index(pl, static_cast<int>(index))->nhid;
    }
    // Catches both an index that was refused and a path that carries no id.
    if (p->flp_nhid == 0) {
        no_id();
    }
}

// Step 5, FRR part: the protected or the backup next hop, or null.
fib_nh_base_st *resolve_frr(const fib_base_st *frr, bool *done) {
    // Null has two meanings, told apart by done. With done set, the caller gives up at once.
    // Without it, an unexpected object type was reported, and the null travels on until step 9
    // drops it.
    const auto *partner = word_at<const fib_base_st *>(frr, kFrrPartner);
    if (partner == nullptr) {
        *done = true;
        return nullptr;
    }
    // The partner's active bit picks the record to read: set, the next hop comes from this record;
    // clear, from the partner.
    const void *from = (partner->flags & kFrrActive) != 0 ? static_cast<const void *>(frr) : partner;
    // The second slot wins when it is filled; the first one is the fallback.
    auto *ref = word_at<fib_base_st *>(from, kFrrNhSecond);
    if (ref == nullptr) {
        ref = word_at<fib_base_st *>(from, kFrrNhFirst);
    }
    if (!is_type(ref, FIB_DATA_TYPE_NH_REPL) && !is_type(ref, FIB_DATA_TYPE_NHINFO)) {
        *done = true;
        return nullptr;
    }
    // The reference may be a replica, so it is reduced to its next hop before the type is checked
    // again.
    fib_base_st *nh = fib_nh_get_nh_base(ref);
    if (nh == nullptr) {
        *done = true;
        return nullptr;
    }
    if (nh->fb_type != FIB_DATA_TYPE_NHINFO) {
        FIB_REPORT("Unexpected type %s(%d)", fib_dbg_fmt_data_type(nh->fb_type),
                   static_cast<int>(nh->fb_type));
        return nullptr;
    }
    return reinterpret_cast<fib_nh_base_st *>(nh);
}

// The glean set-up of step 12 and its result.
void *glean(const Decision &d, fib_nh_base_st *nh) {
    // Uses the key's protocol and address rather than the packet's, so after the LISP step the
    // address gleaned is that of the RLOC.
    const zerkno err = fib_wirepath_setup_packet_glean(d.key->protocol, d.key->addr, nh, d.param);
    if (err != 0) {
        SAY_DROP(
            d, 0,
            "DYX-PKT-DROP: Could not setup adj nh=%p source:%s dest:%s err:%s ,table - %p, tableid - %#x",
            static_cast<void *>(nh), d.src_text(), d.dst_text(), zerk_strerror(err),
            static_cast<void *>(d.table), d.table_id());
        return d.drop(FIB_SWITCH_NO_PATH);
    }
    // The cookie is an extra for whoever handles the glean. A lookup without a packet, or a packet
    // without the area, still ends in FIB_SWITCH_GLEAN, unlike in forward().
    if (d.pak() != nullptr) {
        if (fib_hssd_st *area = hssd_of(d); area != nullptr) {
            area->nh_cookie = nh;
        }
    }
    return d.drop(FIB_SWITCH_GLEAN);
}

// Step 12 for a special next hop that is not a glean one.
void *special(const Decision &d, fib_nh_base_st *nh, uint32_t type) {
    switch (type) {
        case kSpecialBroadcast:
            // Has to run before the message, which prints the outgoing interface this call stores
            // in flp_out_ifh.
            fib_wirepath_process_broadcast(d.proto, d.leaf, d.param, d.result);
            SAY(d, kDltPacket, 2,
                "DYX-PKT: Broadcast, sending one copy the stack - result %d source:%s dest:%s outgoing if: "
                "<<CH%08x>> ,table - %p, tableid - %#x",
                static_cast<int>(*d.result), d.src_text(), d.dst_text(), d.param->flp_out_ifh,
                static_cast<void *>(d.table), d.table_id());
            return d.drop(FIB_SWITCH_BROADCAST);
        case kSpecialLisp:
            SAY(d, kDltPacket, 2,
                "DYX-PKT: LISP, %s - result %d source:%s dest: %s, table - %p, tableid - %#x",
                d.param->flp_lisp_encap != 0 ? "LISP encap request (encap available)"
                                             : "sending one copy up the stack",
                static_cast<int>(*d.result), d.src_text(), d.dst_text(), static_cast<void *>(d.table),
                d.table_id());
            // The table and its id are handed over in the lookup parameters, since the null return
            // carries nothing but the code. Without a table the id is 0xFFFFFFFF.
            d.param->flp_table = d.table;
            d.param->flp_table_id = d.table_id();
            return d.drop(FIB_SWITCH_LISP);
        default:
            SAY_DROP(d, 0,
                     "DYX-PKT-DROP: Special adj type %u in nh=%p - dropping src:%s dst:%s ,table - %p, "
                     "tableid - %#x",
                     type, static_cast<void *>(nh), d.src_text(), d.dst_text(), static_cast<void *>(d.table),
                     d.table_id());
            // A null0 next hop has two codes, so that the caller can tell whether its unreachable
            // flag is set; the remaining special types share the plain drop.
            if (type == kSpecialNull0) {
                return d.drop((nh->base.flags & kNhIcmpUnreach) != 0 ? FIB_SWITCH_NULL0_UNREACH
                                                                     : FIB_SWITCH_NULL0);
            }
            return d.drop(FIB_SWITCH_DROP);
    }
}

// Step 12 for an incomplete next hop: glean it, or drop when it cannot be gleaned.
void *incomplete(const Decision &d, fib_nh_base_st *nh) {
    // The idb comes first because the checks below read its handle and flags. They then exclude
    // the cases that are not gleaned, and what survives goes to glean().
    const fib_idb_st *idb = nh->idb;
    if (idb == nullptr) {
        SAY_DROP(
            d, 0, "DYX-PKT-DROP: Incomplete nh=%p with no idb, source:%s dest:%s ,table - %p, tableid - %#x",
            static_cast<void *>(nh), d.src_text(), d.dst_text(), static_cast<void *>(d.table), d.table_id());
        return d.drop(FIB_SWITCH_NO_PATH);
    }
    const uint32_t ifh = idb->fi_if_handle;
    if (const fib_path_list_st *pl = leaf_pl(d.leaf);
        pl != nullptr && (pl->base.flags & FIB_PL_FLAG_SUBSCRIBER) != 0) {
        SAY_DROP(
            d, 0,
            "DYX-PKT-DROP: Incomplete nh=%p on subscriber ifh=<<CH%08x>> [0x%x], src:%s dst:%s ,table - %p, "
            "tableid - %#x",
            static_cast<void *>(nh), ifh, ifh, d.src_text(), d.dst_text(), static_cast<void *>(d.table),
            d.table_id());
        return d.drop(FIB_SWITCH_NO_PATH);
    }
    // A point-to-point link has no neighbour address to resolve, so a glean could not complete
    // this next hop.
    if ((idb->base.flags & FIB_IDB_FLAG_P2P) != 0) {
        SAY_DROP(d, 0,
                 "DYX-PKT-DROP: Incomplete nh=%p on p2p ifh=<<CH%08x>> [0x%x], src:%s dst:%s ,table - %p, "
                 "tableid - %#x",
                 static_cast<void *>(nh), ifh, ifh, d.src_text(), d.dst_text(), static_cast<void *>(d.table),
                 d.table_id());
        return d.drop(FIB_SWITCH_NO_PATH);
    }
    if ((nh->base.flags & kNhIpLess) != 0) {
        SAY_DROP(d, 0,
                 "DYX-PKT-DROP: Incomplete ipless nh=%p ifh=<<CH%08x>> [0x%x], src:%s dst:%s ,table - %p, "
                 "tableid - %#x",
                 static_cast<void *>(nh), ifh, ifh, d.src_text(), d.dst_text(), static_cast<void *>(d.table),
                 d.table_id());
        return d.drop(FIB_SWITCH_NO_PATH);
    }
    // On egress the interface must also have its protocol extension with the enabled bit; a
    // missing extension counts the same as a cleared bit.
    if (d.dir == 1) {
        const fib_idb_ext_base_st *ext = fib_nh_get_idb_ext(nh);
        if (ext == nullptr || (ext->base.flags & kExtProtoEnabled) == 0) {
            SAY_DROP(d, 0,
                     "DYX-PKT-DROP: Egress: Not local interface nh=%p on =<<CH%08x>> [0x%x], src:%s dst:%s "
                     ",table - "
                     "%p, tableid - %#x",
                     static_cast<void *>(nh), ifh, ifh, d.src_text(), d.dst_text(),
                     static_cast<void *>(d.table), d.table_id());
            return d.drop(FIB_SWITCH_NO_PATH);
        }
    }
    SAY(d, kDltPacket, 0,
        "DYX-PKT: Incomplete nh=%p on bcast ifh=<<CH%08x>> [0x%x], proto=%u, src:%s dst:%s ,table - %p, "
        "tableid - %#x",
        static_cast<void *>(nh), ifh, ifh, d.proto, d.src_text(), d.dst_text(), static_cast<void *>(d.table),
        d.table_id());
    return glean(d, nh);
}

// Step 13: the next hop that carries the packet.
void *forward(const Decision &d, fib_nh_base_st *nh) {
    fib_lookup_param_st *p = d.param;
    // On egress a remote next hop would send the packet round again, so this test comes before the
    // packet's area is touched.
    if (d.dir == 1 && nh_kind(nh) == FIB_NH_TYPE_REMOTE) {
        SAY_DROP(d, 0,
                 "DYX-PKT-DROP: Looping packet - dropping packet source:%s dest:%s table %p tableid %#x",
                 d.src_text(), d.dst_text(), static_cast<void *>(d.table), d.table_id());
        return d.drop(FIB_SWITCH_GLEAN);
    }
    SAY(d, kDltPacket, 2,
        "DYX-PKT: Nh=%p for src:%s dst:%s type=%u Nhsubtype=%u ifh=<<CH%08x>> [0x%x] table %p tableid %#x",
        static_cast<void *>(nh), d.src_text(), d.dst_text(), static_cast<unsigned>(nh->base.fb_type),
        nh_kind(nh), nh->ifh, nh->ifh, static_cast<void *>(d.table), d.table_id());
    if (pak_wirepath_type *pak = d.pak(); pak != nullptr) {
        fib_nh_base_st *rx = nh_rx(nh);
        // In direction 0 the rx next hop, if there is one, is stored as the cookie. A GRE tunnel
        // next hop is stored itself even when it has one.
        fib_nh_base_st *cookie =
            d.dir == 0 && rx != nullptr && (nh->base.flags & kNhGreTunnel) == 0 ? rx : nh;
        fib_hssd_st *area = hssd_of(d);
        // Here the cookie is required: without the area the packet is dropped even though its next
        // hop is known.
        if (area == nullptr) {
            return d.drop(FIB_SWITCH_DROP);
        }
        area->nh_cookie = cookie;
        // A self ping records the output interface on the packet. The platform idb is replaced
        // just when the handle maps to one, while the handle is written either way.
        if (d.self_ping == 1 && nh->idb != nullptr) {
            if (wirepath_idb_st *widb = platform_wirepath_idb_map(nh->ifh); widb != nullptr) {
                pak->output_idb = widb;
            }
            pak->output_ifh = nh->ifh;
            SAY(d, kDltPacket, 2,
                "DYX-PKT: Set self-ping ifhandle source:%s dest:%s type %d Next hop type: %d ifh=<<CH%08x>> "
                "[0x%x] "
                ",table - %p, tableid - %#x",
                d.src_text(), d.dst_text(), static_cast<int>(nh->base.fb_type), static_cast<int>(nh_kind(nh)),
                nh->ifh, nh->ifh, static_cast<void *>(d.table), d.table_id());
            // A self ping to a GRE tunnel is received locally, with the cookie and output
            // interface already set.
            if (nh_iftype(nh) == FIB_NH_IFTYPE_GRE_TUNNEL) {
                return d.drop(FIB_SWITCH_RECEIVE);
            }
        }
        // The id goes on the packet just when the walk collected no object, although set_nhid may
        // also have produced one for a label path; that one stays in flp_nhid.
        if (p->flp_nhid != 0 && !d.has_ext()) {
            fib_pkt_set_nhid(pak, p->flp_nhid);
        }
    }
    // Both flags are written on each pass, 0 as well as 1, so no old value survives. An IPv4
    // packet with an IPv6 next-hop address gets 1 and 0.
    p->flp_v4_over_v6_nh = d.proto == FIB_PROTOCOL_IPV4 && nh_addr_proto(nh) == FIB_PROTOCOL_IPV6 ? 1 : 0;
    // An MPLS next hop is left out: there the IPv6 packet travels under labels and not directly
    // over IPv4.
    p->flp_v6_over_v4_nh = nh_link(nh) != FIB_PROTOCOL_MPLS && d.proto == FIB_PROTOCOL_IPV6 &&
                                   nh_addr_proto(nh) == FIB_PROTOCOL_IPV4
                               ? 1
                               : 0;
    // The call takes a label count, hence the division: 12 label bytes are 3 labels. The next hop
    // it returns replaces nh from here on, while the cookie above keeps pointing at the earlier
    // one.
    fib_nh_base_st *ip_nh = fib_ldi_cl_lookup_needs_ip_nh(d.key, d.label_bytes / 4, d.labels, nh);
    if (ip_nh == nullptr) {
        SAY_DROP(d, 0, "DYX-PKT-DROP: No IP nh - dropping source:%s dest:%s ,table - %p, tableid - %#x",
                 d.src_text(), d.dst_text(), static_cast<void *>(d.table), d.table_id());
        return d.drop(FIB_SWITCH_NO_PATH);
    }
    // A local next hop in direction 0 gives way to its rx partner, whose adjacency is then the one
    // returned.
    if (nh_kind(ip_nh) == FIB_NH_TYPE_LOCAL && d.dir == 0 && nh_rx(ip_nh) != nullptr) {
        ip_nh = nh_rx(ip_nh);
    }
    // An adjacency of 0 means none. flp_result_nh is set together with a returned adjacency, so it
    // names the next hop that the pointer belongs to.
    if (ip_nh->adj != 0) {
        p->flp_result_nh = ip_nh;
        return reinterpret_cast<void *>(static_cast<uintptr_t>(ip_nh->adj));
    }
    SAY_DROP(d, 0, "DYX-PKT-DROP: No adj in nh=%p - dropping source:%s dest:%s ,table - %p, tableid - %#x",
             static_cast<void *>(ip_nh), d.src_text(), d.dst_text(), static_cast<void *>(d.table),
             d.table_id());
    return d.drop(FIB_SWITCH_NO_PATH);
}

void *decide(const Decision &d) {
    fib_lookup_param_st *p = d.param;
    // 1. No element.
    if (d.elem == nullptr) {
        SAY_DROP(d, 0,
                 "DYX-PKT-DROP: No path found - dropping packet src:%s dst:%s leaf=%p table:%p tableid:%#x",
                 d.src_text(), d.dst_text(), static_cast<void *>(d.leaf), static_cast<void *>(d.table),
                 d.table_id());
        return d.drop(FIB_SWITCH_NO_PATH);
    }
    // 2. A replica stands for its next hop.
    fib_base_st *cur = d.elem;
    // From here two pointers are in use: cur follows the replacements, while d.elem still holds
    // the replica for the steps that need the original.
    if (is_type(cur, FIB_DATA_TYPE_NH_REPL)) {
        cur = resolve_replica(d, cur);
        if (cur == nullptr) {
            SAY_DROP(
                d, 0,
                "DYX-PKT-DROP: No path found - dropping packet src:%s dst:%s leaf=%p table:%p tableid:%#x",
                d.src_text(), d.dst_text(), static_cast<void *>(d.leaf), static_cast<void *>(d.table),
                d.table_id());
            return d.drop(FIB_SWITCH_NO_PATH);
        }
    }
    // 3. GRE loop.
    if (gre_loop(d, cur)) {
        return nullptr;
    }
    // 4. Next-hop id.
    set_nhid(d);
    // 5. Label, SRv6 and FRR objects.
    const fib_base_st *ext = d.first_ext();
    if (is_type(ext, FIB_DATA_TYPE_LSPA)) {
        fib_nh_base_st *nh = fib_mpls_fill_client_data(d.leaf, d.proto, d.dst, d.dir, d.elem, d.walk, p,
                                                       d.label_bytes, d.labels, d.result);
        // The type test also covers a null return. The callee gets the result pointer and may have
        // written its own reason, which give_up() keeps.
        if (!is_type(nh, FIB_DATA_TYPE_NHINFO)) {
            return d.give_up();
        }
        cur = &nh->base;
    } else if (is_type(ext, FIB_DATA_TYPE_SR6A)) {
        fib_nh_base_st *nh = fib_encap_srv6_fill_data(p, d.elem, d.walk, d.result);
        if (nh == nullptr) {
            return d.give_up();
        }
        cur = &nh->base;
    } else if (is_type(d.elem, FIB_DATA_TYPE_FRR_NHINFO)) {
        // Reached just when the first collected object is neither a label nor an SRv6 one; those
        // two calls receive the original element and deal with it themselves.
        bool done = false;
        cur = reinterpret_cast<fib_base_st *>(resolve_frr(d.elem, &done));
        if (done) {
            return d.give_up();
        }
    }
    // 6. GRE loop again.
    if (cur != nullptr && gre_loop(d, cur)) {
        return nullptr;
    }
    // 7. Tunnel-endpoint encapsulation.
    zerkno err = 0;
    // Direction 0 only. The entry is checked even without a packet, but the encapsulation string
    // and flp_tunnel_encap need one.
    if (d.dir == 0 && d.walk != nullptr && d.walk->fldi_tep_enc != nullptr) {
        const auto *owner = word_at<const fib_base_st *>(d.walk->fldi_tep_enc, FIB_ENCAP_ENTRY_LINK_OFFSET);
        if (owner == nullptr) {
            return d.give_up();
        }
        // Bits 3 to 5 of the owner's flags must read 3: flags 0x18 give 3 and pass, 0x38 gives 7
        // and the packet is dropped.
        if (((owner->flags >> 3) & 7u) != 3) {
            return d.drop(FIB_SWITCH_DROP);
        }
        if (p->flp_pak != nullptr) {
            err = fib_set_tunnel_encstr_in_pak(p->flp_pak, d.walk->fldi_tep_enc);
            // The status is traced and kept for the message of step 9; it does not end the
            // decision here.
            if (err != 0) {
                trace(kTpTepEncap, d.proto, err);
            }
            p->flp_tunnel_encap = 1;
        }
    }
    // 8. LISP RLOC encapsulation.
    if (d.walk != nullptr && d.walk->lisp_encap != nullptr) {
        const auto *rloc = word_at<const fib_lisp_rloc_st *>(d.walk->lisp_encap, FIB_ENCAP_ENTRY_LINK_OFFSET);
        if (rloc == nullptr) {
            return d.drop(FIB_SWITCH_NO_PATH);
        }
        // Just two bits are compared here, against three in step 7: flags 0x08 give 1 and pass,
        // 0x18 gives 3 and is dropped.
        if (((rloc->base.flags >> 3) & 3u) != 1) {
            return d.drop(FIB_SWITCH_DROP);
        }
        // LISP encapsulation cannot go on without a packet, so a null one ends in "no path", as
        // does a failure to store the string.
        if (p->flp_pak == nullptr || fib_set_tunnel_encstr_in_pak(p->flp_pak, d.walk->lisp_encap) != 0) {
            return d.drop(FIB_SWITCH_NO_PATH);
        }
        p->flp_lisp_encap = 1;
        // Steps after this one see the RLOC as the destination: glean and the IP next-hop lookup
        // in forward() read the key. The caller's key is changed for good, while d.dst keeps the
        // packet's own address for the messages.
        d.key->addr = rloc->dst.addr;
    }
    // 9. From here on a next-hop record.
    if (!is_type(cur, FIB_DATA_TYPE_NHINFO)) {
        SAY_DROP(d, 0,
                 "DYX-PKT-DROP: No path found - dropping packet src:%s dst:%s nh=%p, nh-type=%u, Zerk=%s "
                 ",table - %p, "
                 "tableid - %#x",
                 d.src_text(), d.dst_text(), static_cast<void *>(cur),
                 cur != nullptr ? static_cast<unsigned>(cur->fb_type) : 0xFFFFFFFFu, zerk_strerror(err),
                 static_cast<void *>(d.table), d.table_id());
        return d.drop(FIB_SWITCH_NO_PATH);
    }
    auto *nh = reinterpret_cast<fib_nh_base_st *>(cur);
    // 10. Interface checks.
    if (const fib_idb_st *idb = nh->idb; idb != nullptr) {
        if (d.dir == 0 && idb->if_type == kIfBfdEint) {
            return d.drop(FIB_SWITCH_NOT_SW);
        }
        if (idb->if_type == kIfTunnelTe || idb->if_type == kIfTunnelGte || idb->if_type == kIfTunnelTp) {
            // Notes an IPv6 packet that enters the tunnel by an MPLS next hop with an IPv4
            // address. It is read from the tunnel's next hop, so it must come before the TE call
            // replaces it.
            if (nh_link(nh) == FIB_PROTOCOL_MPLS && d.proto == FIB_PROTOCOL_IPV6 &&
                nh_addr_proto(nh) == FIB_PROTOCOL_IPV4) {
                p->flp_te_flag = 1;
            }
            zerkno te_err = 0;
            // The tunnel next hop is exchanged for the one that carries the tunnel. idb still
            // points at the tunnel's interface, which the drop message below needs.
            fib_nh_base_st *te = fib_encap_nh_te(nh, p, d.labels, d.label_bytes, &te_err);
            if (te == nullptr) {
                SAY_DROP(d, 0,
                         "DYX-PKT-DROP: No MPLS TE next-hop- dropping packet src:%s dst:%s dir:%u TE-ifh=%#x "
                         ",table - "
                         "%p, tableid - %#x",
                         d.src_text(), d.dst_text(), d.dir, idb->fi_if_handle, static_cast<void *>(d.table),
                         d.table_id());
                return d.drop(FIB_SWITCH_DROP);
            }
            nh = te;
            if (gre_loop(d, &nh->base)) {
                return nullptr;
            }
        }
    }
    // 11. Packet notes.
    pak_wirepath_type *pak = d.pak();
    // Set after the TE step, so the handle is that of the carrying next hop and not of the tunnel.
    if (pak != nullptr) {
        pak->output_ifh = nh->ifh;
    }
    const fib_path_list_st *pl = leaf_pl(d.leaf);
    // Either mark is enough: the subscriber flag of the leaf's path list or that of the next hop
    // itself.
    const bool subscriber = (pl != nullptr && (pl->base.flags & FIB_PL_FLAG_SUBSCRIBER) != 0) ||
                            (nh->base.flags & kNhSubscriber) != 0;
    if (subscriber && pak != nullptr && nh->idb != nullptr) {
        pak->subscriber_ifh = nh->idb->fi_if_handle;
        SAY(d, kDltPacket, 2,
            "DYX-PKT-SUBS: Subscriber leaf or NH: NH ifh=<<CH%08x>> [0x%x], NH idb ifh=<<CH%08x>> [0x%x], NH "
            "%p",
            nh->ifh, nh->ifh, nh->idb->fi_if_handle, nh->idb->fi_if_handle, static_cast<void *>(nh));
    }
    // 12. Special and incomplete next hops.
    uint32_t special_type = 0;
    const bool is_special = fib_nh_is_special(nh, &special_type);
    const bool is_incomplete = (nh->base.flags & kNhIncomplete) != 0;
    // Neither special nor incomplete is the ordinary case and goes straight to forwarding.
    if (!is_special && !is_incomplete) {
        return forward(d, nh);
    }
    // An incomplete next hop skips this even when it is special, and a glean one continues below,
    // where an rx next hop may still carry the packet.
    if (is_special && !is_incomplete && special_type != kSpecialGlean) {
        return special(d, nh, special_type);
    }
    if (d.dir == 0 && nh_rx(nh) != nullptr) {
        return forward(d, nh_rx(nh));
    }
    // What is complete at this point can only be a special glean next hop; the rest must pass the
    // checks in incomplete().
    if (!is_incomplete) {
        return glean(d, nh);
    }
    return incomplete(d, nh);
}

}  // namespace

extern "C" {

void *fib_lookup_process_fwd_elem(fib_protocol_type protocol, const void *src, const void *dst, uint32_t dir,
                                  fib_switch_result_type *result, uint32_t label_bytes, uint32_t *labels,
                                  fib_lookup_param_st *param, fib_table_st *table, fib_leaf_st *leaf,
                                  fib_prefix_st *key, fib_base_st *elem, fib_ldi_walk_results_st *walk,
                                  uint32_t self_ping) {
    // The initializer follows the declaration order of Decision. On success no step has to write
    // the result, so it must hold FIB_SWITCH_FORWARD on entry; result and param must not be null.
    const Decision d{protocol, src,   dst,  dir, result, label_bytes, labels,
                     param,    table, leaf, key, elem,   walk,        self_ping};
    return decide(d);
}

zerkno fib_wirepath_setup_packet_glean(fib_protocol_type protocol, const void *dst, fib_nh_base_st *nh,
                                       fib_lookup_param_st *param) {
    // Tested before the arguments, and before param is cleared, so with forwarding disabled the
    // caller's fields stay untouched.
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    if (nh == nullptr || param == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    // Cleared up front because the address is not set for each kind of next hop; an old pointer
    // must not remain.
    param->flp_nh_addr = nullptr;
    param->flp_out_ifh = 0;
    // Indexed by the next hop's address protocol, which therefore has to be below 4. The last
    // entry gives link 0, no protocol.
    static constexpr uint32_t kLinkByProto[4] = {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6, FIB_PKT_PROTO_MPLS,
                                                 0};
    uint32_t link = 0;
    uint32_t special_type = 0;
    // A glean next hop has no neighbour address of its own, so the destination itself is the
    // address to resolve. Other next hops, and MPLS lookups, use the address stored in the next
    // hop.
    if (fib_nh_is_special(nh, &special_type) && special_type == kSpecialGlean &&
        protocol != FIB_PROTOCOL_MPLS) {
        // The pointer is stored, not the bytes: what dst points to has to stay valid for as long
        // as param is used.
        param->flp_nh_addr = dst;
        link = protocol == FIB_PROTOCOL_IPV4 ? FIB_PKT_PROTO_IPV4 : FIB_PKT_PROTO_IPV6;
    } else {
        const uint32_t ap = nh_addr_proto(nh);
        if (ap == FIB_PROTOCOL_IPV4 || ap == FIB_PROTOCOL_IPV6) {
            param->flp_nh_addr = nh->nh_addr;
        }
        link = kLinkByProto[ap];
    }
    param->flp_nh_proto = link;
    param->flp_out_ifh = nh->ifh;
    if (fib::db::debug_on(kDltPacket)) {
        // The two addresses may belong to different families, so the next hop is printed by its
        // link and the destination by the lookup's protocol.
        const fib_protocol_type addr_proto =
            link == FIB_PKT_PROTO_IPV6 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
        const char *dst_text =
            dst != nullptr ? fib_addr_print(static_cast<const uint8_t *>(dst), protocol) : "not available";
        const char *nh_text =
            param->flp_nh_addr != nullptr
                ? fib_addr_print(static_cast<const uint8_t *>(param->flp_nh_addr), addr_proto)
                : "not available";
        fib_dbgout_wrapper(kDltPacket, protocol, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                           "DYX-PKT: Glean setup for dst: %s next hop %s ifh=<<CH%08x>> [0x%x], proto=%d",
                           dst_text, nh_text, nh->ifh, nh->ifh, static_cast<int>(link));
    }
    return 0;
}

void fib_wirepath_process_broadcast(fib_protocol_type, const fib_leaf_st *leaf, fib_lookup_param_st *param,
                                    fib_switch_result_type *result) {
    constexpr uint32_t kLeafBroadcast = 0x8000, kLeafBroadcastFwd = 0x10000;
    *result = FIB_SWITCH_DROP;
    // A handle of 0 means that no copy goes out. With FIB_SWITCH_DROP preset as the result, the
    // early returns below need to write just what differs.
    param->flp_out_ifh = 0;
    if (leaf == nullptr) {
        static uint8_t site_counter;
        fib_assert_do(fib_path_copy, __func__, __LINE__, "leaf", &site_counter, 0,
                      fib_assert_get_no_help_format_str());
        fib::diag::trace_report(fib_path_copy, __LINE__, fib_assert_get_no_help_format_str());
        return;
    }
    // This flag asks for the local copy alone, and it wins when both flags are set.
    if ((leaf->base.flags & kLeafBroadcast) != 0) {
        *result = FIB_SWITCH_BROADCAST;
        return;
    }
    if ((leaf->base.flags & kLeafBroadcastFwd) == 0) {
        return;
    }
    *result = FIB_SWITCH_BROADCAST;
    const fib_path_list_st *pl = leaf_pl(leaf);
    // A path list without paths or without a path size has no first path: the copy goes up only.
    if (pl == nullptr || pl->fpl_paths == nullptr || pl->fpl_count == 0 || pl->fpl_per_path_size == 0) {
        return;
    }
    // The count comes from the path list and is capped at FIB_MAX_PATHS, so a larger value cannot
    // lengthen the loop.
    const uint32_t count = pl->fpl_count < FIB_MAX_PATHS ? pl->fpl_count : FIB_MAX_PATHS;
    // A broadcast that came in on one of the leaf's own paths is not sent out again. With paths on
    // 0x10 and 0x20, input 0x20 leaves the handle at 0, and input 0x30 selects 0x10, the first
    // path.
    for (uint32_t i = 0; i < count; ++i) {
        if (fib_pl_get_path_at_index(pl, static_cast<int>(i))->ifh == param->flp_input_ifh) {
            return;
        }
    }
    param->flp_out_ifh = fib_pl_get_path_at_index(pl, 0)->ifh;
}

}  // extern "C"
