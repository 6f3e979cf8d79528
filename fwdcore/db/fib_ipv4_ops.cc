// IPv4 operations of the per-protocol table: prefixes and addresses, paths and path lists,
// the flow hash, the special prefixes, the connected-route prefixes, interface extensions.
#include <cerrno>
#include <cstring>

#include "db/fib_ip_ops_internal.h"
#include "db/fib_pak_ops_internal.h"
#include "diag/report.h"
#include "fib_catalogue.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_proto_ops.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "fib_upd_msg_decode.h"
#include "plat/kex_errmsg.h"
#include "plat/zerk.h"

FIB_DEFINE_PATH_COPY();

using namespace fib::db::ip;

// Exported special prefixes of IPv4.
const uint8_t fib_ipv4_prefix_list[5][4] = {
    {0, 0, 0, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}, {224, 0, 0, 0}, {224, 0, 0, 0}};
const uint32_t fib_ipv4_mask_list[5] = {0, 32, 32, 24, 4};
const uint32_t fib_ipv4_flags_list[5] = {0x200, 0x1000, 0x1000, 0x800, 0x8000};
// This list and the fallback list are filled by fib_ipv4_proto_ext_factory_init and are empty
// until it has run.
fib_spl_pfx_list_st fib_ipv4_spl_pfx;
fib_spl_pfx_list_st fib_ipv4_fb_vrf_spl_pfx;
// Result area of process_connected_route, which clears and refills it for each accepted route, so
// a caller must use it before the next one.
fib_spl_pfx_list_st fib_ipv4_conn_spl_pfx;
// Backing store for the addresses in fib_ipv4_conn_spl_pfx, whose prefixes point at the first two
// words. Those words hold the address in network byte order.
uint32_t fib_ipv4_conn_pfx[3];

