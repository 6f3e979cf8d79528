// Software forwarding end to end, as the packet-switching process does it over the FIB manager's
// shared memory:
//
//   1. a built-in update stream (IPv4 and IPv6 routes) is decoded by the library and built into
//      the FIB windows by the FIB manager's builder; the AIB server's builder adds each
//      neighbour's adjacency with its Ethernet rewrite;
//   2. the forwarding start-up binds the windows; strict uRPF is on for the input interface;
//   3. sample packets enter on that interface: each goes through fib_rpf_check and then through
//      the encapsulation walk from a destination element (single-stage platform) to the egress
//      chain, where it is captured;
//   4. one packet enters the GRE tunnel tunnel-gre1 (the walk starts at the tunnel's next hop and
//      the packet leaves behind the tunnel's outer IPv4 and GRE headers), and one IPv6 packet of
//      a LISP table is punted to the control plane behind the punt's IPv4/UDP header;
//   5. MPLS head ends: an IPv4 packet enters the P2MP TE tree of tunnel-mte1 and gets the tree's
//      local label pushed, and an IPv4 packet of the router's own is set up for tunnel-te1, a TE
//      tunnel over tunnel-te2, by the TE pre-route, which pushes both tunnels' labels; both leave
//      on the egress interface's MPLS node;
//   6. SRv6: an IPv6 packet to a route whose next hop carries a 3-SID policy is looked up (the
//      lookup fills the policy's SRv6 data) and encapsulated by the SRv6 rewrite behind an outer
//      IPv6 header and a segment routing header (segments left 2);
//   7. the captured packets are written to a pcap file, each behind its adjacency's rewrite as
//      the Ethernet header (one without adjacency behind a plain Ethernet header with the
//      EtherType of its protocol), and the global, uRPF and interface counters are printed.
//
//   fib_forward_demo [PCAP]     (default: $TMPDIR or /tmp, fib_forward_demo.pcap)
//
// The example works under a shared-memory prefix of its own process (PLAT_SHM_PREFIX, or
// "/fwd_forward_demo_" when unset, plus its pid) and removes its objects at start (what an
// earlier run left) and at the end.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aib_types.h"
#include "aibdb/aibdb.h"
#include "fib_encap.h"
#include "fib_fmt_values.h"
#include "fib_li.h"
#include "fib_mpls_fwd.h"
#include "fib_mpls_p2mp.h"
#include "fib_mpls_proc.h"
#include "fib_srv6.h"
#include "fib_stats.h"
#include "fib_swfwd.h"
#include "fib_upd_msg_decode.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_gre.h"
#include "fibdb/fibdb_mpls.h"
#include "fibdb/fibdb_p2mp.h"
#include "fibdb/fibdb_srv6.h"
#include "fibdb/fibdb_stats.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/fibdb_walk.h"
#include "packets.h"
#include "plat/testing_pak.h"
#include "plat/testing_shm.h"
#include "plat/vtn.h"

// The host's answer for an output list's platform data: it keeps none of its own (95), so the
// list's own data is used.
extern "C" __attribute__((visibility("default"))) int fib_get_fgid_platform_data_from_mol(void *, void *,
                                                                                          void *) {
    return 95;
}

