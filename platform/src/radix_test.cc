#include "plat/radix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "plat/testing_shm.h"

namespace {

// Internal nodes come from a pool in a window, as the trie factory arranges it; larger blocks
// (the lookup table) from the window itself.
std::uint32_t g_window = 0;
pagebay_pool_t g_pool = 0;
long g_live_inodes = 0;  // blocks handed out and not yet freed
std::set<void *> g_big;
void *pool_alloc(std::size_t size) {
    void *block = size <= 56 ? pagebay_pool_malloc(g_window, g_pool) : pagebay_malloc(g_window, size);
    if (block != nullptr) {
        ++g_live_inodes;
        if (size > 56) {
            g_big.insert(block);
        }
    }
    return block;
}
void pool_free(void *block) {
    --g_live_inodes;
    if (g_big.erase(block) != 0) {
        pagebay_free(block);
    } else {
        pagebay_pool_free(g_window, g_pool, block);
    }
}

// A caller's entry node: the library's 24 bytes, key pointer, info, then the key copy.
struct Entry {
    rt_node_t node;
    std::uint8_t key[24];
};

struct Prefix {
    std::vector<std::uint8_t> key;  // masked to len
    std::uint32_t len;
};

bool bit(const std::vector<std::uint8_t> &k, std::uint32_t i) { return (k[i / 8] >> (7 - i % 8)) & 1; }

bool covers(const Prefix &p, const std::vector<std::uint8_t> &key, std::uint32_t len) {
    if (p.len > len) {
        return false;
    }
    for (std::uint32_t i = 0; i < p.len; ++i) {
        if (bit(p.key, i) != bit(key, i)) {
            return false;
        }
    }
    return true;
}

// Pre-order: by the bits both have, then the shorter first.
bool preorder_less(const Prefix &a, const Prefix &b) {
    const std::uint32_t n = std::min(a.len, b.len);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (bit(a.key, i) != bit(b.key, i)) {
            return !bit(a.key, i);
        }
    }
    return a.len < b.len;
}

class Radix : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(window_.status(), 0u);
        void *start = nullptr;
        ASSERT_EQ(pagebay_open_win(window_.name().c_str(), &start, &g_window), 0u);
        ASSERT_EQ(pagebay_pool_create_v2(g_window, "inodes", 56, 512, &g_pool), 0u);
        g_live_inodes = 0;
        g_big.clear();
        // Root record as the trie factory lays it out: settings at 0, radix root at 112.
        base_ = static_cast<char *>(pagebay_malloc(g_window, 184));
        ASSERT_NE(base_, nullptr);
        std::memset(base_, 0, 184);
        aux_ = reinterpret_cast<rt_aux_t *>(base_);
        root_ = reinterpret_cast<rt_root_t *>(base_ + 112);
        rt_aux_init(
            aux_, [](void *, void *ctx) { ++*static_cast<int *>(ctx); }, &destroyed_);
        rt_mem_allocation_ext(aux_, pool_alloc, pool_free);
        rt_root_init(root_, aux_);
    }
    void TearDown() override { pagebay_close(g_window, 0); }

    Entry *entry(const Prefix &p) {
        auto *e = static_cast<Entry *>(pagebay_malloc(g_window, sizeof(Entry)));
        std::memset(e, 0, sizeof *e);
        std::memcpy(e->key, p.key.data(), p.key.size());
        e->node.key = e->key;
        return e;
    }
    std::string check() { return plat::testing::rt_check(root_); }

    // One window per test: CTest runs the cases of this program in parallel, same prefix.
    plat::testing::ShmWindow window_{
        "rx_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 12),
        64 << 20};
    char *base_ = nullptr;
    rt_aux_t *aux_ = nullptr;
    rt_root_t *root_ = nullptr;
    int destroyed_ = 0;
};

Prefix random_prefix(std::mt19937 &rng, std::uint32_t bytes) {
    Prefix p;
    // Mostly long prefixes, some short, and a few clustered to share long paths.
    const std::uint32_t max = bytes * 8;
    const std::uint32_t r = rng() % 10;
    p.len = r < 6 ? max - rng() % 9 : (r < 9 ? rng() % (max + 1) : 0);
    p.key.resize(bytes);
    for (auto &b : p.key) {
        b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : (rng() % 3) * 0x55);
    }
    for (std::uint32_t i = p.len; i < max; ++i) {
        p.key[i / 8] &= static_cast<std::uint8_t>(~(0x80 >> (i % 8)));
    }
    return p;
}

