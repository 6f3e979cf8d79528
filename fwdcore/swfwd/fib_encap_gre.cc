// The GRE step of the encapsulation walk. A GRE tunnel next hop names its tunnel endpoint,
// whose prebuilt string is the whole outer header (IPv4 or IPv6, then GRE). The step turns the
// string's outer destination into the walk's next element (a destination looked up in the
// tunnel's transport table; for an IPv6 link-local destination an interface or neighbour on
// the tunnel's egress), prepares the lookup parameters, and where this stage writes headers
// puts the string in front of the packet and lets the outer protocol fix the fields that
// depend on the inner packet. A protected tunnel's packet is then offered to IPsec.
#include <cerrno>
#include <cstring>

#include "aib_types.h"
#include "db/db_common.h"
#include "diag/report.h"
#include "fib_encap.h"
#include "fib_fmt_values.h"
#include "fib_gre.h"
#include "fib_nh.h"
#include "fib_shm.h"
#include "fib_stats.h"
#include "fib_swfwd.h"
#include "fib_tep.h"
#include "plat/ipsec.h"
#include "plat/pak.h"
#include "plat/zerk.h"
#include "swfwd/fib_swfwd_internal.h"

// Debug output names the step's source "fib_encap_nh_gre".
static char fib_path_copy[] = "fwdcore/swfwd/fib_encap_nh_gre.cc";

namespace {

using fib::swfwd::is_type;
using fib::swfwd::kDltPacket;

constexpr uint32_t kDiscard = FIB_GS_discard_drop;
constexpr uint32_t kIfTypeTunnelGre = 37;
constexpr uint32_t kIdbPointToPoint = 0x20;
constexpr uint32_t kResultGlean = 3;
constexpr uint32_t kIpv6AreaPreroute = 0x80004;
constexpr uint8_t kFamilyIpv4 = 2;

// The adjacency's second server block: a u32 kind and a u32 flag word; kind 24 with flag 0x40
// marks a tunnel whose packets IPsec processes.
constexpr uint32_t kIpsecKind = 24, kIpsecFlag = 0x40;

// FRR next hop (type 10): its kind byte, its two next-hop references and its partner record,
// whose flag 0x20 says the FRR is active.
constexpr std::size_t kFrrType = 24, kFrrNhFirst = 104, kFrrNhSecond = 136, kFrrPartner = 200;
constexpr uint32_t kFrrActive = 0x20;

// Global counter of a failed destination lookup by its result, as the walk counts them.
constexpr uint32_t kResultCounter[] = {
    FIB_GS_switched,     FIB_GS_received,      FIB_GS_broadcast,         FIB_GS_no_adjacency_drop,
    FIB_GS_max_deliver,  FIB_GS_no_route_drop, FIB_GS_no_adjacency_drop, FIB_GS_unresolved_drop,
    FIB_GS_discard_drop, FIB_GS_null0_drop,    FIB_GS_no_table_drop,     FIB_GS_lisp_punt_drop,
};
constexpr uint32_t result_counter(uint32_t result) {
    return result < sizeof kResultCounter / sizeof kResultCounter[0] ? kResultCounter[result] : kDiscard;
}

constexpr uint32_t link_of(uint32_t protocol) {
    constexpr uint32_t kLink[] = {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6, FIB_PKT_PROTO_MPLS};
    return protocol < 3 ? kLink[protocol] : 0;
}

void count(uint32_t link, uint32_t index) { fib_statistics_upd_ip_glbl_stats(link, index); }

template <typename T>
T word_at(const void *obj, std::size_t off) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(obj) + off, sizeof v);
    return v;
}

bool is_link_local(const uint8_t *a) { return a[0] == 0xfe && (a[1] & 0xc0u) == 0x80u; }

const char *addr_text(const void *a, uint32_t proto) {
    return a != nullptr
               ? fib_addr_print(static_cast<const uint8_t *>(a), static_cast<fib_protocol_type>(proto))
               : "-";
}

pak_wirepath_type *pak_of(const fib_encap_args_st *args) {
    return static_cast<pak_wirepath_type *>(args->fea_lkup_param->flp_pak);
}

// True when the next hop's adjacency carries the IPsec marking.
bool ipsec_marked(const fib_nh_base_st *nh) {
    if (FIB_NH_KIND(nh->type_word) == 2 || nh->adj == 0) {
        return false;  // a special next hop keeps its type in the adjacency word
    }
    const auto *adj = reinterpret_cast<const aib_entry_st *>(nh->adj);
    const auto *block = word_at<const uint8_t *>(adj->server_block2, 0);
    if (block == nullptr) {
        return false;
    }
    return word_at<uint32_t>(block, 0) == kIpsecKind && (word_at<uint32_t>(block, 4) & kIpsecFlag) != 0;
}

