// The software lookup in a client process over the fixture's database: what ends at the leaf
// (no leaf, layer-2 subscriber, special table, multicast, point-to-multipoint, receive and
// self-ping), fallback and deaggregation passes, pre-route to a customer-facing interface, the
// link-local key, the external class lookup, the table of a lookup object, and the paths through
// the parts not built yet, which end in drops. Each next hop carries its own adjacency value,
// so the adjacency returned names the route the lookup reached.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "fib_debug.h"
#include "fib_ldi.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_nh.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "fibdb/in_child.h"
#include "packets.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"
#include "plat/testing_zumq.h"
#include "plat/vtn.h"

namespace {

using fib::testing::addr_bytes;
using fib::testing::FibDb;
using fib::testing::LbaScript;
using fib::testing::LdiDb;
using fib::testing::SwfwdDb;

using Bytes = std::vector<uint8_t>;

// Table ids of the three non-default tables. The tests compare them with the table id in the
// packet and in the parameters, so they must differ from each other and from the other ids used
// here, such as 0x5 for a foreign packet table and 0x999 for a table that does not exist.
constexpr uint32_t kVrfId = 0x10, kVrf2Id = 0x11, kVrf3Id = 0x12;
// What fib_cl_find_tableid returns when the protocol and interface lead to no table.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Turns a plain number into the pointer that a lookup returns. The numbers are tags that these
// tests compare and do not follow. adj(0) is the null pointer, so a case with adjacency 0 expects
// none.
void *adj(uintptr_t v) { return reinterpret_cast<void *>(v); }

// The database of one scenario: default IPv4 and IPv6 tables and a VRF, with routes whose next
// hops carry distinct adjacencies.
struct Net {
    // The three builders work on the same database, which the fixture owns. The scenario runner
    // makes a Net after forwarding has started and checks v4 and vrf for null before the scenario
    // uses them.
    explicit Net(FibDb &d) : db(d), ldb(d), sdb(d) {
        v4 = db.table(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_ipv4_ucast_dflt(), 0, 32, true);
        v6 = db.table(FIB_PROTOCOL_IPV6, vtn_c_tbl_id_ipv6_ucast_dflt(), 0, 128, true);
        vrf = db.table(FIB_PROTOCOL_IPV4, kVrfId, 0, 32);
        // The VRF id differs from the table id 0x10 on purpose: the receive test checks both
        // fields of the packet, and equal values would hide a mix-up.
        vrf->vrf_id = 0x700;
    }
    // Makes a new next hop on each call and writes the tag straight into its adjacency field, so
    // the adjacency a lookup returns can be traced back to one route.
    fib_nh_base_st *nh(uintptr_t adjacency, uint32_t ifh = 0x100) {
        fib_nh_base_st *n = ldb.nh(ifh);
        n->adj = adjacency;
        return n;
    }
    // A route whose LDI names `elem` (none: a route without LDI).
    fib_leaf_st *route(fib_table_st *t, const char *addr, uint32_t bits, uint32_t flags = 0,
                       fib_base_st *elem = nullptr) {
        const Bytes a = addr_bytes(addr);
        fib_leaf_st *leaf = db.route(t, a.data(), bits, flags);
        // The LDI is attached only when both the leaf and an element exist. With no element the
        // leaf keeps the LDI it was created with, which is how the tests build a matching route
        // that cannot forward (result 6).
        if (leaf != nullptr && elem != nullptr) {
            leaf->ldi = ldb.ldi({elem});
        }
        return leaf;
    }
    // The usual way to build a forwarding route: a next hop of its own, one LDI naming it, and the
    // leaf pointing to that LDI. Flags go to the leaf, so special leaves (receive, multicast,
    // subscriber) still carry an adjacency, and a test can see that it was not returned.
    fib_leaf_st *route_to(fib_table_st *t, const char *addr, uint32_t bits, uintptr_t adjacency,
                          uint32_t flags = 0) {
        return route(t, addr, bits, flags, &nh(adjacency)->base);
    }
    // A reference: Net must not outlive the fixture's database.
    FibDb &db;
    LdiDb ldb;
    SwfwdDb sdb;
    fib_table_st *v4, *v6, *vrf;
};

// Lookup parameters, initialised on construction. A lookup writes back into them (table reached,
// output interface, class), so the tests mostly take a fresh one per lookup; where one is reused,
// the second lookup starts from what the first left behind.
struct Param {
    Param() { fib_lookup_param_init(&p); }
    fib_lookup_param_st p;
    fib_lookup_param_st *operator->() { return &p; }
};

struct Outcome {
    void *adj;
    uint32_t result;
};

// Runs one lookup from text addresses and returns the adjacency with the result code. Everything
// else the lookup reports is read from the caller's Param afterwards.
Outcome lookup(fib_protocol_type proto, const char *src, const char *dst, Param &param, uint32_t dir = 0) {
    uint32_t labels[23];
    // The label buffer starts with every slot marked as holding no label, and its size is passed
    // in bytes (23 entries of 4 bytes, 92), not in entries.
    for (uint32_t &l : labels) {
        l = FIB_MPLS_NO_LABEL;
    }
    const Bytes s = addr_bytes(src), d = addr_bytes(dst);
    // 99 is a code that no case expects. If the lookup returned without writing a result, the
    // comparison would fail instead of passing by chance with 0, which means forward.
    fib_switch_result_type r = static_cast<fib_switch_result_type>(99);
    void *a = fib_lookup(proto, s.data(), d.data(), dir, &r, sizeof labels, labels, &param.p);
    return {a, static_cast<uint32_t>(r)};
}

// Builds an IPv4 packet (protocol 1) with an eight-byte ICMP header in which only the type is set:
// 8 is an echo request, 0 an echo reply. The caller has to give the buffer back.
pak_wirepath_type *icmp_packet(const char *src, const char *dst, uint8_t icmp_type) {
    return pkt::Builder()
        .ipv4({.src = src, .dst = dst, .protocol = 1})
        .raw({icmp_type, 0, 0, 0, 0, 0, 0, 0})
        .pak();
}

class SwfwdLookup : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no scenario starts on a database
    // that could not be set up.
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    // Runs a scenario in the child. The order matters: forwarding is started on the database
    // first, then the tables are made, and the scenario is entered only if the IPv4 tables exist.
    void run(const std::function<void(Net &)> &scenario) {
        fib::testing::in_child([&] {
            ASSERT_EQ(fib::testing::start_forwarding(db_), 0u);
            // A named object rather than a temporary, so that it lives until the scenario has
            // returned.
            LbaScript lba({});
            Net net(db_);
            ASSERT_NE(net.v4, nullptr);
            ASSERT_NE(net.vrf, nullptr);
            scenario(net);
        });
    }
    FibDb db_;
};

