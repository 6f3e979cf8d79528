// A radix tree in a window damaged by another process: every lock-free reader and the next
// writer (whose repair walks the tree first) must end without a crash, whatever a word of the
// tree's blocks holds. Each trial damages the tree in a forked child under an alarm; the parent
// puts the blocks back afterwards. Driven through rt_* calls only: the test knows the blocks the
// tree allocated, the entries and the public root and settings records, not the node layout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "plat/pagebay.h"
#include "plat/radix.h"
#include "plat/testing_shm.h"

namespace {

struct Entry {
    rt_node_t node;
    std::uint8_t key[24];
};

constexpr std::size_t kRegion = std::size_t{2} << 20;
constexpr int kEntries = 700;  // past 512: the tree has its lookup table

// Every block the tree or the test allocates comes from one region of the window, so that the
// parent can put all of it back after a trial. The child's writer allocates there too; its frees
// are dropped (the child ends soon after).
struct Region {
    std::uint8_t *base = nullptr;
    std::size_t used = 0;
    std::map<std::uint8_t *, std::size_t> live;  // blocks of the tree: start -> bytes
};
Region g_region;

void *take(std::size_t size) {
    const std::size_t bytes = (size + 15) & ~std::size_t{15};
    if (g_region.used + bytes > kRegion) {
        return nullptr;
    }
    std::uint8_t *p = g_region.base + g_region.used;
    g_region.used += bytes;
    std::memset(p, 0xa5, bytes);  // the library zeroes what it relies on
    return p;
}
void *tree_alloc(std::size_t size) {
    void *p = take(size);
    if (p != nullptr) {
        g_region.live[static_cast<std::uint8_t *>(p)] = size;
    }
    return p;
}
void tree_free(void *block) { g_region.live.erase(static_cast<std::uint8_t *>(block)); }

class RadixDamage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(window_.status(), 0u);
        void *start = nullptr;
        ASSERT_EQ(pagebay_open_win(window_.name().c_str(), &start, &id_), 0u);
        g_region = Region{};
        g_region.base = static_cast<std::uint8_t *>(pagebay_malloc(id_, kRegion));
        ASSERT_NE(g_region.base, nullptr);
        aux_ = static_cast<rt_aux_t *>(take(sizeof(rt_aux_t)));
        root_ = static_cast<rt_root_t *>(take(sizeof(rt_root_t)));
        rt_aux_init(aux_, nullptr, nullptr);
        rt_mem_allocation_ext(aux_, tree_alloc, tree_free);
        rt_root_init(root_, aux_);
        // Mixed lengths, IPv4-like keys and keys past 64 bits.
        std::mt19937 rng(5);
        while (entries_.size() < kEntries) {
            auto *e = static_cast<Entry *>(take(sizeof(Entry)));
            std::memset(e, 0xa5, sizeof *e);
            std::memset(e->key, 0, sizeof e->key);
            const bool long_key = rng() % 4 == 0;
            const std::uint32_t bits = long_key ? 64 + rng() % 65 : 8 + rng() % 25;
            for (std::uint32_t b = 0; b < (bits + 7) / 8; ++b) {
                e->key[b] = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : (rng() % 4) * 0x40);
            }
            if (bits % 8 != 0) {
                e->key[bits / 8] &= static_cast<std::uint8_t>(0xff00u >> (bits % 8));
            }
            e->node.key = e->key;
            if (rt_insert(root_, &e->node, bits) == 0) {
                entries_.push_back(e);
            }
        }
        ASSERT_EQ(plat::testing::rt_check(root_), "");
        ASSERT_NE(root_->accel, 0u);
        warm_up();
        image_.assign(g_region.base, g_region.base + g_region.used);
        for (const auto &[p, n] : g_region.live) {
            blocks_.push_back(p);
        }
    }
    void TearDown() override { pagebay_close(id_, 0); }

    std::uint8_t *table() const {
        return reinterpret_cast<std::uint8_t *>(root_->accel & ((std::uint64_t{1} << 56) - 1));
    }
    bool is_block(std::uintptr_t v) const {
        return g_region.live.count(reinterpret_cast<std::uint8_t *>(v)) != 0 && reinterpret_cast<std::uint8_t *>(v) != table();
    }
    bool is_entry(std::uintptr_t v) const {
        for (const Entry *e : entries_) {
            if (reinterpret_cast<std::uintptr_t>(e) == v) {
                return true;
            }
        }
        return false;
    }
    // A word of a node that links a node (a child: the top's first) or an entry: found by value.
    std::uint64_t *link_word(bool entry) const {
        for (std::uint8_t *b : blocks_) {
            if (b == table() || (!entry && b != reinterpret_cast<std::uint8_t *>(root_->top))) {
                continue;
            }
            for (std::size_t off = 0; off + 8 <= g_region.live.at(b); off += 8) {
                auto *w = reinterpret_cast<std::uint64_t *>(b + off);
                if (entry ? is_entry(*w) : is_block(*w)) {
                    return w;
                }
            }
        }
        std::abort();
    }

    // Every reader, then the next writer, on the damaged tree; exit 0, or 3 for a walk that does
    // not end.
    [[noreturn]] void exercise(bool interrupted) {
        alarm(10);
        const rt_root_t *root = root_;
        std::uint8_t host[24];
        for (Entry *e : entries_) {
            std::memcpy(host, e->key, sizeof host);
            rt_search(root, host, ld_bits(e));
            rt_lookup(root, host, ld_bits(e));
            rt_lookup(root, host, 32);
            rt_lookup(root, host, 128);
            rt_parent_node(&e->node);
        }
        // Walks the library promises to end (each step follows the last in pre-order).
        long steps = 0;
        for (rt_node_t *n = rt_preorder_firstnode(root); n != nullptr; n = rt_preorder_successor(root, n->handle)) {
            if (++steps > 10L * kEntries) {
                _exit(3);
            }
        }
        // The next writer: an operation in progress makes it repair first.
        if (interrupted) {
            root_->op = 1;
        }
        rt_mem_allocation_ext(aux_, tree_alloc, tree_free);
        auto *fresh = static_cast<Entry *>(take(sizeof(Entry)));
        std::memset(fresh, 0, sizeof *fresh);
        fresh->key[0] = 0x0a;
        fresh->key[1] = 0x63;
        fresh->node.key = fresh->key;
        if (rt_insert(root_, &fresh->node, 16) == 0) {
            rt_delete(&fresh->node);
        }
        rt_delete(&entries_[7]->node);
        (void)plat::testing::rt_check(root_);
        rt_clear(root_);
        _exit(0);
    }
    static std::uint32_t ld_bits(const Entry *e) {
        const std::uint32_t b = e->node.key_bits;
        return b <= RT_MAX_KEY_BITS ? b : RT_MAX_KEY_BITS;
    }

    // The children call what the parent has called once (its symbols bound before the fork).
    void warm_up() {
        std::uint8_t key[24] = {};
        rt_search(root_, key, 8);
        rt_lookup(root_, key, 8);
        rt_lookup(root_, key, 128);
        rt_parent_node(&entries_[0]->node);
        rt_preorder_successor(root_, rt_preorder_firstnode(root_));
        rt_preorder_key_successor(root_, key, 0);
        (void)plat::testing::rt_check(root_);
    }

    // Runs `damage` and the readers and writer in a child: 0 when it ended well, else its
    // signal (SIGALRM: a hang) or exit code as a negative number.
    int trial(const std::function<void()> &damage, bool interrupted) {
        const pid_t pid = fork();
        if (pid == 0) {
            damage();
            exercise(interrupted);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::memcpy(g_region.base, image_.data(), image_.size());
        if (WIFSIGNALED(status)) {
            return WTERMSIG(status);
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -WEXITSTATUS(status);
    }

    plat::testing::ShmWindow window_{"rx_damage", 16 << 20};
    std::uint32_t id_ = 0;
    rt_aux_t *aux_ = nullptr;
    rt_root_t *root_ = nullptr;
    std::vector<Entry *> entries_;
    std::vector<std::uint8_t *> blocks_;  // the tree's nodes and lookup table
    std::vector<std::uint8_t> image_;
};

// An address outside the window, one inside it but not a block of the tree, one past its end.
constexpr std::uint64_t kWild = 0x00005a5a5a5a5a58ull;

TEST_F(RadixDamage, NamedDamageEndsEveryReaderAndTheNextWriter) {
    const std::uint64_t in_window_not_a_block = reinterpret_cast<std::uint64_t>(g_region.base) + kRegion + 4096;
    const std::uint64_t past_window = reinterpret_cast<std::uint64_t>(g_region.base) + (std::uint64_t{64} << 20);
    const std::uint64_t addr = root_->accel & ((std::uint64_t{1} << 56) - 1);
    auto *first_entry = entries_[0];
    struct Case {
        const char *name;
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"table index bits 0", [&] { root_->accel = addr; }},
        {"table index bits 13", [&] { root_->accel = addr | std::uint64_t{13} << 56; }},
        {"table index bits 24", [&] { root_->accel = addr | std::uint64_t{24} << 56; }},
        {"table index bits 63", [&] { root_->accel = addr | std::uint64_t{63} << 56; }},
        {"table index bits 255", [&] { root_->accel = addr | std::uint64_t{255} << 56; }},
        {"table address wild", [&] { root_->accel = kWild | std::uint64_t{12} << 56; }},
        {"table address past the window", [&] { root_->accel = past_window | std::uint64_t{18} << 56; }},
        {"table address misaligned", [&] { root_->accel = (addr + 3) | std::uint64_t{12} << 56; }},
        {"table slots all ones", [&] { std::memset(table(), 0xff, 8 << 12); }},
        {"top wild", [&] { root_->top = reinterpret_cast<rt_inode *>(kWild); }},
        {"top misaligned", [&] { root_->top = reinterpret_cast<rt_inode *>(reinterpret_cast<std::uint8_t *>(root_->top) + 1); }},
        {"top is the root", [&] { root_->top = reinterpret_cast<rt_inode *>(root_); }},
        {"top past the window", [&] { root_->top = reinterpret_cast<rt_inode *>(past_window - 16); }},
        {"child link wild", [&] { *link_word(false) = kWild; }},
        {"child link misaligned", [&] { *link_word(false) += 4; }},
        {"child link to its own node", [&] { *link_word(false) = reinterpret_cast<std::uint64_t>(root_->top); }},
        {"child link into the window, no block", [&] { *link_word(false) = in_window_not_a_block; }},
        {"entry link wild", [&] { *link_word(true) = kWild; }},
        {"entry link misaligned", [&] { *link_word(true) += 1; }},
        {"entry link to a node", [&] { *link_word(true) = reinterpret_cast<std::uint64_t>(root_->top); }},
        {"node counts all ones", [&] { std::memset(root_->top, 0xff, 32); }},
        {"entry key pointer wild", [&] { first_entry->node.key = reinterpret_cast<const std::uint8_t *>(kWild); }},
        {"entry key pointer past the window", [&] { first_entry->node.key = reinterpret_cast<const std::uint8_t *>(past_window - 2); }},
        {"entry root wild", [&] { first_entry->node.root = reinterpret_cast<rt_root_t *>(kWild); }},
        {"entry handle wild", [&] { first_entry->node.handle = reinterpret_cast<rt_node_t *>(kWild); }},
        {"entry key length huge", [&] { first_entry->node.key_bits = 0xffffffffu; }},
        {"pending node wild", [&] { aux_->pending[0] = reinterpret_cast<void *>(kWild); }},
        {"pending node misaligned", [&] { aux_->pending[1] = reinterpret_cast<std::uint8_t *>(root_->top) + 2; }},
        {"pending node past the window", [&] { aux_->pending[1] = reinterpret_cast<void *>(past_window - 8); }},
        {"settings wild", [&] { root_->aux = reinterpret_cast<rt_aux_t *>(kWild); }},
    };
    int failed = 0;
    for (const Case &c : cases) {
        for (const bool interrupted : {false, true}) {
            const int rc = trial(c.damage, interrupted);
            if (rc != 0) {
                ++failed;
                ADD_FAILURE() << c.name << (interrupted ? " (writer left an operation)" : "") << ": "
                              << (rc > 0 ? "signal " + std::to_string(rc) : "exit " + std::to_string(-rc));
            }
        }
    }
    std::printf("radix damage: %zu named cases, twice each, %d failed\n", cases.size(), failed);
}

