// TE head-end lookups over the fixture's tunnels: the labels each stage imposes, the label-array
// bounds, FRR on both the LSP's next hop and the tunnel's own next hop, TE over TE (one level),
// SR-TE through the next-hop selection, and the tunnel counters of the stage that imposes.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fibdb/fibdb_nh.h"
#include "fibdb/fibdb_te.h"
#include "packets.h"
#include "plat/testing_pak.h"

namespace {

using fib::testing::TeNet;
using fib::testing::TeTest;

constexpr uint32_t kNone = FIB_MPLS_LABEL_STACK_NONE;
constexpr uint32_t kTun = 0x700, kInner = 0x710, kOut = 0x100;
constexpr uint64_t kAdj = 0xAD1;

using Labels = std::array<uint32_t, 3>;

Labels lookup(uint32_t proto, uint32_t dir, bool new_style, fib_lookup_param_st *param, fib_nh_base_st **nh) {
    Labels l = {1, 2, 3};
    *nh = new_style ? fib_mpls_te_nh_lookup_new(kTun, proto, dir, sizeof l, l.data(), param)
                    : fib_mpls_te_nh_lookup(kTun, proto, dir, sizeof l, l.data(), param);
    return l;
}

class MplsTeLookup : public TeTest {};

// The label of the tunnel by platform and stage: the out label where the LSP is imposed in one
// go, the local label on a two-stage ingress, nothing for implicit null.
TEST_F(MplsTeLookup, TunnelLabelByStage) {
    struct Case {
        const char *name;
        uint8_t stages;
        uint32_t split, dir, proto, out_label, local_label;
        Labels want;
    };
    const Case cases[] = {
        {"single stage", 1, 0, 0, 13, 16001, 24001, {16001, kNone, kNone}},
        {"single stage, egress direction", 1, 0, 1, 13, 16001, 24001, {16001, kNone, kNone}},
        {"two-stage egress", 2, 0, 1, 12, 16001, 24001, {16001, kNone, kNone}},
        {"two-stage ingress: the local label", 2, 0, 0, 12, 16001, 24001, {24001, kNone, kNone}},
        {"two-stage ingress, split 3, plain next hop", 2, 3, 0, 13, 16001, 24001, {24001, kNone, kNone}},
        {"two-stage ingress, implicit-null local label", 2, 0, 0, 13, 16001, 3, {kNone, kNone, kNone}},
        {"single stage, implicit-null out label", 1, 0, 0, 13, 3, 24001, {kNone, kNone, kNone}},
        {"stage count not known: two-stage", 0, 0, 0, 13, 16001, 24001, {24001, kNone, kNone}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(c.stages, c.split, [&c](TeNet &net) {
            fib_nh_base_st *out = net.nh(kOut, 0, kAdj);
            net.tunnel(kTun, c.out_label, c.local_label, &out->base);
            for (const bool new_style : {false, true}) {
                fib_nh_base_st *nh = nullptr;
                EXPECT_EQ(lookup(c.proto, c.dir, new_style, nullptr, &nh), c.want) << new_style;
                EXPECT_EQ(nh, out);
            }
            uint32_t l[3];
            EXPECT_EQ(fib_mpls_te_lookup(kTun, c.proto, c.dir, sizeof l, l, nullptr),
                      reinterpret_cast<void *>(kAdj));
            EXPECT_EQ(fib_mpls_te_lookup_new(kTun, c.proto, c.dir, sizeof l, l, nullptr),
                      reinterpret_cast<void *>(kAdj));
        });
    }
}

TEST_F(MplsTeLookup, LabelArrayBoundsAndFailures) {
    run(1, 0, [](TeNet &net) {
        fib_nh_base_st *out = net.nh(kOut, 0, kAdj);
        TeNet::Tunnel t = net.tunnel(kTun, 16001, 24001, &out->base);
        // Fewer than two entries, or none: refused, the array untouched.
        uint32_t one = 7;
        EXPECT_EQ(fib_mpls_te_nh_lookup(kTun, 13, 0, 4, &one, nullptr), nullptr);
        EXPECT_EQ(one, 7u);
        EXPECT_EQ(fib_mpls_te_nh_lookup_new(kTun, 13, 0, 8, nullptr, nullptr), nullptr);
        // A long array: at most three entries are touched.
        std::vector<uint32_t> wide(16, 0xAA);
        EXPECT_EQ(fib_mpls_te_nh_lookup(kTun, 13, 0, 64, wide.data(), nullptr), out);
        EXPECT_EQ(wide[0], 16001u);
        EXPECT_EQ(wide[1], kNone);
        EXPECT_EQ(wide[2], kNone);
        for (size_t i = 3; i < wide.size(); ++i) {
            EXPECT_EQ(wide[i], 0xAAu) << i;
        }
        // A two-entry array is enough and nothing beyond it is written.
        std::array<uint32_t, 3> two = {0, 0, 0xBB};
        EXPECT_EQ(fib_mpls_te_nh_lookup(kTun, 13, 0, 8, two.data(), nullptr), out);
        EXPECT_EQ(two[2], 0xBBu);

        // Failures: no interface, no LSP next hop, a next hop without interface record.
        uint32_t l[3];
        EXPECT_EQ(fib_mpls_te_nh_lookup(0x7ff, 13, 0, sizeof l, l, nullptr), nullptr);
        t.li->nh = nullptr;
        EXPECT_EQ(fib_mpls_te_nh_lookup(kTun, 13, 0, sizeof l, l, nullptr), nullptr);
        out->idb = nullptr;
        t.li->nh = &out->base;
        EXPECT_EQ(fib_mpls_te_lookup(kTun, 13, 0, sizeof l, l, nullptr), nullptr);
        // The old style has no SR-TE; only the new style gets past the label info.
        out->idb = net.db.interface(0x101);
        t.li->base.flags |= FIB_MPLS_LI_FLAG_SRTE;
        EXPECT_EQ(fib_mpls_te_nh_lookup(kTun, 13, 0, sizeof l, l, nullptr), nullptr);
    });
}

// FRR on the LSP's next hop: the next hop behind the FRR record and, while protection is active,
// the backup out label. FRR on the tunnel's own MPLS next hop (two-stage ingress): the FRR local
// label and the protecting next hop.
TEST_F(MplsTeLookup, FrrBackup) {
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "not active");
        run(1, 0, [active](TeNet &net) {
            fib_nh_base_st *primary = net.nh(kOut), *backup = net.nh(0x101);
            net.tunnel(kTun, 16001, 24001, &net.frr(&primary->base, &backup->base, active)->base);
            for (const bool new_style : {false, true}) {
                fib_nh_base_st *nh = nullptr;
                EXPECT_EQ(lookup(13, 0, new_style, nullptr, &nh),
                          (Labels{active ? 17001u : 16001u, kNone, kNone}));
                EXPECT_EQ(nh, active ? backup : primary);
            }
        });
        run(2, 0, [active](TeNet &net) {
            fib_nh_base_st *lsp = net.nh(kOut), *primary = net.nh(0x101), *protecting = net.nh(0x102);
            TeNet::Tunnel t = net.tunnel(kTun, 16001, 24001, &lsp->base);
            fib::testing::NextHop own{};
            own.link = 2;
            own.ifh = kTun;
            own.addr = {0, 0, 0, 0};
            fib_nh_base_st *own_nh = fib::testing::next_hop(net.db, t.idb, 0, own);
            ASSERT_NE(own_nh, nullptr);
            own_nh->protection = &net.frr(&primary->base, &protecting->base, active)->base;
            fib_nh_base_st *nh = nullptr;
            EXPECT_EQ(lookup(13, 0, false, nullptr, &nh), (Labels{active ? 25001u : 24001u, kNone, kNone}));
            EXPECT_EQ(nh, active ? protecting : lsp);
        });
    }
}

