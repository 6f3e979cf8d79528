// Tables of a client process: mapping, the hash, both lookups, the walk step, the interface
// database, the MAC string and client data.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "adjclient.h"
#include "aib_client.h"
#include "aib_internal.h"
#include "aibdb/aibdb.h"
#include "fibdb/in_child.h"
#include "plat/pagebay.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"

namespace {

using aib::testing::AibDb;
using aib::testing::Client;
using aib::testing::client;
using aib::testing::ipv4_key;
using aib::testing::ipv6_key;
using aib::testing::link_key;
using aib::testing::raw_key;
using fib::testing::in_child;

// Lets the hash be checked at compile time. The text is copied into a 16-byte array because the
// hash takes bytes, and a constant expression cannot reinterpret chars. A text longer than 16
// characters would index past the array, which the compiler rejects in a static_assert.
constexpr std::uint32_t fnv(const char *text) {
    std::size_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    std::uint8_t bytes[16] = {};
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(text[i]);
    }
    return aib::fnv1_32(bytes, n);
}
static_assert(fnv("") == 0x811c9dc5u);
// This value tells FNV-1 from FNV-1a. FNV-1 multiplies first, giving 0x050c5d1f, and then XORs in
// 'a' (0x61), so the last byte becomes 0x1f ^ 0x61 = 0x7e. The other order gives a different
// number, and entries would land in other rows.
static_assert(fnv("a") == 0x050c5d7eu);
static_assert(fnv("foobar") == 0x31f0b262u);

// Looks for the text anywhere in any recorded debug line, so a line left by an earlier step also
// counts. Tests that care call plat::testing::reset() before the step they examine.
bool debug_logged(const std::string &text) {
    for (const auto &l : plat::testing::debug_lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(AibHash, KeysLandInTheirBuckets) {
    const std::uint8_t ten_0_0_1[] = {10, 0, 0, 1};
    // The hash is 3599954982 in decimal, which leaves 11430 when divided by 16361. Rows count from
    // 1, so the key belongs in row 11431, the row the walk tests below rely on. The interface 0x55
    // plays no part because the address is not zero.
    EXPECT_EQ(aib::fnv1_32(ten_0_0_1, 4), 0xd692f426u);
    EXPECT_EQ(AibDb::row(0x55, ipv4_key("10.0.0.1")), 11431u);
    // An empty or all-zero address hashes the interface handle's bytes in memory order, which
    // is where the handle's link key lands too.
    const std::uint32_t ifh = 0x01000a0a;
    EXPECT_EQ(AibDb::row(ifh, raw_key({}, 0)), AibDb::row(0, link_key(ifh)));
    EXPECT_EQ(AibDb::row(ifh, ipv4_key("0.0.0.0")), AibDb::row(0, link_key(ifh)));
    // Lengths beyond the 16 address bytes hash those 16.
    EXPECT_EQ(AibDb::row(0, raw_key({1, 2}, 200)), AibDb::row(0, raw_key({1, 2}, 16)));
    // The hashes sit on both sides of the wrap at 16361 and at the two ends of the 32-bit range.
    // Row 0 must never come out, nor anything above the last bucket.
    for (std::uint32_t h : {0u, 16360u, 16361u, 0xffffffffu}) {
        EXPECT_GE(aib::bucket_of_hash(h), 1u);
        EXPECT_LE(aib::bucket_of_hash(h), 16361u);
    }
}

// The protocol follows from the address length alone: 4 bytes give 12, 16 bytes give 19. Any other
// length, such as 8, and a null key give 0, which the lookups treat as "any protocol".
TEST(AibKeys, ProtocolOfAKey) {
    EXPECT_EQ(aib_l3addr_proto(nullptr), 0u);
    EXPECT_EQ(aib_l3addr_proto(&(const aib_l3addr_st &)ipv4_key("1.2.3.4")), 12u);
    EXPECT_EQ(aib_l3addr_proto(&(const aib_l3addr_st &)ipv6_key("2001:db8::1")), 19u);
    const aib_l3addr_st eight = raw_key({1}, 8);
    EXPECT_EQ(aib_l3addr_proto(&eight), 0u);
}

TEST(AibMapping, AClientProcessMapsTheTablesAndFindsEntries) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        // Both entries have the same interface, address and protocol and differ in table and
        // flags. Their walk keys, 41 and 42, serve as labels, so the client's answer shows which
        // table it searched.
        db.entry(db.rx(), 0x300, ipv4_key("10.0.0.1"), 12, AIB_FLAG_RX, {.walk_key = 41});
        db.entry(db.tx(), 0x300, ipv4_key("10.0.0.1"), 12, 0, {.walk_key = 42});
        const std::string map = client("map");
        // rfind with position 0 tests for a prefix. The rest of the line is left out of the
        // comparison and printed only on failure.
        EXPECT_EQ(map.rfind("map 0 0 22 mapped 1 0 ", 0), 0u) << map;
        EXPECT_EQ(client("lookup 0x300 10.0.0.1 12 0x2"), "found 41\n");
        EXPECT_EQ(client("lookup 0x300 10.0.0.1 12 0x0"), "found 42\n");
        // Interface 0 and protocol 0 are wildcards, so the address alone finds the entry. The next
        // two lookups each change one exact field, interface or address, and must find nothing.
        EXPECT_EQ(client("lookup 0 10.0.0.1 0 0x0"), "found 42\n");
        EXPECT_EQ(client("lookup 0x301 10.0.0.1 12 0x0"), "none\n");
        EXPECT_EQ(client("lookup 0x300 10.0.0.2 12 0x0"), "none\n");
    });
}

