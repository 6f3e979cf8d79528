// The trie front end and the Patricia trie against the fixture that plays the FIB manager:
// loading by name, the outcomes of missing factories, roots and slots, timing, the walks, and
// tries built by one process and read by another.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fib_client.h"
#include "fib_debug.h"
#include "fib_gtrie.h"
#include "fibdb/fibdb.h"
#include "fibdb/in_child.h"
#include "plat/pagebay.h"
#include "plat/radix.h"
#include "plat/testing.h"
#include "plat/testing_dl.h"
#include "plat/testing_shm.h"

namespace {

using fib::testing::FibDb;
using fib::testing::in_child;
using fib::testing::radix_of;

// Trie id 9 gets an init slot that answers no root and code 12; the init reports it.
void init_failing_with_12(fib_gtrie_init_params_st *params, fib_gtrie_handle_st *fresh) {
    fib_gtrie_factory_st_array[9].init = [](const fib_gtrie_init_params_st *, zerkno *e) {
        *e = 12;
        return static_cast<fib_gtrie_root_st *>(nullptr);
    };
    params->gtrie_id = 9;
    EXPECT_EQ(fib_gtrie_init(params, fresh), 12u);
}

struct Key {
    uint8_t bytes[16] = {};
    uint32_t bits = 0;
};

Key v4(uint32_t addr, uint32_t bits) {
    Key k;
    for (int i = 0; i < 4; ++i) {
        k.bytes[i] = static_cast<uint8_t>(addr >> (24 - 8 * i));
    }
    k.bits = bits;
    return k;
}

uint32_t tag_of(const fib_gtrie_leaf_st *leaf) {
    uint32_t tag = 0;
    std::memcpy(&tag, leaf, sizeof tag);
    return tag;
}

// The Patricia record of a leaf as every process sees it: the leaf's 48-byte header (its node
// at offset 8).
rt_node_t *node_of(const fib_gtrie_leaf_st *leaf) {
    rt_node_t *node = nullptr;
    std::memcpy(&node, reinterpret_cast<const uint8_t *>(leaf) - 48 + 8, sizeof node);
    return node;
}

class GtrieDb : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    // Every scenario runs in a process of its own: loaded libraries and timing are per process.
    void run(const std::function<void()> &scenario) {
        in_child([&] {
            ASSERT_EQ(db_.enable_tries(), 0u);
            fib_gtrie_set_fib_running();
            scenario();
        });
    }
    fib_gtrie_leaf_st *add(fib_gtrie_handle_st *h, const Key &k, uint32_t tag) {
        return db_.leaf(h, k.bytes, k.bits, tag);
    }
    void writer_with_reader();
    void churn(bool lock_free);
    FibDb db_{std::size_t{32} << 20};
};

TEST_F(GtrieDb, TheImplementationLibraryIsLoadedOnceByName) {
    run([&] {
        fib_gtrie_handle_st *h = db_.trie(0, 0, 32);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(plat::testing::dl_open_calls().empty());  // init calls the slot directly
        const Key k = v4(0x0a000000, 8);
        ASSERT_NE(add(h, k, 1), nullptr);
        zerkno err = 1;
        EXPECT_NE(fib_gtrie_lookup(h, k.bytes, &err), nullptr);
        const auto calls = plat::testing::dl_open_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "libfwdcore.dll");
        EXPECT_TRUE(calls[0].ok);
        EXPECT_EQ(calls[0].path, "libfwdcore.so.0");
    });
}

TEST_F(GtrieDb, AFailedLoadIsAFailureWhateverErrnoSaysAndIsRetried) {
    run([&] {
        fib_gtrie_handle_st *h = db_.trie(0, 0, 32);
        ASSERT_NE(h, nullptr);
        const Key k = v4(0x0a000001, 32);
        plat::testing::fail_call("_dlopen", 0, 0);  // the loader fails and leaves errno 0
        zerkno err = 0;
        EXPECT_EQ(fib_gtrie_lookup(h, k.bytes, &err), nullptr);
        EXPECT_EQ(err, 2u);
        ASSERT_NE(add(h, k, 7), nullptr);  // the next call loads
        EXPECT_EQ(tag_of(fib_gtrie_lookup(h, k.bytes, &err)), 7u);
        EXPECT_EQ(plat::testing::dl_open_calls().size(), 2u);
    });
}

