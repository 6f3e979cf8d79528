// Walks over load-info and path-list graphs built in a FIB window: visiting order, chains,
// stop and error handling, the recursion bound; and the path-list accessors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fib_ldi.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/in_child.h"

namespace {

using fib::testing::FibDb;
using fib::testing::in_child;
using fib::testing::LdiDb;

struct Visit {
    const void *parent;
    const void *obj;
    uint16_t index;
    uint8_t level;
    bool operator==(const Visit &) const = default;
};

struct Recorder {
    std::vector<Visit> visits;
    const void *fail_on = nullptr;  // callback error for this object
    size_t stop_after = 0;          // set the stop flag at this call (1-based)
};

zerkno record(fib_protocol_type, void *, fib_loadinfo_st *parent, fib_base_st *obj, uint16_t index,
              uint8_t level, uint32_t *stop, void *arg) {
    auto *r = static_cast<Recorder *>(arg);
    r->visits.push_back({parent, obj, index, level});
    if (r->visits.size() == r->stop_after) {
        *stop = 1;
    }
    return obj == r->fail_on ? 0x1234u : 0u;
}

class LdiWalk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    FibDb db_;
    LdiDb g_{db_};
};

// top -> [A, leaf B -> ldi B [C, D], X (chained to X2)]; top chained to T2 [E]; X [F]; X2 [G].
struct Graph {
    fib_loadinfo_st *top, *t2, *ldi_b, *x, *x2;
    fib_nh_base_st *a, *c, *d, *e, *f, *gg;
    fib_leaf_st *b;
};

Graph build(LdiDb &g) {
    Graph r{};
    r.a = g.nh(1);
    r.c = g.nh(3);
    r.d = g.nh(4);
    r.e = g.nh(5);
    r.f = g.nh(6);
    r.gg = g.nh(7);
    r.ldi_b = g.ldi({&r.c->base, &r.d->base});
    r.b = g.leaf(r.ldi_b);
    r.x = g.ldi({&r.f->base});
    r.x2 = g.ldi({&r.gg->base});
    r.x->next = r.x2;
    r.top = g.ldi({&r.a->base, &r.b->base, &r.x->base}, 1, FIB_LDI_FLAG_RECURSIVE);
    r.t2 = g.ldi({&r.e->base});
    r.top->next = r.t2;
    return r;
}

TEST_F(LdiWalk, PreAndPostOrderWithChains) {
    const Graph w = build(g_);
    const std::vector<Visit> pre = {
        {nullptr, w.top, 0, 0}, {w.top, w.a, 0, 1}, {w.top, w.b, 1, 1},  {w.ldi_b, w.c, 0, 2},
        {w.ldi_b, w.d, 1, 2},   {w.top, w.x, 2, 1}, {w.top, w.x2, 2, 1}, {w.x, w.f, 0, 2},
        {w.x2, w.gg, 0, 2},     {w.t2, w.e, 0, 1},
    };
    const std::vector<Visit> post = {
        {w.top, w.a, 0, 1}, {w.ldi_b, w.c, 0, 2},   {w.ldi_b, w.d, 1, 2}, {w.top, w.b, 1, 1},
        {w.x, w.f, 0, 2},   {w.x2, w.gg, 0, 2},     {w.top, w.x, 2, 1},   {w.top, w.x2, 2, 1},
        {w.t2, w.e, 0, 1},  {nullptr, w.top, 0, 0},
    };
    for (bool post_order : {false, true}) {
        Recorder r;
        zerkno err = 1;
        EXPECT_EQ(fib_ldi_walk(0, nullptr, w.top, false, post_order, 0, &err, record, &r), 0u);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(r.visits, post_order ? post : pre) << "post order " << post_order;
    }
}

TEST_F(LdiWalk, StopAndErrors) {
    const Graph w = build(g_);
    zerkno err = 0;
    {
        Recorder r;
        r.stop_after = 3;  // at leaf B
        EXPECT_EQ(fib_ldi_walk(0, nullptr, w.top, false, false, 0, &err, record, &r), 0u);
        EXPECT_EQ(r.visits.size(), 3u);
    }
    {
        Recorder r;  // an error without stop-on-error: reported, and the walk goes on
        r.fail_on = w.c;
        EXPECT_EQ(fib_ldi_walk(0, nullptr, w.top, false, false, 0, &err, record, &r), 0u);
        EXPECT_EQ(err, 0x1234u);
        EXPECT_EQ(r.visits.size(), 10u);
    }
    {
        Recorder r;  // with stop-on-error the walk ends; it returns 0 and the error is in *err
        r.fail_on = w.c;
        EXPECT_EQ(fib_ldi_walk(0, nullptr, w.top, true, false, 0, &err, record, &r), 0u);
        EXPECT_EQ(err, 0x1234u);
        EXPECT_EQ(r.visits.size(), 4u);
    }
    {
        Recorder r;  // the top LDI's own error under stop-on-error
        r.fail_on = w.top;
        EXPECT_EQ(fib_ldi_walk(0, nullptr, w.top, true, false, 0, &err, record, &r), 0u);
        EXPECT_EQ(err, 0x1234u);
        EXPECT_EQ(r.visits.size(), 1u);
    }
}