// The state of one GRE encapsulation.
struct Gre {
    fib_encap_args_st *args;
    fib_encap_walk_args_st *next;
    fib_nh_base_st *nh;
    fib_lookup_param_st *param;
    const fib_pak_details_st *details;
    pak_wirepath_type *pak;
    fib_tep_st *tep = nullptr;
    uint32_t dlink = 0;  // link type of the packet as it entered

    // A failure from the header write on: the next element's result is 8.
    zerkno fail(zerkno rc) const {
        next->fewa_result = FIB_GRE_RESULT_FAILED;
        return rc;
    }
};

// ---- C. IPv6 link-local outer destination ----

zerkno link_local(Gre &g) {
    fib_encap_args_st *args = g.args;
    fib_lookup_param_st *param = g.param;
    fib_encap_walk_args_st *next = g.next;
    pak_wirepath_type *pak = g.pak;
    const uint32_t family = FIB_TEP_STR_TYPE(g.tep->type_kind);
    auto fail = [&](zerkno rc) {
        count(FIB_PKT_PROTO_IPV6, kDiscard);
        return g.fail(rc);
    };

    const ifhtype egress = g.tep->ll_egress_ifh;
    if (egress == 0) {
        SWFWD_SAY_DROP(FIB_PROTOCOL_IPV6, "Link-local GRE: egress intf is not set: info %p ",
                       static_cast<void *>(g.tep));
        return fail(FIB_GRE_ZERK_NOT_GRE);
    }
    if (args->fea_entry_pnum == FIB_PKT_PROTO_IPV6_ALT && param->flp_dir == 0) {
        void *area = nullptr;
        const int rc = pak_wirepath_hssd_get_ptr(pak, *get_ipv6_hssd_id(), &area);
        if (rc != 0 || area == nullptr) {
            // Without the area the pre-route mark cannot be set: the packet would go on unmarked.
            const zerkno code = rc != 0 ? static_cast<zerkno>(rc) : FIB_GRE_ZERK_NO_GLEAN;
            SWFWD_SAY_DROP(FIB_PROTOCOL_IPV6, "Link-local GRE: Get HSSD access failed, %s ",
                           zerk_strerror(code));
            return fail(code);
        }
        uint32_t word;
        std::memcpy(&word, area, sizeof word);
        word |= kIpv6AreaPreroute;
        std::memcpy(area, &word, sizeof word);
        pak->proto_id = FIB_PKT_PROTO_IPV6_ALT;
        SWFWD_SAY(kDltPacket, FIB_PROTOCOL_IPV6, "Link-local GRE: pak=%p set preroute flag",
                  static_cast<void *>(pak));
    }
    const fib_idb_st *idb = fib_wirepath_cl_idb_lookup(egress);
    if (idb == nullptr) {
        SWFWD_SAY_DROP(FIB_PROTOCOL_IPV6, "Link-local GRE: IDB not found, ifh=0x%x", egress);
        return fail(FIB_GRE_ZERK_NO_IDB);
    }
    const uint32_t if_type = idb->if_type;
    param->flp_input_ifh = egress;
    next->fewa_glean_ifh = egress;
    param->flp_lb_args.info.ingress_ifh = egress;

    const ifhtype dir0 = g.tep->dir0_ifh;
    if (dir0 != 0) {
        next->fewa_type = FIB_ENCAP_WALK_IDB;
        next->fewa_proto = family;
        next->fewa_ifh = param->flp_dir == 0 ? dir0 : egress;
    } else if (if_type != kIfTypeTunnelGre && param->flp_dir == 0) {
        next->fewa_type = FIB_ENCAP_WALK_IDB;
        next->fewa_proto = family;
        next->fewa_ifh = egress;
    } else {
        static const uint8_t kAnyAddr[16] = {};
        const uint8_t *addr = (idb->base.flags & kIdbPointToPoint) != 0 ? kAnyAddr : next->fewa_dst_buf;
        zerkno lrc = 0;
        fib_nh_base_st *parent = fib_wirepath_nh_cl_lookup(addr, FIB_PKT_PROTO_IPV6, 1, egress, &lrc);
        if (parent != nullptr && FIB_NH_KIND(parent->type_word) != 2 && parent->adj != 0) {
            auto *adj = reinterpret_cast<aib_entry_st *>(parent->adj);
            if (if_type == kIfTypeTunnelGre) {
                param->flp_table = nullptr;
            }
            param->flp_result_nh = parent;
            param->flp_out_ifh = egress;
            param->flp_nh_proto = adj->proto;
            pak->adjacency = adj;
            pak->output_ifh = parent->ifh;

            void *area = nullptr;
            const int rc = pak_wirepath_hssd_get_ptr(pak, fib_hssd_id, &area);
            if (rc != 0 || area == nullptr) {
                const zerkno code = rc != 0 ? static_cast<zerkno>(-rc) : FIB_GRE_ZERK_NO_GLEAN;
                SWFWD_SAY_DROP(FIB_PROTOCOL_IPV6, "Link-local GRE: setting nh cookie failed, %s ",
                               zerk_strerror(code));
                return fail(code);
            }
            static_cast<fib_hssd_st *>(area)->nh_cookie = parent;

            wirepath_idb_st *out = param->flp_dir == 1 ? platform_wirepath_idb_map(parent->ifh)
                                                       : platform_wirepath_get_fint_idb();
            if (out == nullptr) {
                // Going on would write a header for an element that names no way out.
                SWFWD_SAY_DROP(FIB_PROTOCOL_IPV6, "Failed to get wirepath idb for ifh=0x%x or FINT",
                               parent->ifh);
                return fail(FIB_GRE_ZERK_NO_GLEAN);
            }
            pak->output_idb = out;
            args->fea_user_dst = nullptr;
            next->fewa_type = FIB_ENCAP_WALK_OBJ;
            next->fewa_obj = &parent->base;
        } else if (if_type == kIfTypeTunnelGre) {
            SWFWD_SAY_DROP(FIB_PROTOCOL_IPV6, "Link-local GRE: parent GRE NH/ADJnot found, ifh=0x%x, rc=%s",
                           egress, zerk_strerror(lrc));
            return fail(FIB_GRE_ZERK_NO_PARENT);
        }
    }
    SWFWD_SAY(kDltPacket, FIB_PROTOCOL_IPV6, "Link-local GRE: pak=%p ifh=0x%x next walk type is %d",
              static_cast<void *>(pak), egress, static_cast<int>(next->fewa_type));
    return 0;
}

