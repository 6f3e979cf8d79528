// Unicast RPF and the directly-connected check in a client process over the fixture's database:
// strict, loose, default route, self-ping, pre-RPF skip and table choice, each with the
// interface's and the global drop counter; packets too short for their addresses; threads
// dropping on one interface lose no count; the directly-connected answers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/in_child.h"
#include "packets.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"

namespace {

using fib::testing::FibDb;
using fib::testing::LdiDb;
using fib::testing::NhShape;

// kIn and kOther are bound to the default table and kVrfIn to the VRF table. kIn and kVrfIn carry
// a uRPF record, while kOther has none.
constexpr uint32_t kIn = 0x100, kOther = 0x200, kVrfIn = 0x300;
constexpr uint32_t kVrfId = 5;
constexpr uint32_t kUrpfDrop = FIB_IP_GLBL_STATS_URPF_DROP;

std::vector<uint8_t> v4(const char *text) {
    uint8_t a[4];
    std::sscanf(text, "%hhu.%hhu.%hhu.%hhu", &a[0], &a[1], &a[2], &a[3]);
    return {a[0], a[1], a[2], a[3]};
}

// The database of the uRPF scenarios: a default table and a VRF, interfaces with uRPF records,
// and routes whose paths leave through the input interface, another one, null0 or a glean.
struct World {
    // The World keeps a reference, so the database must outlive it. It is declared before g
    // because g is built from the same database.
    FibDb &db;
    LdiDb g;
    fib_table_st *dflt = nullptr;
    fib_table_st *vrf = nullptr;
    fib_rpf_info_st *rpf = nullptr;      // of kIn
    fib_rpf_info_st *vrf_rpf = nullptr;  // of kVrfIn
    // One 64-bit counter per global statistic. The array is also attached to the IPv4 header, so
    // the tests read here what the check counts there.
    uint64_t *glbl = nullptr;