TEST_F(GtrieDb, MissingFactoryRootOrSlot) {
    run([&] {
        fib_gtrie_handle_st *h = db_.trie(0, 0, 32);
        ASSERT_NE(h, nullptr);
        const Key k = v4(0x0a000000, 8);
        fib_gtrie_leaf_st *leaf = add(h, k, 1);
        ASSERT_NE(leaf, nullptr);
        const uint8_t *key = nullptr;
        uint32_t len = 0;
        zerkno err = 0;

        // The Patricia factory offers no modify, leaf_lock or get_stats.
        EXPECT_EQ(fib_gtrie_modify(h, leaf), 19u);
        EXPECT_EQ(fib_gtrie_leaf_lock(h, leaf), 19u);
        EXPECT_EQ(fib_gtrie_get_stats(h, nullptr), 19u);

        fib_gtrie_handle_st no_root = *h;
        no_root.root = nullptr;
        EXPECT_EQ(fib_gtrie_lookup(&no_root, k.bytes, &err), nullptr);
        EXPECT_EQ(err, 2u);
        EXPECT_EQ(fib_gtrie_modify(&no_root, leaf), 2u);
        EXPECT_EQ(fib_gtrie_get_key(&no_root, leaf, &key, &len), 0x4ff43e00u);
        EXPECT_EQ(fib_gtrie_less_specific(&no_root, leaf), nullptr);

        fib_gtrie_handle_st invalid = *h;
        invalid.gtrie_id = 9;
        fib_gtrie_factory_st_array[9].valid = 0;
        EXPECT_EQ(fib_gtrie_lookup(&invalid, k.bytes, &err), nullptr);
        EXPECT_EQ(err, 2u);
        EXPECT_EQ(fib_gtrie_insert(&invalid, leaf), 0xaff44600u);
        EXPECT_EQ(fib_gtrie_get_key(&invalid, leaf, &key, &len), 0xaff44600u);
        EXPECT_EQ(fib_gtrie_get_leaf_size(&invalid), 0u);
        EXPECT_EQ(fib_gtrie_insert(nullptr, leaf), 0xaff44600u);
        invalid.gtrie_id = 99;
        EXPECT_EQ(fib_gtrie_first_leaf(&invalid, k.bytes, 0, nullptr, &err), nullptr);
        EXPECT_EQ(err, 2u);

        // A null root from an init slot is a failure with the handle untouched.
        fib_gtrie_handle_st fresh{};
        fib_gtrie_init_params_st params{};
        init_failing_with_12(&params, &fresh);
        EXPECT_EQ(fresh.root, nullptr);
        fib_gtrie_factory_st_array[9].init = [](const fib_gtrie_init_params_st *, zerkno *) {
            return static_cast<fib_gtrie_root_st *>(nullptr);  // no root, no code
        };
        EXPECT_EQ(fib_gtrie_init(&params, &fresh), 0x4ff43e00u);
        fib_gtrie_factory_st_array[9].init = nullptr;
        EXPECT_EQ(fib_gtrie_init(&params, &fresh), 0x4ff43e00u);
    });
}

// The handle lives in shared memory: a root that another process damaged (wild, misaligned,
// inside another window, or naming the handle itself) is refused by every operation that
// follows it with 22, at once, and the trie behind a sound handle is untouched.
TEST_F(GtrieDb, ADamagedRootInAHandleIsRefusedByEveryOperation) {
    run([&] {
        alarm(10);  // a walk that follows the damage would hang or crash: either fails the child
        fib_gtrie_handle_st *h = db_.trie(0, 0, 32);
        ASSERT_NE(h, nullptr);
        const Key k = v4(0x0a000000, 8);
        fib_gtrie_leaf_st *in_tree = add(h, k, 1);
        ASSERT_NE(in_tree, nullptr);
        // A block of the IPv6 window filled with a pattern: mapped, aligned, not a root.
        auto *foreign = static_cast<uint8_t *>(db_.alloc(1, 256));
        ASSERT_NE(foreign, nullptr);
        std::memset(foreign, 0xa5, 256);
        auto *damaged = db_.alloc<fib_gtrie_handle_st>(0);
        ASSERT_NE(damaged, nullptr);
        plat::testing::ShmWindowInfo info;
        ASSERT_TRUE(plat::testing::shm_window_info(db_.window_id(0), &info));
        const auto at = [](uintptr_t a) { return reinterpret_cast<fib_gtrie_root_st *>(a); };
        const struct {
            const char *name;
            fib_gtrie_root_st *root;
        } cases[] = {
            {"wild", at(0x00007fff00001000ull)},
            {"low", at(0x10)},
            {"misaligned", at(reinterpret_cast<uintptr_t>(h->root) + 4)},
            {"foreign", at(reinterpret_cast<uintptr_t>(foreign))},
            {"self-referencing", at(reinterpret_cast<uintptr_t>(damaged))},
            {"running past the window's end", at(info.base + info.size - 64)},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            damaged->gtrie_id = 0;
            damaged->root = c.root;
            const auto start = std::chrono::steady_clock::now();
            zerkno err = 0;
            EXPECT_EQ(fib_gtrie_lookup(damaged, k.bytes, &err), nullptr);
            EXPECT_EQ(err, 22u);
            err = 0;
            EXPECT_EQ(fib_gtrie_exact_match(damaged, k.bytes, k.bits, &err), nullptr);
            EXPECT_EQ(err, 22u);
            err = 0;
            EXPECT_EQ(fib_gtrie_first_leaf(damaged, k.bytes, 0, nullptr, &err), nullptr);
            EXPECT_EQ(err, 22u);
            err = 0;
            EXPECT_EQ(fib_gtrie_next_leaf(damaged, in_tree, nullptr, &err), nullptr);
            EXPECT_EQ(err, 22u);
            EXPECT_EQ(fib_gtrie_less_specific(damaged, in_tree), nullptr);
            int visits = 0;
            EXPECT_EQ(fib_gtrie_walk_leaves_safe(damaged, [](fib_gtrie_leaf_st *, void *n) { ++*static_cast<int *>(n); },
                                                 &visits),
                      0u);
            fib_prefix_st all{0, 0, 0, k.bytes};
            EXPECT_EQ(fib_gtrie_walk_subtrie(damaged, &all, [](fib_gtrie_leaf_st *, void *n) { ++*static_cast<int *>(n); },
                                             &visits),
                      0u);
            EXPECT_EQ(visits, 0);
            err = 0;
            EXPECT_EQ(fib_gtrie_alloc_leaf(damaged, 16, &err), nullptr);
            EXPECT_EQ(err, 22u);
            zerkno e2 = 0;
            fib_gtrie_leaf_st *fresh = fib_gtrie_alloc_leaf(h, 16, &e2);
            ASSERT_NE(fresh, nullptr);
            const Key k2 = v4(0x0b000000, 8);
            ASSERT_EQ(fib_gtrie_init_leaf(h, fresh, k2.bytes, k2.bits), 0u);
            EXPECT_EQ(fib_gtrie_insert(damaged, fresh), 22u);
            EXPECT_EQ(fib_gtrie_remove(damaged, in_tree), 22u);
            EXPECT_EQ(fib_gtrie_leaf_free(damaged, fresh), 22u);
            fib_gtrie_init_params_st params{};
            params.window_id = db_.window_id(0);
            params.max_key_bits = 32;
            EXPECT_EQ(fib_gtrie_re_init(&params, damaged), 22u);
            fib_gtrie_cleanup(damaged);
            EXPECT_EQ(damaged->root, nullptr);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(ms, 1000.0);
            std::printf("damaged trie root (%s): every operation refused in %.3f ms\n", c.name, ms);
            std::fflush(stdout);
            // The trie behind the sound handle still has its leaf; the refused one is not in it.
            err = 0;
            EXPECT_EQ(fib_gtrie_exact_match(h, k.bytes, k.bits, &err), in_tree);
            EXPECT_EQ(fib_gtrie_exact_match(h, k2.bytes, k2.bits, &err), nullptr);
            EXPECT_EQ(plat::testing::rt_check(radix_of(h)), "");
        }
    });
}

