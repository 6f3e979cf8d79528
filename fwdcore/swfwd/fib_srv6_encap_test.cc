// The SRv6 data of a lookup over the fixture's SRv6 objects: SID stacks of up to three levels,
// recycled stacks through internal SIDs (and a recycling cycle), the 10-SID bound, the LOOKUP
// table choice, the local-SID note of a leaf, and the source address.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fib_ldi.h"
#include "fib_srv6.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_srv6.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/in_child.h"
#include "packets.h"
#include "plat/pak.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"
#include "plat/vtn.h"

namespace {

using fib::testing::FibDb;
using fib::testing::LdiDb;
using fib::testing::sid_bytes;
using fib::testing::Sr6iShape;
using fib::testing::Srv6Db;
using Sids = std::vector<std::string>;

constexpr uint32_t kNoGlobal = 0x4ff41e00;
constexpr uint32_t kHssdSrv6 = 0x800000, kHssdLocalSid = 0x400000;

// SIDs "fc00:<n>::" for n = from .. from + count - 1.
Sids sids(int from, int count) {
    Sids out;
    for (int n = from; n < from + count; ++n) {
        out.push_back("fc00:" + std::to_string(n) + "::");
    }
    return out;
}

// The world of one scenario: the IPv6 default table, a next hop whose interface's IPv6
// extension names that table, the SRv6 global object.
struct World {
    explicit World(FibDb &d) : db(d), ldb(d, FIB_PROTOCOL_IPV6), s(d) {
        v6 = db.table(FIB_PROTOCOL_IPV6, vtn_c_tbl_id_ipv6_ucast_dflt(), 0, 128, true);
        v4 = db.table(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_ipv4_ucast_dflt(), 0, 32, true);
        fib_idb_st *idb = fib::testing::interface_with(db, 0x200);
        fib::testing::ip_ext(db, idb, FIB_PROTOCOL_IPV6, v6);
        nh = fib::testing::next_hop(ldb, {.ifh = 0x200, .idb = idb, .kind = 1, .link = 1, .ext_id = 3});
        s.global({.src = "2001:db8:a::1"});
        fib_lookup_param_init(&param);
        param.flp_srv6_data = &data;
    }
    // Fills from levels of single-entry SR6A objects over these SR6I objects.
    fib_nh_base_st *fill(const std::vector<fib_base_st *> &levels, fib_base_st *fwd = nullptr) {
        walk = {};
        walk.levels = static_cast<uint32_t>(levels.size());
        for (size_t i = 0; i < levels.size() && i < FIB_LDI_MAX_DEPTH; ++i) {
            walk.ext[i] = levels[i];
        }
        return fib_encap_srv6_fill_data(&param, fwd != nullptr ? fwd : &nh->base, &walk, &result);
    }
    fib_base_st *level(const Sr6iShape &shape) { return &s.sr6a({s.sr6i(shape)})->base; }
    std::vector<std::vector<uint8_t>> addrs() const {
        std::vector<std::vector<uint8_t>> out;
        uint32_t total = 0;
        for (uint32_t l = 0; l < data.num_lvl_with_srv6_encap_lvls; ++l) {
            total += data.num_addrs[l];
        }
        for (uint32_t i = 0; i < total && i < FIB_SRV6_MAX_ADDRS; ++i) {
            out.emplace_back(data.addrs[i], data.addrs[i] + 16);
        }
        return out;
    }

    FibDb &db;
    LdiDb ldb;
    Srv6Db s;
    fib_table_st *v6 = nullptr, *v4 = nullptr;
    fib_nh_base_st *nh = nullptr;
    fib_lookup_param_st param{};
    fib_encap_srv6_data_st data{};
    fib_ldi_walk_results_st walk{};
    fib_switch_result_type result = FIB_SWITCH_FORWARD;
};

class Srv6Fill : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    void run(const std::function<void(World &)> &scenario) {
        fib::testing::in_child([&] {
            ASSERT_TRUE(fib::testing::attach_forwarding_client(db_));
            World w(db_);
            ASSERT_NE(w.nh, nullptr);
            scenario(w);
        });
    }
    FibDb db_;
};

std::vector<std::vector<uint8_t>> expect_addrs(const Sids &texts) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto &t : texts) {
        out.push_back(sid_bytes(t));
    }
    return out;
}

