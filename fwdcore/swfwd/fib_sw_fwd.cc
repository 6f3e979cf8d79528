// The software FIB lookup: table choice, the longest-match search, the cases that end at the
// leaf (receive and self-ping, multicast, point-to-multipoint, layer-2 subscriber routes,
// pre-route to a customer-facing card), the flow's forwarding element and at most one more pass
// through a fallback or deaggregation table. The forwarding element goes to the resolution.
//
// Per packet: no allocation, no lock of its own (the trie and interface lookups take the global
// window lock themselves), key and walk results on the stack; the only process-wide value is the
// special table id, computed once.
#include <atomic>
#include <cstring>

#include "diag/report.h"
#include "fib_client.h"
#include "fib_fmt_obj.h"
#include "fib_fmt_values.h"
#include "fib_nh.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "plat/pak.h"
#include "plat/vtn.h"
#include "plat/zerk.h"
#include "plat/zu_thread.h"
#include "plat/zumq.h"
#include "swfwd/fib_swfwd_internal.h"
#include "swfwd/fib_swfwd_features.h"

// Turns a destination address or label into an adjacency, or into a null pointer plus a result
// code that says what happens to the packet instead. Control runs from fib_lookup_sw_fwd_switch,
// which loads and stores the packet's label stack, through fib_lookup, which settles table and
// key, into passes, which searches the trie and hands the chosen element on. The parameter block
// is the shared state: flp_table follows each change of table, so later steps and the caller see
// the last one. Pre-routing can replace the lookup before it starts or rescue a drop after it
// ends. The remaining functions are lookups of tables, leaves and interfaces that can be called on
// their own.
FIB_DEFINE_PATH_COPY();

