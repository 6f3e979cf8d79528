// SRv6 packet operations: the endpoint stage for a local SID, then the transit stage, which
// checks the egress MTU and, level by level, inserts an SRH into the packet's own IPv6 header
// or encapsulates the packet in a new IPv6 header with an SRH; and the punt and drop exits.
//
// Headers are built in the caller's fea_encap_buf (IPv6 header at byte 0, SRH from byte 40)
// and written in front of the packet at the end of each level.
#include <algorithm>
#include <cstring>

#include "fib_encap.h"
#include "fib_fmt_obj.h"
#include "fib_proto_ops.h"
#include "fib_srv6.h"
#include "fib_srv6_end.h"
#include "fib_stats.h"
#include "fib_swfwd.h"
#include "plat/ip_sw.h"
#include "plat/pak.h"
#include "plat/srv6_pkt_util.h"
#include "plat/srv6_sid.h"
#include "plat/zerk.h"
#include "swfwd/fib_srv6_encap_internal.h"
#include "swfwd/fib_swfwd_internal.h"

// Debug output names the source "fib_encap_srv6".
static char fib_path_copy[] = "fwdcore/swfwd/fib_encap_srv6.cc";

namespace {

using fib::swfwd::kDltPacket;
using fib::swfwd::srv6::link_of;
using fib::swfwd::srv6::move_bytes;
using fib::swfwd::srv6::srv6_global;

constexpr uint32_t kIpv6Hdr = 40;
// Room given to the SRH encoder behind the IPv6 header in fea_encap_buf, and the size of the stack
// copy in write_behind_hop_by_hop(). The two must stay equal, or that copy could overrun.
constexpr uint32_t kSrhRoom = 216;
constexpr uint8_t kNhHopByHop = 0, kNhRouting = 43, kNhIpv4 = 4, kNhIpv6 = 41, kNhEthernet = 143;
constexpr uint8_t kDefaultHopLimit = 64;
// 40 bytes of IPv6 header plus 24 bytes of SRH with one SID (8 fixed bytes and one 16-byte
// address).
constexpr uint32_t kTooBigHeadroom = 64;  // outer IPv6 header and a small SRH

const char *rc_text(zerkno rc) { return zerk_strerror(rc); }

const char *sid_text(const uint8_t *sid) { return fib_addr_print(sid, FIB_PROTOCOL_IPV6); }

// Debug protocol of the packet details (the debug output names anything above 3 itself).
fib_protocol_type say_of(const fib_pak_details_st *d) {
    return d != nullptr ? d->fib_protocol : FIB_PROTOCOL_COMMON;
}

// link_of() gives 0 for protocols other than IPv4 and IPv6, and a packet of such a protocol leaves
// the global counters alone.
void count(const fib_pak_details_st *d, uint32_t index) {
    if (const uint32_t link = link_of(d != nullptr ? d->fib_protocol : FIB_PROTOCOL_COMMON); link != 0) {
        fib_statistics_upd_ip_glbl_stats(link, index);
    }
}

// The input interface's node for the packet's protocol, or null.
wirepath_node_st *input_node(pak_wirepath_type *pak, uint32_t pnum) {
    wirepath_idb_st *in = pak->input_idb;
    if (in == nullptr || in->nodes == nullptr || pnum >= WIREPATH_PROTO_MAX) {
        return nullptr;
    }
    // The index comes from a per-protocol table and may be negative, so both ends of its range are
    // checked before it selects a node.
    const int idx = in->node_index[pnum];
    return idx >= 0 && idx < WIREPATH_NODE_MAX ? &in->nodes[idx] : nullptr;
}

// The exit of a punt (reason not 0) or a drop (reason 0).
zerkno punt_exit(pak_wirepath_type *pak, fib_encap_args_st *args, uint32_t reason, zerkno code,
                 uint32_t *punted) {
    // Without a place to report the punt, nothing is handed over or counted; the caller just gets
    // the code back.
    if (punted == nullptr) {
        return code;
    }
    const fib_pak_details_st *d = args->fea_pak_details;
    *punted = 1;
    switch (reason) {
        // A drop clears the flag set above and is only counted; the packet itself is not handed to
        // anyone here.
        case FIB_SRV6_PUNT_NONE:
            *punted = 0;
            count(d, FIB_GS_discard_drop);
            break;
        case FIB_SRV6_PUNT_TTL:
            if (d != nullptr && d->fib_protocol == FIB_PROTOCOL_IPV6) {
                // ICMPv6 type 3 code 0 is Time Exceeded, hop limit exceeded in transit. Packets
                // that are not IPv6, and those without details, take the IPv4 path.
                ipv6_sw_pass_for_icmp(pak, 3, 0, 0);
            } else {
                ipv4_fib_punt_ttl(pak);
            }
            count(d, FIB_GS_ttl_expired);
            break;
        case FIB_SRV6_PUNT_FOR_US:
            ipv6_sw_deliver(pak);
            count(d, FIB_GS_received);
            break;
        case FIB_SRV6_PUNT_PARAM_PROBLEM:
            // ICMPv6 type 4 is Parameter Problem; its code and the pointer to the offending byte
            // are read from the packet details.
            ipv6_sw_pass_for_icmp(pak, 4, d != nullptr ? d->srh_pp_code : 0,
                                  d != nullptr ? d->srh_pp_ptr : 0);
            count(d, FIB_GS_bad_header);
            break;
        case FIB_SRV6_PUNT_FRAGMENTED:
            ipv6_sw_punt_for_ext_hdr(pak, pak != nullptr ? input_node(pak, args->fea_entry_pnum) : nullptr);
            count(d, FIB_GS_fragmented);
            break;
        default:
            break;
    }
    SWFWD_SAY(kDltPacket, say_of(d), "DYX-PKT-PUNT-SRv6: punted pak (%p), reason=%u",
              static_cast<void *>(pak), reason);
    return code;
}

// The transit stage of one packet.
struct Transit {
    pak_wirepath_type *pak;
    fib_encap_args_st *args;
    // Read and also written: encapsulate() stores a merged carrier back into addrs.
    fib_encap_srv6_data_st *data;
    // Kept in step with the packet: each level adjusts length for the bytes it adds or strips, and
    // encapsulate() sets the protocol to IPv6, so the next level works on the packet as the last
    // one left it.
    fib_pak_details_st *d;
    // Reported by the endpoint stage. When set, insert() does not pass the packet's present
    // destination address to the SRH encoder.
    bool binding_sid;