// An LDI chain holds LDIs only: another object in it ends the chain, and its word 56 (not a
// chain link) is not followed, neither for the walked LDI nor for a chained child.
TEST_F(LdiWalk, ChainEndsAtAnObjectThatIsNotAnLdi) {
    fib_nh_base_st *a = g_.nh(1), *e = g_.nh(5), *f = g_.nh(6);
    fib_loadinfo_st *beyond = g_.ldi({&e->base});
    fib_nh_base_st *stray = g_.nh(9);
    std::memcpy(reinterpret_cast<uint8_t *>(stray) + 56, &beyond, sizeof beyond);
    fib_loadinfo_st *child = g_.ldi({&f->base});
    child->next = reinterpret_cast<fib_loadinfo_st *>(stray);
    fib_loadinfo_st *top = g_.ldi({&a->base, &child->base});
    top->next = reinterpret_cast<fib_loadinfo_st *>(stray);
    Recorder r;
    zerkno err = 1;
    EXPECT_EQ(fib_ldi_walk(0, nullptr, top, false, false, 0, &err, record, &r), 0u);
    EXPECT_EQ(err, 0u);
    const std::vector<Visit> want = {
        {nullptr, top, 0, 0}, {top, a, 0, 1}, {top, child, 1, 1}, {child, f, 0, 2}};
    EXPECT_EQ(r.visits, want);
}

TEST_F(LdiWalk, BadStartAndSeventeenthLevel) {
    fib_nh_base_st *a = g_.nh(1);
    Recorder r;
    zerkno err = 0;
    fib_leaf_st *leaf = g_.leaf(g_.ldi({&a->base}));
    EXPECT_EQ(fib_ldi_walk(0, nullptr, reinterpret_cast<fib_loadinfo_st *>(leaf), false, false, 0, &err,
                           record, &r),
              0xaff46400u);
    EXPECT_EQ(fib_ldi_walk(0, nullptr, nullptr, false, false, 0, &err, record, &r), 0xaff46400u);
    EXPECT_TRUE(r.visits.empty());

    // Each leaf (with its LDI) is one level: leaves at levels 1 to 16 are visited, the next
    // hop at level 17 ends its branch.
    fib_leaf_st *deep = g_.recursive(17, &a->base);
    auto *top = static_cast<fib_loadinfo_st *>(deep->ldi);
    EXPECT_EQ(fib_ldi_walk(0, nullptr, top, false, false, 0, &err, record, &r), 0xcff46200u);
    EXPECT_EQ(err, 0xcff46200u);
    uint8_t deepest = 0;
    for (const Visit &v : r.visits) {
        deepest = std::max(deepest, v.level);
    }
    EXPECT_EQ(deepest, 16);
    EXPECT_NE(r.visits.back().obj, a);  // the next hop sits at level 17

    r.visits.clear();
    fib_leaf_st *fits = g_.recursive(16, &a->base);
    EXPECT_EQ(fib_ldi_walk(0, nullptr, static_cast<fib_loadinfo_st *>(fits->ldi), false, false, 0, &err,
                           record, &r),
              0u);
    EXPECT_EQ(r.visits.back().obj, a);
    EXPECT_EQ(r.visits.back().level, 16);
}