// One level: the opers, formats and SIDs (last segment first), the table, source address and
// flow label.
TEST_F(Srv6Fill, OneLevelCopiesTheStackLastSegmentFirst) {
    run([](World &w) {
        w.param.flp_lb_args.info.hash_output = 0xabc12345;
        fib_nh_base_st *nh = w.fill({w.level({.end_oper = 9,
                                              .transit_oper = 4,
                                              .local_sid_fmt = 2,
                                              .sid_fmt = 3,
                                              .sids = {"fc00:1::", "fc00:2::", "fc00:3::"}})});
        EXPECT_EQ(nh, w.nh);
        EXPECT_EQ(w.result, FIB_SWITCH_FORWARD);
        EXPECT_EQ(w.data.num_lvl_with_srv6_encap_lvls, 1u);
        EXPECT_EQ(w.data.end_oper[0], 9u);
        EXPECT_EQ(w.data.transit_oper[0], 4u);
        EXPECT_EQ(w.data.local_sid_fmt[0], 2u);
        EXPECT_EQ(w.data.sid_fmt[0], 3u);
        EXPECT_EQ(w.data.num_addrs[0], 3u);
        EXPECT_EQ(w.addrs(), expect_addrs({"fc00:3::", "fc00:2::", "fc00:1::"}));
        EXPECT_EQ(w.data.table, w.v6);
        EXPECT_EQ(w.data.deagg, 0u);
        EXPECT_EQ(std::vector<uint8_t>(w.data.src_addr, w.data.src_addr + 16), sid_bytes("2001:db8:a::1"));
        EXPECT_EQ(w.data.flow_label, 0x12345u) << "low 20 bits of the flow hash without a flow label";
        w.param.flp_lb_args.info.flow_label = 0x777;
        w.fill({w.level({.transit_oper = 4, .sids = {"fc00:1::"}})});
        EXPECT_EQ(w.data.flow_label, 0x777u);
    });
}