TEST(AibMapping, BadWhichUnmapAndTheWirepathStart) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        // Before any mapping the getter gives null, so this has to run ahead of the init call,
        // which maps both tables.
        EXPECT_EQ(aib_get_shm_table(AIB_MAP_TX), nullptr);
        EXPECT_EQ(aib_wirepath_fast_client_init(nullptr), 0u);
        EXPECT_EQ(aib_shm_table_mapped(), 1);
        EXPECT_EQ(aib_get_shm_table(AIB_MAP_TX), db.tx());
        EXPECT_EQ(aib_get_shm_table(AIB_MAP_RX), db.rx());
        // Only the two table selectors are valid here. Another number gives null even while the
        // tables are mapped.
        EXPECT_EQ(aib_get_shm_table(2), nullptr);
        EXPECT_EQ(adjclient_pid, getpid());
        EXPECT_EQ(adjclient_jid, static_cast<std::uint32_t>(getpid()) + 1000000u);
        EXPECT_EQ(plat::testing::debug_registrations().size(), 1u);
        // A bad selector does more than return an error: the mapping that existed before the call
        // no longer counts as mapped afterwards. A caller that ignores the 22 is left without
        // tables until it maps again.
        EXPECT_EQ(aib_map_table(-1), 22u);
        EXPECT_EQ(aib_shm_table_mapped(), 0);
        EXPECT_EQ(aib_map_table(AIB_MAP_RX), 0u);
        EXPECT_EQ(aib_shm_table_mapped(), 1);
        // The injected failure makes the next job id query fail. The mapping needs that id, so the
        // error comes back as 22 although the selector is valid.
        plat::testing::fail_call("sysmgr_get_job_id");
        EXPECT_EQ(aib_map_table(AIB_MAP_RX), 22u);
        EXPECT_EQ(aib_unmap_tables(), 0u);
        EXPECT_EQ(aib_shm_table_mapped(), 0);
        EXPECT_EQ(aib_unmap_tables(), 0u);                  // already unmapped
        // Because the pointers outlive the unmapping, a non-null table pointer does not prove that
        // the table is usable. aib_shm_table_mapped() is the test for that.
        EXPECT_NE(aib_get_shm_table(AIB_MAP_TX), nullptr);  // the pointers keep their values
    });
}

TEST(AibMapping, TracingFailuresStopTheMapping) {
    // Collects the paths of the ring buffers that are open now and belong to this library, in the
    // order the platform lists them. Closed buffers are left out, so a buffer that a failed
    // attempt opened and closed again does not show up.
    auto aib_buffers = [] {
        std::vector<std::string> paths;
        for (const auto &b : plat::testing::ring_buffers()) {
            if (b.open && b.path.rfind("aib/", 0) == 0) {
                paths.push_back(b.path);
            }
        }
        return paths;
    };
    in_child([&] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        // The process name becomes the middle part of the buffer paths expected below, so it is
        // set before the first mapping attempt.
        plat::testing::set_process_name("fib_mgr");
        plat::testing::fail_call("sysmgr_get_procname");
        EXPECT_EQ(aib_map_table(AIB_MAP_BOTH), 22u);
        // The third argument is the error the named call returns. Here 12 passes unchanged through
        // aib_map_table, whereas the failed name query above turns into 22.
        plat::testing::fail_call("adjclient_fast_ringlog_init", 1, 12);
        EXPECT_EQ(aib_map_table(AIB_MAP_BOTH), 12u);
        EXPECT_EQ(aib_shm_table_mapped(), 0);
        EXPECT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        // Two failed attempts came before the successful one, yet there is exactly one slow and
        // one fast buffer. A retry therefore must not leave duplicates behind.
        EXPECT_EQ(aib_buffers(), (std::vector<std::string>{"aib/fib_mgr/slow", "aib/fib_mgr/fast"}));
        EXPECT_STREQ(adjclient_proc_name, "fib_mgr");
    });
    in_child([&] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        // Of the two trace buffers only the fast one is essential. Without the slow one the
        // mapping succeeds and a single buffer is open.
        plat::testing::fail_call("adjclient_slow_ringlog_init", 1, 12);  // ignored
        EXPECT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        EXPECT_EQ(aib_buffers().size(), 1u);
        // An open fast buffer marks the tracing as set up. The second call returns success at once
        // and does not try the slow buffer again, so the count stays at 1.
        EXPECT_EQ(adjclient_ringlog_init(), 0u);  // the fast buffer is open
        EXPECT_EQ(aib_buffers().size(), 1u);
    });
}

// ---- Lookups ----

