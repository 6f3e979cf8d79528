// The encapsulation walk: from a tunnel's next hop, table, outer destination or interface to
// the physical egress, one element per step.
//
//   object (next hop)  -- GRE tunnel: the GRE step writes the outer header and names the outer
//                         destination; l2 or bundle: the physical egress (hand-off)
//   object (table)     -- re-injects the packet into the packet path's IPv4 or IPv6 switching
//   destination        -- looks the outer destination up; an adjacency with its next hop gives
//                         the next object element, anything else is a counted drop or glean
//   interface          -- direction 0: the interface's link adjacency into the packet;
//                         otherwise the interface's egress chain (hand-off)
//
// Counters: drops go to the global counters of the packet's protocol; each hand-off adds the
// packet to the counter pair and the totals of the interface the walk began on. The packet
// threads share those interface counters, so they take relaxed atomic adds.
#include <sys/types.h>

#include <atomic>
#include <cstring>

#include "aib_adj.h"
#include "aib_bundle.h"
#include "diag/report.h"
#include "fib_encap.h"
#include "fib_nh.h"
#include "fib_stats.h"
#include "plat/ipswitch.h"
#include "plat/pak.h"
#include "plat/zerk.h"
#include "swfwd/fib_encap_walk_loop.h"
#include "swfwd/fib_swfwd_internal.h"
#include "swfwd/fib_swfwd_features.h"

// Debug output names the walk's source "fib_encap".
static char fib_path_copy[] = "fwdcore/swfwd/fib_encap.cc";

namespace {

using fib::swfwd::encap_pak_pnum;
using fib::swfwd::kDltPacket;
using fib::swfwd::kGlblDiscardDrop;

// Used by dst_step for a failed ingress lookup whose result code lies outside kResultCounter;
// result_counter uses the discard counter for the same case.
constexpr uint32_t kGlblUnsupported = FIB_GS_unsupported;
static_assert(kGlblDiscardDrop == FIB_GS_discard_drop);

// Global counter of a failed destination lookup, by its result code 0 to 11; larger results
// count a discard.
constexpr uint32_t kResultCounter[] = {
    FIB_GS_switched,           // 0 forward
    FIB_GS_received,           // 1 receive
    FIB_GS_broadcast,          // 2 broadcast
    FIB_GS_no_adjacency_drop,  // 3 glean
    FIB_GS_max_deliver,        // 4
    FIB_GS_no_route_drop,      // 5 drop
    FIB_GS_no_adjacency_drop,  // 6 no path
    FIB_GS_unresolved_drop,    // 7
    FIB_GS_discard_drop,       // 8 invalid lookup
    FIB_GS_null0_drop,         // 9 null0
    FIB_GS_no_table_drop,      // 10 no table
    FIB_GS_lisp_punt_drop,     // 11 LISP
};
constexpr uint32_t kResultCounters = sizeof kResultCounter / sizeof kResultCounter[0];
// The table is indexed directly by result code, so a new code needs a new row here and a new size
// in this check.
static_assert(kResultCounters == 12);

// The range test keeps the table index valid. Result 5 gives the no-route counter, while 12 or
// more falls back to the discard counter.
constexpr uint32_t result_counter(uint32_t result) {
    return result < kResultCounters ? kResultCounter[result] : kGlblDiscardDrop;
}

// Packet protocol id of a FIB protocol (the global counters ignore 0).
constexpr uint32_t link_of(uint32_t protocol) {
    // Indexed by FIB protocol, so the order of the entries matters: 0 is IPv4, 1 is IPv6, 2 is
    // MPLS.
    constexpr uint32_t kLink[] = {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6, FIB_PKT_PROTO_MPLS};
    // A protocol of 3 or more yields id 0, which the global counters ignore, so a drop counted
    // under it leaves no trace there.
    return protocol < 3 ? kLink[protocol] : 0;
}

void count(uint32_t link, uint32_t index) { fib_statistics_upd_ip_glbl_stats(link, index); }

fib_protocol_type proto_of_link(uint32_t pnum) { return fib::swfwd::proto_of_pkt_proto(pnum); }

// Flags the table step writes into the packet libraries' areas.
constexpr uint32_t kIpv4AreaReinject = 0x1000000;
// Both IPv6 flags live in word 0 of the IPv6 area, whereas the IPv4 re-inject flag goes into word
// 1 of its own area.
constexpr uint32_t kIpv6AreaExternal = 0x200000;
constexpr uint32_t kIpv6AreaPreroute = 0x4;

// Receive-table lookup of an interface's link adjacency.
constexpr uint32_t kAibLinkProto = 6;
constexpr uint32_t kAibLookupRx = 2;

// Dereferences the lookup parameters without a test. fib_encap_walk and fib_encap_nh_l2 check both
// the parameters and the packet pointer before anything here calls it.
pak_wirepath_type *pak_of(const fib_encap_args_st *args) {
    return static_cast<pak_wirepath_type *>(args->fea_lkup_param->flp_pak);
}

const char *idb_name(const wirepath_idb_st *idb) { return idb != nullptr ? idb->name : "null"; }

// The node of an interface for a protocol id, or NULL (no node array, no node for the id).
wirepath_node_st *node_for(const wirepath_idb_st *idb, uint32_t pnum) {
    // The protocol id is range-checked before it indexes node_index, which lets callers pass an id
    // taken straight from a packet or an adjacency.
    if (idb == nullptr || idb->nodes == nullptr || pnum >= WIREPATH_PROTO_MAX) {
        return nullptr;
    }
    // The index is signed: a negative value means the interface has no node for this protocol, and
    // the upper bound keeps the result inside the node array.
    const int8_t index = idb->node_index[pnum];
    if (index < 0 || index >= static_cast<int8_t>(WIREPATH_NODE_MAX)) {
        return nullptr;
    }
    return idb->nodes + index;
}

// Adds a sent packet to the interface the walk began on (packet threads share it).
void count_entry(const fib_encap_args_st *args, uint32_t length) {
    wirepath_idb_st *idb = args->fea_entry_idb;
    if (idb == nullptr) {
        return;
    }
    // A protocol id out of range, or one without a node, skips the per-protocol pair but still
    // reaches the interface totals below.
    if (args->fea_entry_pnum < WIREPATH_PROTO_MAX) {
        const int8_t index = idb->node_index[args->fea_entry_pnum];
        if (index >= 0 && index < static_cast<int8_t>(WIREPATH_NODE_MAX)) {
            // The fields are plain integers, so atomic_ref makes the add atomic in place. Packets
            // and bytes are separate adds, so a reader can briefly see one updated without the
            // other.
            wirepath_counter_pair_st &pair = idb->node_counters[index];
            std::atomic_ref<uint64_t>(pair.packets).fetch_add(1, std::memory_order_relaxed);
            std::atomic_ref<uint64_t>(pair.bytes).fetch_add(length, std::memory_order_relaxed);
        }
    }
    std::atomic_ref<uint64_t>(idb->out_packets).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(idb->out_bytes).fetch_add(length, std::memory_order_relaxed);
}

// Folds a missing area id and a failed lookup into one null result, so callers need a single test
// before they touch the area.
void *area_of(pak_wirepath_type *pak, const uint32_t *id) {
    void *area = nullptr;
    if (id == nullptr || pak_wirepath_hssd_get_ptr(pak, *id, &area) != 0) {
        return nullptr;
    }
    return area;
}
// Reads the i-th 32-bit word, at byte offset 4 * i. Copying the bytes avoids any assumption about
// the alignment or the declared type of the area.
uint32_t area_word(const void *area, uint32_t i) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(area) + 4 * i, sizeof v);
    return v;
}
void set_area_word(void *area, uint32_t i, uint32_t v) {
    std::memcpy(static_cast<uint8_t *>(area) + 4 * i, &v, sizeof v);
}

