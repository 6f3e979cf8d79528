// SRv6 endpoint behaviours: the endpoint stage of the SRv6 packet operation and the behaviours
// it dispatches to (next segment with PSP and USP, uSID shift, decapsulation, binding SID).
//
// Offsets in the packet details are counted from the packet's data start, as are the reads and
// writes of the packet library. Every read and write here goes through the packet library, which
// answers short transfers at the packet's end, and every offset taken from the details is
// checked against the headers it claims to describe, so a packet with any bytes is safe here.
#include "fib_srv6_end.h"

#include <cstring>
#include <initializer_list>

#include "fib_fmt_obj.h"
#include "fib_srv6.h"
#include "fib_swfwd.h"
#include "plat/ip_sw.h"
#include "plat/pak.h"
#include "plat/zerk.h"
#include "swfwd/fib_srv6_encap_internal.h"
#include "swfwd/fib_swfwd_internal.h"

// Debug output names the behaviours' source "fib_encap_srv6_end".
static char fib_path_copy[] = "fwdcore/swfwd/fib_encap_srv6_end.cc";

namespace {

using fib::swfwd::kDltPacket;
using fib::swfwd::srv6::move_bytes;

constexpr uint8_t kNhHopByHop = 0, kNhIpv4 = 4, kNhUdp = 17, kNhIpv6 = 41, kNhRouting = 43, kNhFragment = 44,
                  kNhAh = 51, kNhIcmpv6 = 58, kNhDestOpts = 60, kNhEthernet = 143;
constexpr uint32_t kPktTypeIpv4 = 1, kPktTypeL2LocalSwitch = 20;
constexpr uint32_t kLinkL2 = 36;
constexpr uint32_t kIpv6HdrLen = 40;
constexpr uint32_t kSidLen = 16;
// Extension headers in front of a removed SRH that are walked at most.
constexpr uint32_t kMaxKeptHeaders = 16;

// ---- Behaviour groups and code sets --------------------------------------------------------

enum class Group : uint8_t { kNotHandled, kOam, kNextSid, kBySl, kUsid, kDecap, kBindingSid };

struct GroupRange {
    uint8_t lo, hi;
    Group group;
};
constexpr GroupRange kGroups[] = {
    {1, 12, Group::kNextSid},     {13, 14, Group::kBindingSid}, {16, 24, Group::kDecap},
    {26, 27, Group::kBindingSid}, {29, 29, Group::kBySl},       {33, 33, Group::kBySl},
    {40, 41, Group::kOam},        {42, 59, Group::kUsid},       {60, 68, Group::kDecap},
    {71, 71, Group::kBindingSid},
};

constexpr Group group_of(uint32_t code) {
    for (const GroupRange &r : kGroups) {
        if (code >= r.lo && code <= r.hi) {
            return r.group;
        }
    }
    return Group::kNotHandled;
}

// A set of behaviour codes below 128.
struct CodeSet {
    uint64_t bits[2] = {0, 0};
    constexpr CodeSet() = default;
    constexpr CodeSet(std::initializer_list<uint8_t> codes) {
        for (uint8_t c : codes) {
            bits[c / 64] |= uint64_t{1} << (c % 64);
        }
    }
    constexpr CodeSet &range(uint8_t lo, uint8_t hi) {
        for (uint32_t c = lo; c <= hi; ++c) {
            bits[c / 64] |= uint64_t{1} << (c % 64);
        }
        return *this;
    }
    constexpr bool has(uint32_t code) const {
        return code < 128 && ((bits[code / 64] >> (code % 64)) & 1u) != 0;
    }
};

// Codes that advance to the next segment.
constexpr CodeSet kNextSidCodes = CodeSet{}.range(1, 12).range(28, 39).range(43, 50).range(52, 59);
// Penultimate segment pop.
constexpr CodeSet kPspCodes = {2, 4, 6, 8, 10, 12, 29, 31, 33, 35, 37, 39, 44, 46, 48, 50, 53, 55, 57, 59};
// Ultimate segment pop.
constexpr CodeSet kUspCodes = {3, 4, 7, 8, 11, 12, 30, 31, 34, 35, 38, 39, 45, 46, 49, 50, 54, 55, 58, 59};

// The payload a decapsulating code takes.
enum class Payload : uint8_t { kNotHandled, kFails, kIpv6, kIpv4, kIp, kEthernet };
struct PayloadRange {
    uint8_t lo, hi;
    Payload payload;
};
constexpr PayloadRange kPayloads[] = {
    {16, 16, Payload::kIpv6},  {17, 17, Payload::kIpv4},     {18, 18, Payload::kIpv6},
    {19, 19, Payload::kIpv4},  {20, 20, Payload::kIp},       {21, 24, Payload::kEthernet},
    {28, 39, Payload::kIp},    {42, 46, Payload::kFails},    {47, 50, Payload::kIp},
    {51, 55, Payload::kFails}, {56, 59, Payload::kIp},       {60, 60, Payload::kIpv6},
    {61, 61, Payload::kIpv4},  {62, 62, Payload::kIpv6},     {63, 63, Payload::kIpv4},
    {64, 64, Payload::kIp},    {65, 68, Payload::kEthernet},
};

constexpr Payload payload_of(uint32_t code) {
    for (const PayloadRange &r : kPayloads) {
        if (code >= r.lo && code <= r.hi) {
            return r.payload;
        }
    }
    return Payload::kNotHandled;
}

constexpr bool payload_accepts(Payload p, uint8_t next_proto) {
    switch (p) {
        case Payload::kIpv6:
            return next_proto == kNhIpv6;
        case Payload::kIpv4:
            return next_proto == kNhIpv4;
        case Payload::kIp:
            return next_proto == kNhIpv4 || next_proto == kNhIpv6;
        case Payload::kEthernet:
            return next_proto == kNhEthernet;
        default:
            return false;
    }
}

static_assert(group_of(0) == Group::kNotHandled && group_of(15) == Group::kNotHandled &&
              group_of(72) == Group::kNotHandled && group_of(255) == Group::kNotHandled);
static_assert(payload_of(25) == Payload::kNotHandled && payload_of(69) == Payload::kNotHandled);
static_assert(kPspCodes.has(4) && kUspCodes.has(4) && !kNextSidCodes.has(42) && !kNextSidCodes.has(51));

// ---- Small helpers ----------------------------------------------------------------------------

const char *err_text(zerkno rc) { return zerk_strerror(rc); }
const char *addr_text(const uint8_t *a) { return fib_addr_print(a, FIB_PROTOCOL_IPV6); }
const char *oper_name(uint32_t code) { return fib_dbg_fmt_srv6_end_oper(code); }

#define END_SAY(...) SWFWD_SAY(kDltPacket, FIB_PROTOCOL_IPV6, "DYX-PKT-SRv6: " __VA_ARGS__)
#define END_SAY_DROP(...) SWFWD_SAY_DROP(FIB_PROTOCOL_IPV6, "DYX-PKT-DROP-SRv6: " __VA_ARGS__)
#define END_SAY_PUNT(...) SWFWD_SAY(kDltPacket, FIB_PROTOCOL_IPV6, "DYX-PKT-PUNT-SRv6: " __VA_ARGS__)

fib_encap_srv6_data_st *data_of(const fib_encap_args_st *args) {
    return args->fea_lkup_param != nullptr
               ? static_cast<fib_encap_srv6_data_st *>(args->fea_lkup_param->flp_srv6_data)
               : nullptr;
}

// Segments left of the effective SRH, 0 without one.
uint32_t segments_left(const fib_pak_details_st *d) { return d->srh_off != 0 ? d->srh_sl : 0; }

bool read_exact(pak_wirepath_type *pak, uint32_t off, void *dst, uint32_t len) {
    return pak_wirepath_read(pak, off, dst, len) == static_cast<int>(len);
}
bool write_exact(pak_wirepath_type *pak, uint32_t off, const void *src, uint32_t len) {
    return pak_wirepath_write(pak, off, src, len) == static_cast<int>(len);
}
bool put_byte(pak_wirepath_type *pak, uint32_t off, uint8_t value) {
    return pak_wirepath_uint8_put(pak, off, value) == 1;
}
bool get_byte(pak_wirepath_type *pak, uint32_t off, uint8_t *value) {
    return pak_wirepath_uint8_get(pak, off, value) == 1;
}

bool checked_args(const pak_wirepath_type *pak, const fib_encap_args_st *args, const uint32_t *reason) {
    return pak != nullptr && args != nullptr && args->fea_pak_details != nullptr && reason != nullptr;
}

// SL 0 (or no SRH) where a behaviour needs a segment: the packet is for us when it carries
// ICMPv6 or UDP, else a parameter problem pointing at its payload header.
zerkno no_segments_left(fib_pak_details_st *d, uint32_t *reason) {
    if (d->protocol == kNhIcmpv6 || d->protocol == kNhUdp) {
        END_SAY_PUNT("for-us pkt");
        *reason = FIB_SRV6_PUNT_FOR_US;
    } else {
        END_SAY_PUNT("SL==0 for effective SRH or no SRH");
        *reason = FIB_SRV6_PUNT_PARAM_PROBLEM;
        d->srh_pp_code = 4;
        d->srh_pp_ptr = d->transport_off;
    }
    return FIB_SRV6_ZERK_BAD_ARG;
}

// Length of the extension header of type `nh` at `off`, 0 when it is not one that may stand in
// front of an SRH or cannot be read.
uint32_t ext_header_len(pak_wirepath_type *pak, uint32_t off, uint8_t nh, uint8_t *next) {
    uint8_t e[2];
    if (!read_exact(pak, off, e, sizeof e)) {
        return 0;
    }
    *next = e[0];
    switch (nh) {
        case kNhHopByHop:
        case kNhDestOpts:
        case kNhRouting:
            return (e[1] + 1u) * 8u;
        case kNhAh:
            return (e[1] + 2u) * 4u;
        case kNhFragment:
            return 8;
        default:
            return 0;
    }
}

// The extension headers between the IPv6 header (at `ip`) and `end`: the offset of the last of
// them, which must end exactly at `end`. False when they do not.
bool last_kept_header(pak_wirepath_type *pak, uint32_t ip, uint8_t first_nh, uint32_t end, uint32_t *last) {
    uint32_t cur = ip + kIpv6HdrLen;
    uint8_t nh = first_nh;
    for (uint32_t n = 0; n < kMaxKeptHeaders && cur < end; ++n) {
        uint8_t next = 0;
        const uint32_t len = ext_header_len(pak, cur, nh, &next);
        if (len == 0) {
            return false;
        }
        if (cur + len == end) {
            *last = cur;
            return true;
        }
        cur += len;
        nh = next;
    }
    return false;
}

// The removal of consumed SRHs: the bytes [start, cut) go; the next header of what is left in
// front of them becomes `next_hdr`.
struct Removal {
    uint32_t start = 0, cut = 0, size = 0;
    uint8_t next_hdr = 0;
};

// Removes r's bytes and writes the IPv6 header `hdr` (read from `ip`) with `sid` as destination
// in front of what is left. Extension headers between the IPv6 header and r.start are kept:
// they move up to the cut and the last of them takes the new next header.
zerkno remove_headers(pak_wirepath_type *pak, fib_encap_args_st *args, uint32_t ip, uint8_t *hdr,
                      const Removal &r, const uint8_t *sid) {
    fib_pak_details_st *d = args->fea_pak_details;
    const uint32_t after_ip = ip + kIpv6HdrLen;
    if (r.start < after_ip || r.cut > pak->length || r.size + d->hdr_len > d->length) {
        END_SAY_DROP("SRH at %u..%u does not follow the IPv6 header at %u (len %u)", r.start, r.cut, ip,
                     static_cast<unsigned>(d->length));
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    const uint32_t keep = r.start - after_ip;
    if (keep == 0) {
        hdr[6] = r.next_hdr;
    } else {
        uint32_t last = 0;
        if (!last_kept_header(pak, ip, hdr[6], r.start, &last)) {
            END_SAY_DROP("extension headers in front of the SRH do not end at %u", r.start);
            return FIB_SRV6_ZERK_BAD_ARG;
        }
        if (!move_bytes(pak, after_ip, r.cut - keep, keep) ||
            !put_byte(pak, r.cut - keep + (last - after_ip), r.next_hdr)) {
            END_SAY_DROP("Cannot move extension headers for pak (%p)", static_cast<void *>(pak));
            return FIB_SRV6_ZERK_PAK_WRITE;
        }
    }
    if (const zerkno rc = fib_encap_srv6_trim_headers(pak, d, r.cut - keep); rc != 0) {
        return rc;
    }
    hdr[7] = d->ttl;
    const uint32_t payload = d->length - d->hdr_len - r.size;
    hdr[4] = static_cast<uint8_t>(payload >> 8);
    hdr[5] = static_cast<uint8_t>(payload);
    std::memcpy(hdr + 24, sid, kSidLen);
    args->fea_encap_len = 0;
    args->fea_encap_overflow = 0;
    fib_encap_add(args, hdr, kIpv6HdrLen);
    if (const zerkno rc = fib_encap_add_to_packet(args, FIB_PROTOCOL_IPV6); rc != 0) {
        return rc;
    }
    args->fea_encap_len = 0;
    d->length = static_cast<uint16_t>(d->length - r.size);
    return 0;
}

// The effective SRH's next segment: SID[SL-1], which must lie inside the SRH as well as inside
// the packet, read into `sid`; SL is lowered by one.
zerkno take_next_segment(pak_wirepath_type *pak, const fib_pak_details_st *d, uint32_t sl, uint8_t *sid) {
    const uint32_t srh_len = d->srh_hdr_len * 8u + 8u;
    if (8u + kSidLen * sl > srh_len || !read_exact(pak, d->srh_off + 8u + kSidLen * (sl - 1), sid, kSidLen)) {
        END_SAY_DROP("Cannot get the SID[%u] from SRH", sl - 1);
        return FIB_SRV6_ZERK_PAK_WRITE;
    }
    if (!put_byte(pak, d->srh_off + 3u, static_cast<uint8_t>(sl - 1))) {
        END_SAY_DROP("Cannot update SL");
        return FIB_SRV6_ZERK_PAK_WRITE;
    }
    return 0;
}

// Writes `sid` as the destination and `hop_limit` into the IPv6 header at `ip`.
zerkno write_next_destination(pak_wirepath_type *pak, uint32_t ip, const uint8_t *sid, uint8_t hop_limit) {
    if (!write_exact(pak, ip + 24, sid, kSidLen)) {
        END_SAY_DROP("Cannot update DA");
        return FIB_SRV6_ZERK_PAK_WRITE;
    }
    if (!put_byte(pak, ip + 7, hop_limit)) {
        END_SAY_DROP("Cannot update hop limit");
        return FIB_SRV6_ZERK_PAK_WRITE;
    }
    return 0;
}

// ---- uSID shift -------------------------------------------------------------------------------

zerkno usid_shift(pak_wirepath_type *pak, fib_encap_args_st *args, uint32_t code, uint32_t *reason) {
    const fib_encap_srv6_data_st *data = data_of(args);
    if (data == nullptr || data->leaf_plen == 0) {
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    if (data->local_sid_fmt[0] != 2) {
        return FIB_SRV6_ZERK_UNSUPPORTED;
    }
    // The next uSID follows the local SID's bytes; past 112 bits there is no room for one.
    if (data->leaf_plen > FIB_SRV6_USID_MAX_PLEN) {
        END_SAY_DROP("local SID length %u leaves no room for a uSID", data->leaf_plen);
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    uint32_t ip = 0;
    if (const zerkno rc = fib_encap_srv6_get_ipv6_hdr(pak, nullptr, &ip); rc != 0) {
        END_SAY_DROP("Error getting IPv6 header rc=%s", err_text(rc));
        return rc;
    }
    uint8_t da[kSidLen];
    if (!read_exact(pak, ip + 24, da, sizeof da)) {
        END_SAY_DROP("Cannot get the DA");
        return FIB_SRV6_ZERK_PAK_WRITE;
    }
    const uint32_t k = (data->leaf_plen + 7u) / 8u;
    if (da[k] == 0 && da[k + 1] == 0) {
        return fib_encap_srv6_end_by_sl(pak, args, code, reason);
    }
    if (args->fea_no_rewrite != 0 || *reason == FIB_SRV6_PUNT_TTL) {
        return 0;
    }
    uint8_t next[kSidLen] = {};
    std::memcpy(next, da, 4);
    const uint32_t tail = kSidLen - k < 12 ? kSidLen - k : 12;
    std::memcpy(next + 4, da + k, tail);
    if (!write_exact(pak, ip + 24, next, sizeof next)) {
        END_SAY_DROP("Cannot update DA");
        return FIB_SRV6_ZERK_PAK_WRITE;
    }
    if (!put_byte(pak, ip + 7, args->fea_pak_details->ttl)) {
        END_SAY_DROP("Cannot update hop limit");
        return FIB_SRV6_ZERK_PAK_WRITE;
    }
    END_SAY("Shift SRv6 DA for pak (%p), new DA=%s", static_cast<void *>(pak), addr_text(next));
    return 0;
}

// ---- Binding SID ------------------------------------------------------------------------------

// The first level of the policy that builds a header (transit codes 2 to 7 with SIDs), or
// FIB_SRV6_MAX_LVLS when none does.
uint8_t first_header_level(fib_encap_srv6_data_st *data) {
    const uint32_t levels = data->num_lvl_with_srv6_encap_lvls < FIB_SRV6_MAX_LVLS
                                ? data->num_lvl_with_srv6_encap_lvls
                                : FIB_SRV6_MAX_LVLS;
    uint8_t a = 0;
    for (uint8_t lvl = 0; lvl < levels; ++lvl) {
        const uint32_t code = data->transit_oper[lvl];
        if (code < 2 || code > 7) {
            continue;
        }
        const uint8_t first = lvl;
        uint32_t reduced = 0;
        if (fib_encap_srv6_collect_addrs(data, &a, &lvl, &reduced) != 0) {
            return first;
        }
    }
    return FIB_SRV6_MAX_LVLS;
}

// End.B6.Encaps and End.B6.Encaps.Red push an outer IPv6 header (RFC 8986 4.13, 4.14): the
// header the policy builds first becomes an encapsulation (H.Encaps, or H.Encaps.Red for the
// reduced code) with the policy's SIDs, whatever transit code the policy has. An insertion there
// would leave the packet with two SRHs, which the policy's tail does not take.
constexpr uint32_t kEndB6Encaps = 14, kEndB6EncapsRed = 27;
constexpr uint32_t kTransitEncaps = 4, kTransitEncapsRed = 5;

// Whether the binding SID's packet is encapsulated: the codes that must be, or a policy whose
// first header is an encapsulation (transit codes 4 to 7) rather than an insertion (2, 3).
bool binding_sid_encapsulates(fib_encap_srv6_data_st *data, uint32_t code) {
    const uint8_t lvl = first_header_level(data);
    if (lvl >= FIB_SRV6_MAX_LVLS) {
        return false;
    }
    if (code == kEndB6Encaps || code == kEndB6EncapsRed) {
        data->transit_oper[lvl] = code == kEndB6Encaps ? kTransitEncaps : kTransitEncapsRed;
        return true;
    }
    return data->transit_oper[lvl] >= kTransitEncaps;
}

// When the packet is encapsulated the inner packet goes to its next segment first, so that the
// policy's tail, which removes the outer header, sends it on to that segment and not back to
// this binding SID. When the policy inserts an SRH (under a code the RFC does not tie to an
// encapsulation) the packet's own SRH is left as it is: the policy's tail takes the next segment
// from it, and advancing here would make it skip one.
zerkno binding_sid_handler(pak_wirepath_type *pak, fib_encap_args_st *args, fib_encap_srv6_data_st *data,
                           uint32_t code, uint32_t *reason) {
    fib_pak_details_st *d = args->fea_pak_details;
    const uint32_t sl = segments_left(d);
    if (sl == 0) {
        return no_segments_left(d, reason);
    }
    const bool encapsulates = binding_sid_encapsulates(data, code);
    if (args->fea_no_rewrite != 0 || *reason == FIB_SRV6_PUNT_TTL) {
        return 0;
    }
    uint32_t ip = 0;
    zerkno rc = fib_encap_srv6_get_ipv6_hdr(pak, nullptr, &ip);
    if (rc != 0) {
        END_SAY_DROP("Error in getting IPv6 header rc=%s", err_text(rc));
        return rc;
    }
    if (encapsulates) {
        uint8_t sid[kSidLen];
        rc = take_next_segment(pak, d, sl, sid);
        if (rc == 0) {
            rc = write_next_destination(pak, ip, sid, d->ttl);
        }
    } else if (!put_byte(pak, ip + 7, d->ttl)) {
        END_SAY_DROP("Cannot update hop limit");
        rc = FIB_SRV6_ZERK_PAK_WRITE;
    }
    END_SAY("Binding SID handling for pak (%p), func=%s, rc=%s", static_cast<void *>(pak), oper_name(code),
            err_text(rc));
    return rc;
}

// ---- Decapsulation helpers ----------------------------------------------------------------------

// The cross-connect id of the local SID `sid`: its leaf in the IPv6 default table carries an
// SR6A object whose first entry is an EVPN entry.
bool cross_connect_id(const uint8_t *sid, uint32_t *xid) {
    fib_table_st *table = fib_cl_default_table_get(FIB_PROTOCOL_IPV6);
    if (table == nullptr) {
        return false;
    }
    fib_switch_result_type res{};
    const fib_leaf_st *leaf = fib_find_fib(FIB_PROTOCOL_IPV6, table, sid, &res);
    if (leaf == nullptr || !fib::swfwd::is_type(leaf->lbl_ext, FIB_DATA_TYPE_SR6A)) {
        return false;
    }
    const fib_sr6i_st *entry =
        fib::swfwd::srv6::sr6a_entry(static_cast<const fib_lbl_ext_st *>(leaf->lbl_ext), 0);
    if (entry == nullptr || entry->kind != FIB_SR6I_KIND_EVPN || entry->detail == nullptr) {
        return false;
    }
    *xid = static_cast<const fib_sr6i_evpn_st *>(entry->detail)->xc_id;
    return true;
}

// New hop limit of a decapsulated packet whose inner hop limit is above 1.
uint8_t decap_hop_limit(const fib_pak_details_st *d, const fib_encap_srv6_data_st *data, uint8_t inner) {
    const fib_srv6_global_st *gbl = fib::swfwd::srv6::srv6_global();
    if (gbl == nullptr) {
        return inner;
    }
    if ((gbl->hop_limit_flags & FIB_SRV6_GBL_PROPAGATE) != 0) {
        return d->ttl;
    }
    if (data != nullptr && data->deagg != 0) {
        return inner;
    }
    return static_cast<uint8_t>(inner - 1);
}

// Writes the new inner hop limit (TTL) at the data start: byte 7 of an IPv6 header, or the
// IPv4 header's TTL with its checksum.
zerkno write_inner_hop_limit(pak_wirepath_type *pak, bool ipv4, uint8_t ttl) {
    if (!ipv4) {
        return put_byte(pak, 7, ttl) ? 0 : FIB_SRV6_ZERK_PAK_WRITE;
    }
    uint8_t h[20];
    if (!read_exact(pak, 0, h, sizeof h)) {
        return FIB_SRV6_ZERK_PAK_WRITE;
    }
    ipv4_lib_set_ttl(h, ttl);
    return write_exact(pak, 0, h, sizeof h) ? 0 : FIB_SRV6_ZERK_PAK_WRITE;
}

}  // namespace

extern "C" {

zerkno fib_encap_srv6_end_next_sid(pak_wirepath_type *pak, fib_encap_args_st *args, uint32_t code,
                                   uint32_t *punt_reason) {
    if (!checked_args(pak, args, punt_reason)) {
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    fib_pak_details_st *d = args->fea_pak_details;
    if (!kNextSidCodes.has(code)) {
        return FIB_SRV6_ZERK_UNSUPPORTED;
    }
    const uint32_t sl = segments_left(d);
    if (sl == 0) {
        return no_segments_left(d, punt_reason);
    }
    const uint32_t first = d->srh_sl0_off;
    const uint32_t eff = d->srh_off;
    const uint32_t srh_len = d->srh_hdr_len * 8u + 8u;
    if (first != 0 && first >= eff) {
        END_SAY_DROP("first SRH at %u is not in front of the SRH at %u", first, eff);
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    // A first SRH has segments left 0: its processing is over and goes on to the next header
    // (RFC 8986 4.1, S02-S03), here the effective SRH, whatever the flavour. Such a pair is what
    // an inserting policy leaves at its tail, its own SRH in front of the packet's. Only USP
    // removes the used SRH; PSP removes the SRH it empties, the effective one.
    const bool usp_first = first != 0 && kUspCodes.has(code);
    Removal r;
    if (kPspCodes.has(code) && sl == 1) {
        r.start = usp_first ? first : eff;
        r.cut = eff + srh_len;
        r.next_hdr = d->srh_next_hdr;
    } else if (usp_first) {
        r.start = first;
        r.cut = eff;
        r.next_hdr = kNhRouting;
    }
    r.size = r.cut - r.start;
    if (args->fea_no_rewrite != 0 || *punt_reason == FIB_SRV6_PUNT_TTL) {
        return 0;
    }
    uint8_t sid[kSidLen];
    if (const zerkno rc = take_next_segment(pak, d, sl, sid); rc != 0) {
        return rc;
    }
    uint8_t hdr[kIpv6HdrLen];
    uint32_t ip = 0;
    if (const zerkno rc = fib_encap_srv6_get_ipv6_hdr(pak, r.size != 0 ? hdr : nullptr, &ip); rc != 0) {
        END_SAY_DROP("Error in getting IPv6 header rc=%s", err_text(rc));
        return rc;
    }
    if (r.size != 0) {
        if (const zerkno rc = remove_headers(pak, args, ip, hdr, r, sid); rc != 0) {
            return rc;
        }
    } else if (const zerkno rc = write_next_destination(pak, ip, sid, d->ttl); rc != 0) {
        return rc;
    }
    END_SAY("Pop SRv6 SID for pak (%p), new SL=%u, new DA=%s, trimmed size=%u", static_cast<void *>(pak),
            sl - 1, addr_text(sid), r.size);
    return 0;
}

zerkno fib_encap_srv6_end_decap(pak_wirepath_type *pak, fib_encap_args_st *args, uint32_t code,
                                uint32_t *punt_reason) {
    if (!checked_args(pak, args, punt_reason)) {
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    fib_pak_details_st *d = args->fea_pak_details;
    const fib_encap_srv6_data_st *data = data_of(args);
    if (const uint32_t sl = segments_left(d); sl != 0) {
        END_SAY_PUNT("cannot pop IPv6 header SL=%u", sl);
        *punt_reason = FIB_SRV6_PUNT_PARAM_PROBLEM;
        d->srh_pp_code = 0;
        d->srh_pp_ptr = static_cast<uint16_t>(d->srh_off + 3);
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    const Payload payload = payload_of(code);
    if (payload == Payload::kNotHandled) {
        return FIB_SRV6_ZERK_UNSUPPORTED;
    }
    if (!payload_accepts(payload, d->protocol)) {
        if (d->protocol == kNhIcmpv6 || d->protocol == kNhUdp) {
            END_SAY_PUNT("for-us pkt");
            *punt_reason = FIB_SRV6_PUNT_FOR_US;
        } else {
            END_SAY_PUNT("next protocol check failed next_proto=%u, rc=%s", d->protocol,
                         err_text(FIB_SRV6_ZERK_BAD_ARG));
            *punt_reason = FIB_SRV6_PUNT_PARAM_PROBLEM;
            d->srh_pp_code = 4;
            d->srh_pp_ptr = d->transport_off;
        }
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    const bool ethernet = d->protocol == kNhEthernet;
    const bool ipv4 = d->protocol == kNhIpv4;
    uint8_t inner = 0;
    if (!ethernet && !get_byte(pak, d->transport_off + (ipv4 ? 8u : 7u), &inner)) {
        END_SAY_DROP("Cannot read the inner header of pak (%p)", static_cast<void *>(pak));
        return FIB_SRV6_ZERK_PAK_WRITE;
    }
    // An expiring inner packet or a layer-2 frame is decapsulated here, whatever the stage.
    if (ethernet || inner <= 1) {
        args->fea_no_rewrite = 0;
    }
    END_SAY("inner header TTL=%u", inner);
    if (args->fea_no_rewrite != 0 || *punt_reason == FIB_SRV6_PUNT_TTL) {
        return 0;
    }
    const uint32_t trimmed = d->transport_off;
    if (const zerkno rc = fib_encap_srv6_trim_headers(pak, d, trimmed); rc != 0) {
        return rc;
    }
    zerkno result = 0;
    if (ethernet) {
        if (const int rc = vdq_set_pkt_type(pak, kPktTypeL2LocalSwitch); rc != 0) {
            END_SAY_DROP("failed to set packet type L2_LOCALSWITCH");
            return static_cast<zerkno>(rc);
        }
        pak->proto_id = kLinkL2;
        d->fib_protocol = FIB_PROTOCOL_IPV6;
        uint32_t xid = 0;
        if (!cross_connect_id(d->dst, &xid)) {
            // Without its cross-connect the frame has nowhere to go.
            END_SAY_DROP("failed to lookup XID");
            *punt_reason = FIB_SRV6_PUNT_NONE;
            return FIB_SRV6_ZERK_NO_XID;
        }
        vdq_wirepath_set_if_number(pak, xid);
    } else {
        if (ipv4) {
            if (const int rc = vdq_set_pkt_type(pak, kPktTypeIpv4); rc != 0) {
                END_SAY_DROP("failed to set packet type IPv4");
                return static_cast<zerkno>(rc);
            }
            pak->proto_id = FIB_PKT_PROTO_IPV4;
            d->fib_protocol = FIB_PROTOCOL_IPV4;
        }
        if (inner <= 1) {
            END_SAY("inner header TTL expired");
            if (data == nullptr || data->deagg != 1) {
                *punt_reason = FIB_SRV6_PUNT_TTL;
                if (data != nullptr && data->table != nullptr) {
                    pak->vrf_id = data->table->vrf_id;
                    pak->table_id = data->table->table_id;
                }
                result = FIB_SRV6_ZERK_PUNTED;
            }
        } else {
            const uint8_t ttl = decap_hop_limit(d, data, inner);
            zerkno rc = 0;
            if (ttl != inner) {
                rc = write_inner_hop_limit(pak, ipv4, ttl);
            }
            END_SAY("SRv6 decap update TTL for pak %p, ttl=%u, rc=%s", static_cast<void *>(pak), ttl,
                    err_text(rc));
            result = rc;
        }
    }
    END_SAY("Pop IPv6 header for pak (%p), trimmed size=%u", static_cast<void *>(pak), trimmed);
    return result;
}

zerkno fib_encap_srv6_end_by_sl(pak_wirepath_type *pak, fib_encap_args_st *args, uint32_t code,
                                uint32_t *punt_reason) {
    if (!checked_args(pak, args, punt_reason)) {
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    return segments_left(args->fea_pak_details) != 0
               ? fib_encap_srv6_end_next_sid(pak, args, code, punt_reason)
               : fib_encap_srv6_end_decap(pak, args, code, punt_reason);
}

zerkno fib_encap_srv6_end_stage(pak_wirepath_type *pak, fib_encap_args_st *args, fib_encap_srv6_data_st *data,
                                uint32_t *punt_reason, uint32_t *binding_sid) {
    uint32_t reason_local = 0, bsid_local = 0;
    uint32_t *reason = punt_reason != nullptr ? punt_reason : &reason_local;
    uint32_t *bsid = binding_sid != nullptr ? binding_sid : &bsid_local;
    *reason = FIB_SRV6_PUNT_NONE;
    *bsid = 0;
    if (args == nullptr || data == nullptr || args->fea_pak_details == nullptr) {
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    fib_pak_details_st *d = args->fea_pak_details;
    if (d->fib_protocol != FIB_PROTOCOL_IPV6) {
        END_SAY_DROP("Not IPv6 packet: vdq type:%u", pak != nullptr ? vdq_get_pkt_type(pak) : 0u);
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    const uint32_t code = data->end_oper[0];
    const Group group = group_of(code);
    if (group == Group::kOam) {
        END_SAY_PUNT("OAM SID pkt");
        *reason = FIB_SRV6_PUNT_FOR_US;
    } else if (d->srh_pp_ptr != 0) {
        END_SAY_PUNT("malformed SRH");
        *reason = FIB_SRV6_PUNT_PARAM_PROBLEM;
    } else if (d->frag != 0) {
        END_SAY_PUNT("fragmented pkt");
        *reason = FIB_SRV6_PUNT_FRAGMENTED;
    }
    if (*reason != FIB_SRV6_PUNT_NONE) {
        return FIB_SRV6_ZERK_PUNTED;
    }
    if (pak == nullptr) {
        return FIB_SRV6_ZERK_BAD_ARG;
    }
    // The hop limit is checked where the packet came in: not on the ingress stage of a two-stage
    // platform (which looks at it on egress), nor for a packet the router sends itself.
    const fib_lookup_param_st *param = args->fea_lkup_param;
    const bool skip = param != nullptr && param->flp_dir != 0 && param->flp_single_staged == 0;
    if (pak->input_ifh != 0 && !skip) {
        if (d->ttl < 2) {
            END_SAY_PUNT("time exceeded");
            *reason = FIB_SRV6_PUNT_TTL;
        } else if (data->deagg == 0) {
            d->ttl = static_cast<uint8_t>(d->ttl - 1);
        }
    }
    zerkno rc = FIB_SRV6_ZERK_UNSUPPORTED;
    switch (group) {
        case Group::kNextSid:
            rc = fib_encap_srv6_end_next_sid(pak, args, code, reason);
            break;
        case Group::kBySl:
            rc = fib_encap_srv6_end_by_sl(pak, args, code, reason);
            break;
        case Group::kUsid:
            rc = usid_shift(pak, args, code, reason);
            break;
        case Group::kDecap:
            rc = fib_encap_srv6_end_decap(pak, args, code, reason);
            break;
        case Group::kBindingSid:
            *bsid = 1;
            rc = binding_sid_handler(pak, args, data, code, reason);
            break;
        default:
            break;
    }
    if (rc != 0) {
        END_SAY_DROP("Error in updating pak (%p):oper=%s, rc=%s, punt=%u", static_cast<void *>(pak),
                     oper_name(code), err_text(rc), *reason);
    }
    if (*reason != FIB_SRV6_PUNT_NONE) {
        return FIB_SRV6_ZERK_PUNTED;
    }
    return rc;
}

}  // extern "C"
