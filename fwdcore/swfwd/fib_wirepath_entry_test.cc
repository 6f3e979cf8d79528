// The packet-path entry points in a client process over the fixture's database: packet details
// by packet type, GRE egress refusals, counts and the IPv6 retry of its next-hop lookup, the
// glean handler's egress links, the next-hop cookie predicates, imported receive routes, the
// external lookup after the bypass start-up, and the minimum-TTL pass counter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fib_debug.h"
#include "fib_nh.h"
#include "fib_wirepath.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_mpls.h"
#include "fibdb/fibdb_nh.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/fibdb_walk.h"
#include "fibdb/in_child.h"
#include "fibdb/walk_client.h"
#include "packets.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"
#include "plat/vtn.h"

namespace {

using fib::testing::addr_bytes;
using fib::testing::EgressDb;
using fib::testing::FibDb;
using fib::testing::LdiDb;
using fib::testing::Neighbor;
using fib::testing::NhShape;
using Bytes = std::vector<uint8_t>;

// Drives the packet-path entry points with small tables of cases and checks return codes, packet
// fields, discard counters and debug text. A test calls the fixture's run with a stage count; run
// sets up the platform and hands a World, with default tables, a GRE tunnel and an egress
// interface, to the scenario. The scenario adds its own routes and next hops, builds packets with
// packet() and gives them back at the end. Counters carry over between cases, so they are compared
// as differences. Scenarios that switch a window to not ready switch it back, because later steps
// use the same database. Expected codes are written as numbers, so a changed code value fails
// here.
constexpr uint32_t kBadArg = 0x4ff40200, kDisabled = 0x4ff40e00, kRefused = 0x4ff40400, kAbsent = 0x4ff40600,
                   kNoLeaf = 0x4ff43a00, kNotReady = 0x8ff40c00, kNhNoIntf = 0x4ff44000;
// Index of the discard counter in the per-protocol counter arrays that World::discards reads.
constexpr uint32_t kDiscard = 8;
// kGreIfh is the tunnel the packets leave through and kOutIfh the interface behind it. kOtherIfh
// gets an interface record just in the test that needs a remote interface.
constexpr uint32_t kGreIfh = 0x300, kOutIfh = 0x200, kOtherIfh = 0x400;
const Bytes kRewrite = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00};

pak_wirepath_type *packet(bool ipv6, uint32_t pkt_type, uint32_t proto_id = 0) {
    pkt::Builder b;
    if (ipv6) {
        b.ipv6({.src = "2001:db8::1", .dst = "2001:db8:9::9"});
    } else {
        b.ipv4({.src = "10.0.0.1", .dst = "198.51.100.7"});
    }
    // A proto_id of 0 means the id that fits the headers, so a case cannot ask for id 0 itself.
    const uint32_t id = proto_id != 0 ? proto_id : ipv6 ? FIB_PKT_PROTO_IPV6 : FIB_PKT_PROTO_IPV4;
    pak_wirepath_type *pak = plat::testing::pak_create(b.udp().payload(8).bytes(), id);
    vdq_set_pkt_type(pak, pkt_type);
    return pak;
}

// Stores any object as the packet's next-hop cookie (the setter takes next hops only).
void set_cookie(pak_wirepath_type *pak, fib_base_st *obj) {
    // Writes straight into the FIB's area of the packet, because the tests also need leaves and
    // tables as cookies to see them rejected. A null obj clears the cookie. The assertion ends
    // this helper, not the calling test.
    void *area = nullptr;
    ASSERT_EQ(pak_wirepath_hssd_get_ptr(pak, fib_hssd_id, &area), 0);
    static_cast<fib_hssd_st *>(area)->nh_cookie = reinterpret_cast<fib_nh_base_st *>(obj);
}

// One scenario's world: default tables with VRF words, global counters, the GRE tunnel in the
// FIB's interface tree and the packet path's records of the tunnel and an egress interface.
struct World {
    // Looks for each default table and the tunnel's record before making them, so that a second
    // World over the same database does not build duplicates. The VRF id is written again in
    // either case.
    World(FibDb &d, aib::testing::AibDb &a) : db(d), egress(d, a), sdb(d), ldb(d) {
        // A second scenario over the same windows finds what the first one built.
        v4 = fib_cl_table_get(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_ipv4_ucast_dflt());
        v4 = v4 != nullptr ? v4 : db.table(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_ipv4_ucast_dflt(), 0, 32, true);
        v6 = fib_cl_table_get(FIB_PROTOCOL_IPV6, vtn_c_tbl_id_ipv6_ucast_dflt());
        v6 = v6 != nullptr ? v6 : db.table(FIB_PROTOCOL_IPV6, vtn_c_tbl_id_ipv6_ucast_dflt(), 0, 128, true);
        v4->vrf_id = 0x60000000;
        v4_live = sdb.ip_counters(FIB_PROTOCOL_IPV4);
        v6_live = sdb.ip_counters(FIB_PROTOCOL_IPV6);
        // The third argument, 37, gives the record the interface type that the GRE entries accept;
        // the refusal test uses 28 for an interface that is not a GRE tunnel.
        gre = fib_wirepath_cl_idb_lookup(kGreIfh);
        gre = gre != nullptr ? gre : fib::testing::interface_with(db, kGreIfh, 37);
        tunnel = egress.egress_interface(kGreIfh, "tunnel-ip1");
        out = egress.egress_interface(kOutIfh, "Gi0/0/0/1");
    }
    // Reads the live counter, so callers take a value before and after the call. A protocol other
    // than IPv6 falls to the IPv4 array.
    uint64_t discards(uint32_t protocol) const {
        return (protocol == FIB_PROTOCOL_IPV6 ? v6_live : v4_live)[kDiscard];
    }