// The level and SID bounds, recycling (also a cycle through the internal SIDs) and the
// objects a level must have. Every failure gives result 7, no next hop and no levels.
TEST_F(Srv6Fill, LevelsSidBoundsAndRecyclingTable) {
    run([](World &w) {
        // Internal SIDs: fc00:ff::1 continues with 3 SIDs; fc00:ff::2 with 5; fc00:ff::3 names
        // itself again (a one-SID recycled stack adds nothing and never ends); fc00:ff::4 has no
        // SR6A; fc00:ff::5 lacks the int-recycle-sid flag.
        w.s.recycle_sid(w.v6, "fc00:ff::1", {.sids = {"fc00:e1::", "fc00:e2::", "fc00:e3::"}});
        w.s.recycle_sid(w.v6, "fc00:ff::2", {.sids = sids(200, 5)});
        w.s.recycle_sid(w.v6, "fc00:ff::3", {.flags = FIB_SR6I_FLAG_RECYCLED_STK, .sids = {"fc00:ff::3"}});
        w.s.sid_leaf(w.v6, "fc00:ff::4", 128, nullptr);
        w.s.sid_leaf(w.v6, "fc00:ff::5", 128, w.s.sr6a({w.s.sr6i({.sids = {"fc00:e9::"}})}));
        auto recycled = [&](const char *internal, Sids rest) {
            rest.insert(rest.begin(), internal);
            return w.level({.transit_oper = 4, .flags = FIB_SR6I_FLAG_RECYCLED_STK, .sids = rest});
        };
        fib_lbl_ext_st *lspa = w.ldb.label_ext(FIB_DATA_TYPE_LSPA, 1);
        struct Case {
            const char *name;
            std::vector<fib_base_st *> levels;
            Sids want;  // SIDs as stored; empty: the fill fails
        };
        const std::vector<Case> cases = {
            {"three levels",
             {w.level({.sids = sids(1, 2)}), w.level({.sids = sids(3, 1)}), w.level({.sids = sids(4, 3)})},
             {"fc00:2::", "fc00:1::", "fc00:3::", "fc00:6::", "fc00:5::", "fc00:4::"}},
            {"four levels",
             {w.level({.sids = sids(1, 1)}), w.level({.sids = sids(2, 1)}), w.level({.sids = sids(3, 1)}),
              w.level({.sids = sids(4, 1)})},
             {}},
            {"label object", {w.level({.sids = sids(1, 1)}), &lspa->base}, {}},
            {"ten SIDs",
             {w.level({.sids = sids(1, 6)}), w.level({.sids = sids(7, 4)})},
             {"fc00:6::", "fc00:5::", "fc00:4::", "fc00:3::", "fc00:2::", "fc00:1::", "fc00:10::", "fc00:9::",
              "fc00:8::", "fc00:7::"}},
            {"eleven SIDs", {w.level({.sids = sids(1, 6)}), w.level({.sids = sids(7, 5)})}, {}},
            {"recycled",
             {recycled("fc00:ff::1", {"fc00:a::", "fc00:b::"})},
             {"fc00:b::", "fc00:a::", "fc00:e3::", "fc00:e2::", "fc00:e1::"}},
            {"ten SIDs with recycling",
             {recycled("fc00:ff::2", sids(1, 5))},
             {"fc00:5::", "fc00:4::", "fc00:3::", "fc00:2::", "fc00:1::", "fc00:204::", "fc00:203::",
              "fc00:202::", "fc00:201::", "fc00:200::"}},
            {"eleven SIDs with recycling", {recycled("fc00:ff::2", sids(1, 6))}, {}},
            {"recycling cycle", {recycled("fc00:ff::3", sids(1, 2))}, {}},
            {"recycling leaf without SR6A", {recycled("fc00:ff::4", sids(1, 1))}, {}},
            {"recycling entry without int-recycle-sid", {recycled("fc00:ff::5", sids(1, 1))}, {}},
            {"internal SID not found", {recycled("fc00:ff::9", sids(1, 1))}, {}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            w.data = {};
            w.result = FIB_SWITCH_FORWARD;
            fib_nh_base_st *nh = w.fill(c.levels);
            if (c.want.empty()) {
                EXPECT_EQ(nh, nullptr);
                EXPECT_EQ(w.result, FIB_SWITCH_SRV6_DATA_FAILED);
                EXPECT_EQ(w.data.num_lvl_with_srv6_encap_lvls, 0u);
            } else {
                EXPECT_EQ(nh, w.nh);
                EXPECT_EQ(w.result, FIB_SWITCH_FORWARD);
                EXPECT_EQ(w.data.num_lvl_with_srv6_encap_lvls, c.levels.size());
                EXPECT_EQ(w.addrs(), expect_addrs(c.want));
            }
        }
    });
}

// A LOOKUP element: its own table, or over two LOOKUP paths the one of the payload's
// protocol (unless the path list uses its backup paths); the table also goes to flp_table.
TEST_F(Srv6Fill, LookupTableChoice) {
    run([](World &w) {
        fib_table_st *vrf4 = w.db.table(FIB_PROTOCOL_IPV4, 0xe0000010, 0, 32);
        fib_table_st *vrf6 = w.db.table(FIB_PROTOCOL_IPV6, 0xe0800010, 0, 128);
        fib_lookup_st *own = w.s.lookup(FIB_PKT_PROTO_IPV6, w.v6);
        fib_lookup_st *lk4 = w.s.lookup(FIB_PKT_PROTO_IPV4, vrf4);
        fib_lookup_st *lk6 = w.s.lookup(FIB_PKT_PROTO_IPV6, vrf6);
        fib_base_st *level = w.level({.end_oper = 18, .kind = 1});
        fib_loadinfo_st *ldi = w.ldb.ldi({&own->base});
        fib_path_list_st *two = w.ldb.path_list({&lk4->base, &lk6->base});
        fib_path_list_st *backup = w.ldb.path_list({&lk4->base, &lk6->base}, 0x200000);
        pak_wirepath_type *v4_in_v6 = pkt::Builder().ipv6({.dst = "fc00:1::"}).ipv4().udp().payload(8).pak();
        pak_wirepath_type *v6_in_v6 = pkt::Builder().ipv6({.dst = "fc00:1::"}).ipv6().udp().payload(8).pak();
        struct Case {
            const char *name;
            fib_path_list_st *pl;
            pak_wirepath_type *pak;
            fib_table_st *want;
        };
        const std::vector<Case> cases = {
            {"no path list", nullptr, v4_in_v6, w.v6}, {"IPv4 payload", two, v4_in_v6, vrf4},
            {"IPv6 payload", two, v6_in_v6, vrf6},     {"use backup paths", backup, v4_in_v6, w.v6},
            {"no packet", two, nullptr, w.v6},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            w.data = {};
            w.param.flp_table = nullptr;
            w.param.flp_pak = c.pak;
            ldi->pl = c.pl;
            w.walk = {};
            w.walk.levels = 1;
            w.walk.ext[0] = level;
            w.walk.last_ldi = ldi;
            EXPECT_EQ(fib_encap_srv6_fill_data(&w.param, &own->base, &w.walk, &w.result), nullptr);
            EXPECT_EQ(w.result, FIB_SWITCH_DEAGG);
            EXPECT_EQ(w.data.deagg, 1u);
            EXPECT_EQ(w.data.table, c.want);
            EXPECT_EQ(w.param.flp_table, c.want);
        }
        pak_wirepath_return_buffer(v4_in_v6);
        pak_wirepath_return_buffer(v6_in_v6);
    });
}

// Source address and global object; the per-packet IPv6 area marks; the local-SID note.
TEST_F(Srv6Fill, GlobalObjectPacketMarksAndLocalSidLeaf) {
    run([](World &w) {
        uint8_t src[16] = {};
        EXPECT_EQ(fib_encap_srv6_get_src_addr(src), 0u);
        EXPECT_EQ(std::vector<uint8_t>(src, src + 16), sid_bytes("2001:db8:a::1"));

        // A local SID leaf sets flag bit 0 and the prefix length; others clear bit 0 only.
        fib_lbl_ext_st *local = w.s.sr6a({w.s.sr6i({.end_oper = 1})}, FIB_SR6A_FLAG_LOCAL_SID);
        fib_leaf_st *sid = w.s.sid_leaf(w.v6, "fc00:0:1::", 48, local);
        fib_leaf_st *plain = w.s.sid_leaf(w.v6, "fc00:0:2::", 48, w.s.sr6a({w.s.sr6i({})}));
        w.data.flags = 0x80;
        fib_encap_srv6_fill_leaf_data(&w.data, sid);
        EXPECT_EQ(w.data.flags, 0x81u);
        EXPECT_EQ(w.data.leaf_plen, 48u);
        fib_encap_srv6_fill_leaf_data(&w.data, plain);
        EXPECT_EQ(w.data.flags, 0x80u);
        fib_encap_srv6_fill_leaf_data(&w.data, nullptr);
        EXPECT_EQ(w.data.flags, 0x80u);

        // With a packet, its IPv6 area is marked (and as a local SID when flagged).
        pak_wirepath_type *pak = pkt::Builder().ipv6().udp().payload(8).pak();
        w.param.flp_pak = pak;
        w.data = {};
        w.data.flags = FIB_SRV6_DATA_FLAG_LOCAL_SID;
        ASSERT_EQ(w.fill({w.level({.transit_oper = 4, .sids = {"fc00:1::"}})}), w.nh);
        void *area = nullptr;
        ASSERT_EQ(pak_wirepath_hssd_get_ptr(pak, *get_ipv6_hssd_id(), &area), 0);
        uint32_t word = 0;
        std::memcpy(&word, area, sizeof word);
        EXPECT_EQ(word, kHssdSrv6 | kHssdLocalSid);
        pak_wirepath_return_buffer(pak);
        w.param.flp_pak = nullptr;

        // Without the global object: result 7, the levels kept; the source address call fails.
        w.s.no_global();
        w.data = {};
        EXPECT_EQ(w.fill({w.level({.transit_oper = 4, .sids = {"fc00:1::"}})}), nullptr);
        EXPECT_EQ(w.result, FIB_SWITCH_SRV6_DATA_FAILED);
        EXPECT_EQ(w.data.num_lvl_with_srv6_encap_lvls, 1u);
        EXPECT_EQ(fib_encap_srv6_get_src_addr(src), kNoGlobal);

        // Without data storage: a packet makes it a failure, no packet skips the fill.
        w.param.flp_srv6_data = nullptr;
        EXPECT_EQ(w.fill({}), w.nh);
        EXPECT_EQ(w.result, FIB_SWITCH_FORWARD);
        pak_wirepath_type *p2 = pkt::Builder().ipv6().udp().payload(8).pak();
        w.param.flp_pak = p2;
        EXPECT_EQ(w.fill({}), nullptr);
        EXPECT_EQ(w.result, FIB_SWITCH_SRV6_DATA_FAILED);
        pak_wirepath_return_buffer(p2);
    });
}

}  // namespace