    // The SRH is encoded here first, at its final place, and the IPv6 header is added at byte 0
    // afterwards. This works only while fea_encap_len is 0 at the start of a level.
    uint8_t *srh_buf() { return args->fea_encap_buf + kIpv6Hdr; }

    // Punts a packet that will not fit the egress once encapsulated; true when it was punted.
    bool too_big() {
        fib_idb_ext_base_st *ext =
            pak->output_ifh != 0 ? fib_lookup_idb_ext(pak->output_ifh, FIB_PROTOCOL_IPV6) : nullptr;
        // The MTU stays 0 when there is no output interface or no IPv6 extension for it, and the
        // size check below then lets the packet through.
        const uint32_t mtu = ext != nullptr ? reinterpret_cast<const fib_idb_ext_st *>(ext)->mtu : 0;
        const uint32_t net = static_cast<uint32_t>(pak->network_start - pak->data_start);
        const auto iplen = static_cast<uint16_t>(pak->length > net ? pak->length - net : 0);
        SWFWD_SAY(kDltPacket, say_of(d),
                  "DYX-PKT-SRv6: pak (%p), egress_mtu = %u, iplen = %u, ifh_out = %#x, idb_out = %p",
                  static_cast<void *>(pak), mtu, uint32_t{iplen}, pak->output_ifh,
                  static_cast<void *>(pak->output_idb));
        // With an MTU of 1500, a packet of 1436 bytes passes (1436 + 64 = 1500), while one of 1437
        // bytes is punted and told a path MTU of 1436. The headroom is fixed and does not depend
        // on the SIDs that will be added.
        if (mtu == 0 || uint32_t{iplen} + kTooBigHeadroom <= mtu) {
            return false;
        }
        const uint32_t pmtu = mtu > kTooBigHeadroom ? mtu - kTooBigHeadroom : 0;
        if (pak->proto_id == FIB_PKT_PROTO_IPV6) {
            SWFWD_SAY(
                kDltPacket, say_of(d),
                "DYX-PKT-PUNT-SRv6: punted IPv6 pak (%p), for ICMPv6 Pkt Too Big, mtu=%u, iplen=%u, pmtu=%u",
                static_cast<void *>(pak), mtu, uint32_t{iplen}, pmtu);
            // run() returns 0 for a punted packet and the caller's punted flag is not touched, so
            // this field is what marks the packet as no longer to be rewritten.
            args->fea_no_rewrite = 1;
            // ICMPv6 type 2 code 0 is Packet Too Big, which carries the path MTU the sender should
            // use.
            ipv6_sw_pass_for_icmp(pak, 2, 0, pmtu);
            return true;
        }
        if (pak->proto_id == FIB_PKT_PROTO_IPV4) {
            void *area = nullptr;
            // The MTU and the punt reason travel in this per-packet area. Without it the IPv4
            // packet is not punted and goes on to be encapsulated.
            if (pak_wirepath_hssd_get_ptr(pak, *get_ipv4_hssd_id(), &area) != 0 || area == nullptr) {
                return false;
            }
            auto *a = static_cast<uint8_t *>(area);
            const auto mtu16 = static_cast<uint16_t>(pmtu);
            const uint32_t why = 0x03040001;
            std::memcpy(a + 16, &mtu16, sizeof mtu16);
            a[5] |= 0x04;
            std::memcpy(a + 8, &why, sizeof why);
            SWFWD_SAY(kDltPacket, say_of(d),
                      "DYX-PKT-PUNT-SRv6: punted IPv4 pak (%p), for ICMPv4 Pkt Too Big, mtu=%u, iplen=%u, "
                      "pmtu = %u",
                      static_cast<void *>(pak), mtu, uint32_t{iplen}, pmtu);
            args->fea_no_rewrite = 1;
            ip_punt(pak);
            return true;
        }
        // Packets that are neither IPv6 nor IPv4 have no too-big message here and go on whatever
        // their size.
        return false;
    }

