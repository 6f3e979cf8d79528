// Pre-order walk by entry handle: the first entry, then the successor of each entry's handle.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "beside_writer.h"
#include "plat/radix.h"
#include "plat/testing_shm.h"

namespace {

std::uint32_t g_window = 0;
void *window_alloc(std::size_t size) { return pagebay_malloc(g_window, size); }
void window_free(void *block) { pagebay_free(block); }

struct Entry {
    rt_node_t node;
    std::uint8_t key[16];
    std::uint32_t len;
};

bool bit(const std::uint8_t *k, std::uint32_t i) { return ((k[i / 8] >> (7 - i % 8)) & 1) != 0; }

// Pre-order: by the bits both have, then the shorter first.
bool preorder_less(const Entry *a, const Entry *b) {
    const std::uint32_t n = std::min(a->len, b->len);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (bit(a->key, i) != bit(b->key, i)) {
            return !bit(a->key, i);
        }
    }
    return a->len < b->len;
}

class RadixWalk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(window_.status(), 0u);
        void *start = nullptr;
        ASSERT_EQ(pagebay_open_win(window_.name().c_str(), &start, &g_window), 0u);
        tree_a_ = tree();
        tree_b_ = tree();
    }
    void TearDown() override { pagebay_close(g_window, 0); }

    rt_root_t *tree() {
        auto *aux = static_cast<rt_aux_t *>(pagebay_malloc(g_window, sizeof(rt_aux_t)));
        auto *root = static_cast<rt_root_t *>(pagebay_malloc(g_window, sizeof(rt_root_t)));
        std::memset(aux, 0, sizeof *aux);
        rt_aux_init(aux, nullptr, nullptr);
        rt_mem_allocation_ext(aux, window_alloc, window_free);
        rt_root_init(root, aux);
        return root;
    }
    // Random prefixes of up to 32 bits (a few short ones, some sharing long paths), `with_default`
    // adds the entry of length 0; the entries inserted.
    std::vector<Entry *> fill(rt_root_t *root, std::size_t count, unsigned seed, bool with_default) {
        std::mt19937 rng(seed);
        std::vector<Entry *> in;
        while (in.size() < count) {
            auto *e = static_cast<Entry *>(pagebay_malloc(g_window, sizeof(Entry)));
            std::memset(e, 0, sizeof *e);
            e->len = rng() % 8 == 0 ? rng() % 9 : 16 + rng() % 17;
            for (int i = 0; i < 4; ++i) {
                e->key[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0x0a);
            }
            for (std::uint32_t i = e->len; i < 32; ++i) {
                e->key[i / 8] &= static_cast<std::uint8_t>(~(0x80 >> (i % 8)));
            }
            if (e->len == 0 && !with_default) {
                continue;
            }
            e->node.key = e->key;
            if (rt_insert(root, &e->node, e->len) == 0) {
                in.push_back(e);
            }
        }
        if (with_default) {
            auto *e = static_cast<Entry *>(pagebay_malloc(g_window, sizeof(Entry)));
            std::memset(e, 0, sizeof *e);
            e->node.key = e->key;
            if (rt_insert(root, &e->node, 0) == 0) {
                in.push_back(e);
            }
        }
        return in;
    }
    // The entries met walking by handle, at most `limit`.
    static std::vector<const rt_node_t *> walk(const rt_root_t *root, std::size_t limit) {
        std::vector<const rt_node_t *> seen;
        for (const rt_node_t *n = rt_preorder_firstnode(root); n != nullptr && seen.size() <= limit;
             n = rt_preorder_successor(root, n->handle)) {
            seen.push_back(n);
        }
        return seen;
    }

    plat::testing::ShmWindow window_{
        "rw_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 12),
        16 << 20};
    rt_root_t *tree_a_ = nullptr;
    rt_root_t *tree_b_ = nullptr;
};

