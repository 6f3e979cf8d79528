// Lock-free readers in other processes beside the one writer: the Patricia trie (longest match
// and the pre-order walk) and the prefix-filter walk and lookup, read by reader processes while
// the writer process takes prefixes near the ones that stay out and puts them back. A prefix in
// place the whole time is never answered missing, a walk never ends before one, and no answer
// names a prefix that does not cover the key or comes out of order.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "beside_writer.h"
#include "fib_gtrie.h"
#include "fib_prefix_filter.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_filter.h"
#include "fibdb/in_child.h"
#include "plat/radix.h"
#include "plat/testing.h"

namespace {

using fib::testing::FibDb;
using fib::testing::FilterDb;
using fib::testing::in_child;

// What the writer and its readers share: anonymous shared memory, mapped before the forks.
struct Board {
    fwd::testing::ReaderSync sync;
    std::atomic<uint64_t> changes;
    std::atomic<uint64_t> lookups;
    std::atomic<uint64_t> walks;
    std::atomic<uint64_t> missed;       // a key that a prefix in place covers answered "none"
    std::atomic<uint64_t> wrong;        // an answer that does not cover the key, or out of order
    std::atomic<uint64_t> short_walks;  // walks that ended before a prefix in place
};

struct SharedBoard {
    Board *b = static_cast<Board *>(
        mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    SharedBoard() { std::memset(static_cast<void *>(b), 0, sizeof *b); }
    ~SharedBoard() { munmap(b, sizeof *b); }
};

// Bounds of one run: the writer stops at whichever comes first. The windows a reader can fall
// into are a few hundred nanoseconds wide, so the run is long enough to cross many of them; what
// the test asserts does not depend on how many it met: a single miss fails.
constexpr int kReaders = 2;
constexpr auto kChurnTime = std::chrono::seconds(5);
constexpr uint64_t kMaxChanges = 300000;

// Runs `read` (one round of lookups and a walk) in kReaders reader processes while this process
// makes changes with `change` (one removal or insert), up to the bounds above.
void beside_writer(Board *b, const std::function<void(std::mt19937 &)> &read,
                   const std::function<void(std::mt19937 &)> &change) {
    fwd::testing::readers_beside_writer(&b->sync, kReaders, read, [&] {
        std::mt19937 rng(7);
        const auto end = std::chrono::steady_clock::now() + kChurnTime;
        while (b->changes.load() < kMaxChanges && std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < 100; ++i) {
                change(rng);
            }
            b->changes.fetch_add(100);
        }
    });
}

void expect_clean(const Board *b) {
    EXPECT_EQ(b->missed.load(), 0u) << "keys covered the whole time answered as missing";
    EXPECT_EQ(b->short_walks.load(), 0u) << "walks that ended before a prefix in place";
    EXPECT_EQ(b->wrong.load(), 0u) << "answers that do not cover the key or come out of order";
    EXPECT_GT(b->lookups.load(), 0u);
    EXPECT_GT(b->walks.load(), 0u);
    std::printf("%llu changes, %llu lookups, %llu walks\n", static_cast<unsigned long long>(b->changes.load()),
                static_cast<unsigned long long>(b->lookups.load()), static_cast<unsigned long long>(b->walks.load()));
}

// ---- IPv4 prefixes of the scenario ----

struct V4 {
    uint32_t addr;  // masked to its length
    uint32_t len;
    void bytes(uint8_t out[4]) const {
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<uint8_t>(addr >> (24 - 8 * i));
        }
    }
};

uint32_t mask(uint32_t len) { return len == 0 ? 0u : ~0u << (32 - len); }

uint32_t addr_of(const uint8_t *key) {
    return uint32_t{key[0]} << 24 | uint32_t{key[1]} << 16 | uint32_t{key[2]} << 8 | key[3];
}

bool covers(uint32_t key, uint32_t len, uint32_t addr) { return ((key ^ addr) & mask(len)) == 0; }

// Pre-order of prefixes: a prefix before its extensions, then 0 before 1.
bool preorder_less(uint32_t a, uint32_t alen, uint32_t b, uint32_t blen) {
    const uint32_t m = mask(alen < blen ? alen : blen);
    if ((a & m) != (b & m)) {
        return (a & m) < (b & m);
    }
    return alen < blen;
}