TEST(AibLookup, TheMatchRule) {
    // The rows of the case table vary one condition at a time. The hash covers the address and not
    // the interface, so entries of interfaces 0x10 and 0x11 share a chain and the match rule alone
    // has to tell them apart.
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        const aib_l3addr_st key = ipv4_key("192.0.2.7");
        // One chain, in this order.
        aib_entry_st *plain = db.entry(aib_tx_table, 0x10, key, 12, 0x10000000, {.walk_key = 1});
        // Flags 0x4 and a query of 0x5 share bit 2, which is enough for a match; the query bits
        // need not all be present. Query 0x800 shares no bit with any entry of this chain and
        // finds nothing.
        aib_entry_st *f4 = db.entry(aib_tx_table, 0x10, key, 12, 0x4, {.walk_key = 2});
        // Differs from the others in interface and protocol as well as flags, so it is found only
        // when both are wildcards. Query 0x8 meets 0x9 in bit 3.
        aib_entry_st *f9 = db.entry(aib_tx_table, 0x11, key, 13, 0x9, {.walk_key = 3});
        aib_entry_st *rx = db.entry(aib_rx_table, 0x10, key, 12, 0x2, {.walk_key = 4});
        ASSERT_NE(rx, nullptr);
        struct Case {
            aib_adj_tbl_st *table;
            std::uint32_t ifh;
            aib_l3addr_st key;
            std::uint32_t proto, flags;
            aib_entry_st *want;
        };
        const Case cases[] = {
            {aib_tx_table, 0x10, key, 12, 0, plain},  // flags 0: low 12 bits of the entry all zero
            {aib_tx_table, 0x10, key, 12, 0x4, f4},   // a common bit
            {aib_tx_table, 0x10, key, 12, 0x5, f4},
            {aib_tx_table, 0x10, key, 12, 0x1000, plain},   // bit 12 is outside the filter
            {aib_tx_table, 0x10, key, 12, 0x800, nullptr},  // no common bit, query bits set
            {aib_tx_table, 0, key, 0, 0x8, f9},             // any interface, any protocol
            {aib_tx_table, 0x11, key, 12, 0x8, nullptr},    // protocol differs
            {aib_tx_table, 0x10, ipv4_key("192.0.2.8"), 12, 0, nullptr},
            {aib_tx_table, 0x10, raw_key({192, 0, 2, 7}, 5), 12, 0, nullptr},  // length differs
            {aib_rx_table, 0x10, key, 12, 0x2, rx},  // flags 2 matches any entry with bit 1
            {aib_rx_table, 0, key, 0, 0x3, rx},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.ifh) + "/" + std::to_string(c.proto) + "/" +
                         std::to_string(c.flags));
            // Comparing pointers rather than contents shows that the lookup returns the entry
            // inside the shared table, not a copy of it.
            EXPECT_EQ(adjclient_adj_tbl_lookup(c.table, c.ifh, &c.key, c.proto, c.flags), c.want);
        }
        // Unlocking fails when the lock is not held. The error therefore proves that each lookup
        // above released the lock, on the paths that found nothing as well.
        EXPECT_EQ(aib_pagebay_unlock(), PAGEBAY_E_LOCK);

        // The stricter lookup refuses entries marked unusable or ignored.
        ASSERT_EQ(adjclient_debug_init(nullptr), 0u);
        plat::testing::debug_set_enabled("api", true);
        EXPECT_EQ(adjclient_adj_lookup(aib_tx_table, 0x10, &key, 12, 0x4), f4);
        // Both marks lie above bit 11, outside the flag filter, so the plain lookup still finds
        // the entry through bit 2. Only the stricter lookup examines them, and it returns null
        // where the plain one returns f4.
        for (std::uint32_t bit : {AIB_FLAG_UNUSABLE, AIB_FLAG_IGNORED}) {
            f4->flags = 0x4 | bit;
            EXPECT_EQ(adjclient_adj_tbl_lookup(aib_tx_table, 0x10, &key, 12, 0x4), f4);
            EXPECT_EQ(adjclient_adj_lookup(aib_tx_table, 0x10, &key, 12, 0x4), nullptr);
        }
        // 0x40004 is the ignored mark 0x40000 together with the 0x4 set in the loop, so this line
        // comes from the second round.
        EXPECT_TRUE(debug_logged("adj ignored in lookup (flags 0x40004)"));
    });
}

TEST(AibLookup, ACrossCheckFailureRaisesSanityCheckWithoutLocking) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        ASSERT_EQ(adjclient_debug_init(nullptr), 0u);
        plat::testing::debug_set_enabled("events", true);
        plat::testing::debug_set_enabled("api-error", true);
        const aib_l3addr_st key = ipv4_key("10.0.0.1");
        // Clears what setup recorded so that exactly two catalogue messages are expected below.
        // The debug switches set just before survive it, as the later debug_logged checks depend
        // on them.
        plat::testing::reset();
        // Arms one failure that the next lock attempt would consume. The two lookups must return
        // before they reach the lock, which the explicit lock call further down confirms by
        // receiving the 77.
        plat::testing::fail_call("pagebay_lock", 1, 77);
        // The flags have to agree with the table: the receive bit is refused for the transmit
        // table, and its absence is refused for the receive table. Each mismatch raises one
        // message.
        EXPECT_EQ(adjclient_adj_tbl_lookup(aib_tx_table, 0x55, &key, 12, AIB_FLAG_RX), nullptr);
        EXPECT_EQ(adjclient_adj_tbl_lookup(aib_rx_table, 0x55, &key, 12, 0), nullptr);
        const auto msgs = plat::testing::catalogue_messages();
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_EQ(msgs[0].record, kex_msg_rec_adjclient_adj_sanity_chk_getfn());
        EXPECT_EQ(msgs[0].text, "AIB entries flags mismatch with the AIB table for intf 0x55");
        EXPECT_TRUE(debug_logged("Adjacency type 0, flags 0x2 cross check fail"));
        // A table type that is neither transmit nor receive fails the check too, whatever the
        // flags are.
        EXPECT_EQ(aib_table_flag_cross_check(7, 0), 0);
        // The lock was never asked for: the pending failure is still there.
        EXPECT_EQ(aib_pagebay_lock(), 77u);

        // A lock failure gives null; a missing table too.
        plat::testing::fail_call("pagebay_lock", 1, 78);
        EXPECT_EQ(adjclient_adj_tbl_lookup(aib_tx_table, 0x55, &key, 12, 0), nullptr);
        EXPECT_TRUE(debug_logged("AIB-LIB: adjclient_pagebay_lock - failed to lock pagebay for Adj 0x55"));
        // A null table is reported in the debug log and gives null, so callers may pass on the
        // table pointer of a process that has not mapped anything.
        EXPECT_EQ(adjclient_adj_tbl_lookup(nullptr, 0x55, &key, 12, 0), nullptr);
        EXPECT_TRUE(debug_logged("failed to obtain the shared memory table for adjacency"));
    });
}

