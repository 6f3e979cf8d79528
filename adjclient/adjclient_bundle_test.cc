// Client nodes and reference counts on entries, the bundle's slots, and the platform libraries of
// external adjacencies (test plug-ins that record their calls).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adjclient.h"
#include "aib_client.h"
#include "aib_internal.h"
#include "aibdb/aibdb.h"
#include "fibdb/in_child.h"
#include "plat/pagebay.h"
#include "plat/testing.h"
#include "plat/testing_dl.h"
#include "plat/testing_pak.h"
#include "plugins/test_plugins.h"

namespace {

using aib::testing::AibDb;
using aib::testing::Client;
using aib::testing::client;
using aib::testing::ipv4_key;
using fib::testing::in_child;

constexpr std::uint32_t kNone = AIB_REFCOUNT_NONE;

std::vector<aib_jid_list_st *> nodes(aib_entry_st *e) {
    std::vector<aib_jid_list_st *> out;
    for (auto *n = static_cast<aib_jid_list_st *>(e->clients); n != nullptr && out.size() < 100;
         n = n->next) {
        out.push_back(n);
    }
    return out;
}

// The number of entries the newest walk that met a damaged or looping chain visited (its trace
// record's third word), or 0 when no walk met one.
std::uint64_t steps_of_last_broken_walk() {
    std::uint64_t steps = 0;
    for (const auto &b : plat::testing::ring_buffers()) {
        for (const auto &r : b.records) {
            if ((r.entry.tp & 0xffffffffu) == static_cast<std::uint32_t>(aib::Tp::kChainLoop)) {
                steps = r.entry.data[2];
            }
        }
    }
    return steps;
}

int extra_unlock_messages() {
    int n = 0;
    for (const auto &m : plat::testing::catalogue_messages()) {
        n += m.record == kex_msg_rec_adjclient_extra_unlock_getfn() ? 1 : 0;
    }
    return n;
}

TEST(AibRefcounts, TwoProcessesLockAndUnlockOneEntry) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        aib_entry_st *e = db.entry(db.tx(), 0x500, ipv4_key("10.9.9.9"), 12, 0);
        ASSERT_NE(e, nullptr);
        {
            Client a("lockloop 0x500 10.9.9.9 10000 3", "AIB_HELPER_NAME=client_a");
            Client b("lockloop 0x500 10.9.9.9 10000 5", "AIB_HELPER_NAME=client_b");
            EXPECT_EQ(a.finish(), "refcount 3\n");
            EXPECT_EQ(b.finish(), "refcount 5\n");
        }
        // The base count is the sum of the processes' counts.
        ASSERT_EQ(nodes(e).size(), 2u);
        std::uint32_t sum = 0;
        for (aib_jid_list_st *n : nodes(e)) {
            sum += n->refcount;
            EXPECT_EQ(n->entry, e);
        }
        EXPECT_EQ(sum, 8u);
        EXPECT_EQ(e->base_refcount, 8u);
        // A restarted client_a (other pid and job id) drops what its old self held.
        EXPECT_EQ(client("clear", "AIB_HELPER_NAME=client_a"), "clear 0\n");
        ASSERT_EQ(nodes(e).size(), 1u);
        EXPECT_STREQ(nodes(e)[0]->proc_name, "client_b");
        EXPECT_EQ(e->base_refcount, 5u);
        EXPECT_EQ(e->flags & AIB_FLAG_CAN_DELETE, 0u);  // not an adjacency made for a client
    });
}

