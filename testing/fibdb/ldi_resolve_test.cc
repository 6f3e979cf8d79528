// Resolution of flows through load-info graphs that the fixture builds in a FIB window: bucket
// choice per level, class-based LDIs and their fallbacks, offset folding, recorded extension
// levels, tunnel endpoints, LISP RLOCs, encapsulations, and the helpers beside resolution.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "fib_ldi.h"
#include "fib_plat_funcs.h"
#include "fib_tep.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/in_child.h"

namespace {

using fib::testing::FibDb;
using fib::testing::LbaScript;
using fib::testing::LdiDb;

// In these tests kIncons answers a graph that contradicts itself, such as a hash past the buckets,
// a null bucket or a missing class table. kInval answers input the walk refuses, such as a null
// leaf, a leaf without an LDI, or more extension levels than can be recorded.
constexpr zerkno kIncons = 0x4ff40200;
constexpr zerkno kInval = 22;

const uint8_t kSrc[4] = {10, 0, 0, 1};
const uint8_t kDst[4] = {10, 0, 0, 2};

// The database is built in the parent and each scenario works on the forked copy of it. Whatever a
// scenario changes in db_, lba_ or the graph ends with its child, so a test may call run() several
// times and start from the same state each time.
class LdiResolve : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no scenario runs on a database that
    // did not come up.
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    // A failed ASSERT in the lambda only returns from the lambda. The test still fails, because
    // in_child turns any recorded failure into a nonzero exit status.
    void run(const std::function<void(LdiDb &)> &scenario) {
        fib::testing::in_child([&] {
            // The tries are enabled inside the child, after in_child has reset the platform state,
            // so this has to happen again for every scenario and before the graph builder is made.
            ASSERT_EQ(db_.enable_tries(), 0u);
            LdiDb g(db_);
            scenario(g);
        });
    }

    // Resolves the test flow.
    fib_base_st *resolve(fib_leaf_st *leaf, zerkno *err, fib_ldi_walk_results_st *res = nullptr,
                         uint8_t cls = 0, fib_ldi_walk_info_st *info = nullptr) {
        // Starting afresh on each call means that pbts, srte, fwd_class and the tunnel fields read
        // afterwards come from this walk. The error is preset to a value no test expects, so
        // finding 0 in it proves that the walk wrote it.
        fib_lba_info_init(&lba_);
        *err = 0xdead;
        // The library takes class, walk info and results in that order, while this wrapper takes
        // results first. Check the order when adding an argument.
        return fib_ldi_cl_lookup_fwd_elem(FIB_PROTOCOL_IPV4, leaf, kSrc, kDst, 0, &lba_, cls, info, res, err);
    }

    FibDb db_;
    // Left filled after resolve() so that a scenario can inspect it; the next resolve() wipes it.
    fib_lba_info_st lba_{};
};

// Walks a one-level and a two-level graph and checks what is reported for each level, with and
// without a request for the per-level arrays.
TEST_F(LdiResolve, OneAndTwoLevelsRecordIndexesPerLevel) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1), *b = g.nh(2), *c = g.nh(3);
        // One level, weighted: buckets 0 and 1 name entry 0.
        fib_leaf_st *one = g.leaf(g.ldi({&a->base, &b->base}, 0, 0, {0, 0, 1}));
        zerkno err = 0;
        {
            // The scripted hash answers 1. Bucket 1 names entry 0, so the walk ends at a although
            // b is entry 1. The hash is asked to choose among the 3 buckets, not the 2 next hops.
            LbaScript s({1});
            EXPECT_EQ(resolve(one, &err), &a->base);
            EXPECT_EQ(err, 0u);
            EXPECT_EQ(LbaScript::last_max(), 3u);
            EXPECT_EQ(lba_.pbts, 0u);
        }
        // Two levels: the top LDI hashes over two leaves, the second LDI over three next hops;
        // the second array carries an LSPA of three entries.
        fib_lbl_ext_st *lspa = g.label_ext(FIB_DATA_TYPE_LSPA, 3);
        fib_loadinfo_st *low = g.ldi({&a->base, &b->base, &c->base});
        // An extension on the array is enough for this level to be recorded in the results; the
        // top level has none and is skipped there.
        low->nh_array->ext = &lspa->base;
        fib_leaf_st *mid = g.leaf(low);
        fib_leaf_st *top =
            g.leaf(g.ldi({&g.leaf(g.ldi({&a->base}))->base, &mid->base}, 1, FIB_LDI_FLAG_RECURSIVE));
        uint8_t paths[17], buckets[17];
        // Filling with 0xff makes an untouched slot visible: after two levels, slot 2 must still
        // hold 0xff.
        std::memset(paths, 0xff, sizeof paths);
        std::memset(buckets, 0xff, sizeof buckets);
        fib_ldi_walk_results_st res{};
        res.level_path_index = paths;
        res.level_bucket_index = buckets;
        res.fldi_tep_enc = nullptr;
        fib_ldi_walk_info_st info{0, 1};
        // Answer 1 at the top picks mid, and answer 2 in the LDI below picks c. The differing
        // answers show whether two levels were swapped.
        LbaScript s({1, 2});
        EXPECT_EQ(resolve(top, &err, &res, 0, &info), &c->base);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(res.level_path_index, paths);  // survive the clearing
        EXPECT_EQ(paths[0], 1);
        EXPECT_EQ(buckets[0], 1);
        EXPECT_EQ(paths[1], 2);
        EXPECT_EQ(buckets[1], 2);
        EXPECT_EQ(paths[2], 0xff);
        EXPECT_EQ(res.levels, 1u);  // only the second level has an extension
        EXPECT_EQ(res.ext[0], &lspa->base);
        // Slot 0 belongs to the second LDI, since levels counts recorded extensions and not LDIs
        // walked. last_level, in contrast, is the zero-based position in the chain, hence 1.
        EXPECT_EQ(res.path_index[0], 2);
        EXPECT_EQ(res.first_path_index, 1);
        EXPECT_EQ(res.last_ldi, low);
        EXPECT_EQ(res.last_level, 1);
        EXPECT_EQ(res.last_path_index, 2);

        // Without the per-level request the arrays are cleared with the rest.
        LbaScript::push({1, 2});
        // The results still hold the array pointers from the previous call, so the null below
        // shows that the walk cleared them.
        EXPECT_EQ(resolve(top, &err, &res), &c->base);
        EXPECT_EQ(res.level_path_index, nullptr);
    });
}