TEST(AibLookup, DamagedChainsEndTheWalk) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        const aib_l3addr_st key = ipv4_key("10.0.0.1");
        // Both entries have the same address and so share a chain, a before b. The queries for
        // interface 3 match neither of them, which forces the walk to follow the damaged link in
        // b.
        aib_entry_st *a = db.entry(aib_tx_table, 1, key, 12, 0, {.walk_key = 1});
        aib_entry_st *b = db.entry(aib_tx_table, 2, key, 12, 0, {.walk_key = 2});
        const aib_l3addr_st other = ipv4_key("10.0.0.9");
        b->next = a;  // a loop
        EXPECT_EQ(adjclient_adj_tbl_lookup(aib_tx_table, 3, &key, 12, 0), nullptr);
        // No walk key in the loop exceeds the bound 5, so this step finds nothing to return and
        // must still end instead of circling between a and b.
        EXPECT_EQ(adj_tbl_find_node(aib_tx_table, a, 5), nullptr);
        b->next = reinterpret_cast<aib_entry_st *>(0x1000);  // outside the window
        EXPECT_EQ(adjclient_adj_tbl_lookup(aib_tx_table, 3, &key, 12, 0), nullptr);
        // The address lies inside the window, so a range check alone would accept it. Only the
        // alignment check stops the walk from reading an entry that starts 4 bytes into another.
        b->next = reinterpret_cast<aib_entry_st *>(reinterpret_cast<std::uintptr_t>(a) + 4);  // misaligned
        EXPECT_EQ(adjclient_adj_tbl_lookup(aib_tx_table, 3, &key, 12, 0), nullptr);
        // An entry is compared before its next link is followed, so b is still found although its
        // link is bad. Damage costs only what lies behind it.
        EXPECT_EQ(adjclient_adj_tbl_lookup(aib_tx_table, 2, &key, 12, 0), b);
        EXPECT_EQ(adjclient_adj_tbl_lookup(aib_tx_table, 2, &other, 12, 0), nullptr);
        EXPECT_EQ(aib_pagebay_unlock(), PAGEBAY_E_LOCK);
    });
}

TEST(AibWalk, StepsInRowOrderThroughRow16362) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        aib_adj_tbl_st *t = db.tx();
        // Two entries of one chain, one in a later row, one without walk key.
        const aib_l3addr_st k1 = ipv4_key("10.0.0.1");  // row 11431
        // A walk returns entries whose key is strictly greater than the bound. With bound 0 an
        // entry of key 0 is never returned, which is why first is absent from the expected order.
        aib_entry_st *first = db.entry(t, 1, k1, 12, 0, {.walk_key = 0});
        aib_entry_st *second = db.entry(t, 2, k1, 12, 0, {.walk_key = 7});
        aib_entry_st *third = db.entry(t, 3, k1, 12, 0, {.walk_key = 3});
        aib_l3addr_st k_low = ipv4_key("10.0.0.2");
        aib_entry_st *low = db.entry(t, 4, k_low, 12, 0, {.walk_key = 5});
        ASSERT_LT(AibDb::row(4, k_low), 11431u) << "choose a key in an earlier row";
        // Row 16362 is no bucket, yet walked; row 16363 is not.
        aib_entry_st *tail = nullptr;
        aib_entry_st *beyond = nullptr;
        // These entries are allocated without being linked by hash and are then put at the head of
        // a row by hand. The second value in each row is its largest walk key; without it the walk
        // would skip the row.
        ASSERT_EQ(aib_entry_malloc(&tail), 0u);
        ASSERT_EQ(aib_entry_malloc(&beyond), 0u);
        tail->walk_key = 9;
        beyond->walk_key = 10;
        t->rows[16362] = {tail, 9};
        t->rows[16363] = {beyond, 10};
        (void)first;

        ASSERT_EQ(aib_pagebay_lock(), 0u);
        std::vector<aib_entry_st *> order;
        // A null entry starts the walk, and afterwards each call continues from the entry returned
        // last. No cursor is kept between calls, so the position is derived from the entry itself,
        // and the lock stays held throughout to keep that entry linked.
        for (aib_entry_st *e = adj_tbl_find_node(t, nullptr, 0); e != nullptr;
             e = adj_tbl_find_node(t, e, 0)) {
            order.push_back(e);
            if (e == tail || order.size() > 8) {
                break;  // row 16362 is no bucket: no entry's hash leads past it
            }
        }
        EXPECT_EQ(order, (std::vector<aib_entry_st *>{low, second, third, tail}));
        // Rows whose largest key is not above the bound are skipped; the bound applies inside.
        EXPECT_EQ(adj_tbl_find_node(t, nullptr, 5), second);
        EXPECT_EQ(adj_tbl_find_node(t, second, 5), tail);
        EXPECT_EQ(adj_tbl_find_node(t, nullptr, 8), tail);
        // tail has key 9, which is not above 9. beyond has key 10 and would qualify, so null shows
        // that the walk ends at row 16362.
        EXPECT_EQ(adj_tbl_find_node(t, nullptr, 9), nullptr);  // row 16363 is not walked
        EXPECT_EQ(adj_tbl_find_node(nullptr, nullptr, 0), nullptr);
        ASSERT_EQ(aib_pagebay_unlock(), 0u);
    });
}

// A caller steps from entry to entry. Damage that loops a chain, or links an entry into a
// second chain, must end the walk with null (the damage is traced), not hand the same entries
// back for ever; a sound table walks as before.
TEST(AibWalk, ALoopOrAnEntryInTwoChainsEndsAStepwiseWalk) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        aib_adj_tbl_st *t = db.tx();
        const aib_l3addr_st key = ipv4_key("10.0.0.1");  // row 11431
        aib_entry_st *a = db.entry(t, 1, key, 12, 0, {.walk_key = 4});
        aib_entry_st *b = db.entry(t, 2, key, 12, 0, {.walk_key = 6});
        aib_entry_st *c = db.entry(t, 3, ipv4_key("10.0.0.2"), 12, 0, {.walk_key = 5});  // an earlier row
        // Steps through the table as a caller would and collects the entries. The limit of 100
        // turns an endless walk into a failed comparison instead of a hanging test.
        const auto walk = [&](std::uint64_t bound) {
            std::vector<aib_entry_st *> seen;
            for (aib_entry_st *e = adj_tbl_find_node(t, nullptr, bound); e != nullptr && seen.size() < 100;
                 e = adj_tbl_find_node(t, e, bound)) {
                seen.push_back(e);
            }
            return seen;
        };
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        EXPECT_EQ(walk(0), (std::vector<aib_entry_st *>{c, a, b}));
        // The bound also applies inside a chain: a has key 4 and drops out, while c (5) and b (6)
        // remain.
        EXPECT_EQ(walk(4), (std::vector<aib_entry_st *>{c, b}));

        b->next = a;  // the row loops
        // Only an upper limit is checked, as the walk may notice the damage early. No more than
        // the three entries may appear; a fourth would be a repeat. With bound 5 only b can
        // qualify.
        EXPECT_LE(walk(0).size(), 3u);
        EXPECT_LE(walk(5).size(), 2u);
        b->next = nullptr;

        // After b the walk moves on to later rows and meets a again. Its hash leads back to row
        // 11431, so returning it would make the next step yield b once more and the walk would
        // never finish.
        t->rows[16000] = {a, 6};  // the same chain is also the head of a later row
        EXPECT_EQ(walk(0), (std::vector<aib_entry_st *>{c, a, b}));
        t->rows[16362] = {a, 6};  // and of row 16362, which is walked though no bucket
        EXPECT_EQ(walk(0), (std::vector<aib_entry_st *>{c, a, b}));
        // Takes out the hand-made links so that a is again reachable through its own row only.
        t->rows[16000] = {};
        t->rows[16362] = {};
        ASSERT_EQ(aib_pagebay_unlock(), 0u);
    });
}