TEST_F(Radix, MatchesBruteForceOnRandomPrefixSets) {
    // IPv4 keys, one-word keys to their last bit, and keys past the first word.
    for (std::uint32_t bytes : {4u, 8u, 16u}) {
        std::mt19937 rng(bytes);
        std::vector<Prefix> set;
        std::vector<Entry *> entries;
        for (int i = 0; i < 1500; ++i) {
            Prefix p = random_prefix(rng, bytes);
            Entry *e = entry(p);
            const int rc = rt_insert(root_, &e->node, p.len);
            const bool dup = std::any_of(set.begin(), set.end(),
                                         [&](const Prefix &q) { return q.len == p.len && q.key == p.key; });
            ASSERT_EQ(rc, dup ? 17 : 0) << "insert " << i << " of " << bytes << "-byte keys";
            if (!dup) {
                set.push_back(p);
                entries.push_back(e);
            }
        }
        ASSERT_EQ(check(), "");
        std::vector<Prefix> sorted = set;
        std::sort(sorted.begin(), sorted.end(), preorder_less);
        for (int probe = 0; probe < 3000; ++probe) {
            // Probe near stored keys as well as at random.
            Prefix q = probe % 2 ? random_prefix(rng, bytes) : set[rng() % set.size()];
            if (probe % 4 == 0 && q.len > 0) {
                q.len -= 1 + rng() % q.len;
            }
            const std::uint32_t full = bytes * 8;
            // Longest match over the whole key and over its first q.len bits (any length).
            for (const std::uint32_t len : {full, q.len}) {
                const Prefix *best = nullptr;
                for (const Prefix &p : set) {
                    if (covers(p, q.key, len) && (best == nullptr || p.len > best->len)) {
                        best = &p;
                    }
                }
                const rt_node_t *got = rt_lookup(root_, q.key.data(), len);
                ASSERT_EQ(got == nullptr, best == nullptr) << "probe " << probe << " length " << len;
                if (best != nullptr) {
                    EXPECT_EQ(got->key_bits, best->len);
                    EXPECT_NE(0, rn_key_cmp(got->key, best->key.data(), best->len));
                }
            }
            std::vector<std::uint8_t> masked = q.key;
            for (std::uint32_t i = q.len; i < full; ++i) {
                masked[i / 8] &= static_cast<std::uint8_t>(~(0x80 >> (i % 8)));
            }
            const Prefix mq{masked, q.len};
            const bool present = std::any_of(
                set.begin(), set.end(), [&](const Prefix &p) { return p.len == mq.len && p.key == mq.key; });
            const rt_node_t *exact = rt_search(root_, q.key.data(), q.len);
            EXPECT_EQ(exact != nullptr, present);
            auto it = std::upper_bound(sorted.begin(), sorted.end(), mq, preorder_less);
            const rt_node_t *succ = rt_preorder_key_successor(root_, q.key.data(), q.len);
            ASSERT_EQ(succ == nullptr, it == sorted.end()) << "probe " << probe;
            if (succ != nullptr) {
                EXPECT_EQ(succ->key_bits, it->len);
                EXPECT_NE(0, rn_key_cmp(succ->key, it->key.data(), it->len));
            }
        }
        // Walking by successors from length 0 visits every entry in pre-order.
        std::vector<std::uint8_t> zero(bytes, 0);
        std::size_t n = 0;
        const rt_node_t *e = rt_search(root_, zero.data(), 0);
        if (e == nullptr) {
            e = rt_preorder_key_successor(root_, zero.data(), 0);
        }
        for (; e != nullptr; e = rt_preorder_key_successor(root_, e->key, e->key_bits), ++n) {
            ASSERT_LT(n, sorted.size());
            EXPECT_EQ(e->key_bits, sorted[n].len);
        }
        EXPECT_EQ(n, sorted.size());
        rt_clear(root_);
        EXPECT_EQ(root_->top, nullptr);
        EXPECT_EQ(g_live_inodes, 0);
        EXPECT_EQ(destroyed_, static_cast<int>(set.size()));
        destroyed_ = 0;
    }
}