namespace {

using Bytes = std::vector<uint8_t>;

// ---- the network -----------------------------------------------------------------------------

constexpr uint32_t kIngressIfh = 0x1000040;  // Gi0/0/0/0: the packets' input, strict uRPF
constexpr uint32_t kEgressIfh = 0x1000080;   // Gi0/0/0/1
constexpr uint32_t kTunnelIfh = 0x1000100;   // tunnel-ip1: the interface the walks start on
constexpr uint32_t kGreIfh = 0x1000200;      // tunnel-gre1: GRE over IPv4 to 203.0.113.1
constexpr const char *kGreSrc = "192.168.1.1", *kGreDst = "203.0.113.1";
constexpr uint32_t kLispTableId = 5;     // the table id the LISP punt carries
constexpr uint32_t kMteIfh = 0x1000400;  // tunnel-mte1: a P2MP TE tree
constexpr uint32_t kTeIfh = 0x1000800;   // tunnel-te1, over tunnel-te2
constexpr uint32_t kTe2Ifh = 0x1001000;  // tunnel-te2, out on Gi0/0/0/1
constexpr uint32_t kP2mpLabel = 5000;    // the tree's local label
constexpr uint32_t kTeLabel = 16001, kTe2Label = 17500;
constexpr const char *kSrv6Prefix = "2001:db8:9::";  // the route whose next hop carries the policy
constexpr const char *kSrv6Source = "2001:db8:a::1";
const char *const kSrv6Sids[] = {"fc00:1::", "fc00:2::", "fc00:3::"};  // the first segment first
// The egress neighbour's MPLS adjacency.
const Bytes kMplsRewrite = {0x02, 0, 0, 0, 0x01, 0x02, 0x02, 0, 0, 0, 0, 0x80, 0x88, 0x47};

struct Nbr {
    uint32_t ifh;
    const char *addr;
    Bytes rewrite;  // destination MAC, source MAC, EtherType
};
const Nbr kNeighbours[] = {
    {kIngressIfh, "192.168.0.1", {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x40, 0x08, 0x00}},
    {kEgressIfh, "192.168.1.2", {0x02, 0, 0, 0, 0x01, 0x02, 0x02, 0, 0, 0, 0, 0x80, 0x08, 0x00}},
    {kIngressIfh, "fc00::1", {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x40, 0x86, 0xdd}},
    {kEgressIfh, "fc00:1::2", {0x02, 0, 0, 0, 0x01, 0x02, 0x02, 0, 0, 0, 0, 0x80, 0x86, 0xdd}},
};

// ---- the update stream ----------------------------------------------------------------------

// Presence bits: the position of each field in its message's declaration.
constexpr uint8_t kPfxLen = 1 << 0, kPfxV4 = 1 << 2, kPfxV6 = 1 << 3;
constexpr uint64_t kPathIfh = 1ull << 0, kPathNh = 1ull << 2;
constexpr uint64_t kRoutePrefix = 1ull << 0, kRoutePaths = 1ull << 3, kRouteTableId = 1ull << 15;
constexpr uint8_t kGlobalFlags = 1 << 0;

struct SampleRoute {
    const char *prefix;
    uint32_t len;
    const char *next_hop;
    uint32_t ifh;
};
const SampleRoute kRoutes[] = {
    {"10.1.0.0", 16, "192.168.0.1", kIngressIfh},    {"198.51.100.0", 24, "192.168.1.2", kEgressIfh},
    {"203.0.113.0", 24, "192.168.1.2", kEgressIfh},  {"2001:db8:1::", 48, "fc00::1", kIngressIfh},
    {"2001:db8:100::", 48, "fc00:1::2", kEgressIfh},
};

Bytes addr_of(const char *text) {
    uint8_t a[16] = {};
    const bool v6 = std::strchr(text, ':') != nullptr;
    inet_pton(v6 ? AF_INET6 : AF_INET, text, a);
    return Bytes(a, a + (v6 ? 16 : 4));
}

vexl_fib_upd_msg_prefix prefix_msg(const Bytes &addr, int len, std::vector<Bytes> &keep) {
    vexl_fib_upd_msg_prefix p{};
    if (addr.size() == 4) {
        p.ipv4_addr = uint32_t(addr[0]) << 24 | uint32_t(addr[1]) << 16 | uint32_t(addr[2]) << 8 | addr[3];
        p.presence = kPfxV4;
    } else {
        keep.push_back(addr);
        p.ipv6_addr = {keep.back().data(), 16};
        p.presence = kPfxV6;
    }
    if (len >= 0) {
        p.pfx_len = uint32_t(len);
        p.presence |= kPfxLen;
    }
    return p;
}

template <typename M, typename Enc>
Bytes encode(const M &msg, Enc enc) {
    Bytes out(enc(&msg, nullptr, 0, nullptr, nullptr, 0));
    enc(&msg, out.data(), out.size(), nullptr, nullptr, 0);
    return out;
}

void put_element(Bytes &out, uint16_t id, const Bytes &body) {
    const uint8_t hdr[4] = {uint8_t(id >> 8), uint8_t(id), uint8_t(body.size() >> 8), uint8_t(body.size())};
    out.insert(out.end(), hdr, hdr + 4);
    out.insert(out.end(), body.begin(), body.end());
}

Bytes update_stream() {
    Bytes s;
    put_element(s, FIB_UPD_MSG_ID_HDR, {});
    s[2] = s[3] = 0;  // the enclosing element's size is not used
    vexl_fib_upd_msg_global g{};
    g.flags = 0x1;
    g.presence = kGlobalFlags;
    put_element(s, FIB_UPD_MSG_ID_GLOBAL, encode(g, vexl_fib_upd_msg_global_encode_ext));
    for (const SampleRoute &want : kRoutes) {
        std::vector<Bytes> keep;
        keep.reserve(4);
        const Bytes pfx = addr_of(want.prefix);
        vexl_fib_upd_msg_route r{};
        r.prefix = prefix_msg(pfx, int(want.len), keep);
        r.tableid = pfx.size() == 4 ? vtn_c_tbl_id_ipv4_ucast_dflt() : vtn_c_tbl_id_ipv6_ucast_dflt();
        vexl_fib_upd_msg_path path{};
        path.ifh = want.ifh;
        path.next_hop = prefix_msg(addr_of(want.next_hop), -1, keep);
        path.presence = kPathIfh | kPathNh;
        r.paths = &path;
        r.paths_count = 1;
        r.presence = kRoutePrefix | kRoutePaths | kRouteTableId;
        put_element(s, FIB_UPD_MSG_ID_ROUTE, encode(r, vexl_fib_upd_msg_route_encode_ext));
    }
    return s;
}

// ---- building: the FIB manager and the AIB server --------------------------------------------

struct Network {
    fib_table_st *table[2] = {};
    fib_rpf_info_st *rpf[2] = {};
    wirepath_idb_st *ingress = nullptr, *egress = nullptr, *tunnel = nullptr;
    fib_nh_base_st *gre = nullptr;      // the GRE tunnel's next hop
    fib_nh_base_st *srv6_nh = nullptr;  // the next hop of the route with the SRv6 policy
    std::vector<fib::testing::Neighbor> neighbours;
    uint64_t *counters[2] = {};
};

const fib::testing::Neighbor *neighbour_for(const Network &net, uint32_t ifh, const fib_prefix_st *nh) {
    const std::size_t bytes = nh->protocol == FIB_PROTOCOL_IPV6 ? 16 : 4;
    for (std::size_t i = 0; i < net.neighbours.size(); ++i) {
        const Bytes a = addr_of(kNeighbours[i].addr);
        if (kNeighbours[i].ifh == ifh && a.size() == bytes && std::memcmp(a.data(), nh->addr, bytes) == 0) {
            return &net.neighbours[i];
        }
    }
    return nullptr;
}

// Walks the stream's elements and installs each decoded route; false on a malformed stream.
bool install_routes(const Bytes &s, Network &net, fib::testing::EgressDb &egress) {
    uint8_t flags = 0;
    uint32_t field2 = 0;
    if (fib_upd_msg_get_global_buf_params(s.data(), s.size(), &flags, &field2) != 0) {
        std::printf("not an update buffer\n");
        return false;
    }
    auto route = std::make_unique<fudr>();  // large: never on the stack
    std::size_t at = 4;
    while (s.size() - at >= sizeof(fib_upd_msg_hdr_st)) {
        const uint8_t *cur = s.data() + at;
        uint32_t id = 0;
        std::size_t size = 0;
        fib_upd_msg_decode_read_hdr(&cur, &id, &size);
        at += sizeof(fib_upd_msg_hdr_st);
        if (size > s.size() - at) {
            std::printf("element %u claims %zu bytes, %zu left\n", id, size, s.size() - at);
            return false;
        }
        if (id == FIB_UPD_MSG_ID_ROUTE) {
            fudt ctx{};
            ctx.table_id = vtn_c_tbl_id_ipv4_ucast_dflt();
            if (fib_upd_msg_decode_route_into_fudr(&ctx, s.data() + at, size, route.get()) != 0) {
                std::printf("route element: decode failed\n");
                return false;
            }
            const fib_prefix_st *pfx = fib_upd_msg_decode_route_get_prefix(route.get());
            const uint32_t proto = pfx->protocol;
            const fudp *path = fib_upd_msg_decode_route_get_path(route.get(), 0);
            const fib::testing::Neighbor *n = path != nullptr && proto < 2
                                                  ? neighbour_for(net, fib_upd_msg_decode_path_get_ifh(path),
                                                                  fib_upd_msg_decode_path_get_next_hop(path))
                                                  : nullptr;
            std::printf("  route %-20s", fib_dbg_fmt_prefix(pfx));
            if (n == nullptr || egress.route(net.table[proto], pfx->addr, pfx->length, *n) == nullptr) {
                std::printf(" not installed\n");
            } else {
                std::printf(" via %s on ifh %#x\n",
                            fib_dbg_fmt_prefix_addr(fib_upd_msg_decode_path_get_next_hop(path)),
                            fib_upd_msg_decode_path_get_ifh(path));
            }
            fib_upd_msg_decode_route_fudr_cleanup(route.get());
        }
        at += size;
    }
    return true;
}

// A next hop in the MPLS window on `idb`, sending with adjacency `adj`.
fib_nh_base_st *mpls_nh(fib::testing::FibDb &db, fib_idb_st *idb, const aib_entry_st *adj) {
    auto *nh = db.alloc<fib_nh_base_st>(FIB_PROTOCOL_MPLS);
    if (nh != nullptr) {
        nh->base.fb_type = FIB_DATA_TYPE_NHINFO;
        nh->idb = idb;
        nh->ifh = idb->fi_if_handle;
        nh->adj = reinterpret_cast<uint64_t>(adj);
        nh->type_word = 1u << 3 | uint32_t{FIB_PROTOCOL_MPLS} << 7;  // an MPLS link
    }
    return nh;
}

// A TE tunnel interface whose te-head label info imposes `out_label` and leaves by `nh`.
fib_idb_st *te_tunnel(fib::testing::FibDb &db, uint32_t ifh, uint32_t out_label, fib_base_st *nh) {
    auto *li = reinterpret_cast<fib_mpls_li_te_st *>(fib::testing::label_info(db, FIB_MPLS_LI_TYPE_TE_HEAD));
    if (li == nullptr || nh == nullptr) {
        return nullptr;
    }
    li->out_label = out_label;
    li->local_label = out_label + 10000;  // what a two-stage ingress would hand on
    li->tunnel_ifh = ifh;
    li->nh = nh;
    fib_idb_st *idb = fib::testing::te_interface(db, ifh, reinterpret_cast<fib_mpls_li_st *>(li));
    if (idb != nullptr) {
        idb->if_type = FIB_IF_TYPE_TUNNEL_TE;
    }
    return idb;
}

// The P2MP TE tree of tunnel-mte1 (its output list with the local label and its own platform
// data), and tunnel-te1 over tunnel-te2 over the egress neighbour's MPLS adjacency. The router's
// own packets take the IP TTL into the labels.
bool build_mpls(fib::testing::FibDb &db, aib::testing::AibDb &aib, fib_idb_st *out) {
    fib_mpls_mol_st *mol = fib::testing::p2mp_mol(db, kP2mpLabel, 0, {0xa1, 0xa2, 0xa3});
    if (mol == nullptr || fib::testing::mte_interface(db, kMteIfh, mol) == nullptr) {
        return false;
    }
    const aib_entry_st *adj = aib.entry(aib.tx(), kEgressIfh, aib::testing::ipv4_key("192.168.1.2"),
                                        AIB_PROTO_MPLS, 0, {.rewrite = kMplsRewrite});
    fib_nh_base_st *nh = adj != nullptr ? mpls_nh(db, out, adj) : nullptr;
    fib_idb_st *te2 = nh != nullptr ? te_tunnel(db, kTe2Ifh, kTe2Label, &nh->base) : nullptr;
    fib_nh_base_st *on_te2 = te2 != nullptr ? mpls_nh(db, te2, adj) : nullptr;
    fib_mpls_root_st *root = fib::testing::StatsDb(db).mpls_root();
    if (on_te2 == nullptr || te_tunnel(db, kTeIfh, kTeLabel, &on_te2->base) == nullptr || root == nullptr) {
        return false;
    }
    root->flags |= FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE_PREROUTE;
    return true;
}

// The SRv6 global object (the encapsulation's source address) and the route to 2001:db8:9::/48
// through the IPv6 egress neighbour, whose next-hop array carries the 3-SID policy.
bool build_srv6(fib::testing::FibDb &db, fib::testing::EgressDb &egress, Network &net, fib_idb_st *out) {
    fib::testing::Srv6Db s(db);
    if (s.global({.src = kSrv6Source}) == nullptr) {
        return false;
    }
    const fib::testing::Neighbor &n6 = net.neighbours[3];
    fib_leaf_st *leaf = egress.route(net.table[1], kSrv6Prefix, 48, n6);
    fib_lbl_ext_st *policy =
        s.sr6a({s.sr6i({.transit_oper = 4, .sids = {kSrv6Sids[0], kSrv6Sids[1], kSrv6Sids[2]}})});
    if (leaf == nullptr || policy == nullptr || leaf->ldi == nullptr) {
        return false;
    }
    static_cast<fib_loadinfo_st *>(leaf->ldi)->nh_array->ext = &policy->base;
    n6.nh->idb = out;  // the encapsulated packet's table: the egress interface's
    net.srv6_nh = n6.nh;
    return true;
}

bool build(fib::testing::FibDb &db, aib::testing::AibDb &aib, Network &net) {
    fib::testing::EgressDb egress(db, aib);
    fib::testing::SwfwdDb sdb(db);
    net.table[0] = db.table(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_ipv4_ucast_dflt(), 0, 32, true);
    net.table[1] = db.table(FIB_PROTOCOL_IPV6, vtn_c_tbl_id_ipv6_ucast_dflt(), 0, 128, true);
    net.counters[0] = sdb.ip_counters(FIB_PROTOCOL_IPV4);
    net.counters[1] = sdb.ip_counters(FIB_PROTOCOL_IPV6);
    if (net.table[0] == nullptr || net.table[1] == nullptr || net.counters[0] == nullptr) {
        return false;
    }
    // The input interface: IP extensions in the default tables, strict uRPF on both.
    fib_idb_st *in = fib::testing::interface_with(db, kIngressIfh);
    for (uint32_t p = 0; p < 2; ++p) {
        net.rpf[p] = fib::testing::rpf_record(db, p, 1, 0, 0);
        if (fib::testing::ip_ext(db, in, p, net.table[p], net.rpf[p]) == nullptr) {
            return false;
        }
    }
    fib_idb_st *out = fib::testing::interface_with(db, kEgressIfh);
    fib::testing::ip_ext(db, out, FIB_PROTOCOL_IPV4, net.table[0]);
    // IPv6 too, with the MTU the SRv6 rewrite checks the encapsulated packet against.
    if (auto *ext6 = fib::testing::ip_ext(db, out, FIB_PROTOCOL_IPV6, net.table[1]); ext6 != nullptr) {
        reinterpret_cast<fib_idb_ext_st *>(ext6)->mtu = 1500;
    }
    // The packet path's records.
    net.ingress = egress.egress_interface(kIngressIfh, "GigabitEthernet0/0/0/0");
    net.egress = egress.egress_interface(kEgressIfh, "GigabitEthernet0/0/0/1");
    net.tunnel = egress.egress_interface(kTunnelIfh, "tunnel-ip1");
    for (const Nbr &n : kNeighbours) {
        net.neighbours.push_back(egress.neighbor(n.ifh, n.addr, n.rewrite));
        if (net.neighbours.back().nh == nullptr || net.neighbours.back().adj == nullptr) {
            return false;
        }
    }
    std::printf("update stream:\n");
    if (!install_routes(update_stream(), net, egress)) {
        return false;
    }
    // The GRE tunnel: its outer destination is reached through the route to 203.0.113.0/24;
    // the outer header takes the inner packet's TOS and DF.
    fib::testing::GreDb gre(db);
    net.gre = gre.tunnel({.ifh = kGreIfh,
                          .src = kGreSrc,
                          .dst = kGreDst,
                          .transport_tbl_id = net.table[0]->table_id,
                          .propagate = FIB_TEP_CFG_PROPAGATE_TOS | FIB_TEP_CFG_PROPAGATE_DF})
                  .nh;
    return net.gre != nullptr && build_mpls(db, aib, out) && build_srv6(db, egress, net, out);
}

// ---- forwarding ------------------------------------------------------------------------------

struct Sample {
    const char *what;
    bool ipv6;
    const char *src, *dst;
};
const Sample kSamples[] = {
    {"IPv4 UDP to 198.51.100.7", false, "10.1.0.5", "198.51.100.7"},
    {"IPv4 TCP to 203.0.113.9", false, "10.1.0.6", "203.0.113.9"},
    {"IPv6 UDP to 2001:db8:100::7", true, "2001:db8:1::5", "2001:db8:100::7"},
    {"IPv4 to 192.0.2.99 (no route)", false, "10.1.0.7", "192.0.2.99"},
    {"IPv4 from 198.51.100.50 (spoofed)", false, "198.51.100.50", "203.0.113.9"},
    {"IPv6 from 2001:db8:100::66 (spoofed)", true, "2001:db8:100::66", "2001:db8:1::1"},
};

pak_wirepath_type *make_packet(const Sample &s, int n) {
    pkt::Builder b;
    if (s.ipv6) {
        b.ipv6({.src = s.src, .dst = s.dst});
    } else {
        b.ipv4({.src = s.src, .dst = s.dst, .id = static_cast<uint16_t>(n + 1)});
    }
    if (n % 2 == 0) {
        b.udp({.sport = static_cast<uint16_t>(4000 + n), .dport = 50000});
    } else {
        b.tcp({.sport = static_cast<uint16_t>(4000 + n), .dport = 443});
    }
    return b.payload(24, static_cast<uint8_t>(0x30 + n)).pak();
}

// The encapsulation walk of a packet that entered on the ingress interface, from where `walk`
// starts. True when the packet was sent; a packet the walk did not send is returned.
bool walk_packet(const Network &net, pak_wirepath_type *pak, fib_encap_walk_args_st &walk) {
    const uint32_t proto = pak->proto_id == FIB_PKT_PROTO_IPV6 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_pak = pak;
    param.flp_table = net.table[proto];
    param.flp_input_ifh = kIngressIfh;
    fib_pak_details_st details{};
    fib_proto_pak_get_details(proto, pak, &details);
    details.fib_protocol = proto;
    fib_encap_args_st args{};
    args.fea_lkup_param = &param;
    args.fea_pak_details = &details;
    args.fea_entry_idb = net.tunnel;
    args.fea_entry_pnum = pak->proto_id;
    const std::size_t before = plat::testing::pak_captures().size();
    const zerkno rc = fib_encap_walk(&args, &walk);
    if (rc != 0 || plat::testing::pak_captures().size() == before) {
        std::printf("not sent (walk %#x, result %u)\n", rc, walk.fewa_result);
        pak_wirepath_return_buffer(pak);  // the walk leaves a packet it did not send to its caller
        return false;
    }
    std::printf("sent on ifh %#x\n", plat::testing::pak_captures().back().ifhandle);
    return true;
}

// One packet: uRPF, then the walk from its destination. True when it was sent.
bool forward(const Network &net, const Sample &s, int n) {
    pak_wirepath_type *pak = make_packet(s, n);
    pak->input_idb = net.ingress;
    pak->input_ifh = kIngressIfh;
    std::printf("  %-38s ", s.what);
    uint32_t pass = 0;
    if (const zerkno rc = fib_rpf_check(pak->proto_id, pak, &pass); rc != 0 || pass == 0) {
        std::printf("dropped by uRPF\n");
        pak_wirepath_return_buffer(pak);
        return false;
    }
    fib_encap_walk_args_st walk{};
    walk.fewa_type = FIB_ENCAP_WALK_DST;
    walk.fewa_proto = s.ipv6 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
    const std::size_t len = s.ipv6 ? 16 : 4;
    std::memcpy(walk.fewa_src_buf, pak->network_start + (s.ipv6 ? 8 : 12), len);
    std::memcpy(walk.fewa_dst_buf, pak->network_start + (s.ipv6 ? 24 : 16), len);
    walk.fewa_src = walk.fewa_src_buf;
    walk.fewa_dst = walk.fewa_dst_buf;
    return walk_packet(net, pak, walk);
}

// An IPv4 packet into the GRE tunnel: the walk starts at the tunnel's next hop.
bool forward_gre(const Network &net) {
    pak_wirepath_type *pak = pkt::Builder()
                                 .ipv4({.src = "10.1.0.8", .dst = "172.16.5.5", .tos = 0x28, .df = true})
                                 .udp({.sport = 4008, .dport = 50000})
                                 .payload(24, 0x38)
                                 .pak();
    pak->input_idb = net.ingress;
    pak->input_ifh = kIngressIfh;
    std::printf("  %-38s ", "IPv4 UDP to 172.16.5.5 into tunnel-gre1");
    fib_encap_walk_args_st walk{};
    walk.fewa_type = FIB_ENCAP_WALK_OBJ;
    walk.fewa_obj = &net.gre->base;
    return walk_packet(net, pak, walk);
}

// An IPv6 packet of a LISP table punted to the control plane. True when it was delivered.
bool punt_lisp() {
    pak_wirepath_type *pak = pkt::Builder()
                                 .ipv6({.src = "2001:db8:1::5", .dst = "2001:db8:5::1"})
                                 .udp({.sport = 4009, .dport = 50000})
                                 .payload(24, 0x39)
                                 .pak();
    std::printf("  %-38s ", "IPv6 UDP to 2001:db8:5::1 (LISP punt)");
    if (const zerkno rc = fib_lisp_punt_to_ctrl_plane(10, pak, nullptr, kLispTableId); rc != 0) {
        std::printf("not delivered (%#x)\n", rc);
        return false;
    }
    std::printf("delivered to the control plane, table id %u\n", kLispTableId);
    return true;
}

// ---- MPLS and SRv6 head ends ----------------------------------------------------------------

// An IPv4 UDP packet as the IPv4 input stage hands it on: its TOS and TTL also in the packet's
// IPv4 area, where the label writers take EXP and TTL from.
pak_wirepath_type *ipv4_packet(const char *dst, uint8_t tos, uint8_t ttl, uint16_t sport, uint8_t fill) {
    pak_wirepath_type *pak = pkt::Builder()
                                 .ipv4({.src = "10.1.0.9", .dst = dst, .tos = tos, .ttl = ttl})
                                 .udp({.sport = sport, .dport = 50000})
                                 .payload(24, fill)
                                 .pak();
    void *area = nullptr;
    if (pak_wirepath_hssd_get_ptr(pak, *get_ipv4_hssd_id(), &area) == 0 && area != nullptr) {
        auto *tmpl = static_cast<fib_mpls_label_hdr_tmpl *>(area);
        tmpl->tos = tos;
        tmpl->ttl = ttl;
    }
    return pak;
}

// The labels in front of a packet's network header, the outermost first (up to the bottom of
// the stack).
std::string label_list(const pak_wirepath_type *pak) {
    std::string out;
    for (const uint8_t *p = pak->network_start; p + 4 <= pak->data_start + pak->length; p += 4) {
        const uint32_t w = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        out += (out.empty() ? "" : ",") + std::to_string(w >> 12);
        if ((w & 0x100u) != 0) {
            break;
        }
    }
    return out;
}

// A labelled packet leaves on the egress interface's MPLS node.
void send_mpls(const Network &net, pak_wirepath_type *pak) {
    std::printf("labels %s pushed, sent on ifh %#x\n", label_list(pak).c_str(), net.egress->ifhandle);
    wirepath_dll_chain_walker(pak, plat::testing::wirepath_node_for(net.egress, FIB_PKT_PROTO_MPLS));
}

// An IPv4 packet into the P2MP TE tree of tunnel-mte1: the tree's local label goes in front.
bool push_p2mp(const Network &net) {
    pak_wirepath_type *pak = ipv4_packet("232.1.1.1", 0xa0, 61, 4010, 0x3a);
    pak->input_idb = net.ingress;
    pak->input_ifh = kIngressIfh;
    std::printf("  %-38s ", "IPv4 UDP to 232.1.1.1 into tunnel-mte1");
    uint8_t pd[16];
    uint16_t pd_len = sizeof pd;
    uint32_t out = 0;
    auto *sent = static_cast<pak_wirepath_type *>(fib_mpls_fwd_p2mp_te_pak(pak, kMteIfh, &pd_len, pd, &out));
    if (sent == nullptr) {
        std::printf("not sent (no label pushed)\n");
        pak_wirepath_return_buffer(pak);  // a failed push leaves the packet to its caller
        return false;
    }
    // `sent` is the packet, or a duplicate with room for the label (the packet then went back).
    std::printf("platform data %u bytes, ", static_cast<unsigned>(pd_len));
    send_mpls(net, sent);
    return true;
}

// An IPv4 packet of the router's own into tunnel-te1: the TE pre-route pushes the labels of
// tunnel-te1 and of tunnel-te2 below it, and hands back the adjacency to send with.
bool preroute_te(const Network &net) {
    pak_wirepath_type *pak = ipv4_packet("198.51.100.20", 0x60, 40, 4011, 0x3b);
    std::printf("  %-38s ", "IPv4 UDP to 198.51.100.20 on tunnel-te1");
    uint32_t addr = 0;
    std::memcpy(&addr, pak->network_start + 16, 4);
    void *adj = nullptr;
    fib_nh_base_st *nh = nullptr;
    pak_wirepath_type *dup = fib_mpls_preroute_setup_te_pak(pak, kTeIfh, &addr, &adj, &nh);
    pak_wirepath_type *carrier = dup != nullptr ? dup : pak;
    if (adj == nullptr || carrier->proto_id != FIB_PKT_PROTO_MPLS) {
        std::printf("not sent (no TE labels)\n");
        if (dup != nullptr) {
            pak_wirepath_return_buffer(dup);
        }
        pak_wirepath_return_buffer(pak);
        return false;
    }
    if (dup != nullptr) {
        pak_wirepath_return_buffer(pak);  // the labels went onto a duplicate
    }
    carrier->adjacency = adj;
    send_mpls(net, carrier);
    return true;
}

// An IPv6 packet to the route with the SRv6 policy: the lookup fills the SRv6 data, the SRv6
// rewrite puts the outer IPv6 header and the SRH in front and sends it to the neighbour.
bool encap_srv6(const Network &net) {
    const char *src = "2001:db8:1::5", *dst = "2001:db8:9::9";
    pak_wirepath_type *pak = pkt::Builder()
                                 .ipv6({.src = src, .dst = dst})
                                 .udp({.sport = 4012, .dport = 50000})
                                 .payload(24, 0x3c)
                                 .pak();
    pak->input_idb = net.ingress;
    pak->input_ifh = kIngressIfh;
    pak->output_idb = net.egress;
    std::printf("  %-38s ", "IPv6 UDP to 2001:db8:9::9 (SRv6 policy)");
    fib_encap_srv6_data_st data{};
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_pak = pak;
    param.flp_srv6_data = &data;
    uint32_t labels[FIB_MPLS_LABEL_STACK_MAX];
    std::fill(std::begin(labels), std::end(labels), FIB_MPLS_NO_LABEL);
    fib_switch_result_type result = FIB_SWITCH_DROP;
    const Bytes s = addr_of(src), d = addr_of(dst);
    void *adj = fib_lookup(FIB_PROTOCOL_IPV6, s.data(), d.data(), 0, &result, sizeof labels, labels, &param);
    if (adj == nullptr || result != FIB_SWITCH_FORWARD || data.num_lvl_with_srv6_encap_lvls == 0) {
        std::printf("not sent (lookup result %u, %u SRv6 levels)\n", static_cast<unsigned>(result),
                    static_cast<unsigned>(data.num_lvl_with_srv6_encap_lvls));
        pak_wirepath_return_buffer(pak);
        return false;
    }
    // The rewrite sends to the next hop the packet path noted, with the lookup's adjacency.
    pak->adjacency = adj;
    fib_nh_base_st *cookie = nullptr;
    if (fib_get_nh_cookie_from_pak(pak, &cookie) != 0 || cookie == nullptr) {
        fib_set_nh_cookie_in_pak(pak, net.srv6_nh);
    }
    const std::size_t before = plat::testing::pak_captures().size();
    uint32_t punted = 0;
    const zerkno rc = fib_encap_srv6_rewrite_hdlr_int(FIB_PROTOCOL_IPV6, pak, &data, 0, &punted);
    if (rc != 0 || plat::testing::pak_captures().size() == before) {
        std::printf("not sent (rewrite %#x, punted %u)\n", rc, punted);
        if (rc != 0 && punted == 0) {
            pak_wirepath_return_buffer(pak);  // a drop leaves the packet to its caller; a punt took it
        }
        return false;
    }
    std::printf("%u SIDs from %s, sent on ifh %#x\n", static_cast<unsigned>(data.num_addrs[0]), kSrv6Source,
                plat::testing::pak_captures().back().ifhandle);
    return true;
}

// ---- pcap ------------------------------------------------------------------------------------

template <typename T>
void put(std::FILE *f, T v) {
    std::fwrite(&v, sizeof v, 1, f);
}

// Each captured packet behind the rewrite of the adjacency it was sent with.
bool write_pcap(const std::string &path, const std::vector<plat::testing::PakCapture> &caps) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    put<uint32_t>(f, 0xa1b2c3d4);
    put<uint16_t>(f, 2);
    put<uint16_t>(f, 4);
    put<int32_t>(f, 0);
    put<uint32_t>(f, 0);
    put<uint32_t>(f, 65535);
    put<uint32_t>(f, 1);  // Ethernet
    uint32_t sec = 1700000000;
    for (const auto &c : caps) {
        const auto *adj = static_cast<const aib_entry_st *>(c.adjacency);
        Bytes frame;
        if (adj != nullptr && adj->adj_mac_length <= sizeof adj->rewrite) {
            frame.assign(adj->rewrite, adj->rewrite + adj->adj_mac_length);
        } else if (!c.bytes.empty()) {
            // No adjacency (delivered to the control plane, or a label push sent as it is): a
            // plain header with the EtherType of what leaves. A punt's protocol id is still the
            // inner packet's, so IP goes by the version of the bytes.
            const bool mpls = plat::testing::pcap_ethertype(c.proto_id, c.bytes) == 0x8847;
            const uint16_t type = mpls ? 0x8847 : (c.bytes[0] >> 4) == 6 ? 0x86dd : 0x0800;
            frame = {0x02, 0, 0, 0, 0, 0xfe, 0x02, 0, 0, 0, 0, 0x40, uint8_t(type >> 8), uint8_t(type)};
        }
        frame.insert(frame.end(), c.bytes.begin(), c.bytes.end());
        put<uint32_t>(f, sec++);
        put<uint32_t>(f, 0);
        put<uint32_t>(f, static_cast<uint32_t>(frame.size()));
        put<uint32_t>(f, static_cast<uint32_t>(frame.size()));
        std::fwrite(frame.data(), 1, frame.size(), f);
    }
    return std::fclose(f) == 0;
}

