// The AIB tables with the server's writer killed at any instruction of adding or removing an
// adjacency entry: the library's own readers (lookups and the walk in hash order) find every
// table sound, every acknowledged entry in place, and the interrupted change wholly there or
// wholly absent; the next writer works. Damaged table blocks never crash or hang the readers or
// the next writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "adjclient.h"
#include "aibdb/aibdb.h"
#include "killpoint_gtest.h"
#include "plat/testing_shm.h"

namespace {

using aib::testing::AibDb;
using aib::testing::ipv4_key;

// An entry the tests keep: its table, interface and key (entries sharing a key share a chain).
struct Key {
    uint32_t table;  // AIB_TABLE_TX or AIB_TABLE_RX
    uint32_t ifh;
    const char *addr;
    uint64_t walk_key;
};

constexpr uint32_t kFlags[] = {0, AIB_FLAG_RX};  // by table type index

class AibTableKill : public ::testing::Test {
protected:
    // The AIB library sets itself up once per process and keeps its window attached: the tests
    // share one window, and each starts from the same table contents.
    static void SetUpTestSuite() { db_ = new AibDb(std::size_t{16} << 20); }
    static void TearDownTestSuite() {
        delete db_;
        db_ = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(db_->status(), 0u);
        ASSERT_NE(db_->tx(), nullptr);
        ASSERT_NE(db_->rx(), nullptr);
        // What an earlier test left in the tables goes first.
        for (aib_adj_tbl_st *tbl : {db_->tx(), db_->rx()}) {
            for (uint32_t row = 1; row <= AIB_TABLE_BUCKETS; ++row) {
                for (aib_entry_st *e = tbl->rows[row].first; e != nullptr; e = tbl->rows[row].first) {
                    db_->remove(tbl, e);
                    ASSERT_NE(tbl->rows[row].first, e) << "an entry that will not leave its row";
                }
            }
        }
        // Chains of one, three and two entries in each table.
        for (uint32_t t : {AIB_TABLE_TX, AIB_TABLE_RX}) {
            for (const Key &k : std::vector<Key>{{t, 1, "10.0.0.1", 5},
                                                 {t, 1, "10.0.0.2", 7},
                                                 {t, 2, "10.0.0.2", 9},
                                                 {t, 3, "10.0.0.2", 3},
                                                 {t, 1, "10.0.0.3", 11},
                                                 {t, 4, "10.0.0.3", 2}}) {
                ASSERT_NE(add(k), nullptr);
                live_.push_back(k);
            }
        }
    }

    aib_adj_tbl_st *table(uint32_t type) { return type == AIB_TABLE_TX ? db_->tx() : db_->rx(); }
    static uint32_t flags(uint32_t type) { return kFlags[type == AIB_TABLE_RX ? 1 : 0]; }

    aib_entry_st *add(const Key &k, bool at_head = false) {
        return db_->entry(table(k.table), k.ifh, ipv4_key(k.addr), 12, flags(k.table),
                         {.walk_key = k.walk_key, .at_head = at_head});
    }
    aib_entry_st *lookup(const Key &k) {
        const aib_l3addr_st key = ipv4_key(k.addr);
        return adjclient_adj_tbl_lookup(table(k.table), k.ifh, &key, 12, flags(k.table));
    }

    // Walks both tables in hash order and along every chain; "" when sound, with `entries` the
    // number of entries the walk met.
    std::string walk_fault(long *entries) {
        *entries = 0;
        if (aib_pagebay_lock() != 0) {
            return "the window lock did not come back";
        }
        std::string why;
        for (uint32_t t : {AIB_TABLE_TX, AIB_TABLE_RX}) {
            aib_adj_tbl_st *tbl = table(t);
            long walked = 0;
            for (aib_entry_st *e = adj_tbl_find_node(tbl, nullptr, 0); e != nullptr;
                 e = adj_tbl_find_node(tbl, e, 0)) {
                if (++walked > 1000) {
                    why = "the walk does not end";
                    break;
                }
            }
            long chained = 0;
            for (uint32_t row = 1; row <= AIB_TABLE_BUCKETS && why.empty(); ++row) {
                uint64_t largest = 0;
                long n = 0;
                for (const aib_entry_st *e = tbl->rows[row].first; e != nullptr; e = e->next) {
                    if (++n > 1000) {
                        why = "a chain loops";
                        break;
                    }
                    largest = e->walk_key > largest ? e->walk_key : largest;
                }
                if (largest > tbl->rows[row].max_walk_key) {
                    why = "a row's largest walk key is below an entry's";
                }
                chained += n;
            }
            if (why.empty() && walked != chained) {
                why = "the walk met " + std::to_string(walked) + " entries, the chains hold " +
                      std::to_string(chained);
            }
            *entries += walked;
        }
        aib_pagebay_unlock();
        return why;
    }

    // What a kill can change: the window's control block, the rows of the keys and the entries
    // of their chains.
    std::vector<killpoint::Block> watched() {
        plat::testing::ShmWindowInfo info;
        plat::testing::shm_window_info(db_->window_id(), &info);
        std::vector<killpoint::Block> blocks = {killpoint::control_block_of(reinterpret_cast<void *>(info.base))};
        for (uint32_t t : {AIB_TABLE_TX, AIB_TABLE_RX}) {
            for (const char *a : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
                aib_adj_tbl_row_st &r = table(t)->rows[AibDb::row(1, ipv4_key(a))];
                blocks.push_back({&r, sizeof r});
                for (aib_entry_st *e = r.first; e != nullptr; e = e->next) {
                    blocks.push_back({e, sizeof *e});
                }
            }
        }
        return blocks;
    }