TEST_F(Radix, ChurnKeepsTheStructureSound) {
    std::mt19937 rng(99);
    std::vector<std::pair<Prefix, Entry *>> live;
    for (int op = 0; op < 6000; ++op) {
        if (live.size() < 300 && rng() % 3 != 0) {
            Prefix p = random_prefix(rng, 4);
            Entry *e = entry(p);
            if (rt_insert(root_, &e->node, p.len) == 0) {
                live.emplace_back(p, e);
            }
        } else if (!live.empty()) {
            const std::size_t i = rng() % live.size();
            ASSERT_EQ(rt_delete(&live[i].second->node), 0);
            EXPECT_EQ(rt_delete(&live[i].second->node), 22);  // not in the tree any more
            EXPECT_EQ(rt_search(root_, live[i].first.key.data(), live[i].first.len), nullptr);
            live.erase(live.begin() + static_cast<long>(i));
        }
        if (op % 100 == 0) {
            ASSERT_EQ(check(), "") << "op " << op;
            ASSERT_EQ(root_->entries, live.size());
            // No node is kept empty: at most one per entry and 6-bit level of its key (6 for
            // IPv4), and the top one.
            ASSERT_LE(root_->inodes, 6 * live.size() + 1) << "op " << op;
            for (auto &[p, e] : live) {
                ASSERT_EQ(rt_search(root_, p.key.data(), p.len), &e->node);
            }
        }
    }
    EXPECT_LE(root_->inodes, 6 * live.size() + 1);
    while (!live.empty()) {
        ASSERT_EQ(rt_delete(&live.back().second->node), 0);
        live.pop_back();
    }
    EXPECT_EQ(root_->top, nullptr);
    EXPECT_EQ(g_live_inodes, 0);
}

// Trees past 512 entries get the lookup table: churn with short prefixes (covering many slots)
// and long ones keeps every slot exact through growth, inserts and deletes, and lookups agree
// with a brute-force reference.
TEST_F(Radix, LookupTableStaysExactUnderChurn) {
    std::mt19937 rng(5);
    std::vector<std::pair<Prefix, Entry *>> live;
    int tables = 0;  // checks made with a table in place
    auto v4 = [&] {
        Prefix p;
        const std::uint32_t r = rng() % 20;
        p.len = r < 12 ? 16 + rng() % 17 : (r < 19 ? 6 + rng() % 10 : rng() % 6);
        const std::uint32_t a = (rng() % 64) << 24 | (rng() & 0x00ffffff);  // dense under 64/6
        const std::uint32_t m = p.len == 0 ? 0 : ~std::uint32_t{0} << (32 - p.len);
        p.key = {static_cast<std::uint8_t>((a & m) >> 24), static_cast<std::uint8_t>((a & m) >> 16),
                 static_cast<std::uint8_t>((a & m) >> 8), static_cast<std::uint8_t>(a & m)};
        return p;
    };
    auto check_lookups = [&](int op) {
        for (int i = 0; i < 200; ++i) {
            std::vector<std::uint8_t> key = live[rng() % live.size()].first.key;
            key[3] ^= static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 0);
            key[2] ^= static_cast<std::uint8_t>(rng() % 8 == 0 ? rng() : 0);
            const Prefix *best = nullptr;
            for (auto &[p, e] : live) {
                if (covers(p, key, 32) && (best == nullptr || p.len > best->len)) {
                    best = &p;
                }
            }
            const rt_node_t *got = rt_lookup(root_, key.data(), 32);
            ASSERT_EQ(got == nullptr, best == nullptr) << "op " << op;
            if (best != nullptr) {
                ASSERT_EQ(got->key_bits, best->len) << "op " << op;
            }
        }
    };
    for (int op = 0; op < 12000; ++op) {
        const bool grow = op < 4000 || (op / 2000) % 2 == 0;
        if (live.empty() || (grow ? rng() % 4 != 0 : rng() % 4 == 0)) {
            Prefix p = v4();
            Entry *e = entry(p);
            if (rt_insert(root_, &e->node, p.len) == 0) {
                live.emplace_back(p, e);
            }
        } else {
            const std::size_t i = rng() % live.size();
            ASSERT_EQ(rt_delete(&live[i].second->node), 0);
            live.erase(live.begin() + static_cast<long>(i));
        }
        if (op % 500 == 499) {
            if (root_->entries >= 512) {
                ASSERT_NE(root_->accel, 0u) << "op " << op;
                tables += 1;
            }
            ASSERT_EQ(check(), "") << "op " << op;
            check_lookups(op);
            for (auto &[p, e] : live) {
                ASSERT_EQ(rt_search(root_, p.key.data(), p.len), &e->node);
            }
        }
    }
    EXPECT_GE(tables, 10);
    rt_clear(root_);
    EXPECT_EQ(root_->accel, 0u);
    EXPECT_EQ(g_live_inodes, 0);
}