// ---- C. Table: re-inject the packet into the packet path's switching ----

zerkno table_step(fib_encap_args_st *args, fib_encap_walk_args_st *cur, int *go_on) {
    *go_on = 0;
    fib_lookup_param_st *param = args->fea_lkup_param;
    pak_wirepath_type *pak = pak_of(args);
    // The cast relies on object_step having checked that the object's type is a table.
    const auto *tbl = reinterpret_cast<const fib_table_st *>(cur->fewa_obj);
    SWFWD_SAY(kDltPacket, tbl->protocol, "DYX-PKT-ENCAP-TBL: depth=%d, tbl-id=0x%x, idb-in=%s, dir=%u",
              static_cast<int>(cur->fewa_depth), tbl->table_id, idb_name(pak->input_idb), param->flp_dir);
    // Two tables are in play. The element's table supplies only the protocol that selects the IPv4
    // or IPv6 path, while the table in the lookup parameters supplies the VRF and table id stamped
    // on the packet.
    const fib_table_st *lookup_table = param->flp_table;
    if (lookup_table == nullptr) {
        // Callers set the table before a table element; without one the packet has no VRF.
        count(pak->proto_id, kGlblDiscardDrop);
        SWFWD_SAY_DROP(tbl->protocol, "DYX-PKT-ENCAP-TBL: Table is not set, pnum 0x%x", pak->proto_id);
        return FIB_ENCAP_ZERK_NO_OUTPUT;
    }
    pak->vrf_id = lookup_table->vrf_id;
    pak->table_id = lookup_table->table_id;

    wirepath_input_block_st *input = nullptr;
    // The input block is found through the packet's input interface, but with the protocol the
    // walk began with, not the packet's present one. With no input interface, or no node for that
    // protocol, it stays null and is passed on as null.
    if (wirepath_idb_st *in = pak->input_idb; in != nullptr && args->fea_entry_pnum < WIREPATH_PROTO_MAX) {
        const int8_t index = in->node_index[args->fea_entry_pnum];
        if (index >= 0 && index < static_cast<int8_t>(WIREPATH_NODE_MAX)) {
            input = &in->input_blocks[index];
        }
    }

    wirepath_node_st *node = nullptr;
    switch (tbl->protocol) {
        case FIB_PROTOCOL_IPV4: {
            void *area = area_of(pak, get_ipv4_hssd_id());
            if (area == nullptr) {
                SWFWD_SAY_DROP(FIB_PROTOCOL_IPV4,
                               "DYX-PKT-ENCAP-TBL: Get IPv4 HSSD failed Table ID (0x%x), pnum 0x%x",
                               lookup_table->table_id, pak->proto_id);
                count(pak->proto_id, kGlblDiscardDrop);
                return FIB_ENCAP_ZERK_NO_OUTPUT;
            }
            // Overwrites the whole word, so other flags held in word 1 do not survive the
            // re-injection.
            set_area_word(area, 1, kIpv4AreaReinject);
            node = ipv4_fib_switch_direction(pak, input, param->flp_dir != 0 ? 1 : 0);
            break;
        }
        case FIB_PROTOCOL_IPV6: {
            void *area = area_of(pak, get_ipv6_hssd_id());
            if (area == nullptr) {
                SWFWD_SAY_DROP(FIB_PROTOCOL_IPV6,
                               "DYX-PKT-ENCAP-TBL: Get IPv6 HSSD failed Table ID (0x%x), pnum 0x%x",
                               lookup_table->table_id, pak->proto_id);
                count(pak->proto_id, kGlblDiscardDrop);
                return FIB_ENCAP_ZERK_NO_OUTPUT;
            }
            // Keeps bit 0 of word 0 and clears the rest, including the pre-route flag, before
            // marking the packet external. For example, 0x5 becomes 0x200001. The addition works
            // as an OR because the two values share no bits.
            const uint32_t flags = (area_word(area, 0) & 1u) + kIpv6AreaExternal;
            set_area_word(area, 0, flags);
            node = ipv6_sw_switch_external(pak, input, flags);
            break;
        }
        default:
            SWFWD_SAY_DROP(tbl->protocol, "DYX-PKT-ENCAP-TBL: unsupported table");
            count(pak->proto_id, kGlblDiscardDrop);
            return FIB_ENCAP_ZERK_UNSUPPORTED;
    }
    // A null node leaves no chain to run. The step still returns 0, so the caller sees no error,
    // and no drop is counted here.
    if (node == nullptr) {
        SWFWD_SAY(kDltPacket, tbl->protocol, "DYX-PKT-ENCAP-TBL: switch code returns NULL");
        return 0;
    }
    // Unlike the egress hand-offs, re-injection does not go through count_entry, so it adds
    // nothing to the entry interface's counters.
    wirepath_dll_chain_walker(pak, node);
    return 0;
}