TEST_F(GtrieDb, TheFibManagerTimesEveryOperationPerProtocol) {
    run([&] {
        plat::testing::set_process_name("fib_mgr");
        fib_dbg_evts_array[6].enabled = 1;
        EXPECT_EQ(fib_gtrie_module_init(nullptr), 0u);
        fib_gtrie_handle_st *h = db_.trie(0, 0, 32);
        fib_gtrie_handle_st *mpls = db_.trie(0, 14, 32);  // id 14: IPv4 window, MPLS statistics
        ASSERT_NE(h, nullptr);
        ASSERT_NE(mpls, nullptr);
        const auto *v4s = static_cast<fib_gtrie_timing_stats_st *>(db_.proto_root(0)->trie_timing);
        const auto *mps = static_cast<fib_gtrie_timing_stats_st *>(db_.proto_root(2)->trie_timing);
        const uint64_t failures = v4s->failures;

        const Key k = v4(0x0a000001, 32);
        zerkno err = 0;
        EXPECT_EQ(fib_gtrie_lookup(h, k.bytes, &err), nullptr);
        EXPECT_EQ(v4s->ops[2].count, 1u);
        EXPECT_EQ(v4s->failures, failures + 1);
        EXPECT_EQ(fib_gtrie_modify(h, nullptr), 19u);  // empty slot: refused before the timing
        ASSERT_NE(add(mpls, k, 1), nullptr);
        EXPECT_EQ(mps->ops[0].count, 1u);  // insert
        EXPECT_EQ(mps->ops[5].count, 1u);  // alloc_leaf
        EXPECT_EQ(v4s->ops[0].count, 0u);
        EXPECT_EQ(fib_gtrie_get_total_gtrie_time(),
                  v4s->total + mps->total +
                      static_cast<fib_gtrie_timing_stats_st *>(db_.proto_root(1)->trie_timing)->total);

        // A failing init records operation 16.
        fib_gtrie_handle_st fresh{};
        fib_gtrie_init_params_st params{};
        init_failing_with_12(&params, &fresh);
        EXPECT_EQ(v4s->ops[16].count, 1u);
    });
}

