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
//   5. the captured packets are written to a pcap file, each behind its adjacency's rewrite as
//      the Ethernet header (the punted one behind a plain Ethernet header), and the global, uRPF
//      and interface counters are printed.
//
//   fib_forward_demo [PCAP]     (default: $TMPDIR or /tmp, fib_forward_demo.pcap)
//
// The example works under a shared-memory prefix of its own and removes its objects at start
// (what an earlier run left) and at the end.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aibdb/aibdb.h"
#include "fib_encap.h"
#include "fib_fmt_values.h"
#include "fib_li.h"
#include "fib_stats.h"
#include "fib_swfwd.h"
#include "fib_upd_msg_decode.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_gre.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/fibdb_walk.h"
#include "packets.h"
#include "plat/testing_pak.h"
#include "plat/testing_shm.h"
#include "plat/vtn.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- the network -----------------------------------------------------------------------------

constexpr uint32_t kIngressIfh = 0x1000040;  // Gi0/0/0/0: the packets' input, strict uRPF
constexpr uint32_t kEgressIfh = 0x1000080;   // Gi0/0/0/1
constexpr uint32_t kTunnelIfh = 0x1000100;   // tunnel-ip1: the interface the walks start on
constexpr uint32_t kGreIfh = 0x1000200;      // tunnel-gre1: GRE over IPv4 to 203.0.113.1
constexpr const char *kGreSrc = "192.168.1.1", *kGreDst = "203.0.113.1";
constexpr uint32_t kLispTableId = 5;  // the table id the LISP punt carries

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
    fib_nh_base_st *gre = nullptr;  // the GRE tunnel's next hop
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
    fib::testing::ip_ext(db, fib::testing::interface_with(db, kEgressIfh), FIB_PROTOCOL_IPV4, net.table[0]);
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
    return net.gre != nullptr;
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
            // Delivered to the control plane: a plain header for the IP version of the packet.
            frame = {0x02, 0, 0, 0, 0, 0xfe, 0x02, 0, 0, 0, 0, 0x40, 0x08, 0x00};
            frame[13] = (c.bytes[0] >> 4) == 6 ? 0xdd : 0x00;
            frame[12] = (c.bytes[0] >> 4) == 6 ? 0x86 : 0x08;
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
    // The example's own prefix: what an earlier run left goes now, what this run makes at the end.
    setenv("PLAT_SHM_PREFIX", "/fwd_forward_demo_", 1);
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
        const auto caps = plat::testing::pak_captures();
        if (!write_pcap(pcap, caps)) {
            std::printf("cannot write %s\n", pcap.c_str());
            return 1;
        }
        std::printf(
            "forwarded %d of %zu packets, %d through tunnel-gre1, %d punted; %zu frames written to %s\n",
            sent, std::size(kSamples), tunnelled, punted, caps.size(), pcap.c_str());
        print_counters(net);
    }
    return 0;
}