// ---- B.9 The outer header ----

// The EtherType of a packet protocol id (IPv4, IPv6, MPLS and their pre-route ids); 0 for
// anything else.
uint16_t payload_ethertype(uint32_t pkt_proto_id) {
    constexpr uint16_t kEthertype[] = {0x0800, 0x86dd, 0x8847, 0};  // by FIB protocol
    return kEthertype[fib::db::protocol_of_pkt_proto(pkt_proto_id)];
}

constexpr uint8_t kIpProtoGre = 47;
constexpr uint16_t kGreProtoOsi = 0x00FE;  // OSI network layer (RFC 2784 2.4)
// Flag bits of the GRE header's first byte (RFC 2784, RFC 2890).
constexpr uint8_t kGreChecksum = 0x80, kGreRouting = 0x40, kGreKey = 0x20, kGreSequence = 0x10;

// Offset of the GRE header in an outer header string (behind an IPv4 header with its options,
// or a plain IPv6 header), 0 when the string carries no GRE header.
uint32_t gre_offset(const uint8_t *hdr, uint32_t len, uint32_t outer) {
    uint32_t ip_len = 0;
    if (outer == FIB_PROTOCOL_IPV4 && len >= 20 && hdr[9] == kIpProtoGre) {
        ip_len = (hdr[0] & 0xfu) * 4u;
    } else if (outer == FIB_PROTOCOL_IPV6 && len >= 40 && hdr[6] == kIpProtoGre) {
        ip_len = 40;
    }
    return ip_len >= 20 && ip_len + 4 <= len ? ip_len : 0;
}

// Bytes of a GRE header with these flags: the first word, then checksum (also present with the
// routing bit), key and sequence number, a word each.
uint32_t gre_header_len(uint8_t flags) {
    return 4u + ((flags & (kGreChecksum | kGreRouting)) != 0 ? 4u : 0u) + ((flags & kGreKey) != 0 ? 4u : 0u) +
           ((flags & kGreSequence) != 0 ? 4u : 0u);
}

// Bytes from the packet's network start to its end: what an outer header written in front of
// the network start carries. 0 for a network start outside the packet, which the header write
// refuses.
uint32_t bytes_from_network_start(pak_wirepath_type *pak) {
    int32_t off = -1;
    if (pak_wirepath_calculate_offset(pak, pak->data_start, pak->network_start, &off) != 0 || off < 0 ||
        static_cast<uint32_t>(off) > pak->length) {
        return 0;
    }
    return pak->length - static_cast<uint32_t>(off);
}