TEST_F(GtrieDb, RegistrationNeedsTheSharedCopy) {
    run([&] {
        EXPECT_EQ(fib_gtrie_rtree_register(3), 11u);  // not the FIB manager
        plat::testing::set_process_name("fib_mgr");
        ASSERT_EQ(fib_gtrie_module_init(nullptr), 0u);
        EXPECT_EQ(fib_gtrie_rtree_register(3), 0u);
        const auto *shared =
            static_cast<const fib_gtrie_shared_factories_st *>(db_.global_root()->trie_factories);
        EXPECT_EQ(shared->factories[3].gtrie_id, 3u);
        EXPECT_STREQ(shared->factories[3].library_name, "libfwdcore.dll");
        EXPECT_EQ(shared->factories[3].component_id, 0u);
        EXPECT_EQ(fib_gtrie_factory_st_array[3].component_id, 2333u);
        EXPECT_EQ(fib_gtrie_rtree_register(16), 0xaff44600u);
    });
}

TEST_F(GtrieDb, BackgroundFreeWithoutCallbackEndsTheProcess) {
    EXPECT_DEATH(
        {
            fib_bg_free = nullptr;
            fib_gtrie_background_free(12, &fib_bg_free);
        },
        "fib_bg_free");
}

// The radix library's prefix compare, as the subtrie walk and the tests use it.
TEST(GtrieKeyCompare, NonzeroExactlyWhenTheFirstBitsAgree) {
    struct Case {
        std::vector<uint8_t> a, b;
        uint32_t bits;
        bool agree;
    };
    const Case cases[] = {
        {{10, 1, 2, 3}, {10, 1, 2, 3}, 32, true},   // equal
        {{10, 0, 0, 0}, {10, 0, 0, 1}, 32, false},  // differ in the last bit of n
        {{10, 0, 0, 0}, {10, 0, 0, 1}, 31, true},   // ... which is past n - 1
        {{10, 0x80}, {10, 0xbf}, 10, true},         // n not a multiple of 8
        {{10, 0x80}, {10, 0xbf}, 11, false},        // the 11th bit differs
        {{0xf0}, {0xff}, 4, true},                  // bits past n are ignored
        {{0x00}, {0x80}, 1, false},                 // the first bit differs
        {{0x00}, {0xff}, 0, true},                  // n = 0: every key agrees
        {std::vector<uint8_t>(16, 0x20), std::vector<uint8_t>(16, 0x20), 128, true},
        {std::vector<uint8_t>(24, 0),
         [] {
             std::vector<uint8_t> v(24, 0);
             v[23] = 1;
             return v;
         }(),
         192, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(rn_key_cmp(c.a.data(), c.b.data(), c.bits) != 0, c.agree);
        EXPECT_EQ(rn_key_cmp(c.b.data(), c.a.data(), c.bits) != 0, c.agree);  // symmetric
    }
    EXPECT_NE(rn_key_cmp(nullptr, nullptr, 0), 0);
    const uint8_t k[4] = {10, 0, 0, 0};
    EXPECT_EQ(rn_key_cmp(k, nullptr, 8), 0);
}

// ---- Patricia ----

TEST_F(GtrieDb, PatriciaLongestExactAndPreorderOverThreeKeySpaces) {
    run([&] {
        struct Space {
            uint32_t slot, id, max_bits, width;
        };
        for (const Space s : {Space{0, 0, 32, 4}, Space{1, 1, 128, 16}, Space{2, 2, 21, 3}}) {
            SCOPED_TRACE(s.id);
            fib_gtrie_handle_st *h = db_.trie(s.slot, s.id, s.max_bits);
            ASSERT_NE(h, nullptr);
            Key def, a, b, c;
            def.bits = 0;
            a.bytes[0] = 0x0a, a.bits = 8;
            b.bytes[0] = 0x0a, b.bytes[1] = 0x80, b.bits = 9;
            c.bytes[0] = 0x0a, c.bytes[1] = 0x81, c.bits = s.max_bits;
            c.bytes[s.width - 1] |= 0x08;
            fib_gtrie_leaf_st *ld = add(h, def, 1);
            fib_gtrie_leaf_st *la = add(h, a, 2);
            fib_gtrie_leaf_st *lb = add(h, b, 3);
            fib_gtrie_leaf_st *lc = add(h, c, 4);
            ASSERT_TRUE(ld && la && lb && lc);

            zerkno err = 1;
            EXPECT_EQ(fib_gtrie_lookup(h, c.bytes, &err), lc);
            Key probe = c;
            probe.bytes[1] = 0x90;
            EXPECT_EQ(fib_gtrie_lookup(h, probe.bytes, &err), lb);
            probe.bytes[1] = 0x10;
            EXPECT_EQ(fib_gtrie_lookup(h, probe.bytes, &err), la);
            probe.bytes[0] = 0x0b;
            EXPECT_EQ(fib_gtrie_lookup(h, probe.bytes, &err), ld);
            EXPECT_EQ(fib_gtrie_exact_match(h, b.bytes, 9, &err), lb);
            EXPECT_EQ(fib_gtrie_exact_match(h, b.bytes, 10, &err), nullptr);
            EXPECT_EQ(err, 2u);
            EXPECT_EQ(fib_gtrie_less_specific(h, lc), lb);
            EXPECT_EQ(fib_gtrie_less_specific(h, la), ld);

            std::vector<uint32_t> order;
            for (fib_gtrie_leaf_st *l = fib_gtrie_first_leaf(h, def.bytes, 0, nullptr, &err); l != nullptr;
                 l = fib_gtrie_next_leaf(h, l, nullptr, &err)) {
                order.push_back(tag_of(l));
            }
            EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4}));
            ASSERT_EQ(db_.drop(h, ld), 0u);
            EXPECT_EQ(fib_gtrie_first_leaf(h, def.bytes, 0, nullptr, &err), la);  // first in preorder
            EXPECT_EQ(fib_gtrie_lookup(h, probe.bytes, &err), nullptr);
            EXPECT_EQ(err, 2u);

            fib_gtrie_leaf_key_st rec{};
            ASSERT_EQ(fib_gtrie_get_leaf_prefix(h, lb, &rec), 0u);
            EXPECT_EQ(rec.key_len, 9u);
            EXPECT_EQ(std::memcmp(rec.key, b.bytes, 2), 0);
        }
    });
}