// ---- Interface database ----

TEST(AibInterfaces, LookupWalkNextHopAndIncompleteMarking) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        // The interface lookup runs under a lock that the caller takes. Without mapped tables it
        // gives null.
        EXPECT_EQ(adjclient_idb_lookup(0x40), nullptr);  // nothing mapped yet
        ASSERT_EQ(aib_pagebay_unlock(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        aib_adj_tbl_st *t = aib_tx_table;
        // on_interface also links the entry into the tree of its interface. The entries are added
        // in a different order from the one expected below, so the result must come from the tree
        // and not from insertion.
        aib_entry_st *v6 = db.entry(t, 0x40, ipv6_key("2001:db8::1"), 19, 0, {.on_interface = true});
        aib_entry_st *skip = db.entry(t, 0x40, ipv4_key("10.0.0.1"), 12, 0x1, {.on_interface = true});
        aib_entry_st *v4 = db.entry(t, 0x40, ipv4_key("10.0.0.2"), 12, 0x10, {.on_interface = true});
        aib_entry_st *elsewhere = db.entry(t, 0x41, ipv4_key("10.0.0.3"), 12, 0, {.on_interface = true});
        ASSERT_NE(elsewhere, nullptr);

        ASSERT_EQ(aib_pagebay_lock(), 0u);
        aib_idb_st *idb = adjclient_idb_lookup(0x40);
        ASSERT_NE(idb, nullptr);
        EXPECT_EQ(idb->ifh, 0x40u);
        EXPECT_EQ(adjclient_idb_lookup(0x42), nullptr);
        std::vector<aib_entry_st *> seen;
        // The callback decides whether the walk goes on: nonzero continues, zero stops after the
        // current entry. The context pointer is handed through unchanged.
        adjclient_idb_walk_adjs(
            idb,
            [](aib_entry_st *e, aib_idb_st *, void *ctx) {
                static_cast<std::vector<aib_entry_st *> *>(ctx)->push_back(e);
                return 1;
            },
            &seen);
        // Tree order: address length, address, protocol, flags.
        EXPECT_EQ(seen, (std::vector<aib_entry_st *>{skip, v4, v6}));
        seen.clear();
        adjclient_idb_walk_adjs(
            idb,
            [](aib_entry_st *e, aib_idb_st *, void *ctx) {
                static_cast<std::vector<aib_entry_st *> *>(ctx)->push_back(e);
                return 0;  // stop after the first
            },
            &seen);
        EXPECT_EQ(seen.size(), 1u);
        // The lock is released here because the next-hop lookup takes it by itself.
        ASSERT_EQ(aib_pagebay_unlock(), 0u);

        ASSERT_EQ(adjclient_debug_init(nullptr), 0u);
        plat::testing::debug_set_enabled("api", true);
        plat::testing::reset();
        // skip comes first in the tree and has the right protocol, but its flag bit 0 rules it
        // out. v4 has flags 0x10, outside the three bits, and is the first that qualifies.
        EXPECT_EQ(adjclient_p2p_next_hop_lookup(0x40, 12), v4);  // the first with bits 0..2 clear
        EXPECT_TRUE(debug_logged("Next-hop MAC lookup API called for ifh: 0x40"));
        EXPECT_TRUE(debug_logged("Returning entry to client"));
        EXPECT_EQ(adjclient_p2p_next_hop_lookup(0x40, 19), v6);
        EXPECT_EQ(adjclient_p2p_next_hop_lookup(0x40, 13), nullptr);
        // Interface 0 is no wildcard in this lookup, unlike in the table lookup.
        EXPECT_EQ(adjclient_p2p_next_hop_lookup(0, 12), nullptr);
        EXPECT_EQ(aib_pagebay_unlock(), PAGEBAY_E_LOCK);

        // Only the address of this variable matters. It gives each entry a non-null pointer, so
        // that a cleared one can be told from an untouched one.
        int idb_word = 0;
        for (aib_entry_st *e : {v6, skip, v4, elsewhere}) {
            e->wirepath_idb = &idb_word;
        }
        // Interface and protocol alone select the entries. skip is marked too, although the
        // next-hop lookup refuses it for its flags, while v6 (other protocol) and elsewhere (other
        // interface) keep their pointers.
        adjclient_adjacencies_set_incomplete(0x40, 12);
        EXPECT_EQ(skip->wirepath_idb, nullptr);
        EXPECT_EQ(skip->state & AIB_STATE_INCOMPLETE, 1);
        EXPECT_EQ(v4->wirepath_idb, nullptr);
        EXPECT_EQ(v6->wirepath_idb, &idb_word);
        EXPECT_EQ(v6->state, 0);
        EXPECT_EQ(elsewhere->wirepath_idb, &idb_word);

        plat::testing::fail_call("pagebay_lock", 1, 5);
        EXPECT_EQ(adjclient_p2p_next_hop_lookup(0x40, 12), nullptr);
        EXPECT_EQ(adjclient_idb_lookup_init(nullptr), adjclient_idb_lookup_init(nullptr));
    });
}