zerkno write_header(Gre &g) {
    fib_encap_args_st *args = g.args;
    const fib_tep_encap_str_st *holder = g.tep->encap_str;
    auto fail = [&](uint32_t link, zerkno rc) {
        count(link, kDiscard);
        return g.fail(rc);
    };
    const uint8_t *str = nullptr;
    uint8_t len = 0;
    uint32_t outer = 0;
    if (const zerkno rc = fib_ti_tep_cl_get_encap_str(holder, &str, &len, &outer); rc != 0) {
        SWFWD_SAY_DROP(g.details->fib_protocol, "GRE failed to get encapsulation information, %s",
                       zerk_strerror(rc));
        return fail(args->fea_entry_pnum, rc);
    }
    // The GRE protocol type names the payload, whatever the prebuilt header says: one tunnel
    // carries IPv4, IPv6, labelled and OSI packets. The packet's protocol id still tells the
    // payload (another tunnel's outer header when nested); an OSI packet's headers were not read.
    // The header update types it again and writes the checksum of a header that has one.
    uint8_t hdr[FIB_TEP_ENCAP_STR_MAX];
    if (len > sizeof hdr) {
        SWFWD_SAY_DROP(g.details->fib_protocol, "GRE failed to get encapsulation information, %s",
                       zerk_strerror(FIB_GRE_ZERK_NOT_GRE));
        return fail(args->fea_entry_pnum, FIB_GRE_ZERK_NOT_GRE);
    }
    std::memcpy(hdr, str, len);
    if (const uint32_t gre = gre_offset(hdr, len, outer); gre != 0) {
        if (gre + gre_header_len(hdr[gre]) > len) {
            SWFWD_SAY_DROP(g.details->fib_protocol, "GRE string of %u bytes cut short of its GRE options 0x%x",
                           uint32_t{len}, uint32_t{hdr[gre]});
            count(link_of(outer), kDiscard);
            return g.fail(FIB_GRE_ZERK_NOT_GRE);
        }
        // A sequence number must grow from packet to packet for every sender of the tunnel
        // (RFC 2890 2.2); the string is the FIB manager's and no count of the library is shared
        // by every process and thread that encapsulates, so the string is refused rather than
        // its stale number sent.
        if ((hdr[gre] & kGreSequence) != 0) {
            SWFWD_SAY_DROP(g.details->fib_protocol, "GRE sequence numbers not supported, %s",
                           zerk_strerror(FIB_GRE_ZERK_SEQUENCE));
            count(link_of(outer), kDiscard);
            return g.fail(FIB_GRE_ZERK_SEQUENCE);
        }
        const uint16_t type = g.details->pkt_type4 != 0 ? kGreProtoOsi : payload_ethertype(g.pak->proto_id);
        if (type != 0) {
            hdr[gre + 2] = static_cast<uint8_t>(type >> 8);
            hdr[gre + 3] = static_cast<uint8_t>(type);
        }
    }
    // The payload is every byte behind the new header. The details' length is what the inner
    // header claims (a label stack over a non-IP payload counts only the stack), and inside
    // another tunnel's header it is not the payload at all; an outer length that says other
    // than the bytes that follow makes the far end misread or drop the packet.
    // Each family's length field has its own limit: an IPv4 total length counts the outer
    // header, an IPv6 payload length counts only what follows the fixed 40-byte header. A packet
    // past the limit is refused here, before anything is collected or written: a refused packet
    // stays as it came.
    const uint32_t payload = bytes_from_network_start(g.pak);
    const uint32_t uncounted = outer == FIB_PROTOCOL_IPV6 ? 40u : 0u;
    if (len < uncounted || payload + len - uncounted > 0xffffu) {
        SWFWD_SAY_DROP(outer, "GRE failed to update encap header, %s", zerk_strerror(EINVAL));
        return fail(link_of(outer), EINVAL);
    }
    fib_encap_add(args, hdr, len);
    uint32_t tos_on = 0, df_on = 0;
    if (const zerkno rc = fib_ti_tep_cl_get_tos_propagate(holder, &tos_on); rc != 0) {
        SWFWD_SAY_DROP(g.details->fib_protocol, "GRE failed to get TOS propagation setting, %s",
                       zerk_strerror(rc));
        return fail(args->fea_entry_pnum, rc);
    }
    if (const zerkno rc = fib_ti_tep_cl_get_df_propagate(holder, &df_on); rc != 0) {
        SWFWD_SAY_DROP(g.details->fib_protocol, "GRE failed to get DF propagation setting, %s",
                       zerk_strerror(rc));
        return fail(args->fea_entry_pnum, rc);
    }
    if (const zerkno rc = fib_encap_add_to_packet(args, static_cast<fib_protocol_type>(outer)); rc != 0) {
        return g.fail(rc);  // counted by the write
    }
    std::memset(args->fea_encap_buf, 0, sizeof args->fea_encap_buf);
    args->fea_encap_len = 0;

    fib_gre_hdr_upd_st req{};
    req.pak = g.pak;
    req.flags = static_cast<uint8_t>((tos_on != 0 ? 0x1u : 0) | (df_on != 0 ? 0x4u : 0));
    req.encap_len = len;
    if (g.details->pkt_type4 != 0) {
        // The inner headers were not read: a fixed TOS, DF set, the length from the packet.
        req.flags |= 0x2u | 0x8u;
        req.tos = 0xc0;
    } else {
        req.tos = g.details->tos;
        if ((g.details->df & 1u) != 0) {
            req.flags |= 0x8u;
        }
    }
    req.inner_len = static_cast<uint16_t>(payload);
    SWFWD_SAY(kDltPacket, outer,
              "Update GRE header based on inner payload pak %p tos_propagate %u tos %u encap_len %u plen %u",
              static_cast<void *>(g.pak), tos_on, req.tos, req.encap_len, req.inner_len);
    if (const zerkno rc = fib_proto_gre_upd_encap_hdr(static_cast<fib_protocol_type>(outer), &req); rc != 0) {
        SWFWD_SAY_DROP(outer, "GRE failed to update encap header, %s", zerk_strerror(rc));
        return fail(link_of(outer), rc);
    }
    return 0;
}