    static inline AibDb *db_ = nullptr;
    std::vector<Key> live_;
};

TEST_F(AibTableKill, EveryKillPointOfAnAddOrRemoveLeavesTheTablesSound) {
    struct Case {
        const char *name;
        Key key;
        bool add;      // add this entry, or remove it
        bool at_head;  // an add links it first in its chain
    };
    const Case cases[] = {
        {"add to an empty row", {AIB_TABLE_TX, 1, "10.0.0.4", 4}, true, false},
        {"add at a chain's end, raising its largest key", {AIB_TABLE_RX, 5, "10.0.0.2", 20}, true, false},
        {"add at a chain's head", {AIB_TABLE_RX, 6, "10.0.0.3", 1}, true, true},
        {"remove from a chain's middle", {AIB_TABLE_TX, 2, "10.0.0.2", 9}, false, false},
        {"remove the chain's largest key", {AIB_TABLE_RX, 1, "10.0.0.3", 11}, false, false},
        {"remove a chain's only entry", {AIB_TABLE_RX, 1, "10.0.0.1", 5}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        long before = 0;
        ASSERT_EQ(walk_fault(&before), "");
        aib_entry_st *victim = c.add ? nullptr : lookup(c.key);
        ASSERT_EQ(victim == nullptr, c.add);
        const auto check = [&](bool finished) {
            killpoint::Found f;
            long entries = 0;
            if (f.fault = walk_fault(&entries); !f.fault.empty()) {
                return f;
            }
            f.applied = (lookup(c.key) != nullptr) == c.add;
            if (entries != before + (f.applied ? (c.add ? 1 : -1) : 0)) {
                f.fault = "the walk met " + std::to_string(entries) + " entries for " + std::to_string(before);
                return f;
            }
            if (finished && !f.applied) {
                f.fault = "the change returned but is not there";
                return f;
            }
            for (const Key &k : live_) {
                const bool gone = !c.add && f.applied && k.table == c.key.table && k.ifh == c.key.ifh &&
                                  std::string(k.addr) == c.key.addr;
                if (!gone && lookup(k) == nullptr) {
                    f.fault = std::string("an acknowledged entry is lost: ") + k.addr;
                    return f;
                }
            }
            // The next writer.
            const Key next{c.key.table, 9, c.key.addr, 30};
            aib_entry_st *e = add(next);
            if (e == nullptr || lookup(next) != e) {
                f.fault = "the next writer's entry is not found";
                return f;
            }
            db_->remove(table(next.table), e);
            if (lookup(next) != nullptr) {
                f.fault = "the next writer's removal left the entry";
                return f;
            }
            f.fault = walk_fault(&entries);
            return f;
        };
        const killpoint::KillPointReport r = killpoint::kill_points(
            [&] { c.add ? (void)add(c.key, c.at_head) : db_->remove(table(c.key.table), victim); }, check,
            16 * killpoint::slow_build_factor(), watched());
        KILLPOINT_EXPECT_SOUND(r, std::string("AIB table kill points: ") + c.name);
        // The change is in the tables now: what the next case starts from.
        if (c.add) {
            live_.push_back(c.key);
        } else {
            std::erase_if(live_, [&](const Key &k) {
                return k.table == c.key.table && k.ifh == c.key.ifh && std::string(k.addr) == c.key.addr;
            });
        }
    }
}

TEST_F(AibTableKill, DamagedTablesNeverCrashOrHangReadersOrTheNextWriter) {
    std::vector<killpoint::Block> blocks;
    std::vector<uintptr_t> addresses;
    for (uint32_t t : {AIB_TABLE_TX, AIB_TABLE_RX}) {
        for (const char *a : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
            aib_adj_tbl_row_st &r = table(t)->rows[AibDb::row(1, ipv4_key(a))];
            blocks.push_back({&r, sizeof r});
            for (aib_entry_st *e = r.first; e != nullptr; e = e->next) {
                blocks.push_back({e, sizeof *e});
                addresses.push_back(reinterpret_cast<uintptr_t>(e));
            }
        }
        blocks.push_back({&table(t)->extra, sizeof table(t)->extra});
        addresses.push_back(reinterpret_cast<uintptr_t>(table(t)));
    }
    const int trials = 1000 / killpoint::slow_build_factor();
    const killpoint::DamageReport r = killpoint::damage(
        blocks, addresses,
        [&] {
            for (aib_adj_tbl_st *tbl : {db_->tx(), db_->rx()}) {
                aib_pagebay_lock();
                long walked = 0;
                for (aib_entry_st *e = adj_tbl_find_node(tbl, nullptr, 0); e != nullptr && ++walked < 100000;
                     e = adj_tbl_find_node(tbl, e, 0)) {
                }
                aib_pagebay_unlock();
            }
            for (const Key &k : live_) {
                lookup(k);
                const aib_l3addr_st key = ipv4_key(k.addr);
                adjclient_adj_lookup(table(k.table), k.ifh, &key, 0, flags(k.table));
            }
            // The next writer (at the chain's head: the server links without walking a chain).
            const Key next{AIB_TABLE_RX, 9, "10.0.0.2", 30};
            if (add(next, true) != nullptr) {
                lookup(next);
            }
        },
        trials, 3, 7);
    std::printf("AIB table damage: %ld trials, %ld crashed, %ld hung\n", r.trials, r.crashed, r.hung);
    EXPECT_EQ(r.crashed + r.hung, 0) << r.first_fault;
}

}  // namespace