TEST_F(GtrieDb, PatriciaRefusalsLeaveLeavesOutOfTheTree) {
    run([&] {
        fib_gtrie_handle_st *h = db_.trie(0, 0, 32);
        ASSERT_NE(h, nullptr);
        const Key k = v4(0x0a000000, 8);
        fib_gtrie_leaf_st *first = add(h, k, 1);
        ASSERT_NE(first, nullptr);
        zerkno err = 0;
        fib_gtrie_leaf_st *dup = fib_gtrie_alloc_leaf(h, 16, &err);
        ASSERT_NE(dup, nullptr);
        const uint8_t long_key[25] = {};
        EXPECT_EQ(fib_gtrie_init_leaf(h, dup, long_key, 193), 22u);
        EXPECT_EQ(fib_gtrie_init_leaf(h, dup, long_key, 192), 0u);
        ASSERT_EQ(fib_gtrie_init_leaf(h, dup, k.bytes, k.bits), 0u);
        EXPECT_EQ(fib_gtrie_insert(h, dup), 22u);    // the same key is in the tree
        EXPECT_EQ(fib_gtrie_remove(h, dup), 22u);    // it is not in the tree
        EXPECT_EQ(fib_gtrie_leaf_free(h, dup), 0u);  // and can be freed
        EXPECT_EQ(fib_gtrie_insert(h, first), 22u);  // inserting a leaf twice is refused
        EXPECT_EQ(fib_gtrie_lookup(h, k.bytes, &err), first);

        // A failing lock leaves the leaf out as well.
        fib_gtrie_leaf_st *other = fib_gtrie_alloc_leaf(h, 16, &err);
        const Key k2 = v4(0x0b000000, 8);
        ASSERT_EQ(fib_gtrie_init_leaf(h, other, k2.bytes, k2.bits), 0u);
        plat::testing::fail_call("pagebay_lock", 0, 0x41d6fa00u);
        EXPECT_NE(fib_gtrie_insert(h, other), 0u);
        EXPECT_EQ(fib_gtrie_insert(h, other), 0u);
        EXPECT_EQ(fib_gtrie_lookup(h, k2.bytes, &err), other);
    });
}

// A node the radix library does not find linked (damaged by a writer that died, say) is refused
// by the delete: the remove answers that code, the leaf keeps its node, and nothing the tree may
// still reach goes to the background free.
TEST_F(GtrieDb, ARefusedDeleteLeavesTheNodeLinkedAndUnfreed) {
    run([&] {
        fib_gtrie_handle_st *h = db_.trie(0, 0, 32);
        ASSERT_NE(h, nullptr);
        fib_gtrie_leaf_st *a = add(h, v4(0x0a000000, 8), 1);
        fib_gtrie_leaf_st *b = add(h, v4(0x0a010000, 16), 2);
        fib_gtrie_leaf_st *c = add(h, v4(0x0a010200, 24), 3);
        ASSERT_TRUE(a && b && c);
        rt_node_t *node = node_of(b);
        ASSERT_NE(node, nullptr);
        uint8_t library_bytes[24];
        std::memcpy(library_bytes, node, sizeof library_bytes);
        std::memset(node, 0, sizeof library_bytes);

        const std::size_t frees = FibDb::background_frees();
        EXPECT_EQ(fib_gtrie_remove(h, b), 22u);
        EXPECT_EQ(FibDb::background_frees(), frees);
        EXPECT_EQ(node_of(b), node);
        EXPECT_DEATH(fib_gtrie_leaf_free(h, b), "tl_ptr");  // still in the tree

        std::memcpy(node, library_bytes, sizeof library_bytes);
        EXPECT_EQ(plat::testing::rt_check(radix_of(h)), "");
        const Key probe = v4(0x0a010909, 32);
        zerkno err = 0;
        EXPECT_EQ(fib_gtrie_lookup(h, probe.bytes, &err), b);
        EXPECT_EQ(fib_gtrie_less_specific(h, c), b);
        ASSERT_EQ(db_.drop(h, b), 0u);                    // the repaired node goes the ordinary way
        EXPECT_GE(FibDb::background_frees(), frees + 2);  // node, leaf and a radix node no longer needed
        EXPECT_EQ(fib_gtrie_lookup(h, probe.bytes, &err), a);
        EXPECT_EQ(plat::testing::rt_check(radix_of(h)), "");
    });
}