TEST_F(Radix, ParentsEdgesAndRefusals) {
    const std::uint8_t k[4] = {10, 1, 2, 0};
    Entry *def = entry({{0, 0, 0, 0}, 0});
    Entry *p8 = entry({{10, 0, 0, 0}, 8});
    Entry *p24 = entry({{10, 1, 2, 0}, 24});
    Entry *p16 = entry({{10, 1, 0, 0}, 16});
    for (Entry *e : {p24, p8, def}) {
        ASSERT_EQ(rt_insert(root_, &e->node, e == def ? 0 : (e == p8 ? 8 : 24)), 0);
    }
    EXPECT_EQ(rt_parent_node(&p24->node), &p8->node);
    ASSERT_EQ(rt_insert(root_, &p16->node, 16), 0);  // lands between them
    EXPECT_EQ(rt_parent_node(&p24->node), &p16->node);
    EXPECT_EQ(rt_parent_node(&p8->node), &def->node);
    EXPECT_EQ(rt_parent_node(&def->node), nullptr);
    EXPECT_EQ(rt_lookup(root_, k, 32), &p24->node);
    const std::uint8_t other[4] = {11, 0, 0, 0};
    EXPECT_EQ(rt_lookup(root_, other, 32), &def->node);
    // Length 0 finds the default entry; the successor of an absent key is the next one.
    EXPECT_EQ(rt_search(root_, other, 0), &def->node);
    EXPECT_EQ(rt_preorder_key_successor(root_, k, 12), &p16->node);
    EXPECT_EQ(rt_preorder_key_successor(root_, k, 24), nullptr);

    Entry *dup = entry({{10, 1, 0, 0}, 16});
    EXPECT_EQ(rt_insert(root_, &dup->node, 16), 17);
    EXPECT_EQ(rt_insert(root_, &dup->node, 193), 22);
    EXPECT_EQ(rt_insert(nullptr, &dup->node, 16), 22);
    EXPECT_EQ(rt_lookup(root_, k, 193), nullptr);
    // No internal node to be had: refused, the tree unchanged.
    rt_mem_allocation_ext(
        aux_, [](std::size_t) -> void * { return nullptr; }, pool_free);
    Entry *p28 = entry({{10, 1, 2, 0}, 28});
    EXPECT_EQ(rt_insert(root_, &p28->node, 28), 12);
    EXPECT_EQ(check(), "");
    EXPECT_EQ(rt_delete(&def->node), 12);  // the top keeps its child: it needs a changed copy
    EXPECT_EQ(rt_search(root_, k, 0), &def->node);
    EXPECT_EQ(check(), "");
    // Blocks running out part way (a /32 under the /8 needs a node of its own, the levels between
    // skipped, and a copy of the /8's node): refused, what was built goes, the tree unchanged.
    static long budget = 0;
    rt_mem_allocation_ext(
        aux_, [](std::size_t size) -> void * { return budget-- > 0 ? pool_alloc(size) : nullptr; },
        pool_free);
    const std::uint8_t deep[4] = {10, 200, 3, 7};
    Entry *p32 = entry({{10, 200, 3, 7}, 32});
    for (long blocks = 0; blocks < 2; ++blocks) {
        SCOPED_TRACE("blocks " + std::to_string(blocks));
        budget = blocks;
        const long live = g_live_inodes;
        const std::uint64_t nodes = root_->inodes;
        EXPECT_EQ(rt_insert(root_, &p32->node, 32), 12);
        EXPECT_EQ(g_live_inodes, live);
        EXPECT_EQ(root_->inodes, nodes);
        EXPECT_EQ(rt_search(root_, deep, 32), nullptr);
        EXPECT_EQ(rt_lookup(root_, deep, 32), &p8->node);
        EXPECT_EQ(check(), "");
    }
    budget = 2;
    ASSERT_EQ(rt_insert(root_, &p32->node, 32), 0);
    EXPECT_EQ(rt_lookup(root_, deep, 32), &p32->node);
    EXPECT_EQ(check(), "");
    rt_mem_allocation_ext(aux_, pool_alloc, pool_free);
    ASSERT_EQ(rt_delete(&p32->node), 0);
    ASSERT_EQ(rt_delete(&p16->node), 0);
    EXPECT_EQ(rt_parent_node(&p24->node), &p8->node);
    EXPECT_EQ(check(), "");
    EXPECT_EQ(rn_key_cmp(k, other, 8), 0);  // nonzero only when the first bits agree
    EXPECT_NE(rn_key_cmp(k, other, 7), 0);
}