TEST_F(SwfwdLookup, OutcomesAtTheLeaf) {
    run([](Net &n) {
        // The 0x20 leaf is the plain forwarding case. Its traffic index and leaf word are set to
        // values that are easy to recognise, because the lookup is expected to copy them into the
        // parameters.
        fib_leaf_st *fwd = n.route_to(n.v4, "10.1.0.0", 16, 0xA1, 0x20);
        fwd->traffic_index = 7;
        fwd->leaf_word = 0x55;
        // The subscriber flag takes effect only together with a path list: this route ends in
        // result 5 although it has an adjacency, while the next one, with the same flag and no
        // list, forwards through 0xA3.
        n.route_to(n.v4, "10.2.0.0", 16, 0xA2, 0x08000000)->pl = n.ldb.path_list({nullptr});
        n.route_to(n.v4, "10.20.0.0", 16, 0xA3, 0x08000000);  // no path list: not a subscriber route
        n.route_to(n.v4, "224.0.0.0", 4, 0xA4, 0x40000);
        fib_leaf_st *p2mp = n.route_to(n.v4, "10.3.0.0", 16, 0xA5);
        fib_base_st *mol = n.ldb.object(FIB_DATA_TYPE_MOL, 64);
        // The leaf's path-list pointer is aimed at an object of another type, and the lookup has
        // to tell them apart by the object's type. It then reports point-to-multipoint in the
        // parameters, with result 0 and no adjacency.
        p2mp->pl = reinterpret_cast<fib_path_list_st *>(mol);
        n.route(n.v4, "10.4.0.0", 16);  // no LDI
        // The second argument selects the kind of lookup object: in this file 0 is used for
        // fallback, 1 for deaggregation, and 2, as here, ends in result 8.
        n.route(n.v4, "10.5.0.0", 16, 0, &n.sdb.lookup_object(0, 2, 12, n.v4)->base);

        struct Case {
            const char *dst;
            uintptr_t adj;
            uint32_t result;
        };
        const Case cases[] = {
            {"10.1.0.1", 0xA1, 0}, {"99.0.0.1", 0, 5}, {"10.2.0.1", 0, 5}, {"10.20.0.1", 0xA3, 0},
            {"224.1.1.1", 0, 201}, {"10.3.0.1", 0, 0}, {"10.4.0.1", 0, 6}, {"10.5.0.1", 0, 8},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.dst);
            Param p;
            const Outcome o = lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", c.dst, p);
            EXPECT_EQ(o.adj, adj(c.adj));
            EXPECT_EQ(o.result, c.result);
            EXPECT_EQ(p->flp_p2mp, std::strcmp(c.dst, "10.3.0.1") == 0 ? 1u : 0u);
        }
        // Looks up the forwarding route again to check what the leaf leaves in the parameters: the
        // table used, its traffic index and word, and the connected bit, which is 0x20 in the leaf
        // but 0x10 in flp_flags.
        Param p;
        lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", p, 0);
        EXPECT_EQ(p->flp_table, n.v4);
        EXPECT_EQ(p->flp_traffic_index, 7u);
        EXPECT_EQ(p->flp_leaf_word, 0x55u);
        EXPECT_EQ(p->flp_flags & 0x10, 0x10u);  // connected leaf
        EXPECT_EQ(p->flp_lb_args.info.pak, nullptr);
        // This lookup fills the point-to-multipoint fields. The same parameters then go through
        // the refused call with a null destination, and the object is read only after it, so the
        // check also shows that the refused call leaves the earlier values in place.
        Param q;
        lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.3.0.1", q);
        // Without parameters or destination nothing is looked up.
        fib_switch_result_type r = FIB_SWITCH_FORWARD;
        const Bytes d = addr_bytes("10.1.0.1");
        EXPECT_EQ(fib_lookup(FIB_PROTOCOL_IPV4, nullptr, d.data(), 0, &r, 0, nullptr, nullptr), nullptr);
        EXPECT_EQ(r, FIB_SWITCH_DROP);
        EXPECT_EQ(fib_lookup(FIB_PROTOCOL_IPV4, nullptr, nullptr, 0, &r, 0, nullptr, &q.p), nullptr);
        EXPECT_EQ(q->flp_p2mp_obj, mol);
        EXPECT_EQ(q->flp_p2mp_frr_active, 0u);
    });
}

