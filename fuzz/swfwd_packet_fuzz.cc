// Packets from fuzz bytes through the packet-path checks of the software forwarding core: the
// uRPF check, the software lookup (with the receive leaf and the self-ping test) and the
// directly-connected check, over a small database built once: a default table and a VRF,
// interfaces with uRPF records, routes over next hops, null0, glean and receive leaves.
//
// Input: byte 0 the packet protocol id, byte 1 the input interface, byte 2 the uRPF mode and
// options, byte 3 the packet's table id, byte 4 the direction and lookup flags; the rest is the
// packet from its network header. Nothing may crash, hang or read outside the packet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "plat/pak.h"
#include "plat/testing_pak.h"
#include "plat/testing_shm.h"

namespace {

using fib::testing::FibDb;
using fib::testing::LdiDb;
using fib::testing::NhShape;

constexpr uint32_t kIfhs[] = {0, 0x100, 0x200, 0x300, 0x12345};
constexpr uint32_t kProtoIds[] = {12, 19, 13, 30, 32, 35, 36, 0};
constexpr uint32_t kTableIds[] = {0, 0, 5, 77, 0xFFFFFFFFu};

struct Db {
    plat::testing::ShmProcessScope scope{"/swfwd_fuzz_"};
    FibDb db;
    fib_rpf_info_st *rpf[2] = {};
    bool ok = false;