// Nodes follow the keys' 6-bit groups: a node of depth d holds the entries of lengths 6d+1..6d+6
// below its prefix; a node appears with the first entry at its depth or where two paths part,
// levels with nothing of their own are skipped, and a node goes when it would hold nothing or
// only pass one child on.
TEST_F(Radix, NodesComeAndGoWithTheEntriesBelowThem) {
    Entry *p8 = entry({{10, 0, 0, 0}, 8});
    Entry *p24 = entry({{10, 1, 2, 0}, 24});
    Entry *q8 = entry({{11, 0, 0, 0}, 8});
    const std::uint8_t k[4] = {10, 1, 2, 3};
    ASSERT_EQ(rt_insert(root_, &p8->node, 8), 0);
    EXPECT_EQ(root_->inodes, 2u);  // the top and the node of bits 6..11
    EXPECT_EQ(g_live_inodes, 2);
    EXPECT_EQ(rt_lookup(root_, k, 32), &p8->node);
    EXPECT_EQ(rt_search(root_, k, 8), &p8->node);
    EXPECT_EQ(rt_search(root_, k, 9), nullptr);
    EXPECT_EQ(rt_search(root_, k, 7), nullptr);
    EXPECT_EQ(rt_preorder_key_successor(root_, k, 0), &p8->node);
    EXPECT_EQ(rt_preorder_key_successor(root_, k, 8), nullptr);
    EXPECT_EQ(rt_parent_node(&p8->node), nullptr);
    EXPECT_EQ(check(), "");

    ASSERT_EQ(rt_insert(root_, &p24->node, 24), 0);  // one node, of bits 18..23: 12..17 skipped
    EXPECT_EQ(root_->inodes, 3u);
    EXPECT_EQ(rt_parent_node(&p24->node), &p8->node);
    EXPECT_EQ(rt_lookup(root_, k, 32), &p24->node);
    const std::uint8_t near[4] = {10, 1, 3, 0};
    EXPECT_EQ(rt_lookup(root_, near, 32), &p8->node);
    // A key that leaves the /24's node in the skipped bits finds nothing there.
    const std::uint8_t skipped[4] = {10, 2, 2, 0};
    EXPECT_EQ(rt_lookup(root_, skipped, 32), &p8->node);
    EXPECT_EQ(rt_search(root_, skipped, 24), nullptr);
    EXPECT_EQ(rt_preorder_key_successor(root_, skipped, 16), nullptr);
    EXPECT_EQ(rt_preorder_key_successor(root_, near, 12), &p24->node);  // a prefix of the node's
    EXPECT_EQ(check(), "");
    ASSERT_EQ(rt_insert(root_, &q8->node, 8), 0);  // beside the /8 in its node
    EXPECT_EQ(root_->inodes, 3u);
    EXPECT_EQ(rt_preorder_key_successor(root_, k, 24), &q8->node);
    EXPECT_EQ(rt_preorder_key_successor(root_, k, 30), &q8->node);  // absent key past a leaf
    EXPECT_EQ(rt_preorder_key_successor(root_, k, 8), &p24->node);
    EXPECT_EQ(rt_parent_node(&q8->node), nullptr);
    EXPECT_EQ(check(), "");

    ASSERT_EQ(rt_delete(&p24->node), 0);  // the node below the /8 goes
    EXPECT_EQ(root_->inodes, 2u);
    EXPECT_EQ(rt_lookup(root_, k, 32), &p8->node);
    EXPECT_EQ(rt_search(root_, k, 24), nullptr);
    EXPECT_EQ(check(), "");
    ASSERT_EQ(rt_delete(&q8->node), 0);
    EXPECT_EQ(root_->inodes, 2u);
    EXPECT_EQ(rt_delete(&q8->node), 22);
    EXPECT_EQ(check(), "");
    ASSERT_EQ(rt_delete(&p8->node), 0);
    EXPECT_EQ(root_->top, nullptr);
    EXPECT_EQ(rt_lookup(root_, k, 32), nullptr);
    EXPECT_EQ(g_live_inodes, 0);

    // Many sibling /24s under a /8: a node per distinct bits 6..11 where they part (bits 12..17)
    // and one per /24 (bits 18..23).
    std::vector<Entry *> all{p8};
    ASSERT_EQ(rt_insert(root_, &p8->node, 8), 0);
    for (int i = 0; i < 256; ++i) {
        Entry *e = entry({{10, static_cast<std::uint8_t>(i), 7, 0}, 24});
        ASSERT_EQ(rt_insert(root_, &e->node, 24), 0);
        all.push_back(e);
    }
    EXPECT_EQ(root_->inodes, 1u + 1u + 16u + 256u);
    EXPECT_EQ(check(), "");
    destroyed_ = 0;
    rt_clear(root_);
    EXPECT_EQ(destroyed_, 257);
    EXPECT_EQ(root_->entries, 0u);
    EXPECT_EQ(g_live_inodes, 0);
    EXPECT_EQ(rt_parent_node(&all[1]->node), nullptr);
}