// The comparison returns 0 for less, 1 for equal and 2 for greater, not the usual negative, zero
// and positive. Each step changes one field and leaves the fields before it equal, so that field
// decides.
TEST(AibInterfaces, TheTreeOrder) {
    aib_entry_st a{};
    aib_entry_st b{};
    auto cmp = [&] { return aib_idb_adj_avl_compare(&a.tree_node, &b.tree_node); };
    EXPECT_EQ(cmp(), 1);
    a.l3addr_len = 4;
    b.l3addr_len = 16;
    // Length 4 sorts before 16, which places IPv4 entries ahead of IPv6 entries in an interface's
    // tree.
    EXPECT_EQ(cmp(), 0);
    b.l3addr_len = 4;
    a.l3addr[3] = 2;
    b.l3addr[3] = 1;
    EXPECT_EQ(cmp(), 2);
    b.l3addr[3] = 2;
    a.proto = 12;
    b.proto = 19;
    EXPECT_EQ(cmp(), 0);
    b.proto = 12;
    a.flags = 0x1001;  // only bits 0..11 count
    b.flags = 0x0001;
    // 0x1001 and 0x0001 both reduce to 0x001, so the two entries are equal. Entries that differ
    // only in higher flag bits cannot be told apart by this order.
    EXPECT_EQ(cmp(), 1);
    b.flags = 0x0002;
    EXPECT_EQ(cmp(), 0);
}

// ---- MAC string ----

TEST(AibMacString, CopiesTheRewriteAndSwapsTheEthertypeForIpv4) {
    struct Case {
        std::uint32_t query;
        std::uint8_t adj_proto;
        std::vector<std::uint8_t> rewrite;
        std::vector<std::uint8_t> want;
    };
    const std::vector<std::uint8_t> eth6 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x86, 0xdd};
    std::vector<std::uint8_t> eth4 = eth6;
    eth4[12] = 0x08;
    eth4[13] = 0x00;
    // An odd length close to the 60-byte field shows that the ethertype is found from the end of
    // the rewrite and not at a fixed offset such as 12.
    std::vector<std::uint8_t> long59(59, 0xee);
    long59[57] = 0x86;
    long59[58] = 0xdd;
    std::vector<std::uint8_t> long59v4 = long59;
    long59v4[57] = 0x08;
    long59v4[58] = 0x00;
    const Case cases[] = {
        {12, 19, eth6, eth4},       {19, 19, eth6, eth6},
        {12, 12, eth6, eth6},       {12, 19, {0x86, 0xdd}, {0x08, 0x00}},
        {12, 19, {0xdd}, {0xdd}},  // one byte: nothing to swap, nothing written before the copy
        {12, 19, long59, long59v4}, {12, 19, {}, {}},
    };
    aib_entry_st adj{};
    for (const Case &c : cases) {
        adj.proto = c.adj_proto;
        adj.adj_mac_length = static_cast<std::uint16_t>(c.rewrite.size());
        std::copy(c.rewrite.begin(), c.rewrite.end(), adj.rewrite);
        // The byte before the destination reads as the first half of the IPv6 ethertype.
        std::uint8_t out[1 + 60 + 1];
        // The fill value marks the bytes after the copy. The check at index 1 + size then catches
        // a write even one byte past the rewrite.
        std::memset(out, 0x5a, sizeof out);
        out[0] = 0x86;
        aib_get_mac_string_for_pnum(c.query, &adj, out + 1, 60);
        EXPECT_EQ(std::vector<std::uint8_t>(out + 1, out + 1 + c.want.size()), c.want);
        EXPECT_EQ(out[0], 0x86);
        EXPECT_EQ(out[1 + c.want.size()], 0x5a);
    }
    // A length from the window beyond the field: the 60 bytes of the field, no more.
    adj.adj_mac_length = 4000;
    std::uint8_t out[61];
    out[60] = 0x5a;
    aib_get_mac_string_for_pnum(12, &adj, out, 60);
    EXPECT_EQ(out[60], 0x5a);
    // A null entry or a null destination is accepted and must not crash.
    aib_get_mac_string_for_pnum(12, nullptr, out, 60);
    aib_get_mac_string_for_pnum(12, &adj, nullptr, 60);
}

// A destination that is too small ends the process rather than receiving a shortened rewrite: 14
// bytes do not fit into 13. The DeathTest suffix makes GoogleTest run this suite before the
// others, ahead of any threads they start.
TEST(AibMacStringDeathTest, ADestinationShorterThanTheRewriteEndsTheProcess) {
    aib_entry_st adj{};
    adj.adj_mac_length = 14;
    std::uint8_t out[14];
    EXPECT_DEATH(aib_get_mac_string_for_pnum(12, &adj, out, 13), "length >= adj->adj_mac_length");
}

// ---- Client data ----