    // Covers the IPv4 table and the tunnel record; the IPv6 table and the packet path's interface
    // records are not part of the answer.
    bool ready() const { return v4 != nullptr && gre != nullptr; }

    FibDb &db;
    EgressDb egress;
    fib::testing::SwfwdDb sdb;
    LdiDb ldb;
    // These point at objects made through the database helpers. World has no destructor of its own
    // and releases none of them.
    fib_table_st *v4 = nullptr, *v6 = nullptr;
    uint64_t *v4_live = nullptr, *v6_live = nullptr;
    fib_idb_st *gre = nullptr;
    wirepath_idb_st *tunnel = nullptr, *out = nullptr;
};

// Holds the database of one test. Scenarios get at it through World and do not use db_ directly.
class WirepathEntry : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a database that was not set up.
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    // The stage count is set before the client scenario starts, so the code under test finds it in
    // place. Tests that depend on the count call this once for 1 and once for 2.
    void run(uint8_t stages, const std::function<void(World &)> &scenario) {
        db_.forwarding_stages(stages);
        fib::testing::in_walk_client<World>(db_, scenario);
    }
    FibDb db_;
};

// ---- Packet details ----

TEST_F(WirepathEntry, DetailsByPacketType) {
    // Types 4, 11, 12 and 13 are reported as typed, the others are not. Reading one row: IPv6
    // headers with type 11 and proto_id 0 get the IPv6 id, so protocol 1, typed 1 and type11 1 are
    // expected, with the source address filled in.
    run(2, [](World &) {
        struct Case {
            const char *name;
            bool ipv6;
            uint32_t type, proto_id;
            zerkno code;
            uint32_t protocol, typed, type4, type11;
            bool parsed;
        };
        // The two unsupported ids give protocol 3 along with the bad-argument code. The type 11
        // row shows that the typed marks are set even though the call then fails.
        const Case cases[] = {
            {"ipv4", false, 1, 0, 0, 0, 0, 0, 0, true},
            {"ipv6", true, 2, 0, 0, 1, 0, 0, 0, true},
            // Type 4 is IPv4 without a look at the headers.
            {"type 4", true, 4, 0, 0, 0, 1, 1, 0, false},
            {"type 11 takes the protocol id", true, 11, 0, 0, 1, 1, 0, 1, true},
            {"type 12", false, 12, 0, 0, 0, 1, 0, 0, true},
            {"type 13", true, 13, 0, 0, 1, 1, 0, 0, true},
            {"other type, alternate IPv4 id", false, 7, 30, 0, 0, 0, 0, 0, true},
            {"other type, alternate IPv6 id", true, 0, 32, 0, 1, 0, 0, 0, true},
            {"unsupported id", false, 20, 36, kBadArg, 3, 0, 0, 0, false},
            {"type 11, unsupported id", false, 11, 40, kBadArg, 3, 1, 0, 1, false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            pak_wirepath_type *pak = packet(c.ipv6, c.type, c.proto_id);
            fib_pak_details_st d;
            // With this fill, a field the call leaves unwritten cannot pass for an expected 0.
            std::memset(&d, 0xee, sizeof d);
            EXPECT_EQ(fib_wirepath_get_pak_detail(pak, &d), c.code);
            EXPECT_EQ(d.fib_protocol, c.protocol);
            EXPECT_EQ(d.typed_pkt, c.typed);
            EXPECT_EQ(d.pkt_type4, c.type4);
            EXPECT_EQ(d.pkt_type11, c.type11);
            const Bytes src = addr_bytes(c.ipv6 ? "2001:db8::1" : "10.0.0.1");
            // Where parsed is false the source must not have been copied, so the comparison is
            // expected to fail. That is how the type 4 row shows that the headers were not read.
            EXPECT_EQ(std::memcmp(d.src, src.data(), src.size()) == 0, c.parsed);
            pak_wirepath_return_buffer(pak);
        }
        // Both pointers are null here, so this does not tell which of the two is refused.
        EXPECT_EQ(fib_wirepath_get_pak_detail(nullptr, nullptr), kBadArg);
    });
}

// ---- GRE egress ----

// Refusals before the next-hop lookup: each is counted once on the packet's protocol; a packet
// the details cannot place and a missing packet count nothing.
TEST_F(WirepathEntry, GreRefusalsAndCounts) {
    run(2, [](World &w) {
        // The world's interfaces are extended before the table runs: 0x10 marks the record as
        // remote, and type 28 replaces the GRE type for the egress interface.
        fib::testing::interface_with(w.db, kOtherIfh, 37, 0x10);  // remote
        fib::testing::interface_with(w.db, kOutIfh, 28);          // not a GRE tunnel
        using Entry = zerkno (*)(void *);
        // Both entries take the address of a packet pointer as void *, which lets one table drive
        // the two of them.
        struct Case {
            const char *name;
            Entry entry;
            uint32_t out_ifh, type, proto_id;
            zerkno code;
            uint64_t counted;
        };
        // Encapsulation refuses type 11 at once, whereas the egress entry lets it through and
        // fails later in the next-hop lookup, so the same packet type gives two different codes.
        // Handle 0x999 has no record at all.
        const Case cases[] = {
            {"no interface record", fib_wirepath_gre_encap, 0x999, 1, 0, kBadArg, 1},
            {"remote interface", fib_wirepath_gre_encap, kOtherIfh, 1, 0, kBadArg, 1},
            {"not a GRE tunnel", fib_wirepath_gre_to_egress_adj, kOutIfh, 1, 0, kBadArg, 1},
            {"encapsulation of type 11", fib_wirepath_gre_encap, kGreIfh, 11, 0, kRefused, 1},
            {"unsupported packet", fib_wirepath_gre_encap, kGreIfh, 20, 40, kBadArg, 0},
            // No cookie, no adjacency, no IPv4 extension on the tunnel: the lookup's code.
            {"egress of type 11 goes on to the lookup", fib_wirepath_gre_to_egress_adj, kGreIfh, 11, 0,
             kNhNoIntf, 1},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            pak_wirepath_type *pak = packet(false, c.type, c.proto_id);
            // The handle changes per case while output_idb stays the tunnel, so the interface
            // refusals follow from the record behind the handle.
            pak->output_ifh = c.out_ifh;
            pak->output_idb = w.tunnel;
            // Earlier cases have already raised the counter; the difference isolates this one.
            const uint64_t before = w.discards(FIB_PROTOCOL_IPV4);
            EXPECT_EQ(c.entry(&pak), c.code);
            EXPECT_EQ(w.discards(FIB_PROTOCOL_IPV4) - before, c.counted);
            pak_wirepath_return_buffer(pak);
        }
        // Without a packet: a clear code, nothing counted.
        pak_wirepath_type *none = nullptr;
        // Taken again after the loop so that the three calls without a packet are measured
        // together.
        const uint64_t before = w.discards(FIB_PROTOCOL_IPV4);
        EXPECT_EQ(fib_wirepath_gre_encap(&none), kBadArg);
        EXPECT_EQ(fib_wirepath_gre_to_egress_adj_redirect(nullptr, 0, nullptr), kBadArg);
        EXPECT_EQ(fib_wirepath_subscriber_egress(nullptr, 0, nullptr), kBadArg);
        EXPECT_EQ(w.discards(FIB_PROTOCOL_IPV4), before);
    });
}

// The next hop comes from the packet's adjacency. An IPv4-typed packet (type 4 or 11) whose
// IPv4 lookup finds nothing is looked up again as IPv6; a plain IPv4 packet is not. A cookie
// is taken as it is and cleared before the walk. On a two-stage platform the egress walk ends
// at the resolved next hop without sending anything.
TEST_F(WirepathEntry, GreNextHopAndIpv6Retry) {
    run(2, [](World &w) {
        // An IPv6 next hop in the NH tree of the interface's IPv6 extension, and the adjacency the
        // packet carries toward it (only its interface and layer-3 address are read).
        const Bytes a6 = addr_bytes("2001:db8::99");
        // Just an IPv6 next hop exists for this address on kOutIfh, which makes an IPv4 lookup
        // miss and an IPv6 lookup hit.
        fib_idb_st *idb = fib::testing::interface_with(w.db, kOutIfh);
        fib_nh_base_st *nh6 =
            fib::testing::next_hop(w.db, idb, 3, {.link = 1, .ifh = kOutIfh, .addr_proto = 1, .addr = a6});
        ASSERT_NE(nh6, nullptr);
        // A local object is enough as adjacency because it outlives the packets that point to it.
        // The 16-byte length goes with the IPv6 address copied in above it.
        aib_entry_st adj{};
        adj.ifh = kOutIfh;
        std::memcpy(adj.l3addr, a6.data(), 16);
        adj.l3addr_len = 16;
        struct Case {
            const char *name;
            uint32_t type;
            zerkno code;
            uint64_t counted;
        };
        // Type 4 traced through: the IPv4 lookup for 2001:db8::99 misses, the IPv6 one finds nh6,
        // and the call returns 0 with nothing counted. Type 1 stops after the first miss, which
        // gives the no-interface code and one discard.
        const Case cases[] = {
            {"type 4 retries as IPv6", 4, 0, 0},
            {"type 11 retries as IPv6", 11, 0, 0},
            {"plain IPv4 does not retry", 1, kNhNoIntf, 1},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // Cleared per case so that the empty check below speaks for this packet alone.
            plat::testing::pak_clear_captures();
            pak_wirepath_type *pak = packet(false, c.type);
            pak->output_ifh = kGreIfh;
            pak->output_idb = w.tunnel;
            pak->adjacency = &adj;
            const uint64_t before = w.discards(FIB_PROTOCOL_IPV4);
            EXPECT_EQ(fib_wirepath_gre_to_egress_adj(&pak), c.code);
            EXPECT_EQ(w.discards(FIB_PROTOCOL_IPV4) - before, c.counted);
            EXPECT_TRUE(plat::testing::pak_captures().empty());
            pak_wirepath_return_buffer(pak);
        }

        // This packet has type 1 and no adjacency, a combination that could not reach nh6 through
        // the lookup. Success therefore shows that the cookie was used.
        pak_wirepath_type *pak = packet(false, 1);
        pak->output_ifh = kGreIfh;
        pak->output_idb = w.tunnel;
        ASSERT_EQ(fib_set_nh_cookie_in_pak(pak, nh6), 0u);
        EXPECT_EQ(fib_wirepath_gre_to_egress_adj(&pak), 0u);
        // Starts as nh6 so that null afterwards must come from the getter, not from the initial
        // value.
        fib_nh_base_st *cookie = nh6;
        ASSERT_EQ(fib_get_nh_cookie_from_pak(pak, &cookie), 0u);
        EXPECT_EQ(cookie, nullptr);
        pak_wirepath_return_buffer(pak);
    });
}

// ---- Glean handler ----

TEST_F(WirepathEntry, GleanHandlerEgressLinks) {
    // Both stage counts run the same cases, since the link chosen toward the fabric depends on the
    // count.
    for (const uint8_t stages : {1, 2}) {
        SCOPED_TRACE(stages);
        run(stages, [stages](World &w) {
            // The fabric interface is given the plain and the alternate links, so a node exists
            // for whichever of them the handler picks.
            wirepath_idb_st *fabric = plat::testing::wirepath_idb_define(
                0x7f0, "fabric", {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6, 30, 32});
            plat::testing::wirepath_set_fint_idb(fabric);
            const Bytes v4 = addr_bytes("192.0.2.1"), v6 = addr_bytes("2001:db8::1");
            const bool single = stages == 1;
            struct Case {
                uint32_t link;
                uint32_t fabric;
                uint32_t egress;
            };
            // Toward an ordinary interface the egress link equals the packet's link. Toward the
            // fabric a single-stage platform switches to 30 or 32, while a two-stage one keeps the
            // plain link.
            const Case cases[] = {
                {FIB_PKT_PROTO_IPV4, 0, FIB_PKT_PROTO_IPV4},
                {FIB_PKT_PROTO_IPV6, 0, FIB_PKT_PROTO_IPV6},
                {FIB_PKT_PROTO_IPV4, 1, single ? 30u : FIB_PKT_PROTO_IPV4},
                {FIB_PKT_PROTO_IPV6, 1, single ? 32u : FIB_PKT_PROTO_IPV6},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(c.egress);
                pak_wirepath_type *pak = packet(c.link == FIB_PKT_PROTO_IPV6, 0);
                const Bytes &addr = c.link == FIB_PKT_PROTO_IPV6 ? v6 : v4;
                wirepath_node_st *node = nullptr;
                ASSERT_EQ(fib_wirepath_packet_glean_hdlr(c.link, addr.data(), kOutIfh, c.fabric, pak, &node),
                          0u);
                // With the fabric flag set the packet goes to the fabric interface even though
                // kOutIfh was passed in.
                wirepath_idb_st *idb = c.fabric != 0 ? fabric : w.out;
                EXPECT_EQ(pak->output_idb, idb);
                EXPECT_EQ(node, plat::testing::wirepath_node_for(idb, c.egress));
                // The next-hop address is left in a different place per family: the first 4 bytes
                // of the IPv4 area, or the 16 bytes the IPv6 getter returns.
                if (c.link == FIB_PKT_PROTO_IPV4) {
                    void *area = nullptr;
                    ASSERT_EQ(pak_wirepath_hssd_get_ptr(pak, *get_ipv4_hssd_id(), &area), 0);
                    EXPECT_EQ(std::memcmp(area, addr.data(), 4), 0);
                } else {
                    uint8_t nh[16] = {};
                    ASSERT_EQ(ipv6_sw_get_nexthop(pak, nh), 0);
                    EXPECT_EQ(std::memcmp(nh, addr.data(), 16), 0);
                }
                pak_wirepath_return_buffer(pak);
            }
            // Refusals.
            pak_wirepath_type *pak = packet(false, 0);
            wirepath_node_st *node = nullptr;
            // In order: no address, interface 0, a link that is neither IPv4 nor IPv6, and an
            // interface without a record. The first two are bad arguments, the third is refused
            // and the last is absent.
            EXPECT_EQ(fib_wirepath_packet_glean_hdlr(12, nullptr, kOutIfh, 0, pak, &node), kBadArg);
            EXPECT_EQ(fib_wirepath_packet_glean_hdlr(12, v4.data(), 0, 0, pak, &node), kBadArg);
            EXPECT_EQ(fib_wirepath_packet_glean_hdlr(13, v4.data(), kOutIfh, 0, pak, &node), kRefused);
            EXPECT_EQ(fib_wirepath_packet_glean_hdlr(12, v4.data(), 0x999, 0, pak, &node), kAbsent);
            // Without a fabric interface the fabric flag has nothing to resolve to, so the same
            // call that worked above now gives the absent code.
            plat::testing::wirepath_set_fint_idb(nullptr);
            EXPECT_EQ(fib_wirepath_packet_glean_hdlr(12, v4.data(), kOutIfh, 1, pak, &node), kAbsent);
            pak_wirepath_return_buffer(pak);
        });
    }
}

// ---- Next-hop cookie predicates ----

TEST_F(WirepathEntry, CookiePredicates) {
    // Runs for both stage counts because two of the three predicates depend on them; has-glean
    // gives the same answers either way.
    for (const uint8_t stages : {1, 2}) {
        SCOPED_TRACE(stages);
        run(stages, [stages](World &w) {
            const bool single = stages == 1;
            fib_base_st *not_nh = w.ldb.object(FIB_DATA_TYPE_LEAF, 64);
            auto *plain = fib::testing::next_hop(w.ldb, {.ifh = kOutIfh});
            auto *glean = fib::testing::next_hop(w.ldb, {.ifh = kOutIfh, .flags = 0x1000});
            auto *lc_glean = fib::testing::next_hop(w.ldb, {.ifh = kOutIfh, .flags = 0x2000});
            auto *incomplete = fib::testing::next_hop(w.ldb, {.ifh = kOutIfh, .flags = 0x40});
            struct Case {
                const char *name;
                fib_base_st *cookie;
                zerkno has, needs_glean, needs_setup;
            };
            // The expected yes of the stage-dependent predicates: 1 on a single-stage platform, 0
            // on a two-stage one.
            const zerkno s = single ? 1 : 0;
            // The incomplete next hop separates the first two predicates: it does not count as
            // glean, yet on a single stage it needs the glean treatment. Needs-setup says yes just
            // for a missing cookie, not for one of the wrong type.
            const Case cases[] = {
                {"no cookie", nullptr, 0, 0, s},        {"not a next hop", not_nh, 0, 0, 0},
                {"plain", &plain->base, 0, 0, 0},       {"glean", &glean->base, 1, s, 0},
                {"lc glean", &lc_glean->base, 1, s, 0}, {"incomplete", &incomplete->base, 0, s, 0},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name);
                pak_wirepath_type *pak = packet(false, 1);
                // Goes past the normal setter because one row stores a leaf.
                set_cookie(pak, c.cookie);
                EXPECT_EQ(fib_pkt_has_glean_nh(pak), c.has);
                EXPECT_EQ(fib_pkt_needs_glean_nh(pak), c.needs_glean);
                EXPECT_EQ(fib_pkt_needs_nh_setup(pak), c.needs_setup);
                pak_wirepath_return_buffer(pak);
            }
            // Forwarding disabled: the two-stage answer of needs-glean comes first.
            pak_wirepath_type *pak = packet(false, 1);
            // Marking the IPv4 window not ready is what makes forwarding count as disabled for
            // these calls.
            w.db.ready(FIB_PROTOCOL_IPV4, false);
            EXPECT_EQ(fib_pkt_has_glean_nh(pak), kDisabled);
            EXPECT_EQ(fib_pkt_needs_glean_nh(pak), single ? kDisabled : 0u);
            EXPECT_EQ(fib_pkt_needs_nh_setup(pak), kDisabled);
            // Put back before the scenario ends, as the second stage count runs over the same
            // fixture database.
            w.db.ready(FIB_PROTOCOL_IPV4, true);
            pak_wirepath_return_buffer(pak);
        });
    }
}