// ---- B. Next hop: physical egress ----

// Pre-route of an SRv6-encapsulated packet to the fabric: the next hop's address goes into the
// packet library's area and the protocol id becomes the pre-route id. False when the area
// cannot be had.
bool preroute_to_fabric(pak_wirepath_type *pak, const fib_nh_base_st *nh, uint32_t *pnum) {
    if (*pnum == FIB_PKT_PROTO_IPV6) {
        void *area = area_of(pak, get_ipv6_hssd_id());
        uint8_t current[16];
        // The next hop is written only when the get call returns 0, and a failed write is handled
        // like a missing area. The fetched address itself is not used.
        if (area == nullptr ||
            (ipv6_sw_get_nexthop(pak, current) == 0 && ipv6_sw_set_nexthop(pak, nh->nh_addr) != 0)) {
            SWFWD_SAY_DROP(FIB_PROTOCOL_IPV6, "DYX-PKT-ENCAP-DROP: NH walk -could not get ipv6 hssd");
            return false;
        }
        // The flag is ORed in so that the other bits of word 0 stay as they are.
        set_area_word(area, 0, area_word(area, 0) | kIpv6AreaPreroute);
        *pnum = FIB_PKT_PROTO_IPV6_ALT;
    } else if (*pnum == FIB_PKT_PROTO_IPV4) {
        void *area = area_of(pak, get_ipv4_hssd_id());
        if (area == nullptr) {
            SWFWD_SAY_DROP(FIB_PROTOCOL_IPV4, "DYX-PKT-ENCAP-DROP: NH walk -could not get ipv4 hssd");
            return false;
        }
        // In the IPv4 area word 0 holds the next hop address itself. A nonzero word is an address
        // already set and is kept; zero takes the four bytes of this next hop.
        if (area_word(area, 0) == 0) {
            std::memcpy(area, nh->nh_addr, 4);
        }
        *pnum = FIB_PKT_PROTO_IPV4_ALT;
    }
    // A protocol id other than IPv4 or IPv6 arrives here unchanged and counts as success.
    SWFWD_SAY(kDltPacket, proto_of_link(*pnum), "DYX-PKT-ENCAP-NH: do preroute pnum=%u", *pnum);
    return true;
}

