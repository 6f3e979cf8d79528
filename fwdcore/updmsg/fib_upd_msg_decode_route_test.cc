// Route decode into the decoded-route record: limits, route types, prefix and table, paths
// (labels, flags, SIDs, next-next hops, via labels), host-labelled routes, label neighbours,
// reuse of one record, allocation failures, the setters and the SRv6 next-hop overrides.
#include <gtest/gtest.h>

#include "fib_upd_msg_decode_testing.h"
#include "plat/testing_fault.h"

namespace {

using namespace fib_upd_msg_decode_testing;

// The table id handed in by the caller's context. It differs from the ids the tests put into a
// route (0xe0000020) and from the per-protocol next-hop tables (0xe0000000 and 0xe0800000), so a
// check on the table shows which source the decode took it from.
constexpr uint32_t kCtxTable = 0xe0000010;

// Each test decodes into `rec_` through `decode()` and must clean the record up before decoding
// into it again. A decode accepts a record full of garbage, so it cannot free what an earlier
// decode left there; without the cleanup, an overflow, NNH or SID array would leak.
class RouteDecode : public ::testing::Test {
protected:
    // The route source 7 is what RouteTypes expects back for a route without a type and, whatever
    // the type, as the label source.
    void SetUp() override {
        plat::testing::reset();
        ctx_.table_id = kCtxTable;
        ctx_.protocol = FIB_PROTOCOL_IPV4;
        ctx_.route_source = 7;
        ctx_.default_priority = 0xffffffffu;
    }
    // Runs after a failed ASSERT as well, so the arrays of a half-checked record are still freed.
    // The via-label switch belongs to no record and would carry over into the next test if it were
    // not put back to 0.
    void TearDown() override {
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
        fib_upd_msg_decode_config_via_label_ignore_nh(0);
    }
    // Keeps a copy of the input in the fixture, because a decoded record may point into it: an
    // aligned full-size IPv6 address can be referenced in the message instead of copied. The bytes
    // must therefore live as long as `rec_` is read.
    zerkno decode(const Bytes &b) {
        enc_ = b;
        return fib_upd_msg_decode_route_into_fudr(&ctx_, enc_.data(), enc_.size(), rec_);
    }
    zerkno decode(const RouteMsg &m) { return decode(m.encode()); }
    const fudp *path(uint32_t i) { return fib_upd_msg_decode_route_get_path(rec_, i); }