namespace {

using namespace fib::swfwd;

constexpr ringlog_tp_t kTpSearch = FIB_RINGLOG_TP(0x198, kDltLib, 1, 0);
constexpr ringlog_tp_t kTpDefaultTable = FIB_RINGLOG_TP(0x199, kDltLib, 2, 0);

constexpr zerkno kNoRoot = FIB_GTRIE_NO_ROOT;  // no table to search
// Returned when the leaf or its load info is null or of the wrong type. For an external lookup,
// passes turns it into FIB_SWITCH_NO_PATH.
constexpr zerkno kPbtsInvalid = 22;
// Stands for a null table wherever an id is reported. fib_get_table also reads it as a sign to
// fall back to the protocol's default table.
constexpr uint32_t kTableIdNone = 0xFFFFFFFFu;
constexpr uint32_t kLinkLocalTableId = 0x29;
constexpr uint32_t kPrerouteMode = 2;
// fib_get_table clears this many bytes at key_buf, so each buffer passed to it must be at least
// this long. A 128-bit key takes 16 of them.
constexpr uint32_t kKeyBufBytes = 20;

// Leaf flags.
constexpr uint32_t kLeafConnected = 0x20;
constexpr uint32_t kLeafReceive = 0x4000;
constexpr uint32_t kLeafMulticast = 0x40000;
constexpr uint32_t kLeafL2Subscriber = 0x08000000;

// Lookup flags.
constexpr uint32_t kFlagPwheLabel = 0x2;
constexpr uint32_t kFlagLbaMarker = 0x4;
// Set by the lookup itself, as an output to the resolution and the caller; the two flags above are
// inputs.
constexpr uint32_t kFlagConnected = 0x10;

// Interface types that rule out a self-ping, and the special interfaces received locally.
constexpr uint32_t kNoSelfPingIfTypes[] = {0x10, 0x62, 0xc7};
constexpr uint32_t kSpecialIfTypeA = 0x46, kSpecialIfTypeB = 0x47;

constexpr uint32_t kLocallyDestined = 0x10;
// A walk to less specific leaves stops after this many steps (a trie written by another process).
constexpr uint32_t kMaxLessSpecific = 160;
// Bytes of a path record read here: its interface handle, table id and internal flag byte.
constexpr uint32_t kPathBytesRead = offsetof(fib_path_base_st, internal_flags) + 1;

// The lookup objects and extensions as the lookup reads them.
const fib_lookup_st *as_lookup(const void *obj) { return static_cast<const fib_lookup_st *>(obj); }
// Passes null through, so it can be chained with table_id_of when an interface has no extension.
// The const is cast away because the result goes into flp_table, and the pre-route step increments
// a counter in that table.
fib_table_st *ext_table(const fib_idb_ext_base_st *ext) {
    return ext != nullptr
               ? const_cast<fib_table_st *>(reinterpret_cast<const fib_idb_ext_fields_st *>(ext)->table)
               : nullptr;
}
pak_wirepath_type *as_pak(void *pak) { return static_cast<pak_wirepath_type *>(pak); }
uint32_t table_id_of(const fib_table_st *t) { return t != nullptr ? t->table_id : kTableIdNone; }

// The special table id, computed on first use; concurrent first calls store the same value.
std::atomic<uint32_t> g_special_table_id{0};
// Zero means not computed yet. Relaxed order is enough because the value depends on constants
// alone and no other data is published with it.
uint32_t special_table_id() {
    uint32_t id = g_special_table_id.load(std::memory_order_relaxed);
    if (id == 0) {
        id = vtn_c_tbl_id_encode2(1, 1, 0x400);
        g_special_table_id.store(id, std::memory_order_relaxed);
    }
    return id;
}

// Pre-route mode of the protocol's root record (the root's mode word is 2).
bool preroute_mode(fib_protocol_type protocol) {
    if (protocol > FIB_PROTOCOL_IPV6) {
        return false;
    }
    zerkno err = 0;
    // The error code is not looked at: a missing root record or a missing configuration both mean
    // that pre-route mode is off.
    const auto *root = static_cast<const fib_shm_proto_root_st *>(fib_shm_get_protocol_data(protocol, &err));
    const auto *mode = root != nullptr ? static_cast<const uint32_t *>(root->swfwd_config) : nullptr;
    return mode != nullptr && __atomic_load_n(mode, __ATOMIC_RELAXED) == kPrerouteMode;
}

// The first path of a receive leaf's path list, or null when the list has none that can be
// read: no list, a point-to-multipoint object, no paths, or a per-path size too small for a
// path (the path accessor ends the process on the first two).
const fib_path_base_st *first_path(const void *slot) {
    const auto *pl = static_cast<const fib_path_list_st *>(slot);
    if (pl == nullptr || is_type(pl, FIB_DATA_TYPE_MOL) || pl->fpl_count == 0 ||
        pl->fpl_per_path_size < kPathBytesRead || pl->fpl_paths == nullptr) {
        return nullptr;
    }
    // The size test above covers the bytes up to and including internal_flags, so callers may read
    // the interface handle, table id and that flag byte, and nothing past it.
    return fib_proto_get_path_base_at_index(pl, 0);
}

// The null case is needed because a null source is a valid input to fib_lookup, and because
// fib_lookup_sw_fwd_switch logs both addresses before fib_lookup has rejected a null destination.
const char *addr_text(const void *addr, fib_protocol_type protocol) {
    return addr != nullptr ? fib_addr_print(static_cast<const uint8_t *>(addr), protocol) : "(null)";
}

// One call's inputs, bundled for passes and the receive steps. It holds borrowed pointers and must
// not outlive fib_lookup.
struct Lookup {
    fib_protocol_type protocol;
    const void *src;
    const void *dst;
    uint32_t dir;
    fib_switch_result_type *result;
    fib_lookup_param_st *param;
    // Its address points at the caller's destination, at the key in the parameters or at
    // fib_lookup's stack buffer. The same key is used for the second pass, and its protocol field,
    // not the one above, drives the receive branch.
    fib_prefix_st key;
};

// ---- Pre-route step ----

void preroute_cust_facing(fib_protocol_type protocol, const void *src, const void *dst,
                          fib_lookup_param_st *param, fib_switch_result_type *result) {
    // The output interface is sought in three places, and the first nonzero handle wins: the
    // source's own receive leaf, then the table's customer-facing card, then the management
    // interface towards the route processor. If all give 0 the packet is dropped. Both callers
    // have checked that flp_table is not null.
    fib_table_st *table = param->flp_table;
    fib_switch_result_type found = FIB_SWITCH_FORWARD;
    // The search is for the source address, not the destination. Its outcome goes to a local
    // variable because a miss is no failure here, and it must not show in the caller's result.
    const fib_leaf_st *leaf = fib_find_fib(protocol, table, src, &found);
    ifhtype ifh = 0;
    if (leaf != nullptr && (leaf->base.flags & kLeafReceive) != 0) {
        ifh = fib_cl_get_cust_facing_ifh_from_leaf(table, leaf);
        if (ifh != 0) {
            SWFWD_SAY(
                kDltPacket, protocol,
                "DYX-PKT: Pre-route to cust facing lc using source receive leaf, source:%s dest:%s ifh=0x%x",
                addr_text(src, protocol), addr_text(dst, protocol), ifh);
        }
    }
    if (ifh == 0) {
        ifh = fib_cl_get_cust_facing_ifh(table);
        if (ifh != 0) {
            SWFWD_SAY(kDltPacket, protocol,
                      "DYX-PKT: Pre-route to cust facing lc source:%s dest:%s cust-facing ifh=0x%x",
                      addr_text(src, protocol), addr_text(dst, protocol), ifh);
        }
    }
    if (ifh == 0 && table != nullptr) {
        // The route processor's entry sits in the set's last slot.
        const auto *set = static_cast<const fib_cust_facing_set_st *>(table->cust_facing_set);
        // The slot pointers follow the set header directly in memory. A count of 3 makes slots[2]
        // the last one; a count of 0 has to be ruled out first, since count - 1 would then index
        // outside the array.
        if (set != nullptr && set->count != 0) {
            const auto *slots = reinterpret_cast<const fib_cust_facing_entry_st *const *>(set + 1);
            const fib_cust_facing_entry_st *rp = slots[set->count - 1];
            // The management interface is used only when the route processor's entry has a leaf
            // with a path list.
            if (rp != nullptr && rp->leaf != nullptr && rp->leaf->pl != nullptr) {
                ifh = fib_cl_get_mgmt_ifh();
                if (ifh != 0) {
                    SWFWD_SAY(
                        kDltPacket, protocol,
                        "DYX-PKT: Pre-route packet to rp, no cust/standard card present, source:%s dest:%s "
                        "mgmt ifh=0x%x",
                        addr_text(src, protocol), addr_text(dst, protocol), ifh);
                }
            }
        }
    }
    if (ifh == 0) {
        *result = FIB_SWITCH_DROP;
        return;
    }
    // A lookup without a packet (an external lookup) learns the interface from the parameters.
    if (pak_wirepath_type *pak = as_pak(param->flp_pak); pak != nullptr) {
        // The handle and the interface block describe the same output interface, so they are set
        // together.
        pak->output_ifh = ifh;
        pak->output_idb = platform_wirepath_idb_map(ifh);
    }
    param->flp_out_ifh = ifh;
    *result = FIB_SWITCH_PREROUTED;
    if (table != nullptr) {
        // Counts pre-routed packets only, since the drop above returns earlier. The add is atomic
        // because lookups on other threads may share the table; no order is needed for a plain
        // counter.
        __atomic_fetch_add(&table->preroute_pkts, 1, __ATOMIC_RELAXED);
    }
}

// ---- Receive branch ----

enum class Received { kDone, kSelfPing };

// The self-ping test of a locally originated ICMP echo request: the connected route covering
// the destination, left through one ordinary interface, is forwarded instead of received.
zerkno self_ping_test(const Lookup &l, fib_table_st *table, uint32_t *self_ping, fib_leaf_st **sp_leaf) {
    // There are four outcomes. A nonzero return makes the caller drop the packet. Zero with
    // *self_ping still 0 means an ordinary receive. *self_ping set without *sp_leaf is also
    // received, but keeps its input interface. With both set, the packet goes on to be forwarded
    // through *sp_leaf.
    const fib_protocol_type kp = l.key.protocol;
    fib_lookup_param_st *param = l.param;
    uint32_t is_icmp = 0;
    uint32_t icmp_type = 0;
    if (fib_proto_pkt_is_icmp(kp, param->flp_pak, &is_icmp, &icmp_type) != 0 || is_icmp != 1 ||
        icmp_type != 8) {
        return 0;
    }
    zerkno err = 0;
    // This finds the longest match again, normally the receive leaf, and the loop below climbs
    // from there to the first connected leaf, for example from a /32 receive route to the /24 that
    // covers it.
    auto *cand = reinterpret_cast<fib_leaf_st *>(fib_gtrie_lookup(&table->trie, l.key.addr, &err));
    if (cand == nullptr) {
        fib_ringlog_wrapper(nullptr, kTpSearch, kp, uint64_t{FIB_ZERK_NOT_FOUND});
    }
    for (uint32_t steps = 0; cand != nullptr && (cand->base.flags & kLeafConnected) == 0; ++steps) {
        // Steps 0 to 159 each climb one leaf; at step 160 the candidate becomes null, which is
        // handled as no connected route. An IPv6 key has only 129 possible prefix lengths, so a
        // well-formed trie ends before the limit.
        cand = steps < kMaxLessSpecific ? reinterpret_cast<fib_leaf_st *>(fib_gtrie_less_specific(
                                              &table->trie, reinterpret_cast<fib_gtrie_leaf_st *>(cand)))
                                        : nullptr;
    }
    // With more than one path there is no single interface to judge by, so the packet is received
    // as usual.
    if (cand == nullptr || cand->pl == nullptr || cand->pl->fpl_count != 1) {
        return 0;
    }
    const fib_path_base_st *path = first_path(cand->pl);
    const fib_idb_st *idb = path != nullptr ? fib_wirepath_cl_idb_lookup(path->ifh) : nullptr;
    if (idb == nullptr) {
        return 0;
    }
    for (uint32_t t : kNoSelfPingIfTypes) {
        if (idb->if_type == t) {
            return 0;
        }
    }
    // The packet is not null here: receive_branch tests it before calling.
    const uint32_t in_ifh = as_pak(param->flp_pak)->input_ifh;
    const uint32_t nh_ifh = idb->fi_if_handle;
    // The mark is set before the diversion and special-interface tests, so packets that those
    // tests send back to be received carry it too. Moving this call below them would change what
    // such packets look like to later readers of the area.
    if (const zerkno status = fib_proto_set_hssd_info(kp, param->flp_proto_area, kLocallyDestined);
        status != 0) {
        SWFWD_SAY(kDltPacket, kp,
                  "DYX-PKT: failed to set locally destined flag %p  dir %d input-ifh 0x%x (0x%x) nh-ifh 0x%x "
                  "fail %d "
                  ",table - %p, tableid - %#x",
                  param->flp_pak, static_cast<int>(l.dir), in_ifh, param->flp_input_ifh, nh_ifh,
                  static_cast<int>(status), static_cast<void *>(table), table->table_id);
        return status;
    }
    // A diverted interface leaves *self_ping at 0, which returns the packet to the ordinary
    // receive path.
    if (zumq_interface_is_diverted(nh_ifh) != 0) {
        return 0;
    }
    *self_ping = 1;
    // *sp_leaf stays null on purpose here: receive_branch then receives the packet, but because
    // *self_ping is 1 it does not overwrite the packet's input interface.
    if (idb->if_type == kSpecialIfTypeA || idb->if_type == kSpecialIfTypeB) {
        SWFWD_SAY(kDltPacket, kp,
                  "DYX-PKT: pkt for special interface %p  dir %d input-ifh 0x%x (0x%x) nh-ifh 0x%x self-ping "
                  "%d fail %d "
                  ",table - %p, tableid - %#x",
                  param->flp_pak, static_cast<int>(l.dir), in_ifh, param->flp_input_ifh, nh_ifh, 1, 0,
                  static_cast<void *>(table), table->table_id);
        return 0;
    }
    *sp_leaf = cand;
    SWFWD_SAY(kDltPacket, kp,
              "DYX-PKT: locally generated icmp pkt... %p  dir %d input-ifh 0x%x (0x%x) nh-ifh 0x%x self-ping "
              "%d fail "
              "%d ,table - %p, tableid - %#x",
              param->flp_pak, static_cast<int>(l.dir), in_ifh, param->flp_input_ifh, nh_ifh, 1, 0,
              static_cast<void *>(table), table->table_id);
    return 0;
}

// Either the packet is received (result written) or it continues as a self-ping with *leaf
// replaced by the self-ping leaf.
Received receive_branch(const Lookup &l, fib_table_st *table, fib_leaf_st **leaf, uint32_t *self_ping) {
    const fib_protocol_type kp = l.key.protocol;
    fib_lookup_param_st *param = l.param;
    pak_wirepath_type *pak = as_pak(param->flp_pak);
    *self_ping = 0;
    fib_leaf_st *sp_leaf = nullptr;
    zerkno status = 0;

    // For dir 1 the packet itself says where it came in; otherwise the parameter block does. Zero
    // means no input interface, which is how a locally originated packet is recognised.
    const uint32_t in_ifh = l.dir == 1 ? (pak != nullptr ? pak->input_ifh : 0) : param->flp_input_ifh;
    // IPv6 keys never take the self-ping test. The protocol area must exist because the test
    // writes the locally destined mark into it.
    if (pak != nullptr && kp != FIB_PROTOCOL_IPV6 && param->flp_proto_area != nullptr && in_ifh == 0) {
        status = self_ping_test(l, table, self_ping, &sp_leaf);
    } else if (in_ifh != 0) {
        SWFWD_SAY(kDltPacket, kp,
                  "DYX-PKT: not a locally generated icmp pkt, dir %d input-ifh 0x%x (0x%x) ,table - %p, "
                  "tableid - %#x",
                  static_cast<int>(l.dir), pak != nullptr ? pak->input_ifh : 0, param->flp_input_ifh,
                  static_cast<void *>(table), table->table_id);
    }

    // A packet with no input interface takes that of the receive leaf's first path. This comes
    // before the status check, so a packet about to be dropped is changed as well. A self-ping is
    // left at 0.
    if (*self_ping == 0 && (pak == nullptr || pak->input_ifh == 0)) {
        const fib_path_base_st *path = first_path((*leaf)->pl);
        if (path != nullptr && pak != nullptr) {
            pak->input_ifh = path->ifh;
            SWFWD_SAY(kDltPacket, kp,
                      "DYX-PKT: Changing input ifh to %#x param-ifh %#x dir %u parent_fib %p self-ping %u",
                      path->ifh, param->flp_input_ifh, l.dir, static_cast<void *>(table), *self_ping);
        }
    }
    if (status != 0) {
        *l.result = FIB_SWITCH_DROP;
        return Received::kDone;
    }
    if (sp_leaf != nullptr) {
        SWFWD_SAY(kDltPacket, kp, "DYX-PKT: Self-Ping, for received pkt source:%s dest:%s self_ping=%d",
                  addr_text(l.src, l.protocol), addr_text(l.dst, l.protocol), static_cast<int>(*self_ping));
        *leaf = sp_leaf;
        return Received::kSelfPing;
    }

    // Received. An imported receive route is received in the table it was imported from.
    const bool special_searched = table->table_id == special_table_id();
    // Bit 0 of the path's flags marks an imported route, and the path's table id names the table
    // it came from.
    if (const fib_path_base_st *path = first_path((*leaf)->pl);
        path != nullptr && (path->internal_flags & 0x1u) != 0) {
        if (fib_table_st *origin = fib_cl_table_get(l.protocol, path->table_id);
            origin != nullptr && pak != nullptr) {
            // The parameters and the packet must agree on the table, so all three fields change
            // together. If the origin table can't be found, or there is no packet, none of them
            // does and the receive goes on in the table that was searched.
            param->flp_table = origin;
            pak->vrf_id = origin->vrf_id;
            pak->table_id = origin->table_id;
            SWFWD_SAY(kDltPacket, kp,
                      "DYX-PKT: Imported receive route, changing table/VRF to - 0x%x/0x%x (%s) ,table - %p, "
                      "tableid - "
                      "%#x",
                      origin->table_id, origin->vrf_id, fib_dbg_fmt_tableid(origin->table_id),
                      static_cast<void *>(table), table->table_id);
        }
    }
    SWFWD_SAY(kDltPacket, kp,
              "DYX-PKT: Receive, sending up the stack source:%s dest:%s ,table - %p, tableid - %#x",
              addr_text(l.src, l.protocol), addr_text(l.dst, l.protocol), static_cast<void *>(table),
              table->table_id);
    const bool typed_one = pak != nullptr && vdq_get_pkt_type(pak) == 1;
    *l.result = special_searched && !typed_one ? FIB_SWITCH_NOT_SW : FIB_SWITCH_RECEIVE;
    return Received::kDone;
}

// Either extension slot can hold the object. Such a leaf never starts a second pass through a
// deaggregation table.
bool leaf_has_sr6a(const fib_leaf_st *leaf) {
    return is_type(leaf->lbl_ext, FIB_DATA_TYPE_SR6A) || is_type(leaf->ext, FIB_DATA_TYPE_SR6A);
}

// Steps 6 to 22: the passes over the chosen table and at most one fallback or deaggregation
// table. Returns the resolution's adjacency, or null with the result written.
void *passes(Lookup &l, uint32_t label_bytes, uint32_t *labels) {
    // When this returns null, *l.result carries the outcome, and that isn't always a failure:
    // receive, multicast and point-to-multipoint also end without an adjacency. The caller must
    // therefore read the result and not just test the pointer.
    fib_lookup_param_st *param = l.param;
    const fib_protocol_type protocol = l.protocol;
    fib_table_st *table = param->flp_table;
    fib_ldi_walk_results_st walk;
    // Pass 0 searches the chosen table and pass 1 a fallback or deaggregation table. If pass 1
    // asks for yet another table, the packet is dropped, which also stops two tables that fall
    // back to each other from looping.
    for (uint32_t pass = 0;; ++pass) {
        fib_leaf_st *leaf = fib_find_fib(protocol, table, l.key.addr, l.result);
        SWFWD_SAY(
            kDltPacket, protocol,
            "DYX-PKT: fib lookup: src:%s dst:%s tbl:0x%x  tbl (in param) 0x%x dir:%u exlen:%u class:%d. "
            "Result=%u, Leaf=%p (lfflags=%#x)",
            addr_text(l.src, protocol), addr_text(l.dst, protocol), table_id_of(table),
            table_id_of(param->flp_table), l.dir, static_cast<unsigned>(l.key.length),
            static_cast<int>(param->flp_class), static_cast<unsigned>(*l.result), static_cast<void *>(leaf),
            leaf != nullptr ? leaf->base.flags : 0u);
        // A null table arrives here too, because fib_find_fib returns null for it. Its
        // FIB_SWITCH_NO_TABLE is replaced by a drop, so callers of fib_lookup see one code for
        // both cases.
        if (leaf == nullptr) {
            *l.result = FIB_SWITCH_DROP;
            SWFWD_SAY_DROP(protocol,
                           "DYX-PKT-DROP: No leaf found for src:%s dst:%s Dir:%u in table:%p (%#x). Res=%u",
                           addr_text(l.src, protocol), addr_text(l.dst, protocol), l.dir,
                           static_cast<void *>(table), table_id_of(table), static_cast<unsigned>(*l.result));
            return nullptr;
        }
        if (leaf->pl != nullptr && (leaf->base.flags & kLeafL2Subscriber) != 0) {
            *l.result = FIB_SWITCH_DROP;
            SWFWD_SAY_DROP(
                protocol,
                "DYX-PKT-DROP: No software switching support for L2 subscriber routes src:%s dst:%s "
                "Dir:%u i/detvn table:%p (%#x). Res=%u",
                addr_text(l.src, protocol), addr_text(l.dst, protocol), l.dir, static_cast<void *>(table),
                table_id_of(table), static_cast<unsigned>(*l.result));
            return nullptr;
        }
        // Copied before the exits below, so these values are set for received and multicast
        // packets as well. A second pass overwrites them, but a self-ping keeps those of the
        // receive leaf, since the leaf is replaced after this point.
        param->flp_traffic_index = leaf->traffic_index;
        param->flp_leaf_word = leaf->leaf_word;

        pak_wirepath_type *pak = as_pak(param->flp_pak);
        // A lookup without a packet counts as not being of type 1, so in the special table it ends
        // here too.
        if (table->table_id == special_table_id() && !(pak != nullptr && vdq_get_pkt_type(pak) == 1)) {
            *l.result = FIB_SWITCH_NOT_SW;
            return nullptr;
        }
        uint32_t self_ping = 0;
        if (protocol != FIB_PROTOCOL_MPLS && (leaf->base.flags & kLeafReceive) != 0) {
            // On a self-ping, leaf now points to the connected route, and every test from here on
            // applies to that route instead of the receive leaf.
            if (receive_branch(l, table, &leaf, &self_ping) == Received::kDone) {
                return nullptr;
            }
        }
        // The flag is only ever added, so a connected leaf in pass 0 leaves it set through pass 1.
        if ((leaf->base.flags & kLeafConnected) != 0) {
            param->flp_flags |= kFlagConnected;
        }
        // Filled from the first table's leaf only; a second pass must not replace it with the leaf
        // of the fallback table.
        if (pass == 0 && param->flp_srv6_data != nullptr) {
            fib_encap_srv6_fill_leaf_data(static_cast<fib_encap_srv6_data_st *>(param->flp_srv6_data), leaf);
        }
        if ((leaf->base.flags & kLeafMulticast) != 0) {
            SWFWD_SAY(
                kDltPacket, protocol,
                "DYX-PKT: multicast packet, doing multicast switch source:%s dest:%s table %p tableid %#x",
                addr_text(l.src, protocol), addr_text(l.dst, protocol), static_cast<void *>(table),
                table->table_id);
            *l.result = FIB_SWITCH_MULTICAST;
            return nullptr;
        }
        // The path list slot holds a point-to-multipoint object here, not a path list, so this
        // exit must stay ahead of the forwarding element lookup. The result is FIB_SWITCH_FORWARD
        // with a null adjacency, and flp_p2mp tells the caller to use flp_p2mp_obj.
        if (is_type(leaf->pl, FIB_DATA_TYPE_MOL)) {
            param->flp_p2mp_obj = leaf->pl;
            param->flp_p2mp = 1;
            param->flp_p2mp_frr_active = fib_mpls_p2mp_is_frr_active();
            *l.result = FIB_SWITCH_FORWARD;
            return nullptr;
        }
        fib_lba_info_st *lba = &param->flp_lb_args.info;
        if ((param->flp_flags & kFlagPwheLabel) != 0 && l.dst != nullptr) {
            const auto *d = static_cast<const uint8_t *>(l.dst);
            // The destination is read as a big-endian MPLS label entry, whose top 20 bits are the
            // label. Bytes 00 01 00 40 form 0x00010040, and shifted right by 12 that gives label
            // 16. At least four bytes must be readable at l.dst.
            const uint32_t label =
                (uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | uint32_t{d[3]}) >> 12;
            (void)fib_ldi_pwhe_get_lba_info(label, leaf, lba);
        }
        if ((param->flp_flags & kFlagLbaMarker) != 0) {
            lba->marker = 1;
        }
        // Class 0 means that the external caller chose none. A class found here stays in the
        // parameters, so a second pass uses it again instead of searching its own leaf.
        if (param->is_lookup_external != 0 && param->flp_class == 0) {
            if (const zerkno st = fib_find_lowest_pbts_forward_class(leaf, protocol, &param->flp_class);
                st != 0) {
                SWFWD_SAY(kDltErrors, protocol,
                          "DYX-EXT-LKUP: No path found  param->flp_class %d, "
                          "param->is_lookup_external %d",
                          static_cast<int>(param->flp_class), static_cast<int>(param->is_lookup_external));
                if (fib::db::pd_update_monitor_on()) {
                    fib_dbgout_pd_update_wrapper(
                        protocol, nullptr, nullptr, 0, "src:%s dst:%s leaf=%p Zerk=%s table:%p tableid:%#x",
                        addr_text(l.src, protocol), addr_text(l.dst, protocol), static_cast<void *>(leaf),
                        zerk_strerror(st), static_cast<void *>(table), table->table_id);
                }
                *l.result = FIB_SWITCH_NO_PATH;
                return nullptr;
            }
            SWFWD_SAY(kDltPacket, protocol, "DYX-EXT-LKUP: param->flp_class %d",
                      static_cast<int>(param->flp_class));
        }

        lba->pak = param->flp_pak;
        // Cleared on each pass, so the resolution never sees walk results left over from the first
        // table.
        std::memset(&walk, 0, sizeof walk);
        zerkno st = 0;
        fib_base_st *elem = fib_ldi_cl_lookup_fwd_elem(protocol, leaf, l.src, l.dst, fib_get_router_id(), lba,
                                                       param->flp_class, nullptr, &walk, &st);
        // A nonzero status counts as failure even if an element came back. The code is
        // FIB_SWITCH_NO_PATH and not a drop, so fib_lookup doesn't try to pre-route the packet
        // afterwards.
        if (elem == nullptr || st != 0) {
            SWFWD_SAY_DROP(protocol,
                           "DYX-PKT-DROP: No path found - dropping packet src:%s dst:%s leaf=%p Zerk=%s "
                           "table:%ptableid:%#x",
                           addr_text(l.src, protocol), addr_text(l.dst, protocol), static_cast<void *>(leaf),
                           zerk_strerror(st), static_cast<void *>(table), table->table_id);
            *l.result = FIB_SWITCH_NO_PATH;
            return nullptr;
        }

        // The pointer alone can't tell "no second pass" from "second pass, but its table is bad",
        // so a separate flag is kept. A bad fallback goes round the loop with a null table and is
        // dropped there, instead of being resolved as if it were an adjacency.
        fib_table_st *next = nullptr;
        bool another_pass = false;
        if (is_type(elem, FIB_DATA_TYPE_LOOKUP)) {
            const fib_lookup_st *lk = as_lookup(elem);
            switch (lk->type) {
                case 0:  // fallback
                    next = lk->table;
                    // The object's type is checked before its trie is searched, since anything but
                    // a table would be read with the wrong layout.
                    if (next != nullptr && !is_type(next, FIB_DATA_TYPE_TABLE)) {
                        FIB_REPORT("Unexpected type %s(%d)", fib_dbg_fmt_data_type(type_of(next)),
                                   static_cast<int>(type_of(next)));
                        next = nullptr;
                    } else if (next == nullptr) {
                        FIB_REPORT("Unexpected type %s(%d)", "NULL", 0);
                    }
                    SWFWD_SAY(kDltPacket, protocol, "DYX-PKT: Fallback lookup into %#x %s", table_id_of(next),
                              fib_dbg_fmt_data_type(type_of(elem)));
                    another_pass = true;
                    break;
                case 1:  // deaggregation
                    SWFWD_SAY(kDltPacket, protocol, "DYX-PKT: DEAG, src:%s dst:%s table:%ptableid:%#x",
                              addr_text(l.src, protocol), addr_text(l.dst, protocol),
                              static_cast<void *>(table), table->table_id);
                    // The table depends on the interface the packet came in on, so without an
                    // input interface or a packet there is no second pass and the element goes to
                    // the resolution as it is. MPLS lookups and SR6A leaves take that way too.
                    if (param->flp_input_ifh != 0 && protocol != FIB_PROTOCOL_MPLS && pak != nullptr &&
                        !leaf_has_sr6a(leaf)) {
                        fib_table_st *t = fib_lkup_get_table(elem, param->flp_input_ifh);
                        // A second pass is worth making only when the packet already has a table
                        // and the interface's table is a different one. With packet table 5 and
                        // interface table 7, table 7 is searched next; with 7 and 7, the element
                        // is resolved directly.
                        if (t != nullptr && pak->table_id != 0 && pak->table_id != t->table_id) {
                            next = t;
                            another_pass = true;
                        }
                    }
                    break;
                case 2:
                    FIB_REPORT("Not a valid LOOKUP type");
                    *l.result = FIB_SWITCH_INVALID_LOOKUP;
                    return nullptr;
                default:
                    break;
            }
        }
        if (!another_pass) {
            // Table and leaf are those of the last pass, and self_ping is 1 only if this pass
            // replaced a receive leaf.
            return fib_lookup_process_fwd_elem(protocol, l.src, l.dst, l.dir, l.result, label_bytes, labels,
                                               param, table, leaf, &l.key, elem, &walk, self_ping);
        }
        if (pass == 1) {
            *l.result = FIB_SWITCH_DROP;
            SWFWD_SAY_DROP(
                protocol,
                "DYX-PKT-DROP: More than %u level of fallback VRF for src:%s dst:%s Dir:%u in table:%p "
                "(%#x). Res=%u",
                1u, addr_text(l.src, protocol), addr_text(l.dst, protocol), l.dir, static_cast<void *>(table),
                table->table_id, static_cast<unsigned>(*l.result));
            return nullptr;
        }
        // The deaggregation table also becomes the packet's table.
        if (next != nullptr && as_lookup(elem)->type == 1) {
            // The packet can't be null here: the deaggregation case sets next only after testing
            // it. A fallback leaves the packet's table id alone.
            pak->table_id = next->table_id;
        }
        // Stored even when null. fib_lookup tests flp_table before it tries to pre-route a drop,
        // so a bad fallback table also rules out that attempt.
        param->flp_table = next;
        table = next;
    }
}

}  // namespace