    // The SIDs of the header of level *lvl; false when the record names more than it holds.
    bool collect(uint8_t *a, uint8_t *lvl, uint8_t *count, uint32_t *reduced) {
        // Saved first, because the call moves *a past the SIDs it takes.
        const uint8_t a0 = *a;
        *count = fib_encap_srv6_collect_addrs(data, a, lvl, reduced);
        // The sum is taken in 32 bits so that it cannot wrap. With room for 10 SIDs, a start of 7
        // and a count of 4 give 11 and are refused before any address is read.
        return uint32_t{a0} + *count <= FIB_SRV6_MAX_ADDRS;
    }

    // The buffer (IPv6 header, then the SRH of `srh_len` bytes) is written in front of the
    // packet's Hop-by-Hop header of `hbh_len` bytes, which then moves up to the IPv6 header with
    // the SRH behind it: the Hop-by-Hop header must stay first.
    zerkno write_behind_hop_by_hop(uint32_t hbh_len, uint32_t srh_len) {
        // A copy is needed because the encap buffer is cleared below, before the SRH is written to
        // the packet for the second time.
        uint8_t srh[kSrhRoom];
        std::memcpy(srh, srh_buf(), srh_len);
        if (const zerkno rc = fib_encap_add_to_packet(args, FIB_PROTOCOL_IPV6); rc != 0) {
            return rc;
        }
        // The headers are already in the packet; a length of 0 keeps run() from writing them
        // again.
        args->fea_encap_len = 0;
        std::memset(args->fea_encap_buf, 0, sizeof args->fea_encap_buf);
        uint32_t ip = 0;
        // The write in front of the packet moved its start, so the offset of the IPv6 header is
        // worked out anew.
        if (const zerkno rc = fib_encap_srv6_get_ipv6_hdr(pak, nullptr, &ip); rc != 0) {
            return rc;
        }
        const uint32_t hbh = ip + kIpv6Hdr;
        // With an 8-byte Hop-by-Hop header and a 24-byte SRH, the packet now holds IPv6 at 0, SRH
        // at 40 and Hop-by-Hop at 64. The 8 bytes move to 40, the SRH goes to 48, and the first
        // byte at 40 becomes 43 so that the chain leads to the SRH, which already carries the old
        // next header. The move must come before the SRH is written, since that write may cover
        // the old place.
        if (!move_bytes(pak, hbh + srh_len, hbh, hbh_len) ||
            pak_wirepath_write(pak, hbh + hbh_len, srh, srh_len) != static_cast<int>(srh_len) ||
            pak_wirepath_uint8_put(pak, hbh, kNhRouting) != 1) {
            SWFWD_SAY_DROP(say_of(d), "DYX-PKT-DROP-SRv6: Cannot move the Hop-by-Hop header of pak (%p)",
                           static_cast<void *>(pak));
            return FIB_SRV6_ZERK_PAK_WRITE;
        }
        return 0;
    }