// The platform data after the cookie's record and its interface; the client glean set-up's
// address: the destination without a cookie, the glean set-up's address with one.
TEST_F(WirepathEntry, CookieForwardingInfoAndClientGlean) {
    run(1, [](World &w) {
        // The two next hops differ in address family and interface, so a wrong offset or a
        // mixed-up handle shows up.
        auto *v4nh = fib::testing::next_hop(w.ldb, {.ifh = kOutIfh, .addr_proto = 0});
        auto *v6nh = fib::testing::next_hop(w.ldb, {.ifh = kOtherIfh, .addr_proto = 1, .link = 1});
        for (auto *nh : {v4nh, v6nh}) {
            pak_wirepath_type *pak = packet(false, 1);
            ASSERT_EQ(fib_set_nh_cookie_in_pak(pak, nh), 0u);
            fib_nh_fwdinfo_st info{};
            ASSERT_EQ(fib_get_nh_fwdinfo_from_pak(pak, &info), 0u);
            // The platform data starts at a different distance per next hop: 120 bytes in for the
            // IPv4 one and 128 for the IPv6 one. A change in the record layout fails here.
            EXPECT_EQ(static_cast<uint8_t *>(info.pddata) - reinterpret_cast<uint8_t *>(nh),
                      nh == v4nh ? 120 : 128);
            EXPECT_EQ(info.ifh, nh->ifh);
            pak_wirepath_return_buffer(pak);
        }
        pak_wirepath_type *pak = packet(false, 1);
        fib_nh_fwdinfo_st info{};
        EXPECT_EQ(fib_get_nh_fwdinfo_from_pak(pak, &info), kBadArg);  // no cookie
        EXPECT_EQ(fib_get_nh_fwdinfo_from_pak(nullptr, &info), kBadArg);

        // Client glean set-up.
        ip_addr_t out{};
        // This packet has no cookie yet, so the address comes from its own destination. The family
        // field reads 2 for IPv4 and 10 for IPv6.
        ASSERT_EQ(fib_client_wirepath_setup_for_glean(pak, &out), 0u);
        EXPECT_EQ(out.family, 2);
        EXPECT_EQ(Bytes(out.addr, out.addr + 4), addr_bytes("198.51.100.7"));
        pak_wirepath_type *six = packet(true, 2);
        ASSERT_EQ(fib_client_wirepath_setup_for_glean(six, &out), 0u);
        EXPECT_EQ(out.family, 10);
        EXPECT_EQ(Bytes(out.addr, out.addr + 16), addr_bytes("2001:db8:9::9"));
        // Twenty zero bytes with the MPLS id: there is no IP destination to take, and the absent
        // code is expected.
        pak_wirepath_type *mpls = plat::testing::pak_create(Bytes(20, 0), FIB_PKT_PROTO_MPLS);
        EXPECT_EQ(fib_client_wirepath_setup_for_glean(mpls, &out), kAbsent);
        // A glean special next hop as cookie resolves the destination; a plain one its own address.
        fib_nh_base_st *gl = w.ldb.glean_nh(kOutIfh);
        ASSERT_EQ(fib_set_nh_cookie_in_pak(pak, gl), 0u);
        // Clears what the IPv6 call left behind, so the address compared next was written by this
        // call.
        out = {};
        ASSERT_EQ(fib_client_wirepath_setup_for_glean(pak, &out), 0u);
        EXPECT_EQ(Bytes(out.addr, out.addr + 4), addr_bytes("198.51.100.7"));
        // The address is written into the next hop itself, and it differs from the packet's
        // destination so that the two sources cannot be confused.
        std::memcpy(v4nh->nh_addr, addr_bytes("192.0.2.44").data(), 4);
        ASSERT_EQ(fib_set_nh_cookie_in_pak(pak, v4nh), 0u);
        ASSERT_EQ(fib_client_wirepath_setup_for_glean(pak, &out), 0u);
        EXPECT_EQ(Bytes(out.addr, out.addr + 4), addr_bytes("192.0.2.44"));
        // A table as cookie is an object of the wrong type, which has to be refused rather than
        // read as a next hop.
        set_cookie(pak, &w.v4->base);
        EXPECT_EQ(fib_client_wirepath_setup_for_glean(pak, &out), kBadArg);
        EXPECT_EQ(fib_client_wirepath_setup_for_glean(nullptr, &out), kBadArg);
        for (auto *p : {pak, six, mpls}) {
            pak_wirepath_return_buffer(p);
        }
    });
}