// A writer killed after the tree let go of the node but before the links were cleared leaves a
// leaf that names a node out of the tree: the next remove finishes the job.
TEST_F(GtrieDb, ARemoveFinishesAnUnlinkThatADeadWriterLeftHalfDone) {
    run([&] {
        fib_gtrie_handle_st *h = db_.trie(0, 0, 32);
        ASSERT_NE(h, nullptr);
        fib_gtrie_leaf_st *a = add(h, v4(0x0a000000, 8), 1);
        fib_gtrie_leaf_st *b = add(h, v4(0x0a010000, 16), 2);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(rt_delete(node_of(b)), 0);  // the dead writer's tree change

        const std::size_t frees = FibDb::background_frees();
        EXPECT_EQ(fib_gtrie_remove(h, b), 0u);
        EXPECT_EQ(node_of(b), nullptr);
        EXPECT_GT(FibDb::background_frees(), frees);
        const Key probe = v4(0x0a010909, 32);
        zerkno err = 0;
        EXPECT_EQ(fib_gtrie_lookup(h, probe.bytes, &err), a);
        EXPECT_EQ(fib_gtrie_insert(h, b), 0u);  // the leaf can go back in
        EXPECT_EQ(fib_gtrie_lookup(h, probe.bytes, &err), b);
        EXPECT_EQ(plat::testing::rt_check(radix_of(h)), "");
    });
}

TEST_F(GtrieDb, FreeingALeafStillInTheTreeEndsTheProcess) {
    run([&] {
        fib_gtrie_handle_st *h = db_.trie(0, 0, 32);
        ASSERT_NE(h, nullptr);
        const Key k = v4(0x0a000000, 8);
        fib_gtrie_leaf_st *leaf = add(h, k, 1);
        ASSERT_NE(leaf, nullptr);
        EXPECT_DEATH(fib_gtrie_leaf_free(h, leaf), "tl_ptr");
    });
}

TEST_F(GtrieDb, PatriciaPoolsLiveInTheProtocolWindowAndStopAtSixteen) {
    run([&] {
        fib_gtrie_handle_st *h = db_.trie(0, 14, 32);  // id 14: IPv4 window
        ASSERT_NE(h, nullptr);
        const auto base = reinterpret_cast<uintptr_t>(db_.header(0));
        const auto in_v4 = [&](const void *p) {
            const auto a = reinterpret_cast<uintptr_t>(p);
            return a >= base && a < base + (std::size_t{32} << 20);
        };
        EXPECT_TRUE(in_v4(h->root));
        zerkno err = 0;
        for (uint32_t i = 0; i < 17; ++i) {  // 17 distinct small block sizes
            fib_gtrie_leaf_st *leaf = fib_gtrie_alloc_leaf(h, 4 * i, &err);
            ASSERT_NE(leaf, nullptr);
            EXPECT_TRUE(in_v4(leaf));
        }
        // Pools are named by protocol and block size (48-byte header + 4 * i).
        pagebay_pool_t pool = 0;
        EXPECT_EQ(pagebay_pool_get_id(db_.window_id(0), "patricia_auto_chunk-0-48", &pool), 0u);
        EXPECT_EQ(pagebay_pool_get_id(db_.window_id(0), "patricia_auto_chunk-0-108", &pool), 0u);
        EXPECT_NE(pagebay_pool_get_id(db_.window_id(0), "patricia_auto_chunk-0-112", &pool), 0u);
        EXPECT_NE(fib_gtrie_alloc_leaf(h, 4 * 17, &err), nullptr);  // the window allocator serves it
    });
}