    fudt ctx_{};
    HeapFudr rec_;
    Bytes enc_;
};

// The first 128 paths live in the record, the rest in an allocated overflow array, and 1024 is the
// limit for both together. The cases sit on either side of each border: 128 needs no array, 129
// needs one, 1025 loses its last path with a report.
TEST_F(RouteDecode, PathLimitsAndOverflowArray) {
    struct Case {
        uint32_t sent, kept;
        bool overflow, report;
    } cases[] = {{0, 0, false, false},
                 {128, 128, false, false},
                 {129, 129, true, false},
                 {200, 200, true, false},
                 {1025, 1024, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        // Drops the reports of the previous case, which could otherwise satisfy or spoil the
        // `reported()` checks of this one.
        plat::testing::reset();
        RouteMsg m(c.sent);
        // Path 150 lies in the overflow array as entry 150 - 128 = 22, so its next-hop id shows
        // that fields of overflow paths are decoded too.
        if (c.sent > 150) SET(m.path(150), 5, nhid, 77u);
        ASSERT_EQ(decode(m), 0u);
        EXPECT_EQ(fib_upd_msg_decode_route_get_path_count(rec_), c.kept);
        EXPECT_EQ(rec_->overflow_paths != nullptr, c.overflow);
        EXPECT_EQ(reported("Received 1025 paths, can support 1024"), c.report);
        if (c.overflow) {
            EXPECT_EQ(path(128), &rec_->overflow_paths[0]);
            // An overflow entry still refers to its own path of the message: entry 0 must point at
            // message path 128, not at path 0.
            EXPECT_EQ(path(128)->path, &rec_->route.paths[128]);
            EXPECT_EQ(fib_upd_msg_decode_path_get_ifh(path(128)), 0x1000000u + 128);
            // The last kept path leads back to the record it belongs to, so the back pointer is
            // set up to the very end of the overflow array.
            EXPECT_EQ(fib_upd_msg_decode_path_get_route(path(c.kept - 1)), rec_.r);
        }
        if (c.sent > 150) {
            EXPECT_EQ(fib_upd_msg_decode_path_get_nhid(path(150)), 77u);
        }
        // One past the end is refused with the report.
        EXPECT_EQ(path(c.kept), nullptr);
        // The report quotes the condition that failed, with the count on both sides here: "idx 128
        // < 128 num_paths" for 128 paths, and "idx 0 < 0 num_paths" for a route without any.
        EXPECT_TRUE(
            reported("idx " + std::to_string(c.kept) + " < " + std::to_string(c.kept) + " num_paths"));
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
        EXPECT_EQ(rec_->overflow_paths, nullptr);
    }
}

// Four paths, one per form of label input: a stack over the limit, a full stack with too few
// flags, a single label outside any stack, and no label. Path 3 is the one that makes the route
// count as partly unlabelled while the others make it labelled.
TEST_F(RouteDecode, LabelsAndLabelFlags) {
    RouteMsg m(4);
    m.labels(0, 13);  // cut to 12
    m.labels(1, 12);
    m.label_flags(1, 11);          // one flag short
    SET(m.path(2), 7, label, 3u);  // a single label (implicit null: a real label)
    SET(m.path(2), 8, label_and_li_flags, 0x5u);
    ASSERT_EQ(decode(m), 0u);
    EXPECT_TRUE(reported("Received 13 labels, can support 12"));
    // A count mismatch is reported but does not drop the flags: the 11 that came are kept and the
    // twelfth reads as 0, so the accessor can still return 12 entries, one per label.
    EXPECT_TRUE(reported("11 flags != 12 labels"));
    const uint32_t *labels = nullptr, *flags = nullptr;
    EXPECT_EQ(fib_upd_msg_decode_path_get_output_label_stack(path(0), &labels), 12);
    EXPECT_EQ(labels, rec_->route.paths[0].labels);  // the message's own array
    EXPECT_EQ(fib_upd_msg_decode_path_get_output_label_flags(path(1), &flags), 12);
    EXPECT_EQ(flags[10], 11u);
    EXPECT_EQ(flags[11], 0u);
    // The single label of field 7 is presented as a stack of one, so callers need no second way to
    // read it.
    EXPECT_EQ(fib_upd_msg_decode_path_get_output_label_stack(path(2), &labels), 1);
    EXPECT_EQ(labels[0], 3u);
    EXPECT_EQ(fib_upd_msg_decode_path_get_li_flags(path(2)), 0x5u);
    // `flags` still holds path 1's array at this point, so the null checked next proves that the
    // accessor overwrites the pointer even when it returns 0.
    EXPECT_EQ(fib_upd_msg_decode_path_get_output_label_flags(path(3), &flags), 0);
    EXPECT_EQ(flags, nullptr);
    EXPECT_TRUE(fib_upd_msg_decode_route_any_path_is_labeled(rec_));
    EXPECT_TRUE(fib_upd_msg_decode_route_any_path_is_unlabeled(rec_));
    EXPECT_TRUE(fib_upd_msg_decode_route_any_primary_path_is_labeled(rec_));
    EXPECT_EQ(fib_upd_msg_decode_route_get_li_type(rec_), 18u);
}

// 32 neighbours fit exactly and bring no report; with 33 the extra one is dropped, the decode
// still succeeds, and index 31 stays the last valid one in both rounds.
TEST_F(RouteDecode, LabelNeighbourLimit) {
    for (uint32_t n : {32u, 33u}) {
        plat::testing::reset();
        RouteMsg m(1);
        m.lbl_nbrs(n);
        ASSERT_EQ(decode(m), 0u);
        EXPECT_EQ(fib_upd_msg_decode_route_get_lbl_nbr_count(rec_), 32);
        EXPECT_EQ(reported("Received 33 label neighbors space for 32"), n == 33);
        const auto *nbr = fib_upd_msg_decode_route_get_lbl_nbr(rec_, 31);
        ASSERT_NE(nbr, nullptr);
        EXPECT_EQ(fib_upd_msg_decode_lbl_nbr_get_tableid(nbr), 0xe0000000u);
        EXPECT_STREQ(fib_dbg_fmt_prefix_addr(fib_upd_msg_decode_lbl_nbr_get_address(nbr)), "10.0.1.28");
        EXPECT_EQ(fib_upd_msg_decode_route_get_lbl_nbr(rec_, 32), nullptr);
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
    }
}

// An absent type and type 0 leave the route source to the context (7), types 1 and 2 replace it
// with 14 and 5, and type 3 fails the decode.
TEST_F(RouteDecode, RouteTypes) {
    struct Case {
        int type;  // -1: absent
        zerkno rc;
        // Expected route source; not looked at in the row whose decode fails.
        uint32_t source;
    } cases[] = {{-1, 0, 7}, {0, 0, 7}, {1, 0, 14}, {2, 0, 5}, {3, FIB_ZERK_INCONSISTENT, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        plat::testing::reset();
        RouteMsg m(2);
        if (c.type >= 0) SET(m.r, 40, route_type, uint32_t(c.type));
        EXPECT_EQ(decode(m), c.rc);
        // Bit 0 of `summary` marks a record whose contents the cleanup has to release. A bad route
        // type is found after the message itself was decoded, so the mark is set although the call
        // fails; CodecFailureLeavesRecordUnmarked covers the opposite case.
        EXPECT_TRUE(rec_->summary & 1u) << "marked either way";
        if (c.rc == 0) {
            EXPECT_EQ(fib_upd_msg_decode_route_get_route_source(rec_), c.source);
            EXPECT_EQ(fib_upd_msg_decode_route_get_label_source(rec_), 7u);
        } else {
            EXPECT_TRUE(reported("route type 3 unexpected"));
        }
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
        EXPECT_FALSE(rec_->summary & 1u);
    }
}

TEST_F(RouteDecode, PrefixAndTableWithoutFibManager) {
    {
        RouteMsg m(1);  // MPLS, no prefix, local label 16
        // The presence bit and the nested prefix are cleared together, since has_prefix() takes
        // either the field's own bit or any field inside the prefix as a prefix being given. Only
        // with both gone is the key built from the local label.
        set_has<1>(m.r, false);
        m.r.prefix = {};
        SET(m.r, 2, local_label, 16u);
        ASSERT_EQ(decode(m), 0u);
        const fib_prefix_st *p = fib_upd_msg_decode_route_get_prefix(rec_);
        EXPECT_EQ(p->protocol, FIB_PROTOCOL_MPLS);
        // The key is the label in the top 20 bits followed by a set bit, hence 21 bits: 16 << 12
        // is 0x00010000, with 0x800 added 0x00010800, which gives the bytes 00 01 08 00 checked
        // next.
        EXPECT_EQ(p->length, 21);
        EXPECT_EQ(hexs(p->addr, 4), "00 01 08 00");
        EXPECT_EQ(fib_upd_msg_decode_route_get_prefix_proto(rec_), FIB_PROTOCOL_MPLS);
        EXPECT_EQ(fib_upd_msg_decode_route_get_tableid(rec_), kCtxTable);
        // The table id is known from the context, yet there is no table object to go with it;
        // callers have to cope with a null table beside a valid id.
        EXPECT_EQ(fib_upd_msg_decode_route_get_table(rec_), nullptr);
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
    }
    {
        RouteMsg m(1);  // IPv4 default route, table id from the route
        m.r.prefix = v4(0, 0);
        SET(m.r, 21, tableid, 0xe0000020u);
        ASSERT_EQ(decode(m), 0u);
        EXPECT_TRUE(fib_upd_msg_decode_route_get_flags(rec_) & 0x2u);
        // The route's own table id wins over the context's 0xe0000010, and a path that has an
        // interface takes over the route's table for its next hop.
        EXPECT_EQ(fib_upd_msg_decode_route_get_tableid(rec_), 0xe0000020u);
        EXPECT_EQ(fib_upd_msg_decode_path_get_next_hop_tableid(path(0)), 0xe0000020u)
            << "path with interface";
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
    }
    {
        RouteMsg m(2);  // paths without interface: next-hop tables by next-hop protocol
        static const uint8_t v6nh[16] = {0x20, 0x01, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        set_has<1>(m.path(0), false);
        set_has<1>(m.path(1), false);
        m.path(1).next_hop = v6(v6nh, 16);
        // With neither the route nor the context naming a table, the route ends up in table 0,
        // which is reported. It also shows that the two next-hop tables below do not come from the
        // route: path 0 has an IPv4 next hop, path 1 an IPv6 one.
        ctx_.table_id = 0;
        ASSERT_EQ(decode(m), 0u);
        EXPECT_TRUE(reported("proto IPv4/0 tableid"));  // IPv4 in table 0
        EXPECT_EQ(fib_upd_msg_decode_path_get_next_hop_tableid(path(0)), 0xe0000000u);
        EXPECT_EQ(fib_upd_msg_decode_path_get_next_hop_tableid(path(1)), 0xe0800000u);
    }
}

// A label is 20 bits: a route keyed by a wider one, in its prefix or as its local label, has no
// key (label << 12 would leave another label's, 0x100064 label 100's), so its prefix is reported
// and left absent; 0xfffff is keyed. The record comes filled with a pattern.
TEST_F(RouteDecode, LabelsWiderThanTwentyBitsGiveNoKey) {
    // The rows straddle the 20-bit border. 0x100000 is the first label too wide: shifted by 12 in
    // 32 bits it becomes 0 and would pass for label 0. 0x80000064 would, like 0x100064, collapse
    // to 0x00064000, the key of label 100.
    struct Row {
        uint32_t label;
        const char *key;  // null: no key
    } const rows[] = {{0xfffff, "ff ff f8 00"}, {0x100000, nullptr},   {0x100064, nullptr},
                      {0x80000064, nullptr},    {0xffffffff, nullptr}, {FIB_UPD_MSG_LABEL_NONE, nullptr}};
    for (const Row &row : rows) {
        // The label can reach the key by two routes, as the message's prefix or through the local
        // label when there is no prefix, and both must apply the same limit.
        for (const bool as_prefix : {true, false}) {
            SCOPED_TRACE(::testing::Message() << std::hex << row.label << (as_prefix ? " prefix" : " local label"));
            plat::testing::reset();
            RouteMsg m(1);
            if (as_prefix) {
                m.r.prefix = mpls(row.label);
            } else {
                set_has<1>(m.r, false);
                m.r.prefix = {};
                SET(m.r, 2, local_label, row.label);
            }
            const Bytes b = m.encode();
            // A new patterned record for each combination, so a length or address the decode
            // forgot to write would show up as 0xa5 bytes instead of a leftover that happens to be
            // right.
            HeapFudr dirty(0xa5);
            ASSERT_EQ(fib_upd_msg_decode_route_into_fudr(&ctx_, b.data(), b.size(), dirty), 0u);
            const fib_prefix_st *p = fib_upd_msg_decode_route_get_prefix(dirty);
            // The protocol holds for refused labels too: an absent prefix keeps its protocol and
            // loses only its length and address.
            EXPECT_EQ(p->protocol, FIB_PROTOCOL_MPLS);
            EXPECT_EQ(fib_upd_msg_decode_route_get_prefix_proto(dirty), FIB_PROTOCOL_MPLS);
            EXPECT_EQ(fib_upd_msg_decode_route_get_tableid(dirty), kCtxTable);
            // Holds the longest text: "MPLS label 0xffffffff wider than 20 bits" is 40 characters
            // and the terminator.
            char wide[48];
            std::snprintf(wide, sizeof wide, "MPLS label %#x wider than 20 bits", row.label);
            if (row.key != nullptr) {
                EXPECT_EQ(p->length, 21);
                EXPECT_EQ(p->addr, dirty->prefix_storage);
                EXPECT_EQ(hexs(p->addr, 4), row.key);
                EXPECT_FALSE(reported("wider than 20 bits"));
            } else {
                EXPECT_EQ(p->length, 0);
                // An absent prefix points at static zero bytes rather than at null, so code that
                // reads the address without checking the length finds zeros.
                EXPECT_NE(p->addr, dirty->prefix_storage);  // the shared zero address
                EXPECT_EQ(hexs(p->addr, 4), "00 00 00 00");
                EXPECT_TRUE(reported(wide));
            }
            // TearDown only looks after `rec_`; a record local to a test has to be cleaned up by
            // the test.
            fib_upd_msg_decode_route_fudr_cleanup(dirty);
        }
    }
}

// The switch decides what happens to a path that has both an interface and a via label. On, the
// interface is dropped and the label is used; off, the interface stays and the label is ignored.
// Path 1 has no interface, so its label holds either way.
TEST_F(RouteDecode, ViaLabelSwitch) {
    for (uint32_t on : {0u, 1u}) {
        SCOPED_TRACE(on);
        fib_upd_msg_decode_config_via_label_ignore_nh(on);
        RouteMsg m(2);
        SET(m.path(0), 43, via_label, 24001u);  // with an interface
        SET(m.path(1), 43, via_label, 24002u);
        set_has<1>(m.path(1), false);  // without
        ASSERT_EQ(decode(m), 0u);
        EXPECT_TRUE(fib_upd_msg_decode_route_any_path_is_via_label(rec_));
        if (on) {
            EXPECT_EQ(fib_upd_msg_decode_path_get_ifh(path(0)), 0u);
            EXPECT_EQ(fib_upd_msg_decode_path_get_via_label(path(0)), 24001u);
            // Follows from path 0 losing its interface. Path 1 alone does not cause it: with the
            // switch off it still goes via a label, and the route is not forced recursive.
            EXPECT_TRUE(fib_upd_msg_decode_route_any_path_is_forced_recursive(rec_));
        } else {
            EXPECT_EQ(fib_upd_msg_decode_path_get_ifh(path(0)), 0x1000000u);
            // 0x100001 stands for "no label". It needs more than 20 bits, so it cannot be mistaken
            // for a real label.
            EXPECT_EQ(fib_upd_msg_decode_path_get_via_label(path(0)), 0x100001u);
            EXPECT_FALSE(fib_upd_msg_decode_route_any_path_is_forced_recursive(rec_));
        }
        EXPECT_EQ(fib_upd_msg_decode_path_get_via_label(path(1)), 24002u);
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
    }
}

// A route counts as host-labelled when it has a host-length prefix and a local label, and its path
// either has the prefix itself as next hop or carries flag bit 3. Each row after the first changes
// what is needed to test one of these conditions.
TEST_F(RouteDecode, HostLabelled) {
    struct Case {
        uint32_t prefix, len, nexthop, flags;
        bool local_label, labelled;
    } cases[] = {
        {0x0a000005, 32, 0x0a000005, 0, true, true},    // next hop equals the prefix
        {0x0a000005, 32, 0x0a000006, 0, true, false},   // it does not
        {0x0a000005, 32, 0x0a000006, 0x8, true, true},  // path flag bit 3
        {0x0a000005, 32, 0x0a000005, 0, false, false},  // no local label
        {0x0a000004, 30, 0x0a000004, 0, true, false},   // not a host prefix
    };
    for (const Case &c : cases) {
        RouteMsg m(1);
        m.r.prefix = v4(c.prefix, int(c.len));
        m.path(0).next_hop = v4(c.nexthop);
        // Zero flags are left out of the message, so those rows also cover a path whose flags
        // field is absent.
        if (c.flags) SET(m.path(0), 6, flags, c.flags);
        if (c.local_label) SET(m.r, 2, local_label, 24000u);
        ASSERT_EQ(decode(m), 0u);
        EXPECT_EQ(fib_upd_msg_decode_route_is_host_labeled(rec_), c.labelled) << c.nexthop << " " << c.flags;
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
    }
}

// A record decoded, cleaned up and decoded into again carries nothing of the first route: the
// more-summary word, the label flags of a path and the overflow pointer start afresh.
TEST_F(RouteDecode, ReusedRecordKeepsNoStaleState) {
    // The first route fills what the second leaves unset: a VXLAN tunnel and three label flags.
    // The second has the same number of labels, so it reads the same flag slots again.
    RouteMsg vx(1);
    SET(vx.path(0), 6, flags, 1u << 24);
    SET(vx.path(0), 44, tunnel_type, 7u);  // vxlan-l3
    vx.labels(0, 3);
    vx.label_flags(0, 3, 0x40);
    ASSERT_EQ(decode(vx), 0u);
    EXPECT_TRUE(fib_upd_msg_decode_route_any_path_has_vxlan_tun(rec_));
    fib_upd_msg_decode_route_fudr_cleanup(rec_);

    RouteMsg plain(1);
    plain.labels(0, 3);
    // Field 8 supplies a flag for the first label only. The accessor still returns 3 entries, and
    // the last two must be 0 rather than what the first route left in those slots.
    SET(plain.path(0), 8, label_and_li_flags, 0x2u);  // flag 0 only
    ASSERT_EQ(decode(plain), 0u);
    EXPECT_FALSE(fib_upd_msg_decode_route_any_path_has_vxlan_tun(rec_));
    const uint32_t *flags = nullptr;
    ASSERT_EQ(fib_upd_msg_decode_path_get_output_label_flags(path(0), &flags), 3);
    EXPECT_EQ(flags[0], 0x2u);
    EXPECT_EQ(flags[1], 0u);
    EXPECT_EQ(flags[2], 0u);
}

TEST_F(RouteDecode, GarbageRecordCleansUp) {
    HeapFudr garbage(0xa5);  // a fresh record straight from malloc, never zeroed
    RouteMsg m(3);
    const Bytes b = m.encode();
    ASSERT_EQ(fib_upd_msg_decode_route_into_fudr(&ctx_, b.data(), b.size(), garbage), 0u);
    // Here the record starts with 0xa5 bytes where the pointer is, and three paths need no
    // overflow array. The decode has to write the null itself, or the cleanup would free a garbage
    // address.
    EXPECT_EQ(garbage->overflow_paths, nullptr);
    EXPECT_EQ(fib_upd_msg_decode_path_get_nnh_count(fib_upd_msg_decode_route_get_path(garbage, 2)), 0);
    fib_upd_msg_decode_route_fudr_cleanup(garbage);
}

// A record straight from malloc decodes as a zeroed one, and again after its cleanup. An MPLS
// route carrying only a local label has no field of its nested prefix present, whatever the
// undeclared presence bits of the unzeroed record held.
TEST_F(RouteDecode, UnzeroedRecordDecodesAsAZeroedOne) {
    // A route without a prefix is the sensitive case: if leftover undeclared presence bits were
    // counted, the nested prefix would seem to be given and the local label would not become the
    // key. The IPv4 route is the ordinary counterpart.
    RouteMsg label_only(1);
    set_has<1>(label_only.r, false);
    label_only.r.prefix = {};
    SET(label_only.r, 2, local_label, 16u);
    RouteMsg v4_route(2);
    SET(v4_route.r, 21, tableid, 0xe0000020u);
    for (const RouteMsg *m : {&label_only, &v4_route}) {
        const Bytes b = m->encode();
        ASSERT_EQ(decode(b), 0u);
        const fib_prefix_st want = *fib_upd_msg_decode_route_get_prefix(rec_);
        // Turned into text while `rec_` is still decoded, because the copied prefix struct holds
        // only a pointer to its address. Four bytes cover both an IPv4 address and an MPLS key.
        const std::string want_addr = hexs(want.addr, want.protocol == FIB_PROTOCOL_IPV6 ? 16 : 4);
        const uint32_t want_table = fib_upd_msg_decode_route_get_tableid(rec_);
        // Declared outside the round loop on purpose: round 0 decodes into raw 0xa5 bytes, round 1
        // into what the cleanup left of them.
        HeapFudr dirty(0xa5);
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(::testing::Message()
                         << "route " << (m == &label_only ? "label only" : "IPv4") << ", round " << round);
            ASSERT_EQ(fib_upd_msg_decode_route_into_fudr(&ctx_, b.data(), b.size(), dirty), 0u);
            const fib_prefix_st *p = fib_upd_msg_decode_route_get_prefix(dirty);
            EXPECT_EQ(p->protocol, want.protocol);
            EXPECT_EQ(p->length, want.length);
            EXPECT_EQ(hexs(p->addr, want.protocol == FIB_PROTOCOL_IPV6 ? 16 : 4), want_addr);
            EXPECT_EQ(fib_upd_msg_decode_route_get_tableid(dirty), want_table);
            EXPECT_EQ(fib_upd_msg_decode_route_get_table(dirty), fib_upd_msg_decode_route_get_table(rec_));
            fib_upd_msg_decode_route_fudr_cleanup(dirty);
        }
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
    }
    // The label-only route, for the record: MPLS, length 21, the label's key bytes.
    ASSERT_EQ(decode(label_only), 0u);
    EXPECT_EQ(fib_upd_msg_decode_route_get_prefix(rec_)->protocol, FIB_PROTOCOL_MPLS);
    EXPECT_EQ(fib_upd_msg_decode_route_get_prefix(rec_)->length, 21);
}

// Paths 0 to 4 vary the number and size of their SIDs. The checks rely on the message builder
// filling each SID with its own number, counted from 1, so a byte tells which SID it belongs to.
TEST_F(RouteDecode, SidsAndNextNextHops) {
    RouteMsg m(5);
    m.sids(0, 1);
    m.sids(1, 3);
    m.sids(2, 1, 17);  // too long: cut to 16
    m.sids(3, 1, 3);   // short: zero-filled
    m.sids(4, 256);    // a count the byte cannot hold
    m.nnhs(0, 3);
    m.nnhs(1, 129);
    ASSERT_EQ(decode(m), 0u);
    const uint8_t *s = nullptr;
    EXPECT_EQ(fib_upd_msg_decode_path_get_srv6_sid_stack(path(0), &s), 1);
    // A single SID is stored in the path itself and needs no allocation; longer stacks get an
    // array of their own.
    EXPECT_EQ(s, path(0)->sid);
    EXPECT_EQ(fib_upd_msg_decode_path_get_srv6_sid_stack(path(1), &s), 3);
    // SIDs lie 16 bytes apart, so byte 32 is the first of the third SID.
    EXPECT_EQ(s[32], 3);
    EXPECT_EQ(fib_upd_msg_decode_path_get_srv6_sid_stack(path(2), &s), 1);
    EXPECT_EQ(hexs(s, 16), hexs(Bytes(16, 1).data(), 16));
    EXPECT_TRUE(reported("SRv6 SID of 17 bytes"));
    EXPECT_EQ(fib_upd_msg_decode_path_get_srv6_sid_stack(path(3), &s), 1);
    EXPECT_EQ(hexs(s, 16), "01 01 01 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // The count is returned in a byte, where 256 would wrap to 0 and make the path look as if it
    // had no SIDs. It is therefore cut to 255, and the last kept SID starts at byte 254 * 16.
    EXPECT_EQ(fib_upd_msg_decode_path_get_srv6_sid_stack(path(4), &s), 255);
    EXPECT_EQ(s[254 * 16], 255);
    EXPECT_TRUE(reported("Received 256 SRv6 SIDs, can support 255"));
    EXPECT_TRUE(fib_upd_msg_decode_route_any_path_has_srv6_encap(rec_));

    EXPECT_EQ(fib_upd_msg_decode_path_get_nnh_count(path(0)), 3);
    const auto *n0 = fib_upd_msg_decode_path_get_nnh(path(0), 0);
    const auto *n1 = fib_upd_msg_decode_path_get_nnh(path(0), 1);
    EXPECT_EQ(n0->kind, 1u);
    EXPECT_STREQ(fib_dbg_fmt_prefix_addr(&n0->addr), "172.16.0.0");
    // The entries of one path can be of different kinds: the first is described by an address, the
    // second by an interface index.
    EXPECT_EQ(n1->kind, 2u);
    EXPECT_EQ(n1->ifindex, 41u);
    EXPECT_EQ(fib_upd_msg_decode_path_get_nnh(path(0), 3), nullptr);
    EXPECT_TRUE(reported("idx 3 < 3 num_nnh_count"));
    EXPECT_EQ(path(1)->nnh_count, 128);
    EXPECT_TRUE(reported("Received 129 NNHs, exceeds Max NNH space for 128"));
}

// Every allocation of the layer (overflow paths, NNH arrays, SID stacks) failed in turn: the
// decode succeeds with what it could build, the accessors hold, and the cleanup frees the rest
// (leaks show under the sanitizer build).
TEST_F(RouteDecode, EachAllocationFailedInTurn) {
    RouteMsg m(131);
    // Path 0 is held in the record, paths 129 and 130 in the overflow array. Two SIDs are the
    // smallest stack that needs an allocation, so each of these paths costs one NNH array and one
    // SID stack.
    for (uint32_t i : {0u, 129u, 130u}) {
        m.nnhs(i, 2);
        m.sids(i, 2);
    }
    const Bytes b = m.encode();
    // Has no upper bound of its own: it ends with the first round in which the decode makes fewer
    // than `nth` allocations, so the armed fault stays pending.
    for (int nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        plat::testing::reset();
        plat::testing::fail_fault("fib_upd_msg_decode_alloc", nth);
        ASSERT_EQ(decode(b), 0u);
        const bool reached = plat::testing::pending_faults() == 0;
        const uint16_t n = fib_upd_msg_decode_route_get_path_count(rec_);
        // Only the first allocation, the overflow array, costs paths: without it the route shrinks
        // to the 128 in the record. A later failure costs one path its NNHs or SIDs and leaves the
        // count at 131.
        EXPECT_EQ(n, nth == 1 ? 128 : 131);
        EXPECT_EQ(reported("Unable to allocate paths for > 128, shrink to 128"), nth == 1);
        for (uint32_t i = 0; i < n; i++) {
            const fudp *p = path(i);
            ASSERT_NE(p, nullptr);
            const uint8_t *s = nullptr;
            const uint8_t count = fib_upd_msg_decode_path_get_srv6_sid_stack(p, &s);
            // A path whose stack could not be allocated may report no SIDs. If it does report
            // some, the second one must be there, starting at byte 16.
            if (count) {
                EXPECT_EQ(s[16], 2);
            }
            // The count can stay nonzero although the array is missing, so the accessor has to
            // return null for an index below the count instead of reading through a null array.
            for (uint32_t k = 0; k < p->nnh_count; k++)
                EXPECT_EQ(fib_upd_msg_decode_path_get_nnh(p, k) != nullptr, p->nnhs != nullptr);
        }
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
        if (!reached) {
            // 1 + 3 + 3 makes seven allocations, so the eighth round is the first with nothing
            // left to fail. A new allocation in the decode changes this number.
            EXPECT_EQ(nth, 8) << "1 overflow array, 3 NNH arrays, 3 SID stacks";
            break;
        }
    }
}

// A P-node of 20 bytes (a link-local key) at an odd position of the input is copied whole into
// the path's storage: no write past it (the sanitizer build checks).
TEST_F(RouteDecode, TwentyByteNodeAddressesAtOddOffset) {
    uint8_t key[20];
    for (int i = 0; i < 20; i++) key[i] = uint8_t(0xa0 + i);
    RouteMsg m(1);
    SET(m.path(0), 20, p_node_addr, v6(key, 20));
    SET(m.path(0), 21, q_node_addr, v6(key, 20));
    SET(m.path(0), 56, li_backup_next_hop, v6(key, 20));
    const Bytes b = m.encode();
    // Eight offsets cover each position relative to an 8-byte boundary, including the aligned
    // ones, where an address of ordinary size could be referenced in place.
    for (size_t offset = 0; offset < 8; offset++) {
        // Must outlive the checks below, since the record may refer to the input; the cleanup at
        // the end of the round comes before it goes away.
        Placed in(b, offset);
        ASSERT_EQ(fib_upd_msg_decode_route_into_fudr(&ctx_, in.data, in.size, rec_), 0u);
        for (const fib_prefix_st *a : {fib_upd_msg_decode_path_get_p_node_addr(path(0)),
                                       fib_upd_msg_decode_path_get_q_node_addr(path(0)),
                                       fib_upd_msg_decode_path_get_li_backup_next_hop(path(0))}) {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->protocol, FIB_PROTOCOL_IPV6);
            // `reserved` comes back as the number of address bytes, 20, which tells such a key
            // from a plain 16-byte address of the same protocol.
            EXPECT_EQ(a->reserved, 20u);
            EXPECT_EQ(hexs(a->addr, 20), hexs(key, 20));
        }
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
    }
}

// Lengths the protocol does not allow are kept after their report; nothing reads address bytes
// by them (route text, host-label check, accessors; the sanitizer build checks).
TEST_F(RouteDecode, OddPrefixLengthsKeptAndHarmless) {
    static const uint8_t a6[16] = {0x20, 1, 0xd, 0xb8};
    // 160 bits are allowed for IPv6 because they match a 20-byte key, so the last row expects no
    // report even though its address has just 16 bytes.
    struct Case {
        vexl_fib_upd_msg_prefix pfx;
        uint32_t len;
        const char *report;
    } cases[] = {{v4(0x0a000001, 33), 33, "IPv4 prefix length 33"},
                 {v4(0x0a000001, 254), 254, "IPv4 prefix length 254"},
                 {v6(a6, 16, 200), 200, "IPv6 prefix length 200"},
                 {v6(a6, 16, 160), 160, nullptr}};
    for (const Case &c : cases) {
        plat::testing::reset();
        RouteMsg m(1);
        m.r.prefix = c.pfx;
        // The value means "no label" and makes the decode report it together with the route's
        // text, which forces the odd length through the prefix formatter.
        SET(m.r, 2, local_label, 0x100001u);  // reported with the route text
        const Bytes b = m.encode();
        Placed in(b, 3);
        ASSERT_EQ(fib_upd_msg_decode_route_into_fudr(&ctx_, in.data, in.size, rec_), 0u);
        EXPECT_EQ(fib_upd_msg_decode_route_get_prefix(rec_)->length, c.len);
        if (c.report) {
            EXPECT_TRUE(reported(c.report));
        }
        EXPECT_TRUE(reported("upd received with local label no-label"));
        EXPECT_FALSE(fib_upd_msg_decode_route_is_host_labeled(rec_));
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
    }
}

TEST_F(RouteDecode, CodecFailureLeavesRecordUnmarked) {
    const Bytes bad = {0x0a, 0x05, 0x08};  // field 1 claims 5 bytes, 1 follows
    EXPECT_EQ(decode(bad), FIB_ZERK_INCONSISTENT);
    EXPECT_TRUE(reported("rc -1 unexpected"));
    EXPECT_FALSE(rec_->summary & 1u);
    fib_upd_msg_decode_route_fudr_cleanup(rec_);  // frees nothing
    // The cleanup clears the caller's pointer, here a copy. The record itself is not freed by it:
    // `rec_` is decoded into again below.
    fudr *p = rec_;
    fib_upd_msg_decode_route_cleanup(&p);
    EXPECT_EQ(p, nullptr);
    fib_upd_msg_decode_route_cleanup(&p);  // null: nothing

    // A decode that fails after the paths array was allocated releases it at once (the
    // record is unmarked, so no cleanup would; the sanitizer build shows a leak).
    Bytes partial = RouteMsg(3).encode();
    // Appended at the end so that the three paths are decoded first. The added field claims 0x40 =
    // 64 bytes and none follow, so the failure comes when the array already exists.
    partial.insert(partial.end(), {0x0a, 0x40});  // a second prefix claiming more than is left
    EXPECT_EQ(decode(partial), FIB_ZERK_INCONSISTENT);
    EXPECT_FALSE(rec_->summary & 1u);
}

TEST_F(RouteDecode, Setters) {
    RouteMsg m(1);
    ASSERT_EQ(decode(m), 0u);
    auto *first = static_cast<uint8_t *>(std::malloc(8));
    auto *second = static_cast<uint8_t *>(std::malloc(8));
    // Passing null does not use up the slot: the buffer set next is still accepted.
    fib_upd_msg_decode_route_set_dynamic_gpb_buf(rec_, nullptr);
    fib_upd_msg_decode_route_set_dynamic_gpb_buf(rec_, first);
    // The record holds one buffer at most. The second is refused with a report naming the route
    // and stays the caller's, so the test frees it; `first` is not freed here, as the record has
    // taken it over.
    fib_upd_msg_decode_route_set_dynamic_gpb_buf(rec_, second);
    EXPECT_TRUE(reported("Already got a dynamic buf"));
    EXPECT_TRUE(reported("10.1.0.0/16"));
    EXPECT_EQ(rec_->dynamic_buf, first);
    std::free(second);
    fib_upd_msg_decode_route_set_version(rec_, 99);
    EXPECT_EQ(fib_upd_msg_decode_route_get_version(rec_), 99u);
    EXPECT_EQ(fib_upd_msg_decode_route_get_site_object_id(rec_), 0xfffffffffffffffeull);
    fib_upd_msg_decode_route_set_site_object_id(rec_, 5);
    EXPECT_EQ(fib_upd_msg_decode_route_get_site_object_id(rec_), 5u);
    fib_upd_msg_decode_route_set_label_source(rec_, 3);
    EXPECT_EQ(fib_upd_msg_decode_route_get_label_source(rec_), 3u);
    fib_upd_msg_decode_path_set_nhid(fib_upd_msg_decode_route_get_path_non_const(rec_, 0), 42);
    EXPECT_EQ(fib_upd_msg_decode_path_get_nhid(path(0)), 42u);
}

// The overrides work on single paths after the decode and replace the next hop only if the SID can
// be used. Paths 0 and 2 are the good cases of the two functions, paths 1 and 3 the ones that must
// keep their IPv4 next hop.
TEST_F(RouteDecode, Srv6NextHopOverrides) {
    RouteMsg m(4);
    m.sids(0, 2);
    SET(m.path(0), 32, srv6_sid_fmt, 1u);  // /48 locator
    m.sids(1, 1);
    SET(m.path(1), 32, srv6_sid_fmt, 9u);  // unknown format
    uint8_t via[16];
    for (int i = 0; i < 16; i++) via[i] = uint8_t(0x30 + i);
    // The message only points at `via`, so the array has to stay alive until `decode()` has
    // encoded it.
    SET(m.path(2), 27, via_srv6_sid, (vexl_bytes{via, 16}));
    SET(m.path(3), 27, via_srv6_sid, (vexl_bytes{via, 15}));
    ASSERT_EQ(decode(m), 0u);
    fudp *p0 = fib_upd_msg_decode_route_get_path_non_const(rec_, 0);
    fudp *p1 = fib_upd_msg_decode_route_get_path_non_const(rec_, 1);
    fudp *p2 = fib_upd_msg_decode_route_get_path_non_const(rec_, 2);
    fudp *p3 = fib_upd_msg_decode_route_get_path_non_const(rec_, 3);
    fib_upd_msg_decode_path_srv6_override_nexthop(p0);
    // Of the first SID, whose bytes are all 1, the 48 locator bits remain and the rest is zeroed:
    // six bytes 01 print as 101:101:101::. The length is still that of a host address, and the
    // table becomes the IPv6 one.
    EXPECT_STREQ(fib_dbg_fmt_prefix_addr(&p0->next_hop), "101:101:101::");
    EXPECT_EQ(p0->next_hop.length, 128);
    EXPECT_EQ(p0->next_hop_tableid, 0xe0800000u);
    fib_upd_msg_decode_path_srv6_override_nexthop(p1);
    EXPECT_EQ(p1->next_hop.protocol, FIB_PROTOCOL_IPV4) << "left as it was";
    fib_upd_msg_decode_path_via_srv6_sid_override_nexthop(p2);
    EXPECT_EQ(hexs(p2->next_hop.addr, 16), hexs(via, 16));
    EXPECT_TRUE(fib_upd_msg_decode_route_any_path_is_via_srv6_sid(rec_));
    fib_upd_msg_decode_path_via_srv6_sid_override_nexthop(p3);
    // One byte short is refused with a report rather than padded, unlike the short SID of a stack,
    // which is filled up with zeros.
    EXPECT_TRUE(reported("SRV6 Via-SID size is incorrect"));
    EXPECT_EQ(p3->next_hop.protocol, FIB_PROTOCOL_IPV4);
}

}  // namespace