// ---- counters --------------------------------------------------------------------------------

const char *counter_name(uint32_t index) {
#define NAME_ROW(i, name, group) #name,
    static const char *const names[] = {FIB_IP_GLBL_STATS_TABLE(NAME_ROW)};
#undef NAME_ROW
    return index < std::size(names) ? names[index] : "";
}

void print_counters(const Network &net) {
    std::printf("global counters (non-zero):\n");
    for (uint32_t p = 0; p < 2; ++p) {
        for (uint32_t i = 0; i < FIB_IP_GLBL_STATS_COUNT; ++i) {
            if (const uint64_t v = net.counters[p][i]; v != 0) {
                std::printf("  %s [%2u] %-20s %llu\n", p == 0 ? "ipv4" : "ipv6", i, counter_name(i),
                            static_cast<unsigned long long>(v));
            }
        }
    }
    std::printf("uRPF drops on GigabitEthernet0/0/0/0: ipv4 %llu, ipv6 %llu\n",
                static_cast<unsigned long long>(net.rpf[0]->stats.fsbr_drops),
                static_cast<unsigned long long>(net.rpf[1]->stats.fsbr_drops));
    const wirepath_idb_st *t = net.tunnel;
    std::printf("interface %s: output %llu packets, %llu bytes\n", t->name,
                static_cast<unsigned long long>(t->out_packets),
                static_cast<unsigned long long>(t->out_bytes));
    for (const uint32_t pnum : {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6}) {
        const wirepath_counter_pair_st &pair = t->node_counters[t->node_index[pnum]];
        std::printf("  %s: %llu packets, %llu bytes\n", pnum == FIB_PKT_PROTO_IPV4 ? "ipv4" : "ipv6",
                    static_cast<unsigned long long>(pair.packets),
                    static_cast<unsigned long long>(pair.bytes));
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string pcap = argc > 1 ? argv[1] : "";
    if (pcap.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        pcap = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fib_forward_demo.pcap";
    }
    // Shared-memory objects go under the user's PLAT_SHM_PREFIX, or the example's own prefix when
    // none is set, plus this process's id: what dead runs left there goes now, what this run
    // makes at the end.
    setenv("PLAT_SHM_PREFIX", "/fwd_forward_demo_", 0);
    plat::testing::ShmProcessScope shm_scope("/fwd_forward_demo_");

    int sent = 0;
    {
        fib::testing::FibDb db;
        if (db.status() != 0) {
            std::printf("FIB windows: %#x\n", db.status());
            return 1;
        }
        db.forwarding_stages(1);  // single-stage: the walk sends on the physical egress itself
        if (const uint32_t rc = fib::testing::start_forwarding(db); rc != 0) {
            std::printf("forwarding start-up failed: %#x\n", rc);
            return 1;
        }
        aib::testing::AibDb aib;
        if (aib.status() != 0 || aib_map_table(AIB_MAP_BOTH) != 0) {
            std::printf("AIB window: %#x\n", aib.status());
            return 1;
        }
        Network net;
        if (!build(db, aib, net)) {
            std::printf("building the database failed\n");
            return 1;
        }
        std::printf("packets in on GigabitEthernet0/0/0/0 (strict uRPF), walked from their destination:\n");
        int n = 0;
        for (const Sample &s : kSamples) {
            sent += forward(net, s, n++) ? 1 : 0;
        }
        std::printf("a packet into the GRE tunnel and a LISP punt:\n");
        const int tunnelled = forward_gre(net) ? 1 : 0;
        const int punted = punt_lisp() ? 1 : 0;
        std::printf("MPLS and SRv6 head ends:\n");
        const int p2mp = push_p2mp(net) ? 1 : 0;
        const int te = preroute_te(net) ? 1 : 0;
        const int srv6 = encap_srv6(net) ? 1 : 0;
        const auto caps = plat::testing::pak_captures();
        if (!write_pcap(pcap, caps)) {
            std::printf("cannot write %s\n", pcap.c_str());
            return 1;
        }
        std::printf(
            "forwarded %d of %zu packets, %d through tunnel-gre1, %d punted; %d P2MP TE, %d TE pre-route, "
            "%d SRv6; %zu frames written to %s\n",
            sent, std::size(kSamples), tunnelled, punted, p2mp, te, srv6, caps.size(), pcap.c_str());
        print_counters(net);
    }
    return 0;
}