TEST(AibRefcounts, LockUnlockFlagsAndExtraUnlock) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        aib_entry_st *e = db.entry(db.tx(), 0x501, ipv4_key("10.1.1.1"), 12, 0, {.adj_id = ADJ_CLIENT_ID});
        ASSERT_NE(e, nullptr);
        adj_bundle_st *b = adjclient_get_bundle();
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(b->name(e), "Generic_Layer_2_Adj");
        EXPECT_EQ(b->base_to_adj(e), e);
        EXPECT_EQ(b->reserved7, nullptr);
        EXPECT_EQ(b->set_idb(e, reinterpret_cast<void *>(0x1234)), 0u);
        EXPECT_EQ(e->wirepath_idb, reinterpret_cast<void *>(0x1234));

        // Nothing is counted before the process attaches, nor on a null entry.
        EXPECT_EQ(b->lock(e), kNone);
        EXPECT_EQ(b->get_refcount(e), kNone);
        EXPECT_EQ(b->lock(nullptr), kNone);
        EXPECT_EQ(b->unlock(nullptr), kNone);
        EXPECT_EQ(b->get_refcount(nullptr), kNone);
        EXPECT_EQ(adj_own_bundle_from_base(nullptr), nullptr);
        EXPECT_EQ(adj_own_bundle_from_base(e), b);
        EXPECT_EQ(b->get_refcount(e), 0u);
        ASSERT_EQ(nodes(e).size(), 1u);
        EXPECT_EQ(nodes(e)[0]->bundle, b);
        EXPECT_EQ(nodes(e)[0]->jid, adjclient_jid);

        EXPECT_EQ(b->lock(e), 1u);
        EXPECT_EQ(b->lock(e), 2u);
        EXPECT_EQ(e->base_refcount, 2u);
        EXPECT_EQ(b->unlock(e), 1u);
        EXPECT_EQ(e->flags & (AIB_FLAG_BASE_ZERO | AIB_FLAG_CAN_DELETE), 0u);
        EXPECT_EQ(adjclient_can_delete_entry(e), 0);
        // The last reference: base count 1 -> 0 sets bit 17, the creating client's last bit 21.
        EXPECT_EQ(b->unlock(e), 0u);
        EXPECT_NE(e->flags & AIB_FLAG_BASE_ZERO, 0u);
        EXPECT_EQ(adjclient_can_delete_entry(e), 1);
        // One unlock too many: both counts stay, the message is raised.
        EXPECT_EQ(b->unlock(e), kNone);
        EXPECT_EQ(e->base_refcount, 0u);
        EXPECT_EQ(b->get_refcount(e), 0u);
        EXPECT_EQ(extra_unlock_messages(), 1);

        // The creating client's first reference clears can-delete.
        EXPECT_EQ(adjclient_adj_lock_on_create_adj(e, adjclient_jid, adjclient_pid, adjclient_proc_name), 0u);
        EXPECT_EQ(adjclient_can_delete_entry(e), 0);
        EXPECT_EQ(b->get_refcount(e), 1u);
        EXPECT_EQ(e->base_refcount, 1u);

        // A node count above the base count: unlock_all zeroes both.
        b->lock(e);
        b->lock(e);
        e->base_refcount = 1;
        e->flags &= ~AIB_FLAG_BASE_ZERO;
        b->unlock_all(e);
        EXPECT_EQ(e->base_refcount, 0u);
        EXPECT_EQ(b->get_refcount(e), 0u);
        EXPECT_NE(e->flags & AIB_FLAG_BASE_ZERO, 0u);
        // Otherwise it subtracts this process's count only.
        b->lock(e);
        b->lock(e);
        e->base_refcount = 7;
        b->unlock_all(e);
        EXPECT_EQ(e->base_refcount, 5u);
        b->unlock_all(nullptr);
    });
}

