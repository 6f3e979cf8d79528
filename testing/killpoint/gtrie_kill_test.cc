// The trie through fib_gtrie_* with its writer killed at any instruction: readers of the tree as
// the dead writer left it (before any writer repairs it) find every acknowledged prefix by
// longest match and by exact search, the interrupted insert or remove wholly done or not, in
// every lookup-table slot it covers too; then the taker-over gets the window lock back, finds the
// radix tree sound, inserts and removes on its own, and readers answer as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fib_gtrie.h"
#include "fibdb/fibdb.h"
#include "killpoint_gtest.h"
#include "plat/radix.h"
#include "plat/testing_shm.h"

namespace {

using fib::testing::FibDb;
using fib::testing::radix_of;

struct Prefix {
    uint8_t key[16] = {};
    uint32_t bits = 0;
};

Prefix v4(uint32_t addr, uint32_t bits) {
    Prefix p;
    for (int i = 0; i < 4; ++i) {
        p.key[i] = static_cast<uint8_t>(addr >> (24 - 8 * i));
    }
    p.bits = bits;
    return p;
}

bool covers(const Prefix &p, uint32_t addr) {
    const uint32_t mask = p.bits == 0 ? 0u : ~0u << (32 - p.bits);
    const uint32_t key = uint32_t{p.key[0]} << 24 | uint32_t{p.key[1]} << 16 | uint32_t{p.key[2]} << 8 | p.key[3];
    return (addr & mask) == (key & mask);
}

class GtrieKill : public ::testing::Test {
protected:
    // Small windows: every kill point's takeover works on a private copy of them.
    explicit GtrieKill(std::size_t window_bytes = std::size_t{4} << 20) : db_(window_bytes) {}

    void SetUp() override {
        ASSERT_EQ(db_.status(), 0u);
        ASSERT_EQ(db_.enable_tries(), 0u);
        fib_gtrie_set_fib_running();
        h_ = db_.trie(0, 0, 32);
        ASSERT_NE(h_, nullptr);
    }

    fib_gtrie_leaf_st *leaf(const Prefix &p) {
        zerkno err = 0;
        fib_gtrie_leaf_st *l = fib_gtrie_alloc_leaf(h_, 16, &err);
        if (l != nullptr && fib_gtrie_init_leaf(h_, l, p.key, p.bits) != 0) {
            return nullptr;
        }
        return l;
    }

    // Longest match of `addr` agrees with the set (the longest prefix that covers it).
    std::string agree_at(const std::vector<std::pair<Prefix, fib_gtrie_leaf_st *>> &set, uint32_t addr) const {
        fib_gtrie_leaf_st *want = nullptr;
        uint32_t best = 0;
        for (const auto &[q, ql] : set) {
            if (covers(q, addr) && (want == nullptr || q.bits > best)) {
                want = ql;
                best = q.bits;
            }
        }
        const Prefix d = v4(addr, 32);
        zerkno err = 0;
        fib_gtrie_leaf_st *got = fib_gtrie_lookup(h_, d.key, &err);
        if (got == want) {
            return "";
        }
        const uint8_t *gk = nullptr;
        uint32_t glen = 0;
        if (got != nullptr) {
            fib_gtrie_get_key(h_, got, &gk, &glen);
        }
        char buf[160];
        std::snprintf(buf, sizeof buf, "longest match of %08x is wrong: /%u wanted, /%u found (%02x%02x%02x%02x)", addr,
                      want != nullptr ? best : 99u, got != nullptr ? glen : 99u, gk ? gk[0] : 0, gk ? gk[1] : 0,
                      gk ? gk[2] : 0, gk ? gk[3] : 0);
        return buf;
    }

    // Longest match over probes inside the prefixes (about `probed` of them) and beside them
    // agrees with the set; exact search finds each one.
    std::string agree(const std::vector<std::pair<Prefix, fib_gtrie_leaf_st *>> &set, size_t probed = 64) const {
        std::mt19937 rng(5);
        for (size_t k = 0; k < set.size(); ++k) {
            const auto &[p, l] = set[k];
            for (int i = 0; i < 4 && (set.size() <= probed || rng() % set.size() < probed); ++i) {
                const uint32_t base = uint32_t{p.key[0]} << 24 | uint32_t{p.key[1]} << 16 |
                                      uint32_t{p.key[2]} << 8 | p.key[3];
                const uint32_t host = p.bits == 32 ? 0 : static_cast<uint32_t>(rng()) >> p.bits;
                const uint32_t addr = i == 3 ? static_cast<uint32_t>(rng()) : base | host;
                if (std::string why = agree_at(set, addr); !why.empty()) {
                    return why;
                }
            }
            zerkno err = 0;
            if (fib_gtrie_exact_match(h_, p.key, p.bits, &err) != l) {
                return "exact search disagrees with the tree for a prefix of " + std::to_string(p.bits) + " bits";
            }
        }
        return "";
    }