namespace {

constexpr fib_protocol_type kProto = FIB_PROTOCOL_IPV4;
constexpr size_t kAddr = 4;
constexpr uint16_t kHostLen = 32;
// Only the default route at index 0 has source 13.
constexpr uint32_t kSources[5] = {13, 1, 1, 1, 1};
constexpr uint32_t kLoopCode = 21;
constexpr ringlog_tp_t kTpLoop = 0x1e000704000023ull;

// Static storage, because the two prefixes below keep a pointer to it.
const uint8_t kZero[kAddr] = {};
const fib_prefix_st kAnyPrefix = {0, kHostLen, 0, kZero};
const fib_prefix_st kFallbackPrefix = {0, 0, 0, kZero};
// A single context shared by all callers: create and get both hand out its address, and delete
// releases nothing.
fib_ea_ctxt_st g_ea_ctxt;

// The cast relies on the base lying at the very start of the extension and on the caller passing
// an IPv4 one.
fib_idb_ext_ipv4_st *v4ext(fib_idb_ext_base_st *ext) { return reinterpret_cast<fib_idb_ext_ipv4_st *>(ext); }
const fib_idb_ext_ipv4_st *v4ext(const fib_idb_ext_base_st *ext) {
    return reinterpret_cast<const fib_idb_ext_ipv4_st *>(ext);
}
const fib_ipv4_path_st *v4path(const fib_path_base_st *p) {
    return reinterpret_cast<const fib_ipv4_path_st *>(p);
}

zerkno get_prefix_any(const fib_prefix_st **out) {
    if (out == nullptr) {
        return EINVAL;
    }
    *out = &kAnyPrefix;
    return 0;
}

// A null address is not "any"; it gives false.
bool prefix_is_any(const uint8_t *addr) { return addr != nullptr && all_zero(addr, kAddr); }

bool prefix_is_maxlen(const fib_prefix_st *pfx) { return pfx != nullptr && pfx->length == kHostLen; }

// Reads the adjacency as raw bytes, so the offsets here must follow its layout. The prefix points
// into the adjacency and is valid only while that entry lives.
zerkno prefix_from_adj(const void *adj, fib_prefix_st *pfx) {
    if (adj == nullptr || pfx == nullptr) {
        return EINVAL;
    }
    const auto *entry = static_cast<const uint8_t *>(adj);
    // Any length other than 4 means the entry holds no IPv4 address, and the output is left
    // untouched.
    if (entry[156] != kAddr) {  // layer-3 address length
        return EINVAL;
    }
    set_prefix(pfx, kProto, kHostLen, entry + 140);
    return 0;
}

zerkno prefix_from_nh(const fib_nh_base_st *nh, fib_prefix_st *pfx) {
    if (nh == nullptr || pfx == nullptr) {
        return EINVAL;
    }
    // The result refers to the next hop's own storage; nothing is copied.
    set_prefix(pfx, kProto, kHostLen, nh->nh_addr);
    return 0;
}

// Always produces a /32, whatever length the prefix had before.
zerkno prefix_set_addr(fib_prefix_st *pfx, const uint8_t *addr) {
    if (pfx == nullptr || addr == nullptr) {
        return EINVAL;
    }
    set_prefix(pfx, kProto, kHostLen, addr);
    return 0;
}

// Copies the four bytes, so unlike the prefix setters the result does not depend on the source
// staying alive. The prefix length is dropped.
zerkno ip_addr_t_from_prefix(ip_addr_t *ip, const fib_prefix_st *pfx) {
    if (ip == nullptr || pfx == nullptr || pfx->addr == nullptr) {
        return EINVAL;
    }
    ip->family = 2;
    ip->length = kAddr;
    std::memcpy(ip->addr, pfx->addr, kAddr);
    return 0;
}

// Fills the address part of the caller's tuple and lets the platform compute the hash. `src` and
// `tuple` must not be null, while a null `dst` leaves the destination already in the tuple.
uint32_t ldi_hash(const void *src, const void *dst, fib_ldi_hash_ctx_st * /*ctx*/, fib_lba_info_st * /*info*/,
                  fib_lb_tuple_st *tuple, uint32_t lbl_type, uint32_t lbl_lvl, uint32_t max_idx,
                  zerkno *err) {
    std::memcpy(&tuple->addr.v4.src, src, kAddr);
    if (dst != nullptr) {
        std::memcpy(&tuple->addr.v4.dst, dst, kAddr);
    }
    tuple->flt_tuples_cfg = fib_get_lba_cfg();
    uint32_t hash = 0;
    const zerkno rc = fib_platform_lba_wrapper(FIB_PKT_PROTO_IPV4, tuple, lbl_type, lbl_lvl, max_idx, &hash);
    // The status travels only through `err`; a caller that passes null gets just the hash value.
    if (err != nullptr) {
        *err = rc;
    }
    return hash;
}

// Prepares the same tuple fields as ldi_hash without hashing, and returns the tuple configuration.
// Either address may be null, in which case that field keeps its old content.
uint32_t get_ldi_hash_args(const void *src, const void *dst, fib_lba_info_st * /*info*/,
                           fib_lb_tuple_st *tuple) {
    if (src != nullptr) {
        std::memcpy(&tuple->addr.v4.src, src, kAddr);
    }
    if (dst != nullptr) {
        std::memcpy(&tuple->addr.v4.dst, dst, kAddr);
    }
    tuple->flt_tuples_cfg = fib_get_lba_cfg();
    return tuple->flt_tuples_cfg;
}

uint32_t ldi_nh_array_hash(const uint8_t *addr, uint32_t len, uint32_t count, const void * /*key*/,
                           zerkno *err) {
    // The length has to be 1 to 32 and the count nonzero; otherwise the result is 0 and the reason
    // goes to `err`.
    if (len < 1 || len > kHostLen || addr == nullptr || count == 0) {
        if (err != nullptr) {
            *err = FIB_ZERK_BAD_ARG;
        }
        return 0;
    }
    if (err != nullptr) {
        *err = 0;
    }
    // The length is only validated above: all 32 address bits enter the hash.
    return nh_array_hash(be32(addr), count);
}

zerkno dstpfx_frm_pkt(const uint8_t *hdr, fib_prefix_st *pfx) {
    if (hdr == nullptr || pfx == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // The destination address starts at byte 16 of the IPv4 header, ahead of any options, so the
    // header length does not matter.
    set_prefix(pfx, kProto, kHostLen, hdr + 16);
    return 0;
}

zerkno init_nh(fib_nh_base_st *nh, const fib_prefix_st *pfx) {
    if (nh == nullptr || pfx == nullptr || pfx->addr == nullptr) {
        return EINVAL;
    }
    std::memcpy(nh->nh_addr, pfx->addr, kAddr);
    return 0;
}

// Copies the next hop and the P and Q node addresses from the decoded path into the stored one,
// then checks the result for a recursive loop. The caller must already have set the table ID,
// interface handle and label in the base, because the loop check depends on them.
zerkno init_path(const fudr *route, const fudp *dpath, fib_path_base_st *base) {
    if (route == nullptr || dpath == nullptr || base == nullptr) {
        return EINVAL;
    }
    auto *path = reinterpret_cast<fib_ipv4_path_st *>(base);
    copy_decoded_addr(path->nh, fib_upd_msg_decode_path_get_next_hop(dpath), kAddr);
    copy_decoded_addr(path->p, fib_upd_msg_decode_path_get_p_node_addr(dpath), kAddr);
    copy_decoded_addr(path->q, fib_upd_msg_decode_path_get_q_node_addr(dpath), kAddr);

    const LoopReport loop{kProto,       kAddr,   kHostLen,
                          kLoopCode,    kTpLoop, kex_msg_rec_fib_ipv4_recursive_loop_getfn,
                          fib_path_copy};
    // On a loop the addresses have already been written, so after EINVAL the path is filled in but
    // must not be used.
    return recursive_loop(loop, route, base, path->nh) ? EINVAL : 0;
}

zerkno init_routeless_pathlist(fib_path_list_st *pl, uint32_t table_id, const uint8_t *addr) {
    // The path type and address size are template arguments, so the shared helper can write each
    // next hop as an IPv4 one.
    return init_routeless<fib_ipv4_path_st, kAddr>(pl, table_id, addr);
}

// `path` is not checked here; it must be a valid IPv4 path. The prefix points into it and shares
// its lifetime.
zerkno get_prefix_frm_pl_path(const fib_path_base_st *path, fib_prefix_st *pfx) {
    if (pfx == nullptr) {
        return EINVAL;
    }
    set_prefix(pfx, kProto, kHostLen, v4path(path)->nh);
    return 0;
}

zerkno get_p_addr(const fib_path_base_st *path, fib_prefix_st *pfx) {
    // An all-zero P address comes back as a nonzero status, with the prefix still pointing at the
    // field; the Q variant works the same way.
    return node_prefix(pfx, kProto, kHostLen, v4path(path)->p, kAddr);
}

zerkno get_q_addr(const fib_path_base_st *path, fib_prefix_st *pfx) {
    return node_prefix(pfx, kProto, kHostLen, v4path(path)->q, kAddr);
}

uint32_t get_pl_path_size() { return sizeof(fib_ipv4_path_st); }
uint32_t get_idb_ext_size() { return sizeof(fib_idb_ext_ipv4_st); }
fib_spl_pfx_list_st *get_spl_pfx() { return &fib_ipv4_spl_pfx; }
fib_spl_pfx_list_st *get_fallback_vrf_spl_pfx() { return &fib_ipv4_fb_vrf_spl_pfx; }

zerkno set_hssd_info(void *area, uint32_t bits) {
    if (area != nullptr) {
        auto *words = static_cast<uint32_t *>(area);
        // Bits are only added, so repeated calls accumulate. A null area is accepted and counts as
        // success.
        words[1] |= bits;
    }
    return 0;
}

void *get_idb_ext_pddata(fib_idb_ext_base_st *ext) {
    // Platform data sits directly behind the IPv4 extension, so a change to the size of that
    // structure moves it.
    return ext != nullptr ? reinterpret_cast<uint8_t *>(ext) + sizeof(fib_idb_ext_ipv4_st) : nullptr;
}

// Derives two /32 prefixes from a connected subnet: the address with all host bits set, then the
// route's address as given. Returns null when the route has no usable prefix.
fib_spl_pfx_list_st *process_connected_route(const fudr *route) {
    const fib_prefix_st *pfx = route != nullptr ? fib_upd_msg_decode_route_get_prefix(route) : nullptr;
    // /31 and /32 are left out; at /32 both records would carry the same address.
    if (pfx == nullptr || pfx->addr == nullptr || pfx->length > 30) {
        return nullptr;
    }
    // The list is reused between routes. Without clearing, a route with no path would keep the
    // interface handles of the previous one.
    std::memset(&fib_ipv4_conn_spl_pfx, 0, sizeof fib_ipv4_conn_spl_pfx);
    std::memset(fib_ipv4_conn_pfx, 0, sizeof fib_ipv4_conn_pfx);
    fib_ipv4_conn_spl_pfx.count = 2;
    fib_ipv4_conn_pfx[2] = 0x0ABECAFE;
    const uint32_t addr = be32(pfx->addr);
    // Shifting a 32-bit value by 32 is undefined in C++, so length 0 is handled apart. Length 24
    // gives 0xFFFFFF00.
    const uint32_t mask = pfx->length == 0 ? 0 : ~uint32_t{0} << (32 - pfx->length);
    const uint32_t words[2] = {addr | ~mask, addr};
    for (int i = 0; i < 2; ++i) {
        // Splitting by shifts puts the high byte first in memory on any host, which is the order a
        // prefix address needs.
        const uint8_t bytes[4] = {static_cast<uint8_t>(words[i] >> 24), static_cast<uint8_t>(words[i] >> 16),
                                  static_cast<uint8_t>(words[i] >> 8), static_cast<uint8_t>(words[i])};
        std::memcpy(&fib_ipv4_conn_pfx[i], bytes, sizeof bytes);
        fib_ipv4_conn_spl_pfx.flags[i] = 0x2000;
        fib_ipv4_conn_spl_pfx.source[i] = 2;
        set_prefix(&fib_ipv4_conn_spl_pfx.pfx[i], kProto, kHostLen,
                   reinterpret_cast<const uint8_t *>(&fib_ipv4_conn_pfx[i]));
    }
    if (fib_upd_msg_decode_route_get_path_count(route) != 0) {
        // Only the first path supplies the interface handle, and both records share it.
        const uint32_t ifh = fib_upd_msg_decode_path_get_ifh(fib_upd_msg_decode_route_get_path(route, 0));
        fib_ipv4_conn_spl_pfx.ifh[0] = ifh;
        fib_ipv4_conn_spl_pfx.ifh[1] = ifh;
    }
    return &fib_ipv4_conn_spl_pfx;
}

uint32_t check_puntback(const void *area) {
    // Tests bit 1 of byte 5; a null area reads as not set.
    return area != nullptr ? (static_cast<const uint8_t *>(area)[5] >> 1) & 1u : 0;
}

// IPv4 needs no rewriting: the key becomes a copy of the prefix record, sharing its address
// pointer, and the table ID stays as the caller set it.
zerkno get_pfx_tblid(const fib_prefix_st *pfx, uint32_t /*in_ifh*/, fib_prefix_st *key,
                     uint32_t * /*table_id*/) {
    if (pfx == nullptr || key == nullptr) {
        return EINVAL;
    }
    *key = *pfx;
    return 0;
}

zerkno create_ea_ctxt(uint32_t thread_proto, fib_ea_ctxt_st **ctx) {
    // A thread of another protocol is a programming error and ends the process. The same function
    // serves as get_ea_ctxt.
    if (thread_proto != FIB_PROTOCOL_IPV4) {
        FIB_FATAL("FIB_PROTOCOL_IPV4 == thread_proto");
    }
    if (ctx != nullptr) {
        *ctx = &g_ea_ctxt;
    }
    return 0;
}

zerkno delete_ea_ctxt(uint32_t thread_proto, fib_ea_ctxt_st * /*ctx*/) {
    if (thread_proto != FIB_PROTOCOL_IPV4) {
        FIB_FATAL("FIB_PROTOCOL_IPV4 == thread_proto");
    }
    return 0;
}

zerkno update_cfg_flags(fib_idb_ext_base_st *ext, const void *flags) {
    // The value used when the caller passes no flags.
    uint32_t value = 2;
    if (flags != nullptr) {
        // Four bytes are read, and memcpy puts no alignment demand on the untyped pointer.
        std::memcpy(&value, flags, sizeof value);
    }
    // Checked before anything is stored, so a refused value leaves the extension unchanged.
    if (value > 255 || ext == nullptr) {
        return EINVAL;
    }
    // `true` lets bit 7 count as a flag; the IPv6 twin passes false.
    apply_cfg(&v4ext(ext)->ip, value, true);
    return 0;
}

uint32_t get_intf_cfg_flags(const fib_idb_ext_base_st *ext) {
    return ext != nullptr ? v4ext(ext)->ip.intf_cfg_flags : 0;
}

uint32_t pre_rpf_check(const uint8_t *src, const uint8_t *dst) {
    if (dst == nullptr) {
        return 0;
    }
    if (dst[0] >= 224 && dst[0] <= 239) {
        return 1;
    }
    static const uint8_t kBroadcast[4] = {255, 255, 255, 255};
    return std::memcmp(dst, kBroadcast, kAddr) == 0 && src != nullptr && all_zero(src, kAddr) ? 1 : 0;
}

bool prefix_is_v4_mapped(const fib_prefix_st * /*pfx*/) { return false; }

zerkno extract_v4_prefix(const fib_prefix_st *pfx, fib_prefix_st *v4) {
    if (pfx == nullptr || v4 == nullptr) {
        return EINVAL;
    }
    // The address pointer is shared and the length becomes 32, whatever the input length was.
    set_prefix(v4, kProto, kHostLen, pfx->addr);
    return 0;
}

zerkno idb_ext_setup_defaults(fib_idb_ext_base_st *ext) {
    if (ext == nullptr) {
        return EINVAL;
    }
    v4ext(ext)->cmn.mtu = 1500;
    v4ext(ext)->ip.intf_cfg_flags = 2;
    return 0;
}

zerkno tunnel_lbl_tuple_update(const fib_lba_tunnel_info_st *ti, fib_lb_tunnel_tuple_st *area) {
    static const uint32_t kIds[3] = {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6, FIB_PKT_PROTO_MPLS};
    if (ti == nullptr || area == nullptr) {
        return EINVAL;
    }
    // link_type 0, 1 and 2 index the table; any larger value gives the ID 0 and does not read past
    // its end.
    area->pkt_proto_id = ti->link_type < 3 ? kIds[ti->link_type] : 0;
    if (ti->src != nullptr) {
        const uint32_t src = be32(ti->src) + ti->src_add;  // added in host order
        const uint8_t bytes[4] = {static_cast<uint8_t>(src >> 24), static_cast<uint8_t>(src >> 16),
                                  static_cast<uint8_t>(src >> 8), static_cast<uint8_t>(src)};
        std::memcpy(&area->addr.v4.src, bytes, sizeof bytes);
    }
    if (ti->dst != nullptr) {
        std::memcpy(&area->addr.v4.dst, ti->dst, kAddr);
    }
    area->ip_proto = ti->ip_proto;
    // The protocol decides which member of `u` is read: the words for 115, the ports for 17. For
    // other protocols, or null words, area->u is left as it was.
    if (ti->ip_proto == 115 && ti->u.words != nullptr) {
        std::memcpy(area->u.words, ti->u.words, sizeof area->u.words);
    } else if (ti->ip_proto == 17) {
        area->u.ports[0] = ti->u.src_port;
        area->u.ports[1] = ti->dst_port;
    }
    return 0;
}

zerkno update_idb_ext_ip_addr(fib_idb_ext_base_st *ext, const ip_addr_t *ip) {
    if (ext == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // A null `ip` stores zero, which get_idb_ext_ip_addr then reports as no address.
    uint32_t addr = 0;
    if (ip != nullptr) {
        std::memcpy(&addr, ip->addr, kAddr);
    }
    v4ext(ext)->addr = addr;
    return 0;
}

zerkno get_idb_ext_ip_addr(const fib_idb_ext_base_st *ext, ip_addr_t *ip) {
    if (ext == nullptr || ip == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    const uint32_t addr = v4ext(ext)->addr;
    if (addr != 0) {
        ip->family = 2;
        ip->length = kAddr;
        std::memcpy(ip->addr, &addr, kAddr);
        return 0;
    }
    ip->family = 0;
    ip->length = 0;
    // With no address stored, the output is cleared as well, so the caller does not see stale
    // bytes beside the nonzero status.
    std::memset(ip->addr, 0, kAddr);
    return 0x4ff47a00u;
}

}  // namespace

// Fills the operations record for IPv4 and builds the exported lists. It must run before either is
// used.
void fib_ipv4_proto_ext_factory_init(fib_proto_ext_st *rec) {
    if (rec == nullptr) {
        return;
    }
    // Clearing first leaves the slots with no IPv4 operation, such as build_v6_prefix, null.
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
    rec->set_hssd_info = set_hssd_info;
    rec->get_idb_ext_pddata = get_idb_ext_pddata;
    rec->process_connected_route = process_connected_route;
    rec->check_puntback = check_puntback;
    rec->get_pfx_tblid = get_pfx_tblid;
    rec->create_ea_ctxt = create_ea_ctxt;
    rec->delete_ea_ctxt = delete_ea_ctxt;
    // Getting and creating are the same operation, since there is only one static context.
    rec->get_ea_ctxt = create_ea_ctxt;
    rec->update_cfg_flags = update_cfg_flags;
    rec->get_intf_cfg_flags = get_intf_cfg_flags;
    rec->pre_rpf_check = pre_rpf_check;
    rec->prefix_is_v4_mapped = prefix_is_v4_mapped;
    rec->extract_v4_prefix = extract_v4_prefix;
    rec->idb_ext_setup_defaults = idb_ext_setup_defaults;
    rec->tunnel_lbl_tuple_update = tunnel_lbl_tuple_update;
    rec->get_ldi_hash_args = get_ldi_hash_args;
    rec->update_idb_ext_ip_addr = update_idb_ext_ip_addr;
    rec->get_idb_ext_ip_addr = get_idb_ext_ip_addr;
    rec->pkt_is_icmp = fib::db::pak::ipv4_pkt_is_icmp;
    rec->allow_pkt_on_disabled_intf = fib::db::pak::ipv4_allow_pkt_on_disabled_intf;
    rec->get_ip_details = fib::db::pak::ipv4_get_ip_details;
    rec->get_transport_details = fib::db::pak::ipv4_get_transport_details;
    rec->pak_get_details = fib::db::pak::ipv4_pak_get_details;
    rec->pak_get_lba_info = fib::db::pak::ipv4_pak_get_lba_info;
    rec->pak_get_input_ifh = fib::db::pak::ipv4_pak_get_input_ifh;
    rec->check_pak_sanity = fib::db::pak::ipv4_check_pak_sanity;
    rec->gre_upd_encap_hdr = fib::db::pak::ipv4_gre_upd_encap_hdr;
    rec->gre_no_adj_handler = fib::db::pak::ipv4_gre_no_adj_handler;
    rec->initialised = 1;

    // Combines the four parallel tables into five records whose addresses point into
    // fib_ipv4_prefix_list.
    build_spl<5, kAddr>(&fib_ipv4_spl_pfx, kProto, fib_ipv4_prefix_list, fib_ipv4_mask_list,
                        fib_ipv4_flags_list, kSources);
    build_fallback(&fib_ipv4_fb_vrf_spl_pfx, &kFallbackPrefix);
}