TEST(AibRefcounts, NodesByIdentityRemovalAndDamagedLists) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        plat::testing::set_process_name("fib_mgr");
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        aib_entry_st *e = db.entry(db.tx(), 0x502, ipv4_key("10.2.2.2"), 12, 0);
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        aib_jid_list_st *other = adjclient_find_create_jid_list_unsafe(e, 5, 6, "other");
        aib_jid_list_st *old = adjclient_find_create_jid_list_unsafe(e, 77, 88, "fib_mgr");
        EXPECT_EQ(adjclient_find_create_jid_list_unsafe(e, 77, 88, "fib_mgr"), old);
        ASSERT_EQ(aib_pagebay_unlock(), 0u);
        ASSERT_NE(other, nullptr);
        ASSERT_NE(old, nullptr);
        EXPECT_EQ(nodes(e), (std::vector<aib_jid_list_st *>{old, other}));
        EXPECT_EQ(other->prev, old);
        EXPECT_EQ(adjclient_find_jid_list_by_proc_internal(e, "other"), other);
        EXPECT_EQ(adjclient_find_jid_list_by_proc_internal(e, "none"), nullptr);
        // A node of this process's name under an old job id and pid takes the new ones.
        old->refcount = 4;
        adj_bundle_st *b = adjclient_get_bundle();
        EXPECT_EQ(b->get_refcount(e), 4u);
        EXPECT_EQ(old->jid, adjclient_jid);
        EXPECT_EQ(old->pid, static_cast<std::uint32_t>(adjclient_pid));
        EXPECT_EQ(old->bundle, b);

        EXPECT_EQ(adjclient_remove_adj_bundle(e), 0u);
        EXPECT_EQ(nodes(e), (std::vector<aib_jid_list_st *>{other}));
        EXPECT_EQ(other->prev, nullptr);
        EXPECT_EQ(adjclient_remove_adj_bundle(e), 2u);

        // A list that leaves the window or loops is walked no further.
        aib_entry_st *f = db.entry(db.tx(), 0x503, ipv4_key("10.3.3.3"), 12, 0);
        f->clients = reinterpret_cast<void *>(0x1000);
        EXPECT_EQ(b->get_refcount(f), kNone);
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        f->clients = nullptr;
        aib_jid_list_st *n1 = adjclient_find_create_jid_list_unsafe(f, 1, 1, "n1");
        ASSERT_EQ(aib_pagebay_unlock(), 0u);
        n1->next = n1;
        EXPECT_EQ(b->get_refcount(f), kNone);
        n1->next = nullptr;
        EXPECT_EQ(aib_free_all_jid_list(e), 0u);
        EXPECT_EQ(aib_free_all_jid_list(f), 0u);
        EXPECT_EQ(e->clients, nullptr);
        EXPECT_EQ(f->clients, nullptr);
    });
}

// A usable entry this process has never attached to: the locking lookup still gives the caller
// a reference (its count and the base count are 1), so the server, which deletes an entry only
// at base count 0, cannot take it from under the caller; the caller's unlock finds it.
TEST(AibRefcounts, ALockedLookupHitHoldsAReferenceWithoutAnEarlierAttach) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        const aib_l3addr_st key = ipv4_key("198.51.100.7");
        aib_entry_st *e = db.entry(aib_rx_table, 0x81, key, 12, AIB_FLAG_RX);
        ASSERT_NE(e, nullptr);
        e->wirepath_idb = reinterpret_cast<void *>(0x10);
        adj_bundle_st *b = adjclient_get_bundle();
        ASSERT_EQ(b->get_refcount(e), kNone);  // no node of this process yet
        std::uint32_t created = 9;
        ASSERT_EQ(
            adjclient_adj_tbl_lookup_or_create_and_lock(0x81, &key, nullptr, 0, 12, &created, AIB_FLAG_RX),
            e);
        EXPECT_EQ(created, 0u);
        EXPECT_EQ(b->get_refcount(e), 1u);
        EXPECT_EQ(e->base_refcount, 1u);
        EXPECT_EQ(b->unlock(e), 0u);
        EXPECT_EQ(e->base_refcount, 0u);
        EXPECT_EQ(extra_unlock_messages(), 0);
    });
}

