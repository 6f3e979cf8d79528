// Packet-path entries around one packet: its details, GRE and routed-subscriber egress into the
// encapsulation walk, glean handling, the next-hop cookie predicates and packet sanity.
//
// Every entry runs on the calling packet thread without a lock; what it reads of the FIB
// windows the FIB manager publishes with single stores.
#include <cstring>

#include "aib_adj.h"
#include "diag/report.h"
#include "fib_encap.h"
#include "fib_nh.h"
#include "fib_stats.h"
#include "fib_wirepath.h"
#include "plat/pak.h"
#include "plat/zerk.h"
#include "swfwd/fib_swfwd_internal.h"

// Works out from one packet's type, feature data and interfaces what the forwarding core needs,
// then hands the packet to fib_encap_walk, prepares it for glean or answers a question about it.
// The egress entries build the lookup record, packet details and walk arguments on their own stack
// and pass the walk pointers to them. The next-hop cookie in the packet's feature data ties the
// entries together: GRE egress prefers it to a lookup, the predicates only read it, and both
// egress paths call the cookie reset before walking. Anything that depends on the cookie therefore
// has to run before egress. Once the arguments are accepted, egress failures found ahead of the
// walk are counted as discards.
FIB_DEFINE_PATH_COPY();

namespace {

using namespace fib::swfwd;

constexpr uint32_t kIfTunnelGre = 37;
constexpr uint32_t kIdbRemote = 0x10;
// The predicates test both bits together, so either one makes a next hop count as glean.
constexpr uint32_t kNhGlean = 0x1000, kNhLcGlean = 0x2000;
// Indexed by FIB protocol value, so the order of the entries must follow that numbering. The last
// entry matches 3, which the packet details use for an unsupported protocol.
constexpr uint32_t kLinkByProto[4] = {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6, FIB_PKT_PROTO_MPLS, 0};

// The bound keeps the index inside the table. Details that hold 3 give link 0, so such a packet
// can still be passed to the drop counter.
uint32_t link_of(uint32_t protocol) { return protocol <= FIB_PROTOCOL_MPLS ? kLinkByProto[protocol] : 0; }

pak_wirepath_type *as_pak(void *pak) { return static_cast<pak_wirepath_type *>(pak); }

// One discard on the global counters of the details' protocol.
void count_drop(const fib_pak_details_st &details) {
    // Usable even after the details could not be read, because fib_wirepath_get_pak_detail clears
    // the record and sets a protocol before it reports an error on a real packet.
    fib_statistics_upd_ip_glbl_stats(link_of(details.fib_protocol), FIB_GS_discard_drop);
}

// Subtracting in unsigned arithmetic is defined for every int, including the smallest one. A
// status of -22 becomes 22.
zerkno negated(int status) { return 0u - static_cast<uint32_t>(status); }

// The packet's next-hop cookie: 0 with the cookie (maybe null), or the negated library code.
zerkno read_cookie(void *pak, fib_nh_base_st **cookie) {
    *cookie = nullptr;
    void *area = nullptr;
    if (const int rc = pak_wirepath_hssd_get_ptr(as_pak(pak), fib_hssd_id, &area); rc != 0) {
        return negated(rc);
    }
    // The library call can succeed and still leave no area. Reporting that as an error lets
    // callers read 0 with a null cookie as "the area exists and holds no next hop".
    if (area == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    *cookie = static_cast<fib_hssd_st *>(area)->nh_cookie;
    return 0;
}

// The cookie when it is a next-hop record, else null (also after a failed read).
const fib_nh_base_st *nhinfo_cookie(void *pak) {
    fib_nh_base_st *cookie = nullptr;
    if (read_cookie(pak, &cookie) != 0 || !is_type(cookie, FIB_DATA_TYPE_NHINFO)) {
        return nullptr;
    }
    return cookie;
}

// The next hop of a GRE egress packet: the cookie, or a lookup by its adjacency's address (or
// the all-zero address on its output interface), retried as IPv6 for typed packets.
fib_nh_base_st *gre_next_hop(pak_wirepath_type *pak, fib_pak_details_st &details, zerkno *err) {
    *err = 0;
    void *area = nullptr;
    fib_nh_base_st *cookie = nullptr;
    // A failed read is not an error here, unlike in read_cookie: the next hop can still be found
    // by address below.
    if (pak_wirepath_hssd_get_ptr(pak, fib_hssd_id, &area) == 0 && area != nullptr) {
        cookie = static_cast<fib_hssd_st *>(area)->nh_cookie;
    }
    SWFWD_SAY(kDltPacket, details.fib_protocol,
              "get nh cookie from pak pnum %u nh_cookie %p *nh_cookiep %p  %s ", pak->proto_id, area,
              static_cast<void *>(cookie), zerk_strerror(0));
    // A cookie ends the search at once, with err at 0 and the protocol in the details left as
    // classified.
    if (cookie != nullptr) {
        return cookie;
    }
    uint32_t link = link_of(details.fib_protocol);
    // Sixteen bytes, so the same zero address serves an IPv4 or an IPv6 lookup.
    static const uint8_t kZero[16] = {};
    const uint8_t *addr = kZero;
    uint32_t ifh = pak->output_ifh;
    // Address and interface are replaced together, so the lookup never pairs an adjacency's
    // address with the packet's own output interface.
    if (const auto *adj = static_cast<const aib_entry_st *>(pak->adjacency); adj != nullptr) {
        addr = adj->l3addr;
        ifh = adj->ifh;
        // A labelled packet's link does not tell the family of its next hop's address, so the
        // family is derived from the adjacency's stored address and length.
        if (link == FIB_PKT_PROTO_MPLS) {
            aib_l3addr_st key{};
            std::memcpy(key.addr, adj->l3addr, sizeof key.addr);
            key.length = adj->l3addr_len;
            link = aib_l3addr_proto(&key);
        }
    }
    const bool typed = details.pkt_type4 != 0 || details.pkt_type11 != 0;
    fib_nh_base_st *nh = fib_wirepath_nh_cl_lookup(addr, link, proto_of_pkt_proto(link), ifh, err);
    SWFWD_SAY(kDltPacket, details.fib_protocol,
              "fib_wirepath_nh_cl_lookup returned %p, pnum 0x%x, pnum used 0x%x, adj_index %p  %s ",
              static_cast<void *>(nh), pak->proto_id, link, pak->adjacency, zerk_strerror(*err));
    // The second try keeps address and interface and changes only the family. A type 4 packet,
    // classified as IPv4, thus finds an IPv6 next hop when the IPv4 lookup misses. The err of the
    // first lookup is overwritten.
    if (nh == nullptr && link == FIB_PKT_PROTO_IPV4 && typed) {
        link = FIB_PKT_PROTO_IPV6;
        nh = fib_wirepath_nh_cl_lookup(addr, link, FIB_PROTOCOL_IPV6, ifh, err);
    }
    // Also reached when the first lookup already ran as IPv6. The caller's details change here, so
    // the encapsulation walk sees the packet as IPv6.
    if (nh != nullptr && link == FIB_PKT_PROTO_IPV6 && typed) {
        details.fib_protocol = FIB_PROTOCOL_IPV6;
    }
    // Guarantees a non-zero err with every null result; gre_egress returns that err directly, and
    // 0 would read as success.
    if (nh == nullptr && *err == 0) {
        *err = FIB_NH_ZERK_NOT_FOUND;
    }
    return nh;
}

// The worker of the four GRE egress forms; `egress` 1 for the egress-adjacency forms.
zerkno gre_egress(void *pak_ref, const void *dst, uint32_t table_id, uint32_t egress) {
    // Without a packet there is nothing to send or count.
    pak_wirepath_type *pak = pak_ref != nullptr ? *static_cast<pak_wirepath_type **>(pak_ref) : nullptr;
    if (pak == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    // Direction 0 stands for the egress-adjacency forms and 1 for the encapsulation forms; the
    // type 11 check below depends on it.
    param.flp_dir = egress != 0 ? 0 : 1;
    param.flp_pak = pak;

    fib_pak_details_st details;
    if (const zerkno err = fib_wirepath_get_pak_detail(pak, &details); err != 0) {
        count_drop(details);
        return err;
    }
    const uint32_t out_ifh = pak->output_ifh;
    // The interface checks come before the next-hop search, so a packet with an unusable output
    // interface is dropped with its cookie still in place.
    const fib_idb_st *idb = fib_wirepath_cl_idb_lookup(out_ifh);
    if (idb == nullptr) {
        SWFWD_SAY_DROP(details.fib_protocol, "IDB not found, out ifh 0x%x", out_ifh);
        count_drop(details);
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    if ((idb->base.flags & kIdbRemote) != 0) {
        SWFWD_SAY_DROP(details.fib_protocol, "DB %p is remote, out ifh 0x%x", static_cast<const void *>(idb),
                       out_ifh);
        count_drop(details);
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    if (idb->if_type != kIfTunnelGre) {
        SWFWD_SAY_DROP(details.fib_protocol, "Called with non-GRE out ifh 0x%x, idb %p, type %d", out_ifh,
                       static_cast<const void *>(idb), static_cast<int>(idb->if_type));
        count_drop(details);
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    // Only the encapsulation forms refuse type 11 packets. The egress-adjacency forms run with
    // direction 0 and let them through to the next-hop search.
    if (param.flp_dir == 1 && details.pkt_type11 != 0) {
        SWFWD_SAY_DROP(details.fib_protocol, "Dropping n2n pkt - %s", zerk_strerror(FIB_WP_ZERK_REFUSED));
        count_drop(details);
        return FIB_WP_ZERK_REFUSED;
    }
    zerkno err = 0;
    // This call may switch details.fib_protocol to IPv6, so the walk arguments must be filled
    // after it.
    fib_nh_base_st *nh = gre_next_hop(pak, details, &err);
    if (nh == nullptr) {
        SWFWD_SAY_DROP(details.fib_protocol, "get gre_nh from pak failed, pnum %u adj_index %p  %s ",
                       pak->proto_id, pak->adjacency, zerk_strerror(err));
        count_drop(details);
        SWFWD_SAY_DROP(details.fib_protocol, "failed to get gre NH from pak, %s", zerk_strerror(err));
        return err;
    }
    (void)fib_reset_nh_cookie_in_pak(pak);
    // The next hop is already held in nh, so the reset above does not lose it. The structure
    // starts zeroed, and the pointers placed in it refer to locals that are valid only until this
    // function returns.
    fib_encap_args_st args{};
    args.fea_lkup_param = &param;
    args.fea_pak_details = &details;
    args.fea_user_dst = dst;
    args.fea_user_tbl_id = table_id;
    args.fea_entry_idb = pak->output_idb;
    args.fea_entry_pnum = pak->proto_id;
    fib_encap_walk_args_st walk{};
    // The walk starts from the next hop found above, not from a destination address as in the
    // subscriber entry.
    walk.fewa_type = FIB_ENCAP_WALK_OBJ;
    walk.fewa_obj = &nh->base;
    return fib_encap_walk(&args, &walk);
}

// The IP address record's family for a FIB protocol; anything else is reported.
void write_addr(ip_addr_t *out, uint32_t protocol, const void *addr) {
    if (protocol == FIB_PROTOCOL_IPV4 || protocol == FIB_PROTOCOL_IPV6) {
        // 2 and 10 are the Linux address family numbers for IPv4 and IPv6.
        ip_addr_set(out, protocol == FIB_PROTOCOL_IPV4 ? 2 : 10, addr);
        return;
    }
    FIB_REPORT("Unexpected FIB proto: %d", static_cast<int>(protocol));
    // Leaves the caller a defined, empty record instead of old contents.
    std::memset(out, 0, sizeof *out);
}

}  // namespace

extern "C" {

// Classifies the packet by its type, falling back on its protocol id, and then lets the protocol's
// own reader fill in the rest. With a null argument the details stay untouched; on every later
// failure they are cleared and carry a protocol.
zerkno fib_wirepath_get_pak_detail(void *pak, fib_pak_details_st *details) {
    if (pak == nullptr || details == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    std::memset(details, 0, sizeof *details);
    const uint32_t type = vdq_get_pkt_type(as_pak(pak));
    uint32_t protocol = 3;
    switch (type) {
        case 1:
        case 2:
        case 3:
            // Types 1, 2 and 3 map to protocols 0, 1 and 2: IPv4, IPv6 and MPLS.
            protocol = type - 1;
            break;
        case 4:
            // Returns without calling the protocol reader, so the fields not set here stay zero.
            // IPv4 is provisional for GRE egress, where gre_next_hop may change it to IPv6.
            details->fib_protocol = FIB_PROTOCOL_IPV4;
            details->typed_pkt = 1;
            details->pkt_type4 = 1;
            return 0;
        case 11:
            details->typed_pkt = 1;
            details->pkt_type11 = 1;
            // Type 11 does not name a protocol, so the packet's protocol id decides it.
            protocol = proto_of_pkt_proto(as_pak(pak)->proto_id);
            break;
        case 12:
        case 13:
        case 14:
            details->typed_pkt = 1;
            // The same mapping as for types 1 to 3, shifted and marked as typed: 12 gives 0, 13
            // gives 1 and 14 gives 2.
            protocol = type - 12;
            break;
        default:
            protocol = proto_of_pkt_proto(as_pak(pak)->proto_id);
            break;
    }
    // Catches protocol ids that map to none of the three protocols, before the value is cast to
    // the enum and passed on.
    if (protocol > FIB_PROTOCOL_MPLS) {
        details->fib_protocol = 3;
        SWFWD_SAY_DROP(FIB_PROTOCOL_COMMON, "Unsupported pkt_type %d detected", static_cast<int>(type));
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    details->fib_protocol = protocol;
    const zerkno err = fib_proto_pak_get_details(static_cast<fib_protocol_type>(protocol), pak, details);
    if (err != 0) {
        SWFWD_SAY_DROP(protocol, "Get packet details failed, %s", zerk_strerror(err));
    }
    return err;
}

// For all four GRE forms pak_ref is the address of a packet pointer, not the packet itself.
zerkno fib_wirepath_gre_to_egress_adj(void *pak_ref) { return gre_egress(pak_ref, nullptr, 0, 1); }

// The redirect forms differ from the plain ones only in the destination and table id handed to the
// walk; the plain forms pass null and 0.
zerkno fib_wirepath_gre_to_egress_adj_redirect(const void *dst, uint32_t table_id, void *pak_ref) {
    return gre_egress(pak_ref, dst, table_id, 1);
}

zerkno fib_wirepath_gre_encap(void *pak_ref) { return gre_egress(pak_ref, nullptr, 0, 0); }

zerkno fib_wirepath_gre_encap_redirect(const void *dst, uint32_t table_id, void *pak_ref) {
    return gre_egress(pak_ref, dst, table_id, 0);
}

zerkno fib_wirepath_subscriber_egress(const void *addr, uint32_t table_id, void *pak_arg) {
    pak_wirepath_type *pak = as_pak(pak_arg);
    if (pak == nullptr || addr == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    const auto *rec = static_cast<const uint8_t *>(addr);
    // The first byte of the address record is its family. Every value other than 2 is taken as
    // IPv6, so the caller must pass one of the two families.
    const fib_protocol_type protocol = rec[0] == 2 ? FIB_PROTOCOL_IPV4 : FIB_PROTOCOL_IPV6;
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_dir = 1;
    param.flp_pak = pak;
    param.flp_table = fib_cl_table_get(protocol, table_id);
    param.flp_table_id = table_id;
    param.flp_input_ifh = pak->input_ifh;

    fib_pak_details_st details;
    if (const zerkno err = fib_wirepath_get_pak_detail(pak, &details); err != 0) {
        count_drop(details);
        return err;
    }
    (void)fib_reset_nh_cookie_in_pak(pak);
    pak->subscriber_ifh = 0;
    fib_encap_args_st args{};
    args.fea_lkup_param = &param;
    args.fea_pak_details = &details;
    args.fea_entry_idb = pak->output_idb;
    args.fea_entry_pnum = pak->proto_id;
    fib_encap_walk_args_st walk{};
    walk.fewa_type = FIB_ENCAP_WALK_DST;
    walk.fewa_proto = protocol;
    // Points at the source address inside the packet's IP header, at byte 12 for IPv4 and byte 8
    // for IPv6. The offset follows the family of the address record, so record and packet must
    // agree.
    walk.fewa_src = pak->network_start + (protocol == FIB_PROTOCOL_IPV4 ? 12 : 8);
    // The address bytes start after the four-byte head of the record, which must stay valid during
    // the walk.
    walk.fewa_dst = rec + 4;
    walk.fewa_result = 0;
    walk.fewa_glean_ok = 1;
    SWFWD_SAY(kDltPacket, protocol, "DYX-ENCAP routed subscriber: out_idb=%s, out_ifh=0x%x, tbl_id=0x%x",
              pak->output_idb != nullptr ? pak->output_idb->name : "ukn", pak->output_ifh, table_id);
    return fib_encap_walk(&args, &walk);
}

// Picks the output interface, stores the next-hop address in the packet's protocol data and
// returns through node where the packet goes next. The node is written only on success, while the
// packet may already have been changed when an error is returned.
zerkno fib_wirepath_packet_glean_hdlr(uint32_t link, const void *nh_addr, uint32_t ifh, uint32_t fabric,
                                      void *pak_arg, wirepath_node_st **node) {
    const bool single = fib_platform_is_single_staged() != 0;
    pak_wirepath_type *pak = as_pak(pak_arg);
    if (nh_addr == nullptr || ifh == 0 || pak == nullptr || node == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    // With fabric set, ifh does not choose the interface, though it must still be non-zero. The
    // result is stored before the null check, so a failed mapping leaves the packet without an
    // output interface.
    wirepath_idb_st *idb = fabric != 0 ? platform_wirepath_get_fint_idb() : platform_wirepath_idb_map(ifh);
    pak->output_idb = idb;
    if (idb == nullptr) {
        SWFWD_SAY_DROP(FIB_PROTOCOL_COMMON, "DYX-PKT-DROP: Glean handler - no output idb");
        return FIB_WP_ZERK_ABSENT;
    }
    // The fabric links are used only on a single-stage platform. For IPv4 with fabric set, egress
    // becomes 30 there and stays the plain IPv4 link elsewhere.
    const bool to_fabric = fabric != 0 && single;
    uint32_t egress = 0;
    void *area = nullptr;
    if (link == FIB_PKT_PROTO_IPV6) {
        // The data area is required even when the packet does not go to the fabric and nothing is
        // written to it here.
        if (const int rc = pak_wirepath_hssd_get_ptr(pak, *get_ipv6_hssd_id(), &area);
            rc != 0 || area == nullptr) {
            SWFWD_SAY_DROP(FIB_PROTOCOL_IPV6, "DYX-PKT-DROP: Glean handler -could not get ipv6 hssd");
            return rc != 0 ? static_cast<zerkno>(rc) : FIB_SWFWD_ZERK_BAD_ARG;
        }
        egress = FIB_PKT_PROTO_IPV6;
        if (to_fabric) {
            *static_cast<uint32_t *>(area) |= 0x4u;
            egress = 32;
        }
        if (const int rc = ipv6_sw_set_nexthop(pak, nh_addr); rc != 0) {
            SWFWD_SAY_DROP(FIB_PROTOCOL_IPV6, "DYX-PKT-DROP: Glean handler - could set IPv6 nexthop");
            return static_cast<zerkno>(rc);
        }
    } else if (link == FIB_PKT_PROTO_IPV4) {
        if (const int rc = pak_wirepath_hssd_get_ptr(pak, *get_ipv4_hssd_id(), &area);
            rc != 0 || area == nullptr) {
            SWFWD_SAY_DROP(FIB_PROTOCOL_IPV4, "DYX-PKT-DROP: Glean handler - could not get ipv4 hssd");
            return rc != 0 ? static_cast<zerkno>(rc) : FIB_SWFWD_ZERK_BAD_ARG;
        }
        egress = to_fabric ? 30 : FIB_PKT_PROTO_IPV4;
        // The IPv4 next hop occupies the first four bytes of the area, so nh_addr must point to at
        // least four readable bytes.
        std::memcpy(area, nh_addr, 4);
    } else {
        return FIB_WP_ZERK_REFUSED;
    }
    // An interface without a node for the egress link has nowhere to send the packet.
    const int8_t index = egress < WIREPATH_PROTO_MAX ? idb->node_index[egress] : -1;
    // The index is -1 when the link lies outside the interface's table, and a negative table entry
    // is treated the same way. Both must be stopped before the index is added to the node pointer.
    if (idb->nodes == nullptr || index < 0) {
        SWFWD_SAY_DROP(FIB_PROTOCOL_COMMON, "DYX-PKT-DROP: Glean handler - no output idb");
        return FIB_WP_ZERK_ABSENT;
    }
    *node = idb->nodes + index;
    return 0;
}

// Gives the address to resolve for the packet. With a cookie, the glean set-up decides it from the
// next hop; without one, it is the packet's own destination. A return of 0 does not promise that
// out was written: when no address comes back, it keeps the caller's contents.
zerkno fib_client_wirepath_setup_for_glean(void *pak_arg, ip_addr_t *out) {
    pak_wirepath_type *pak = as_pak(pak_arg);
    if (pak == nullptr || out == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_pak = pak;
    fib_nh_base_st *cookie = nullptr;
    if (const zerkno err = read_cookie(pak, &cookie); err != 0) {
        return err;
    }
    uint32_t protocol = 3;
    if (cookie != nullptr) {
        if (!is_type(cookie, FIB_DATA_TYPE_NHINFO)) {
            return FIB_SWFWD_ZERK_BAD_ARG;
        }
        // The next hop's address family takes precedence over the packet's protocol id, and it
        // also selects how the header is parsed below.
        protocol = FIB_NH_ADDR_PROTO(cookie->type_word);
    } else {
        protocol = proto_of_pkt_proto(pak->proto_id);
        // A labelled packet without a cookie offers no next hop, and its network header is not
        // read as an IP header for a destination.
        if (protocol == FIB_PROTOCOL_MPLS) {
            return FIB_WP_ZERK_ABSENT;
        }
    }
    fib_prefix_st pfx{};
    if (const zerkno err =
            fib_proto_dstpfx_frm_pkt(static_cast<fib_protocol_type>(protocol), pak->network_start, &pfx);
        err != 0) {
        SWFWD_SAY_DROP(protocol, "DYX-PKT-DROP:get prefix address %s", zerk_strerror(err));
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    if (cookie == nullptr) {
        if (pfx.addr != nullptr) {
            write_addr(out, protocol, pfx.addr);
        }
        return 0;
    }
    if (const zerkno err = fib_wirepath_setup_packet_glean(static_cast<fib_protocol_type>(protocol), pfx.addr,
                                                           cookie, &param);
        err != 0) {
        SWFWD_SAY_DROP(protocol, "DYX-PKT-DROP:could not setup glean %s", zerk_strerror(err));
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    if (param.flp_nh_addr != nullptr) {
        write_addr(out, protocol, param.flp_nh_addr);
    }
    return 0;
}

// The result is 1 or 0, or the disabled code while forwarding is off, so a caller should compare
// it with 1. A missing packet, an unreadable cookie or another record type gives 0.
zerkno fib_pkt_has_glean_nh(void *pak) {
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    const fib_nh_base_st *nh = pak != nullptr ? nhinfo_cookie(pak) : nullptr;
    return nh != nullptr && (nh->base.flags & (kNhGlean | kNhLcGlean)) != 0 ? 1 : 0;
}

zerkno fib_pkt_needs_glean_nh(void *pak) {
    // Asked first, so a platform not known to be single-stage answers 0 even while forwarding is
    // disabled.
    if (fib_platform_is_single_staged() == 0) {
        return 0;
    }
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    const fib_nh_base_st *nh = pak != nullptr ? nhinfo_cookie(pak) : nullptr;
    if (nh == nullptr) {
        return 0;
    }
    if ((nh->base.flags & (kNhGlean | kNhLcGlean)) != 0) {
        return 1;
    }
    // Unlike fib_pkt_has_glean_nh, an incomplete next hop also counts.
    return (nh->base.flags & FIB_NH_FLAG_INCOMPLETE) != 0 ? 1 : 0;
}

zerkno fib_pkt_needs_nh_setup(void *pak) {
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    fib_nh_base_st *cookie = nullptr;
    // A failed read answers 0 like a cookie already present; only an existing area with an empty
    // cookie leads on to the platform test.
    if (pak == nullptr || read_cookie(pak, &cookie) != 0 || cookie != nullptr) {
        return 0;
    }
    return fib_platform_is_single_staged() != 0 ? 1 : 0;
}

// Hands out a pointer into the next-hop record, not a copy, so info->pddata is usable only as long
// as that record lives.
zerkno fib_get_nh_fwdinfo_from_pak(void *pak, fib_nh_fwdinfo_st *info) {
    if (pak == nullptr || info == nullptr || fib_hssd_id == FIB_SWFWD_AREA_UNSET) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    fib_nh_base_st *nh = nullptr;
    if (const zerkno err = read_cookie(pak, &nh); err != 0) {
        return err;
    }
    if (!is_type(nh, FIB_DATA_TYPE_NHINFO)) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    uint32_t size = 0;
    // The platform data lies directly behind the next hop, whose size depends on its address
    // family. The two IP sizes are constants; other families have to ask for theirs, which can
    // fail.
    switch (FIB_NH_ADDR_PROTO(nh->type_word)) {
        case FIB_PROTOCOL_IPV4:
            size = FIB_NH_SIZE_IPV4;
            break;
        case FIB_PROTOCOL_IPV6:
            size = FIB_NH_SIZE_IPV6;
            break;
        default:
            if (const zerkno err = fib_nh_get_size(nh, &size); err != 0) {
                return err;
            }
            break;
    }
    info->pddata = reinterpret_cast<uint8_t *>(nh) + size;
    info->ifh = nh->ifh;
    return 0;
}

uint32_t fib_check_pak_sanity(uint32_t pkt_proto_id, const void *req) {
    // The first pointer stored at req must be set as well; req itself, not that pointer, is passed
    // on.
    if (req == nullptr || *static_cast<void *const *>(req) == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    return fib_proto_check_pak_sanity(proto_of_pkt_proto(pkt_proto_id), req);
}

// The caller names the protocol here. In contrast to fib_wirepath_get_pak_detail, nothing is
// classified, and details is not cleared before the protocol reader gets it.
zerkno fib_wirepath_pak_get_details(fib_protocol_type protocol, void *pak, fib_pak_details_st *details) {
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    return fib_proto_pak_get_details(protocol, pak, details);
}

void *fib_wirepath_nh_get_adj(const fib_nh_base_st *nh) {
    // The adjacency is kept as an integer in the record, hence the step through uintptr_t to turn
    // it back into a pointer.
    return nh != nullptr ? reinterpret_cast<void *>(static_cast<uintptr_t>(nh->adj)) : nullptr;
}

}  // extern "C"