// Takes the output interface and protocol id from the adjacency, diverts SRv6 traffic bound for
// the fabric interface to the pre-route id, and leaves the hand-off to fib_encap_nh_l2. The next
// element is filled in first, so it names this next hop even when the function returns early.
zerkno nh_phy_egress(fib_encap_args_st *args, fib_encap_walk_args_st *cur, fib_encap_walk_args_st *next,
                     int *go_on) {
    fib_lookup_param_st *param = args->fea_lkup_param;
    auto *nh = reinterpret_cast<fib_nh_base_st *>(cur->fewa_obj);
    next->fewa_type = FIB_ENCAP_WALK_OBJ;
    next->fewa_obj = cur->fewa_obj;
    const bool single = fib_platform_is_single_staged() != 0;
    // All three conditions must hold to stop here. On a two-stage platform, direction 0 without
    // the physical-egress flag ends with the next hop alone; setting the flag or using direction 1
    // carries on to the hand-off.
    if (!single && cur->fewa_phy_egress == 0 && param->flp_dir != 1) {
        // A two-stage ingress hands on only the resolved next hop.
        next->fewa_result = 0;
        *go_on = 0;
        return 0;
    }
    pak_wirepath_type *pak = pak_of(args);
    uint32_t pnum = pak->proto_id;
    // Without an adjacency, the packet keeps the output interface and protocol id it already
    // carries. With one, both are replaced, and an adjacency whose bundle cannot name an interface
    // leaves the output null, which is dropped below.
    if (auto *adj = static_cast<aib_entry_st *>(cur->fewa_adj); adj != nullptr) {
        adj_bundle_st *bundle = adj_own_bundle_from_base(adj);
        pak->output_idb = bundle != nullptr && bundle->get_wirepath_idb != nullptr
                              ? static_cast<wirepath_idb_st *>(bundle->get_wirepath_idb(adj))
                              : nullptr;
        pnum = adj->proto;
    }
    // The address protocol sits in bits 5 and 6 of the type word. A word with 0x20 set and 0x40
    // clear gives 1, which link_of maps to IPv6.
    const uint32_t addr_proto = (nh->type_word >> 5) & 3u;
    bool ok = true;
    // This must run before the hand-off because it may change pnum, and pnum selects the node the
    // packet goes to. The null test keeps a missing output from matching a missing fabric
    // interface.
    if (param->flp_srv6_data != nullptr && (single || cur->fewa_phy_egress != 0) && param->flp_dir == 0 &&
        pak->output_idb != nullptr && pak->output_idb == platform_wirepath_get_fint_idb()) {
        ok = preroute_to_fabric(pak, nh, &pnum);
    }
    // A failed pre-route and a missing output share one drop, counted under the next hop's address
    // protocol rather than pnum.
    if (!ok || pak->output_idb == nullptr) {
        SWFWD_SAY_DROP(addr_proto, "Failed to get output for ADJ %p", cur->fewa_adj);
        count(link_of(addr_proto), kGlblDiscardDrop);
        return FIB_ENCAP_ZERK_NO_OUTPUT;
    }
    // fib_encap_nh_l2 counts its own table and node drops, so an error is passed up without
    // counting it again.
    const zerkno rc = fib_encap_nh_l2(args, static_cast<fib_protocol_type>(addr_proto), pnum);
    if (rc != 0) {
        return rc;
    }
    next->fewa_result = 0;
    *go_on = 0;
    return 0;
}

zerkno object_step(fib_encap_args_st *args, fib_encap_walk_args_st *cur, fib_encap_walk_args_st *next,
                   int *go_on) {
    const fib_base_st *obj = cur->fewa_obj;
    if (obj == nullptr) {
        FIB_REPORT("NULL object");
        return FIB_ENCAP_ZERK_NO_OBJECT;
    }
    // The type test has to come before any cast, since it alone decides whether the element is
    // read as a table or as a next hop.
    if (obj->fb_type == FIB_DATA_TYPE_TABLE) {
        return table_step(args, cur, go_on);
    }
    if (obj->fb_type != FIB_DATA_TYPE_NHINFO) {
        FIB_REPORT("object-type=%d", static_cast<int>(obj->fb_type));
        return FIB_ENCAP_ZERK_UNSUPPORTED;
    }
    const auto *nh = reinterpret_cast<const fib_nh_base_st *>(obj);
    const uint32_t iftype = FIB_NH_IFTYPE(nh->type_word);
    SWFWD_SAY(kDltPacket, (nh->type_word >> 5) & 3u, "DYX-PKT-ENCAP-NH: depth=%d, nh=%p, ifh=0x%x, iftype=%d",
              static_cast<int>(cur->fewa_depth), static_cast<const void *>(nh), nh->ifh,
              static_cast<int>(iftype));
    switch (iftype) {
        case FIB_NH_IFTYPE_GRE_TUNNEL:
            return fib_encap_nh_gre(args, cur, next, go_on);
        // Plain l2 and bundle next hops share one path, because the actual output interface is
        // resolved later from the adjacency.
        case FIB_NH_IFTYPE_L2:
        case FIB_NH_IFTYPE_BUNDLE:
            return nh_phy_egress(args, cur, next, go_on);
        default:
            FIB_REPORT("unsupported nh-type=%d", static_cast<int>(iftype));
            return FIB_ENCAP_ZERK_UNSUPPORTED;
    }
}