extern "C" {

// Chooses the table and builds the search key for one address. *pfx borrows addr, while *key
// points into key_buf or, in the default-table cases, is a copy of *pfx; both addr and key_buf
// must therefore live as long as the key. The table is also stored in param->flp_table, replacing
// what was there even when it is null.
fib_table_st *fib_get_table(fib_protocol_type protocol, uint32_t unused, const void *addr,
                            fib_lookup_param_st *param, fib_prefix_st *pfx, fib_prefix_st *key,
                            uint8_t *key_buf, zerkno *err) {
    (void)unused;
    const auto *a = static_cast<const uint8_t *>(addr);
    const uint16_t len = protocol == FIB_PROTOCOL_IPV4 ? 32 : 128;
    *pfx = fib_prefix_st{static_cast<uint16_t>(protocol), len, 0, a};
    std::memset(key_buf, 0, kKeyBufBytes);
    *key = fib_prefix_st{static_cast<uint16_t>(protocol), len, 0, key_buf};

    fib_table_st *table = nullptr;
    zerkno status = 0;
    uint32_t id = kTableIdNone;
    const ifhtype in_ifh = param->flp_input_ifh;
    if (protocol == FIB_PROTOCOL_MPLS) {
        // MPLS uses its default table whatever the parameters say; the id from the next call is
        // not used to choose.
        table = fib_cl_default_table_get(FIB_PROTOCOL_MPLS);
        status = fib_proto_get_pfx_tblid(FIB_PROTOCOL_MPLS, pfx, in_ifh, key, &id);
    } else if (protocol == FIB_PROTOCOL_IPV4 && param->flp_table != nullptr) {
        table = param->flp_table;
        id = table->table_id;
        status = fib_proto_get_pfx_tblid(FIB_PROTOCOL_IPV4, pfx, in_ifh, key, &id);
    } else if (protocol == FIB_PROTOCOL_IPV6 && param->flp_table != nullptr) {
        table = param->flp_table;
        id = table->table_id;
        status = fib_proto_get_pfx_tblid(FIB_PROTOCOL_IPV6, pfx, in_ifh, key, &id);
        // fib_proto_get_pfx_tblid receives the id by address and can change it. For IPv6, the
        // link-local id overrides the table the caller supplied; for IPv4, a changed id has no
        // effect.
        if (id == kLinkLocalTableId) {
            table = fib_cl_table_get(FIB_PROTOCOL_IPV6, kLinkLocalTableId);
        }
    } else if (param->flp_table_id == 0) {
        // With no table, no id and no input interface, nothing can narrow the choice, so the plain
        // address is searched in the default table.
        if (in_ifh == 0) {
            *key = *pfx;
            table = fib_cl_default_table_get(protocol);
        } else {
            id = table_id_of(ext_table(fib_wirepath_cl_idb_ext_lookup(in_ifh, protocol)));
            status = fib_proto_get_pfx_tblid(protocol, pfx, in_ifh, key, &id);
            SWFWD_SAY(kDltPacket, protocol, "DYX-PKT: Lookup table 0x%x ifh %x tbl 0x%x errcode: %d %s", id,
                      in_ifh, id, static_cast<int>(status), zerk_strerror(status));
            table = id != kTableIdNone ? fib_cl_table_get(protocol, id) : nullptr;
            // An interface with no usable table falls back to the default one, and the key returns
            // to the plain address because the built key belonged to the other table. The status
            // is still passed on, so *err can be nonzero next to a valid table.
            if (table == nullptr) {
                *key = *pfx;
                table = fib_cl_default_table_get(protocol);
            }
        }
    } else {
        id = param->flp_table_id;
        status = fib_proto_get_pfx_tblid(protocol, pfx, in_ifh, key, &id);
        // An id given explicitly has no such fallback: if it is unknown the table is null, and the
        // search that follows fails.
        table = fib_cl_table_get(protocol, id);
    }
    param->flp_table = table;
    if (err != nullptr) {
        *err = status;
    }
    return table;
}

// Looks up dst and returns the resolved adjacency, or null with the reason in *result. src may be
// null, which rules out pre-routing; a null dst or param gives a drop. The parameters are both
// input and output: flp_table, the flags and the class may have changed on return.
void *fib_lookup(fib_protocol_type protocol, const void *src, const void *dst, uint32_t dir,
                 fib_switch_result_type *result, uint32_t label_bytes, uint32_t *labels,
                 fib_lookup_param_st *param) {
    fib_switch_result_type scratch = FIB_SWITCH_FORWARD;
    if (result == nullptr) {
        result = &scratch;
    }
    if (param == nullptr || dst == nullptr || protocol > FIB_PROTOCOL_MPLS) {
        *result = FIB_SWITCH_DROP;
        return nullptr;
    }
    const uint32_t special = special_table_id();
    SWFWD_SAY(
        kDltPacket, protocol,
        "DYX-PKT: params: source %s, dest %s, table %p (0x%x), table_id 0x%x, input ifh 0x%x, dir %u, flags "
        "0x%x, class %u, check %u",
        addr_text(src, protocol), addr_text(dst, protocol), static_cast<void *>(param->flp_table),
        table_id_of(param->flp_table), param->flp_table_id, param->flp_input_ifh, dir, param->flp_flags,
        static_cast<unsigned>(param->flp_class), param->flp_check);

    const bool preroute = preroute_mode(protocol);
    // This first pre-route attempt is for locally originated packets: direction 0 and no input
    // interface. When it applies, the destination is never looked up.
    if (preroute && param->flp_input_ifh == 0 && dir == 0 && src != nullptr) {
        fib_table_st *table = param->flp_table;
        if (table == nullptr) {
            fib_prefix_st pfx;
            fib_prefix_st key;
            uint8_t key_buf[kKeyBufBytes];
            zerkno err = 0;
            // The table is chosen by the source address, and only the table matters: prefix and
            // key are thrown away. The call also stores it in param->flp_table, so if the packet
            // isn't pre-routed after all, the destination lookup below starts with this table
            // already set.
            table = fib_get_table(protocol, 0, src, param, &pfx, &key, key_buf, &err);
        }
        // Packets in the default table or the special table go on to the normal lookup.
        if (table != nullptr && !fib_is_tbl_dflt(table) && table->table_id != special) {
            preroute_cust_facing(protocol, src, dst, param, result);
            return nullptr;
        }
    }

    *result = FIB_SWITCH_FORWARD;
    param->flp_dir = dir;
    param->flp_src = src;
    param->flp_dst = dst;

    Lookup l{protocol, src, dst, dir, result, param, {}};
    // Must stay in scope until passes returns, because l.key.addr may point into it.
    uint8_t key_buf[kKeyBufBytes];
    // A ready-made key skips the table choice, so the caller must have set flp_table as well;
    // passes drops the packet if it is null.
    if (param->flp_key_set != 0) {
        l.key = param->flp_key;
    } else if (protocol == FIB_PROTOCOL_IPV4 && param->flp_table != nullptr) {
        // An IPv4 address with a known table can be searched in place, with no copy into key_buf.
        l.key = fib_prefix_st{FIB_PROTOCOL_IPV4, 32, 0, static_cast<const uint8_t *>(dst)};
    } else {
        fib_prefix_st pfx;
        zerkno err = 0;
        (void)fib_get_table(protocol, 0, dst, param, &pfx, &l.key, key_buf, &err);
    }

    void *adj = passes(l, label_bytes, labels);

    SWFWD_SAY(kDltPacket, protocol, "DYX-PKT: Lookup complete: source:%s dest:%s, dir %d, result %d adj %p",
              addr_text(src, protocol), addr_text(dst, protocol), static_cast<int>(dir),
              static_cast<int>(*result), adj);
    // The second attempt rescues only a plain drop; results such as no path or not switched stay
    // as they are. Unlike the first attempt it tests neither direction nor input interface.
    // flp_table may by now be the fallback table, and *result becomes either pre-routed or drop.
    if (adj == nullptr && preroute && *result == FIB_SWITCH_DROP && param->flp_table != nullptr &&
        !fib_is_tbl_dflt(param->flp_table) && src != nullptr) {
        preroute_cust_facing(protocol, src, dst, param, result);
    }
    return adj;
}

// Wraps fib_lookup for a real packet: the label stack is read out, offered to the lookup for
// changes and written back. If the packet is null or its labels can't be read, the function
// returns before the lookup and *result keeps the caller's value, so it should be preset.
void *fib_lookup_sw_fwd_switch(fib_protocol_type protocol, const void *src, const void *dst, uint32_t dir,
                               fib_switch_result_type *result, fib_lookup_param_st *param) {
    void *pak = param != nullptr ? param->flp_pak : nullptr;
    if (pak == nullptr) {
        SWFWD_SAY(kDltErrors, protocol, "DYX-PKT: NULL pak for source:%s dest:%s, dir %d",
                  addr_text(src, protocol), addr_text(dst, protocol), static_cast<int>(dir));
        return nullptr;
    }
    uint32_t labels[kLabelStackMax];
    if (const zerkno err = fib_mpls_pak_init_label_stack(pak, labels, kLabelStackMax); err != 0) {
        SWFWD_SAY(kDltErrors, protocol,
                  "DYX-PKT: fib_mpls_pak_init_label_stack failed for pak (source:%s dest:%s, dir %d): %s",
                  addr_text(src, protocol), addr_text(dst, protocol), static_cast<int>(dir),
                  zerk_strerror(err));
        return nullptr;
    }
    // fib_lookup takes the size of the label array in bytes, while the two packet label calls take
    // the number of entries.
    void *adj = fib_lookup(protocol, src, dst, dir, result, sizeof labels, labels, param);
    uint32_t count = 0;
    // The stack is written back even if the lookup gave no adjacency. If writing fails, the
    // adjacency is withheld, although *result still holds what the lookup decided.
    if (const zerkno err = fib_mpls_pak_set_label_stack(pak, labels, kLabelStackMax, &count); err != 0) {
        SWFWD_SAY(kDltErrors, protocol,
                  "DYX-PKT: fib_mpls_pak_set_label_stack failed for pak (source:%s dest:%s, dir %d): %s",
                  addr_text(src, protocol), addr_text(dst, protocol), static_cast<int>(dir),
                  zerk_strerror(err));
        return nullptr;
    }
    if (adj == nullptr) {
        SWFWD_SAY(kDltErrors, protocol, "DYX-PKT: fib_lookup failed for pak (source:%s dest:%s, dir %d)",
                  addr_text(src, protocol), addr_text(dst, protocol), static_cast<int>(dir));
    }
    return adj;
}

// Gives the table a lookup object leads to: its own fixed table, or, when its action is 1 and an
// interface is given, the table of that interface for the object's packet protocol. Null means
// that none was found.
fib_table_st *fib_lkup_get_table(const void *lookup, ifhtype ifh) {
    const fib_lookup_st *lk = as_lookup(lookup);
    if (lk == nullptr) {
        return nullptr;
    }
    if (ifh == 0 || lk->action != 1) {
        SWFWD_SAY(kDltPacket, FIB_PROTOCOL_COMMON, "returning flk_table=[%s] for interface ifh=0x%x",
                  fib_dbg_fmt_tableid(table_id_of(lk->table)), ifh);
        SWFWD_SAY(kDltDrops, FIB_PROTOCOL_COMMON, "returning flk_table=[%s] for interface ifh=0x%x",
                  fib_dbg_fmt_tableid(table_id_of(lk->table)), ifh);
        return lk->table;
    }
    // The lock covers the interface block and its extensions while they are read. Every path from
    // here must reach the unlock at the end, so failures leave table null instead of returning.
    if (fib_idb_lock("lookup OCE") != 0) {
        SWFWD_SAY_DROP(FIB_PROTOCOL_COMMON, "Failed to lock fib idb at interface ifh=0x%x", ifh);
        return nullptr;
    }
    fib_table_st *table = nullptr;
    const fib_idb_st *idb = fib_cl_idb_lookup(ifh);
    if (idb == nullptr) {
        SWFWD_SAY_DROP(FIB_PROTOCOL_COMMON, "no idb found for interface ifh=0x%x, returning table=[%s]", ifh,
                       "NULL");
    } else {
        const fib_idb_ext_base_st *ext = nullptr;
        // Protocols 12 and 30 use the IPv4 extension, 19 and 32 the IPv6 one. For 13 and 35, slot
        // 0 is preferred and slot 2 is tried only if slot 0 is empty. Any other value finds no
        // extension and ends with a null table.
        switch (lk->pkt_proto) {
            case 12:
            case 30:
                ext = fib_idb_ext_for_ip_protocol(FIB_PROTOCOL_IPV4, idb);
                break;
            case 19:
            case 32:
                ext = fib_idb_ext_for_ip_protocol(FIB_PROTOCOL_IPV6, idb);
                break;
            case 13:
            case 35:
                ext = idb->ext[0] != nullptr ? idb->ext[0] : idb->ext[2];
                break;
            default:
                break;
        }
        if (ext != nullptr) {
            table = ext_table(ext);
        } else if (lk->pkt_proto == 19) {
            // An IPv6 lookup on an interface in the default IPv4 table uses the default IPv6 table.
            const fib_idb_ext_base_st *v4 = fib_idb_ext_for_ip_protocol(FIB_PROTOCOL_IPV4, idb);
            if (v4 == nullptr) {
                SWFWD_SAY_DROP(FIB_PROTOCOL_COMMON,
                               "can't get default table forinterface ifh=0x%x: idb_extp =[%s]", ifh, "NULL");
            } else if (table_id_of(ext_table(v4)) == vtn_c_tbl_id_ipv4_ucast_dflt()) {
                // Only protocol 19 gets this substitute. If the interface sits in another IPv4
                // table the result stays null, and passes then makes no second pass.
                table = fib_cl_get_default_table(FIB_PROTOCOL_IPV6);
            }
        } else {
            SWFWD_SAY_DROP(FIB_PROTOCOL_COMMON,
                           "no IDB extension for interface ifh=0x%x for requested proto %d", ifh,
                           static_cast<int>(lk->pkt_proto));
        }
    }
    (void)fib_idb_unlock("lookup OCE");
    return table;
}

// Longest match for key in one table. *result is written only on failure, as no table or as a drop
// on a miss, so a caller that reads it after success sees its own earlier value. A null result
// pointer is accepted.
fib_leaf_st *fib_find_fib(fib_protocol_type protocol, const fib_table_st *table, const void *key,
                          fib_switch_result_type *result) {
    fib_switch_result_type scratch = FIB_SWITCH_FORWARD;
    if (result == nullptr) {
        result = &scratch;
    }
    if (table == nullptr) {
        // Protocol values above MPLS are logged under the common one, so an out-of-range value
        // never reaches the ring log.
        fib_ringlog_wrapper(nullptr, kTpSearch,
                            protocol <= FIB_PROTOCOL_MPLS ? protocol : FIB_PROTOCOL_COMMON,
                            uint64_t{kNoRoot});
        *result = FIB_SWITCH_NO_TABLE;
        return nullptr;
    }
    zerkno err = 0;
    auto *leaf = reinterpret_cast<fib_leaf_st *>(
        fib_gtrie_lookup(&table->trie, static_cast<const uint8_t *>(key), &err));
    if (leaf == nullptr) {
        fib_ringlog_wrapper(nullptr, kTpSearch,
                            protocol <= FIB_PROTOCOL_MPLS ? protocol : FIB_PROTOCOL_COMMON,
                            uint64_t{FIB_ZERK_NOT_FOUND});
        *result = FIB_SWITCH_DROP;
    }
    return leaf;
}

// Matches only a leaf with exactly key_bits of prefix, where fib_find_fib would accept a shorter
// one. A null table is reported as a drop here, not as FIB_SWITCH_NO_TABLE.
fib_leaf_st *fib_find_fib_exact(fib_protocol_type protocol, const fib_table_st *table, const void *key,
                                uint32_t key_bits, fib_switch_result_type *result) {
    fib_switch_result_type scratch = FIB_SWITCH_FORWARD;
    if (result == nullptr) {
        result = &scratch;
    }
    const fib_protocol_type row = protocol <= FIB_PROTOCOL_MPLS ? protocol : FIB_PROTOCOL_COMMON;
    if (table == nullptr) {
        fib_ringlog_wrapper(nullptr, kTpSearch, row, uint64_t{kNoRoot});
        *result = FIB_SWITCH_DROP;
        return nullptr;
    }
    zerkno err = 0;
    auto *leaf = reinterpret_cast<fib_leaf_st *>(
        fib_gtrie_exact_match(&table->trie, static_cast<const uint8_t *>(key), key_bits, &err));
    if (leaf == nullptr) {
        fib_ringlog_wrapper(nullptr, kTpSearch, row, uint64_t{FIB_ZERK_NOT_FOUND});
        *result = FIB_SWITCH_DROP;
    }
    return leaf;
}

fib_table_st *fib_cl_default_table_get(fib_protocol_type protocol) {
    if (protocol > FIB_PROTOCOL_MPLS) {
        return nullptr;
    }
    zerkno err = 0;
    const auto *root = static_cast<const fib_shm_proto_root_st *>(fib_shm_get_protocol_data(protocol, &err));
    auto *table = root != nullptr ? static_cast<fib_table_st *>(root->default_table) : nullptr;
    if (table == nullptr) {
        if (root != nullptr) {
            // A root record without a table gets its own error code; with no root at all, the code
            // from the shared memory call is logged instead.
            err = FIB_ZERK_NO_TABLE;
        }
        fib_ringlog_wrapper(nullptr, kTpDefaultTable, protocol, uint64_t{err}, uint64_t{protocol});
    }
    return table;
}

// Returns null for an unknown packet protocol, for an interface without an extension and for an
// extension without a table; callers can't tell these apart.
fib_table_st *fib_cl_find_table(uint32_t pkt_proto_id, ifhtype ifh) {
    const fib_protocol_type protocol = proto_of_pkt_proto(pkt_proto_id);
    if (protocol == FIB_PROTOCOL_COMMON) {
        return nullptr;
    }
    return ext_table(fib_wirepath_cl_idb_ext_lookup(ifh, protocol));
}

// Gives kTableIdNone, all bits set, when there is no table.
uint32_t fib_cl_find_tableid(uint32_t pkt_proto_id, ifhtype ifh) {
    return table_id_of(fib_cl_find_table(pkt_proto_id, ifh));
}

// Finds a forwarding class for a caller that gave none. *fwd_class is written only if one is
// found, and zero is returned either way, so zero means that the load info was usable, not that a
// class was set.
zerkno fib_find_lowest_pbts_forward_class(const fib_leaf_st *leaf, fib_protocol_type protocol,
                                          uint8_t *fwd_class) {
    if (leaf == nullptr) {
        SWFWD_SAY_MON(kDltErrors, protocol, " leaf NULL");
        return kPbtsInvalid;
    }
    const auto *ldi = static_cast<const fib_loadinfo_st *>(leaf->ldi);
    if (ldi == nullptr) {
        SWFWD_SAY_MON(kDltErrors, protocol, "ldi NULL");
        return kPbtsInvalid;
    }
    if (!is_type(ldi, FIB_DATA_TYPE_LOADINFO)) {
        SWFWD_SAY_MON(kDltErrors, protocol, "Invalid loadinfo type %s %d for ldi %p",
                      fib_dbg_fmt_data_type(type_of(ldi)), static_cast<int>(type_of(ldi)),
                      static_cast<const void *>(ldi));
        return kPbtsInvalid;
    }
    // Bit 0x200000 must be set and bit 0x40 clear for the class table to be read: flags 0x200000
    // go on, while 0x200040 and 0 both return here with the class unchanged.
    if ((ldi->base.flags & 0x200040u) != 0x200000u || ldi->pbts == nullptr || fwd_class == nullptr) {
        return 0;
    }
    // The first entry that yields a nonzero class ends the search, so the answer is the lowest
    // value within that entry and not across the whole table.
    for (const fib_pbts_class_entry_st &e : ldi->pbts->entries) {
        if ((e.cpaths & FIB_PBTS_CPATHS_MASK) == 0 || (e.cpaths & FIB_PBTS_MATCH_LIST) == 0) {
            continue;
        }
        // The class list is bounded by the entry's 11 bytes, whatever its count says.
        const uint32_t n = e.nvalues < FIB_PBTS_MAX_VALUES ? e.nvalues : FIB_PBTS_MAX_VALUES;
        // Zero means that nothing has been taken yet, so the first value is accepted as it is: 5,
        // 3, 7 gives 5, then 3, then 3.
        uint8_t lowest = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t v = e.values[i];
            if (v == 0 || lowest == 0 || v < lowest) {
                lowest = v;
            }
        }
        if (lowest != 0) {
            *fwd_class = lowest;
            break;
        }
    }
    return 0;
}