    // Works on a copy of the IPv6 header: the SRH is encoded in the buffer, the old header is
    // trimmed off the packet, and the changed copy is put in front of the SRH. The packet is not
    // modified until the trim, so every check stands before it. On success *a is past the SIDs
    // used and *lvl is the last level taken in.
    zerkno insert(uint8_t *a, uint8_t *lvl) {
        if (d->fib_protocol != FIB_PROTOCOL_IPV6) {
            return FIB_SRV6_ZERK_BAD_ARG;
        }
        const uint8_t a0 = *a;
        uint8_t count = 0;
        uint32_t reduced = 0;
        if (!collect(a, lvl, &count, &reduced)) {
            return FIB_SRV6_ZERK_UNSUPPORTED;
        }
        // Levels without SIDs leave the packet as it is.
        if (count == 0) {
            return 0;
        }
        uint8_t hdr[kIpv6Hdr];
        uint32_t off = 0;
        if (const zerkno rc = fib_encap_srv6_get_ipv6_hdr(pak, hdr, &off); rc != 0) {
            SWFWD_SAY_DROP(say_of(d), "DYX-PKT-DROP-SRv6: Error getting IPv6 header rc=%s", rc_text(rc));
            return rc;
        }
        // The new payload length is the packet's own grown by the SRH: a packet whose payload
        // length claims more than its bytes would leave with a length that matches nothing.
        const uint32_t payload = uint32_t{hdr[4]} << 8 | hdr[5];
        const uint32_t held = pak->length > off + kIpv6Hdr ? pak->length - off - kIpv6Hdr : 0;
        // Bytes beyond the payload length, such as link padding, are accepted; only a shortfall is
        // refused.
        if (payload > held) {
            SWFWD_SAY_DROP(say_of(d), "DYX-PKT-DROP-SRv6: payload length %u of pak (%p) exceeds its %u bytes",
                           payload, static_cast<void *>(pak), held);
            return FIB_SRV6_ZERK_BAD_ARG;
        }
        // A leading Hop-by-Hop header stays first: the SRH goes behind it and takes its next header.
        uint8_t srh_next = hdr[6];
        uint32_t hbh_len = 0;
        if (hdr[6] == kNhHopByHop) {
            uint8_t e[2];
            if (pak_wirepath_read(pak, off + kIpv6Hdr, e, sizeof e) != static_cast<int>(sizeof e) ||
                (e[1] + 1u) * 8u > payload) {
                SWFWD_SAY_DROP(say_of(d),
                               "DYX-PKT-DROP-SRv6: Hop-by-Hop header of pak (%p) runs past its payload",
                               static_cast<void *>(pak));
                return FIB_SRV6_ZERK_BAD_ARG;
            }
            // The first byte is the next header and the second the length in units of 8 bytes, not
            // counting the first unit: a value of 0 means 8 bytes, 1 means 16.
            srh_next = e[0];
            hbh_len = (e[1] + 1u) * 8u;
        }
        const uint32_t srh_len =
            srv6_pkt_util_srh_encode(srh_buf(), kSrhRoom, srh_next, 0, 0, count, data->addrs[a0], reduced,
                                     binding_sid ? nullptr : hdr + 24, nullptr, 0);
        // An encoder result of 0 is a failure. The last test keeps the sum within the 16-bit
        // payload length: 65,520 bytes plus an SRH of 24 would be 65,544 and is refused.
        if (srh_len == 0 || srh_len + kIpv6Hdr > FIB_ENCAP_BUF_MAX || payload + srh_len > 0xffffu) {
            SWFWD_SAY_DROP(say_of(d), "DYX-PKT-DROP-SRv6: Error encoding SRH");
            return FIB_SRV6_ZERK_BAD_ARG;
        }
        // Takes off everything up to the end of the old IPv6 header, along with any bytes in front
        // of it. From here on the header exists only in hdr.
        if (const zerkno rc = fib_encap_srv6_trim_headers(pak, d, off + kIpv6Hdr); rc != 0) {
            return rc;
        }
        // The field is stored high byte first: 100 bytes of payload and an SRH of 24 make 124,
        // written as 0x00 0x7c.
        const uint32_t plen = payload + srh_len;
        hdr[4] = static_cast<uint8_t>(plen >> 8);
        hdr[5] = static_cast<uint8_t>(plen);
        hdr[6] = hbh_len != 0 ? kNhHopByHop : kNhRouting;
        // The SIDs are stored in SRH order, with the last one visited first. With a0 = 0 and three
        // SIDs, the packet therefore goes to addrs[2].
        std::memcpy(hdr + 24, data->addrs[a0 + count - 1], 16);
        fib_encap_add(args, hdr, sizeof hdr);
        // The SRH already lies behind the 40 header bytes, so only the length has to grow to
        // include it.
        args->fea_encap_len = static_cast<uint8_t>(args->fea_encap_len + srh_len);
        // Only the SRH counts as growth, because the IPv6 header replaces the one that was
        // trimmed.
        d->length = static_cast<uint16_t>(d->length + srh_len);
        SWFWD_SAY(kDltPacket, say_of(d),
                  "DYX-PKT-SRv6: Got encap string for pak (%p), size=%u, Insert operation: new DA=%s, "
                  "num_addrs=%u, "
                  "is_reduced=%u",
                  static_cast<void *>(pak), uint32_t{args->fea_encap_len}, sid_text(hdr + 24),
                  uint32_t{count}, reduced);
        return hbh_len != 0 ? write_behind_hop_by_hop(hbh_len, srh_len) : 0;
    }