// An LDI whose entries all lead back to itself is no graph a FIB holds: under the depth bound
// alone its N entries would cost N^16 visits. Every visit is charged to one budget, which ends
// the walk with the too-deep code within a fraction of a second, whatever stop-on-error says.
TEST_F(LdiWalk, SelfLoopEndsOnTheVisitBudget) {
    fib_nh_base_st *a = g_.nh(1);
    for (uint32_t n : {3u, 8u}) {
        fib_loadinfo_st *loop =
            g_.ldi({&a->base, &a->base, &a->base, &a->base, &a->base, &a->base, &a->base, &a->base});
        loop->nh_array->nh_count = uint16_t(n);
        for (uint32_t i = 0; i < n; i++) {
            fib_ldi_nh_entries(loop->nh_array)[i].child = &loop->base;
        }
        for (bool post_order : {false, true}) {
            SCOPED_TRACE(::testing::Message() << n << " entries, post order " << post_order);
            // In a child with an alarm: an unbounded walk must fail the test, not hang it.
            in_child([&] {
                alarm(20);
                uint64_t calls = 0;
                zerkno err = 0;
                const auto count = [](fib_protocol_type, void *, fib_loadinfo_st *, fib_base_st *, uint16_t,
                                      uint8_t, uint32_t *, void *arg) -> zerkno {
                    ++*static_cast<uint64_t *>(arg);
                    return 0;
                };
                const zerkno rc = fib_ldi_walk(0, nullptr, loop, false, post_order, 0, &err, count, &calls);
                EXPECT_EQ(rc, 0xcff46200u);
                EXPECT_EQ(err, 0xcff46200u);
                EXPECT_LE(calls, 2000000u);
            });
        }
    }
}

// ---- path-list walk ----

struct NhRecorder {
    std::vector<const fib_nh_base_st *> nhs;
    std::vector<uint64_t> owners;
    std::vector<const fib_base_st *> others;
    const fib_nh_base_st *fail_on = nullptr;
    size_t stop_after = 0;
};

zerkno record_nh(fib_protocol_type, uint64_t owner, fib_path_base_st *, fib_nh_base_st *nh, void *arg,
                 uint32_t *stop) {
    auto *r = static_cast<NhRecorder *>(arg);
    r->nhs.push_back(nh);
    r->owners.push_back(owner);
    if (r->nhs.size() == r->stop_after) {
        *stop = 1;
    }
    return nh != nullptr && nh == r->fail_on ? 0x77u : 0u;
}

zerkno record_obj(fib_protocol_type, fib_base_st *obj, void *arg, void *, fib_pl_walk_cb_t, void *) {
    static_cast<NhRecorder *>(arg)->others.push_back(obj);
    return 0;
}

TEST_F(LdiWalk, PathListWalkFollowsLeavesAndTunnels) {
    fib_nh_base_st *n1 = g_.nh(1), *n2 = g_.nh(2), *n3 = g_.nh(3), *n4 = g_.nh(4);
    fib_leaf_st *via = g_.leaf(nullptr, 0, g_.path_list({&n2->base, &n3->base}));
    fib_leaf_st *tunnel_leaf = g_.leaf(nullptr, 0, g_.path_list({&n4->base}));
    const uint8_t *addr = g_.bytes({192, 0, 2, 1});
    fib_tunnel_endpoint_st *te = g_.tunnel_endpoint(g_.rnh(0, addr, tunnel_leaf), nullptr, 1);
    fib_base_st *odd = g_.object(FIB_DATA_TYPE_LABEL_INFO, 64);
    fib_path_list_st *pl = g_.path_list({&n1->base, &via->base, nullptr, &te->base, odd});
    const uint64_t owner = 0xabc;
    std::memcpy(reinterpret_cast<uint8_t *>(pl) + 24, &owner, 8);

    NhRecorder r;
    zerkno err = 1;
    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, pl, record_nh, record_obj, &r, &err, false), 0u);
    EXPECT_EQ(r.nhs, (std::vector<const fib_nh_base_st *>{n1, n2, n3, n4}));
    EXPECT_EQ(r.owners[0], owner);
    EXPECT_EQ(r.others, (std::vector<const fib_base_st *>{&te->base, odd}));

    // A subscriber list below a leaf gives its one subscriber next hop.
    via->pl->base.flags |= FIB_PL_FLAG_SUBSCRIBER;
    r = {};
    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, pl, record_nh, nullptr, &r, &err, false), 0u);
    EXPECT_EQ(r.nhs, (std::vector<const fib_nh_base_st *>{n1, n2, n4}));

    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, nullptr, record_nh, nullptr, &r, &err, false),
              0x4ff40200u);
    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, pl, nullptr, nullptr, &r, &err, false), 0x4ff40200u);
}