TEST_F(SwfwdLookup, SpecialTableIsNotSoftwareSwitchedButForPacketTypeOne) {
    run([](Net &n) {
        fib_table_st *special = n.db.table(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_encode2(1, 1, 0x400), 0, 32);
        n.route_to(special, "10.1.0.0", 16, 0xB1);
        Param p;
        // A table given in the parameters is the one searched. Without it the lookup would go to
        // the default table, which has no routes in this scenario, and end in 5 instead of 204.
        p->flp_table = special;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", p).result, 204u);
        pak_wirepath_type *pak = pkt::Builder().ipv4().pak();
        Param q;
        q->flp_table = special;
        q->flp_pak = pak;
        vdq_set_pkt_type(pak, 0);
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", q).result, 204u);
        // The same parameters, packet and route as before; only the packet type changes from 0 to
        // 1, so the type alone turns result 204 into the adjacency 0xB1.
        vdq_set_pkt_type(pak, 1);
        const Outcome o = lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", q);
        EXPECT_EQ(o.adj, adj(0xB1));
        pak_wirepath_return_buffer(pak);
    });
}

TEST_F(SwfwdLookup, ReceiveLeaves) {
    run([](Net &n) {
        fib_leaf_st *rx = n.route_to(n.v4, "10.0.0.1", 32, 0xC0, 0x4000);
        // Two paths with different interfaces, so the check for 0x21 below proves that the first
        // path is taken and not the last.
        n.db.leaf_paths(rx, {0x21, 0x22});
        fib_leaf_st *imported = n.route_to(n.v4, "10.0.0.2", 32, 0xC0, 0x4000);
        n.db.leaf_paths(imported, {0x23});
        // Marks the first path as imported and names the table it came from. The leaf is found in
        // the default table, but the lookup is expected to end with the VRF's table in the
        // parameters and the VRF's ids in the packet.
        n.sdb.path(imported, 0)->internal_flags = 1;
        n.sdb.path(imported, 0)->table_id = kVrfId;
        // Path lists that the path accessor refuses: no paths, per-path size 0.
        fib_leaf_st *empty = n.route_to(n.v4, "10.0.0.3", 32, 0xC0, 0x4000);
        n.db.leaf_paths(empty, {});
        fib_leaf_st *sizeless = n.route_to(n.v4, "10.0.0.4", 32, 0xC0, 0x4000);
        n.db.leaf_paths(sizeless, {0x24});
        sizeless->pl->fpl_per_path_size = 0;

        Param p;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.0.0.1", p).result, 1u);

        // A packet without input interface takes the first path's.
        pak_wirepath_type *pak = pkt::Builder().ipv4().pak();
        Param q;
        q->flp_pak = pak;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.0.0.1", q).result, 1u);
        EXPECT_EQ(pak->input_ifh, 0x21u);

        // An imported receive route is received in its own table.
        pak->input_ifh = 0;
        Param r;
        r->flp_pak = pak;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.0.0.2", r).result, 1u);
        EXPECT_EQ(r->flp_table, n.vrf);
        EXPECT_EQ(pak->vrf_id, 0x700u);
        EXPECT_EQ(pak->table_id, kVrfId);
        EXPECT_EQ(pak->input_ifh, 0x23u);

        // No first path: received, the packet's interface is left alone.
        for (const char *dst : {"10.0.0.3", "10.0.0.4"}) {
            SCOPED_TRACE(dst);
            pak->input_ifh = 0;
            Param s;
            s->flp_pak = pak;
            EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", dst, s).result, 1u);
            EXPECT_EQ(pak->input_ifh, 0u);
            // The same destination without a packet: a path list that gives no first path must
            // still end in receive when there is nothing to fill in.
            Param t;
            EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", dst, t).result, 1u);
        }
        pak_wirepath_return_buffer(pak);
    });
}