// Some leaves name their next hop directly. The LDI under both leaves leads to another next hop,
// so a walk that fell through to it would return the wrong element and also count a hash call.
TEST_F(LdiResolve, LeafShortcutsTakeNoHash) {
    run([&](LdiDb &g) {
        fib_nh_base_st *tx = g.nh(7), *other = g.nh(8), *subs_nh = g.nh(9);
        fib_loadinfo_st *ldi = g.ldi({&other->base});
        LbaScript s({});
        zerkno err = 0;

        fib_leaf_st *shared = g.leaf(ldi, FIB_LEAF_FLAG_SHARED_ADJ_PL);
        // The leaf has a usable LDI, yet the walk gives an error and does not fall back on it.
        EXPECT_EQ(resolve(shared, &err), nullptr);  // no transmit next hop
        EXPECT_EQ(err, kInval);
        auto *ext = reinterpret_cast<fib_leaf_nh_ext_st *>(g.object(FIB_DATA_TYPE_LEAF_NH_EXT, 32));
        ext->tx_nh = tx;
        shared->ext = ext;
        EXPECT_EQ(resolve(shared, &err), &tx->base);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(fib_leaf_get_tx_nhinfo(shared), tx);

        // A subscriber list: the SUBS_INFO's next hop when flagged, else the list's first object.
        fib_leaf_st *sub = g.leaf(ldi, 0, g.path_list({&subs_nh->base}, FIB_PL_FLAG_SUBSCRIBER));
        EXPECT_EQ(resolve(sub, &err), &subs_nh->base);
        auto *info = reinterpret_cast<fib_subs_info_st *>(g.object(FIB_DATA_TYPE_SUBS_INFO, 64, 0x20));
        info->nh = tx;
        // The list still holds subs_nh as its first object, so getting tx shows that the flagged
        // SUBS_INFO goes first.
        sub->ext = info;
        EXPECT_EQ(resolve(sub, &err), &tx->base);
        EXPECT_EQ(LbaScript::calls(), 0u);
    });
}

// The first four leaves are turned down by checks on the leaf and its LDI: no leaf, no LDI, an
// object of another type in the LDI's place, and a depth of 17. None of them may cost a hash call.
TEST_F(LdiResolve, RefusedBeforeHashing) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1);
        LbaScript s({});
        zerkno err = 0;
        EXPECT_EQ(resolve(nullptr, &err), nullptr);
        EXPECT_EQ(err, kInval);
        EXPECT_EQ(resolve(g.leaf(nullptr), &err), nullptr);
        EXPECT_EQ(err, kInval);
        fib_leaf_st *not_ldi = g.leaf(reinterpret_cast<fib_loadinfo_st *>(a));
        EXPECT_EQ(resolve(not_ldi, &err), nullptr);
        EXPECT_EQ(err, kInval);
        EXPECT_EQ(resolve(g.leaf(g.ldi({&a->base}, 17)), &err), nullptr);
        EXPECT_EQ(err, kInval);
        // Counted before the next leaf, whose fault shows only once the walk has gone down a
        // level.
        EXPECT_EQ(LbaScript::calls(), 0u);
        // A depth that its chain does not honour: a second level under a depth-0 LDI.
        fib_leaf_st *lie = g.leaf(g.ldi({&g.leaf(g.ldi({&a->base}))->base}, 0, FIB_LDI_FLAG_RECURSIVE));
        EXPECT_EQ(resolve(lie, &err), nullptr);
        EXPECT_EQ(err, kIncons);
        // Protocol 4 ends in an assertion and not in an error code. EXPECT_DEATH runs the call in
        // a further process, so the scenario itself goes on.
        EXPECT_DEATH(fib_ldi_cl_lookup_fwd_elem(4, lie, kSrc, kDst, 0, &lba_, 0, nullptr, nullptr, &err),
                     "_proto <= FIB_PROTOCOL_MAX");
    });
}