// ---- Common window, imported receive ----

TEST_F(WirepathEntry, RouterIdAndLoadBalancingFields) {
    run(2, [](World &w) {
        // Two different values, so a reader that returned the wrong field would be noticed.
        w.db.router_id(0x0a000001).lba_cfg(0x1f);
        uint32_t v = 0;
        ASSERT_EQ(fib_get_rtrid(&v), 0u);
        EXPECT_EQ(v, 0x0a000001u);
        ASSERT_EQ(fib_get_lba_tuples_cfg(&v), 0u);
        EXPECT_EQ(v, 0x1fu);
        EXPECT_EQ(fib_get_rtrid(nullptr), kBadArg);
        // The window stays attached here; clearing its ready state is enough to make both readers
        // refuse.
        w.db.ready(FIB_SHM_COMMON, false);
        EXPECT_EQ(fib_get_rtrid(&v), kNotReady);
        EXPECT_EQ(fib_get_lba_tuples_cfg(&v), kNotReady);
        w.db.ready(FIB_SHM_COMMON, true);
    });
}

TEST_F(WirepathEntry, ImportedReceive) {
    run(2, [](World &w) {
        fib_table_st *vrf = w.db.table(FIB_PROTOCOL_IPV4, 0x10, 0, 32);
        fib_table_st *origin = w.db.table(FIB_PROTOCOL_IPV4, 0x20, 0, 32);
        vrf->vrf_id = 0x60000010;
        origin->vrf_id = 0x60000020;
        // Adds a /32 route with one path to the 0x10 table. cross sets the path flag that marks
        // another table as the origin, and from_table names that table; it need not exist, which
        // the 0x77 route makes use of.
        auto receive = [&](const char *addr, uint32_t flags, bool cross, uint32_t from_table) {
            const Bytes a = addr_bytes(addr);
            fib_leaf_st *leaf = w.db.route(vrf, a.data(), 32, flags);
            w.db.leaf_paths(leaf, {kOutIfh});
            fib_path_base_st *p = w.sdb.path(leaf, 0);
            p->internal_flags = cross ? 1 : 0;
            p->table_id = from_table;
            return leaf;
        };
        receive("10.1.0.1", 0x4000, false, 0);
        receive("10.1.0.2", 0x4000, true, 0x20);
        receive("10.1.0.3", 0x4000, true, 0x77);
        receive("10.1.0.4", 0, false, 0);
        // Cross-table receive routes whose path list holds no usable path: not imported.
        fib_leaf_st *no_paths = receive("10.1.0.5", 0x4000, true, 0x20);
        // The path still carries the cross-table flag and a valid table, so a result of not
        // imported can come just from the empty list. The next route does the same with a path
        // size of 0.
        no_paths->pl->fpl_count = 0;
        fib_leaf_st *no_size = receive("10.1.0.6", 0x4000, true, 0x20);
        no_size->pl->fpl_per_path_size = 0;
        struct Case {
            const char *addr;
            uint32_t pnum, table;
            zerkno code;
            uint32_t is_receive, imported, vrf, table_out;
        };
        const Case cases[] = {
            {"10.1.0.1", 12, 0x10, 0, 1, 0, 0, 0},       {"10.1.0.2", 12, 0x10, 0, 1, 1, 0x60000020, 0x20},
            {"10.1.0.3", 12, 0x10, kAbsent, 1, 1, 0, 0}, {"10.1.0.4", 12, 0x10, 0, 0, 0, 0, 0},
            {"10.1.0.5", 12, 0x10, 0, 1, 0, 0, 0},       {"10.1.0.6", 12, 0x10, 0, 1, 0, 0, 0},
            {"10.9.9.9", 12, 0x10, kNoLeaf, 0, 0, 0, 0}, {"10.1.0.1", 12, 0x55, kAbsent, 0, 0, 0, 0},
            {"10.1.0.1", 30, 0x10, kBadArg, 0, 0, 0, 0}, {"10.1.0.1", 12, 0, kBadArg, 0, 0, 0, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.addr) + " " + std::to_string(c.pnum) + " " + std::to_string(c.table));
            const Bytes a = addr_bytes(c.addr);
            // Starts zeroed, so the zeros expected after a refusal mean that nothing was written.
            fib_imported_receive_st req{};
            req.table_id = c.table;
            req.dst = a.data();
            EXPECT_EQ(fib_check_imported_receive(c.pnum, &req), c.code);
            EXPECT_EQ(req.is_receive, c.is_receive);
            EXPECT_EQ(req.imported, c.imported);
            EXPECT_EQ(req.src_vrf_id, c.vrf);
            EXPECT_EQ(req.src_table_id, c.table_out);
        }
        EXPECT_EQ(fib_check_imported_receive(12, nullptr), kBadArg);
    });
}