TEST_F(SwfwdLookup, SelfPingOfALocallyOriginatedEchoRequest) {
    run([](Net &n) {
        n.route_to(n.v4, "10.0.0.5", 32, 0xC0, 0x4000);
        fib_leaf_st *conn = n.route_to(n.v4, "10.0.0.0", 24, 0xC1, 0x20);
        n.db.leaf_paths(conn, {0x30});
        fib_idb_st *idb = n.db.interface(0x30, 0);
        ASSERT_NE(idb, nullptr);
        fib_leaf_st *v6rx = n.route_to(n.v6, "2001:db8::5", 128, 0xC2, 0x4000);
        n.db.leaf_paths(v6rx, {0x30});

        struct Case {
            const char *name;
            uint32_t if_type;
            uint8_t icmp_type;
            bool diverted;
            uintptr_t adj;
            uint32_t result;
        };
        // The first row is an echo request on an ordinary interface and goes out through the
        // connected route. Each other row changes one input of it, the interface type, the ICMP
        // type or the diverted state, and that alone makes the packet a received one.
        const Case cases[] = {
            {"ordinary interface", 0, 8, false, 0xC1, 0},
            {"special interface", 0x46, 8, false, 0, 1},
            {"other special interface", 0x47, 8, false, 0, 1},
            {"excluded interface type", 0x62, 8, false, 0, 1},
            {"echo reply", 0, 0, false, 0, 1},
            {"diverted interface", 0, 8, true, 0, 1},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // Type and diverted state belong to the shared interface, so both are written for
            // every case; otherwise a row would inherit the setting of the row before it.
            idb->if_type = c.if_type;
            plat::testing::set_interface_diverted(0x30, c.diverted);
            pak_wirepath_type *pak = icmp_packet("10.0.0.1", "10.0.0.5", c.icmp_type);
            uint8_t area[64] = {};
            Param p;
            p->flp_pak = pak;
            p->flp_proto_area = area;
            const Outcome o = lookup(FIB_PROTOCOL_IPV4, "10.0.0.1", "10.0.0.5", p);
            EXPECT_EQ(o.adj, adj(c.adj));
            EXPECT_EQ(o.result, c.result);
            pak_wirepath_return_buffer(pak);
        }
        // Puts the interface back to the state of the first row, so that the receives expected
        // below come from the missing area and from the input interface and not from the last
        // case.
        plat::testing::set_interface_diverted(0x30, false);
        idb->if_type = 0;

        // Without the per-packet area, or with an input interface, there is no test.
        pak_wirepath_type *pak = icmp_packet("10.0.0.1", "10.0.0.5", 8);
        Param p;
        p->flp_pak = pak;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.0.0.1", "10.0.0.5", p).result, 1u);
        uint8_t area[64] = {};
        Param q;
        q->flp_pak = pak;
        q->flp_proto_area = area;
        q->flp_input_ifh = 0x31;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.0.0.1", "10.0.0.5", q).result, 1u);
        pak_wirepath_return_buffer(pak);

        // IPv6 never makes the test.
        pak_wirepath_type *pak6 = pkt::Builder().ipv6({.src = "2001:db8::1", .dst = "2001:db8::5"}).pak();
        Param r;
        r->flp_pak = pak6;
        r->flp_proto_area = area;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV6, "2001:db8::1", "2001:db8::5", r).result, 1u);
        pak_wirepath_return_buffer(pak6);
    });
}