// Checks the order in which an entry of the class table is chosen: one that lists the class, then
// the one with pseudo-EXP 8, then pseudo-EXP 0, then the one with the lowest class.
TEST_F(LdiResolve, ClassBasedEntryAndFallbacks) {
    struct Case {
        const char *name;
        uint8_t cls;
        bool with_fallback;  // the pseudo-EXP 8 entry
        bool with_default;   // the pseudo-EXP 0 entry
        // The entry's first bucket plus the hash answer of 1.
        uint32_t expect_nh;  // index into the eight next hops; pick is 1 in the entry
        uint32_t expect_max;
    };
    const Case cases[] = {
        {"listed class", 2, true, true, 1, 2},
        {"second fallback", 5, true, true, 3, 2},
        {"default entry", 5, false, true, 6, 3},
        {"lowest class", 5, false, false, 1, 2},  // the entry listing class 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a child and a graph of its own, so the entries changed below do not leak
        // into the next case. The trace set above is inherited by the fork and names the case in
        // the child's output.
        run([&](LdiDb &g) {
            std::vector<fib_nh_base_st *> nh;
            for (uint32_t i = 0; i < 8; ++i) {
                nh.push_back(g.nh(i + 1));
            }
            fib_loadinfo_st *ldi = g.ldi({&nh[0]->base, &nh[1]->base, &nh[2]->base, &nh[3]->base,
                                          &nh[4]->base, &nh[5]->base, &nh[6]->base, &nh[7]->base});
            // The first two numbers of an entry are its first bucket and its bucket count. With
            // the hash answering 1, class 2 lands on 0 + 1 = 1, pseudo-EXP 8 on 2 + 1 = 3, and
            // pseudo-EXP 0 on 5 + 1 = 6. Class 5 is listed by the last entry only, which has no
            // buckets, so it must go to a fallback.
            fib_pbts_class_tbl_st *tbl = g.pbts(ldi, {{0, 2, true, 3, {1, 2}},
                                                      {2, 2, false, 8, {}},
                                                      {5, 3, false, 0, {}},
                                                      {7, 0, true, 1, {5}}});  // no buckets: ignored
            if (!c.with_fallback) {
                // With pseudo-EXP 4 and no listed class the entry keeps its buckets, but nothing
                // can select it any more.
                tbl->entries[1].pexp = 4;
            }
            if (!c.with_default) {
                tbl->entries[2].pexp = 4;
            }
            zerkno err = 0;
            LbaScript s({1});
            EXPECT_EQ(resolve(g.leaf(ldi), &err, nullptr, c.cls), &nh[c.expect_nh]->base);
            EXPECT_EQ(err, 0u);
            EXPECT_EQ(lba_.pbts, 1u);
            EXPECT_EQ(lba_.fwd_class, c.cls);
            // The hash chooses among the chosen entry's buckets, 2 or 3, and not among the LDI's
            // eight.
            EXPECT_EQ(LbaScript::last_max(), c.expect_max);
        });
    }
}

TEST_F(LdiResolve, ClassBasedErrorsAndPathListClass) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1), *b = g.nh(2);
        fib_loadinfo_st *ldi = g.ldi({&a->base, &b->base});
        // The one entry covers bucket 1 alone. Every hash answer is 0, so a class-based pick gives
        // 1 + 0 and ends at b, while a plain pick would end at a.
        g.pbts(ldi, {{1, 1, true, 3, {3}}});
        zerkno err = 0;
        LbaScript s({0, 0, 0, 0});
        // Class 9 is an error and does not reach the lowest-class fallback that serves class 0
        // below.
        EXPECT_EQ(resolve(g.leaf(ldi), &err, nullptr, 9), nullptr);  // no such class
        EXPECT_EQ(err, kIncons);
        // The class of the leaf's path list (bit 0 set, class in bits 1-6).
        fib_path_list_st *pl = g.path_list({&a->base});
        pl->fpl_pbts_class = (3 << 1) | 1;
        // The caller passes class 0 here, so the 3 found in fwd_class can only come from the path
        // list.
        EXPECT_EQ(resolve(g.leaf(ldi, 0, pl), &err), &b->base);
        EXPECT_EQ(lba_.fwd_class, 3);
        // A leaf and an LDI without path lists: class 0, no srte, and no entry lists class 0
        // with buckets but the one entry is the lowest class.
        EXPECT_EQ(resolve(g.leaf(ldi), &err), &b->base);
        EXPECT_EQ(lba_.fwd_class, 0);
        EXPECT_EQ(lba_.srte, 0u);
        // No class table.
        fib_loadinfo_st *bare = g.ldi({&a->base}, 0, FIB_LDI_FLAG_PBTS_ENABLED);
        EXPECT_EQ(resolve(g.leaf(bare), &err, nullptr, 1), nullptr);
        EXPECT_EQ(err, kIncons);
        // A class-based LDI with `recursive` is hashed as a plain LDI.
        bare->base.flags |= FIB_LDI_FLAG_RECURSIVE;
        EXPECT_EQ(resolve(g.leaf(bare), &err, nullptr, 1), &a->base);
        EXPECT_EQ(lba_.pbts, 0u);
        // The srte flag comes from the LDI's path list.
        fib_loadinfo_st *srte = g.ldi({&a->base});
        // The leaf has no path list of its own, so the flag is seen only if the walk looks at the
        // LDI's.
        srte->pl = g.path_list({&a->base}, FIB_PL_FLAG_SRTE);
        EXPECT_EQ(resolve(g.leaf(srte), &err), &a->base);
        EXPECT_EQ(lba_.srte, 1u);
    });
}

TEST_F(LdiResolve, OffsetPastTheBucketsIsFolded) {
    run([&](LdiDb &g) {
        fib_nh_base_st *n[5];
        for (uint32_t i = 0; i < 5; ++i) {
            n[i] = g.nh(i + 1);
        }
        fib_loadinfo_st *ldi = g.ldi({&n[0]->base, &n[1]->base, &n[2]->base, &n[3]->base, &n[4]->base});
        // The entry starts at bucket 3 and counts 4, but the LDI has only 5 buckets, 0 to 4.
        // Answer 1 gives bucket 4, which exists. Answer 3 gives 6, which does not, and is folded
        // by the entry's count: 6 % 4 = 2. Folding by the LDI's 5 buckets would give 1 instead.
        g.pbts(ldi, {{3, 4, true, 3, {2}}});
        zerkno err = 0;
        LbaScript s({1, 3});
        EXPECT_EQ(resolve(g.leaf(ldi), &err, nullptr, 2), &n[4]->base);  // 1 + 3 fits
        EXPECT_EQ(resolve(g.leaf(ldi), &err, nullptr, 2), &n[2]->base);  // (3 + 3) % 4
        EXPECT_EQ(err, 0u);
    });
}