// Two writers in turn (a FIB manager, then a restarted one) whose first small blocks differ in
// size: every pool found by name holds blocks of the size asked, so no two blocks overlap.
TEST_F(GtrieDb, PoolsFoundByNameInAnotherProcessHoldTheSizeAsked) {
    struct Block {
        uint64_t addr;
        uint64_t size;
    };
    constexpr uint32_t kPerSize = 50;
    constexpr uint32_t kSmall = 16, kLarge = 80;  // blocks of 64 and 128 bytes with the header
    auto *blocks = static_cast<Block *>(db_.alloc(FIB_SHM_COMMON, sizeof(Block) * 4 * kPerSize));
    ASSERT_NE(blocks, nullptr);
    const auto writer = [&](uint32_t first, uint32_t second, Block *out) {
        in_child([&] {
            ASSERT_EQ(db_.enable_tries(), 0u);
            fib_gtrie_handle_st *h = db_.trie(0, 0, 32);
            ASSERT_NE(h, nullptr);
            for (const uint32_t user : {first, second}) {
                for (uint32_t i = 0; i < kPerSize; ++i) {
                    zerkno err = 0;
                    auto *leaf = reinterpret_cast<uint8_t *>(fib_gtrie_alloc_leaf(h, user, &err));
                    ASSERT_NE(leaf, nullptr);
                    *out++ = {reinterpret_cast<uint64_t>(leaf) - 48, uint64_t{user} + 48};
                }
            }
        });
    };
    writer(kSmall, kLarge, blocks);
    writer(kLarge, kSmall, blocks + 2 * kPerSize);

    std::vector<Block> all(blocks, blocks + 4 * kPerSize);
    std::sort(all.begin(), all.end(), [](const Block &x, const Block &y) { return x.addr < y.addr; });
    std::size_t overlaps = 0;
    std::string first;
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].addr + all[i].size > all[i + 1].addr && overlaps++ == 0) {
            first = std::to_string(all[i].size) + "-byte block at " + std::to_string(all[i].addr) +
                    " overlaps the block at " + std::to_string(all[i + 1].addr);
        }
    }
    EXPECT_EQ(overlaps, 0u) << first;
    pagebay_pool_t small = 0, large = 0;
    EXPECT_EQ(pagebay_pool_get_id(db_.window_id(0), "patricia_auto_chunk-0-64", &small), 0u);
    EXPECT_EQ(pagebay_pool_get_id(db_.window_id(0), "patricia_auto_chunk-0-128", &large), 0u);
    EXPECT_NE(small, large);
}

TEST_F(GtrieDb, WalksSurviveRemovalByTheirCallback) {
    run([&] {
        fib_gtrie_handle_st *h = db_.trie(0, 0, 32);
        ASSERT_NE(h, nullptr);
        const Key keys[] = {v4(0, 0),           v4(0x09000000, 8),  v4(0x0a000000, 8), v4(0x0a010000, 16),
                            v4(0x0aff0000, 16), v4(0x0affffff, 32), v4(0x0b000000, 8)};
        uint32_t tag = 0;
        for (const Key &k : keys) {
            ASSERT_NE(add(h, k, ++tag), nullptr);
        }
        struct Ctx {
            fib_gtrie_handle_st *h;
            FibDb *db;
            std::vector<uint32_t> seen;
            bool remove;
        };
        const auto cb = [](fib_gtrie_leaf_st *leaf, void *p) {
            auto *c = static_cast<Ctx *>(p);
            c->seen.push_back(tag_of(leaf));
            if (c->remove) {
                EXPECT_EQ(c->db->drop(c->h, leaf), 0u);
            }
        };
        Ctx sub{h, &db_, {}, false};
        fib_prefix_st ten{0, 8, 0, keys[2].bytes};
        EXPECT_EQ(fib_gtrie_walk_subtrie(h, &ten, cb, &sub), 0u);
        EXPECT_EQ(sub.seen, (std::vector<uint32_t>{3, 4, 5, 6}));

        fib_gtrie_reset_fib_running();
        Ctx none{h, &db_, {}, true};
        EXPECT_EQ(fib_gtrie_walk_leaves_safe(h, cb, &none), 0u);
        EXPECT_TRUE(none.seen.empty());

        fib_gtrie_set_fib_running();
        Ctx all{h, &db_, {}, true};
        EXPECT_EQ(fib_gtrie_walk_leaves_safe(h, cb, &all), 0u);
        EXPECT_EQ(all.seen, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
        zerkno err = 0;
        EXPECT_EQ(fib_gtrie_first_leaf(h, keys[0].bytes, 0, nullptr, &err), nullptr);
    });
}

// ---- Two processes ----

TEST_F(GtrieDb, AReaderProcessFindsWhatTheWriterInserted) {
    run([&] { writer_with_reader(); });
}

void GtrieDb::writer_with_reader() {
    fib_gtrie_handle_st *v4h = db_.trie(0, 0, 32);
    fib_gtrie_handle_st *v6h = db_.trie(1, 1, 128);
    fib_gtrie_handle_st *mph = db_.trie(2, 2, 21);
    ASSERT_TRUE(v4h && v6h && mph);
    auto *published = db_.alloc<std::atomic<uint32_t>>(FIB_SHM_COMMON);
    ASSERT_NE(published, nullptr);

    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        plat::testing::reset();
        int rc = 0;
        if (fib_client_init(nullptr) != 0) {
            _exit(10);
        }
        while (published->load() == 0) {
            usleep(1000);
        }
        zerkno err = 0;
        const Key d4 = v4(0x0a010203, 32);
        uint8_t d6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1};
        const uint8_t label[4] = {0x00, 0x01, 0x08, 0x00};  // label 16, end of stack
        rc |= tag_of(fib_gtrie_lookup(v4h, d4.bytes, &err)) != 2 ? 1 : 0;
        rc |= fib_gtrie_lookup(v6h, d6, &err) == nullptr || tag_of(fib_gtrie_lookup(v6h, d6, &err)) != 3 ? 2
                                                                                                         : 0;
        rc |= fib_gtrie_exact_match(mph, label, 21, &err) == nullptr ? 4 : 0;
        int count = 0;
        for (fib_gtrie_leaf_st *l = fib_gtrie_first_leaf(v4h, d4.bytes, 0, nullptr, &err);
             l != nullptr && count < 10; l = fib_gtrie_next_leaf(v4h, l, nullptr, &err)) {
            ++count;
        }
        rc |= count != 2 ? 8 : 0;
        rc |= plat::testing::dl_open_calls().size() != 3 ? 16 : 0;  // one load per id, in the reader itself
        _exit(rc);
    }
    const uint8_t d6p[16] = {0x20, 0x01, 0x0d, 0xb8};
    const uint8_t label[4] = {0x00, 0x01, 0x08, 0x00};
    const Key a = v4(0x0a000000, 8), b = v4(0x0a010000, 16);
    EXPECT_NE(add(v4h, a, 1), nullptr);
    EXPECT_NE(add(v4h, b, 2), nullptr);
    EXPECT_NE(db_.leaf(v6h, d6p, 32, 3), nullptr);
    EXPECT_NE(db_.leaf(mph, label, 21, 4), nullptr);
    published->store(1);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
}