// ---- B. GRE encapsulation ----

zerkno gre_internal(fib_nh_base_st *nh, fib_encap_args_st *args, fib_encap_walk_args_st *next) {
    Gre g{args, next, nh, args->fea_lkup_param, args->fea_pak_details, pak_of(args)};
    fib_lookup_param_st *param = g.param;
    const fib_pak_details_st *details = g.details;
    g.dlink = link_of(details->fib_protocol);
    const uint32_t say = details->fib_protocol;

    // 1. The tunnel endpoint and its string.
    fib_tep_st *tep = fib_ti_tep_cl_lookup(nh);
    if (tep == nullptr || !is_type(&tep->ext.base, FIB_DATA_TYPE_TEP) ||
        (tep->encap_type != 2 && tep->encap_type != 4 && tep->encap_type != 5)) {
        count(g.dlink, kDiscard);
        SWFWD_SAY_DROP(say, "GRE failed to get TEP - %s", zerk_strerror(FIB_GRE_ZERK_NOT_GRE));
        return FIB_GRE_ZERK_NOT_GRE;
    }
    g.tep = tep;
    const fib_tep_encap_str_st *holder = tep->encap_str;
    if (holder == nullptr) {
        count(g.dlink, kDiscard);
        SWFWD_SAY_DROP(say, "GRE failed to get TES - %s", zerk_strerror(FIB_GRE_ZERK_NOT_GRE));
        return FIB_GRE_ZERK_NOT_GRE;
    }

    // 2. The outer addresses from the string.
    std::memset(next->fewa_dst_buf, 0, sizeof next->fewa_dst_buf);
    std::memset(next->fewa_src_buf, 0, sizeof next->fewa_src_buf);
    const uint32_t family = FIB_TEP_STR_TYPE(tep->type_kind);
    uint32_t src_off = 0, dst_off = 0, src_len = 0;
    if (family == FIB_PROTOCOL_IPV4) {
        src_off = 12, dst_off = 16, src_len = 4;
    } else if (family == FIB_PROTOCOL_IPV6) {
        src_off = 8, dst_off = 24, src_len = 16;
    } else {
        count(g.dlink, kDiscard);
        FIB_REPORT("GRE tunnel (ifh: 0x%x): Invalid encap protocol %u", nh->ifh, family);
        return FIB_GRE_ZERK_NOT_GRE;
    }
    if (holder->len < dst_off + src_len || holder->len > FIB_TEP_ENCAP_STR_MAX) {
        // The string is too short to hold the outer header it must be.
        count(g.dlink, kDiscard);
        SWFWD_SAY_DROP(say, "GRE failed to get TES - %s", zerk_strerror(FIB_GRE_ZERK_NOT_GRE));
        return FIB_GRE_ZERK_NOT_GRE;
    }
    next->fewa_proto = family;
    uint32_t dst_len = src_len;
    const uint8_t *dst = holder->str + dst_off;

    // 3. A caller-given outer destination.
    param->flp_table = nullptr;
    if (args->fea_user_dst != nullptr) {
        const auto *ud = static_cast<const uint8_t *>(args->fea_user_dst);
        const uint32_t proto = ud[0] == kFamilyIpv4 ? FIB_PROTOCOL_IPV4 : FIB_PROTOCOL_IPV6;
        next->fewa_proto = proto;
        dst_len = proto == FIB_PROTOCOL_IPV4 ? 4 : 16;
        dst = ud + 4;
        const auto p = static_cast<fib_protocol_type>(proto);
        param->flp_table = args->fea_user_tbl_id != 0 ? fib_cl_table_get(p, args->fea_user_tbl_id)
                                                      : fib_cl_default_table_get(p);
        SWFWD_SAY(kDltPacket, proto, "DYX-PKT-GRE: User dst: %s, tbl: 0x%x (%p(0x%x))", addr_text(dst, proto),
                  args->fea_user_tbl_id, static_cast<void *>(param->flp_table),
                  param->flp_table != nullptr ? param->flp_table->table_id : 0);
    }

    // 4. The next element: the outer destination.
    std::memcpy(next->fewa_src_buf, holder->str + src_off, src_len);
    std::memcpy(next->fewa_dst_buf, dst, dst_len);
    next->fewa_src = next->fewa_src_buf;
    next->fewa_dst = next->fewa_dst_buf;
    next->fewa_type = FIB_ENCAP_WALK_DST;
    const uint32_t nproto = next->fewa_proto;
    const bool ll = nproto == FIB_PROTOCOL_IPV6 && is_link_local(next->fewa_dst_buf);

    // 5. The table of the outer destination.
    if (param->flp_table == nullptr) {
        zerkno rc = 0;
        if (ll) {
            param->flp_input_ifh = tep->ll_egress_ifh;
            fib_prefix_st pfx{}, key{};
            uint8_t key_buf[20] = {};
            param->flp_table =
                fib_get_table(FIB_PROTOCOL_IPV6, 0, next->fewa_dst_buf, param, &pfx, &key, key_buf, &rc);
        } else {
            param->flp_table =
                fib_cl_table_get(static_cast<fib_protocol_type>(family), tep->transport_tbl_id);
            param->flp_key_set = 1;
        }
        if (rc != 0 || param->flp_table == nullptr) {
            count(g.dlink, kDiscard);
            SWFWD_SAY_DROP(say, "Table not found with src (%s) dst (%s); rc = %s ",
                           addr_text(next->fewa_src, nproto), addr_text(next->fewa_dst, nproto),
                           zerk_strerror(rc));
            return FIB_GRE_ZERK_NO_TABLE;
        }
    }

    // 6. Load-balancing information.
    fib_lba_info_st &lba = param->flp_lb_args.info;
    lba.typed_pkt = details->typed_pkt;
    lba.pkt_type4 = details->pkt_type4;
    lba.pkt_type11 = details->pkt_type11;
    if (details->pkt_type4 == 0 && fib_get_lba_cfg() == 1) {
        param->flp_class = details->precedence;
        if (const zerkno rc =
                fib_proto_pak_get_lba_info(static_cast<fib_protocol_type>(details->fib_protocol), param);
            rc != 0) {
            count(g.dlink, kDiscard);
            SWFWD_SAY_DROP(say, "Get LBA information failed, %s", zerk_strerror(rc));
            return rc;
        }
    }

    // 7. The ingress interface.
    if (const zerkno rc = fib_proto_pak_get_input_ifh(static_cast<fib_protocol_type>(details->fib_protocol),
                                                      g.pak, param->flp_dir, &lba.ingress_ifh);
        rc != 0) {
        count(g.dlink, kDiscard);
        SWFWD_SAY_DROP(say, "Get input ifh failed, %s", zerk_strerror(rc));
        return rc;
    }

    // 8. The input interface of the outer lookup.
    if (ll) {
        if (const zerkno rc = link_local(g); rc != 0) {
            return rc;
        }
    } else {
        param->flp_input_ifh = nh->ifh;
    }

    // 9. The header, where this stage writes it.
    if (fib_platform_is_single_staged() == 0 && param->flp_dir != 1) {
        return 0;
    }
    if (const zerkno rc = write_header(g); rc != 0) {
        return rc;
    }

    // 10. IPsec.
    SWFWD_SAY(kDltPacket, say, "NH: %p, type: %d, adjacency: %p, NH ifh: 0x%x, pak: %p",
              static_cast<void *>(nh), static_cast<int>(nh->type_word), reinterpret_cast<void *>(nh->adj),
              nh->ifh, static_cast<void *>(g.pak));
    if (ipsec_marked(nh) && ipv4_wirepath_ipsec_mark_tunnel_processing_required(g.pak) == 0) {
        if (const fib_table_st *tbl = param->flp_table; tbl != nullptr) {
            g.pak->vrf_id = tbl->vrf_id;
            g.pak->table_id = tbl->table_id;
            SWFWD_SAY(kDltPacket, say, "set Table ID (0x%x) for pak: %p, with  gre dst: %s, gre src: %s",
                      tbl->table_id, static_cast<void *>(g.pak), addr_text(next->fewa_dst, nproto),
                      addr_text(next->fewa_src, nproto));
        }
        if (ipv4_wirepath_ipsec_classify(g.pak) == -1) {
            next->fewa_result = FIB_GRE_RESULT_IPSEC;
            SWFWD_SAY(kDltPacket, say,
                      "Handed over to IPSec: NH: %p, type: %d, adjacency: %p, NH ifh: 0x%x, pak: %p",
                      static_cast<void *>(nh), static_cast<int>(nh->type_word),
                      reinterpret_cast<void *>(nh->adj), nh->ifh, static_cast<void *>(g.pak));
        }
    }
    return 0;
}