// Damages one graph step by step. The error tells the cases apart: a missing bucket or array is
// kIncons, while a bucket whose entry has no child is kInval.
TEST_F(LdiResolve, BadBucketsAreInconsistencies) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1);
        fib_loadinfo_st *ldi = g.ldi({&a->base, &a->base});
        zerkno err = 0;
        {
            // A platform hash that answers past the buckets: an error, never "no element, 0".
            LbaScript s({9});
            EXPECT_EQ(resolve(g.leaf(ldi), &err), nullptr);
            EXPECT_EQ(err, kIncons);
        }
        // The first answer takes the nulled bucket 1, the second takes bucket 0, whose entry has
        // lost its child by then.
        LbaScript s({1, 0});
        ldi->nh_array->buckets[1] = nullptr;
        EXPECT_EQ(resolve(g.leaf(ldi), &err), nullptr);
        EXPECT_EQ(err, kIncons);
        fib_ldi_nh_entries(ldi->nh_array)[0].child = nullptr;
        EXPECT_EQ(resolve(g.leaf(ldi), &err), nullptr);
        EXPECT_EQ(err, kInval);
        // Without a next-hop array there is no bucket to take.
        ldi->nh_array = nullptr;
        EXPECT_EQ(resolve(g.leaf(ldi), &err), nullptr);
        EXPECT_EQ(err, kIncons);
    });
}

TEST_F(LdiResolve, HashModes) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1), *b = g.nh(2);
        fib_leaf_st *leaf = g.leaf(g.ldi({&a->base, &b->base}));
        zerkno err = 0;
        LbaScript s({1, 1});
        // The library is called directly in this test, because resolve() would initialise lba_
        // again and lose the hash modes.
        fib_lba_info_init(&lba_);
        lba_.hash_mode[0] = 1;
        lba_.hash_mode[1] = 1;  // m1 with m2: bucket 0 unhashed
        // The script holds a 1, so a walk that hashed would end at b. Getting a with no call
        // counted shows that bucket 0 was taken outright.
        EXPECT_EQ(fib_ldi_cl_lookup_fwd_elem(0, leaf, kSrc, kDst, 0, &lba_, 0, nullptr, nullptr, &err),
                  &a->base);
        EXPECT_EQ(LbaScript::calls(), 0u);
        lba_.hash_mode[1] = 0;  // m1 alone: hashed
        EXPECT_EQ(fib_ldi_cl_lookup_fwd_elem(0, leaf, kSrc, kDst, 0, &lba_, 0, nullptr, nullptr, &err),
                  &b->base);
        EXPECT_EQ(LbaScript::calls(), 1u);
    });
}

// The results have room for 16 extension levels. The limit applies to what is recorded, not to the
// length of the chain.
TEST_F(LdiResolve, SeventeenRecordedLevelsOverflow) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1);
        fib_lbl_ext_st *lspa = g.label_ext(FIB_DATA_TYPE_LSPA, 1);
        fib_leaf_st *top = g.recursive(17, &a->base, 16, lspa);
        LbaScript s({});
        zerkno err = 0;
        EXPECT_EQ(resolve(top, &err), &a->base);  // 17 LDIs resolve when nothing is recorded
        EXPECT_EQ(err, 0u);
        fib_ldi_walk_results_st res{};
        // With results given, the levels of the same chain are recorded. The seventeenth finds no
        // room, so the walk fails with the first 16 left in place.
        EXPECT_EQ(resolve(top, &err, &res), nullptr);
        EXPECT_EQ(err, kInval);
        EXPECT_EQ(res.levels, 16u);
        // 16 levels fit, and an extension with too few entries is inconsistent.
        fib_leaf_st *sixteen = g.recursive(16, &a->base, -1, lspa);
        // The results come straight from the failed walk. A count of 16 again shows that each walk
        // starts its own count, and last_level is 15 because levels are numbered from 0.
        EXPECT_EQ(resolve(sixteen, &err, &res), &a->base);
        EXPECT_EQ(res.levels, 16u);
        EXPECT_EQ(res.last_level, 15);
        // The levels share this one extension, so even path index 0 is now past its end.
        lspa->count = 0;
        EXPECT_EQ(resolve(sixteen, &err, &res), nullptr);
        EXPECT_EQ(err, kIncons);
    });
}

// Adds extensions from the lowest priority up: the next-hop array's, then the path list's, then
// the leaf's. The earlier ones stay in place, so each step shows that the new one wins.
TEST_F(LdiResolve, ExtensionSourcesByPriority) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1), *b = g.nh(2);
        fib_lbl_ext_st *leaf_ext = g.label_ext(FIB_DATA_TYPE_SR6A, 2);
        fib_lbl_ext_st *pl_ext = g.label_ext(FIB_DATA_TYPE_LSPA, 2);
        fib_lbl_ext_st *arr_ext = g.label_ext(FIB_DATA_TYPE_LSPA, 2);
        fib_loadinfo_st *ldi = g.ldi({&a->base, &b->base});
        ldi->nh_array->ext = &arr_ext->base;
        // Entry 1 gets a path index and an extension index that differ, which shows which one was
        // used: the array's extension is indexed by ext_index, giving 1, and the path list's by
        // path_index, giving 0.
        fib_ldi_nh_entries(ldi->nh_array)[1].path_index = 0;
        fib_ldi_nh_entries(ldi->nh_array)[1].ext_index = 1;
        fib_path_list_st *pl = g.path_list({&a->base, &b->base});
        fib_leaf_st *leaf = g.leaf(ldi, 0, pl);
        fib_ldi_walk_results_st res{};
        zerkno err = 0;
        LbaScript s({1, 1, 1});
        EXPECT_EQ(resolve(leaf, &err, &res), &b->base);
        EXPECT_EQ(res.ext[0], &arr_ext->base);  // nothing on leaf or path list: the array's
        EXPECT_EQ(res.path_index[0], 1);
        pl->fpl_ext = pl_ext;
        EXPECT_EQ(resolve(leaf, &err, &res), &b->base);
        EXPECT_EQ(res.ext[0], &pl_ext->base);
        EXPECT_EQ(res.path_index[0], 0);  // the path index
        leaf->lbl_ext = leaf_ext;
        EXPECT_EQ(resolve(leaf, &err, &res), &b->base);
        EXPECT_EQ(res.ext[0], &leaf_ext->base);
    });
}