// Walks over a whole table charge every row to one budget: with every row of both tables
// leading into one loop (each row's own walk is bounded, 16,362 of them were not), the clear of
// the reference counts ends with the corrupt code and a step of the table walk with null, each
// within a second, and the window lock is free again. The loop is an entry linked to itself, two
// entries linked to each other, or a long cycle (each row's walk must find the loop early, not
// spend the whole budget on it), also when every entry's node list leads into one loop of nodes.
// Every lookup on such a row ends within three rounds of the loop (counted in entries visited,
// from the walk's trace record), not at the walk's limit of 0xFFFFF entries.
TEST(AibRefcounts, EveryRowIntoOneLoopEndsAWholeTableWalkAtOnce) {
    in_child([] {
        alarm(60);
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        plat::testing::set_process_name("clearer");
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        constexpr std::uint32_t kLongCycle = 4096;
        std::vector<aib_entry_st *> entries;
        for (std::uint32_t i = 0; i < kLongCycle; ++i) {
            const std::string addr = "10.7." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
            entries.push_back(db.entry(db.tx(), 0x700, ipv4_key(addr.c_str()), 12, 0, {.walk_key = 3 + i}));
            ASSERT_NE(entries.back(), nullptr);
        }
        // A node linked to itself: an entry's list that loops costs a pool's worth of steps.
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        aib_jid_list_st *looping = adjclient_find_create_jid_list_unsafe(entries[0], 9, 9, "other");
        ASSERT_EQ(aib_pagebay_unlock(), 0u);
        ASSERT_NE(looping, nullptr);
        looping->next = looping;
        const struct {
            const char *name;
            std::uint32_t length;
            aib_jid_list_st *nodes;
        } cases[] = {{"an entry linked to itself", 1, nullptr},
                     {"two entries linked to each other", 2, nullptr},
                     {"a long cycle", kLongCycle, nullptr},
                     {"a long cycle whose entries share a looping node list", kLongCycle, looping}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            for (std::uint32_t i = 0; i < c.length; ++i) {
                entries[i]->next = entries[(i + 1) % c.length];
                entries[i]->clients = c.nodes;
            }
            aib_entry_st *a = entries[0];
            for (aib_adj_tbl_st *t : {db.tx(), db.rx()}) {
                for (std::uint32_t row = 1; row <= AIB_TABLE_LAST_WALK_ROW; ++row) {
                    t->rows[row] = {a, 5};
                }
            }
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(aib_clear_refcounts(), PAGEBAY_E_CORRUPT);
            const double clear_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            start = std::chrono::steady_clock::now();
            ASSERT_EQ(aib_pagebay_lock(), 0u);
            EXPECT_EQ(adj_tbl_find_node(db.tx(), nullptr, 0), nullptr);
            EXPECT_EQ(adj_tbl_find_node(db.tx(), a, 0), nullptr);
            EXPECT_EQ(adj_tbl_find_node(db.rx(), nullptr, 4), nullptr);
            ASSERT_EQ(aib_pagebay_unlock(), 0u);
            const double step_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const aib_l3addr_st absent = ipv4_key("10.9.9.9");
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(adjclient_adj_tbl_lookup(db.tx(), 0x700, &absent, 12, 0), nullptr);
                const std::uint64_t tbl_steps = steps_of_last_broken_walk();
                EXPECT_EQ(adjclient_adj_lookup(db.tx(), 0, &absent, 0, 0), nullptr);
                const std::uint64_t adj_steps = steps_of_last_broken_walk();
                for (const std::uint64_t steps : {tbl_steps, adj_steps}) {
                    EXPECT_GE(steps, c.length);
                    EXPECT_LE(steps, 3 * std::uint64_t{c.length} + 2);
                }
                if (k == 0) {
                    std::printf("a lookup on the loop (%s): %llu and %llu entries visited\n", c.name,
                                static_cast<unsigned long long>(tbl_steps),
                                static_cast<unsigned long long>(adj_steps));
                }
            }
            EXPECT_LT(clear_ms, 1000.0);
            EXPECT_LT(step_ms, 1000.0);
            std::printf("every row into one loop (%s): clear of the counts %.1f ms, three walk steps %.1f ms\n",
                        c.name, clear_ms, step_ms);
            std::fflush(stdout);
        }
        EXPECT_EQ(aib_pagebay_unlock(), PAGEBAY_E_LOCK);  // every walk gave the lock back
    });
}