// Held: 512 /16s (16.0/16 .. 17.255/16) and 18.0.0.0/8, in place the whole time. Churn: more
// specific prefixes below some of them (/20 to /32), taken out and put back by the writer; they
// hang in nodes of many children, so that nodes and child slots come and go under the readers.
std::vector<V4> held_prefixes() {
    std::vector<V4> held;
    for (uint32_t i = 0; i < 512; ++i) {
        held.push_back({(16u << 24) + (i << 16), 16});
    }
    held.push_back({18u << 24, 8});
    return held;
}

std::vector<V4> churn_prefixes() {
    std::vector<V4> churn;
    for (uint32_t m = 0; m < 48; ++m) {
        const uint32_t base = (16u << 24) + ((m * 11 % 512) << 16);
        const uint32_t len = 20 + m % 13;
        churn.push_back({(base | (m * 0x9e3779b9u & 0xffffu)) & mask(len), len});
    }
    for (uint32_t m = 0; m < 16; ++m) {
        const uint32_t len = 12 + m;
        churn.push_back({((18u << 24) | (m * 0x85ebca6bu & 0xffffffu)) & mask(len), len});
    }
    return churn;
}

// A destination the reader asks for: mostly inside a churned prefix (where the longest match
// changes), sometimes anywhere below a held one.
uint32_t destination(std::mt19937 &rng, const std::vector<V4> &held, const std::vector<V4> &churn) {
    const V4 &p = rng() % 8 != 0 ? churn[rng() % churn.size()] : held[rng() % held.size()];
    return p.addr | (rng() & ~mask(p.len));
}

// ---- The Patricia trie ----

class LockFreeReaders : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    FibDb db_{std::size_t{384} << 20};
    SharedBoard board_;
};

constexpr uint32_t kHeldTag = 0x80000000u;  // leaves of held prefixes carry this bit in their tag

TEST_F(LockFreeReaders, TrieLookupsAndWalksNeverMissARouteInPlaceBesideRemovalsNearby) {
    Board *b = board_.b;
    in_child([&] {
        ASSERT_EQ(db_.enable_tries(), 0u);
        fib_gtrie_handle_st *h = db_.trie(0, 0, 32, /*lock_free=*/true);
        ASSERT_NE(h, nullptr);
        const std::vector<V4> held = held_prefixes();
        const std::vector<V4> churn = churn_prefixes();
        uint8_t key[4];
        for (uint32_t i = 0; i < held.size(); ++i) {
            held[i].bytes(key);
            ASSERT_NE(db_.leaf(h, key, held[i].len, kHeldTag | i), nullptr);
        }
        std::vector<fib_gtrie_leaf_st *> in(churn.size(), nullptr);
        for (uint32_t i = 0; i < churn.size(); i += 2) {
            churn[i].bytes(key);
            in[i] = db_.leaf(h, key, churn[i].len, i);
            ASSERT_NE(in[i], nullptr);
        }

        const auto read = [&](std::mt19937 &rng) {
            for (int i = 0; i < 2000; ++i) {
                const uint32_t dst = destination(rng, held, churn);
                uint8_t d[4] = {static_cast<uint8_t>(dst >> 24), static_cast<uint8_t>(dst >> 16),
                                static_cast<uint8_t>(dst >> 8), static_cast<uint8_t>(dst)};
                zerkno err = 0;
                const fib_gtrie_leaf_st *l = fib_gtrie_lookup(h, d, &err);
                const uint8_t *k = nullptr;
                uint32_t len = 0;
                if (l == nullptr) {
                    b->missed.fetch_add(1);
                } else if (fib_gtrie_get_key(h, const_cast<fib_gtrie_leaf_st *>(l), &k, &len) != 0 ||
                           len < 8 || !covers(addr_of(k), len, dst)) {
                    b->wrong.fetch_add(1);
                }
            }
            b->lookups.fetch_add(2000);
            // The walk: every held prefix, in pre-order.
            zerkno err = 0;
            uint32_t seen = 0, last = 0, last_len = 0, steps = 0;
            for (fib_gtrie_leaf_st *l = fib_gtrie_first_leaf(h, key, 0, nullptr, &err); l != nullptr;
                 l = fib_gtrie_next_leaf(h, l, nullptr, &err)) {
                const uint8_t *k = nullptr;
                uint32_t len = 0;
                uint32_t tag = 0;
                std::memcpy(&tag, l, sizeof tag);
                if (fib_gtrie_get_key(h, l, &k, &len) != 0 ||
                    (steps > 0 && !preorder_less(last, last_len, addr_of(k), len)) ||
                    ++steps > held.size() + churn.size()) {
                    b->wrong.fetch_add(1);
                    break;
                }
                last = addr_of(k);
                last_len = len;
                seen += (tag & kHeldTag) != 0 ? 1 : 0;
            }
            b->short_walks.fetch_add(seen == held.size() ? 0 : 1);
            b->walks.fetch_add(1);
        };
        const auto change = [&](std::mt19937 &rng) {
            const uint32_t i = rng() % churn.size();
            if (in[i] != nullptr) {
                ASSERT_EQ(db_.drop(h, in[i]), 0u);
                in[i] = nullptr;
            } else {
                churn[i].bytes(key);
                in[i] = db_.leaf(h, key, churn[i].len, i);
                ASSERT_NE(in[i], nullptr);
            }
        };
        beside_writer(b, read, change);
    });
    expect_clean(b);
}