// A tunnel whose LSP leaves by another TE tunnel gets that tunnel's label outside its own; the
// inner tunnel's next hop is the answer, and a third tunnel behind it is not followed.
TEST_F(MplsTeLookup, TeOverTe) {
    struct Case {
        const char *name;
        uint8_t stages;
        uint32_t split, dir;
        Labels want;
    };
    const Case cases[] = {
        {"single stage: both out labels", 1, 0, 0, {16001, 16002, kNone}},
        {"two-stage egress: both out labels", 2, 0, 1, {16001, 16002, kNone}},
        {"two-stage ingress, split 3: both local labels", 2, 3, 0, {16001, 24002, kNone}},
        {"two-stage ingress, other split: the outer's local label only", 2, 0, 0, {24001, kNone, kNone}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(c.stages, c.split, [&c](TeNet &net) {
            fib_nh_base_st *third = net.nh(0x720, FIB_IF_TYPE_TUNNEL_TE, kAdj);
            TeNet::Tunnel inner = net.tunnel(kInner, 16002, 24002, &third->base, FIB_IF_TYPE_TUNNEL_GTE);
            net.tunnel(kTun, 16001, 24001, &net.nh_on(inner.idb)->base);
            fib_nh_base_st *nh = nullptr;
            EXPECT_EQ(lookup(13, c.dir, false, nullptr, &nh), c.want);
            EXPECT_EQ(nh, third);
            // The inner tunnel without a next hop ends the lookup.
            inner.li->nh = nullptr;
            EXPECT_EQ(lookup(13, c.dir, true, nullptr, &nh)[0], c.want[0]);
            EXPECT_EQ(nh, nullptr);
        });
    }
}

// The new style hands an SR-TE policy to the next-hop selection: on a two-stage ingress the
// binding label, resolved through the label table.
TEST_F(MplsTeLookup, SrTeThroughTheNextHopSelection) {
    run(2, 0, [](TeNet &net) {
        fib::testing::LdiDb ldb(net.db, FIB_PROTOCOL_MPLS);
        ASSERT_EQ(net.db.enable_tries(), 0u);
        fib_table_st *table = net.db.table(FIB_PROTOCOL_MPLS, 0, 2, 21, true);
        fib_nh_base_st *out = net.nh(kOut, 0, kAdj);
        const uint32_t key = fib_mpls_label_key(30001, 0);
        fib_leaf_st *leaf = net.db.route(table, reinterpret_cast<const uint8_t *>(&key), 21);
        ASSERT_NE(leaf, nullptr);
        leaf->ldi = ldb.ldi({&out->base});
        TeNet::Tunnel t = net.tunnel(kTun, 16001, 30001, nullptr);
        t.li->base.flags |= FIB_MPLS_LI_FLAG_SRTE;
        // Without parameters the selection runs as an ingress: the label table, either direction.
        for (const uint32_t dir : {0u, 1u}) {
            fib_nh_base_st *nh = nullptr;
            EXPECT_EQ(lookup(12, dir, true, nullptr, &nh), (Labels{30001, kNone, kNone})) << dir;
            EXPECT_EQ(nh, out);
        }
        // Parameters of the egress stage without a packet: the selection fails, so does the lookup.
        fib_lookup_param_st param = {};
        param.flp_dir = 1;
        fib_nh_base_st *nh = nullptr;
        lookup(12, 1, true, &param, &nh);
        EXPECT_EQ(nh, nullptr);
        uint32_t l[3] = {};
        fib_mpls_li_st *li = nullptr;
        EXPECT_EQ(fib_mpls_te_find_nh_new(kTun, 12, l, 3, &li, nullptr), out);
        EXPECT_EQ(li, reinterpret_cast<fib_mpls_li_st *>(t.li));
        EXPECT_EQ(l[0], 30001u);
        EXPECT_EQ(fib_mpls_te_find_nh_only(kTun, 12), out);
    });
}

// The packet is counted on the tunnel by the stage that imposes its label: its bytes from the
// network header, the labels imposed before, and the tunnel's own label; TE over TE counts the
// inner tunnel too, with its label.
TEST_F(MplsTeLookup, TunnelCounters) {
    struct Case {
        const char *name;
        uint8_t stages;
        uint32_t split, dir;
        bool counted;
    };
    const Case cases[] = {
        {"single-stage ingress", 1, 0, 0, true},
        {"single-stage egress", 1, 0, 1, false},
        {"two-stage egress", 2, 0, 1, true},
        {"two-stage ingress, split 2", 2, 2, 0, true},
        {"two-stage ingress, split 0", 2, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(c.stages, c.split, [&c](TeNet &net) {
            wirepath_idb_st *outer = plat::testing::wirepath_idb_define(kTun, "tunnel-te1", {12, 13});
            wirepath_idb_st *inner_wp = plat::testing::wirepath_idb_define(kInner, "tunnel-te2", {13});
            fib_nh_base_st *out = net.nh(kOut, 0, kAdj);
            TeNet::Tunnel inner = net.tunnel(kInner, 16002, 24002, &out->base);
            net.tunnel(kTun, 16001, 24001, &net.nh_on(inner.idb)->base);

            pak_wirepath_type *pak = pkt::Builder().ipv4().udp().payload(12).pak();
            const uint32_t net_len =
                pak->length - static_cast<uint32_t>(pak->network_start - pak->data_start);
            fib_lookup_param_st param = {};
            param.flp_pak = pak;
            param.flp_labels_imposed = 2;
            uint32_t l[3];
            EXPECT_EQ(fib_mpls_te_nh_lookup(kTun, 12, c.dir, sizeof l, l, &param), out);
            const uint32_t first = net_len + 8 + 4;
            if (c.counted) {
                const auto &pair = outer->node_counters[outer->node_index[12]];
                EXPECT_EQ(pair.packets, 1u);
                EXPECT_EQ(pair.bytes, first);
                EXPECT_EQ(outer->out_bytes, first);
                // The inner tunnel counts as MPLS with its own label added.
                EXPECT_EQ(inner_wp->node_counters[inner_wp->node_index[13]].bytes, first + 4);
                EXPECT_EQ(inner_wp->out_packets, 1u);
            } else {
                EXPECT_EQ(outer->out_packets, 0u);
                EXPECT_EQ(inner_wp->out_packets, 0u);
            }
            // The IPv6-over-TE flag counts the first tunnel as IPv6.
            param.flp_te_flag = 1;
            EXPECT_EQ(fib_mpls_te_nh_lookup(kTun, 12, c.dir, sizeof l, l, &param), out);
            EXPECT_EQ(outer->node_counters[outer->node_index[12]].packets, c.counted ? 1u : 0u);
            EXPECT_EQ(outer->out_packets, c.counted ? 2u : 0u);
            pak_wirepath_return_buffer(pak);
        });
    }
}

}  // namespace