// A sound table whose client nodes would outnumber the node pool: 17,000 adjacencies with five
// client processes on each would be 85,000 nodes against the pool's maximum of 65,536. The pool
// refuses every node past its maximum at allocation (no memory; attaching answers 12), and the
// clear of this process's counts, which meets each entry's list with this process's node last,
// ends sound: every node of this process gone, every base count down by exactly its count, the
// other processes' nodes untouched. The table is never called damaged.
TEST(AibRefcounts, ASoundTablePastThePoolsNodeCountIsNeverCalledDamaged) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        plat::testing::set_process_name("clearer");
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        constexpr std::uint32_t kEntries = 17000, kClients = 5, kMine = 3, kOthers = 2;
        const char *names[kClients] = {"clearer", "client-1", "client-2", "client-3", "client-4"};
        std::vector<aib_entry_st *> entries;
        for (std::uint32_t i = 0; i < kEntries; ++i) {
            const std::string addr = "10." + std::to_string(20 + i / 62500) + "." + std::to_string(i / 250 % 250) +
                                     "." + std::to_string(i % 250 + 1);
            entries.push_back(db.entry(db.tx(), 0x900, ipv4_key(addr.c_str()), 12, 0));
            ASSERT_NE(entries.back(), nullptr);
        }
        std::uint32_t made = 0, refused = 0;
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        for (aib_entry_st *e : entries) {
            // This process's node first, so that it ends last in the list.
            for (std::uint32_t k = 0; k < kClients; ++k) {
                aib_jid_list_st *n = adjclient_find_create_jid_list_unsafe(e, 100 + k, 100 + k, names[k]);
                if (n == nullptr) {
                    ++refused;
                    continue;
                }
                ++made;
                n->refcount = k == 0 ? kMine : kOthers;
                e->base_refcount += n->refcount;
            }
        }
        void *item = nullptr;
        EXPECT_EQ(aib_jid_malloc(&item), PAGEBAY_E_NOMEM);
        ASSERT_EQ(aib_pagebay_unlock(), 0u);
        std::printf("%u nodes made, %u refused at allocation\n", made, refused);
        std::fflush(stdout);
        EXPECT_EQ(made, AIB_JID_POOL_MAX);
        EXPECT_EQ(refused, kEntries * kClients - AIB_JID_POOL_MAX);
        EXPECT_EQ(adjclient_set_adj_bundle(entries.back(), adjclient_get_bundle(), nullptr), 12u);

        EXPECT_EQ(aib_clear_refcounts(), 0u);
        std::uint32_t holding = 0;
        for (aib_entry_st *e : entries) {
            std::uint32_t others = 0;
            bool mine = false;
            for (aib_jid_list_st *n : nodes(e)) {
                mine = mine || std::strcmp(n->proc_name, "clearer") == 0;
                others += n->refcount;
            }
            holding += mine ? 1 : 0;
            EXPECT_EQ(e->base_refcount, others);
        }
        EXPECT_EQ(holding, 0u) << "entries still holding this process's node";
        // The nodes given back are handed out again, up to the maximum.
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        EXPECT_NE(adjclient_find_create_jid_list_unsafe(entries[0], 7, 7, "late"), nullptr);
        ASSERT_EQ(aib_pagebay_unlock(), 0u);
    });
}

TEST(AibRefcounts, ClearRefcountsWalksBothTablesAndExtraChains) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        plat::testing::set_process_name("clearer");
        ASSERT_EQ(aib_clear_refcounts(), 0u);  // no TX table mapped: nothing to do
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        aib_entry_st *tx = db.entry(db.tx(), 0x600, ipv4_key("10.6.0.1"), 12, 0);
        aib_entry_st *rx = db.entry(db.rx(), 0x600, ipv4_key("10.6.0.1"), 12, AIB_FLAG_RX);
        aib_entry_st *extra = db.extra_entry(db.tx(), 0x600, ipv4_key("10.6.0.2"), 12, 0);
        adj_bundle_st *b = adjclient_get_bundle();
        for (aib_entry_st *e : {tx, rx, extra}) {
            adj_own_bundle_from_base(e);
            b->lock(e);
            b->lock(e);
            std::atomic_ref<std::uint32_t>(e->base_refcount).fetch_add(3);  // other processes
        }
        const std::uint32_t flags = tx->flags;
        EXPECT_EQ(aib_clear_refcounts(), 0u);
        for (aib_entry_st *e : {tx, rx, extra}) {
            EXPECT_EQ(e->base_refcount, 3u);
            EXPECT_EQ(e->clients, nullptr);
        }
        EXPECT_EQ(tx->flags, flags);
    });
}

// ---- The packet-path interface ----