// The walk takes the protected path in both calls and returns the same element; only the reported
// path index changes once the protection is active.
TEST_F(LdiResolve, ActiveProtectionTakesTheRemappedPathIndex) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1);
        fib_base_st *frr = g.object(FIB_DATA_TYPE_FRR_NHINFO, 256);
        fib_base_st *prot = g.object(FIB_DATA_TYPE_FRR_NHINFO, 256);
        // Plants a pointer to the second object at byte 200 of the first. The copy of 8 bytes
        // relies on 64-bit pointers.
        std::memcpy(reinterpret_cast<uint8_t *>(frr) + 200, &prot, 8);
        fib_path_list_st *pl = g.path_list({&a->base, frr}, FIB_PL_FLAG_HAS_PROTECTED);
        // Paths lie one after another, fpl_per_path_size bytes apart, so this is path 1. Its
        // remapped index of 0 is what the results should show under active protection.
        reinterpret_cast<fib_path_base_st *>(pl->fpl_paths + pl->fpl_per_path_size)->remapped_index = 0;
        fib_loadinfo_st *ldi = g.ldi({&a->base, frr});
        ldi->pl = pl;
        fib_leaf_st *leaf = g.leaf(ldi, 0, pl);
        leaf->lbl_ext = g.label_ext(FIB_DATA_TYPE_LSPA, 2);
        fib_ldi_walk_results_st res{};
        zerkno err = 0;
        LbaScript s({1, 1});
        EXPECT_EQ(resolve(leaf, &err, &res), frr);  // protection not active: index kept
        EXPECT_EQ(res.path_index[0], 1);
        EXPECT_EQ(res.last_path_index, 1);
        // This flag on the linked object makes the protection active. From here path 1 is reported
        // as 0, for the extension and as the last path, while first_path_index stays 1.
        prot->flags = 0x20;
        EXPECT_EQ(resolve(leaf, &err, &res), frr);
        EXPECT_EQ(res.path_index[0], 0);
        EXPECT_EQ(res.last_path_index, 0);
        EXPECT_EQ(res.first_path_index, 1);  // the slot's own index
    });
}

TEST_F(LdiResolve, TunnelEndpointFillsTheOuterHeader) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1), *b = g.nh(2);
        const uint8_t *tdst = g.bytes({192, 0, 2, 9});
        // The address takes the first four bytes; the rest of the 16 are zero.
        const uint8_t tsrc[16] = {192, 0, 2, 1};
        fib_leaf_st *under = g.leaf(g.ldi({&a->base, &b->base}));
        // The endpoint is resolved through the leaf `under`, where the walk continues after the
        // encapsulation. The 3 is its number of encapsulation entries.
        fib_tunnel_endpoint_st *te = g.tunnel_endpoint(g.rnh(FIB_PROTOCOL_IPV4, tdst, under), tsrc, 3);
        fib_leaf_st *leaf = g.leaf(g.ldi({&te->base}, 1, FIB_LDI_FLAG_RECURSIVE));
        fib_ldi_walk_results_st res{};
        zerkno err = 0;
        LbaScript s({0, 2, 1});  // top bucket, encapsulation entry, bucket below
        EXPECT_EQ(resolve(leaf, &err, &res), &b->base);
        EXPECT_EQ(err, 0u);
        // Entries are 80 bytes apart, so hash answer 2 leads to byte 160.
        EXPECT_EQ(res.fldi_tep_enc, te->encap_entries + 2 * 80);
        EXPECT_EQ(lba_.tunnel_info_present, 1u);
        EXPECT_EQ(lba_.tunnel.src_add, 2);
        EXPECT_EQ(lba_.tunnel.ip_proto, 115);
        EXPECT_EQ(lba_.tunnel.link_type, FIB_PROTOCOL_IPV4);
        // Pointers are compared, not bytes: the outer addresses are references into the graph's
        // objects, which must live as long as lba_ is in use.
        EXPECT_EQ(lba_.tunnel.dst, tdst);
        EXPECT_EQ(lba_.tunnel.src, te->src_obj + 28);
        EXPECT_EQ(lba_.tunnel.u.words, te->encap);

        // One entry: taken without hashing.
        te->encap_count = 1;
        // Two answers instead of three: the top bucket and the bucket below, with none for the
        // single encapsulation entry.
        LbaScript::push({0, 0});
        EXPECT_EQ(resolve(leaf, &err, &res), &a->base);
        EXPECT_EQ(res.fldi_tep_enc, te->encap_entries);
        // Not resolving through a leaf: the walk ends without an element, err 0.
        te->base.flags = 0;
        LbaScript::push({0});
        // A null element with err 0 is a valid outcome, so a caller has to test the pointer as
        // well as the error.
        EXPECT_EQ(resolve(leaf, &err, &res), nullptr);
        EXPECT_EQ(err, 0u);
    });
}