// ---- D. Destination: look the outer destination up ----

zerkno dst_step(fib_encap_args_st *args, fib_encap_walk_args_st *cur, fib_encap_walk_args_st *next,
                int *go_on) {
    *go_on = 0;
    fib_lookup_param_st *param = args->fea_lkup_param;
    const uint32_t proto = cur->fewa_proto;
    // The key length below knows two cases only, so another protocol would be treated as a 128-bit
    // address.
    if (proto != FIB_PROTOCOL_IPV4 && proto != FIB_PROTOCOL_IPV6) {
        FIB_FATAL("fewa_proto == FIB_PROTOCOL_IPV4 || fewa_proto == FIB_PROTOCOL_IPV6");
    }
    param->flp_key.protocol = static_cast<uint16_t>(proto);
    // The key covers the full address, 32 or 128 bits, because the lookup is for a host and not a
    // prefix.
    param->flp_key.length = proto == FIB_PROTOCOL_IPV4 ? 32 : 128;
    // The key points at the element's address without copying it, so those bytes must stay valid
    // for as long as the key is used.
    param->flp_key.addr = static_cast<const uint8_t *>(cur->fewa_dst);
    SWFWD_SAY(kDltPacket, proto, "DYX-PKT-ENCAP-DST: depth=%d, dst: %s, tbl: %p (0x%x)",
              static_cast<int>(cur->fewa_depth),
              cur->fewa_dst != nullptr ? fib_addr_print(static_cast<const uint8_t *>(cur->fewa_dst),
                                                        static_cast<fib_protocol_type>(proto))
                                       : "-",
              static_cast<void *>(param->flp_table),
              param->flp_table != nullptr ? param->flp_table->table_id : 0);

    // Cleared so that a next hop left by an earlier step of the same walk cannot pass for the
    // result of this lookup.
    param->flp_result_nh = nullptr;
    next->fewa_result = 0;
    // The lookup writes its result code straight into the next element. It is read back below as
    // res, so the field has to be reset before the call.
    auto *result = reinterpret_cast<fib_switch_result_type *>(&next->fewa_result);
    void *adj = fib_lookup_sw_fwd_switch(static_cast<fib_protocol_type>(proto), cur->fewa_src, cur->fewa_dst,
                                         param->flp_dir, result, param);
    next->fewa_adj = adj;
    pak_wirepath_type *pak = pak_of(args);
    // Both parts are required: the adjacency supplies the output interface in the physical egress
    // step, and the next hop becomes the object that step works on.
    if (adj != nullptr && param->flp_result_nh != nullptr) {
        next->fewa_type = FIB_ENCAP_WALK_OBJ;
        next->fewa_obj = static_cast<fib_base_st *>(param->flp_result_nh);
        pak->adjacency = adj;
        *go_on = 1;
        return 0;
    }
    // The packet may still hold an adjacency from an earlier step, which must not outlive a failed
    // lookup.
    pak->adjacency = nullptr;
    const uint32_t res = next->fewa_result;
    // A two-stage ingress drops at once, without trying glean. Result 5 counts a no-route drop and
    // 12 counts unsupported, where the path below would count a discard.
    if (fib_platform_is_single_staged() == 0 && param->flp_dir == 0) {
        if (res < kResultCounters) {
            // When packet details are present, the drop is counted under their protocol and not
            // under that of the outer destination.
            const uint32_t details_proto =
                args->fea_pak_details != nullptr ? args->fea_pak_details->fib_protocol : proto;
            count(link_of(details_proto), kResultCounter[res]);
        } else {
            count(link_of(proto), kGlblUnsupported);
        }
        return FIB_ENCAP_ZERK_NO_OUTPUT;
    }
    // Only a GRE destination, or one marked as allowing glean, may go on after a failed lookup.
    // Any other is reported and dropped here.
    if (cur->fewa_gre_dst == 0 && cur->fewa_glean_ok == 0) {
        FIB_REPORT(
            "DYX-PKT-ENCAP-DST: Lookup failed for non-GRE destination (%s); result: %u; dropping the "
            "packet...",
            cur->fewa_dst != nullptr ? fib_addr_print(static_cast<const uint8_t *>(cur->fewa_dst),
                                                      static_cast<fib_protocol_type>(proto))
                                     : "-",
            res);
        count(link_of(proto), result_counter(res));
        return FIB_ENCAP_ZERK_UNSUPPORTED;
    }
    SWFWD_SAY(kDltPacket, proto, "DYX-PKT-ENCAP-DST: NH glean handling, result %d", static_cast<int>(res));
    // The glean setup receives next and go_on, so it decides whether the walk continues and with
    // which element.
    return fib_encap_nh_gre_glean_setup(args, cur, next, go_on);
}

// ---- E. Interface: link adjacency (direction 0) or egress chain ----