// ---- Prefix filters ----

TEST_F(LockFreeReaders, FilterWalksGoOnPastFiltersTakenOutAndNeverEndEarly) {
    Board *b = board_.b;
    FilterDb fdb(db_);
    fib_prefix_filter_tbl_st *tbl = fdb.filter_table(FIB_PROTOCOL_IPV4);
    ASSERT_NE(tbl, nullptr);
    const std::vector<V4> held = held_prefixes();
    const std::vector<V4> churn = churn_prefixes();
    const auto text = [](const V4 &p) {
        return std::to_string(p.addr >> 24) + "." + std::to_string(p.addr >> 16 & 255) + "." +
               std::to_string(p.addr >> 8 & 255) + "." + std::to_string(p.addr & 255) + "/" + std::to_string(p.len);
    };
    for (const V4 &p : held) {
        ASSERT_NE(fdb.filter(tbl, text(p), FIB_PREFIX_FILTER_ACCEPT), nullptr);
    }
    std::vector<fib_prefix_filter_st *> in(churn.size(), nullptr);
    for (uint32_t i = 0; i < churn.size(); i += 2) {
        in[i] = fdb.filter(tbl, text(churn[i]), FIB_PREFIX_FILTER_REJECT);
        ASSERT_NE(in[i], nullptr);
    }

    const auto read = [&](std::mt19937 &rng) {
        for (int i = 0; i < 2000; ++i) {
            const uint32_t dst = destination(rng, held, churn);
            const uint8_t d[4] = {static_cast<uint8_t>(dst >> 24), static_cast<uint8_t>(dst >> 16),
                                  static_cast<uint8_t>(dst >> 8), static_cast<uint8_t>(dst)};
            const fib_prefix_filter_st *f = fib_prefix_filter_tbl_lookup_for_address(tbl, d);
            if (f == nullptr) {
                b->missed.fetch_add(1);
            } else if (f->pfx.length < 8 || !covers(addr_of(f->pfx.addr), f->pfx.length, dst)) {
                b->wrong.fetch_add(1);
            }
        }
        b->lookups.fetch_add(2000);
        uint32_t seen = 0, last = 0, last_len = 0, steps = 0;
        fib_prefix_filter_st *f = nullptr;
        if (fib_prefix_filter_tbl_get_first_filter(tbl, &f) != 0) {
            b->wrong.fetch_add(1);
        }
        for (; f != nullptr; ++steps) {
            const uint32_t a = addr_of(f->pfx.addr);
            if ((steps > 0 && !preorder_less(last, last_len, a, f->pfx.length)) ||
                steps > held.size() + churn.size()) {
                b->wrong.fetch_add(1);
                break;
            }
            last = a;
            last_len = f->pfx.length;
            seen += f->action == FIB_PREFIX_FILTER_ACCEPT ? 1 : 0;
            if (fib_prefix_filter_tbl_get_next_filter(tbl, f, &f) != 0) {
                b->wrong.fetch_add(1);
                break;
            }
        }
        b->short_walks.fetch_add(seen == held.size() ? 0 : 1);
        b->walks.fetch_add(1);
    };
    // The FIB manager's side: filters are taken out and new ones put in (a filter taken out is
    // not reused: the manager frees it later).
    const auto change = [&](std::mt19937 &rng) {
        const uint32_t i = rng() % churn.size();
        if (in[i] != nullptr) {
            ASSERT_EQ(rt_delete(&in[i]->node), 0);
            in[i] = nullptr;
        } else {
            in[i] = fdb.filter(tbl, text(churn[i]), FIB_PREFIX_FILTER_REJECT);
            ASSERT_NE(in[i], nullptr);
        }
    };
    beside_writer(b, read, change);
    expect_clean(b);
}

}  // namespace