bool args_ok(const fib_encap_args_st *args, const fib_encap_walk_args_st *cur,
             const fib_encap_walk_args_st *next, const int *go_on) {
    const fib_lookup_param_st *param = args != nullptr ? args->fea_lkup_param : nullptr;
    if (args != nullptr && param != nullptr && cur != nullptr && next != nullptr && go_on != nullptr &&
        param->flp_pak != nullptr && args->fea_pak_details != nullptr) {
        return true;
    }
    FIB_REPORT("Invalid args: %p/%p/%p/%p/%p", static_cast<const void *>(args),
               static_cast<const void *>(param), static_cast<const void *>(cur),
               static_cast<const void *>(next), static_cast<const void *>(go_on));
    return false;
}

// The next hop a protected or backup FRR next hop leads to, or NULL.
const fib_base_st *frr_next_hop(const fib_base_st *frr) {
    const uint8_t type = word_at<uint8_t>(frr, kFrrType);
    const void *from = nullptr;
    if (type >= 2 && type <= 13 && type % 2 == 0) {
        from = frr;
    } else if (type >= 3 && type <= 13) {
        const auto *partner = word_at<const fib_base_st *>(frr, kFrrPartner);
        if (partner == nullptr) {
            return nullptr;
        }
        from = (partner->flags & kFrrActive) == 0 ? static_cast<const void *>(partner) : frr;
    } else {
        return nullptr;
    }
    auto *ref = word_at<fib_base_st *>(from, kFrrNhSecond);
    if (ref == nullptr) {
        ref = word_at<fib_base_st *>(from, kFrrNhFirst);
    }
    if (!is_type(ref, FIB_DATA_TYPE_NHINFO) && !is_type(ref, FIB_DATA_TYPE_NH_REPL)) {
        return nullptr;
    }
    const fib_base_st *nh = fib_nh_get_nh_base(ref);
    if (nh == nullptr) {
        return nullptr;
    }
    if (nh->fb_type != FIB_DATA_TYPE_NHINFO) {
        FIB_REPORT("Unexpected type %s(%d)", fib_dbg_fmt_data_type(nh->fb_type),
                   static_cast<int>(nh->fb_type));
        return nullptr;
    }
    return nh;
}

}  // namespace

