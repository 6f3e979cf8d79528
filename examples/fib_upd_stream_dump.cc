// An update-stream dump, as the FIB manager reads its input: the head of the buffer is checked,
// then each element is decoded by its id and printed through the accessors of the decoded
// records and the library's value formatters.
//
//   fib_upd_stream_dump              dumps the built-in sample stream
//   fib_upd_stream_dump FILE         dumps a stream read from FILE
//   fib_upd_stream_dump --write FILE writes the built-in sample stream to FILE
//
// The sample: the enclosing header, the global element, IPv4, IPv6 and MPLS routes (labels,
// SRv6 SIDs, next-next hops, next-hop ids, label neighbours), a next-hop-id element, interface
// and ecd interface lists and an SRv6 global update; then a RIB adjacency key and data, which
// travel outside the stream, and the key and data blobs of one opaque object (an encap id of a
// remote tunnel endpoint) through their printers. Each decoded route is also shown in the
// library's own text form.
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "fib_fmt_values.h"
#include "fib_opaque_print.h"
#include "fib_upd_msg_decode.h"
#include "fib_upd_msg_decode_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Presence bits: the position of each field in its message's declaration (fib_upd_msg.def).
namespace bit {
// The numbers have gaps where the sample leaves a field unset: the length is bit 0 and the IPv4
// address bit 2. A field added or moved in the declaration shifts the positions after it, and
// these constants must follow.
constexpr uint8_t kPfxLen = 1 << 0, kPfxV4 = 1 << 2, kPfxV6 = 1 << 3, kPfxMpls = 1 << 4;
// The path message reaches bit 57, so the shifts start from a 64-bit one; shifting a plain int
// that far is undefined.
constexpr uint64_t kPathIfh = 1ull << 0, kPathNh = 1ull << 2, kPathWeight = 1ull << 3, kPathNhid = 1ull << 5,
                   kPathLabels = 1ull << 9, kPathLabelFlags = 1ull << 11, kPathSids = 1ull << 13,
                   kPathSidFmt = 1ull << 17, kPathNnh = 1ull << 57;
constexpr uint64_t kRoutePrefix = 1ull << 0, kRouteLocalLabel = 1ull << 1, kRouteVersion = 1ull << 2,
                   kRoutePaths = 1ull << 3, kRouteLblNbrs = 1ull << 13, kRouteTableId = 1ull << 15;
// A bit has meaning only within its own message: kNnhAddr and kLblNbrTable are both 1 but mark
// different fields of different records.
constexpr uint8_t kNnhAddr = 1 << 0, kNnhIfindex = 1 << 1, kLblNbrTable = 1 << 0, kLblNbrAddr = 1 << 1;
constexpr uint8_t kGlobalFlags = 1 << 0, kGlobalAux2 = 1 << 1, kGlobalBufferId = 1 << 2;
constexpr uint8_t kNhidNhid = 1 << 0, kNhidIfh = 1 << 1, kNhidNh = 1 << 2, kNhidProto = 1 << 4;
constexpr uint8_t kIntfListId = 1 << 0, kIntfListElems = 1 << 2, kElemL3 = 1 << 0, kElemL2 = 1 << 1;
constexpr uint8_t kEcdElems = 1 << 0, kEcdIfh = 1 << 0;
constexpr uint16_t kSrv6Sa = 1 << 1, kSrv6Status = 1 << 2, kSrv6Type = 1 << 3, kSrv6HopLimit = 1 << 6,
                   kSrv6Tc = 1 << 9;
constexpr uint8_t kAdjKeyAddr = 1 << 0, kAdjKeyIfh = 1 << 1, kAdjDataPref = 1 << 0;
}  // namespace bit

// ---- the sample stream ----------------------------------------------------------------------

std::deque<std::vector<uint8_t>> g_keep;  // arrays the sample messages point at
// Returns room for n zeroed elements that lives until the program ends, so a message can point at
// it after its builder has moved on. A deque leaves its existing elements in place when it grows
// at the end, so pointers handed out earlier stay valid.
template <class T>
T *keep(size_t n) {
    g_keep.emplace_back(n * sizeof(T), 0);
    return reinterpret_cast<T *>(g_keep.back().data());
}