    // Bytes from the packet's network start to its end, 0 when the start lies outside it.
    uint32_t bytes_from_network_start() const {
        int32_t off = -1;
        if (pak_wirepath_calculate_offset(pak, pak->data_start, pak->network_start, &off) != 0 || off < 0 ||
            static_cast<uint32_t>(off) > pak->length) {
            return 0;
        }
        return pak->length - static_cast<uint32_t>(off);
    }

    // Removes `strip` bytes in front of the payload (the IPv6 header of transit codes 6 and 7).
    zerkno strip_front(uint32_t strip) {
        if (strip == 0) {
            return 0;
        }
        const uint32_t net = static_cast<uint32_t>(pak->network_start - pak->data_start);
        // The network start moves along only while it still lands inside the packet.
        if (net + strip < pak->length) {
            pak->network_start += strip;
            pak->network_offset = net + strip;
        }
        if (pak_wirepath_trim_head(pak, strip) != 0) {
            return FIB_SRV6_ZERK_PAK_WRITE;
        }
        d->length = static_cast<uint16_t>(d->length - strip);
        return 0;
    }

    // `strip` bytes in front of the payload (the IPv6 header of transit codes 6 and 7) go once
    // the new headers are known to fit.
    zerkno encapsulate(uint8_t *a, uint8_t *lvl, uint32_t strip = 0) {
        // Both positions are saved because collect() advances them, and the merge test and the
        // address lookups below need the first level and the first SID.
        const uint8_t L = *lvl;
        const uint8_t a0 = *a;
        uint8_t count = 0;
        uint32_t reduced = 0;
        if (!collect(a, lvl, &count, &reduced)) {
            return FIB_SRV6_ZERK_UNSUPPORTED;
        }
        // Codes 6 and 7 still lose their 40 bytes when there is no SID to encapsulate with.
        if (count == 0) {
            return strip_front(strip);
        }
        const uint8_t inner = data->transit_oper[0] == 7             ? kNhEthernet
                              : d->fib_protocol == FIB_PROTOCOL_IPV4 ? kNhIpv4
                                                                     : kNhIpv6;
        // Overlay and underlay carriers in one address. Only when the next level shares this
        // header: with a header of its own, this one would be left without an address.
        if (count >= 2 && L + 1u < FIB_SRV6_MAX_LVLS && data->num_addrs[L] == 1 &&
            data->num_addrs[L + 1] == 1) {
            uint8_t merged[16];
            if (srv6_pkt_util_usid_try_carrier_addr_merge(data->addrs[a0 + 1], data->sid_fmt[L + 1],
                                                          data->addrs[a0], data->sid_fmt[L], merged) != 0) {
                std::memcpy(data->addrs[a0], merged, sizeof merged);
                --count;
                SWFWD_SAY(kDltPacket, say_of(d),
                          "DYX-PKT-SRv6: overlay and underlay merge is done: merged addr=%s",
                          sid_text(data->addrs[a0]));
            }
        }
        uint32_t srh_len = 0;
        uint8_t outer_nh = inner;
        // A single SID in reduced form needs no SRH: the outer destination address carries it, and
        // the outer next header stays that of the inner packet. Without the reduced form, even one
        // SID gets an SRH.
        if (count > 1 || reduced == 0) {
            srh_len = srv6_pkt_util_srh_encode(srh_buf(), kSrhRoom, inner, 0, 0, count, data->addrs[a0],
                                               reduced, nullptr, nullptr, 0);
            if (srh_len == 0 || srh_len + kIpv6Hdr > FIB_ENCAP_BUF_MAX) {
                SWFWD_SAY_DROP(say_of(d), "DYX-PKT-DROP-SRv6: Error encoding SRH");
                return FIB_SRV6_ZERK_BAD_ARG;
            }
            outer_nh = kNhRouting;
        }
        // The outer payload length holds at most 65,535 bytes: the SRH and what follows it (what
        // the inner header claims or the bytes there are, whichever is more; above the first
        // level, the packet of the level before). A packet past that is refused before anything
        // is stripped, collected or written.
        const uint32_t behind = std::max<uint32_t>(d->length, bytes_from_network_start());
        // For example, 1040 bytes with 40 to strip leave 1000 to go behind the SRH.
        const uint32_t inner_len = behind > strip ? behind - strip : 0;
        if (inner_len + srh_len > 0xffffu) {
            SWFWD_SAY_DROP(say_of(d), "DYX-PKT-DROP-SRv6: pak (%p) of %u bytes too long for an SRv6 encapsulation",
                           static_cast<void *>(pak), inner_len);
            return FIB_SRV6_ZERK_BAD_ARG;
        }
        if (const zerkno rc = strip_front(strip); rc != 0) {
            return rc;
        }
        // Without the global object the outer header gets traffic class 0 and hop limit 64.
        const fib_srv6_global_st *gbl = srv6_global();
        uint8_t tc = 0;
        if (gbl != nullptr) {
            // A packet with no input interface keeps its own traffic class whatever the flags say.
            // For others, propagation wins over the default flag, and the configured value is used
            // only when neither flag is set.
            if (pak->input_ifh == 0 || (gbl->tc_flags & FIB_SRV6_GBL_PROPAGATE) != 0) {
                tc = d->tos;
            } else if ((gbl->tc_flags & FIB_SRV6_GBL_USE_DEFAULT) == 0) {
                tc = gbl->tc;
            }
        }
        SWFWD_SAY(kDltPacket, say_of(d), "DYX-PKT-SRv6: SRv6 encap for pak %p, get tos=%u",
                  static_cast<void *>(pak), uint32_t{tc});
        uint8_t hl = kDefaultHopLimit;
        if (gbl != nullptr) {
            // Same order of choice as for the traffic class, but with no exception for packets
            // without an input interface. A configured hop limit of 0 counts as not set and leaves
            // 64.
            if ((gbl->hop_limit_flags & FIB_SRV6_GBL_PROPAGATE) != 0) {
                hl = d->ttl;
            } else if ((gbl->hop_limit_flags & FIB_SRV6_GBL_USE_DEFAULT) == 0 && gbl->hop_limit != 0) {
                hl = gbl->hop_limit;
            }
        }
        SWFWD_SAY(kDltPacket, say_of(d), "DYX-PKT-SRv6: SRv6 encap for pak %p, get ttl=%u",
                  static_cast<void *>(pak), uint32_t{hl});
        uint8_t hdr[kIpv6Hdr];
        const uint8_t *dst = data->addrs[a0 + count - 1];
        // d->length is read after the strip and before it grows below. An inner packet of 1000
        // bytes with an SRH of 24 gives a payload length of 1024, and d->length then becomes 1064,
        // the size the next level wraps.
        ipv6_init_header(hdr, tc, data->flow_label, static_cast<uint16_t>(d->length + srh_len), outer_nh, hl,
                         data->src_addr, dst);
        fib_encap_add(args, hdr, sizeof hdr);
        args->fea_encap_len = static_cast<uint8_t>(args->fea_encap_len + srh_len);
        d->length = static_cast<uint16_t>(d->length + srh_len + kIpv6Hdr);
        // The packet now starts with an IPv6 header, so later levels and the counters treat it as
        // IPv6 even if it arrived as IPv4.
        d->fib_protocol = FIB_PROTOCOL_IPV6;
        SWFWD_SAY(
            kDltPacket, say_of(d),
            "DYX-PKT-SRv6: Got encap string for pak (%p), size=%u, Encap operation: new DA=%s, num_addrs=%u, "
            "is_reduced=%u",
            static_cast<void *>(pak), uint32_t{args->fea_encap_len}, sid_text(dst), uint32_t{count}, reduced);
        return 0;
    }