TEST_F(SwfwdLookup, FallbackAndDeaggregationTakeOneMorePassAtMost) {
    run([](Net &n) {
        n.route_to(n.v4, "10.1.0.0", 16, 0xA1);
        // A default route in the VRF that points to a lookup in the default table: every VRF
        // destination without a longer match falls back there.
        n.route(n.vrf, "0.0.0.0", 0, 0, &n.sdb.lookup_object(0, 0, 12, n.v4)->base);
        // A second fallback from the default table back into the VRF.
        n.route(n.v4, "10.9.0.0", 16, 0, &n.sdb.lookup_object(0, 0, 12, n.vrf)->base);
        // A fallback that names something other than a table.
        fib_table_st *bogus = reinterpret_cast<fib_table_st *>(n.ldb.object(FIB_DATA_TYPE_LOADINFO, 64));
        fib_table_st *vrf2 = n.db.table(FIB_PROTOCOL_IPV4, kVrf2Id, 0, 32);
        n.route(vrf2, "0.0.0.0", 0, 0, &n.sdb.lookup_object(0, 0, 12, bogus)->base);

        Param p;
        p->flp_table = n.vrf;
        const Outcome o = lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", p);
        EXPECT_EQ(o.adj, adj(0xA1));
        // The parameters name the table of the second pass, not the one the caller asked for.
        EXPECT_EQ(p->flp_table, n.v4);
        Param q;
        q->flp_table = n.vrf;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.9.0.1", q).result, 5u);
        Param r;
        r->flp_table = vrf2;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", r).result, 5u);

        // Deaggregation into the input interface's table.
        fib_table_st *vrf3 = n.db.table(FIB_PROTOCOL_IPV4, kVrf3Id, 0, 32);
        n.route_to(vrf3, "10.7.0.0", 16, 0xD1);
        fib_idb_st *idb = n.db.interface(0x40);
        n.sdb.ext_table(n.db.interface_ext(idb, 1), vrf3);
        fib_lookup_st *deag = n.sdb.lookup_object(0, 1, 12, n.v4, true);
        n.route(n.vrf, "10.7.0.0", 16, 0, &deag->base);
        n.route(n.vrf, "10.8.0.0", 16, 0, &n.sdb.lookup_object(0, 1, 12, vrf3)->base);

        pak_wirepath_type *pak = pkt::Builder().ipv4().pak();
        // Neither 0 nor the target table's id: the two values with which no second pass is made,
        // as the cases below show.
        pak->table_id = 0x5;
        Param s;
        s->flp_table = n.vrf;
        s->flp_pak = pak;
        s->flp_input_ifh = 0x40;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.7.0.1", s).adj, adj(0xD1));
        EXPECT_EQ(s->flp_table, vrf3);
        EXPECT_EQ(pak->table_id, kVrf3Id);

        // Resolved in place, without a second pass: a packet of table 0, one already in the
        // target table, no packet, no input interface.
        struct Case {
            const char *name;
            bool with_pak;
            uint32_t pak_table;
            uint32_t in_ifh;
        };
        // Each row takes away one condition of the second pass. The lookup then stays in the VRF,
        // returns no adjacency and leaves the packet's table id as it was.
        const Case cases[] = {
            {"packet table id 0", true, 0, 0x40},
            {"already in the target table", true, kVrf3Id, 0x40},
            {"no packet", false, 0, 0x40},
            {"no input interface", true, 0x5, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            pak->table_id = c.pak_table;
            Param t;
            t->flp_table = n.vrf;
            t->flp_pak = c.with_pak ? pak : nullptr;
            t->flp_input_ifh = c.in_ifh;
            const Outcome u = lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.7.0.1", t);
            EXPECT_EQ(u.adj, nullptr);
            EXPECT_EQ(t->flp_table, n.vrf);
            EXPECT_EQ(pak->table_id, c.pak_table);
        }
        // A fallback in the second pass is one level too many.
        n.route(vrf3, "10.8.0.0", 16, 0, &n.sdb.lookup_object(0, 0, 12, n.v4)->base);
        pak->table_id = 0x5;
        Param v;
        v->flp_table = n.vrf;
        v->flp_pak = pak;
        v->flp_input_ifh = 0x40;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.8.0.1", v).result, 5u);
        pak_wirepath_return_buffer(pak);
    });
}

TEST_F(SwfwdLookup, PreRouteToTheCustomerFacingInterface) {
    run([](Net &n) {
        // Mode 2 turns pre-routing on for IPv4; the end of the scenario switches to mode 1 and
        // gets the ordinary drop again.
        n.sdb.preroute_mode(FIB_PROTOCOL_IPV4, 2);
        n.route_to(n.v4, "10.1.0.0", 16, 0xA1);
        // The VRF does have a route for the destination used below. Result 203 instead of
        // adjacency 0xA2 therefore shows that the pre-route came before any search.
        n.route_to(n.vrf, "10.1.0.0", 16, 0xA2);
        fib_leaf_st *cust = n.route_to(n.vrf, "10.50.0.0", 16, 0xA3);
        n.db.leaf_paths(cust, {0x77});
        n.db.cust_facing_set(n.vrf, 3, 0).cust_facing_leaf(n.vrf, cust, 0);

        // At entry: no input interface, direction 0, a non-default table; no search.
        pak_wirepath_type *pak = pkt::Builder().ipv4().pak();
        Param p;
        p->flp_table = n.vrf;
        p->flp_pak = pak;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", p).result, 203u);
        EXPECT_EQ(p->flp_out_ifh, 0x77u);
        EXPECT_EQ(pak->output_ifh, 0x77u);
        // The counter belongs to the table and runs through the whole scenario: 1 and 2 for the
        // two lookups at entry, then 3 for the one at exit. The lookups in between that are not
        // pre-routed must not move it, so a new step has to respect this order.
        EXPECT_EQ(n.vrf->preroute_pkts, 1u);

        // A lookup without a packet learns the interface from its parameters only.
        Param q;
        q->flp_table = n.vrf;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", q).result, 203u);
        EXPECT_EQ(q->flp_out_ifh, 0x77u);
        EXPECT_EQ(n.vrf->preroute_pkts, 2u);

        // The default table, an input interface, direction 1: looked up.
        Param r;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", r).adj, adj(0xA1));
        Param s;
        s->flp_table = n.vrf;
        // An input interface switches off the pre-route at entry, so the VRF's own route is found.
        s->flp_input_ifh = 0x5;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", s).adj, adj(0xA2));

        // At exit: a drop in a non-default table is pre-routed.
        Param t;
        t->flp_table = n.vrf;
        t->flp_input_ifh = 0x5;
        // The input interface again prevents the pre-route at entry, and the VRF has no route for
        // 99.0.0.1. The drop this would give is turned into a pre-route on the way out.
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "99.0.0.1", t).result, 203u);
        EXPECT_EQ(n.vrf->preroute_pkts, 3u);

        // No customer-facing interface: the route processor's entry gives the management one.
        fib_table_st *vrf2 = n.db.table(FIB_PROTOCOL_IPV4, kVrf2Id, 0, 32);
        Param u;
        u->flp_table = vrf2;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "99.0.0.1", u).result, 5u);
        fib_leaf_st *rp = n.route_to(vrf2, "10.60.0.0", 16, 0xA4);
        // The path's interface is 0, so the 0x99 expected below can come only from the management
        // interface set in the next statement.
        n.db.leaf_paths(rp, {0});
        n.db.mgmt_interface(0x99).cust_facing_set(vrf2, 2, 0).cust_facing_leaf(vrf2, rp, 1);
        Param v;
        v->flp_table = vrf2;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "99.0.0.1", v).result, 203u);
        EXPECT_EQ(v->flp_out_ifh, 0x99u);

        // Other modes do not pre-route.
        n.sdb.preroute_mode(FIB_PROTOCOL_IPV4, 1);
        Param w;
        w->flp_table = n.vrf;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "99.0.0.1", w).result, 5u);
        pak_wirepath_return_buffer(pak);
    });
}