// The address is a number with its first byte on top, so 0x0a140000 is 10.20.0.0. A negative len
// means no length: neither the field nor its presence bit is set, as for next hops. A length of 0
// still counts as given.
vexl_fib_upd_msg_prefix v4(uint32_t a, int len = -1) {
    vexl_fib_upd_msg_prefix p{};
    p.ipv4_addr = a;
    p.presence = bit::kPfxV4;
    if (len >= 0) p.pfx_len = uint32_t(len), p.presence |= bit::kPfxLen;
    return p;
}
// Takes at most 16 bytes, since the copy does not check the list against the room. A shorter list
// is filled up with zeros: 20 01 0d b8 00 10 becomes 2001:db8:10::.
vexl_fib_upd_msg_prefix v6(std::initializer_list<uint8_t> bytes, int len = -1) {
    vexl_fib_upd_msg_prefix p{};
    uint8_t *b = keep<uint8_t>(16);
    std::copy(bytes.begin(), bytes.end(), b);
    p.ipv6_addr = {b, 16};
    p.presence = bit::kPfxV6;
    if (len >= 0) p.pfx_len = uint32_t(len), p.presence |= bit::kPfxLen;
    return p;
}

// Encodes twice: the first call, with no buffer, gives the length that sizes the vector, and the
// second writes into it. The record must therefore be a named object that does not change between
// the calls. M is pasted into the function name, so it must be the message's exact type name.
#define ENCODE(M, rec)                                                         \
    [&] {                                                                      \
        Bytes out_(M##_encode_ext(&(rec), nullptr, 0, nullptr, nullptr, 0));   \
        M##_encode_ext(&(rec), out_.data(), out_.size(), nullptr, nullptr, 0); \
        return out_;                                                           \
    }()

// The header is the id and the body size, two bytes each with the high byte first; a body of 300
// bytes gives the size bytes 01 2c. The size field holds no more than 65535, so a body must stay
// within that.
void put_element(Bytes &out, uint16_t id, const Bytes &body) {
    const uint8_t hdr[4] = {uint8_t(id >> 8), uint8_t(id), uint8_t(body.size() >> 8), uint8_t(body.size())};
    out.insert(out.end(), hdr, hdr + 4);
    out.insert(out.end(), body.begin(), body.end());
}

// Sets the array, its count and its presence bit together. The bit is added to what is there, so a
// builder must assign the route's own presence before this call; a plain assignment afterwards
// would drop the paths.
vexl_fib_upd_msg_path *paths(vexl_fib_upd_msg_route &r, uint32_t n) {
    r.paths = keep<vexl_fib_upd_msg_path>(n);
    r.paths_count = n;
    r.presence |= bit::kRoutePaths;
    return r.paths;
}
// The two lists run in parallel, one flag word for each label, because the dump prints them by the
// same index. As with paths(), the bits are added, so the path's presence has to be assigned
// first.
void labels(vexl_fib_upd_msg_path &p, std::initializer_list<uint32_t> l, std::initializer_list<uint32_t> f) {
    p.labels = keep<uint32_t>(l.size());
    std::copy(l.begin(), l.end(), p.labels);
    p.labels_count = uint32_t(l.size());
    p.label_flags = keep<uint32_t>(f.size());
    std::copy(f.begin(), f.end(), p.label_flags);
    p.label_flags_count = uint32_t(f.size());
    p.presence |= bit::kPathLabels | bit::kPathLabelFlags;
}

Bytes ipv4_route() {
    vexl_fib_upd_msg_route r{};
    r.prefix = v4(0x0a140000, 16);
    r.version = 1001;
    r.local_label = 24005;
    r.presence = bit::kRoutePrefix | bit::kRouteVersion | bit::kRouteLocalLabel;
    vexl_fib_upd_msg_path *p = paths(r, 2);
    for (uint32_t i = 0; i < 2; i++) {
        p[i].ifh = 0x1000040 + 0x40 * i;
        p[i].next_hop = v4(0xc0a80001 + i);
        p[i].weight = 1 + i;
        p[i].nhid = 700 + i;
        p[i].presence = bit::kPathIfh | bit::kPathNh | bit::kPathWeight | bit::kPathNhid;
    }
    labels(p[0], {16001, 24017}, {0, 2});
    labels(p[1], {16002}, {0});
    p[0].nnh = keep<vexl_fib_upd_msg_nnh>(2);
    p[0].nnh_count = 2;
    p[0].nnh[0].nnh_addr = v4(0xac100001);
    p[0].nnh[0].presence = bit::kNnhAddr;
    p[0].nnh[1].nnh_ifindex = 41;
    p[0].nnh[1].presence = bit::kNnhIfindex;
    p[0].presence |= bit::kPathNnh;
    return ENCODE(vexl_fib_upd_msg_route, r);
}

Bytes ipv6_route() {
    vexl_fib_upd_msg_route r{};
    r.prefix = v6({0x20, 0x01, 0x0d, 0xb8, 0, 0x10}, 48);
    // The table is named in the message here, unlike in the IPv4 route, which leaves it out.
    r.tableid = 0xe0800000;
    r.presence = bit::kRoutePrefix | bit::kRouteTableId;
    vexl_fib_upd_msg_path *p = paths(r, 1);
    p->next_hop = v6({0xfc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    p->srv6_sid_stack = keep<vexl_bytes>(2);
    for (int k = 0; k < 2; k++) {
        uint8_t *sid = keep<uint8_t>(16);
        // The fourth byte numbers the SID, giving fc00:1:e001:: for k = 0 and fc00:2:e001:: for k
        // = 1; the bytes not listed are zero. Each SID is copied into kept memory because s ends
        // with the loop pass.
        const uint8_t s[16] = {0xfc, 0x00, 0x00, uint8_t(k + 1), 0xe0, 0x01};
        std::memcpy(sid, s, 16);
        p->srv6_sid_stack[k] = {sid, 16};
    }
    p->srv6_sid_stack_count = 2;
    p->srv6_sid_fmt = 1;
    p->presence = bit::kPathNh | bit::kPathSids | bit::kPathSidFmt;
    return ENCODE(vexl_fib_upd_msg_route, r);
}

Bytes mpls_route() {
    vexl_fib_upd_msg_route r{};
    r.local_label = 24100;
    // No prefix is set: this route is identified by its local label alone.
    r.presence = bit::kRouteLocalLabel;
    vexl_fib_upd_msg_path *p = paths(r, 1);
    p->ifh = 0x1000080;
    p->next_hop = v4(0xc0a80002);
    p->presence = bit::kPathIfh | bit::kPathNh;
    labels(*p, {3}, {0});
    r.lbl_nbrs = keep<vexl_fib_upd_msg_lbl_nbr>(1);
    r.lbl_nbrs_count = 1;
    r.lbl_nbrs[0].tableid = 0xe0000000;
    r.lbl_nbrs[0].address = v4(0x0a0000fd);
    r.lbl_nbrs[0].presence = bit::kLblNbrTable | bit::kLblNbrAddr;
    r.presence |= bit::kRouteLblNbrs;
    return ENCODE(vexl_fib_upd_msg_route, r);
}

Bytes sample_stream() {
    Bytes s;
    put_element(s, FIB_UPD_MSG_ID_HDR, {});
    s[2] = s[3] = 0;  // the enclosing element's size is not used
    vexl_fib_upd_msg_global g{};
    g.flags = 0x3;
    g.aux2 = 9;
    g.buffer_id = 42;
    g.presence = bit::kGlobalFlags | bit::kGlobalAux2 | bit::kGlobalBufferId;
    put_element(s, FIB_UPD_MSG_ID_GLOBAL, ENCODE(vexl_fib_upd_msg_global, g));
    put_element(s, FIB_UPD_MSG_ID_ROUTE, ipv4_route());
    put_element(s, FIB_UPD_MSG_ID_ROUTE, ipv6_route());
    put_element(s, FIB_UPD_MSG_ID_ROUTE, mpls_route());

    vexl_fib_upd_msg_nhid n{};
    n.nhid = 700;
    n.ifh = 0x1000040;
    n.next_hop = v4(0xc0a80001);
    n.proto = 0;
    // The protocol value is 0, so its bit is what tells a given zero from a field left out.
    n.presence = bit::kNhidNhid | bit::kNhidIfh | bit::kNhidNh | bit::kNhidProto;
    put_element(s, FIB_UPD_MSG_ID_NHID, ENCODE(vexl_fib_upd_msg_nhid, n));

    vexl_fib_upd_msg_intf_list il{};
    il.list_id = 5;
    il.elem = keep<vexl_fib_upd_msg_intf_list_elem>(2);
    il.elem_count = 2;
    for (uint32_t i = 0; i < 2; i++) {
        il.elem[i].l3_ifh = 0x2000000 + i;
        il.elem[i].l2_ifh = 0x2100000 + i;
        // Presence is kept per element as well as for the list, so each entry needs its own bits
        // besides kIntfListElems.
        il.elem[i].presence = bit::kElemL3 | bit::kElemL2;
    }
    il.presence = bit::kIntfListId | bit::kIntfListElems;
    put_element(s, FIB_UPD_MSG_ID_INTF_LIST, ENCODE(vexl_fib_upd_msg_intf_list, il));

    vexl_fib_upd_msg_ecd_intf_list ecd{};
    ecd.elem = keep<vexl_fib_upd_msg_ecd_intf_list_elem>(3);
    ecd.elem_count = 3;
    for (uint32_t i = 0; i < 3; i++) ecd.elem[i].ifh = 0x3000000 + i, ecd.elem[i].presence = bit::kEcdIfh;
    ecd.presence = bit::kEcdElems;
    put_element(s, FIB_UPD_MSG_ID_ECD_INTF_LIST, ENCODE(vexl_fib_upd_msg_ecd_intf_list, ecd));

    vexl_fib_upd_msg_srv6_gbl_upd u{};
    u.sa = v6({0xfc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99}, 128);
    u.status = 1;
    // The type is a set of kinds, and each kind named here goes with a field filled in this
    // record: the source address, the hop limit and the traffic class.
    u.type = FIB_UPD_MSG_SRV6_KIND_SA | FIB_UPD_MSG_SRV6_KIND_HOPLIMIT | FIB_UPD_MSG_SRV6_KIND_TC;
    u.encap_hoplimit_3 = 64;
    u.encap_tc_3 = 5;
    u.presence = bit::kSrv6Sa | bit::kSrv6Status | bit::kSrv6Type | bit::kSrv6HopLimit | bit::kSrv6Tc;
    put_element(s, FIB_UPD_MSG_ID_SRV6_GBL_UPD, ENCODE(vexl_fib_upd_msg_srv6_gbl_upd, u));
    return s;
}

// ---- the dump -------------------------------------------------------------------------------

void dump_path(const fudp *p) {
    std::printf("    path %u: ifh %s next hop %s (table %s)", fib_upd_msg_decode_path_get_path_index(p),
                fib_dbg_fmt_ifh_short(fib_upd_msg_decode_path_get_ifh(p)),
                fib_dbg_fmt_prefix_addr(fib_upd_msg_decode_path_get_next_hop(p)),
                fib_dbg_fmt_tableid(fib_upd_msg_decode_path_get_next_hop_tableid(p)));
    // Zero is taken as not given for the weight and the nhid, so neither word is printed then.
    if (const uint32_t w = fib_upd_msg_decode_path_get_weight(p)) std::printf(" weight %u", w);
    if (const uint32_t nhid = fib_upd_msg_decode_path_get_nhid(p)) std::printf(" nhid %u", nhid);
    const uint32_t *l = nullptr, *f = nullptr;
    // The accessor returns the count and points l at the labels. The flags come from a second call
    // whose count is not used; they are read by label index. The separator is chosen by index too,
    // so the word "labels" appears once, before the first one.
    const uint8_t nl = fib_upd_msg_decode_path_get_output_label_stack(p, &l);
    fib_upd_msg_decode_path_get_output_label_flags(p, &f);
    for (uint8_t i = 0; i < nl; i++)
        std::printf("%s%s(%#x)", i ? " " : " labels ", fib_dbg_fmt_mpls_label(l[i]), f[i]);
    const uint8_t *sids = nullptr;
    const uint8_t ns = fib_upd_msg_decode_path_get_srv6_sid_stack(p, &sids);
    for (uint8_t i = 0; i < ns; i++) {
        // The stack is one run of bytes with 16 to a SID, so SID 2 starts at offset 32.
        std::printf("%s%s", i ? " " : " SIDs ", fib_dbg_fmt_nh_addr_buf(FIB_PROTOCOL_IPV6, sids + 16 * i));
    }
    for (uint32_t k = 0; k < fib_upd_msg_decode_path_get_nnh_count(p); k++) {
        const fib_upd_msg_decode_nnh_st *n = fib_upd_msg_decode_path_get_nnh(p, k);
        // Kind 1 carries an address and kind 2 an interface index; an entry of another kind prints
        // nothing.
        if (n->kind == 1) std::printf(" nnh %s", fib_dbg_fmt_prefix_addr(&n->addr));
        if (n->kind == 2) std::printf(" nnh ifindex %#x", n->ifindex);
    }
    std::printf("\n");
}

// Decodes one route body into the caller's record, prints it and cleans the record up again. The
// record is shared by all routes of a dump, so every way out has to run the cleanup before the
// next route is decoded into it.
void dump_route(fudr *r, const uint8_t *body, size_t size) {
    static fudt ctx{};  // the FIB manager's context: default IPv4 table
    ctx.table_id = 0xe0000000;
    // A route that does not decode is reported and skipped; the dump then goes on with the next
    // element.
    if (fib_upd_msg_decode_route_into_fudr(&ctx, body, size, r) != 0) {
        std::printf("  route: decode failed\n");
        fib_upd_msg_decode_route_fudr_cleanup(r);
        return;
    }
    std::printf("  route %s table %s type %s", fib_dbg_fmt_prefix(fib_upd_msg_decode_route_get_prefix(r)),
                fib_dbg_fmt_tableid(fib_upd_msg_decode_route_get_tableid(r)),
                fib_dbg_fmt_upd_msg_route_type(fib_upd_msg_decode_route_get_route_type(r)));
    // The route is asked whether it has a label, since 0 is a real MPLS label (IPv4 explicit null)
    // and could not stand for none. The version below has no such question, so a version of 0 is
    // simply not printed.
    if (fib_upd_msg_decode_route_has_local_label(r)) {
        std::printf(" local label %s", fib_dbg_fmt_mpls_label(fib_upd_msg_decode_route_get_local_label(r)));
    }
    if (const uint64_t v = fib_upd_msg_decode_route_get_version(r))
        std::printf(" version %llu", (unsigned long long)v);
    std::printf(", %u path(s), li-type %u%s%s\n", fib_upd_msg_decode_route_get_path_count(r),
                fib_upd_msg_decode_route_get_li_type(r),
                fib_upd_msg_decode_route_is_host_labeled(r) ? ", host-labelled" : "",
                fib_upd_msg_decode_route_any_path_has_srv6_encap(r) ? ", SRv6 encapsulation" : "");
    for (uint32_t i = 0; i < fib_upd_msg_decode_route_get_path_count(r); i++) {
        // The override further down changes the path, so the const accessor would not do.
        fudp *p = fib_upd_msg_decode_route_get_path_non_const(r, i);
        dump_path(p);
        if (fib_upd_msg_decode_path_has_srv6_sid_stack(p)) {
            // This replaces the next hop in the decoded record, which is why dump_path() runs
            // first and shows the received one. The text form at the end is made after the change.
            fib_upd_msg_decode_path_srv6_override_nexthop(p);
            std::printf("      next hop from the first SID's locator: %s\n",
                        fib_dbg_fmt_prefix(fib_upd_msg_decode_path_get_next_hop(p)));
        }
    }
    for (uint32_t k = 0; k < fib_upd_msg_decode_route_get_lbl_nbr_count(r); k++) {
        const fib_upd_msg_decode_lbl_nbr_st *n = fib_upd_msg_decode_route_get_lbl_nbr(r, k);
        std::printf("    label neighbour %s table %s\n",
                    fib_dbg_fmt_prefix_addr(fib_upd_msg_decode_lbl_nbr_get_address(n)),
                    fib_dbg_fmt_tableid(fib_upd_msg_decode_lbl_nbr_get_tableid(n)));
    }
    // The text is made from the record, so it has to be printed before the cleanup.
    std::printf("    as text: %s\n", fib_dbg_fmt_upd_msg_decode_route(1, r));
    fib_upd_msg_decode_route_fudr_cleanup(r);
}

// Prints a heading for every element, then the contents of the kinds it knows; other ids end with
// the heading. The records decoded here are local to their case, except for routes, which use the
// caller's record.
void dump_element(fudr *route, uint32_t id, const uint8_t *body, size_t size) {
    std::printf("element %s (%u), %zu bytes\n", fib_dbg_fmt_upd_msg_id(id), id, size);
    switch (id) {
        case FIB_UPD_MSG_ID_GLOBAL: {
            vexl_fib_upd_msg_global g;
            if (vexl_fib_upd_msg_global_decode_ext(&g, body, size, fib_upd_msg_decode_vexl_alloc, nullptr,
                                                   VEXL_FLAG_NO_COPY))
                break;
            std::printf("  flags %#x buffer id %u\n", fib_upd_msg_global_get_flags(&g),
                        fib_upd_msg_global_get_buffer_id(&g));
            // The free call is given the same flag as the decode, and comes after the last read of
            // the record.
            vexl_fib_upd_msg_global_free_ext(&g, fib_upd_msg_decode_vexl_free, nullptr, VEXL_FLAG_NO_COPY);
            break;
        }
        case FIB_UPD_MSG_ID_ROUTE:
            dump_route(route, body, size);
            break;
        case FIB_UPD_MSG_ID_NHID: {
            fib_upd_msg_decode_nhid_st n{};
            if (vexl_fib_upd_msg_nhid_decode_ext(&n.msg, body, size, fib_upd_msg_decode_vexl_alloc, nullptr,
                                                 VEXL_FLAG_NO_COPY))
                break;
            // The decoded message holds the address in its wire record, while the formatter takes
            // a prefix. The conversion fills next_hop, with next_hop_storage beside it as room for
            // the address bytes, so it must run before the print.
            fib_upd_msg_decode_address2fib_prefix(&n.msg.next_hop, &n.next_hop, n.next_hop_storage);
            std::printf("  nhid %u ifh %s next hop %s proto %s\n", fib_upd_msg_decode_nhid_get_nhid(&n),
                        fib_dbg_fmt_ifh_short(fib_upd_msg_decode_nhid_get_ifh(&n)),
                        fib_dbg_fmt_prefix_addr(fib_upd_msg_decode_nhid_get_next_hop(&n)),
                        fib_dbg_fmt_protocol(fib_upd_msg_decode_nhid_get_proto(&n)));
            vexl_fib_upd_msg_nhid_free_ext(&n.msg, fib_upd_msg_decode_vexl_free, nullptr, VEXL_FLAG_NO_COPY);
            break;
        }
        case FIB_UPD_MSG_ID_INTF_LIST: {
            auto l = std::make_unique<fib_upd_msg_decode_intf_list_st>();
            if (vexl_fib_upd_msg_intf_list_decode_ext(&l->msg, body, size, fib_upd_msg_decode_vexl_alloc,
                                                      nullptr, VEXL_FLAG_NO_COPY))
                break;
            // The count is kept in eight bits, so a longer list is cut: of 300 elements the first
            // 255 are shown. Without the limit, 300 would wrap to 44.
            const uint32_t n = l->msg.elem_count < 255 ? l->msg.elem_count : 255;
            // The accessors work on a table of pointers into the decoded message, so the elements
            // must not be freed until the list has been printed.
            for (uint32_t i = 0; i < n; i++) l->elems[i] = &l->msg.elem[i];
            l->count = uint8_t(n);
            std::printf("  list %u:", fib_upd_msg_decode_intf_list_get_list_id(l.get()));
            for (uint32_t i = 0; i < fib_upd_msg_decode_intf_list_get_elem_count(l.get()); i++) {
                const fib_upd_msg_intf_list_elem_ptr *e = fib_upd_msg_decode_intf_list_get_elem(l.get(), i);
                // Both handles go through the same formatter in one call, so this line needs the
                // two texts to exist side by side.
                std::printf(" {l3 %s l2 %s}",
                            fib_dbg_fmt_ifh_short(fib_upd_msg_decode_intf_list_elem_get_l3_ifh(e)),
                            fib_dbg_fmt_ifh_short(fib_upd_msg_decode_intf_list_elem_get_l2_ifh(e)));
            }
            std::printf("\n");
            vexl_fib_upd_msg_intf_list_free_ext(&l->msg, fib_upd_msg_decode_vexl_free, nullptr,
                                                VEXL_FLAG_NO_COPY);
            break;
        }
        case FIB_UPD_MSG_ID_ECD_INTF_LIST: {
            auto l = std::make_unique<fudeil>();
            if (fib_upd_msg_decode_ecd_intf_list_into_fudeil(nullptr, body, size, l.get()) == 0) {
                std::printf("  ecd interfaces:");
                for (uint32_t i = 0; i < fib_upd_msg_decode_ecd_intf_list_get_elem_count(l.get()); i++) {
                    std::printf(" %s", fib_dbg_fmt_ifh_short(
                                           fib_upd_msg_decode_ecd_intf_list_get_ifh_from_elem(l.get(), i)));
                }
                std::printf("\n");
            }
            // Unlike the plain message decoders above, this one is cleaned up whether or not the
            // decode succeeded.
            fib_upd_msg_decode_ecd_intf_list_fudeil_cleanup(l.get());
            break;
        }
        case FIB_UPD_MSG_ID_SRV6_GBL_UPD: {
            auto u = std::make_unique<fib_upd_msg_srv6_gbl_upd_st>();
            fib_upd_msg_decode_srv6_gbl_upd(body, size, u.get(), nullptr, nullptr);
            // Decoding takes two steps: the call above reads the message from the body, and this
            // one prepares the view that is printed, so their order matters.
            fib_upd_msg_srv6_gbl_upd_decode(u.get());
            const fib_upd_msg_srv6_gbl_view_st &v = u->view;
            // A view without a source address has a null pointer there, and a dash is printed
            // instead of calling the formatter.
            std::printf("  kinds %#x status %#x source %s hop limit %u traffic class %u\n", v.kinds, v.status,
                        v.sa.addr ? fib_dbg_fmt_prefix(&v.sa) : "-", v.hoplimit, v.tc);
            break;
        }
        default:
            break;
    }
}

// Walks the stream from element to element and returns 0 when it reaches the end, or 1 when the
// head is not accepted or an element is longer than what is left. Elements printed before such an
// error stay printed.
int dump(const Bytes &s) {
    uint8_t flags = 0;
    uint32_t field2 = 0;
    if (fib_upd_msg_get_global_buf_params(s.data(), s.size(), &flags, &field2) != 0) {
        std::printf("not an update buffer\n");
        return 1;
    }
    std::printf("update buffer of %zu bytes: flags %#x, global field 2 %u\n", s.size(), flags, field2);
    auto route = std::make_unique<fudr>();  // about 50 KB: never on the stack; reused per route
    size_t at = 4;                          // behind the enclosing element's header
    // A tail shorter than one header ends the walk without a message. Each step is checked against
    // the bytes left before at moves, so at does not pass the end and the unsigned subtraction
    // does not wrap.
    while (s.size() - at >= sizeof(fib_upd_msg_hdr_st)) {
        const uint8_t *cur = s.data() + at;
        uint32_t id;
        size_t size;
        // The reader gets the address of a scratch pointer; the position in the stream is kept in
        // at alone and moved by hand below.
        fib_upd_msg_decode_read_hdr(&cur, &id, &size);
        at += sizeof(fib_upd_msg_hdr_st);
        // Checked before the body is touched: an element that claims 40 bytes with 12 left stops
        // the dump, since the start of the next header is then unknown.
        if (size > s.size() - at) {
            std::printf("element %u claims %zu bytes, %zu left\n", id, size, s.size() - at);
            return 1;
        }
        dump_element(route.get(), id, s.data() + at, size);
        at += size;
    }
    return 0;
}

// These two messages are encoded and printed on their own, with no element header, because the
// printers take the bare body. A text is shown only when its printer returns 0.
void dump_adjacency() {
    vexl_fib_upd_msg_adj_key k{};
    k.addr = v4(0xc0a80001);
    k.ifh = 0x1000040;
    k.presence = bit::kAdjKeyAddr | bit::kAdjKeyIfh;
    const Bytes key = ENCODE(vexl_fib_upd_msg_adj_key, k);
    vexl_fib_upd_msg_adj_data d{};
    d.pref = 1;
    d.presence = bit::kAdjDataPref;
    const Bytes data = ENCODE(vexl_fib_upd_msg_adj_data, d);
    char text[256];
    if (fib_upd_msg_decode_adj_key_print(key.data(), key.size(), text, sizeof text) == 0) {
        std::printf("RIB adjacency key: %s\n", text);
    }
    if (fib_upd_msg_decode_adj_data_print(data.data(), data.size(), text, sizeof text) == 0) {
        std::printf("RIB adjacency data: %s\n", text);
    }
}

// An opaque object's key and data blobs, as an opaque element carries them: the encap id that
// the platform allocated for a remote tunnel endpoint.
void dump_opaque() {
    // A local array is enough here, unlike in the stream builders: the key is encoded before this
    // function returns, and nothing uses the pointer later. The address is 2001:db8::7.
    uint8_t dst[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};
    vexl_fib_encap_key k{};
    k.type = VEXL_FIB_ENCAP_KEY_RTEP;
    k.rtep.tunnel_type = 7;  // vxlan-l3
    k.rtep.dst.len = 128;
    k.rtep.dst.ipv6_addr = {dst, sizeof dst};
    // Bits 0 and 2 stand for the length and the IPv6 address, the two fields set above.
    k.rtep.dst.presence = 1 << 0 | 1 << 2;
    k.rtep.overlay_table = 0xe0000011;
    k.rtep.underlay_table = 0xe0800000;
    k.rtep.evni = 10011;
    k.rtep.presence = 1 << 0 | 1 << 1 | 1 << 2 | 1 << 3 | 1 << 4;
    // The outer key has its own bits, here for the type and for the rtep part; the type must name
    // the part that is filled.
    k.presence = 1 << 0 | 1 << 3;
    const Bytes key = ENCODE(vexl_fib_encap_key, k);
    vexl_fib_opaque_encap_data d{};
    d.encap_id = 0x40001;
    d.obj_id = 0x1c000000000010ull;
    d.pd_alloc_ctx = 0x7f00;
    d.presence = 1 << 0 | 1 << 1 | 1 << 2;
    const Bytes data = ENCODE(vexl_fib_opaque_encap_data, d);
    char text[256];
    if (fib_upd_msg_decode_opaque_encap_id_key_to_str(key.data(), uint32_t(key.size()), text, sizeof text) ==
        0) {
        std::printf("opaque encap-id key: %s\n", text);
    }
    if (fib_upd_msg_decode_opaque_encap_id_data_to_str(data.data(), uint32_t(data.size()), text,
                                                       sizeof text) == 0) {
        std::printf("opaque encap-id data: %s\n", text);
    }
}

}  // namespace

constexpr const char *kUsage = "usage: fib_upd_stream_dump [FILE | --write FILE | --help]\n";

int main(int argc, char **argv) {
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
    // Anything else that starts with '-', or too many words, is not understood: no dump.
    const bool known = argc == 1 || help || write || (argc == 2 && argv[1][0] != '-');
    // Asked-for help goes to standard output with status 0; a command line that is not understood
    // gets the same text on standard error with status 2, so scripts can tell them apart.
    if (help || !known) {
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    if (write) {
        const Bytes s = sample_stream();
        FILE *f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size()) return 1;
        // Output is buffered, so a full disk may show only when the close writes out the rest; its
        // result therefore decides the exit status.
        return std::fclose(f) == 0 ? 0 : 1;
    }
    if (argc == 2) {
        FILE *f = std::fopen(argv[1], "rb");
        if (!f) {
            std::perror(argv[1]);
            return 1;
        }
        Bytes s;
        uint8_t buf[4096];
        // The chunks are appended until a read gives nothing: a file of 5000 bytes arrives as 4096
        // and then 904. The whole stream must be in memory, since dump() moves through it by
        // offset.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.insert(s.end(), buf, buf + n);
        std::fclose(f);
        return dump(s);
    }
    const int rc = dump(sample_stream());
    // Only the built-in run adds these two, and it does so whatever dump() returned; the exit
    // status is still that of the stream.
    dump_adjacency();
    dump_opaque();
    return rc;
}