TEST_F(RadixWalk, VisitsEveryEntryOnceInPreorder) {
    for (const bool with_default : {false, true}) {
        SCOPED_TRACE(with_default ? "with the default entry" : "without a default entry");
        rt_root_t *root = tree();
        std::vector<Entry *> in = fill(root, 600, with_default ? 7 : 8, with_default);
        std::sort(in.begin(), in.end(), preorder_less);
        const std::vector<const rt_node_t *> seen = walk(root, in.size());
        ASSERT_EQ(seen.size(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(seen[i], &in[i]->node) << "at " << i;
        }
        EXPECT_EQ(seen.front()->key_bits == 0, with_default);
    }
    EXPECT_EQ(rt_preorder_firstnode(tree_b_), nullptr);  // an empty tree
    EXPECT_EQ(rt_preorder_firstnode(nullptr), nullptr);
}

TEST_F(RadixWalk, AWalkStandingOnADeletedEntryGoesOnAndForeignHandlesEndIt) {
    std::vector<Entry *> in = fill(tree_a_, 40, 3, false);
    std::sort(in.begin(), in.end(), preorder_less);
    Entry *gone = in[10];
    EXPECT_EQ(gone->node.handle, &gone->node);
    ASSERT_EQ(rt_delete(&gone->node), 0);
    EXPECT_EQ(rt_preorder_successor(tree_a_, in[9]->node.handle), &in[11]->node);
    // A walk that stood on it as it went goes on to what follows its key; so does one standing on
    // an entry whose successor went too.
    EXPECT_EQ(rt_preorder_successor(tree_a_, gone->node.handle), &in[11]->node);
    ASSERT_EQ(rt_delete(&in[11]->node), 0);
    EXPECT_EQ(rt_preorder_successor(tree_a_, gone->node.handle), &in[12]->node);
    EXPECT_EQ(rt_delete(&gone->node), 22);  // deleted once

    // Handles that name no entry of this tree end the walk instead of sending it elsewhere.
    std::vector<Entry *> other = fill(tree_b_, 5, 4, false);
    ASSERT_EQ(rt_delete(&other[1]->node), 0);
    Entry forged = *in[20];  // the fields of a live entry, at another address
    forged.node.handle = &forged.node;
    forged.node.key = forged.key;
    const struct {
        const char *what;
        const void *handle;
    } cases[] = {
        {"null", nullptr},
        {"an entry of another tree", other[0]->node.handle},
        {"an entry taken out of another tree", other[1]->node.handle},
        {"a copy of an entry", &forged.node},
        {"not aligned", reinterpret_cast<const char *>(in[3]->node.handle) + 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rt_preorder_successor(tree_a_, c.handle), nullptr) << c.what;
    }
    EXPECT_EQ(rt_preorder_successor(tree_a_, in.back()->node.handle), nullptr);  // the last
}

// Walks in other processes beside a writer: under one 6-bit prefix, 64 children of one node of
// many children (a slot per child), the even ones staying, each odd one alone in its child and
// taken out and put back (a new entry each time; nothing freed while readers run). A slot emptied
// between a reader's two reads of it is passed over, an entry taken out under a reader is gone on
// from, and every walk meets each entry that stays.
TEST_F(RadixWalk, WalksBesideAWriterMeetEveryEntryThatStays) {
    auto *aux = static_cast<rt_aux_t *>(pagebay_malloc(g_window, sizeof(rt_aux_t)));
    auto *root = static_cast<rt_root_t *>(pagebay_malloc(g_window, sizeof(rt_root_t)));
    ASSERT_TRUE(aux != nullptr && root != nullptr);
    std::memset(aux, 0, sizeof *aux);
    rt_aux_init(aux, nullptr, nullptr);
    rt_mem_allocation_ext(aux, window_alloc, [](void *) {});
    rt_root_init(root, aux);
    const auto child = [](std::uint32_t g) -> Entry * {
        auto *e = static_cast<Entry *>(pagebay_malloc(g_window, sizeof(Entry)));
        if (e != nullptr) {
            std::memset(e, 0, sizeof *e);
            const std::uint32_t addr = 0x28u << 26 | g << 20;
            for (int i = 0; i < 4; ++i) {
                e->key[i] = static_cast<std::uint8_t>(addr >> (24 - 8 * i));
            }
            e->len = 16;
            e->node.key = e->key;
        }
        return e;
    };
    std::vector<Entry *> in(64, nullptr);
    for (std::uint32_t g = 0; g < 64; ++g) {
        in[g] = child(g);
        ASSERT_NE(in[g], nullptr);
        ASSERT_EQ(rt_insert(root, &in[g]->node, 16), 0);
    }
    struct Board {
        fwd::testing::ReaderSync sync;
        std::atomic<std::uint64_t> changes, walks, short_walks;
    };
    auto *b = static_cast<Board *>(
        mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(b, MAP_FAILED);
    fwd::testing::readers_beside_writer(
        &b->sync, 2,
        [&](std::mt19937 &) {
            std::uint32_t staying = 0;
            std::uint32_t steps = 0;
            for (const rt_node_t *n = rt_preorder_firstnode(root); n != nullptr && ++steps <= 128;
                 n = rt_preorder_successor(root, n->handle)) {
                staying += (n->key[1] >> 4 & 1) == 0 ? 1 : 0;  // the lowest bit of g
            }
            b->short_walks.fetch_add(staying == 32 ? 0 : 1);
            b->walks.fetch_add(1);
        },
        [&] {
            std::mt19937 rng(5);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (b->changes.load() < 60000 && std::chrono::steady_clock::now() < end) {
                const std::uint32_t g = 2 * (rng() % 32) + 1;
                if (in[g] != nullptr) {
                    ASSERT_EQ(rt_delete(&in[g]->node), 0);
                    in[g] = nullptr;
                } else {
                    in[g] = child(g);
                    ASSERT_NE(in[g], nullptr);
                    ASSERT_EQ(rt_insert(root, &in[g]->node, 16), 0);
                }
                b->changes.fetch_add(1);
            }
        });
    EXPECT_EQ(b->short_walks.load(), 0u) << "of " << b->walks.load() << " walks beside " << b->changes.load()
                                         << " changes";
    EXPECT_GT(b->walks.load(), 0u);
    munmap(b, sizeof *b);
}

TEST_F(RadixWalk, EndsOnADamagedTree) {
    using plat::testing::RtDamage;
    alarm(60);  // a hang ends the program
    for (const RtDamage how : {RtDamage::kCrossedBranch, RtDamage::kChildToTop, RtDamage::kChildToSelf}) {
        rt_root_t *root = tree();
        const std::vector<Entry *> in = fill(root, 700, 11, true);
        ASSERT_TRUE(plat::testing::rt_damage(root, how, false));
        root->entries = 3;  // a count that says nothing true
        EXPECT_LE(walk(root, 10 * in.size()).size(), in.size());
    }
    alarm(0);
}

}  // namespace