TEST_F(LdiWalk, PathListStopErrorsAndDepth) {
    fib_nh_base_st *n1 = g_.nh(1), *n2 = g_.nh(2), *n3 = g_.nh(3);
    fib_leaf_st *via = g_.leaf(nullptr, 0, g_.path_list({&n2->base, &n3->base}));
    fib_path_list_st *pl = g_.path_list({&n1->base, &via->base});
    zerkno err = 0;
    NhRecorder r;
    r.stop_after = 2;
    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, pl, record_nh, nullptr, &r, &err, false), 0u);
    EXPECT_EQ(r.nhs.size(), 2u);
    r = {};
    r.fail_on = n2;
    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, pl, record_nh, nullptr, &r, &err, false), 0u);
    EXPECT_EQ(r.nhs.size(), 3u);
    r = {};
    r.fail_on = n2;
    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, pl, record_nh, nullptr, &r, &err, true), 0x77u);
    EXPECT_EQ(r.nhs.size(), 2u);
    EXPECT_EQ(err, 0x77u);

    // Seventeen path lists deep: the 17th level is refused.
    fib_path_list_st *deep = g_.path_list({&n1->base});
    for (int i = 0; i < 16; ++i) {
        deep = g_.path_list({&g_.leaf(nullptr, 0, deep)->base});
    }
    r = {};
    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, deep, record_nh, nullptr, &r, &err, true), 0xcff47000u);
    EXPECT_TRUE(r.nhs.empty());
    fib_path_list_st *fits = g_.path_list({&g_.leaf(nullptr, 0, g_.path_list({&n1->base}))->base});
    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, fits, record_nh, nullptr, &r, &err, true), 0u);
    EXPECT_EQ(r.nhs.size(), 1u);
}

TEST_F(LdiWalk, FrrNextHopByItsProtection) {
    fib_nh_base_st *own = g_.nh(1), *prot_nh = g_.nh(2);
    fib_base_st *frr = g_.object(FIB_DATA_TYPE_FRR_NHINFO, 256);
    fib_base_st *prot = g_.object(FIB_DATA_TYPE_FRR_NHINFO, 256);
    std::memcpy(reinterpret_cast<uint8_t *>(frr) + 104, &own, 8);
    std::memcpy(reinterpret_cast<uint8_t *>(prot) + 136, &prot_nh, 8);
    fib_path_list_st *pl = g_.path_list({frr});
    NhRecorder r;
    zerkno err = 0;
    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, pl, record_nh, nullptr, &r, &err, false), 0u);
    EXPECT_TRUE(r.nhs.empty());  // no protection object
    std::memcpy(reinterpret_cast<uint8_t *>(frr) + 200, &prot, 8);
    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, pl, record_nh, nullptr, &r, &err, false), 0u);
    prot->flags = 0x20;  // active: the FRR object's own next hop
    EXPECT_EQ(fib_pathlist_walk_nhinfo(0, nullptr, pl, record_nh, nullptr, &r, &err, false), 0u);
    EXPECT_EQ(r.nhs, (std::vector<const fib_nh_base_st *>{prot_nh, own}));
}

// ---- accessors ----

TEST_F(LdiWalk, GleanFirstInterfaceAndEncapId) {
    fib_nh_base_st *n1 = g_.nh(1), *glean = g_.glean_nh(2);
    fib_nh_base_st *found = n1;
    EXPECT_FALSE(fib_pathlist_cl_has_glean_path(g_.path_list({&n1->base}), &found));
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(fib_pathlist_cl_has_glean_path(g_.path_list({&n1->base, &glean->base}), &found));
    EXPECT_EQ(found, glean);

    fib_leaf_st *leaf =
        g_.leaf(nullptr, 0, g_.path_list({&n1->base, &n1->base, &n1->base}, 0, {0, 0x44, 0x55}));
    EXPECT_EQ(fib_pl_get_intf(leaf), 0x44u);
    EXPECT_EQ(fib_pl_get_intf(g_.leaf(nullptr)), 0u);
    EXPECT_EQ(fib_pl_get_intf(g_.leaf(nullptr, 0, g_.path_list({&n1->base}))), 0u);

    fib_path_base_st *path = fib_pl_get_path_at_index(leaf->pl, 2);
    EXPECT_EQ(path->ifh, 0x55u);
    EXPECT_EQ(fib_proto_get_path_base_at_index(leaf->pl, 1)->ifh, 0x44u);
    path->nhid = 999;  // no such next-hop id
    EXPECT_EQ(fib_path_get_encap_id(path), 0xFFFFFFFFFFFFFFFEull);
}

TEST_F(LdiWalk, PathIndexChecksEndTheProcess) {
    fib_path_list_st *pl = g_.path_list({nullptr, nullptr});
    EXPECT_DEATH(fib_proto_get_path_base_at_index(pl, 2), "index < pl->fpl_count");
    EXPECT_DEATH(fib_proto_get_path_base_at_index(pl, -1), "index < pl->fpl_count");
    pl->fpl_count = 300;
    EXPECT_DEATH(fib_proto_get_path_base_at_index(pl, 256), "index < FIB_MAX_PATHS");
    pl->fpl_per_path_size = 0;
    EXPECT_DEATH(fib_pl_get_path_at_index(pl, 0), "pl->fpl_per_path_size");
}

}  // namespace