TEST(AibClientData, CopiesTransientDataAndTheirFailures) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        std::vector<std::uint8_t> data(300);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // Multiplying by 7 gives 256 different byte values before the pattern repeats, so a
            // copy that starts at the wrong offset cannot pass.
            data[i] = static_cast<std::uint8_t>(i * 7);
        }
        aib_entry_st *link = db.entry(aib_rx_table, 0x77, link_key(0x77), 6, AIB_FLAG_RX);
        ASSERT_NE(db.client_data(link, data, 3), nullptr);

        // The old interface reports the length in 8 bits. For 300 bytes it yields 300 - 256 = 44,
        // and the caller must treat only those 44 bytes as valid. The 16-bit form below reports
        // all 300.
        std::uint8_t len = 99;
        std::uint8_t *copy = aib_adj_get_client_data(link, &len);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(len, 300 % 256);
        EXPECT_EQ(std::vector<std::uint8_t>(copy, copy + len),
                  std::vector<std::uint8_t>(data.begin(), data.begin() + len));
        // Release takes the address of the pointer and clears it, so a second release of the same
        // variable finds null and does nothing harmful.
        aib_release_client_data(&copy);
        EXPECT_EQ(copy, nullptr);
        std::uint16_t len16 = 0;
        copy = aib_intf_get_client_data_v2(0x77, &len16);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(len16, 300);
        EXPECT_EQ(std::vector<std::uint8_t>(copy, copy + len16), data);
        aib_release_client_data(&copy);
        copy = aib_intf_get_client_data(0x77, &len);
        EXPECT_EQ(len, 44);
        aib_release_client_data(&copy);
        aib_release_client_data(&copy);  // nothing left: a trace record only
        aib_release_client_data(nullptr);

        // The transient form leaves the mutex held until its release.
        std::uint8_t *shared = aib_intf_get_client_data_transient(0x77, &len);
        ASSERT_NE(shared, nullptr);
        // The transient form returns the shared bytes themselves, not a copy. They may be read
        // only while the mutex is held, and the pointer must not be used after the release.
        EXPECT_EQ(shared, AIB_CLDATA_BYTES(link->client_data));
        // Another process tries the mutex, since a try from this one would not show what other
        // clients see. 16 is EBUSY on Linux, 0 means the mutex was free.
        EXPECT_EQ(client("ext-trylock"), "trylock 16\n");
        aib_release_client_data_transient(&shared);
        EXPECT_EQ(client("ext-trylock"), "trylock 0\n");
        shared = aib_adj_get_client_data_transient(link, &len);
        ASSERT_NE(shared, nullptr);
        aib_release_client_data_transient(&shared);
        aib_release_client_data_transient(nullptr);

        // Each failure: null, a zero length, the mutex released.
        aib_entry_st *plain = db.entry(aib_rx_table, 0x78, link_key(0x78), 6, AIB_FLAG_RX);
        aib_entry_st *untyped = db.entry(aib_rx_table, 0x79, link_key(0x79), 6, AIB_FLAG_RX);
        ASSERT_NE(db.client_data(untyped, {1, 2}, 0), nullptr);
        aib_entry_st *too_long = db.entry(aib_rx_table, 0x7a, link_key(0x7a), 6, AIB_FLAG_RX);
        // The last argument sets a stored length of almost 4 GiB over two real bytes. It has to be
        // rejected before any allocation or copy relies on it.
        ASSERT_NE(db.client_data(too_long, {1, 2}, 1, 0xfffffff0), nullptr);
        aib_entry_st *unusable =
            db.entry(aib_rx_table, 0x7b, link_key(0x7b), 6, AIB_FLAG_RX | AIB_FLAG_UNUSABLE);
        ASSERT_NE(db.client_data(unusable, {1, 2}, 1), nullptr);
        // In order: no interface, an entry without data, data of type 0, an excessive length, an
        // entry marked unusable, and an interface without an entry.
        for (std::uint32_t ifh : {0u, 0x78u, 0x79u, 0x7au, 0x7bu, 0x99u}) {
            SCOPED_TRACE(ifh);
            // Preset to a nonzero value so that the check for 0 proves the failing call wrote it.
            len = 5;
            EXPECT_EQ(aib_intf_get_client_data(ifh, &len), nullptr);
            EXPECT_EQ(len, 0);
            len16 = 5;
            EXPECT_EQ(aib_intf_get_client_data_v2(ifh, &len16), nullptr);
            EXPECT_EQ(len16, 0);
            EXPECT_EQ(aib_intf_get_client_data_transient(ifh, &len), nullptr);
        }
        EXPECT_EQ(aib_adj_get_client_data(nullptr, &len), nullptr);
        EXPECT_EQ(aib_adj_get_client_data(plain, &len), nullptr);
        // A failure path that kept the mutex would show up here as 16.
        EXPECT_EQ(client("ext-trylock"), "trylock 0\n");

        // A client takes the mutex and dies without releasing it. The next lock call still returns
        // 0, so one crashed client does not block the others.
        ASSERT_EQ(client("ext-lock-die"), "locked 0\n");
        ASSERT_EQ(aib_ext_data_lock(), 0u);                       // recovered here, held by this thread now
        EXPECT_EQ(aib_adj_get_client_data(link, &len), nullptr);  // error-checking: EDEADLK
        ASSERT_EQ(aib_ext_data_unlock(), 0u);
    });
}

}  // namespace

namespace {

// ---- Concurrency and crash safety ----

TEST(AibConcurrency, LookupsRunBesideTheServerAddingAndRemoving) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        const aib_l3addr_st stable = ipv4_key("10.9.9.9");
        // The readers look for this one entry throughout. It is never removed, so every lookup has
        // to return it whatever the main thread is changing.
        aib_entry_st *kept = db.entry(aib_tx_table, 9, stable, 12, 0, {.walk_key = 1});
        std::atomic<bool> stop{false};
        std::atomic<int> misses{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&] {
                while (!stop.load()) {
                    // The lookup takes the window lock itself and so stays outside the explicitly
                    // locked section below.
                    if (adjclient_adj_tbl_lookup(aib_tx_table, 9, &stable, 12, 0) != kept) {
                        misses.fetch_add(1);
                    }
                    // The whole walk runs under one lock. If it were released between two steps,
                    // the main thread could remove the entry the next step starts from.
                    if (aib_pagebay_lock() == 0) {
                        for (aib_entry_st *e = adj_tbl_find_node(aib_tx_table, nullptr, 0); e != nullptr;
                             e = e == kept ? nullptr : adj_tbl_find_node(aib_tx_table, e, 0)) {
                        }
                        aib_pagebay_unlock();
                    }
                }
            });
        }
        for (int i = 0; i < 2000; ++i) {
            const std::string addr = "10.9.9." + std::to_string(i % 200);
            aib_entry_st *e =
                db.entry(aib_tx_table, 9 + i % 3, ipv4_key(addr.c_str()), 12, 0, {.walk_key = 2});
            ASSERT_NE(e, nullptr);
            db.remove(aib_tx_table, e);
        }
        stop.store(true);
        for (auto &t : readers) {
            t.join();
        }
        // The counter is read after the joins, when no reader can still change it. The entry count
        // of 1 then shows that every removed entry was also given back.
        EXPECT_EQ(misses.load(), 0);
        EXPECT_EQ(aib_entry_get_cnt(), 1u);
    });
}

