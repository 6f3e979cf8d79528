// IPv6 operations of the per-protocol table: the twins of the IPv4 ones with 16-byte
// addresses, plus link-local keys and details, IPv4-mapped prefixes and the prefix scope.
#include <cerrno>
#include <cstring>

#include "db/fib_ip_ops_internal.h"
#include "db/fib_pak_ops_internal.h"
#include "diag/report.h"
#include "fib_catalogue.h"
#include "fib_client.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_proto_ops.h"
#include "fib_ringlog.h"
#include "fib_upd_msg_decode.h"
#include "plat/kex_errmsg.h"
#include "plat/zerk.h"

FIB_DEFINE_PATH_COPY();

using namespace fib::db::ip;

namespace {
// Defined ahead of the exported tables because fib_ipv6_fb_vrf_prefix needs kZero.
constexpr size_t kAddr = 16;
const uint8_t kZero[kAddr] = {};
}  // namespace

// Bytes not listed are zero, so {0xff, 0x02} stands for ff02:: and the empty entry for ::.
const uint8_t fib_ipv6_prefix_list[7][16] = {
    {},
    {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0, 0, 0},
    {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
    {0xff, 0x02},
    {0xff, 0x12},
    {0xff, 0x05},
    {0xfe, 0x80},
};
// Entry i gives the length for entry i of the prefix list, and the flags and kSources tables
// follow the same index. Index 1, for instance, is ff02::1:ff00:0/104. The tables must be changed
// together.
const uint32_t fib_ipv6_mask_list[7] = {0, 104, 128, 16, 16, 16, 10};
const uint32_t fib_ipv6_flags_list[7] = {0x200, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800};
// Exported because the record in the fallback list uses the same address pointer, which callers
// may compare.
const fib_prefix_st fib_ipv6_fb_vrf_prefix = {FIB_PROTOCOL_IPV6, 0, 0, kZero};
// Both lists stay empty until fib_ipv6_proto_ext_factory_init has run.
fib_spl_pfx_list_st fib_ipv6_spl_pfx;
fib_spl_pfx_list_st fib_ipv6_fb_vrf_spl_pfx;

namespace {

constexpr fib_protocol_type kProto = FIB_PROTOCOL_IPV6;
constexpr uint16_t kHostLen = 128;
constexpr uint32_t kSources[7] = {13, 1, 1, 1, 1, 1, 1};
constexpr uint32_t kLoopCode = 31;
// Link-local prefixes from every table are looked up here, kept apart by the interface handle in
// the key; see get_pfx_tblid.
constexpr uint32_t kLinkLocalTable = 41;
constexpr ringlog_tp_t kTpLoop = 0x1e000704000023ull;

// The any prefix is :: at host length, /128, not the default route ::/0.
const fib_prefix_st kAnyPrefix = {FIB_PROTOCOL_IPV6, kHostLen, 0, kZero};
// One static context for all callers, so deleting it has nothing to free.
fib_ea_ctxt_st g_ea_ctxt;

// Valid only for an extension that really is an IPv6 one, with the base at its very start.
fib_idb_ext_ipv6_st *v6ext(fib_idb_ext_base_st *ext) { return reinterpret_cast<fib_idb_ext_ipv6_st *>(ext); }
const fib_idb_ext_ipv6_st *v6ext(const fib_idb_ext_base_st *ext) {
    return reinterpret_cast<const fib_idb_ext_ipv6_st *>(ext);
}
const fib_ipv6_path_st *v6path(const fib_path_base_st *p) {
    return reinterpret_cast<const fib_ipv6_path_st *>(p);
}

// fe80::/10 fixes ten bits, so only the top two bits of the second byte count: febf:: matches,
// while fec0:: gives 0xc0 and does not.
bool is_link_local(const uint8_t *a) { return a[0] == 0xfe && (a[1] & 0xc0) == 0x80; }

zerkno get_prefix_any(const fib_prefix_st **out) {
    if (out == nullptr) {
        return EINVAL;
    }
    *out = &kAnyPrefix;
    return 0;
}

bool prefix_is_any(const uint8_t *addr) {
    static const uint8_t kMappedAny[kAddr] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    return addr != nullptr && (all_zero(addr, kAddr) || std::memcmp(addr, kMappedAny, kAddr) == 0);
}

bool prefix_is_maxlen(const fib_prefix_st *pfx) { return pfx != nullptr && pfx->length == kHostLen; }

// Reads raw offsets of the adjacency, and the resulting prefix points into that entry.
zerkno prefix_from_adj(const void *adj, fib_prefix_st *pfx) {
    if (adj == nullptr || pfx == nullptr) {
        return EINVAL;
    }
    const auto *entry = static_cast<const uint8_t *>(adj);
    uint32_t flags = 0;
    // Copied with memcpy, since the byte pointer promises no alignment for a 32-bit read.
    std::memcpy(&flags, entry + 172, sizeof flags);
    const bool v4_addr = (flags & 0x2u) != 0;  // an IPv4 address on an IPv6 adjacency
    // The stored length has to agree with the flag, 4 bytes when it is set and 16 when not; a
    // mismatch is refused before the prefix is touched.
    if (entry[156] != (v4_addr ? 4 : kAddr)) {
        return EINVAL;
    }
    // An IPv4 address gets length 32, but the protocol remains IPv6, so a reader must use the
    // length to tell the two apart.
    set_prefix(pfx, kProto, v4_addr ? 32 : kHostLen, entry + 140);
    return 0;
}

zerkno prefix_from_nh(const fib_nh_base_st *nh, fib_prefix_st *pfx) {
    if (nh == nullptr || pfx == nullptr) {
        return EINVAL;
    }
    // Next hops of kind 1 get a /32 and other kinds a /128. The protocol is IPv6 in both cases.
    set_prefix(pfx, kProto, FIB_NH_KIND(nh->type_word) == 1 ? 32 : kHostLen, nh->nh_addr);
    return 0;
}

zerkno prefix_set_addr(fib_prefix_st *pfx, const uint8_t *addr) {
    if (pfx == nullptr || addr == nullptr) {
        return EINVAL;
    }
    set_prefix(pfx, kProto, kHostLen, addr);
    return 0;
}

zerkno ip_addr_t_from_prefix(ip_addr_t *ip, const fib_prefix_st *pfx) {
    if (ip == nullptr || pfx == nullptr || pfx->addr == nullptr) {
        return EINVAL;
    }
    ip->family = 10;
    ip->length = kAddr;
    // Copies the full 16 bytes whatever the prefix length, so the source must provide them all.
    std::memcpy(ip->addr, pfx->addr, kAddr);
    return 0;
}

// Fills the tuple for the hash; ldi_hash calls it as its first step. A null address leaves that
// field of the tuple as it was.
uint32_t get_ldi_hash_args(const void *src, const void *dst, fib_lba_info_st *info, fib_lb_tuple_st *tuple) {
    if (src != nullptr) {
        std::memcpy(tuple->addr.v6.src, src, kAddr);
    }
    if (dst != nullptr) {
        std::memcpy(tuple->addr.v6.dst, dst, kAddr);
    }
    // Written on every call, so a flow label from an earlier use of the tuple cannot leak into
    // this hash.
    tuple->addr.v6.flow_label = info != nullptr ? info->flow_label : 0;
    tuple->flt_tuples_cfg = fib_get_lba_cfg();
    return tuple->flt_tuples_cfg;
}

uint32_t ldi_hash(const void *src, const void *dst, fib_ldi_hash_ctx_st * /*ctx*/, fib_lba_info_st *info,
                  fib_lb_tuple_st *tuple, uint32_t lbl_type, uint32_t lbl_lvl, uint32_t max_idx,
                  zerkno *err) {
    get_ldi_hash_args(src, dst, info, tuple);
    uint32_t hash = 0;
    const zerkno rc = fib_platform_lba_wrapper(FIB_PKT_PROTO_IPV6, tuple, lbl_type, lbl_lvl, max_idx, &hash);
    // The platform status is reported only here; the hash is returned whether or not the call
    // succeeded.
    if (err != nullptr) {
        *err = rc;
    }
    return hash;
}

uint32_t ldi_nh_array_hash(const uint8_t *addr, uint32_t len, uint32_t count, const void * /*key*/,
                           zerkno *err) {
    // Rejects length 0, lengths above 128, a null address and an empty array. The result is then
    // 0, with the reason in `err`.
    if (len < 1 || len > kHostLen || addr == nullptr || count == 0) {
        if (err != nullptr) {
            *err = FIB_ZERK_BAD_ARG;
        }
        return 0;
    }
    if (err != nullptr) {
        *err = 0;
    }
    // The four address words are folded by XOR into the 32-bit input that IPv4 uses directly:
    // 2001:db8::1 becomes 0x20010db8 ^ 1 = 0x20010db9. All 16 bytes are read whatever `len` says.
    return nh_array_hash(be32(addr) ^ be32(addr + 4) ^ be32(addr + 8) ^ be32(addr + 12), count);
}

zerkno dstpfx_frm_pkt(const uint8_t *hdr, fib_prefix_st *pfx) {
    if (hdr == nullptr || pfx == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // The destination address starts at byte 24 of the fixed IPv6 header, after the 8 leading
    // bytes and the 16-byte source.
    set_prefix(pfx, kProto, kHostLen, hdr + 24);
    return 0;
}

zerkno init_nh(fib_nh_base_st *nh, const fib_prefix_st *pfx) {
    if (nh == nullptr || pfx == nullptr || pfx->addr == nullptr) {
        return EINVAL;
    }
    std::memcpy(nh->nh_addr, pfx->addr, kAddr);
    return 0;
}

// Works in three steps: copy the addresses, refuse a recursive loop, then refuse an MPLS path the
// platform cannot forward. Both checks read the base, so its type, table ID, interface handle and
// label must be set before the call.
zerkno init_path(const fudr *route, const fudp *dpath, fib_path_base_st *base) {
    if (route == nullptr || dpath == nullptr || base == nullptr) {
        return EINVAL;
    }
    auto *path = reinterpret_cast<fib_ipv6_path_st *>(base);
    const fib_prefix_st *dnh = fib_upd_msg_decode_path_get_next_hop(dpath);
    // Subscriber data on any path of the route clears this path's next hop. A zero next hop also
    // passes the two checks below, so such routes are not refused by them.
    if (fib_upd_msg_decode_route_any_path_has_subs_data(route)) {
        std::memset(path->nh, 0, kAddr);
    } else {
        copy_decoded_addr(path->nh, dnh, kAddr);
    }
    copy_decoded_addr(path->p, fib_upd_msg_decode_path_get_p_node_addr(dpath), kAddr);
    copy_decoded_addr(path->q, fib_upd_msg_decode_path_get_q_node_addr(dpath), kAddr);

    const LoopReport loop{kProto,       kAddr,   kHostLen,
                          kLoopCode,    kTpLoop, kex_msg_rec_fib_ipv6_recursive_loop_getfn,
                          fib_path_copy};
    // The addresses are already stored at this point; after an error the path holds data but must
    // not be used.
    if (recursive_loop(loop, route, base, path->nh)) {
        return EINVAL;
    }
    const fib_prefix_st *pfx = fib_upd_msg_decode_route_get_prefix(route);
    const uint32_t table_id = fib_upd_msg_decode_route_get_tableid(route);
    // A labelled or implicit-null path over an interface needs a platform that forwards MPLS
    // over IPv6 next hops (no capability record counts as no support).
    const uint8_t type = base->fpb_type;
    // All the conditions must hold. A labelled path with handle 0x10 and next hop 2001:db8::1 is
    // checked, while the same path with next hop :: or handle 0 is accepted without asking the
    // platform.
    if ((type == 1 || type == 3) && base->ifh != 0 && !fib_proto_prefix_is_any(kProto, path->nh)) {
        const fib_platform_capabilities_st *caps = fib_cl_get_platform_capabilities();
        if (caps == nullptr || caps->mpls_v6_nh == 0) {
            // Prints the decoded next hop, together with the table ID and prefix that were fetched
            // only for this message.
            FIB_KEX_ROUTE_UPDATE_DROP("0x%x:%s - %s path via %s intf 0x%x not supported", table_id,
                                      fib_dbg_fmt_prefix(pfx), type == 1 ? "labelled" : "imp-null",
                                      fib_dbg_fmt_prefix_addr(dnh), base->ifh);
            return FIB_ZERK_UNSUPPORTED;
        }
    }
    return 0;
}

zerkno init_routeless_pathlist(fib_path_list_st *pl, uint32_t table_id, const uint8_t *addr) {
    // The template arguments make the shared helper step over IPv6 paths and copy 16 address bytes
    // into each.
    return init_routeless<fib_ipv6_path_st, kAddr>(pl, table_id, addr);
}

zerkno get_prefix_frm_pl_path(const fib_path_base_st *path, fib_prefix_st *pfx) {
    if (pfx == nullptr) {
        return EINVAL;
    }
    // The prefix refers to the path's own next hop and is valid only as long as the path is.
    // `path` itself must not be null.
    set_prefix(pfx, kProto, kHostLen, v6path(path)->nh);
    return 0;
}

zerkno get_p_addr(const fib_path_base_st *path, fib_prefix_st *pfx) {
    // The address field is checked for all zeros as well: the status is then nonzero, although the
    // prefix is still set.
    return node_prefix(pfx, kProto, kHostLen, v6path(path)->p, kAddr);
}

zerkno get_q_addr(const fib_path_base_st *path, fib_prefix_st *pfx) {
    return node_prefix(pfx, kProto, kHostLen, v6path(path)->q, kAddr);
}

uint32_t get_pl_path_size() { return sizeof(fib_ipv6_path_st); }
uint32_t get_idb_ext_size() { return sizeof(fib_idb_ext_ipv6_st); }
fib_spl_pfx_list_st *get_spl_pfx() { return &fib_ipv6_spl_pfx; }
fib_spl_pfx_list_st *get_fallback_vrf_spl_pfx() { return &fib_ipv6_fb_vrf_spl_pfx; }
// A real function instead of an empty slot, so a caller gets FIB_ZERK_UNSUPPORTED from the
// operation itself.
zerkno unsupported_hssd(void * /*area*/, uint32_t /*bits*/) { return FIB_ZERK_UNSUPPORTED; }
zerkno unsupported_icmp(void * /*pak*/, uint32_t * /*is_icmp*/, uint32_t * /*type*/) {
    return FIB_ZERK_UNSUPPORTED;
}

void *get_idb_ext_pddata(fib_idb_ext_base_st *ext) {
    // The platform area follows the IPv6 extension directly, so its offset changes with the size
    // of that structure.
    return ext != nullptr ? reinterpret_cast<uint8_t *>(ext) + sizeof(fib_idb_ext_ipv6_st) : nullptr;
}

// Picks the table and key for a lookup. Link-local addresses are unique only per interface, so
// their key is the interface handle followed by the address, in table 41. Other prefixes keep
// their table and use the prefix itself as key.
zerkno get_pfx_tblid(const fib_prefix_st *pfx, uint32_t in_ifh, fib_prefix_st *key, uint32_t *table_id) {
    if (pfx == nullptr || key == nullptr || table_id == nullptr || pfx->addr == nullptr) {
        return EINVAL;
    }
    const bool ll = is_link_local(pfx->addr);
    if (ll) {
        *table_id = kLinkLocalTable;
    }
    // A caller already working in table 41 gets the interface key even for an address that is not
    // link-local, because keys in that table have that form.
    if (!ll && *table_id != kLinkLocalTable) {
        *key = *pfx;
        return 0;
    }
    // The interface key cannot be formed without a handle. For a link-local address *table_id has
    // already become 41 by now, so a caller that retries must set it again.
    if (in_ifh == 0) {
        return EINVAL;
    }
    // The caller's key buffer holds 20 bytes: the handle (host order), then the address.
    auto *buf = const_cast<uint8_t *>(key->addr);
    // Only the interface key needs a buffer; the plain case above replaces key->addr instead.
    if (buf == nullptr) {
        return EINVAL;
    }
    std::memcpy(buf, &in_ifh, sizeof in_ifh);
    std::memcpy(buf + sizeof in_ifh, pfx->addr, kAddr);
    // The handle adds 32 bits in front: a /128 becomes 160, and fe80::/10 becomes 42.
    key->length = static_cast<uint16_t>(pfx->length + 32);
    key->protocol = pfx->protocol;
    key->reserved = 20;  // the key holds 20 bytes
    return 0;
}

zerkno create_ea_ctxt(uint32_t thread_proto, fib_ea_ctxt_st **ctx) {
    // Calling from a thread of another protocol is fatal. This function also fills the get_ea_ctxt
    // slot.
    if (thread_proto != FIB_PROTOCOL_IPV6) {
        FIB_FATAL("FIB_PROTOCOL_IPV6 == thread_proto");
    }
    if (ctx != nullptr) {
        *ctx = &g_ea_ctxt;
    }
    return 0;
}

zerkno delete_ea_ctxt(uint32_t thread_proto, fib_ea_ctxt_st * /*ctx*/) {
    if (thread_proto != FIB_PROTOCOL_IPV6) {
        FIB_FATAL("FIB_PROTOCOL_IPV6 == thread_proto");
    }
    return 0;
}

zerkno update_cfg_flags(fib_idb_ext_base_st *ext, const void *flags) {
    if (ext == nullptr) {
        return EINVAL;
    }
    // Only one byte is read, so the value cannot exceed 255 and needs no range check like the IPv4
    // one. Without flags the value is 2.
    const uint32_t value = flags != nullptr ? *static_cast<const uint8_t *>(flags) : 2u;
    // `false` makes bit 7 of the value have no effect: 0x8F yields cfg_bits 1 and flags 7.
    apply_cfg(&v6ext(ext)->ip, value, false);
    return 0;
}

uint32_t pre_rpf_check(const uint8_t *src, const uint8_t *dst) {
    // Yields 1 for a link-local source, or for a multicast (ff00::/8) or link-local destination. A
    // null address simply cannot match, so either one may be missing.
    return (src != nullptr && is_link_local(src)) ||
           (dst != nullptr && (dst[0] == 0xff || is_link_local(dst)));
}

bool prefix_is_v4_mapped(const fib_prefix_st *pfx) {
    if (pfx == nullptr || pfx->addr == nullptr) {
        return false;
    }
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // Compares the 12 bytes of ::ffff:0:0/96 and ignores the prefix length.
    return std::memcmp(pfx->addr, kMapped, sizeof kMapped) == 0;
}

zerkno extract_v4_prefix(const fib_prefix_st *pfx, fib_prefix_st *v4) {
    if (pfx == nullptr || v4 == nullptr || pfx->addr == nullptr) {
        return EINVAL;
    }
    // Points at the last four bytes of the IPv6 address without copying. The mapped form is not
    // verified here, so a caller that is unsure should ask prefix_is_v4_mapped first.
    set_prefix(v4, FIB_PROTOCOL_IPV4, 32, pfx->addr + 12);
    return 0;
}

zerkno build_v6_prefix(uint32_t v4_addr, fib_prefix_st *out) {
    if (out == nullptr || out->addr == nullptr) {
        return EINVAL;
    }
    auto *buf = const_cast<uint8_t *>(out->addr);  // the caller's address buffer
    std::memset(buf, 0, kAddr);
    buf[10] = 0xff;
    buf[11] = 0xff;
    std::memcpy(buf + 12, &v4_addr, sizeof v4_addr);  // already in network order
    out->protocol = FIB_PROTOCOL_IPV6;
    out->length = kHostLen;
    return 0;
}

zerkno idb_ext_setup_defaults(fib_idb_ext_base_st *ext) {
    if (ext == nullptr) {
        return EINVAL;
    }
    // Only the MTU and the interface flags get defaults; addresses and cfg_bits keep their values.
    v6ext(ext)->cmn.mtu = 1500;
    v6ext(ext)->ip.intf_cfg_flags = 2;
    return 0;
}

// Fills the tuple from the tunnel's description. Addresses that are null leave the caller's bytes
// in place.
zerkno tunnel_lbl_tuple_update(const fib_lba_tunnel_info_st *ti, fib_lb_tunnel_tuple_st *area) {
    static const uint32_t kIds[3] = {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6, FIB_PKT_PROTO_MPLS};
    if (ti == nullptr || area == nullptr) {
        return EINVAL;
    }
    // Values 0 to 2 select an entry of the table; anything else gives 0.
    area->pkt_proto_id = ti->link_type < 3 ? kIds[ti->link_type] : 0;
    if (ti->src != nullptr) {
        std::memcpy(area->addr.v6.src, ti->src, kAddr);
    }
    if (ti->dst != nullptr) {
        std::memcpy(area->addr.v6.dst, ti->dst, kAddr);
    }
    area->ip_proto = ti->ip_proto;
    // Ports are set only for protocol 17; for others area->u keeps its earlier content.
    if (ti->ip_proto == 17) {
        area->u.ports[0] = ti->u.src_port;
        area->u.ports[1] = ti->dst_port;
    }
    return 0;
}

zerkno get_ll_details(fib_idb_ext_base_st *ext, fib_prefix_st *out, const void *ctx) {
    // `ctx` must be given although its content is not read.
    if (ext == nullptr || ctx == nullptr || out == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // Only the address pointer is set; protocol and length remain as the caller left them. The
    // pointer refers to the extension, so a later fill_ll_details changes what it shows.
    out->addr = v6ext(ext)->ll_addr;
    return 0;
}

zerkno fill_ll_details(fib_idb_ext_base_st *ext, const void *src) {
    if (ext == nullptr || src == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // The address begins 8 bytes into the source, so 24 readable bytes are needed.
    std::memcpy(v6ext(ext)->ll_addr, static_cast<const uint8_t *>(src) + 8, kAddr);
    return 0;
}

zerkno update_idb_ext_ip_addr(fib_idb_ext_base_st *ext, const ip_addr_t *ip) {
    if (ext == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    if (ip != nullptr) {
        std::memcpy(v6ext(ext)->addr, ip->addr, kAddr);
    } else {
        // An all-zero address is the mark for "none", which get_idb_ext_ip_addr recognises.
        std::memset(v6ext(ext)->addr, 0, kAddr);
    }
    return 0;
}

zerkno get_idb_ext_ip_addr(const fib_idb_ext_base_st *ext, ip_addr_t *ip) {
    if (ext == nullptr || ip == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    const uint8_t *addr = v6ext(ext)->addr;
    if (!all_zero(addr, kAddr)) {
        ip->family = 10;
        ip->length = kAddr;
        std::memcpy(ip->addr, addr, kAddr);
        return 0;
    }
    // Clears the whole output so that it holds no old address when the nonzero status is returned.
    ip->family = 0;
    ip->length = 0;
    std::memset(ip->addr, 0, kAddr);
    return 0x4ff47a00u;
}

}  // namespace

// Classifies a prefix from its first 32 bits: 2 for link-local, 4 for multicast, 3 for certain
// short prefixes that span several ranges, and 1 for everything else, including a null address.
uint32_t ipv6_fib_get_scope(const uint8_t *addr, uint32_t length) {
    if (addr == nullptr) {
        return 1;
    }
    const uint32_t w = be32(addr);
    // Link-local and multicast both start with a set top bit, so a clear one settles the answer
    // for any length.
    if ((w & 0x80000000u) == 0) {
        return 1;
    }
    // From ten bits on, a prefix lies wholly inside or outside fe80::/10, so no mixed result is
    // possible.
    if (length >= 10) {
        if (w >= 0xff000000u) {
            return 4;
        }
        // The mask keeps the top ten bits: fe80:: matches, while fec0:: leaves 0xfec00000 and
        // gives 1.
        return (w & 0xffc00000u) == 0xfe800000u ? 2 : 1;
    }
    switch (length) {
        case 0:
            return 1;
        case 1:
            // The top bit is known to be set here, so this is 8000::/1, which holds both
            // link-local and multicast.
            return 3;
        case 8:
            // fe00::/8 contains fe80::/10 along with other space and is therefore mixed.
            return addr[0] == 0xff ? 4 : addr[0] == 0xfe ? 3 : 1;
        case 9:
            // fe80::/9 runs up to feff and so covers fec0::/10 too, which makes it mixed.
            return addr[0] == 0xff ? 4 : (w & 0xff800000u) == 0xfe800000u ? 3 : 1;
        default: {  // 2 to 7: the first `length` bits all ones
            // Length 6 gives the mask 0xFC000000: fc00::/6 has all six bits set and returns 3,
            // f800::/6 does not and returns 1. Length 0 was handled above, so the shift stays
            // below 32.
            const uint32_t mask = ~uint32_t{0} << (32 - length);
            return (w & mask) == mask ? 3 : 1;
        }
    }
}

void fib_ipv6_proto_ext_factory_init(fib_proto_ext_st *rec) {
    if (rec == nullptr) {
        return;
    }
    // Slots with no IPv6 operation, such as process_connected_route and get_intf_cfg_flags, stay
    // null after this.
    std::memset(rec, 0, sizeof *rec);
    rec->get_prefix_any = get_prefix_any;
    rec->prefix_is_any = prefix_is_any;
    rec->prefix_is_maxlen = prefix_is_maxlen;
    rec->prefix_from_adj = prefix_from_adj;
    rec->prefix_from_nh = prefix_from_nh;
    rec->prefix_set_addr = prefix_set_addr;
    rec->ip_addr_t_from_prefix = ip_addr_t_from_prefix;
    rec->ldi_hash = ldi_hash;
    rec->ldi_nh_array_hash = ldi_nh_array_hash;
    rec->dstpfx_frm_pkt = dstpfx_frm_pkt;
    rec->init_nh = init_nh;
    rec->init_path = init_path;
    rec->init_routeless_pathlist = init_routeless_pathlist;
    rec->get_prefix_frm_pl_path = get_prefix_frm_pl_path;
    rec->get_p_addr_from_pl_path = get_p_addr;
    rec->get_q_addr_from_pl_path = get_q_addr;
    rec->get_pl_path_size = get_pl_path_size;
    rec->get_idb_ext_size = get_idb_ext_size;
    rec->get_spl_pfx = get_spl_pfx;
    rec->get_fallback_vrf_spl_pfx = get_fallback_vrf_spl_pfx;
    rec->pkt_is_icmp = unsupported_icmp;
    rec->set_hssd_info = unsupported_hssd;
    rec->get_idb_ext_pddata = get_idb_ext_pddata;
    rec->get_pfx_tblid = get_pfx_tblid;
    rec->create_ea_ctxt = create_ea_ctxt;
    rec->delete_ea_ctxt = delete_ea_ctxt;
    // The create function doubles as get, because both return the one static context.
    rec->get_ea_ctxt = create_ea_ctxt;
    rec->update_cfg_flags = update_cfg_flags;
    rec->pre_rpf_check = pre_rpf_check;
    rec->prefix_is_v4_mapped = prefix_is_v4_mapped;
    rec->extract_v4_prefix = extract_v4_prefix;
    rec->build_v6_prefix = build_v6_prefix;
    rec->idb_ext_setup_defaults = idb_ext_setup_defaults;
    rec->tunnel_lbl_tuple_update = tunnel_lbl_tuple_update;
    rec->get_ll_details = get_ll_details;
    rec->fill_ll_details = fill_ll_details;
    rec->get_ldi_hash_args = get_ldi_hash_args;
    rec->update_idb_ext_ip_addr = update_idb_ext_ip_addr;
    rec->get_idb_ext_ip_addr = get_idb_ext_ip_addr;
    rec->allow_pkt_on_disabled_intf = fib::db::pak::ipv6_allow_pkt_on_disabled_intf;
    rec->get_ip_details = fib::db::pak::ipv6_get_ip_details;
    rec->pak_get_details = fib::db::pak::ipv6_pak_get_details;
    rec->pak_get_lba_info = fib::db::pak::ipv6_pak_get_lba_info;
    rec->pak_get_input_ifh = fib::db::pak::ipv6_pak_get_input_ifh;
    rec->gre_upd_encap_hdr = fib::db::pak::ipv6_gre_upd_encap_hdr;
    rec->gre_no_adj_handler = fib::db::pak::ipv6_gre_no_adj_handler;
    rec->initialised = 1;

    // Builds the seven records from the parallel tables; their addresses point into
    // fib_ipv6_prefix_list.
    build_spl<7, kAddr>(&fib_ipv6_spl_pfx, kProto, fib_ipv6_prefix_list, fib_ipv6_mask_list,
                        fib_ipv6_flags_list, kSources);
    build_fallback(&fib_ipv6_fb_vrf_spl_pfx, &fib_ipv6_fb_vrf_prefix);
}
