// Per-packet cost of the headers written in front of a packet: the GRE step of the encapsulation
// walk through a single-stage forwarding client's IPv4 and IPv6 tunnels (the outer header, its
// lengths, identification and checksum, the walk to the neighbour's interface), the outer header
// update on its own, and the label-stack writer.
//   GreWalk/<outer>         one packet made and sent through the tunnel per iteration (the
//                           packet's making is timed alone in MakePacket: subtract it)
//   GreUpdate/<case>        the outer header update of one packet (0 IPv4 without DF, 1 IPv4 with
//                           DF, 2 IPv6), the fields that depend on the inner packet
//   LabelStack/<n>          n labels written in front of a packet with room for them
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "aibdb/aibdb.h"
#include "fib_encap.h"
#include "fib_gre.h"
#include "fib_mpls_proc.h"
#include "fib_proto_ops.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_gre.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/fibdb_walk.h"
#include "packets.h"
#include "plat/pak.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"
#include "plat/testing_shm.h"
#include "plat/vtn.h"

namespace {

using fib::testing::FibDb;
using fib::testing::GreTunnel;

constexpr uint32_t kTunnelIfh = 0x300, kOutIfh = 0x200, kGreIfh[] = {0x500, 0x501};
const std::vector<uint8_t> kRewrite = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00};

// A single-stage forwarding client with an IPv4 and an IPv6 tunnel whose outer destinations are
// routed to a neighbour, built once.
struct World {
    plat::testing::ShmProcessScope scope{"/pkt_encap_bench_"};
    FibDb db;
    std::unique_ptr<aib::testing::AibDb> aib;
    GreTunnel tunnels[2];
    wirepath_idb_st *in = nullptr;
    bool ok = false;

    World() {
        if (db.status() != 0) {
            return;
        }
        db.forwarding_stages(1);
        if (!fib::testing::attach_forwarding_client(db)) {
            return;
        }
        aib = std::make_unique<aib::testing::AibDb>();
        if (aib->status() != 0 || aib_map_table(AIB_MAP_BOTH) != 0) {
            return;
        }
        fib::testing::EgressDb egress(db, *aib);
        fib::testing::GreDb gre(db);
        fib::testing::SwfwdDb sdb(db);
        fib_table_st *v4 = db.table(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_ipv4_ucast_dflt(), 0, 32, true);
        fib_table_st *v6 = db.table(FIB_PROTOCOL_IPV6, vtn_c_tbl_id_ipv6_ucast_dflt(), 0, 128, true);
        if (v4 == nullptr || v6 == nullptr) {
            return;
        }
        sdb.ip_counters(FIB_PROTOCOL_IPV4);
        sdb.ip_counters(FIB_PROTOCOL_IPV6);
        in = egress.egress_interface(kTunnelIfh, "tunnel-ip1");
        egress.egress_interface(kOutIfh, "Gi0/0/0/1");
        const fib::testing::Neighbor n4 = egress.neighbor(kOutIfh, "192.0.2.1", kRewrite);
        const fib::testing::Neighbor n6 = egress.neighbor(kOutIfh, "2001:db8:ff::1", kRewrite);
        egress.route(v4, "203.0.113.0", 24, n4);
        egress.route(v6, "2001:db8:100::", 48, n6);
        tunnels[0] = gre.tunnel(
            {.ifh = kGreIfh[0], .src = "192.0.2.10", .dst = "203.0.113.1", .transport_tbl_id = v4->table_id});
        tunnels[1] = gre.tunnel({.ifh = kGreIfh[1],
                                 .src = "2001:db8:1::a",
                                 .dst = "2001:db8:100::1",
                                 .transport_tbl_id = v6->table_id});
        egress.egress_interface(kGreIfh[0], "tunnel-ip4");
        egress.egress_interface(kGreIfh[1], "tunnel-ip6");
        ok = in != nullptr && tunnels[0].nh != nullptr && tunnels[1].nh != nullptr;
    }
};

World &world() {
    static World w;
    return w;
}

const std::vector<uint8_t> &inner_packet() {
    static const std::vector<uint8_t> bytes =
        pkt::Builder().ipv4({.src = "10.0.0.1", .dst = "198.51.100.7"}).udp().payload(64).bytes();
    return bytes;
}