// Every chain of the table: entries inside the window and in their own bucket, no loop.
std::string check_chains(std::uint32_t window_id, aib_adj_tbl_st *t, std::size_t *entries) {
    *entries = 0;
    plat::testing::ShmWindowInfo w;
    if (!plat::testing::shm_window_info(window_id, &w)) {
        return "no window";
    }
    // Tests the address without reading through it: the whole entry must fit into the window and
    // start on an 8-byte boundary.
    auto inside = [&](const aib_entry_st *e) {
        const auto a = reinterpret_cast<std::uintptr_t>(e);
        return a >= w.base && a + sizeof *e <= w.base + w.size && a % 8 == 0;
    };
    for (std::uint32_t row = 1; row <= AIB_TABLE_BUCKETS; ++row) {
        // Bounds the walk within a row, so a loop is reported as damage after 100000 steps instead
        // of running for ever.
        std::size_t steps = 0;
        for (const aib_entry_st *e = t->rows[row].first; e != nullptr; e = e->next) {
            // The order matters: entry_row reads the entry, so the address must have passed
            // inside() first. A row mismatch means that lookups for this entry would search
            // another chain.
            if (!inside(e) || aib::entry_row(e) != row || ++steps > 100000) {
                return "row " + std::to_string(row);
            }
            // The row's maximum must not be below any key in it, because a walk skips rows by that
            // value and would lose the entry. A maximum higher than needed is accepted.
            if (e->walk_key > t->rows[row].max_walk_key) {
                return "walk key of row " + std::to_string(row);
            }
            ++*entries;
        }
    }
    return "";
}

TEST(AibCrashSafety, AServerKilledWhileChangingChainsLeavesThemSound) {
    const char *env = std::getenv("AIB_KILLS");
    // The variable allows longer runs. A value that atoi reads as 0 means no rounds, and then the
    // final check fails because nothing was ever linked.
    const int kills = env != nullptr ? std::atoi(env) : 60;
    in_child([kills] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        // Each forked server inherits the state of the generator. The parent draws one number per
        // round, so successive servers start at different points of the sequence.
        std::srand(static_cast<unsigned>(getpid()));
        int recovered = 0;
        for (int k = 0; k < kills; ++k) {
            int started[2];
            ASSERT_EQ(pipe(started), 0);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The server churns: adds entries to random buckets and removes old ones.
                std::vector<aib_entry_st *> mine;
                // The loop has no exit; the process ends only by the signal. The byte is sent at i
                // == 1, when the first entry is complete, so each round leaves something linked
                // behind.
                for (std::uint32_t i = 0;; ++i) {
                    if (i == 1) {
                        const char one = 1;
                        (void)!write(started[1], &one, 1);
                    }
                    const std::uint32_t v = static_cast<std::uint32_t>(std::rand());
                    const aib_l3addr_st key =
                        raw_key({10, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), 1}, 4);
                    // Odd numbers insert at the head and even ones elsewhere, so the kill can
                    // interrupt either kind of link change.
                    if (aib_entry_st *e = db.entry(aib_tx_table, v, key, 12, 0,
                                                   {.walk_key = v % 97, .at_head = (v & 1) != 0})) {
                        mine.push_back(e);
                    }
                    // Removal begins at 41 entries and picks one by random index, which keeps both
                    // adding and removing in progress. Entries of a killed server are never
                    // removed by later ones, so the table grows from round to round.
                    if (mine.size() > 40) {
                        const std::size_t at = v % mine.size();
                        db.remove(aib_tx_table, mine[at]);
                        mine.erase(mine.begin() + static_cast<long>(at));
                    }
                }
            }
            // Once the server churns (a sanitizer's fork can take a while), at a random instant.
            char one = 0;
            // Blocks until the server has reported. The parent closes its pipe ends in every
            // round, or the descriptors would run out in a long run.
            ASSERT_EQ(read(started[0], &one, 1), 1);
            close(started[0]);
            close(started[1]);
            // Waits between 200 and 3199 microseconds, so the kills strike at varying points of an
            // add or remove.
            usleep(static_cast<useconds_t>(200 + std::rand() % 3000));
            kill(pid, SIGKILL);
            int status = 0;
            // The server must be dead and reaped before the table is examined. WIFSIGNALED then
            // confirms that it was killed and did not stop by itself, for instance after a failed
            // check.
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status));
            ASSERT_EQ(aib_pagebay_lock(), 0u);  // recovered when the server died holding it
            std::size_t entries = 0;
            // The chains are examined under the lock, and the result is asserted only after the
            // unlock, because a failed ASSERT leaves the function at once.
            const std::string broken = check_chains(db.window_id(), aib_tx_table, &entries);
            ASSERT_EQ(aib_pagebay_unlock(), 0u);
            ASSERT_EQ(broken, "") << "after kill " << k;
            plat::testing::ShmWindowInfo info;
            ASSERT_TRUE(plat::testing::shm_window_info(db.window_id(), &info));
            // The window keeps a running total, so the value is assigned and not added up.
            recovered = static_cast<int>(info.lock_recoveries);
        }
        // No server is alive any more, so the count needs no lock. A count of zero would mean that
        // the checks above had only looked at empty chains.
        std::size_t left = 0;
        check_chains(db.window_id(), aib_tx_table, &left);
        EXPECT_GT(left, 0u);
        // The number of recoveries depends on timing and is printed for the reader, not checked. A
        // run with none has not exercised the recovery of the lock.
        std::printf("%d kills, %d of them holding the window lock; %zu entries left linked\n", kills,
                    recovered, left);
        // Flushed here so that the line does not depend on how the child process ends.
        std::fflush(stdout);
    });
}

}  // namespace