TEST_F(LdiResolve, LispRlocsEncapsulateOnce) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1);
        const uint8_t *src4 = g.bytes({198, 51, 100, 1});
        const uint8_t *dst4 = g.bytes({198, 51, 100, 2});
        fib_leaf_st *under = g.leaf(g.ldi({&a->base}));
        fib_lisp_rloc_st *rloc =
            g.lisp_rloc(g.rnh(FIB_PROTOCOL_IPV4, dst4, under), FIB_PROTOCOL_IPV4, src4, dst4);
        fib_leaf_st *leaf = g.leaf(g.ldi({&rloc->base}, 1, FIB_LDI_FLAG_RECURSIVE));
        fib_ldi_walk_results_st res{};
        zerkno err = 0;
        // The answers go to the top bucket, then the UDP source port, then the bucket below. The
        // port is stored in the RLOC as well as in lba_, so resolving a flow writes to a shared
        // object.
        LbaScript s({0, 0x1234, 0});
        EXPECT_EQ(resolve(leaf, &err, &res), &a->base);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(res.lisp_encap, rloc->encap_data);
        EXPECT_EQ(LbaScript::last_max(), 1u);
        EXPECT_EQ(rloc->src_port, 0x1234);
        EXPECT_EQ(lba_.tunnel.u.src_port, 0x1234);
        // 4341 is the UDP port of LISP data packets, and IP protocol 17 is UDP.
        EXPECT_EQ(lba_.tunnel.dst_port, 4341);
        EXPECT_EQ(lba_.tunnel.ip_proto, 17);
        EXPECT_EQ(lba_.tunnel.src, src4);
        EXPECT_EQ(lba_.tunnel.dst, dst4);
        EXPECT_EQ(lba_.tunnel_info_present, 1u);

        // An IPv4-mapped IPv6 RLOC gives the IPv4 addresses inside.
        const uint8_t *src6 = g.bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 198, 51, 100, 1});
        const uint8_t *dst6 = g.bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 198, 51, 100, 2});
        fib_lisp_rloc_st *mapped =
            g.lisp_rloc(g.rnh(FIB_PROTOCOL_IPV6, dst6, under), FIB_PROTOCOL_IPV6, src6, dst6);
        LbaScript::push({0, 7, 0});
        EXPECT_EQ(resolve(g.leaf(g.ldi({&mapped->base}, 1, FIB_LDI_FLAG_RECURSIVE)), &err, &res), &a->base);
        // The mapped form is ten zero bytes and two of 0xff before the IPv4 address, so that
        // address starts at byte 12. The link type becomes IPv4 too, although the RLOC was made as
        // IPv6.
        EXPECT_EQ(lba_.tunnel.src, src6 + 12);
        EXPECT_EQ(lba_.tunnel.dst, dst6 + 12);
        EXPECT_EQ(lba_.tunnel.link_type, FIB_PROTOCOL_IPV4);

        // A second RLOC under the first: encapsulation happens at most once.
        fib_leaf_st *second = g.leaf(g.ldi({&rloc->base}, 1, FIB_LDI_FLAG_RECURSIVE));
        fib_lisp_rloc_st *outer =
            g.lisp_rloc(g.rnh(FIB_PROTOCOL_IPV4, dst4, second), FIB_PROTOCOL_IPV4, src4, dst4);
        // The full path would use five answers: top bucket, outer port, bucket, inner port, last
        // bucket.
        LbaScript::push({0, 1, 0, 1, 0});
        EXPECT_EQ(resolve(g.leaf(g.ldi({&outer->base}, 3, FIB_LDI_FLAG_RECURSIVE)), &err, &res), nullptr);
        EXPECT_EQ(err, kInval);
        // Without results the walk does not count encapsulations.
        LbaScript fresh({0, 1, 0, 1, 0});
        EXPECT_EQ(resolve(g.leaf(g.ldi({&outer->base}, 3, FIB_LDI_FLAG_RECURSIVE)), &err), &a->base);
    });
}

// Shows how the endpoint's kind and encapsulation type decide where an ENCAP leads: on through its
// target leaf, to the endpoint's back object, or to an error.
TEST_F(LdiResolve, EncapsulationKindsAndTypes) {
    struct Case {
        uint8_t kind;
        uint32_t type;
        int expect;  // 0 the target's next hop, 1 the back object, 2 err 22
    };
    // Type 10 goes on to the target for kinds 0, 1 and 2. Types 2 and 6 give the back object for
    // kind 0, but type 2 with kind 1 is refused, as is type 3 with kind 0.
    const Case cases[] = {{1, 10, 0}, {2, 10, 0}, {1, 2, 2}, {0, 2, 1}, {0, 6, 1}, {0, 10, 0}, {0, 3, 2}};
    for (const Case &c : cases) {
        // The braces turn the uint8_t into an int, so that it prints as a number and not as a
        // character.
        SCOPED_TRACE(testing::Message() << "kind " << int{c.kind} << " type " << c.type);
        run([&](LdiDb &g) {
            fib_nh_base_st *a = g.nh(1), *back = g.nh(2);
            auto *tep = reinterpret_cast<fib_tep_st *>(g.object(FIB_DATA_TYPE_TEP, sizeof(fib_tep_st)));
            tep->type_kind = static_cast<uint8_t>(c.kind << 3);
            tep->encap_type = c.type;
            tep->ext.back_obj = &back->base;
            auto *enc = reinterpret_cast<fib_encap_st *>(g.object(FIB_DATA_TYPE_ENCAP, 96));
            // The ENCAP points at the base object inside the endpoint's ext part, not at the start
            // of the endpoint, while the kind and type are read from the endpoint itself.
            enc->tep = &tep->ext.base;
            enc->target = &g.leaf(g.ldi({&a->base}))->base;
            fib_leaf_st *leaf = g.leaf(g.ldi({&enc->base}, 1, FIB_LDI_FLAG_RECURSIVE));
            zerkno err = 0;
            // The second answer is needed only when the walk goes on to the target's LDI.
            LbaScript s({0, 0});
            fib_base_st *got = resolve(leaf, &err);
            if (c.expect == 2) {
                EXPECT_EQ(got, nullptr);
                EXPECT_EQ(err, kInval);
            } else {
                EXPECT_EQ(got, c.expect == 0 ? &a->base : &back->base);
                EXPECT_EQ(err, 0u);
            }
        });
    }
}