TEST(AibWirepath, InterfaceOfAnEntryFromThePacketPath) {
    in_child([] {
        unsetenv("PLAT_PLUGIN_PATH");  // no platform library: the packet path's own lookups
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        wirepath_idb_st *gi = plat::testing::wirepath_idb_define(0x900, "Gi0/0/0/0", {12});
        wirepath_idb_st *fint = plat::testing::wirepath_idb_define(0x901, "fint", {12, 19});
        plat::testing::wirepath_set_fint_idb(fint);
        aib_entry_st *e = db.entry(db.tx(), 0x900, ipv4_key("10.9.0.1"), 12, 0);
        aib_entry_st *v6 = db.entry(db.tx(), 0x900, ipv4_key("10.9.0.2"), 19, 0);
        aib_entry_st *rx = db.entry(db.rx(), 0x902, ipv4_key("10.9.0.3"), 19, AIB_FLAG_RX);
        aib_entry_st *none = db.entry(db.tx(), 0, ipv4_key("10.9.0.4"), 12, 0);
        aib_entry_st *unusable = db.entry(db.tx(), 0x900, ipv4_key("10.9.0.5"), 12, AIB_FLAG_UNUSABLE);
        adj_bundle_st *b = adjclient_get_bundle();
        e->state = AIB_STATE_INCOMPLETE;
        EXPECT_EQ(b->get_wirepath_idb(e), gi);
        EXPECT_EQ(e->wirepath_idb, gi);
        EXPECT_EQ(e->state & AIB_STATE_INCOMPLETE, 0u);
        EXPECT_EQ(b->get_wirepath_idb(v6), nullptr);  // the interface has no IPv6 node
        EXPECT_EQ(b->get_wirepath_idb(rx), fint);
        EXPECT_EQ(b->get_wirepath_idb(none), nullptr);
        EXPECT_EQ(b->get_wirepath_idb(unusable), nullptr);
        EXPECT_EQ(b->get_wirepath_idb(nullptr), nullptr);
        // A cached interface being deleted is dropped and the entry marked incomplete.
        gi->state |= WIREPATH_IDB_DELETE_IN_PROGRESS;
        EXPECT_EQ(b->get_wirepath_idb(e), nullptr);
        EXPECT_EQ(e->wirepath_idb, nullptr);
        EXPECT_NE(e->state & AIB_STATE_INCOMPLETE, 0u);
        gi->state = 0;
        EXPECT_EQ(b->get_wirepath_idb(e), gi);
    });
}

// ---- Platform libraries ----

aib::testing::PluginCalls *plugin_calls(const char *library) {
    void *h = dlopen((std::string(TEST_PLUGIN_DIR) + "/" + library).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) {
        return nullptr;
    }
    auto fn = reinterpret_cast<aib::testing::PluginCallsFn>(dlsym(h, "test_plugin_calls"));
    dlclose(h);
    return fn != nullptr ? fn() : nullptr;
}

aib_dllinfo_st *dllinfo(const char *path, const char *program, const char *program_rec = nullptr) {
    void *block = nullptr;
    if (aib_shm_malloc(sizeof(aib_dllinfo_st), &block) != 0) {
        return nullptr;
    }
    auto *info = static_cast<aib_dllinfo_st *>(block);
    info->path = aib_shm_strdup(path);
    info->program = aib_shm_strdup(program);
    info->program_rec = aib_shm_strdup(program_rec);
    info->tunnel_read = aib_shm_strdup("test_tunnel_read");
    info->tunnel_read_stats = aib_shm_strdup("test_tunnel_read_stats");
    return info;
}

class AibExtLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("PLAT_PLUGIN_PATH", TEST_PLUGIN_DIR, 1); }
};