TEST_F(SwfwdLookup, TableChoice) {
    run([](Net &n) {
        // The same prefix in both IPv4 tables with different adjacencies, so the adjacency
        // returned tells which table was searched.
        n.route_to(n.v4, "10.1.0.0", 16, 0xA1);
        n.route_to(n.vrf, "10.1.0.0", 16, 0xA2);
        n.route_to(n.v6, "2001:db8::", 32, 0xE0);
        // The input interface's table, by its extension.
        fib_idb_st *idb = n.db.interface(0x50);
        n.sdb.ext_table(n.db.interface_ext(idb, 1), n.vrf);
        Param a;
        a->flp_input_ifh = 0x50;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", a).adj, adj(0xA2));
        EXPECT_EQ(a->flp_table, n.vrf);
        Param b;
        b->flp_input_ifh = 0x51;  // no such interface: the default table
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", b).adj, adj(0xA1));
        Param c;
        c->flp_table_id = kVrfId;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", c).adj, adj(0xA2));
        Param d;
        // An unknown table id ends in a drop with no table in the parameters, unlike an unknown
        // input interface, which falls back to the default table.
        d->flp_table_id = 0x999;  // no such table
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", d).result, 5u);
        EXPECT_EQ(d->flp_table, nullptr);

        // An IPv6 link-local destination is searched with the input interface in front.
        fib_table_st *ll = n.db.table(FIB_PROTOCOL_IPV6, 0x29, 0, 160);
        const Bytes fe80 = addr_bytes("fe80::1");
        uint8_t key[20];
        const uint32_t ifh = 0x50;
        // The handle goes in as it lies in memory, without conversion to network order, and the
        // address follows at byte 4. A lookup key laid out in any other way would miss the route.
        std::memcpy(key, &ifh, 4);
        std::memcpy(key + 4, fe80.data(), 16);
        // Made directly through the database, because Net's helper takes a text address and cannot
        // express the 20-byte key.
        n.db.route(ll, key, 160)->ldi = n.ldb.ldi({&n.nh(0xE1)->base});
        Param e;
        e->flp_input_ifh = 0x50;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV6, "fe80::2", "fe80::1", e).adj, adj(0xE1));
        EXPECT_EQ(e->flp_table, ll);
        Param f;
        // Same address, other interface: the first 32 bits of the key differ, so the route of 0x50
        // must not match.
        f->flp_input_ifh = 0x52;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV6, "fe80::2", "fe80::1", f).result, 5u);
        Param g;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV6, "2001:db8::9", "2001:db8::1", g).adj, adj(0xE0));

        // A caller's key.
        Param h;
        const Bytes k = addr_bytes("10.1.0.1");
        h->flp_key_set = 1;
        h->flp_key = fib_prefix_st{FIB_PROTOCOL_IPV4, 32, 0, k.data()};
        h->flp_table = n.vrf;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "99.9.9.9", h).adj, adj(0xA2));
    });
}