    // Builds in order of dependence: the tables and records exist before the interface extensions
    // that take them, and the next hops before the routes that use them.
    explicit World(FibDb &d) : db(d), g(d, FIB_PROTOCOL_IPV4) {
        dflt = db.table(FIB_PROTOCOL_IPV4, 0, 0, 32, true);
        vrf = db.table(FIB_PROTOCOL_IPV4, kVrfId, 0, 32);
        rpf = fib::testing::rpf_record(db, FIB_PROTOCOL_IPV4, 1, 0, 0);
        vrf_rpf = fib::testing::rpf_record(db, FIB_PROTOCOL_IPV4, 1, FIB_RPF_OPT_ALLOW_DEFAULT, 0);
        fib_idb_st *in = fib::testing::interface_with(db, kIn, 15);
        fib_idb_st *other = fib::testing::interface_with(db, kOther, 15);
        fib_idb_st *vin = fib::testing::interface_with(db, kVrfIn, 15);
        fib::testing::ip_ext(db, in, FIB_PROTOCOL_IPV4, dflt, rpf);
        // Without a record this interface has nothing to check against: a source refused on kIn is
        // accepted here and nothing is counted.
        fib::testing::ip_ext(db, other, FIB_PROTOCOL_IPV4, dflt, nullptr);
        fib::testing::ip_ext(db, vin, FIB_PROTOCOL_IPV4, vrf, vrf_rpf);
        glbl = static_cast<uint64_t *>(db.alloc(FIB_PROTOCOL_IPV4, FIB_IP_GLBL_STATS_COUNT * 8));
        // The header gets the pointer together with the size in bytes, hence the factor 8 for each
        // 64-bit counter.
        db.header(FIB_PROTOCOL_IPV4)->ip_counters = glbl;
        db.header(FIB_PROTOCOL_IPV4)->ip_counters_size = FIB_IP_GLBL_STATS_COUNT * 8;

        fib_nh_base_st *via_in = nh({.ifh = kIn, .adj = 0xa1});
        fib_nh_base_st *via_other = nh({.ifh = kOther, .adj = 0xa2});
        // null0 and the glean share kind 2 and are told apart by adj and flags. null0 has no
        // interface, so a strict match on the input can never come from it.
        fib_nh_base_st *null0 = nh({.ifh = 0, .adj = 1, .kind = 2});
        fib_nh_base_st *glean = nh({.ifh = kIn, .adj = 4, .kind = 2, .flags = 0x1000});
        route(dflt, "10.1.0.0", 16, 0x20, {via_in});
        route(dflt, "10.2.0.0", 16, 0, {via_other});
        route(dflt, "10.3.0.0", 16, 0, {null0});
        route(dflt, "10.4.0.0", 24, 0x20, {glean});
        // Two paths, null0 first, so a loose check has to look past the unusable first path to
        // accept the source.
        route(dflt, "10.6.0.0", 16, 0, {null0, via_other});
        route(dflt, "10.9.9.9", 32, 0x4000, {via_in});
        // Catches sources that no longer prefix covers, such as 192.0.2.1. Its path leaves through
        // kOther, yet a strict check on kIn still accepts it once the default route is allowed.
        route(dflt, "0.0.0.0", 0, 0x10, {via_other});
        // Calls the database directly because the route helper below would attach a path list.
        db.route(dflt, v4("10.5.0.0").data(), 16, 0);  // no path list
        // Carries 0x1000 on top of the 0x10 of the default table's route. The Decisions test
        // expects a source that matches it to be refused even with FIB_RPF_OPT_ALLOW_DEFAULT set.
        route(vrf, "0.0.0.0", 0, 0x1000 | 0x10, {via_other});
        route(vrf, "172.16.0.0", 16, 0, {via_other});
    }
    fib_nh_base_st *nh(NhShape s) { return fib::testing::next_hop(g, s); }
    // Adds a leaf and hangs both a path list and load info on it, built from the same next hops.
    // Pass one or two next hops: objs[0] is read unconditionally, and a third would be left out.
    fib_leaf_st *route(fib_table_st *t, const char *addr, uint32_t bits, uint32_t flags,
                       std::initializer_list<fib_nh_base_st *> nhs) {
        std::vector<uint8_t> key = v4(addr);
        fib_leaf_st *leaf = db.route(t, key.data(), bits, flags);
        std::vector<fib_base_st *> objs;
        for (fib_nh_base_st *n : nhs) {
            objs.push_back(&n->base);
        }
        // A braced list has its length fixed in the source, so one and two paths need separate
        // calls.
        fib_path_list_st *pl = objs.size() == 1 ? g.path_list({objs[0]}) : g.path_list({objs[0], objs[1]});
        leaf->pl = pl;
        std::vector<fib_base_st *> children(objs);
        leaf->ldi = objs.size() == 1 ? g.ldi({objs[0]}) : g.ldi({objs[0], objs[1]});
        return leaf;
    }
};

// An IPv4 packet that arrived on `ifh`.
pak_wirepath_type *packet(uint32_t ifh, const char *src, const char *dst, uint32_t table_id = 0) {
    // The caller owns the returned packet and gives it back with pak_wirepath_return_buffer once
    // the check is done.
    pak_wirepath_type *pak = plat::testing::pak_create(
        pkt::Builder().ipv4({.src = src, .dst = dst}).payload(8).bytes(), FIB_PKT_PROTO_IPV4);
    // The handle goes into the name in decimal, so kIn (0x100) gives "in256" and each handle gets
    // its own name.
    pak->input_idb = plat::testing::wirepath_idb_define(ifh, "in" + std::to_string(ifh), {12});
    pak->table_id = table_id;
    return pak;
}

// The database belongs to the fixture, while the World is built inside the child after it
// attaches, so each test starts with fresh routes, records and counters.
class Urpf : public ::testing::Test {
protected:
    // Runs before the child is started, so the forwarding stages are already set up when the
    // client attaches.
    void SetUp() override {
        ASSERT_EQ(db_.status(), 0u);
        db_.forwarding_stages(2);
    }
    // Attaching comes first, and a failed attach returns from the lambda before any World is built
    // or scenario run.
    void run(const std::function<void(World &)> &scenario) {
        fib::testing::in_child([&] {
            ASSERT_TRUE(fib::testing::attach_forwarding_client(db_));
            World w(db_);
            scenario(w);
        });
    }
    FibDb db_;
};

// The decision for each kind of source, with the interface's and the global drop counters.
TEST_F(Urpf, Decisions) {
    run([&](World &w) {
        constexpr uint8_t kStrict = 0, kLoose = 1;
        // ifh selects both the arrival interface and the record whose mode and options are set for
        // the case. A table_id of 0 leaves the choice of table to the interface.
        struct Case {
            std::string name;
            uint32_t ifh;
            const char *src;
            const char *dst;
            uint8_t mode;
            uint8_t options;
            uint32_t table_id;
            bool pass;
            // In each row this is the opposite of pass. A drop that is not counted appears in
            // PreparedArguments.
            bool counted;  // a drop counted on the interface and globally
        };
        const std::vector<Case> cases = {
            {"strict, path on the input", kIn, "10.1.2.3", "10.200.0.1", kStrict, 0, 0, true, false},
            {"strict, path elsewhere", kIn, "10.2.2.3", "10.200.0.1", kStrict, 0, 0, false, true},
            {"loose, path elsewhere", kIn, "10.2.2.3", "10.200.0.1", kLoose, 0, 0, true, false},
            {"loose, null0 only", kIn, "10.3.0.1", "10.200.0.1", kLoose, 0, 0, false, true},
            {"loose, null0 and another path", kIn, "10.6.0.1", "10.200.0.1", kLoose, 0, 0, true, false},
            {"strict, null0", kIn, "10.3.0.1", "10.200.0.1", kStrict, 0, 0, false, true},
            {"strict, attached glean", kIn, "10.4.0.9", "10.200.0.1", kStrict, 0, 0, true, false},
            {"no path list", kIn, "10.5.0.1", "10.200.0.1", kLoose, 0, 0, false, true},
            {"default route refused", kIn, "192.0.2.1", "10.200.0.1", kStrict, 0, 0, false, true},
            {"default route allowed, strict", kIn, "192.0.2.1", "10.200.0.1", kStrict,
             FIB_RPF_OPT_ALLOW_DEFAULT, 0, true, false},
            {"default route allowed, loose", kIn, "192.0.2.1", "10.200.0.1", kLoose,
             FIB_RPF_OPT_ALLOW_DEFAULT, 0, true, false},
            {"self-ping refused", kIn, "10.9.9.9", "10.200.0.1", kLoose, 0, 0, false, true},
            {"self-ping allowed", kIn, "10.9.9.9", "10.200.0.1", kLoose, FIB_RPF_OPT_ALLOW_SELF_PING, 0, true,
             false},
            {"pre-RPF: multicast destination", kIn, "10.2.2.3", "224.0.0.5", kStrict, 0, 0, true, false},
            {"pre-RPF: broadcast from 0.0.0.0", kIn, "0.0.0.0", "255.255.255.255", kStrict, 0, 0, true,
             false},
            // The packet's table id names its input interface's table: it is checked.
            {"table id of the input's table", kVrfIn, "172.16.0.1", "10.200.0.1", kStrict, 0, kVrfId, false,
             true},
            // Another table than the input interface's: accepted without a lookup.
            {"another table", kIn, "10.2.2.3", "10.200.0.1", kStrict, 0, kVrfId, true, false},
            {"table id without table", kIn, "10.2.2.3", "10.200.0.1", kStrict, 0, 77, true, false},
            {"implicit default even when allowed", kVrfIn, "198.51.100.1", "10.200.0.1", kLoose,
             FIB_RPF_OPT_ALLOW_DEFAULT, 0, false, true},
            {"interface without record", kOther, "10.2.2.3", "10.200.0.1", kStrict, 0, 0, true, false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // kOther has no record, so its case watches kIn's record, which must stay unchanged.
            fib_rpf_info_st *rec = c.ifh == kVrfIn ? w.vrf_rpf : w.rpf;
            // The records are shared by all cases, so both fields are set each time; otherwise the
            // previous case's values would decide.
            rec->mode = c.mode;
            rec->options = c.options;
            // Counters add up over the loop, so each case compares the difference from this
            // snapshot.
            const uint64_t drops = rec->stats.fsbr_drops, glbl = w.glbl[kUrpfDrop];
            pak_wirepath_type *pak = packet(c.ifh, c.src, c.dst, c.table_id);
            // 7 is neither answer, so a check that leaves pass unwritten fails the test.
            uint32_t pass = 7;
            // The return code says whether the check could run, not what it decided: a refused
            // source also returns 0.
            EXPECT_EQ(fib_rpf_check(FIB_PKT_PROTO_IPV4, pak, &pass), 0u);
            EXPECT_EQ(pass, c.pass ? 1u : 0u);
            EXPECT_EQ(rec->stats.fsbr_drops - drops, c.counted ? 1u : 0u);
            EXPECT_EQ(w.glbl[kUrpfDrop] - glbl, c.counted ? 1u : 0u);
            pak_wirepath_return_buffer(pak);
        }
        // Disabled on the interface: every packet passes.
        w.rpf->enabled = 0;
        pak_wirepath_type *pak = packet(kIn, "10.2.2.3", "10.200.0.1");
        uint32_t pass = 0;
        EXPECT_EQ(fib_rpf_check(FIB_PKT_PROTO_IPV4, pak, &pass), 0u);
        EXPECT_EQ(pass, 1u);
        pak_wirepath_return_buffer(pak);
    });
}

// Packets the check cannot read: refused with pass 0, nothing counted, nothing read beyond them.
TEST_F(Urpf, UnusablePackets) {
    run([&](World &w) {
        const std::vector<uint8_t> full = pkt::Builder().ipv4({.src = "10.2.2.3"}).bytes();
        const std::vector<uint8_t> v6 = pkt::Builder().ipv6({}).bytes();
        struct Case {
            std::string name;
            std::vector<uint8_t> bytes;
            uint32_t proto_id;
            uint32_t ifh;
        };
        // 19 and 39 bytes are one short of the fixed IPv4 and IPv6 headers, and 12 bytes end just
        // before the IPv4 source address. The last row uses a complete IPv6 packet, but the World
        // gives kIn only an IPv4 extension.
        const std::vector<Case> cases = {
            {"IPv4 header cut at 19 bytes", {full.begin(), full.begin() + 19}, FIB_PKT_PROTO_IPV4, kIn},
            {"IPv4 header cut at 12 bytes", {full.begin(), full.begin() + 12}, FIB_PKT_PROTO_IPV4, kIn},
            {"IPv6 header cut at 39 bytes", {v6.begin(), v6.begin() + 39}, FIB_PKT_PROTO_IPV6, kIn},
            {"pre-route IPv4 id", full, 30, kIn},
            {"pre-route IPv6 id", v6, 32, kIn},
            {"MPLS id", full, FIB_PKT_PROTO_MPLS, kIn},
            {"input handle 0", full, FIB_PKT_PROTO_IPV4, 0},
            {"no IPv6 extension", v6, FIB_PKT_PROTO_IPV6, kIn},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            pak_wirepath_type *pak = plat::testing::pak_create(c.bytes, c.proto_id);
            pak->input_idb = plat::testing::wirepath_idb_define(c.ifh, "cut", {12});
            uint32_t pass = 7;
            // Unlike a refused source, which returns 0, an unusable packet returns an error, and
            // pass is still written as 0.
            EXPECT_EQ(fib_rpf_check(c.proto_id, pak, &pass), FIB_SWFWD_ZERK_BAD_ARG);
            EXPECT_EQ(pass, 0u);
            pak_wirepath_return_buffer(pak);
        }
        uint32_t pass = 7;
        EXPECT_EQ(fib_rpf_check(FIB_PKT_PROTO_IPV4, nullptr, &pass), FIB_SWFWD_ZERK_BAD_ARG);
        EXPECT_EQ(pass, 0u);
        // The World is new in this test, so the counters can be compared with 0 directly.
        EXPECT_EQ(w.rpf->stats.fsbr_drops, 0u);
        EXPECT_EQ(w.glbl[kUrpfDrop], 0u);

        // Forwarding disabled.
        pak_wirepath_type *pak = packet(kIn, "10.2.2.3", "10.200.0.1");
        // The packet itself is usable; only the IPv4 ready state changes. It is set back
        // afterwards because it lives in the database, not in the packet.
        db_.ready(FIB_PROTOCOL_IPV4, false);
        pass = 7;
        EXPECT_EQ(fib_rpf_check(FIB_PKT_PROTO_IPV4, pak, &pass), FIB_SWFWD_ZERK_BAD_ARG);
        EXPECT_EQ(pass, 0u);
        db_.ready(FIB_PROTOCOL_IPV4, true);
        pak_wirepath_return_buffer(pak);
    });
}

// The decision with prepared arguments: a missing extension drops without counting; a given
// table that differs from the parameters' table accepts.
TEST_F(Urpf, PreparedArguments) {
    run([&](World &w) {
        w.rpf->mode = 0;
        const std::vector<uint8_t> src = v4("10.2.2.3"), dst = v4("10.200.0.1");
        fib_lookup_param_st p;
        fib_lookup_param_init(&p);
        p.flp_table = w.dflt;
        // The result is inverted compared with fib_rpf_check: 1 means drop. No table is given
        // here, so the source is looked up, found to leave through kOther and counted.
        EXPECT_EQ(fib_feature_rpf_drop(&p, FIB_PKT_PROTO_IPV4, kIn, nullptr, nullptr, src.data(), dst.data()),
                  1u);
        EXPECT_EQ(w.rpf->stats.fsbr_drops, 1u);
        // The given VRF table differs from p.flp_table, so the source refused just above is
        // accepted. Protocol id 30, which fib_rpf_check rejects, is taken here.
        EXPECT_EQ(fib_feature_rpf_drop(&p, 30, kIn, nullptr, w.vrf, src.data(), dst.data()), 0u);
        EXPECT_EQ(
            fib_feature_rpf_drop(&p, FIB_PKT_PROTO_IPV4, 0x999, nullptr, nullptr, src.data(), dst.data()),
            1u);
        // Still 1 from the first call: neither the accepted call nor the drop on the unknown
        // interface 0x999 added to it.
        EXPECT_EQ(w.rpf->stats.fsbr_drops, 1u);
        EXPECT_EQ(w.glbl[kUrpfDrop], 1u);
    });
}

// Packet threads dropping on one interface lose no count.
TEST_F(Urpf, ConcurrentDropsAllCounted) {
    run([&](World &w) {
        w.rpf->mode = 0;
        constexpr int kThreads = 4, kPackets = 2000;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread makes and returns its own packet, leaving the record and the counters as
            // the state they share.
            threads.emplace_back([] {
                pak_wirepath_type *pak = packet(kIn, "10.2.2.3", "10.200.0.1");
                for (int i = 0; i < kPackets; ++i) {
                    uint32_t pass = 1;
                    if (fib_rpf_check(FIB_PKT_PROTO_IPV4, pak, &pass) != 0 || pass != 0) {
                        ADD_FAILURE() << "packet " << i << " passed";
                        // Leaves only the packet loop, so the buffer is still returned below.
                        break;
                    }
                }
                pak_wirepath_return_buffer(pak);
            });
        }
        // The counters are read only after all threads have finished: 4 threads times 2000 packets
        // gives 8000 in each.
        for (std::thread &t : threads) {
            t.join();
        }
        EXPECT_EQ(w.rpf->stats.fsbr_drops, uint64_t{kThreads} * kPackets);
        EXPECT_EQ(w.glbl[kUrpfDrop], uint64_t{kThreads} * kPackets);
    });
}

TEST_F(Urpf, DirectlyConnected) {
    run([&](World &w) {
        // The route is built complete and then loses only its load info, so the lookup finds a
        // connected leaf and fails at the later step.
        fib_leaf_st *no_ldi = w.route(w.dflt, "10.7.0.0", 16, 0x20, {w.nh({.ifh = kIn, .adj = 0xa1})});
        no_ldi->ldi = nullptr;
        constexpr uint32_t kEmptyId = 6;
        fib_table_st *sparse = db_.table(FIB_PROTOCOL_IPV4, kEmptyId, 0, 32);
        ASSERT_NE(sparse, nullptr);
        w.route(sparse, "192.168.0.0", 16, 0x20, {w.nh({.ifh = kIn, .adj = 0xa1})});
        struct Case {
            std::string name;
            uint32_t proto_id;
            const char *addr;
            uint32_t ifh;
            uint32_t table_id;
            zerkno code;
            // Usually 0 or 1, but with no interface given a connected address answers with the
            // leaf's flags, here 0x20.
            uint32_t answer;
        };
        const std::vector<Case> cases = {
            {"receive address", 12, "10.9.9.9", kIn, 0, 0, 1},
            {"connected, no interface: the leaf's flags", 12, "10.1.0.7", 0, 0, 0, 0x20},
            {"connected on the interface", 12, "10.1.0.7", kIn, 0, 0, 1},
            {"connected on another interface", 12, "10.1.0.7", kOther, 0, 0, 0},
            {"attached glean", 12, "10.4.0.7", kIn, 0, 0, 1},
            {"not connected", 12, "10.2.0.7", kIn, 0, 0, 0},
            {"no leaf", 12, "172.17.0.1", 0, kEmptyId, FIB_ZERK_NOT_FOUND, 0},
            {"no table", 12, "10.1.0.7", 0, 77, FIB_ZERK_NO_TABLE, 0},
            {"no load info", 12, "10.7.0.1", kIn, 0, FIB_DC_ZERK_NO_LDI, 0},
            {"bad protocol", 36, "10.1.0.7", kIn, 0, FIB_DC_ZERK_BAD_PROTO, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const std::vector<uint8_t> addr = v4(c.addr);
            fib_lookup_param_st p;
            fib_lookup_param_init(&p);
            p.flp_input_ifh = c.ifh;
            p.flp_table_id = c.table_id;
            // 0x55 is none of the expected answers, so the rows with an error code also prove that
            // the result is cleared to 0.
            p.flp_dc_result = 0x55;
            EXPECT_EQ(fib_dc_check(c.proto_id, addr.data(), &p), c.code);
            EXPECT_EQ(p.flp_dc_result, c.answer);
        }
        const std::vector<uint8_t> conn = v4("10.1.0.7");
        // This variant returns the answer itself and no code, so a missing table (77) and a wrong
        // interface both give 0. With a last argument of 0, the address that answers 1 here gives
        // 0 as well.
        EXPECT_EQ(fib_dc_check_unicast_ifc(conn.data(), 0, kIn, 2), 1u);
        EXPECT_EQ(fib_dc_check_unicast_ifc(conn.data(), 0, kOther, 2), 0u);
        EXPECT_EQ(fib_dc_check_unicast_ifc(conn.data(), 0, kIn, 0), 0u);
        EXPECT_EQ(fib_dc_check_unicast_ifc(conn.data(), 77, kIn, 2), 0u);
    });
}

}  // namespace