// ---- Bypass start-up and the external lookup ----

TEST_F(WirepathEntry, ExternalLookup) {
    run(2, [](World &w) {
        const Neighbor n = w.egress.neighbor(kOutIfh, "192.0.2.1", kRewrite);
        ASSERT_NE(n.nh, nullptr);
        ASSERT_NE(w.egress.route(w.v4, "198.51.100.0", 24, n), nullptr);
        const Bytes mc = addr_bytes("232.1.1.1"), rx = addr_bytes("10.0.0.9");
        // The two flags make these leaves multicast and receive; the /24 route above covers the
        // plain forwarding case.
        ASSERT_NE(w.db.route(w.v4, mc.data(), 32, 0x40000), nullptr);
        ASSERT_NE(w.db.route(w.v4, rx.data(), 32, 0x4000), nullptr);

        const Bytes src = addr_bytes("10.0.0.1"), dst = addr_bytes("198.51.100.7");
        fib_lookup_ext_req_st req{};
        req.link_type = FIB_PKT_PROTO_IPV4;
        req.src = src.data();
        req.dst = dst.data();
        req.table_id = w.v4->table_id;
        fib_lookup_ext_result_st res{};
        // The request is complete at this point, so the refusal comes from the missing start-up.
        // This check needs a process in which fib_bypass_init has not run yet.
        EXPECT_EQ(fib_lookup_external(&req, &res), kBadArg);  // before the start-up
        int em = 0;
        EXPECT_EQ(fib_bypass_init(nullptr), kBadArg);
        ASSERT_EQ(fib_bypass_init(&em), 0u);
        // The second call finds the done flag set and returns 0 straight away.
        ASSERT_EQ(fib_bypass_init(&em), 0u);

        struct Case {
            const char *name;
            // A reference to a local of the scenario; req.dst later points into the same bytes, so
            // they must outlive the loop.
            const Bytes &dst;
            zerkno code;
            uint32_t ifh, receive;
        };
        const Case cases[] = {
            {"forwarded", dst, 0, kOutIfh, 0},
            {"received", rx, 0, 0, 1},
            {"multicast", mc, kRefused, 0, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // The zeros and no-label marks checked below must have been written by the lookup, for
            // the refused case too.
            std::memset(&res, 0xee, sizeof res);
            req.dst = c.dst.data();
            EXPECT_EQ(fib_lookup_external(&req, &res), c.code);
            EXPECT_EQ(res.ifh, c.ifh);
            EXPECT_EQ(res.receive, c.receive);
            EXPECT_EQ(res.num_labels, 0);
            for (uint32_t label : res.labels) {
                EXPECT_EQ(label, FIB_MPLS_NO_LABEL);
            }
            EXPECT_EQ(res.srv6_levels, 0);
        }
        EXPECT_EQ(fib_lookup_external(nullptr, &res), kBadArg);
        // An IPv6 window that is not ready stops even this IPv4 request, because the disabled
        // check is not made per protocol.
        w.db.ready(FIB_PROTOCOL_IPV6, false);
        EXPECT_EQ(fib_lookup_external(&req, &res), kDisabled);
        w.db.ready(FIB_PROTOCOL_IPV6, true);
    });
}

// ---- Minimum TTL, sanity, small readers ----

TEST_F(WirepathEntry, MinTtlPassCounter) {
    run(2, [](World &) {
        uint32_t slot = 0;
        // The counter lives in a registered slot of the packet, so the slot id must exist before
        // the first pass.
        ASSERT_EQ(pak_wirepath_fsv_register("minittl", &slot), 0);
        pak_wirepath_type *pak = packet(false, 1);
        for (uint32_t pass = 1; pass <= 5; ++pass) {
            SCOPED_TRACE(pass);
            // The 77 is a decoy: the entry must ignore what the caller's counter held and go by
            // the packet's slot.
            uint32_t counter = 77, result = 0;
            ASSERT_EQ(fib_wirepath_check_minittl(FIB_PROTOCOL_IPV4, pak, slot, &counter, &result), 0u);
            EXPECT_EQ(counter, pass);
            // 1 is the receive verdict and 5 the drop verdict. Passes 1 to 4 give 1, pass 5
            // exceeds the limit of 4 and gives 5.
            EXPECT_EQ(result, pass < 5 ? 1u : 5u);
        }
        // A store that fails is passed on as the packet library's code.
        plat::testing::fail_call("pak_wirepath_fsv_set_data", 1, 12);
        uint32_t counter = 0, result = 0;
        EXPECT_EQ(fib_wirepath_check_minittl(FIB_PROTOCOL_IPV4, pak, slot, &counter, &result), 12u);
        // Removes the forced failure so that it does not reach later calls to the packet library.
        plat::testing::clear_failures();
        pak_wirepath_return_buffer(pak);
    });
}

TEST_F(WirepathEntry, SanityAndSmallReaders) {
    run(2, [](World &w) {
        EXPECT_EQ(fib_check_pak_sanity(12, nullptr), kBadArg);
        // A non-null argument whose packet slot is null, as opposed to the null argument before
        // it.
        void *no_pak[4] = {};
        EXPECT_EQ(fib_check_pak_sanity(12, no_pak), kBadArg);
        // The adjacency value is an arbitrary number that must come back unchanged; it does not
        // point at a real object.
        auto *nh = fib::testing::next_hop(w.ldb, {.ifh = kOutIfh, .adj = 0xad0100});
        EXPECT_EQ(fib_wirepath_nh_get_adj(nh), reinterpret_cast<void *>(0xad0100));
        EXPECT_EQ(fib_wirepath_nh_get_adj(nullptr), nullptr);
        // LISP: no RLOC table, or forwarding disabled, gives no EID table.
        const Bytes eid = addr_bytes("10.0.0.1");
        EXPECT_EQ(fib_lisp_wirepath_iid_to_eid_tbl(12, 0x999, 5, 12, eid.data()), 0u);
        // The table exists this time, so the 0 comes from the disabled state.
        w.db.ready(FIB_PROTOCOL_IPV4, false);
        EXPECT_EQ(fib_lisp_wirepath_iid_to_eid_tbl(12, w.v4->table_id, 5, 12, eid.data()), 0u);
        pak_wirepath_type *pak = packet(false, 1);
        fib_pak_details_st d{};
        EXPECT_EQ(fib_wirepath_pak_get_details(FIB_PROTOCOL_IPV4, pak, &d), kDisabled);
        w.db.ready(FIB_PROTOCOL_IPV4, true);
        // The same call succeeds once the window is ready again, which ties the refusal above to
        // the ready state. The TTL of 64 comes from the packet builder.
        EXPECT_EQ(fib_wirepath_pak_get_details(FIB_PROTOCOL_IPV4, pak, &d), 0u);
        EXPECT_EQ(d.ttl, 64);
        pak_wirepath_return_buffer(pak);
        // An instance id mapped in the RLOC table gives the EID table of the EID's family.
        ASSERT_NE(fib::testing::iid_mapping(w.db, w.v4, 5, 0x1100, 0x1200), nullptr);
        EXPECT_EQ(fib_lisp_wirepath_iid_to_eid_tbl(12, w.v4->table_id, 5, 12, eid.data()), 0x1100u);
        // Same RLOC table and instance id as the call before, but an IPv6 EID, so the mapping's
        // second table 0x1200 is expected instead of 0x1100.
        EXPECT_EQ(
            fib_lisp_wirepath_iid_to_eid_tbl(12, w.v4->table_id, 5, 19, addr_bytes("2001:db8::1").data()),
            0x1200u);
        // Instance id 6 has no mapping, which gives 0 as well.
        EXPECT_EQ(fib_lisp_wirepath_iid_to_eid_tbl(12, w.v4->table_id, 6, 12, eid.data()), 0u);
    });
}

// Routed-subscriber egress: the walk starts from the record's address (from byte 4) in the
// given table, in the egress direction, with the subscriber interface and the cookie cleared.
// The neighbour's next hop is remote, which the egress direction drops as a looping packet;
// an address without a route finds no leaf. Neither is sent.
TEST_F(WirepathEntry, SubscriberEgressWalksFromTheAddress) {
    // The outcome is judged by debug text, since both cases end in an error code and neither sends
    // a packet.
    run(1, [](World &w) {
        const Neighbor n = w.egress.neighbor(kOutIfh, "192.0.2.1", kRewrite);
        ASSERT_NE(n.nh, nullptr);
        ASSERT_NE(w.egress.route(w.v4, "198.51.100.0", 24, n), nullptr);
        const uint32_t types[] = {1, 3, 4, 5};  // the packet and drop lines
        // Without these event types enabled the lines searched for below would not be produced.
        for (uint32_t t : types) {
            fib_dbg_evts_array[t].enabled = 1;
        }
        struct Case {
            const char *name;
            const char *addr;
            const char *line;
        };
        // The first address lies in the /24 and reaches the neighbour; the second lies outside it
        // and has no route. The differing messages show how far the walk got.
        const Case cases[] = {
            {"remote next hop", "198.51.100.7",
             "DYX-PKT-DROP: Looping packet - dropping packet source:10.0.0.1 "
             "dest:198.51.100.7"},
            {"no route", "192.0.2.200", "No leaf found for src:10.0.0.1 dst:192.0.2.200"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            plat::testing::pak_clear_captures();
            pak_wirepath_type *pak = packet(false, 1);
            // Subscriber interface and cookie both start out set, so finding them cleared
            // afterwards shows that the entry did it.
            pak->subscriber_ifh = 0x777;
            pak->output_ifh = kGreIfh;
            pak->output_idb = w.tunnel;
            auto *nh = fib::testing::next_hop(w.ldb, {.ifh = kOutIfh, .adj = 0xad0100});
            ASSERT_EQ(fib_set_nh_cookie_in_pak(pak, nh), 0u);
            // Byte 0 holds the family, 2 for IPv4, and the address is copied in from byte 4. The
            // remaining bytes are zero.
            uint8_t rec[20] = {2};
            const Bytes a = addr_bytes(c.addr);
            std::memcpy(rec + 4, a.data(), a.size());
            // The exact code is left open; the message check below tells the two failures apart.
            EXPECT_NE(fib_wirepath_subscriber_egress(rec, w.v4->table_id, pak), 0u);
            EXPECT_TRUE(plat::testing::pak_captures().empty());
            EXPECT_EQ(pak->subscriber_ifh, 0u);
            fib_nh_base_st *cookie = nh;
            ASSERT_EQ(fib_get_nh_cookie_from_pak(pak, &cookie), 0u);
            EXPECT_EQ(cookie, nullptr);
            std::string all;
            // Lines are joined into one text so that a search does not depend on their order, and
            // a failing check can print the lot.
            for (const auto &line : plat::testing::debug_lines()) {
                all += line.text + "\n";
            }
            EXPECT_NE(all.find("DYX-ENCAP routed subscriber: out_idb=tunnel-ip1, out_ifh=0x300"),
                      std::string::npos)
                << all;
            EXPECT_NE(all.find("dir 1"), std::string::npos) << all;
            EXPECT_NE(all.find(c.line), std::string::npos) << all;
            pak_wirepath_return_buffer(pak);
        }
        // Turns the same event types off again, so later code in this process does not keep
        // logging.
        for (uint32_t t : types) {
            fib_dbg_evts_array[t].enabled = 0;
        }
    });
}

}  // namespace