fib_nh_base_st *fib_lookup_nh_entry(const uint8_t *addr, uint32_t pkt_proto_id, uint32_t link, ifhtype ifh) {
    zerkno err = 0;
    // The error code is dropped, so the caller has only the returned pointer to go by.
    return fib_wirepath_nh_cl_lookup(addr, pkt_proto_id, link, ifh, &err);
}

fib_idb_ext_base_st *fib_lookup_idb_ext(ifhtype ifh, fib_protocol_type protocol) {
    return fib_wirepath_cl_idb_ext_lookup(ifh, protocol);
}

// Returns 1 if the packet must not be forwarded on this interface, 0 if it may. The packet may be
// null.
int fib_wirepath_intf_fwdg_disabled(const fib_idb_ext_base_st *ext, void *pak) {
    if (ext == nullptr) {
        return 1;  // no extension of the protocol: nothing forwards there
    }
    if ((ext->base.flags & FIB_IDB_EXT_FLAG_FWD_ENABLED) != 0) {
        return 0;
    }
    pak_wirepath_type *p = as_pak(pak);
    const fib_keepalive_req_st req{p != nullptr ? p->network_start : nullptr, pak};
    // On a disabled interface the protocol can still let particular packets through; it judges by
    // the packet and the start of its network header, which is null when there is no packet.
    if (fib_proto_allow_pkt_on_disabled_intf(fib_idb_ext_get_table_proto(ext), &req) != 0) {
        SWFWD_SAY(kDltPacket, FIB_PROTOCOL_COMMON,
                  "Intf fwding disabled: Allowing exception packet on if - <<CH%08X>>",
                  p != nullptr ? p->input_ifh : 0u);
        return 0;
    }
    return 1;
}

int fib_ifh_is_p2p(ifhtype ifh) {
    const fib_idb_st *idb = fib_wirepath_cl_idb_lookup(ifh);
    // An unknown interface gives 0, the same answer as one that is not point-to-point.
    return idb != nullptr && (idb->base.flags & 0x20u) != 0 ? 1 : 0;
}

}  // extern "C"