void BM_MakePacket(benchmark::State &state) {
    for (auto _ : state) {
        pak_wirepath_type *pak = plat::testing::pak_create(inner_packet(), FIB_PKT_PROTO_IPV4);
        benchmark::DoNotOptimize(pak);
        pak_wirepath_return_buffer(pak);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GreWalk(benchmark::State &state) {
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("the forwarding client could not be built");
        return;
    }
    const GreTunnel &t = w.tunnels[state.range(0)];
    uint64_t sent = 0;
    for (auto _ : state) {
        pak_wirepath_type *pak = plat::testing::pak_create(inner_packet(), FIB_PKT_PROTO_IPV4);
        fib_lookup_param_st param;
        fib_lookup_param_init(&param);
        param.flp_pak = pak;
        fib_pak_details_st details{};
        fib_proto_pak_get_details(FIB_PROTOCOL_IPV4, pak, &details);
        details.fib_protocol = FIB_PROTOCOL_IPV4;
        fib_encap_args_st args{};
        args.fea_lkup_param = &param;
        args.fea_pak_details = &details;
        args.fea_entry_idb = w.in;
        args.fea_entry_pnum = FIB_PKT_PROTO_IPV4;
        fib_encap_walk_args_st walk{};
        walk.fewa_type = FIB_ENCAP_WALK_OBJ;
        walk.fewa_obj = &t.nh->base;
        sent += fib_encap_walk(&args, &walk) == 0 ? 1 : 0;
        if ((sent & 0x3ff) == 0) {
            plat::testing::pak_clear_captures();  // the egress chain keeps what it sent
        }
    }
    plat::testing::pak_clear_captures();
    state.counters["sent"] = static_cast<double>(sent);
    state.SetItemsProcessed(state.iterations());
}

void BM_GreUpdate(benchmark::State &state) {
    const int which = static_cast<int>(state.range(0));
    const bool v6 = which == 2;
    pkt::Builder b;
    if (v6) {
        b.ipv6({.src = "2001:db8:1::a", .dst = "2001:db8:100::1"}).gre().ipv4().udp().payload(64);
    } else {
        b.ipv4({.src = "192.0.2.10", .dst = "203.0.113.1"}).gre().ipv4().udp().payload(64);
    }
    pak_wirepath_type *pak = b.pak();
    fib_gre_hdr_upd_st req{};
    req.pak = pak;
    req.flags = which == 1 ? 0x4 | 0x8 : 0x1;
    req.tos = 0x28;
    req.encap_len = v6 ? 44 : 24;
    req.inner_len = static_cast<uint16_t>(pak->length - req.encap_len);
    const fib_protocol_type proto = v6 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fib_proto_gre_upd_encap_hdr(proto, &req));
    }
    pak_wirepath_return_buffer(pak);
    state.SetItemsProcessed(state.iterations());
}

void BM_LabelStack(benchmark::State &state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> frame(4 * n, 0xee);
    frame.insert(frame.end(), inner_packet().begin(), inner_packet().end());
    pak_wirepath_type *pak = plat::testing::pak_create(frame, FIB_PKT_PROTO_IPV4, 0, 4 * n);
    uint8_t *const network_start = pak->network_start;
    const uint32_t labels[3] = {16001, 17500, 0xfffff};
    for (auto _ : state) {
        fib_mpls_label_hdr_tmpl tmpl{};
        tmpl.tos = 0xa0;
        tmpl.ttl = 64;
        tmpl.eos = 1;
        benchmark::DoNotOptimize(fib_mpls_add_label_stack(pak, labels, n, &tmpl));
        pak->network_start = network_start;  // room for the next iteration
    }
    pak_wirepath_return_buffer(pak);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MakePacket);
BENCHMARK(BM_GreWalk)->Arg(0)->Arg(1)->ArgName("outer");
BENCHMARK(BM_GreUpdate)->Arg(0)->Arg(1)->Arg(2)->ArgName("case");
BENCHMARK(BM_LabelStack)->Arg(1)->Arg(3)->ArgName("n");

}  // namespace

BENCHMARK_MAIN();