TEST_F(AibExtLibrary, ProgramCallsTheTypesLibraryUnderTheMutex) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        aib_entry_st *e = db.entry(db.tx(), 0x700, ipv4_key("10.7.0.1"), 12, 0);
        db.client_data(e, {1, 2, 3, 4}, 3);
        e->dllinfo = dllinfo("libaibtype_test.dll", "test_program");
        adj_bundle_st *b = adjclient_get_bundle();

        EXPECT_EQ(b->ext_program(e, 0x1122334455667788u, 9, 10), 0u);
        EXPECT_EQ(b->ext_program(e, 1, 0xBAD, 2), 0xBADu);  // the library's answer is returned
        aib::testing::PluginCalls *calls = plugin_calls("libaibtype_test.so");
        ASSERT_NE(calls, nullptr);
        ASSERT_EQ(calls->count, 2);
        const aib::testing::PluginCall &c = calls->calls[0];
        EXPECT_STREQ(c.function, "program");
        EXPECT_EQ(c.first, e);
        EXPECT_EQ(c.args[0], 0x1122334455667788u);
        EXPECT_EQ(c.args[1], 9u);
        EXPECT_EQ(c.args[2], 10u);
        EXPECT_EQ(c.data_length, 4u);
        EXPECT_EQ(c.data[3], 4u);
        EXPECT_EQ(c.ext_mutex_held, 1);
        EXPECT_NE(b->ext[3].handle, nullptr);
        EXPECT_NE(b->ext[3].program, nullptr);
        // Loaded once for the type.
        int opens = 0;
        for (const auto &call : plat::testing::dl_open_calls()) {
            opens += call.name == "libaibtype_test.dll" && call.flags == 0 ? 1 : 0;
        }
        EXPECT_EQ(opens, 1);

        // The tunnel reads resolve their own functions; the record's data fields are filled.
        aib_ext_call_rec_st rec{};
        rec.entry = e;
        EXPECT_EQ(b->tunnel_read(&rec, 5, 6), 0u);
        EXPECT_EQ(b->tunnel_read_stats(&rec, 1, 2, 3, 4), 0u);
        ASSERT_EQ(calls->count, 4);
        EXPECT_STREQ(calls->calls[2].function, "tunnel_read");
        EXPECT_EQ(calls->calls[2].args[1], 6u);
        EXPECT_EQ(calls->calls[2].ext_mutex_held, 1);
        EXPECT_STREQ(calls->calls[3].function, "tunnel_read_stats");
        EXPECT_EQ(calls->calls[3].args[3], 4u);
        EXPECT_EQ(rec.data, AIB_CLDATA_BYTES(e->client_data));
        EXPECT_EQ(rec.data_length, 4u);

        // With the program resolved, the record form calls the program function with the
        // record's arguments.
        rec.arg64 = 11;
        rec.arg32a = 12;
        rec.arg32b = 13;
        EXPECT_EQ(b->ext_program_rec(&rec), 0u);
        ASSERT_EQ(calls->count, 5);
        EXPECT_STREQ(calls->calls[4].function, "program");
        EXPECT_EQ(calls->calls[4].args[2], 13u);
    });
}

TEST_F(AibExtLibrary, WirepathInterfaceFromThePlatformLibrary) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        wirepath_idb_st *gi = plat::testing::wirepath_idb_define(0x910, "Gi0/0/0/1", {12});
        void *lib = dlopen(TEST_PLUGIN_DIR "/libl2adj_path.so", RTLD_NOW);
        ASSERT_NE(lib, nullptr);
        auto set_idb = reinterpret_cast<void (*)(void *, zerkno)>(dlsym(lib, "test_l2adj_set_idb"));
        ASSERT_NE(set_idb, nullptr);
        aib_entry_st *e = db.entry(db.tx(), 0x999, ipv4_key("10.9.1.1"), 12, 0);
        adj_bundle_st *b = adjclient_get_bundle();
        set_idb(gi, 0);  // the library's answer wins over the entry's handle
        EXPECT_EQ(b->get_wirepath_idb(e), gi);
        aib::testing::PluginCalls *calls = plugin_calls("libl2adj_path.so");
        ASSERT_NE(calls, nullptr);
        ASSERT_EQ(calls->count, 1);
        EXPECT_EQ(calls->calls[0].first, e);
        e->wirepath_idb = nullptr;
        set_idb(gi, 5);
        EXPECT_EQ(b->get_wirepath_idb(e), nullptr);
        EXPECT_EQ(calls->count, 2);
        int opens = 0;
        for (const auto &call : plat::testing::dl_open_calls()) {
            opens += call.name == "libl2adj_path.dll" ? 1 : 0;
        }
        EXPECT_EQ(opens, 1);  // looked for once per process
        dlclose(lib);
    });
}

