// Packets from fuzz bytes through the packet-path entry points of a forwarding client: the
// packet details by packet type and protocol id, the for-us dispatch with one handler, GRE
// encapsulation on IPv4 and IPv6 tunnels of the fixture, plain and with checksum and key (the
// egress entry and the walk from the tunnel's next hop) and the LISP punt to the control plane.
//
// Input: byte 0 the operation (mod 4) and its variant (the upper bits), byte 1 the packet type,
// byte 2 the packet protocol id (an index), byte 3 the network offset (mod 16); the rest is the
// packet. Nothing may crash, hang or read outside the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "aibdb/aibdb.h"
#include "fib_encap.h"
#include "fib_forus.h"
#include "fib_li.h"
#include "fib_wirepath.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_gre.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/fibdb_walk.h"
#include "forus_handler.h"
#include "plat/pak.h"
#include "plat/testing_pak.h"
#include "plat/testing_shm.h"
#include "plat/vtn.h"

namespace {

using fib::testing::FibDb;
using fib::testing::GreTunnel;

constexpr uint32_t kProtoIds[] = {12, 19, 13, 30, 32, 35, 36, 40};
constexpr uint32_t kTunnelIfh = 0x300, kOutIfh = 0x200;
// The tunnels: IPv4 and IPv6, plain; IPv4 and IPv6 with checksum and key.
constexpr uint32_t kGreIfh[] = {0x500, 0x501, 0x502, 0x503};
const std::vector<uint8_t> kRewrite = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00};

// The forwarding client's world, built once: default tables with routes to the tunnels' outer
// destinations through a neighbour, four GRE tunnels, and a UDP handler in the IPv4 for-us
// registry.
struct World {
    plat::testing::ShmProcessScope scope{"/wirepath_fuzz_"};
    FibDb db;
    std::unique_ptr<aib::testing::AibDb> aib;
    std::unique_ptr<fib::testing::LbaScript> lba;
    GreTunnel tunnels[4];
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
        lba = std::make_unique<fib::testing::LbaScript>(std::initializer_list<uint32_t>{});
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
        const fib::testing::GreOptions options = {.checksum = 0xffff, .key = 7};
        tunnels[0] = gre.tunnel({.ifh = kGreIfh[0],
                                 .src = "192.0.2.10",
                                 .dst = "203.0.113.1",
                                 .transport_tbl_id = v4->table_id,
                                 .propagate = 6});
        tunnels[1] = gre.tunnel({.ifh = kGreIfh[1],
                                 .src = "2001:db8:1::a",
                                 .dst = "2001:db8:100::1",
                                 .transport_tbl_id = v6->table_id,
                                 .gre_proto = 0x86dd});
        tunnels[2] = gre.tunnel({.ifh = kGreIfh[2],
                                 .src = "192.0.2.10",
                                 .dst = "203.0.113.1",
                                 .transport_tbl_id = v4->table_id,
                                 .options = options});
        tunnels[3] = gre.tunnel({.ifh = kGreIfh[3],
                                 .src = "2001:db8:1::a",
                                 .dst = "2001:db8:100::1",
                                 .transport_tbl_id = v6->table_id,
                                 .options = options});
        const char *names[] = {"tunnel-ip4", "tunnel-ip6", "tunnel-ip4-csum", "tunnel-ip6-csum"};
        for (size_t i = 0; i < std::size(tunnels); ++i) {
            egress.egress_interface(kGreIfh[i], names[i]);
            if (tunnels[i].nh == nullptr) {
                return;
            }
        }
        if (in == nullptr) {
            return;
        }
        setenv("PLAT_PLUGIN_PATH", WIREPATH_FUZZ_PLUGIN_DIR, 1);
        if (fib_forus_init(nullptr, FIB_PKT_PROTO_IPV4) != 0) {
            return;
        }
        fib_forus_reg_st udp = {};
        udp.protocol = 17;
        udp.lib_path = "libforus_fuzz.dll";
        udp.func_name = "forus_verdict";
        udp.context = forus_testing::context(5, 8);
        ok = fib_register_forus(FIB_PKT_PROTO_IPV4, &udp) == 0;
    }
};

void encap_walk(World &w, pak_wirepath_type *pak, const GreTunnel &t) {
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_pak = pak;
    fib_pak_details_st details{};
    const uint32_t proto = pak->proto_id == FIB_PKT_PROTO_IPV6 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
    if (fib_proto_pak_get_details(proto, pak, &details) != 0) {
        return;
    }
    details.fib_protocol = proto;
    fib_encap_args_st args{};
    args.fea_lkup_param = &param;
    args.fea_pak_details = &details;
    args.fea_entry_idb = w.in;
    args.fea_entry_pnum = pak->proto_id;
    fib_encap_walk_args_st walk{};
    walk.fewa_type = FIB_ENCAP_WALK_OBJ;
    walk.fewa_obj = &t.nh->base;
    fib_encap_walk(&args, &walk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A static object: its windows are removed when the run ends.
    static World world_;
    World *world = &world_;
    if (!world->ok) {
        std::abort();
    }
    if (size < 4) {
        return 0;
    }
    const uint32_t op = data[0] % 4, variant = data[0] >> 2;
    const uint32_t proto_id = kProtoIds[data[2] % std::size(kProtoIds)];
    std::vector<uint8_t> bytes(data + 4, data + size);
    const uint32_t offset = bytes.empty() ? 0 : data[3] % 16 % bytes.size();
    pak_wirepath_type *pak = plat::testing::pak_create(bytes, proto_id, 128, offset);
    vdq_set_pkt_type(pak, data[1]);
    plat::testing::pak_clear_captures();
    switch (op) {
        case 0: {
            fib_pak_details_st d{};
            fib_wirepath_get_pak_detail(pak, &d);
            fib_wirepath_pak_get_details(variant % 2 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4, pak, &d);
            break;
        }
        case 1: {
            wirepath_node_st element = {"fuzz", nullptr, FIB_PKT_PROTO_IPV4, 0, {}};
            wirepath_node_st *next = &element;
            fib_switch_result_type result = FIB_SWITCH_RECEIVE;
            fib_forus_switch(FIB_PROTOCOL_IPV4, &element, pak, &next, &result);
            break;
        }
        case 2: {
            const uint32_t which = variant % 2 + (variant & 4) / 2;
            const GreTunnel &t = world->tunnels[which];
            if (variant & 2) {
                encap_walk(*world, pak, t);
            } else {
                pak->output_ifh = kGreIfh[which];
                pak->output_idb =
                    fib_wirepath_cl_idb_lookup(pak->output_ifh) != nullptr ? world->in : nullptr;
                pak_wirepath_type *ref = pak;
                fib_wirepath_gre_encap(&ref);
            }
            break;
        }
        default:
            fib_lisp_punt_to_ctrl_plane(variant % 2 ? 10 : 2, pak, nullptr, variant);
            break;
    }
    plat::testing::pak_clear_captures();
    pak_wirepath_return_buffer(pak);
    return 0;
}