    // Transit codes 6 and 7: the 40 bytes in front of the payload go before encapsulating.
    zerkno trim_and_encapsulate(uint8_t *a, uint8_t *lvl) {
        // At least one byte must remain after the strip, and d->length is unsigned, so a value
        // under 40 would wrap when the strip is subtracted.
        if (pak->length <= kIpv6Hdr || d->length < kIpv6Hdr) {
            return FIB_SRV6_ZERK_BAD_ARG;
        }
        return encapsulate(a, lvl, kIpv6Hdr);
    }

    // Walks the levels upward, with `a` as the index of the next unused SID. The handlers move lvl
    // to the last level they took in, so the loop resumes behind it. With codes 5, 2, 4, level 0
    // also takes the SIDs of level 1, and level 2 then adds an outer header of its own.
    zerkno run() {
        const uint32_t levels = data->num_lvl_with_srv6_encap_lvls < FIB_SRV6_MAX_LVLS
                                    ? data->num_lvl_with_srv6_encap_lvls
                                    : FIB_SRV6_MAX_LVLS;
        // Packets without an input interface skip the MTU check. A packet punted here returns 0,
        // not an error.
        if (pak->input_ifh != 0 && levels != 0 && too_big()) {
            return 0;
        }
        uint8_t a = 0;
        for (uint8_t lvl = 0; lvl < levels; ++lvl) {
            const uint32_t code = data->transit_oper[lvl];
            // Kept for the drop message, since a handler may have moved lvl on before it failed.
            const uint8_t first = lvl;
            zerkno rc = 0;
            switch (code) {
                case 0:
                case 1:
                    // Continues the level loop, not the switch: nothing is written and `a` stays
                    // where it is.
                    continue;
                case 2:
                case 3:
                    rc = insert(&a, &lvl);
                    break;
                case 4:
                case 5:
                    rc = encapsulate(&a, &lvl);
                    break;
                case 6:
                case 7:
                    rc = trim_and_encapsulate(&a, &lvl);
                    break;
                default:
                    rc = FIB_SRV6_ZERK_UNSUPPORTED;
                    break;
            }
            if (rc != 0) {
                SWFWD_SAY_DROP(say_of(d),
                               "DYX-PKT-DROP-SRv6: Error in updating pak (%p):oper=%s, lvl=%u, rc=%s",
                               static_cast<void *>(pak), fib_dbg_fmt_srv6_transit_oper(code), uint32_t{first},
                               rc_text(rc));
                // Counted here because fib_encap_srv6_process() returns this error directly,
                // without going through punt_exit().
                count(d, FIB_GS_encapsulation_failed_drop);
                return rc;
            }
            // The length is 0 when the level had no SIDs or when write_behind_hop_by_hop() has
            // already written the headers.
            if (args->fea_encap_len != 0) {
                if (const zerkno wr = fib_encap_add_to_packet(args, FIB_PROTOCOL_IPV6); wr != 0) {
                    return wr;
                }
                // The next level builds its headers from byte 0 again, so what this one left
                // behind must be gone.
                args->fea_encap_len = 0;
                std::memset(args->fea_encap_buf, 0, sizeof args->fea_encap_buf);
            }
        }
        return 0;
    }
};

}  // namespace