zerkno idb_step(fib_encap_args_st *args, fib_encap_walk_args_st *cur, fib_encap_walk_args_st *next,
                int *go_on) {
    *go_on = 0;
    fib_lookup_param_st *param = args->fea_lkup_param;
    pak_wirepath_type *pak = pak_of(args);
    const ifhtype ifh = cur->fewa_ifh;
    const uint32_t link = link_of(cur->fewa_proto);
    SWFWD_SAY(kDltPacket, cur->fewa_proto, "DYX-PKT-ENCAP-IDB: depth=%d, ifh=0x%x, dir=%d",
              static_cast<int>(cur->fewa_depth), ifh, static_cast<int>(param->flp_dir));
    if (param->flp_dir == 0) {
        // The lookup key is the interface handle's own bytes placed in the address field. The rest
        // is zeroed first, so no stray bytes enter the key.
        aib_l3addr_st key{};
        std::memcpy(key.addr, &ifh, sizeof ifh);
        key.length = sizeof ifh;
        aib_entry_st *entry =
            adjclient_adj_tbl_lookup(aib_get_shm_table(AIB_MAP_RX), ifh, &key, kAibLinkProto, kAibLookupRx);
        if (entry == nullptr) {
            SWFWD_SAY_DROP(cur->fewa_proto, "AIB ADJ setup failed for 0x%x, %s", ifh, zerk_strerror(2));
            count(link, kGlblDiscardDrop);
            return FIB_ENCAP_ZERK_NO_OUTPUT;
        }
        // This direction ends with the adjacency and output interface recorded in the packet. No
        // chain is run and count_entry is not called.
        pak->adjacency = entry;
        next->fewa_adj = entry;
        pak->output_ifh = ifh;
        return 0;
    }
    wirepath_idb_st *idb = platform_wirepath_idb_map(ifh);
    if (idb == nullptr) {
        SWFWD_SAY_DROP(cur->fewa_proto, "Failed to get wirepath idb for ifh=0x%x", ifh);
        count(link, kGlblDiscardDrop);
        return FIB_ENCAP_ZERK_NO_OUTPUT;
    }
    pak->output_idb = idb;
    pak->output_ifh = ifh;
    // The packet leaves through the interface's own chain, so an adjacency or next-hop cookie from
    // an earlier step no longer applies and is cleared before the chain runs.
    pak->adjacency = nullptr;
    fib_reset_nh_cookie_in_pak(pak);
    // The node depends on the protocol of the walk element, not on the packet's protocol id.
    wirepath_node_st *node = node_for(idb, link);
    if (node == nullptr) {
        SWFWD_SAY_DROP(cur->fewa_proto, "Failed to get wirepath node for idb %p (if 0x%x), pnum 0x%x",
                       static_cast<void *>(idb), idb->ifhandle, link);
        count(link, kGlblDiscardDrop);
        return FIB_ENCAP_ZERK_NO_OUTPUT;
    }
    SWFWD_SAY(kDltPacket, cur->fewa_proto, "DYX-PKT-ENCAP-IDB: walk E-chain ifh=0x%x pnum=%d next=%p",
              idb->ifhandle, static_cast<int>(link), static_cast<void *>(node));
    // Counts against the interface the walk began on, for example a tunnel, and not against idb.
    // It comes before the chain so that the length is read while the packet is still in this
    // step's hands.
    count_entry(args, pak->length);
    wirepath_dll_chain_walker(pak, node);
    return 0;
}

// Runs one element of the walk. The chosen step reads cur, fills in next when there is more to do,
// and sets go_on to tell the loop whether to take that next element.
zerkno walk_step(fib_encap_args_st *args, fib_encap_walk_args_st *cur, fib_encap_walk_args_st *next,
                 int *go_on) {
    switch (cur->fewa_type) {
        case FIB_ENCAP_WALK_IDB:
            return idb_step(args, cur, next, go_on);
        case FIB_ENCAP_WALK_DST:
            return dst_step(args, cur, next, go_on);
        case FIB_ENCAP_WALK_OBJ:
            return object_step(args, cur, next, go_on);
        default:
            FIB_REPORT("unsupported walk-type=%d", static_cast<int>(cur->fewa_type));
            return FIB_ENCAP_ZERK_UNSUPPORTED;
    }
}

}  // namespace