// Random tables with churn: longest match agrees with a brute-force reference while a reader
// thread keeps reading, under the window lock and lock-free (the reader then runs right through
// the writer's inserts and removes: the thread sanitizer build checks the links they share).
TEST_F(GtrieDb, LongestMatchAgreesWithBruteForceUnderChurn) {
    run([&] { churn(false); });
}

TEST_F(GtrieDb, LockFreeReadersRunThroughInsertsAndRemoves) {
    run([&] { churn(true); });
}

void GtrieDb::churn(bool lock_free) {
    fib_gtrie_handle_st *h = db_.trie(0, 0, 32, lock_free);
    ASSERT_NE(h, nullptr);
    std::mt19937 rng(7);
    std::map<std::pair<uint32_t, uint32_t>, fib_gtrie_leaf_st *> table;  // (masked addr, len)
    const auto mask = [](uint32_t bits) { return bits == 0 ? 0u : ~0u << (32 - bits); };
    const auto random_prefix = [&] {
        const uint32_t len = std::uniform_int_distribution<uint32_t>(0, 32)(rng);
        const uint32_t addr = (rng() & 0x0f0f00ffu) & mask(len);  // few distinct addresses: deep nesting
        return std::make_pair(addr, len);
    };

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> wrong{0};
    std::atomic<uint64_t> reads{0};
    std::thread reader([&] {
        std::mt19937 r(11);
        while (!stop.load()) {
            const Key d = v4(r() & 0x0f0f00ffu, 32);
            zerkno err = 0;
            fib_gtrie_leaf_st *l = fib_gtrie_lookup(h, d.bytes, &err);
            reads.fetch_add(1);
            if (l == nullptr) {
                continue;
            }
            const uint8_t *k = nullptr;
            uint32_t len = 0;
            if (fib_gtrie_get_key(h, l, &k, &len) != 0 || rn_key_cmp(k, d.bytes, len) == 0) {
                wrong.fetch_add(1);  // a match must cover the destination
                continue;
            }
            // The other readers on the same leaf: it may be gone by now, but never misread.
            fib_gtrie_leaf_st *e = fib_gtrie_exact_match(h, k, len, &err);
            if (e != nullptr && e != l) {
                const uint8_t *ek = nullptr;
                uint32_t elen = 0;
                if (fib_gtrie_get_key(h, e, &ek, &elen) != 0 || elen != len || rn_key_cmp(ek, k, len) == 0) {
                    wrong.fetch_add(1);
                }
            }
            fib_gtrie_less_specific(h, l);
            int steps = 0;
            for (fib_gtrie_leaf_st *n = fib_gtrie_next_leaf(h, l, nullptr, &err); n != nullptr && steps < 4;
                 n = fib_gtrie_next_leaf(h, n, nullptr, &err), ++steps) {
            }
        }
    });

    while (reads.load() == 0) {
        std::this_thread::yield();  // the reader runs before the writer starts
    }
    uint32_t tag = 0;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 100; ++i) {
            const auto p = random_prefix();
            if (auto it = table.find(p); it != table.end()) {
                ASSERT_EQ(db_.drop(h, it->second), 0u);
                table.erase(it);
            } else {
                const Key k = v4(p.first, p.second);
                fib_gtrie_leaf_st *l = add(h, k, ++tag);
                ASSERT_NE(l, nullptr);
                table[p] = l;
            }
        }
        for (int i = 0; i < 200; ++i) {
            const uint32_t dst = rng() & 0x0f0f00ffu;
            fib_gtrie_leaf_st *expected = nullptr;
            for (int len = 32; len >= 0 && expected == nullptr; --len) {
                if (auto it = table.find({dst & mask(static_cast<uint32_t>(len)), len}); it != table.end()) {
                    expected = it->second;
                }
            }
            const Key d = v4(dst, 32);
            zerkno err = 0;
            ASSERT_EQ(fib_gtrie_lookup(h, d.bytes, &err), expected) << std::hex << dst;
        }
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0u);
}

}  // namespace