extern "C" {

// Gives the offset of the network start from the start of the data and, when hdr is not null,
// copies the 40 header bytes there. The offset is set before the read, so it is filled in even
// when the read fails.
zerkno fib_encap_srv6_get_ipv6_hdr(pak_wirepath_type *pak, uint8_t *hdr, uint32_t *offset) {
    if (pak == nullptr || offset == nullptr) {
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    int32_t off = -1;
    if (pak_wirepath_calculate_offset(pak, pak->data_start, pak->network_start, &off) != 0 || off < 0) {
        SWFWD_SAY_MON(fib::swfwd::kDltDrops, FIB_PROTOCOL_IPV6,
                      "IPv6 header calculate offset failed net_start %p data_start %p off %d",
                      static_cast<void *>(pak->network_start), static_cast<void *>(pak->data_start),
                      static_cast<int>(off));
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    *offset = static_cast<uint32_t>(off);
    if (hdr != nullptr && pak_wirepath_read(pak, *offset, hdr, kIpv6Hdr) != static_cast<int>(kIpv6Hdr)) {
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    return 0;
}

zerkno fib_encap_srv6_trim_headers(pak_wirepath_type *pak, fib_pak_details_st *details, uint32_t size) {
    if (pak == nullptr) {
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    // A size equal to the packet length is refused too: at least one byte has to remain.
    if (size >= pak->length) {
        SWFWD_SAY_DROP(
            say_of(details),
            "DYX-PKT-DROP-SRv6: the size of headers to be removed(%u) is bigger than the packet size(%u)",
            size, pak->length);
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    if (pak_wirepath_trim_head(pak, size) != 0) {
        SWFWD_SAY_DROP(say_of(details), "DYX-PKT-DROP-SRv6: trim head failed data_size %u off %u",
                       pak->length, size);
        return FIB_SRV6_ZERK_PAK_WRITE;
    }
    // The network start now points at the first byte behind the trimmed headers, until new headers
    // are written in front.
    pak->network_start = pak->data_start;
    pak->network_offset = 0;
    return 0;
}

// Adds up the SIDs that share one header, starting at level *lvl, and moves *addr_idx and *lvl
// past them. With code 4 and one SID at level 0 and code 3 and two SIDs at level 1, it returns 3,
// sets *reduced to 1, *lvl to 1 and *addr_idx from 0 to 3.
uint8_t fib_encap_srv6_collect_addrs(fib_encap_srv6_data_st *data, uint8_t *addr_idx, uint8_t *lvl,
                                     uint32_t *reduced) {
    // Returns 0 with the outputs untouched, which callers take as no SIDs.
    if (data == nullptr || addr_idx == nullptr || lvl == nullptr || reduced == nullptr ||
        *lvl >= FIB_SRV6_MAX_LVLS) {
        return 0;
    }
    const uint32_t levels = data->num_lvl_with_srv6_encap_lvls;
    const uint32_t L = *lvl;
    uint32_t count = data->num_addrs[L];
    const uint32_t code = data->transit_oper[L];
    *reduced = code == 3 || code == 5 || code == 7 ? 1 : 0;
    // Codes 4 and above open a header of their own and end the run; lower codes join this one. The
    // highest joined level that has SIDs and code 2 or 3 decides the reduced form.
    for (uint32_t m = L + 1; m < levels && m < FIB_SRV6_MAX_LVLS && data->transit_oper[m] <= 3; ++m) {
        if (data->num_addrs[m] != 0) {
            if (data->transit_oper[m] == 3) {
                *reduced = 1;
            } else if (data->transit_oper[m] == 2) {
                *reduced = 0;
            }
            count += data->num_addrs[m];
        }
        *lvl = static_cast<uint8_t>(m);
    }
    // The record holds 10 SIDs: a larger count is the caller's to refuse.
    count = count > 255 ? 255 : count;
    *addr_idx = static_cast<uint8_t>(*addr_idx + count);
    return static_cast<uint8_t>(count);
}

// Runs the endpoint stage first, since it may use up the packet or report a binding SID that the
// transit stage needs. *punted is written only on the punt and drop exits of that stage, so the
// caller must set it beforehand.
zerkno fib_encap_srv6_process(pak_wirepath_type *pak, fib_encap_args_st *args, fib_encap_srv6_data_st *data,
                              uint32_t *punted) {
    if (args == nullptr || data == nullptr) {
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    args->fea_encap_len = 0;
    uint32_t binding_sid = 0;
    if ((data->flags & FIB_SRV6_DATA_FLAG_LOCAL_SID) != 0) {
        uint32_t reason = FIB_SRV6_PUNT_NONE;
        const zerkno rc = fib_encap_srv6_end_stage(pak, args, data, &reason, &binding_sid);
        // The reason is looked at before rc, so a punt is handled as a punt whatever code came
        // with it.
        if (reason != FIB_SRV6_PUNT_NONE) {
            SWFWD_SAY(kDltPacket, say_of(args->fea_pak_details), "DYX-PKT-PUNT-SRv6: pak (%p): oper=%s",
                      static_cast<void *>(pak), fib_dbg_fmt_srv6_end_oper(data->end_oper[0]));
            return punt_exit(pak, args, reason, FIB_SRV6_ZERK_PUNTED, punted);
        }
        if (rc != 0) {
            return punt_exit(pak, args, FIB_SRV6_PUNT_NONE, rc, punted);
        }
    }
    // Set by the caller or during the endpoint stage, this ends the work successfully before any
    // transit level runs.
    if (args->fea_no_rewrite != 0) {
        return 0;
    }
    // Checked only now, so a call that ends at the test above succeeds without a packet or
    // details.
    if (pak == nullptr || args->fea_pak_details == nullptr) {
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    Transit t{pak, args, data, args->fea_pak_details, binding_sid != 0};
    return t.run();
}

}  // extern "C"