// Random words of random blocks (nodes, lookup table, entries, root and settings) overwritten
// with what damage looks like.
TEST_F(RadixDamage, RandomWordOverwritesEndEveryReaderAndTheNextWriter) {
    std::mt19937_64 rng(41);
    std::vector<std::pair<std::uint8_t *, std::size_t>> spans;
    for (std::uint8_t *b : blocks_) {
        spans.emplace_back(b, g_region.live.at(b));
    }
    for (Entry *e : entries_) {
        spans.emplace_back(reinterpret_cast<std::uint8_t *>(e), 32);  // the library's words and the key pointer
    }
    spans.emplace_back(reinterpret_cast<std::uint8_t *>(root_), sizeof(rt_root_t));
    spans.emplace_back(reinterpret_cast<std::uint8_t *>(aux_->pending), sizeof aux_->pending);
    constexpr int kTrials = 1000;
    int crashes = 0, hangs = 0, other = 0;
    std::map<std::string, int> kinds;
    for (int t = 0; t < kTrials; ++t) {
        const auto &[block, bytes] = spans[rng() % spans.size()];
        auto *word = reinterpret_cast<std::uint64_t *>(block + 8 * (rng() % (bytes / 8)));
        const std::uint8_t *some_block = blocks_[rng() % blocks_.size()];
        std::uint64_t value = 0;
        const char *kind = "";
        switch (rng() % 7) {
            case 0: kind = "a node address"; value = reinterpret_cast<std::uint64_t>(some_block); break;
            case 1: kind = "a misaligned address"; value = reinterpret_cast<std::uint64_t>(some_block) + 1 + rng() % 7; break;
            case 2: kind = "a wild address"; value = rng() & 0x0000fffffffffff8ull; break;
            case 3: kind = "a huge count"; value = ~std::uint64_t{0} >> (rng() % 8); break;
            case 4: kind = "a self link"; value = reinterpret_cast<std::uint64_t>(block); break;
            case 5: kind = "the accel byte"; word = &root_->accel; value = (root_->accel & ((std::uint64_t{1} << 56) - 1)) | (rng() % 256) << 56; break;
            default: kind = "random bits"; value = rng(); break;
        }
        ++kinds[kind];
        const int rc = trial([&] { *word = value; }, rng() % 2 == 0);
        if (rc == SIGALRM || rc == -3) {
            ++hangs;
        } else if (rc > 0) {
            ++crashes;
        } else if (rc != 0) {
            ++other;
        }
        if (rc != 0 && crashes + hangs + other <= 5) {
            ADD_FAILURE() << "trial " << t << ": " << kind << " at offset "
                          << (reinterpret_cast<std::uint8_t *>(word) - block) << " of a block of " << bytes
                          << " bytes: " << (rc > 0 ? "signal " + std::to_string(rc) : "exit " + std::to_string(-rc));
        }
    }
    std::printf("radix damage: %d random overwrites: %d crashes, %d hangs, %d other failures\n", kTrials, crashes,
                hangs, other);
    EXPECT_EQ(crashes, 0);
    EXPECT_EQ(hangs, 0);
    EXPECT_EQ(other, 0);
}

}  // namespace