// Lock-free readers beside a writer (the thread sanitizer build checks the atomics): entries that
// stay are always found, whatever the writer does around them, through the growth of the lookup
// table; what any lookup answers covers the key. Freed nodes are released only at the end, as the
// callers' deferred free does.
std::vector<void *> g_deferred;
void deferred_free(void *block) { g_deferred.push_back(block); }

TEST_F(Radix, ReadersRunBesideAWriter) {
    rt_mem_allocation_ext(aux_, pool_alloc, deferred_free);
    g_deferred.clear();
    std::mt19937 rng(17);
    std::vector<std::pair<Prefix, Entry *>> stable, churn;
    for (int i = 0; i < 1400; ++i) {
        Prefix p = random_prefix(rng, i % 3 == 0 ? 16 : 4);
        Entry *e = entry(p);
        if (rt_insert(root_, &e->node, p.len) != 0) {
            continue;
        }
        (i % 4 == 0 ? stable : churn).emplace_back(p, e);
    }
    for (auto &[p, e] : churn) {  // the writer puts them back in turn
        ASSERT_EQ(rt_delete(&e->node), 0);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0};
    std::atomic<int> misses{0};
    std::thread reader([&] {
        std::mt19937 r(3);
        while (!stop.load(std::memory_order_relaxed)) {
            const auto &[p, e] = stable[r() % stable.size()];
            const std::uint32_t full = static_cast<std::uint32_t>(p.key.size()) * 8;
            misses += rt_search(root_, p.key.data(), p.len) != &e->node;
            misses += rt_lookup(root_, p.key.data(), p.len) != &e->node;
            // The library's fields of an entry the writer may be putting back: atomic reads.
            const auto bits = [](const rt_node_t *n) {
                return __atomic_load_n(&n->key_bits, __ATOMIC_RELAXED);
            };
            const rt_node_t *got = rt_lookup(root_, p.key.data(), full);
            misses +=
                got == nullptr || bits(got) < p.len || rn_key_cmp(got->key, p.key.data(), bits(got)) == 0;
            const rt_node_t *up = rt_parent_node(&e->node);
            misses +=
                up != nullptr && (bits(up) >= p.len || rn_key_cmp(up->key, p.key.data(), bits(up)) == 0);
            rt_preorder_key_successor(root_, p.key.data(), p.len);
            lookups += 1;
        }
    });
    std::vector<bool> in(churn.size(), false);
    for (int op = 0; op < 30000; ++op) {
        const std::size_t i = rng() % churn.size();
        auto &[p, e] = churn[i];
        ASSERT_EQ(in[i] ? rt_delete(&e->node) : rt_insert(root_, &e->node, p.len), 0) << "op " << op;
        in[i] = !in[i];
    }
    stop = true;
    reader.join();
    EXPECT_EQ(misses.load(), 0) << "of " << lookups.load() << " reader rounds";
    EXPECT_GT(lookups.load(), 100);
    EXPECT_EQ(check(), "");
    rt_clear(root_);
    for (void *b : g_deferred) {
        pool_free(b);
    }
    EXPECT_EQ(g_live_inodes, 0);
}