extern "C" {

// Entry point of the walk. It rejects unusable arguments, then lets the loop call walk_step until
// a step stops it, fails, or the step limit is reached. The limit matters because a tunnel whose
// outer destination resolves through itself would otherwise go round forever.
zerkno fib_encap_walk(fib_encap_args_st *args, fib_encap_walk_args_st *walk) {
    if (args == nullptr || walk == nullptr || args->fea_lkup_param == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    // Tested ahead of the packet pointer, so with forwarding disabled a call without a packet also
    // returns the disabled code.
    if (fib_fwding_disabled() != 0) {
        count(encap_pak_pnum(args), kGlblDiscardDrop);
        SWFWD_SAY_DROP(FIB_PROTOCOL_COMMON, "FIB fwding disabled");
        return FIB_SWFWD_ZERK_DISABLED;
    }
    if (args->fea_lkup_param->flp_pak == nullptr) {
        // Every step works on the packet; without one there is nothing to send.
        count(args->fea_entry_pnum, kGlblDiscardDrop);
        SWFWD_SAY_DROP(FIB_PROTOCOL_COMMON, "DYX-PKT-ENCAP: no packet in the lookup parameters");
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    return fib::swfwd::encap_walk_loop(
        args, walk,
        [args](fib_encap_walk_args_st *cur, fib_encap_walk_args_st *next, int *go_on) {
            return walk_step(args, cur, next, go_on);
        },
        [args] {
            SWFWD_SAY_DROP(proto_of_link(encap_pak_pnum(args)),
                           "DYX-PKT-ENCAP: walk exceeds %u steps, dropping", FIB_ENCAP_WALK_MAX_STEPS);
        });
}

// Appends bytes to the header being built. They land in call order, so callers must add the parts
// as they are to appear in the packet; fib_encap_add_to_packet then writes the buffer in one
// piece.
void fib_encap_add(fib_encap_args_st *args, const void *bytes, size_t size) {
    if (args == nullptr || (bytes == nullptr && size != 0)) {
        return;
    }
    // A part that exactly fills the buffer is accepted. After an overflow a smaller part could
    // still fit and be appended, but the flag set here stays on, and fib_encap_add_to_packet drops
    // the packet because of it.
    if (args->fea_encap_len + size > FIB_ENCAP_BUF_MAX) {
        FIB_REPORT("encap overflow cur_size=%d, new_size=%zd, max_size=%lu",
                   static_cast<int>(args->fea_encap_len), static_cast<ssize_t>(size),
                   static_cast<unsigned long>(sizeof args->fea_encap_buf));
        // The header is incomplete from here on: writing it would send a cut header.
        args->fea_encap_overflow = 1;
        return;
    }
    std::memcpy(args->fea_encap_buf + args->fea_encap_len, bytes, size);
    // The length is kept in eight bits, so FIB_ENCAP_BUF_MAX must not exceed 255 or this cast
    // would cut it.
    args->fea_encap_len = static_cast<uint8_t>(args->fea_encap_len + size);
}

// Writes the collected header directly in front of the packet's network header, then makes that
// header the new network start. On failure the packet may already be trimmed, extended or partly
// rewritten, so the caller must not send it.
zerkno fib_encap_add_to_packet(fib_encap_args_st *args, fib_protocol_type outer) {
    if (args == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    auto *pak = args->fea_lkup_param != nullptr
                    ? static_cast<pak_wirepath_type *>(args->fea_lkup_param->flp_pak)
                    : nullptr;
    const uint32_t len = args->fea_encap_len;
    if (pak == nullptr || len == 0) {
        FIB_REPORT("pak=%p, size=%d", static_cast<void *>(pak), static_cast<int>(len));
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    const fib_protocol_type say = proto_of_link(args->fea_entry_pnum);
    if (args->fea_encap_overflow != 0) {
        count(args->fea_entry_pnum, kGlblDiscardDrop);
        SWFWD_SAY_DROP(say, "encap header overflowed (%u bytes kept), dropping", len);
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    // Bytes between the start of the data and the network header, which is the room already
    // available for the new header.
    int32_t off = -1;
    if (pak_wirepath_calculate_offset(pak, pak->data_start, pak->network_start, &off) != 0 || off < 0) {
        count(args->fea_entry_pnum, kGlblDiscardDrop);
        SWFWD_SAY_DROP(say, "calculate offset failed net_start %p data_start %p off %u",
                       static_cast<void *>(pak->network_start), static_cast<void *>(pak->data_start),
                       static_cast<unsigned>(off));
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    // Too little room: the bytes ahead of the network header are dropped and the full header
    // length is added. With off 14 and len 24, 14 bytes are trimmed and 24 added; a recalculated
    // off of 24 then puts the header at offset 0.
    if (static_cast<uint32_t>(off) < len) {
        if (pak_wirepath_trim_head(pak, static_cast<uint32_t>(off)) != 0) {
            count(args->fea_entry_pnum, kGlblDiscardDrop);
            SWFWD_SAY_DROP(say, "trim head failed data_size %u off %u", pak->length,
                           static_cast<unsigned>(off));
            return FIB_SWFWD_ZERK_BAD_ARG;
        }
        if (const int rc = pak_wirepath_add_head(pak, len); rc != 0) {
            count(args->fea_entry_pnum, kGlblDiscardDrop);
            SWFWD_SAY_DROP(say, "failed to add space for header, %s", zerk_strerror(static_cast<zerkno>(rc)));
            return FIB_SWFWD_ZERK_BAD_ARG;
        }
        // Trimming and adding change the layout, so the earlier offset no longer holds and is
        // computed again from the packet's pointers.
        if (pak_wirepath_calculate_offset(pak, pak->data_start, pak->network_start, &off) != 0 || off < 0) {
            SWFWD_SAY_DROP(say, "GRE recalculate offset failed net_start %p data_start %p off %d",
                           static_cast<void *>(pak->network_start), static_cast<void *>(pak->data_start),
                           static_cast<int>(off));
            // From this point failures are counted under the outer protocol, while the earlier
            // ones use the protocol the walk began with.
            count(link_of(outer), kGlblDiscardDrop);
            return FIB_SWFWD_ZERK_BAD_ARG;
        }
    }
    // The header ends where the old network header begins. With off 40 and len 24 it starts at 16,
    // and the first 16 bytes are left alone. The subtraction needs off to be at least len.
    args->fea_net_offset = static_cast<uint32_t>(off) - len;
    // A short write would leave part of the header unwritten: a failure like any other.
    if (pak_wirepath_write(pak, args->fea_net_offset, args->fea_encap_buf, len) != static_cast<int>(len)) {
        SWFWD_SAY_DROP(say, "GRE failed to write headeroffset %d encap %p encap_len %u ",
                       static_cast<int>(args->fea_net_offset), static_cast<void *>(args->fea_encap_buf), len);
        count(link_of(outer), kGlblDiscardDrop);
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    // The new network start has to lie within the packet, so this is tested before the packet's
    // network fields are moved.
    if (pak->length < args->fea_net_offset) {
        SWFWD_SAY_DROP(say, "GRE set network offset failed");
        count(link_of(outer), kGlblDiscardDrop);
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    pak->network_offset = args->fea_net_offset;
    pak->network_start = pak->data_start + args->fea_net_offset;
    // Packet types are the FIB protocol plus one: 1 for IPv4, 2 for IPv6, 3 for MPLS, and 0 for
    // anything else.
    const uint32_t type = outer < 3 ? static_cast<uint32_t>(outer) + 1 : 0;
    if (const int rc = vdq_set_pkt_type(pak, type); rc != 0) {
        SWFWD_SAY_DROP(say, "GRE failed to set packet type %d, %s", static_cast<int>(type),
                       zerk_strerror(static_cast<zerkno>(rc)));
        count(link_of(outer), kGlblDiscardDrop);
        return static_cast<zerkno>(rc);
    }
    // Set last, once the header is in place. Later steps read this id to count drops, and the
    // physical egress step uses it to pick the node when there is no adjacency.
    pak->proto_id = link_of(outer);
    SWFWD_SAY(kDltPacket, outer, "Packet successfully encapsulated with hemlo = %d and pkttype = %d",
              static_cast<int>(pak->proto_id), static_cast<int>(vdq_get_pkt_type(pak)));
    return 0;
}

// Final hand-off to the output interface, which the caller must already have set in the packet.
// pkt_proto_id selects the node, while protocol is used for debug output alone.
zerkno fib_encap_nh_l2(fib_encap_args_st *args, fib_protocol_type protocol, uint32_t pkt_proto_id) {
    if (args == nullptr || args->fea_lkup_param == nullptr || args->fea_lkup_param->flp_pak == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    fib_lookup_param_st *param = args->fea_lkup_param;
    pak_wirepath_type *pak = pak_of(args);
    wirepath_idb_st *out = pak->output_idb;
    const fib_table_st *tbl = param->flp_table;
    if (tbl == nullptr) {
        count(pak->proto_id, kGlblDiscardDrop);
        SWFWD_SAY_DROP(protocol, "Table is not set; idb %p(if 0x%x), pnum 0x%x", static_cast<void *>(out),
                       out != nullptr ? out->ifhandle : 0, pak->proto_id);
        return FIB_ENCAP_ZERK_NO_OUTPUT;
    }
    // The packet takes its table and VRF from the lookup parameters before the chain runs, so the
    // chain sees those of this walk.
    pak->table_id = tbl->table_id;
    pak->vrf_id = tbl->vrf_id;
    if (out == nullptr || out->nodes == nullptr) {
        count(pak->proto_id, kGlblDiscardDrop);
        SWFWD_SAY_DROP(protocol, "Failed to get wirepath node for idb %p(if 0x%x), pnum 0x%x",
                       static_cast<void *>(out), out != nullptr ? out->ifhandle : 0, pak->proto_id);
        return FIB_ENCAP_ZERK_NO_OUTPUT;
    }
    // Selected by the id the caller passed, which can differ from the packet's own, as with the
    // pre-route ids. The drop below is still counted under the packet's id.
    wirepath_node_st *node = node_for(out, pkt_proto_id);
    if (node == nullptr) {
        // The interface cannot send this protocol: dropped here rather than handed to no node.
        count(pak->proto_id, kGlblDiscardDrop);
        SWFWD_SAY_DROP(protocol, "Failed to get wirepath node for idb %p(if 0x%x), pnum 0x%x",
                       static_cast<void *>(out), out->ifhandle, pkt_proto_id);
        return FIB_ENCAP_ZERK_NO_OUTPUT;
    }
    count_entry(args, pak->length);
    wirepath_dll_chain_walker(pak, node);
    // Zero means the packet was handed to the chain; what the chain does with it is not reported
    // back.
    return 0;
}

}  // extern "C"