TEST_F(AibExtLibrary, RecordFormNeighbourIndexAndFailures) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        adj_bundle_st *b = adjclient_get_bundle();
        aib_entry_st *e = db.entry(db.tx(), 0x701, ipv4_key("10.7.0.2"), 12, 0);
        db.client_data(e, {9, 9}, 4);
        e->dllinfo = dllinfo("libaibtype_test.dll", "test_program", "test_program_rec");
        aib_ext_call_rec_st rec{};
        rec.entry = e;
        rec.arg64 = 77;
        EXPECT_EQ(b->ext_program_rec(&rec), 0u);
        aib::testing::PluginCalls *calls = plugin_calls("libaibtype_test.so");
        ASSERT_NE(calls, nullptr);
        ASSERT_EQ(calls->count, 1);
        EXPECT_STREQ(calls->calls[0].function, "program_rec");
        EXPECT_EQ(calls->calls[0].first, &rec);
        EXPECT_EQ(calls->calls[0].data_length, 2u);
        EXPECT_EQ(calls->calls[0].ext_mutex_held, 1);

        // Types 0 and 5 go to the neighbour-index library.
        aib_entry_st *n = db.entry(db.tx(), 0x702, ipv4_key("10.7.0.3"), 12, 0);
        db.client_data(n, {1}, 5);
        aib_ext_call_rec_st nrec{};
        nrec.entry = n;
        EXPECT_EQ(b->ext_program_rec(&nrec), 0u);
        aib::testing::PluginCalls *nbr = plugin_calls("libnbrindex.so");
        ASSERT_NE(nbr, nullptr);
        ASSERT_EQ(nbr->count, 1);
        EXPECT_STREQ(nbr->calls[0].function, "aib_platform_program");

        // Failures.
        EXPECT_EQ(b->ext_program(nullptr, 0, 0, 0), 22u);
        EXPECT_EQ(b->ext_program_rec(nullptr), 22u);
        aib_ext_call_rec_st empty{};
        EXPECT_EQ(b->ext_program_rec(&empty), 22u);
        EXPECT_EQ(b->tunnel_read(nullptr, 0, 0), 22u);
        EXPECT_EQ(b->tunnel_read_stats(&empty, 0, 0, 0, 0), 22u);
        aib_entry_st *bad = db.entry(db.tx(), 0x703, ipv4_key("10.7.0.4"), 12, 0);
        db.client_data(bad, {}, 3);
        bad->ext_type = 16;
        EXPECT_EQ(b->ext_program(bad, 0, 0, 0), 22u);
        bad->ext_type = 6;  // no dllinfo
        EXPECT_EQ(b->ext_program(bad, 0, 0, 0), 95u);
        aib_ext_call_rec_st brec{};
        brec.entry = bad;
        EXPECT_EQ(b->ext_program_rec(&brec), 11u);
        EXPECT_EQ(b->tunnel_read(&brec, 0, 0), 95u);
        // A dllinfo outside the window counts as none.
        bad->dllinfo = &rec;
        EXPECT_EQ(b->ext_program(bad, 0, 0, 0), 95u);
        // A library that is not there, a function it lacks, a name outside the window.
        bad->dllinfo = dllinfo("libabsent.dll", "test_program");
        EXPECT_EQ(b->ext_program(bad, 0, 0, 0), 22u);
        EXPECT_EQ(b->ext[6].handle, nullptr);
        bad->ext_type = 7;
        bad->dllinfo = dllinfo("libaibtype_test.dll", "no_such_function");
        EXPECT_EQ(b->ext_program(bad, 0, 0, 0), 22u);
        EXPECT_EQ(b->ext[7].handle, nullptr);
        static_cast<aib_dllinfo_st *>(bad->dllinfo)->program = "test_program";  // not in the window
        EXPECT_EQ(b->ext_program(bad, 0, 0, 0), 22u);
        EXPECT_EQ(b->ext[7].handle, nullptr);
        static_cast<aib_dllinfo_st *>(bad->dllinfo)->path = "/tmp/libaibtype_test.so";  // never a path
        EXPECT_EQ(b->ext_program(bad, 0, 0, 0), 22u);
        // The mutex is free again after every failure.
        EXPECT_EQ(aib_ext_data_lock(), 0u);
        EXPECT_EQ(aib_ext_data_unlock(), 0u);
    });
}

}  // namespace