// A damaged tree with a cycle: every walk stops (not found, an error, a refused write) instead of
// hanging; with an operation marked in progress the next writer's repair finds the damage and
// refuses.
// A caller walks the tree by asking for the successor of the last key it got: on a tree whose
// later branch names an earlier one, the walk still ends, every answer after the one before.
TEST_F(Radix, WalkBySuccessorsEndsOnACrossedBranch) {
    alarm(60);
    std::mt19937 rng(5);
    std::size_t live = 0;
    while (live < 700) {
        Prefix p = random_prefix(rng, 4);
        if (rt_insert(root_, &entry(p)->node, p.len) == 0) {
            ++live;
        }
    }
    ASSERT_TRUE(plat::testing::rt_damage(root_, plat::testing::RtDamage::kCrossedBranch, false));
    EXPECT_NE(check(), "");
    std::array<std::uint8_t, 24> key{};
    std::uint32_t bits = 0;
    std::size_t steps = 0;
    for (const rt_node_t *n = rt_preorder_key_successor(root_, key.data(), 0); n != nullptr && steps <= live;
         n = rt_preorder_key_successor(root_, key.data(), bits)) {
        ++steps;
        bits = n->key_bits;
        std::memcpy(key.data(), n->key, (bits + 7) / 8);
    }
    EXPECT_LE(steps, live);
    alarm(0);
}

TEST_F(Radix, WalksStopOnAPlantedCycle) {
    using plat::testing::RtDamage;
    const struct {
        RtDamage how;
        bool interrupted;
        std::uint32_t bytes;
    } cases[] = {
        {RtDamage::kChildToTop, false, 4},  {RtDamage::kChildToSelf, false, 4},
        {RtDamage::kParentCycle, false, 4}, {RtDamage::kChildToTop, true, 16},
        {RtDamage::kChildToSelf, true, 4},  {RtDamage::kParentCycle, true, 16},
    };
    alarm(60);  // a hang ends the program
    int which = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE("case " + std::to_string(which++));
        rt_root_init(root_, aux_);
        std::mt19937 rng(which);
        std::vector<std::pair<Prefix, Entry *>> live;
        while (live.size() < 700) {  // past 512: with the lookup table
            Prefix p = random_prefix(rng, c.bytes);
            Entry *e = entry(p);
            if (rt_insert(root_, &e->node, p.len) == 0) {
                live.emplace_back(p, e);
            }
        }
        ASSERT_EQ(check(), "");
        ASSERT_TRUE(plat::testing::rt_damage(root_, c.how, c.interrupted));
        for (auto &[p, e] : live) {
            const std::uint32_t full = c.bytes * 8;
            rt_lookup(root_, p.key.data(), full);
            rt_search(root_, p.key.data(), p.len);
            rt_preorder_key_successor(root_, p.key.data(), p.len);
            rt_parent_node(&e->node);
        }
        EXPECT_NE(check(), "");
        Prefix more = random_prefix(rng, c.bytes);
        const int rc = rt_insert(root_, &entry(more)->node, more.len);
        if (c.interrupted && c.how == RtDamage::kParentCycle) {
            // Parent links are derived from the forward links: the repair rewrites them.
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(check(), "");
        } else if (c.interrupted) {
            EXPECT_EQ(rc, 22);
            EXPECT_EQ(rt_delete(&live[0].second->node), 22);
        }
        for (int i = 0; i < 50; ++i) {  // writers along damaged paths stop too
            rt_delete(&live[rng() % live.size()].second->node);
        }
        rt_clear(root_);
        EXPECT_EQ(root_->top, nullptr);
    }
    alarm(0);
}

}  // namespace