extern "C" {

zerkno fib_encap_nh_gre(fib_encap_args_st *args, fib_encap_walk_args_st *cur, fib_encap_walk_args_st *next,
                        int *go_on) {
    if (!args_ok(args, cur, next, go_on)) {
        return FIB_GRE_ZERK_BAD_ARGS;
    }
    const fib_base_st *obj = cur->fewa_obj;
    if (!is_type(obj, FIB_DATA_TYPE_NHINFO)) {
        if (obj != nullptr) {
            FIB_REPORT("Unexpected type %s(%d)", fib_dbg_fmt_data_type(obj->fb_type),
                       static_cast<int>(obj->fb_type));
        }
        FIB_REPORT("NH not found or NH is not GRE: %p/%u", static_cast<const void *>(nullptr), 0u);
        return FIB_GRE_ZERK_NOT_GRE;
    }
    auto *nh = reinterpret_cast<fib_nh_base_st *>(cur->fewa_obj);
    if (FIB_NH_IFTYPE(nh->type_word) != FIB_NH_IFTYPE_GRE_TUNNEL) {
        FIB_REPORT("NH not found or NH is not GRE: %p/%u", static_cast<void *>(nh),
                   FIB_NH_IFTYPE(nh->type_word));
        return FIB_GRE_ZERK_NOT_GRE;
    }
    if (nh->ifh == args->fea_last_gre_ifh) {
        FIB_REPORT("GRE encap looping detected: ifh=0x%x", nh->ifh);
        return FIB_GRE_ZERK_LOOP;
    }
    next->fewa_gre_dst = 1;
    args->fea_last_gre_ifh = nh->ifh;
    *go_on = 1;
    const zerkno rc = gre_internal(nh, args, next);
    if (rc == 0 && next->fewa_result != FIB_GRE_RESULT_IPSEC) {
        return 0;
    }
    *go_on = 0;
    return rc;
}

zerkno fib_encap_nh_gre_glean_setup(fib_encap_args_st *args, fib_encap_walk_args_st *cur,
                                    fib_encap_walk_args_st *next, int *go_on) {
    if (!args_ok(args, cur, next, go_on)) {
        return FIB_GRE_ZERK_BAD_ARGS;
    }
    fib_lookup_param_st *param = args->fea_lkup_param;
    pak_wirepath_type *pak = pak_of(args);
    const uint32_t proto = cur->fewa_proto;
    const uint32_t link = link_of(proto);
    const uint32_t result = next->fewa_result;

    if (cur->fewa_glean_ifh != 0) {
        param->flp_out_ifh = cur->fewa_glean_ifh;
    }
    param->flp_single_staged = static_cast<uint32_t>(fib_platform_is_single_staged());
    uint32_t set_up = 0;
    const zerkno rc =
        fib_proto_gre_no_adj_handler(static_cast<fib_protocol_type>(proto), param, result, &set_up);
    param->flp_single_staged = 0;
    if (rc != 0) {
        count(link, result_counter(result));
        SWFWD_SAY_DROP(proto, "GRE NO ADJ handler failed, %s", zerk_strerror(rc));
        return rc;
    }
    if (set_up == 0) {
        count(link, result_counter(result));
        SWFWD_SAY_DROP(proto, "Destination lookup failed, %s", zerk_strerror(0));
        return FIB_GRE_ZERK_NO_GLEAN;
    }
    if (result == kResultGlean) {
        fib_nh_base_st *nh = nullptr;
        const zerkno crc = fib_get_nh_cookie_from_pak(pak, &nh);
        if (crc == 0 && nh != nullptr) {
            next->fewa_type = FIB_ENCAP_WALK_OBJ;
            next->fewa_obj = &nh->base;
            *go_on = 1;
            return 0;
        }
        count(link, result_counter(result));
        SWFWD_SAY_DROP(proto, "NO ADJ - failed to get NH Cookie, %s", zerk_strerror(crc));
        // An empty cookie is a failure like the set-up's: the packet is not sent.
        return crc != 0 ? crc : FIB_GRE_ZERK_NO_GLEAN;
    }
    if (pak->output_idb == nullptr) {
        count(link, kDiscard);
        SWFWD_SAY_DROP(proto, "Failed to get wirepath node");
        return FIB_GRE_ZERK_NO_GLEAN;
    }
    if (const zerkno lrc = fib_encap_nh_l2(args, static_cast<fib_protocol_type>(proto), pak->proto_id);
        lrc != 0) {
        return lrc;
    }
    next->fewa_result = 0;
    return 0;
}

uint32_t fib_encap_nh_gre_is_nested(fib_protocol_type protocol, const fib_lookup_param_st *param,
                                    const fib_base_st *elem) {
    if (param == nullptr || elem == nullptr) {
        return 0;
    }
    const fib_base_st *nh = nullptr;
    if (elem->fb_type == FIB_DATA_TYPE_NHINFO) {
        nh = elem;
    } else if (elem->fb_type == FIB_DATA_TYPE_FRR_NHINFO) {
        nh = frr_next_hop(elem);
    } else {
        SWFWD_SAY(kDltPacket, protocol, "Unsupported NH (%p) type: %d", static_cast<const void *>(elem),
                  static_cast<int>(elem->fb_type));
    }
    if (nh == nullptr) {
        return 0;
    }
    const auto *base = reinterpret_cast<const fib_nh_base_st *>(nh);
    return param->flp_key_set != 0 && FIB_NH_IFTYPE(base->type_word) == FIB_NH_IFTYPE_GRE_TUNNEL ? 1u : 0u;
}

}  // extern "C"