    // Addresses under a prefix that an operation on it can move: one in each lookup-table slot it
    // covers (the table indexes the first 12 bits; up to 64 slots), or a few inside it when it
    // lies under one slot.
    static std::vector<uint32_t> under(const Prefix &p) {
        const uint32_t base = uint32_t{p.key[0]} << 24 | uint32_t{p.key[1]} << 16 | uint32_t{p.key[2]} << 8 | p.key[3];
        std::vector<uint32_t> out;
        if (p.bits <= 12) {
            const uint32_t slots = 1u << (12 - p.bits);
            const uint32_t step = slots > 64 ? slots / 64 : 1;
            for (uint32_t i = 0; i < slots; i += step) {
                out.push_back(base | i << 20 | (0x5a5a5u & 0xfffffu));
            }
        } else {
            for (uint32_t host : {0u, 1u, 0x5a5a5a5au, ~0u}) {
                out.push_back(base | (p.bits == 32 ? 0 : host >> p.bits));
            }
        }
        return out;
    }

    // What a kill point can change: the trie's window, with its control block (the window lock
    // and the allocator).
    std::vector<killpoint::Block> watched() const {
        plat::testing::ShmWindowInfo info;
        plat::testing::shm_window_info(db_.window_id(0), &info);
        void *base = reinterpret_cast<void *>(info.base);
        return {killpoint::control_block_of(base), {base, info.size}};
    }

    void shapes(bool with_table);