TEST_F(LdiResolve, HashFrontEnd) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1);
        fib_loadinfo_st *ldi = g.ldi({&a->base});
        fib_leaf_st *leaf = g.leaf(ldi);
        fib_lba_info_st lba{};
        zerkno err = 0;
        LbaScript s({3, 4});
        // A refused call returns 0, which is also a valid bucket, so the caller must look at err
        // before using the result.
        EXPECT_EQ(fib_ldi_cl_hash(3, kSrc, kDst, nullptr, 0, &lba, 8, 0, 0, &err), 0u);
        EXPECT_EQ(err, kIncons);
        fib_ldi_hash_ctx_st ctx{};
        ctx.parent = ldi;
        ctx.child = a;
        // An unexpected type on the child is refused as well; the type is put back before the
        // child is replaced by the leaf.
        a->base.fb_type = 101;
        EXPECT_EQ(fib_ldi_cl_hash(0, kSrc, kDst, &ctx, 0, &lba, 8, 0, 0, &err), 0u);
        EXPECT_EQ(err, kIncons);
        a->base.fb_type = FIB_DATA_TYPE_NHINFO;
        ctx.child = leaf;
        EXPECT_EQ(fib_ldi_cl_hash(0, kSrc, kDst, &ctx, 0, &lba, 8, 0, 0, &err), 3u);
        EXPECT_EQ(err, 0u);
        // The context was zeroed and given only parent and child, so these values were filled in
        // by the call.
        EXPECT_EQ(ctx.pkt_proto_id, 12u);
        EXPECT_EQ(ctx.child_type, uint32_t{FIB_DATA_TYPE_LEAF});
        EXPECT_EQ(ctx.first_obj, leaf);
        EXPECT_EQ(LbaScript::calls(), 1u);  // the refused calls never reached the platform
    });
}

// Adds the pieces one at a time: no LSPA, an LSPA without its entry, a complete entry, and an
// interface list.
TEST_F(LdiResolve, PseudowireHeadEnd) {
    run([&](LdiDb &g) {
        fib_nh_base_st *a = g.nh(1);
        fib_loadinfo_st *ldi = g.ldi({&a->base});
        fib_leaf_st *leaf = g.leaf(ldi);
        fib_lba_info_st lba{};
        EXPECT_EQ(fib_ldi_pwhe_get_lba_info(2, leaf, &lba), kIncons);  // no LSPA
        EXPECT_FALSE(fib_ldi_is_pwhe_imposition(leaf));
        fib_lbl_ext_st *lspa = g.label_ext(FIB_DATA_TYPE_LSPA, 1);
        leaf->lbl_ext = lspa;
        // The count says one entry but the entry itself is not there, so the count alone is not
        // enough.
        EXPECT_EQ(fib_ldi_pwhe_get_lba_info(2, leaf, &lba), kIncons);  // an LSPA without its entry
        EXPECT_FALSE(fib_ldi_is_pwhe_imposition(leaf));
        // The pseudowire's label and kind are read from the LSPA's first entry.
        auto *first = reinterpret_cast<uint8_t *>(g.object(FIB_DATA_TYPE_LABEL_INFO, 64));
        const uint32_t label = 16001;
        std::memcpy(first + 24, &label, 4);
        first[17] = 14 << 1;
        // Copies the pointer itself, not the object: entry_data holds pointers to label entries.
        std::memcpy(lspa->entry_data, &first, sizeof first);
        EXPECT_TRUE(fib_ldi_is_pwhe_imposition(leaf));
        EXPECT_EQ(fib_ldi_pwhe_get_lba_info(2, leaf, &lba), 0u);
        EXPECT_EQ(lba.pw_label, label);
        EXPECT_EQ(lba.pw_protocol, 2u);
        // An interface list present: the list's interface-list object gives the id.
        auto *il =
            reinterpret_cast<fib_intf_list_st *>(g.object(FIB_DATA_TYPE_INTF_LIST, sizeof(fib_intf_list_st)));
        il->id = 77;
        ldi->base.flags |= FIB_LDI_FLAG_INTF_LIST_PRESENT;
        ldi->pl = g.path_list({&il->base});
        // The walk recognises the interface list by the type of its path, so the type has to be
        // set besides the object.
        reinterpret_cast<fib_path_base_st *>(ldi->pl->fpl_paths)->fpb_type = FIB_PATH_TYPE_INTF_LIST;
        EXPECT_EQ(fib_ldi_pwhe_get_lba_info(2, leaf, &lba), 0u);
        EXPECT_EQ(lba.pw_intf_list_id, 77u);
        reinterpret_cast<fib_path_base_st *>(ldi->pl->fpl_paths)->fpb_type = 0;
        // The LDI still claims an interface list, but no path of that type is left. That ends in
        // an assertion, not in kIncons.
        EXPECT_DEATH(fib_ldi_pwhe_get_lba_info(2, leaf, &lba), "FIB_PATH_TYPE_INTF_LIST");
    });
}

// Goes through the cases where the next hop is returned unchanged, each differing from the
// substituting case in one respect, and ends with the substitution itself.
TEST_F(LdiResolve, NeedsIpNextHop) {
    // 0x100001 stands for "no label": it is the value the initialisers put in the label slots. In
    // the second array a real label, 16, follows it.
    const uint32_t none[1] = {0x100001};
    const uint32_t imposed[2] = {0x100001, 16};
    run([&](LdiDb &g) {
        db_.forwarding_stages(2);  // two stages: always the input
        fib_nh_base_st *mpls = g.nh(5, (2u << 7) | (1u << 3));
        EXPECT_EQ(fib_ldi_cl_lookup_needs_ip_nh(nullptr, 1, none, mpls), mpls);
    });
    run([&](LdiDb &g) {
        db_.forwarding_stages(1);
        fib_nh_base_st *mpls = g.nh(5, (2u << 7) | (1u << 3));
        fib_nh_base_st *ip = g.nh(5, 1u << 3);
        EXPECT_EQ(fib_ldi_cl_lookup_needs_ip_nh(nullptr, 2, imposed, mpls), mpls);  // a label imposed
        EXPECT_EQ(fib_ldi_cl_lookup_needs_ip_nh(nullptr, 1, none, ip), ip);         // not an MPLS link
        // Set for this check only and cleared below, since it would hide the two checks that
        // follow.
        mpls->base.flags = 0x40;                                                    // incomplete
        EXPECT_EQ(fib_ldi_cl_lookup_needs_ip_nh(nullptr, 1, none, mpls), mpls);
        // In an MPLS header word the label is the top 20 bits, here 1, and the end-of-stack bit is
        // the lowest bit of the third byte, here clear. More labels follow, so the packet does not
        // become plain IP.
        const uint8_t key[4] = {0, 0, 0x10, 0};  // no end-of-stack bit
        const fib_prefix_st pfx{FIB_PROTOCOL_MPLS, 20, 0, key};
        mpls->base.flags = 0;
        EXPECT_EQ(fib_ldi_cl_lookup_needs_ip_nh(&pfx, 1, none, mpls), mpls);
        // Substituted: by the IP next hop of the same address and interface, none here.
        EXPECT_EQ(fib_ldi_cl_lookup_needs_ip_nh(nullptr, 1, none, mpls), nullptr);
    });
}