TEST_F(SwfwdLookup, ExternalLookupTakesTheLowestClass) {
    run([](Net &n) {
        fib_nh_base_st *nh = n.nh(0xF1);
        fib_loadinfo_st *ldi = n.ldb.ldi({&nh->base});
        // Traced: the first entry is not marked and its 2 is skipped. In the second, 6 is the
        // minimum, 0 starts it again, 4 takes over and 5 does not lower it. The search ends with
        // that entry, or the 1 in the third would win. The class is 4.
        n.ldb.pbts(ldi, {{0, 1, false, 0, {2}}, {0, 1, true, 0, {6, 0, 4, 5}}, {0, 1, true, 0, {1}}});
        n.db.route(n.v4, addr_bytes("10.1.0.0").data(), 16)->ldi = ldi;
        fib_leaf_st *bad = n.route(n.v4, "10.2.0.0", 16);
        // The LDI pointer names a next hop. The type check refuses it and the lookup ends in 6.
        bad->ldi = nh;  // not an LDI

        Param p;
        p->is_lookup_external = 1;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.1.0.1", p).adj, adj(0xF1));
        EXPECT_EQ(p->flp_class, 4u);  // a zero class starts the minimum again
        Param q;
        q->is_lookup_external = 1;
        EXPECT_EQ(lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", "10.2.0.1", q).result, 6u);

        // A start value that none of the classes below would produce as the lowest, so the calls
        // that must leave it alone can be told from those that write it.
        uint8_t cls = 9;
        EXPECT_EQ(fib_find_lowest_pbts_forward_class(nullptr, 0, &cls), 22u);
        fib_leaf_st noldi{};
        EXPECT_EQ(fib_find_lowest_pbts_forward_class(&noldi, 0, &cls), 22u);
        fib_leaf_st plain{};
        plain.ldi = n.ldb.ldi({&nh->base});
        // An LDI without a class table is a success that writes nothing. A caller has to set the
        // class beforehand, because the return value does not tell whether one was found.
        EXPECT_EQ(fib_find_lowest_pbts_forward_class(&plain, 0, &cls), 0u);
        EXPECT_EQ(cls, 9u);  // no classes: untouched
        // A class count beyond the entry's bytes reads no further than the entry.
        fib_loadinfo_st *wide = n.ldb.ldi({&nh->base});
        fib_pbts_class_tbl_st *tbl = n.ldb.pbts(wide, {{0, 1, true, 0, {9, 8, 7, 6, 5, 4, 3}}});
        // The count claims 200 values, but the entry lists seven, with 3 as the lowest. The
        // following entry holds a 1, which would lower the class if the reading ran on into it.
        tbl->entries[0].nvalues = 200;
        tbl->entries[1] = fib_pbts_class_entry_st{0, 0x81, 0, 1, {1}};
        plain.ldi = wide;
        EXPECT_EQ(fib_find_lowest_pbts_forward_class(&plain, 0, &cls), 0u);
        EXPECT_EQ(cls, 3u);
    });
}

TEST_F(SwfwdLookup, TableOfALookupObject) {
    run([](Net &n) {
        fib_idb_st *idb = n.db.interface(0x60);
        fib_idb_ext_base_st *v4ext = n.db.interface_ext(idb, 1);
        // Extension 1 of interface 0x60 leads to the VRF and extension 2 to the MPLS table, while
        // interface 0x61 leads to the default IPv4 table. The cases tell these apart by the table
        // returned.
        n.sdb.ext_table(v4ext, n.vrf);
        fib_table_st *mpls_tbl = n.db.table(FIB_PROTOCOL_MPLS, 0, 0, 32, true);
        n.sdb.ext_table(n.db.interface_ext(idb, 2), mpls_tbl);
        fib_idb_st *dflt_if = n.db.interface(0x61);
        n.sdb.ext_table(n.db.interface_ext(dflt_if, 1), n.v4);

        struct Case {
            const char *name;
            uint32_t pkt_proto;
            bool use_intf;
            uint32_t ifh;
            const fib_table_st *want;
        };
        // The object's own table is n.v4 throughout. It is returned when the object does not ask
        // for the interface or the handle is 0. Once the interface is asked for, a failed search
        // gives null and not the own table. IPv6 on 0x61 finds the default IPv6 table because that
        // interface's IPv4 table is the default one; on 0x60, which is in a VRF, it finds none.
        const Case cases[] = {
            {"own table without interface", 12, true, 0, n.v4},
            {"own table when not asked", 12, false, 0x60, n.v4},
            {"IPv4 extension", 30, true, 0x60, n.vrf},
            {"MPLS over IPv6 when no MPLS over IPv4", 35, true, 0x60, mpls_tbl},
            {"no interface", 12, true, 0x6f, nullptr},
            {"IPv6 on an interface of a VRF", 19, true, 0x60, nullptr},
            {"IPv6 on an interface of the default table", 19, true, 0x61, n.v6},
            {"IPv6 alternative id", 32, true, 0x61, nullptr},
            {"unknown protocol", 36, true, 0x60, nullptr},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            fib_lookup_st *lk = n.sdb.lookup_object(0, 1, c.pkt_proto, n.v4, c.use_intf);
            EXPECT_EQ(fib_lkup_get_table(lk, c.ifh), c.want);
        }
        EXPECT_EQ(fib_cl_find_table(12, 0x60), n.vrf);
        EXPECT_EQ(fib_cl_find_tableid(30, 0x60), kVrfId);
        EXPECT_EQ(fib_cl_find_tableid(19, 0x60), kNone);
        EXPECT_EQ(fib_cl_find_tableid(36, 0x60), kNone);
        EXPECT_EQ(fib_cl_default_table_get(FIB_PROTOCOL_IPV6), n.v6);
        EXPECT_EQ(fib_cl_default_table_get(FIB_PROTOCOL_COMMON), nullptr);

        fib_switch_result_type r = FIB_SWITCH_FORWARD;
        const Bytes a = addr_bytes("10.1.0.1");
        // A missing table has a result code of its own, different from the drop for a prefix that
        // is not found.
        EXPECT_EQ(fib_find_fib(0, nullptr, a.data(), &r), nullptr);
        EXPECT_EQ(r, FIB_SWITCH_NO_TABLE);
        fib_leaf_st *leaf = n.route_to(n.v4, "10.1.0.0", 16, 0xA1);
        EXPECT_EQ(fib_find_fib(0, n.v4, a.data(), &r), leaf);
        EXPECT_EQ(fib_find_fib_exact(0, n.v4, addr_bytes("10.2.0.0").data(), 16, &r), nullptr);
        EXPECT_EQ(r, FIB_SWITCH_DROP);
        EXPECT_EQ(fib_find_fib_exact(0, n.v4, addr_bytes("10.1.0.0").data(), 16, &r), leaf);

        // Interface predicates.
        idb->base.flags |= 0x20;
        EXPECT_EQ(fib_ifh_is_p2p(0x60), 1);
        EXPECT_EQ(fib_ifh_is_p2p(0x61), 0);
        EXPECT_EQ(fib_ifh_is_p2p(0x6f), 0);
        EXPECT_EQ(fib_lookup_idb_ext(0x60, FIB_PROTOCOL_IPV4), v4ext);
        pak_wirepath_type *pak = pkt::Builder().ipv4().udp().payload(8).pak();
        // With 0x40 set the extension forwards; without it the function reports forwarding as
        // disabled, except for a GRE keepalive, which still passes.
        v4ext->base.flags = 0x40;
        EXPECT_EQ(fib_wirepath_intf_fwdg_disabled(v4ext, pak), 0);
        v4ext->base.flags = 0;
        EXPECT_EQ(fib_wirepath_intf_fwdg_disabled(v4ext, pak), 1);
        pak_wirepath_type *keepalive = pkt::Builder().ipv4().gre_keepalive().pak();
        EXPECT_EQ(fib_wirepath_intf_fwdg_disabled(v4ext, keepalive), 0);
        pak_wirepath_return_buffer(keepalive);
        pak_wirepath_return_buffer(pak);
    });
}

TEST_F(SwfwdLookup, PathsThroughPartsNotBuiltEndInDrops) {
    run([](Net &n) {
        n.route_to(n.v4, "10.1.0.0", 16, 0xA1);
        // Label and SID objects collected by the walk go to the MPLS and SRv6 steps.
        for (uint8_t type : {uint8_t{FIB_DATA_TYPE_LSPA}, uint8_t{FIB_DATA_TYPE_SR6A}}) {
            fib_leaf_st *leaf =
                n.route_to(n.v4, type == FIB_DATA_TYPE_LSPA ? "10.2.0.0" : "10.3.0.0", 16, 0xA2);
            // Hangs the label or SID object on the first path of the route's LDI, where the walk
            // picks it up. The cast relies on the route helper having attached an LDI just before.
            static_cast<fib_loadinfo_st *>(leaf->ldi)->nh_array->ext = &n.ldb.label_ext(type, 1)->base;
        }
        for (const char *dst : {"10.2.0.1", "10.3.0.1"}) {
            SCOPED_TRACE(dst);
            Param p;
            const Outcome o = lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", dst, p);
            // Without SRv6 data storage and without a packet the SRv6 step goes on through the
            // next hop.
            const bool srv6 = std::strcmp(dst, "10.3.0.1") == 0;
            // The two objects end differently: the label object gives no adjacency and a result
            // other than 0, the SID object an adjacency and result 0. In both rows the adjacency
            // and the result have to agree.
            EXPECT_EQ(o.adj == nullptr, !srv6);
            EXPECT_EQ(o.result != 0u, !srv6);
        }

        // The label-stack variant needs a packet; an unlabelled packet looks up as IP.
        const Bytes s = addr_bytes("10.9.9.9"), d = addr_bytes("10.1.0.1");
        fib_switch_result_type r = FIB_SWITCH_FORWARD;
        Param p;
        EXPECT_EQ(fib_lookup_sw_fwd_switch(FIB_PROTOCOL_IPV4, s.data(), d.data(), 0, &r, &p.p), nullptr);
        pak_wirepath_type *pak = pkt::Builder().ipv4({.src = "10.9.9.9", .dst = "10.1.0.1"}).pak();
        Param q;
        q->flp_pak = pak;
        EXPECT_EQ(fib_lookup_sw_fwd_switch(FIB_PROTOCOL_IPV4, s.data(), d.data(), 0, &r, &q.p), adj(0xA1));
        EXPECT_EQ(r, FIB_SWITCH_FORWARD);
        // This variant leaves the packet in the load-balancing arguments; a lookup without a
        // packet leaves null there.
        EXPECT_EQ(q->flp_lb_args.info.pak, pak);
        pak_wirepath_return_buffer(pak);
    });
}

TEST_F(SwfwdLookup, DebugLinesNameTheOutcome) {
    run([](Net &n) {
        n.route_to(n.v4, "10.1.0.0", 16, 0xA1);
        n.route(n.vrf, "0.0.0.0", 0, 0, &n.sdb.lookup_object(0, 0, 12, n.v4)->base);
        fib_leaf_st *rx = n.route_to(n.v4, "10.0.0.1", 32, 0xC0, 0x4000);
        n.db.leaf_paths(rx, {0x21});
        // The events have to be on before the lookups, because the lines are gathered only after
        // all of them have run.
        for (uint32_t t : {1u, 3u, 4u, 5u}) {
            fib_dbg_evts_array[t].enabled = 1;
        }
        pak_wirepath_type *pak = pkt::Builder().ipv4().pak();
        // All three start in the VRF and fall back to the default table, where they end in a
        // forward, a drop and a receive, one for each kind of outcome line.
        for (const char *dst : {"10.1.0.1", "99.0.0.1", "10.0.0.1"}) {
            Param p;
            p->flp_table = n.vrf;
            p->flp_pak = pak;
            lookup(FIB_PROTOCOL_IPV4, "10.9.9.9", dst, p);
        }
        fib_pkt_set_nhid(pak, 5);
        std::string all;
        // The lines are joined into one text and searched for parts, so neither their order nor
        // their number is checked. A failure prints the first 2000 characters of the text.
        for (const auto &line : plat::testing::debug_lines()) {
            all += line.text + "\n";
        }
        for (const char *want : {"DYX-PKT: Fallback lookup into 0xe0000000",
                                 "DYX-PKT-DROP: No leaf found for src:10.9.9.9 dst:99.0.0.1",
                                 "DYX-PKT: Receive, sending up the stack source:10.9.9.9 dest:10.0.0.1",
                                 "DYX-PKT: Lookup complete: source:10.9.9.9 dest:10.1.0.1, dir 0, result 0",
                                 "set nhid 0x5", "~fib_sw_fwd.cc,"}) {
            EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all.substr(0, 2000);
        }
        pak_wirepath_return_buffer(pak);
    });
}

}  // namespace