    FibDb db_;
    fib_gtrie_handle_st *h_ = nullptr;
};

// Each shape of insert and remove over a small tree, or over one of 600 prefixes more (past the
// size where the tree keeps its lookup table).
void GtrieKill::shapes(bool with_table) {
    std::vector<std::pair<Prefix, fib_gtrie_leaf_st *>> acked;
    const uint32_t base[][2] = {
        {0x00000000, 0},  {0x0a000000, 8},  {0x0a010000, 16}, {0x0a010100, 24}, {0x0a010180, 25},
        {0x0a010200, 24}, {0x0a020000, 16}, {0x0a030400, 24}, {0xac100000, 12}, {0xac140000, 16},
        {0xc0a80000, 16}, {0xc0a80100, 24}, {0x08080800, 24}, {0x09090909, 32}, {0x0909090a, 32},
        {0x64400000, 10}, {0x64400700, 24}, {0x080c0100, 24}, {0xc6336400, 24}, {0xcb007100, 24},
    };
    for (const auto &b : base) {
        const Prefix p = v4(b[0], b[1]);
        fib_gtrie_leaf_st *l = leaf(p);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(fib_gtrie_insert(h_, l), 0u);
        acked.emplace_back(p, l);
    }
    for (uint32_t i = 0; with_table && i < 600; ++i) {
        // 20.x.y.0/24 with x from 16: apart from the shapes' prefixes.
        const Prefix p = v4(0x14100000u + (i / 200 << 16) + (i % 200 << 8), 24);
        fib_gtrie_leaf_st *l = leaf(p);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(fib_gtrie_insert(h_, l), 0u);
        acked.emplace_back(p, l);
    }
    struct Shape {
        const char *name;
        uint32_t addr, bits;
        bool insert;
    };
    const Shape shapes[] = {
        {"insert beside a sibling", 0x0a030500, 24, true},
        {"insert adds a node", 0x0a030400, 28, true},
        {"insert past skipped levels", 0x4d010203, 32, true},
        {"insert parts a skipped path", 0xc6340000, 24, true},
        {"remove clears an entry", 0x0a010100, 24, false},
        {"remove empties a node", 0x0a010180, 25, false},
        {"remove leaves a node passing one child on", 0xac140000, 16, false},
        {"remove the prefix of length 0", 0x00000000, 0, false},
        // At and above the lookup table's level (12 bits): the operation moves the entry of
        // every slot it covers.
        {"insert a prefix that covers sixteen table slots", 0x0b000000, 8, true},
        {"remove a prefix of one table slot's length", 0xac100000, 12, false},
    };
    for (const Shape &s : shapes) {
        if (with_table && s.bits == 0) {
            continue;  // rebuilds the whole lookup table: a hundred thousand instructions
        }
        SCOPED_TRACE(s.name);
        const Prefix op = v4(s.addr, s.bits);
        std::vector<std::pair<Prefix, fib_gtrie_leaf_st *>> others;
        fib_gtrie_leaf_st *op_leaf = nullptr;
        for (const auto &e : acked) {
            if (e.first.bits == op.bits && std::memcmp(e.first.key, op.key, 4) == 0) {
                op_leaf = e.second;
            } else {
                others.push_back(e);
            }
        }
        if (s.insert) {
            op_leaf = leaf(op);
        }
        ASSERT_NE(op_leaf, nullptr);
        ASSERT_EQ(plat::testing::rt_check(radix_of(h_)), "");
        // What readers answer: the operation is there when the longest match of its own key finds
        // it; then every answer (longest match inside the prefixes, beside them and in every
        // lookup-table slot the operation covers; exact search) agrees with the tree with or
        // without it.
        const auto read = [&](bool *there) -> std::string {
            const Prefix d = v4(s.addr, 32);
            zerkno err = 0;
            *there = fib_gtrie_lookup(h_, d.key, &err) == op_leaf;
            auto set = others;
            if (*there) {
                set.emplace_back(op, op_leaf);
            }
            if (std::string why = agree(set); !why.empty()) {
                return why;
            }
            for (uint32_t addr : under(op)) {
                if (std::string why = agree_at(set, addr); !why.empty()) {
                    return why;
                }
            }
            err = 0;
            if (!*there && fib_gtrie_exact_match(h_, op.key, op.bits, &err) != nullptr) {
                return "exact search finds the prefix the tree does not hold";
            }
            return "";
        };
        const auto check = [&](bool finished) {
            killpoint::Found f;
            // Readers first, on the tree as the dead writer left it: no writer has repaired it.
            bool there = false;
            if (f.fault = read(&there); !f.fault.empty()) {
                f.fault = "before the next writer: " + f.fault;
                return f;
            }
            f.applied = there == s.insert;
            // The next writer: an insert and a remove of its own (the window lock comes back, the
            // tree is repaired).
            const Prefix probe = v4(0xcb007000, 23);
            fib_gtrie_leaf_st *pl = leaf(probe);
            if (pl == nullptr || fib_gtrie_insert(h_, pl) != 0 || fib_gtrie_remove(h_, pl) != 0) {
                f.fault = "the next writer's insert or remove failed";
                return f;
            }
            if (f.fault = plat::testing::rt_check(radix_of(h_)); !f.fault.empty()) {
                return f;
            }
            bool still = false;
            if (f.fault = read(&still); !f.fault.empty()) {
                f.fault = "after the next writer: " + f.fault;
                return f;
            }
            if (still != there) {
                f.fault = "the repair changed whether the interrupted operation is there";
                return f;
            }
            if (finished && !f.applied) {
                f.fault = "the operation returned but is not there";
                return f;
            }
            // An insert that did not happen can be made again; a remove that did not happen too.
            if (!f.applied) {
                const zerkno rc = s.insert ? fib_gtrie_insert(h_, op_leaf) : fib_gtrie_remove(h_, op_leaf);
                if (rc != 0) {
                    f.fault = std::string("the interrupted ") + (s.insert ? "insert" : "remove") +
                              " cannot be made again: " + std::to_string(rc);
                }
            }
            return f;
        };
        const killpoint::KillPointReport r = killpoint::kill_points(
            [&] { s.insert ? fib_gtrie_insert(h_, op_leaf) : fib_gtrie_remove(h_, op_leaf); }, check,
            256 * killpoint::slow_build_factor(), watched());
        KILLPOINT_EXPECT_SOUND(r, std::string("trie kill points") + (with_table ? " (lookup table): " : ": ") + s.name);
        // The traced writer ran the operation to its end: the next shape starts from its result.
        ASSERT_EQ(plat::testing::rt_check(radix_of(h_)), "");
        others.swap(acked);
        if (s.insert) {
            acked.emplace_back(op, op_leaf);
        }
    }
}

TEST_F(GtrieKill, EveryKillPointOfAnInsertOrRemoveLeavesATreeTheNextWriterTakesOver) { shapes(false); }

TEST_F(GtrieKill, KillPointsWithTheLookupTable) { shapes(true); }

// Random kills of a writer churning inserts and removes of a few hundred prefixes (past the
// size where the tree keeps a lookup table).
// The fixture's deferred free only counts what the trie releases: the churn (a few hundred
// operations a round) needs room for what it never gets back.
class GtrieChurn : public GtrieKill {
protected:
    GtrieChurn() : GtrieKill(std::size_t{64} << 20) {}
};

TEST_F(GtrieChurn, RandomKillsLeaveATreeThatAgreesWithTheWriter) {
    constexpr uint32_t kPrefixes = 1400;
    std::mt19937 rng(3);
    std::vector<Prefix> set;
    std::vector<fib_gtrie_leaf_st *> leaves;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    while (set.size() < kPrefixes) {
        const uint32_t bits = 8 + rng() % 25;
        const uint32_t addr = (static_cast<uint32_t>(rng()) & 0x0f0fffffu) & (~0u << (32 - bits));
        const bool dup = !seen.insert({addr, bits}).second;
        if (!dup) {
            set.push_back(v4(addr, bits));
            leaves.push_back(leaf(set.back()));
            ASSERT_NE(leaves.back(), nullptr);
        }
    }
    // present[i]: acknowledged state; the churn's op in flight in user[0].
    auto *present = static_cast<uint8_t *>(db_.alloc(FIB_SHM_COMMON, kPrefixes));
    ASSERT_NE(present, nullptr);
    for (uint32_t i = 0; i < kPrefixes; i += 2) {
        ASSERT_EQ(fib_gtrie_insert(h_, leaves[i]), 0u);
        present[i] = 1;
    }
    const int rounds = 300 / killpoint::slow_build_factor();
    const killpoint::StressReport r = killpoint::random_kills(
        rounds,
        [&](killpoint::Churn &churn) {
            std::mt19937 crng(static_cast<unsigned>(getpid()));
            for (;;) {
                const uint32_t i = crng() % kPrefixes;
                churn.user[0].store(i);
                churn.begin();
                const zerkno rc = present[i] ? fib_gtrie_remove(h_, leaves[i]) : fib_gtrie_insert(h_, leaves[i]);
                if (rc == 0) {
                    present[i] ^= 1;
                }
                churn.end();
            }
        },
        [&](killpoint::Churn &churn, bool in_op) -> std::string {
            // The next writer: an insert and a remove of its own.
            const Prefix probe = v4(0xfe000000, 7);
            fib_gtrie_leaf_st *pl = leaf(probe);
            if (pl == nullptr) {
                return "the next writer cannot make a leaf";
            }
            if (const zerkno rc = fib_gtrie_insert(h_, pl); rc != 0) {
                return "the next writer's insert failed: " + std::to_string(rc);
            }
            if (const zerkno rc = fib_gtrie_remove(h_, pl); rc != 0) {
                return "the next writer's remove failed: " + std::to_string(rc);
            }
            fib_gtrie_leaf_free(h_, pl);  // this check runs in the real window: nothing kept
            if (in_op) {
                // Settle the interrupted one: the tree says whether it happened.
                const uint32_t i = static_cast<uint32_t>(churn.user[0].load());
                const Prefix d = v4(uint32_t{set[i].key[0]} << 24 | uint32_t{set[i].key[1]} << 16 |
                                        uint32_t{set[i].key[2]} << 8 | set[i].key[3],
                                    32);
                zerkno err = 0;
                // Refused: then it must be in the tree, found by the longest match of its own
                // address unless a longer prefix covers that address.
                const zerkno rc = fib_gtrie_insert(h_, leaves[i]);
                fib_gtrie_leaf_st *got = rc == 0 ? nullptr : fib_gtrie_lookup(h_, d.key, &err);
                const uint8_t *gk = nullptr;
                uint32_t glen = 0;
                if (rc != 0 && (got == nullptr || fib_gtrie_get_key(h_, got, &gk, &glen) != 0 || glen < set[i].bits)) {
                    return "the interrupted prefix is refused by an insert and not in the tree (" +
                           std::string(present[i] ? "a remove" : "an insert") + " was interrupted, insert answers " +
                           std::to_string(rc) + ")";
                }
                present[i] = 1;
            }
            if (std::string why = plat::testing::rt_check(radix_of(h_)); !why.empty()) {
                return why;
            }
            std::vector<std::pair<Prefix, fib_gtrie_leaf_st *>> now;
            for (uint32_t i = 0; i < kPrefixes; ++i) {
                if (present[i]) {
                    now.emplace_back(set[i], leaves[i]);
                }
            }
            return agree(now);
        },
        30, 9);
    std::printf("trie random kills: %ld kills, %ld inside an operation, %ld operations, %ld broken\n", r.kills,
                r.in_op, r.ops, r.broken);
    EXPECT_EQ(r.broken, 0) << r.first_fault;
    EXPECT_GT(r.in_op, 0);
}

}  // namespace