    Db() {
        if (db.status() != 0) {
            return;
        }
        db.forwarding_stages(2);
        if (!fib::testing::attach_forwarding_client(db)) {
            return;
        }
        LdiDb g(db, FIB_PROTOCOL_IPV4);
        fib_table_st *dflt = db.table(FIB_PROTOCOL_IPV4, 0, 0, 32, true);
        fib_table_st *vrf = db.table(FIB_PROTOCOL_IPV4, 5, 0, 32);
        fib_table_st *v6 = db.table(FIB_PROTOCOL_IPV6, 0, 1, 128, true);
        if (dflt == nullptr || vrf == nullptr || v6 == nullptr) {
            return;
        }
        rpf[0] = fib::testing::rpf_record(db, FIB_PROTOCOL_IPV4, 1, 0, 0);
        rpf[1] = fib::testing::rpf_record(db, FIB_PROTOCOL_IPV6, 1, 0, 0);
        for (uint32_t i = 1; i < 4; ++i) {
            fib_idb_st *idb = fib::testing::interface_with(db, kIfhs[i], 15);
            fib::testing::ip_ext(db, idb, FIB_PROTOCOL_IPV4, i == 3 ? vrf : dflt, i == 2 ? nullptr : rpf[0]);
            fib::testing::ip_ext(db, idb, FIB_PROTOCOL_IPV6, v6, rpf[1]);
            plat::testing::wirepath_idb_define(kIfhs[i], "if", {12, 19});
        }
        auto *glbl = static_cast<uint64_t *>(db.alloc(FIB_PROTOCOL_IPV4, FIB_IP_GLBL_STATS_COUNT * 8));
        db.header(FIB_PROTOCOL_IPV4)->ip_counters = glbl;
        fib_nh_base_st *via_in = fib::testing::next_hop(g, {.ifh = 0x100, .adj = 0xa1});
        fib_nh_base_st *via_other = fib::testing::next_hop(g, {.ifh = 0x200, .adj = 0xa2, .kind = 1});
        fib_nh_base_st *null0 = fib::testing::next_hop(g, {.adj = 1, .kind = 2});
        fib_nh_base_st *glean =
            fib::testing::next_hop(g, {.ifh = 0x100, .adj = 4, .kind = 2, .flags = 0x1000});
        fib_nh_base_st *bcast = fib::testing::next_hop(g, {.ifh = 0x100, .adj = 6, .kind = 2});
        struct Route {
            fib_table_st *t;
            uint8_t a, b;
            uint32_t bits, flags;
            fib_nh_base_st *nh;
        };
        const Route routes[] = {
            {dflt, 10, 1, 16, 0x20, via_in},   {dflt, 10, 2, 16, 0, via_other},
            {dflt, 10, 3, 16, 0, null0},       {dflt, 10, 4, 24, 0x20, glean},
            {dflt, 0, 0, 0, 0x10, via_other},  {dflt, 10, 8, 16, 0x8000, bcast},
            {vrf, 0, 0, 0, 0x1010, via_other}, {vrf, 172, 16, 16, 0, via_in},
        };
        for (const Route &r : routes) {
            const uint8_t key[4] = {r.a, r.b, 0, 0};
            fib_leaf_st *leaf = db.route(r.t, key, r.bits, r.flags);
            if (leaf == nullptr) {
                return;
            }
            leaf->pl = g.path_list({&r.nh->base}, 0, {r.nh->ifh});
            fib_loadinfo_st *ldi = g.ldi({&r.nh->base});
            ldi->pl = leaf->pl;
            leaf->ldi = ldi;
        }
        // A receive address under a connected route: the self-ping test's ground.
        const uint8_t rcv[4] = {10, 1, 0, 1};
        fib_leaf_st *receive = db.route(dflt, rcv, 32, 0x4000);
        if (receive == nullptr) {
            return;
        }
        receive->pl = g.path_list({&via_in->base}, 0, {0x100});
        ok = true;
    }
};

Db *g_db = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_db = new Db();
    std::atexit([] { delete g_db; });  // the windows go when the run ends
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_db == nullptr || !g_db->ok || size < 5) {
        return 0;
    }
    const uint32_t proto_id = kProtoIds[data[0] % 8];
    const uint32_t ifh = kIfhs[data[1] % 5];
    for (fib_rpf_info_st *r : g_db->rpf) {
        r->mode = data[2] & 1;
        r->options = static_cast<uint8_t>((data[2] >> 1) & 3);
        r->enabled = (data[2] & 8) == 0;
    }
    const uint32_t table_id = kTableIds[data[3] % 5];
    const uint8_t flags = data[4];
    const std::vector<uint8_t> bytes(data + 5, data + size);

    pak_wirepath_type *pak = plat::testing::pak_create(bytes, proto_id, 64);
    if (pak == nullptr) {
        return 0;
    }
    pak->input_idb = ifh != 0 ? platform_wirepath_idb_map(ifh) : nullptr;
    pak->input_ifh = ifh;
    pak->table_id = table_id;

    uint32_t pass = 0;
    (void)fib_rpf_check(proto_id, pak, &pass);

    // Addresses for the lookup and the directly-connected check: copied from the packet, so
    // that they never point beyond it.
    const fib_protocol_type proto = proto_id == 19 || proto_id == 32 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
    const size_t off = proto == FIB_PROTOCOL_IPV6 ? 8 : 12, len = proto == FIB_PROTOCOL_IPV6 ? 16 : 4;
    uint8_t src[16] = {}, dst[16] = {};
    const auto copy_from = [&bytes](uint8_t *to, size_t at, size_t n) {
        if (at < bytes.size()) {
            std::memcpy(to, bytes.data() + at, std::min(n, bytes.size() - at));
        }
    };
    copy_from(src, off, len);
    copy_from(dst, off + len, len);

    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    uint8_t area[16] = {};
    param.flp_pak = pak;
    param.flp_proto_area = area;
    param.flp_input_ifh = (flags & 1) != 0 ? ifh : 0;
    param.flp_table_id = (flags & 2) != 0 ? table_id : 0;
    uint32_t labels[23];
    for (uint32_t &l : labels) {
        l = FIB_MPLS_NO_LABEL;
    }
    fib_switch_result_type result = FIB_SWITCH_FORWARD;
    (void)fib_lookup(proto, src, dst, (flags >> 2) & 1, &result, sizeof labels, labels, &param);

    fib_lookup_param_st dc;
    fib_lookup_param_init(&dc);
    dc.flp_input_ifh = (flags & 8) != 0 ? ifh : 0;
    dc.flp_table_id = (flags & 16) != 0 ? table_id : 0;
    (void)fib_dc_check(proto_id, dst, &dc);
    (void)fib_dc_check_unicast_ifc(src, table_id, ifh, (flags & 32) != 0 ? 10 : 2);

    pak_wirepath_return_buffer(pak);
    return 0;
}