// The LDI's child is the endpoint itself, with no ENCAP between. The walk replaces it with the
// back object.
TEST_F(LdiResolve, TepChildTurnsIntoItsForwardingElement) {
    run([&](LdiDb &g) {
        fib_nh_base_st *back = g.nh(2);
        auto *tep = reinterpret_cast<fib_tep_st *>(g.object(FIB_DATA_TYPE_TEP, sizeof(fib_tep_st)));
        tep->encap_type = FIB_TEP_ENCAP_GRE;
        tep->ext.back_obj = &back->base;
        fib_leaf_st *leaf = g.leaf(g.ldi({&tep->ext.base}, 1, FIB_LDI_FLAG_RECURSIVE));
        zerkno err = 0;
        LbaScript s({0});
        EXPECT_EQ(resolve(leaf, &err), &back->base);
        EXPECT_EQ(err, 0u);
        // Only the type changes. The same object is now returned as it stands, so the type alone
        // decides whether it is replaced.
        tep->ext.base.fb_type = FIB_DATA_TYPE_ENCAP_ID;  // not a TEP any more: an element
        EXPECT_EQ(resolve(leaf, &err), &tep->ext.base);
    });
}

// Needs no graph and so runs in the parent, without run().
TEST_F(LdiResolve, Initialisers) {
    fib_lookup_param_st param;
    // Filled with a nonzero pattern so that a field the initialiser misses would not pass for
    // zero.
    std::memset(&param, 0x5a, sizeof param);
    EXPECT_EQ(fib_lookup_param_init(&param), 0u);
    EXPECT_EQ(param.flp_table, nullptr);
    const fib_lba_info_st &lba = param.flp_lb_args.info;
    EXPECT_EQ(lba.label_stack_set, 1u);
    for (uint32_t label : lba.labels) {
        EXPECT_EQ(label, 0x100001u);
    }
    EXPECT_EQ(lba.pbts, 0u);
    EXPECT_EQ(param.flp_lb_args.tuple.flt_router_id, 0u);
    fib_lb_label_stack_st stack{};
    EXPECT_EQ(fib_lb_label_stack_init(&stack), 0u);
    // An empty stack counts 1, not 0: it is one slot holding the "no label" value.
    EXPECT_EQ(stack.count, 1u);
    EXPECT_EQ(stack.labels[13], 0x100001u);
}

// Packet threads resolve at once: nothing shared is written but the RLOC's source port.
TEST_F(LdiResolve, ThreadsResolveConcurrently) {
    run([&](LdiDb &g) {
        std::vector<fib_nh_base_st *> nh;
        for (uint32_t i = 0; i < 8; ++i) {
            nh.push_back(g.nh(i + 1));
        }
        // Both branches of the top LDI end in this leaf, one directly and one through the RLOC, so
        // the threads also meet in the RLOC's source port.
        fib_leaf_st *low = g.leaf(g.ldi({&nh[0]->base, &nh[1]->base, &nh[2]->base, &nh[3]->base, &nh[4]->base,
                                         &nh[5]->base, &nh[6]->base, &nh[7]->base}));
        const uint8_t *addr = g.bytes({198, 51, 100, 2});
        fib_lisp_rloc_st *rloc = g.lisp_rloc(g.rnh(0, addr, low), 0, addr, addr);
        fib_leaf_st *top = g.leaf(g.ldi({&low->base, &rloc->base}, 2, FIB_LDI_FLAG_RECURSIVE));
        const fib_platform_lba_fn saved = fib_plat_funcs.fpf_lba_funcp;
        // The script is shared state and cannot serve several threads. The function put in its
        // place must give the same answer for the same flow, or the comparisons below would fail.
        fib_plat_funcs.fpf_lba_funcp = fib::testing::lba_mix;
        // Each thread has its own load-balancing info, results, error and output vector. The graph
        // is what they share.
        auto work = [&](std::vector<fib_base_st *> *out) {
            for (uint32_t f = 0; f < 2000; ++f) {
                // The flow number goes into the last two bytes: flow 300 is 10.1.1.44.
                const uint8_t dst[4] = {10, 1, static_cast<uint8_t>(f >> 8), static_cast<uint8_t>(f)};
                fib_lba_info_st lba;
                fib_lba_info_init(&lba);
                fib_ldi_walk_results_st res{};
                zerkno err = 0;
                out->push_back(
                    fib_ldi_cl_lookup_fwd_elem(0, top, kSrc, dst, 0, &lba, 0, nullptr, &res, &err));
                EXPECT_EQ(err, 0u);
            }
        };
        std::vector<fib_base_st *> first, second, alone;
        std::thread t1(work, &first), t2(work, &second);
        t1.join();
        t2.join();
        // Runs after both joins, as the single-threaded reference. Results are pushed in flow
        // order, so equal vectors mean that every flow reached the same element.
        work(&alone);
        fib_plat_funcs.fpf_lba_funcp = saved;
        EXPECT_EQ(first, alone);
        EXPECT_EQ(second, alone);
    });
}

}  // namespace
