// Label-switched-multicast ids, next-hop ids, cofo entries, prefix filters, LISP mappings and
// the TE data of tunnel interfaces, looked up from a separate process over trees the fixture
// built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../fwdcore/db/thread_protocol_testing.h"
#include "fib_debug.h"
#include "fib_mpls_li.h"
#include "fibdb/client_db.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_mpls.h"
#include "fibdb/fibdb_nh.h"
#include "fibdb/in_child.h"
#include "plat/avl.h"
#include "plat/testing.h"

namespace {

using fib::testing::FibDb;
using fib::testing::logged;

using MplsLiDb = fib::testing::ClientDb;

// Ids go in out of order, so recs[2] is id 900 and recs[1] is id 7. The lookups compare pointers
// taken in the fixture's process with pointers found in the other one, which only works while a
// record has the same address in both.
TEST_F(MplsLiDb, LsmIdFind) {
    std::vector<fib_mpls_lsm_id_st *> recs;
    for (uint32_t id : {50u, 7u, 900u, 13u}) {
        recs.push_back(fib::testing::lsm_id(db_, id));
        ASSERT_NE(recs.back(), nullptr);
    }
    run([&] {
        fib_mpls_lsm_id_st *out = nullptr;
        EXPECT_EQ(fib_mpls_lsmid_find(900, &out), 0u);
        EXPECT_EQ(out, recs[2]);
        EXPECT_EQ(fib_mpls_lsmid_find(7, &out), 0u);
        EXPECT_EQ(out, recs[1]);
        // Preset to a real record, so that the null below proves a miss overwrites the output. A
        // miss still returns 0: callers must test the pointer, not just the code.
        out = recs[0];
        EXPECT_EQ(fib_mpls_lsmid_find(8, &out), 0u);  // not in the tree
        EXPECT_EQ(out, nullptr);

        // Search and init failures are reported and returned.
        plat::testing::fail_call("shm_avl_tree_search", 1, AVL_E_CORRUPT);
        EXPECT_EQ(fib_mpls_lsmid_find(7, &out), AVL_E_CORRUPT);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(logged("'LSMIDLookup' failed"));
        // This thread has already searched several times and the fault is still hit, so the init
        // step is not confined to a thread's first find.
        plat::testing::fail_call("avl_tree_init_object", 1, AVL_E_INVAL);
        EXPECT_EQ(fib_mpls_lsmid_find(7, &out), AVL_E_INVAL);
        EXPECT_TRUE(logged("'LSMIDAvlInit' failed"));

        // A thread's first find makes its key object.
        std::thread([&] {
            // A fresh thread is needed because the calling thread already owns a key object and
            // would not reach the allocation. The injected 12 is not passed on: the find answers
            // with its own code and clears the output.
            plat::testing::fail_call("calloc_named", 1, 12);
            fib_mpls_lsm_id_st *o = recs[0];
            EXPECT_EQ(fib_mpls_lsmid_find(7, &o), 0xcff40800u);
            EXPECT_EQ(o, nullptr);
            EXPECT_TRUE(logged("'LSMIDAvlAlloc' failed"));
            // The same thread succeeds on its second try, so a failed allocation must not be
            // remembered as a finished set-up.
            EXPECT_EQ(fib_mpls_lsmid_find(7, &o), 0u);
            EXPECT_EQ(o, recs[1]);
        }).join();

        // No MPLS root.
        void *root = db_.header(FIB_PROTOCOL_MPLS)->root;
        // Unlike an id that is not in the tree, a missing root is an error with its own code. The
        // saved pointer goes back at the end so that the database is not left without its MPLS
        // root.
        db_.header(FIB_PROTOCOL_MPLS)->root = nullptr;
        out = recs[0];
        EXPECT_EQ(fib_mpls_lsmid_find(7, &out), 0x4ff41000u);
        EXPECT_EQ(out, nullptr);
        db_.header(FIB_PROTOCOL_MPLS)->root = root;
    });
}

// Each thread searches with its own key: finds in parallel threads never answer another
// thread's id.
TEST_F(MplsLiDb, LsmIdFindFromManyThreads) {
    constexpr uint32_t kIds = 64;
    for (uint32_t id = 1; id <= kIds; ++id) {
        ASSERT_NE(fib::testing::lsm_id(db_, id), nullptr);
    }
    run([&] {
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                for (uint32_t i = 0; i < 40000; ++i) {
                    // At equal i the six threads ask for six different ids: i = 0 gives 1 to 6,
                    // and i = 10 with t = 4 wraps from 64 to id 1. A key shared between threads
                    // would therefore tend to show up as a record with the wrong lsm_id. Steps of
                    // 6 modulo 64 take each thread through 32 of the ids.
                    const uint32_t id = 1 + (i * 6 + t) % kIds;
                    fib_mpls_lsm_id_st *out = nullptr;
                    if (fib_mpls_lsmid_find(id, &out) != 0 || out == nullptr || out->lsm_id != id) {
                        ++wrong;
                    }
                }
            });
        }
        for (auto &th : threads) {
            th.join();
        }
        EXPECT_EQ(wrong.load(), 0);
    });
}

// Id 5 exists for both IPv4 and IPv6 with different records, so the pointer returned tells which
// protocol's tree was searched. The lookup takes no protocol argument; it follows the one set for
// the calling thread.
TEST_F(MplsLiDb, NhidEntriesOfTheThreadsProtocol) {
    fib_nhid_entry_st *v4[3];
    const uint32_t ids[] = {9, 1, 5};
    for (int i = 0; i < 3; ++i) {
        v4[i] = fib::testing::nhid_entry(db_, FIB_PROTOCOL_IPV4, ids[i]);
        ASSERT_NE(v4[i], nullptr);
    }
    fib_nhid_entry_st *v6 = fib::testing::nhid_entry(db_, FIB_PROTOCOL_IPV6, 5);
    ASSERT_NE(v6, nullptr);
    run([&] {
        fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_IPV4);
        EXPECT_EQ(fib_nhid_entry_nhid_key_lookup(5), v4[2]);
        EXPECT_EQ(fib_nhid_entry_nhid_key_lookup(9), v4[0]);
        EXPECT_EQ(fib_nhid_entry_nhid_key_lookup(6), nullptr);
        fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_IPV6);
        EXPECT_EQ(fib_nhid_entry_nhid_key_lookup(5), v6);
        // Id 9 exists for IPv4 only, so a miss here shows that the search does not fall through to
        // another protocol's tree.
        EXPECT_EQ(fib_nhid_entry_nhid_key_lookup(9), nullptr);
        fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_MPLS);  // no entries: no tree
        EXPECT_EQ(fib_nhid_entry_nhid_key_lookup(5), nullptr);
        fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_COMMON);  // no protocol thread
        EXPECT_EQ(fib_nhid_entry_nhid_key_lookup(5), nullptr);
    });
}

// The tree's compare and the search key agree on where the table id stands: every entry is
// found by its table id.
TEST_F(MplsLiDb, CofoSdrIdByTableId) {
    // The ids are unsorted and include 0xe0000000, whose top bit is set, and 0x1200, whose low
    // byte is zero. A signed compare or one reading the wrong bytes would be likely to lose some
    // of them. Each sdr differs from its table id, so returning the wrong field is noticed.
    const struct {
        uint32_t table_id, sdr;
    } entries[] = {{7, 70}, {3, 30}, {0x1200, 12}, {100, 1}, {0xe0000000, 99}};
    for (const auto &e : entries) {
        ASSERT_NE(fib::testing::cofo_entry(db_, e.table_id, e.sdr, 1, e.table_id * 3ull), nullptr);
    }
    run([&] {
        fib_cofo_root_st *root = nullptr;
        EXPECT_EQ(fib_cofo_root_get(&root), 0u);
        // Pins the cofo root to a fixed byte offset inside the global root. A layout change ahead
        // of it breaks this expectation.
        EXPECT_EQ(reinterpret_cast<uint8_t *>(root), reinterpret_cast<uint8_t *>(db_.global_root()) + 174344);
        for (const auto &e : entries) {
            uint32_t sdr = 0;
            EXPECT_EQ(fib_ti_cofo_cl_get_sdr_id_with_tbl_id(e.table_id, &sdr), 0u);
            EXPECT_EQ(sdr, e.sdr) << e.table_id;
        }
        fib_dbg_get_evt(0)->enabled = 1;
        fib_dbg_get_evt(FIB_DLT_ERRORS)->enabled = 1;
        // The preset 55 shows that the output is really written. An unknown table id is no error:
        // the call returns 0 with sdr 0, so the caller has to read sdr 0 as no entry.
        uint32_t sdr = 55;
        EXPECT_EQ(fib_ti_cofo_cl_get_sdr_id_with_tbl_id(8, &sdr), 0u);  // not found
        EXPECT_EQ(sdr, 0u);
        EXPECT_TRUE(logged("FIB-COFO: Get_by_id unable to find cofo table entry with table id 8"));
        sdr = 55;
        // Table id 0 is refused before it counts as a miss, as the different log text shows, yet
        // status and sdr are the same as for a miss. Only a null output pointer gives an error
        // code.
        EXPECT_EQ(fib_ti_cofo_cl_get_sdr_id_with_tbl_id(0, &sdr), 0u);
        EXPECT_EQ(sdr, 0u);
        EXPECT_TRUE(logged("FIB-COFO: Invalid table id 0x0 to retrieve cofo table entry"));
        EXPECT_EQ(fib_ti_cofo_cl_get_sdr_id_with_tbl_id(7, nullptr), 0x4ff40200u);
        EXPECT_EQ(fib_cofo_root_get(nullptr), 0x4ff40200u);
    });
}

TEST_F(MplsLiDb, PrefixFilterAction) {
    fib_prefix_filter_tbl_st *tbl =
        fib::testing::prefix_filter_table(db_, FIB_PROTOCOL_IPV4, FIB_PROTOCOL_IPV4);
    ASSERT_NE(tbl, nullptr);
    const uint8_t p8[4] = {10, 0, 0, 0}, p16[4] = {10, 1, 0, 0};
    fib_prefix_filter_st *accept8 = fib::testing::prefix_filter(db_, tbl, p8, 8, FIB_PREFIX_FILTER_ACCEPT);
    fib_prefix_filter_st *reject16 = fib::testing::prefix_filter(db_, tbl, p16, 16, FIB_PREFIX_FILTER_REJECT);
    ASSERT_TRUE(accept8 && reject16);
    run([&] {
        const uint8_t a[4] = {10, 1, 2, 3}, b[4] = {10, 2, 0, 1}, c[4] = {11, 0, 0, 1};
        EXPECT_EQ(fib_prefix_filter_tbl_get_action_for_address(tbl, a), FIB_PREFIX_FILTER_REJECT);
        EXPECT_EQ(reject16->hits, 1u);
        EXPECT_EQ(fib_prefix_filter_tbl_get_action_for_address(tbl, b), FIB_PREFIX_FILTER_ACCEPT);
        EXPECT_EQ(accept8->hits, 1u);
        // No match also rejects, so the action alone cannot tell it from a matching reject entry;
        // the no_match counter does.
        EXPECT_EQ(fib_prefix_filter_tbl_get_action_for_address(tbl, c), FIB_PREFIX_FILTER_REJECT);
        EXPECT_EQ(tbl->no_match, 1u);
        EXPECT_EQ(fib_prefix_filter_tbl_lookup_for_address(tbl, a), reject16);
        // The plain lookup does not count: no_match is still 1 when it is checked again below,
        // although this address matches nothing.
        EXPECT_EQ(fib_prefix_filter_tbl_lookup_for_address(tbl, c), nullptr);

        // Either lock failing rejects and counts a lock failure, nothing else; the pair is
        // left released (the next query takes it again).
        plat::testing::fail_call("pak_client_mutex_lock", 1, 16);
        // Address b is accepted by the /8 when the locks work, so a reject here can only come from
        // the failed lock.
        EXPECT_EQ(fib_prefix_filter_tbl_get_action_for_address(tbl, b), FIB_PREFIX_FILTER_REJECT);
        plat::testing::fail_call("pagebay_lock", 1, 16);
        EXPECT_EQ(fib_prefix_filter_tbl_get_action_for_address(tbl, b), FIB_PREFIX_FILTER_REJECT);
        EXPECT_EQ(tbl->lock_fails, 2u);
        EXPECT_EQ(tbl->no_match, 1u);
        EXPECT_EQ(accept8->hits, 1u);
        // Each injected fault hits one call, so this query gets both locks and accept8 goes from 1
        // hit to 2. A lock kept by either failed query would show here.
        EXPECT_EQ(fib_prefix_filter_tbl_get_action_for_address(tbl, b), FIB_PREFIX_FILTER_ACCEPT);
        EXPECT_EQ(accept8->hits, 2u);
    });
}

TEST_F(MplsLiDb, LispEidTableOfAnInstanceId) {
    run([&] {
        fib_table_st *table = db_.table(FIB_PROTOCOL_IPV4, 5, 0, 32);
        fib_table_st *bare = db_.table(FIB_PROTOCOL_IPV4, 6, 0, 32);
        ASSERT_TRUE(table && bare);
        fib_prefix_filter_tbl_st *filter =
            fib::testing::prefix_filter_table(db_, FIB_PROTOCOL_IPV4, FIB_PROTOCOL_IPV4);
        const uint8_t p8[4] = {10, 0, 0, 0}, p16[4] = {10, 1, 0, 0};
        ASSERT_NE(fib::testing::prefix_filter(db_, filter, p8, 8, FIB_PREFIX_FILTER_ACCEPT), nullptr);
        ASSERT_NE(fib::testing::prefix_filter(db_, filter, p16, 16, FIB_PREFIX_FILTER_REJECT), nullptr);
        // The last two numbers are the mapping's answers by afi: 11 for afi 0 and 12 for afi 1.
        ASSERT_NE(fib::testing::iid_mapping(db_, table, 100, 11, 12), nullptr);
        ASSERT_NE(fib::testing::iid_mapping(db_, table, 200, 21, 22, filter), nullptr);
        fib_lisp_iid_mapping_st *flag_only = fib::testing::iid_mapping(db_, table, 300, 31, 32);
        ASSERT_NE(flag_only, nullptr);
        flag_only->flags |= FIB_LISP_IID_MAPPING_FLAG_FILTER;  // a filter flag without a filter

        const uint8_t accepted[4] = {10, 2, 0, 1}, denied[4] = {10, 1, 2, 3}, unmatched[4] = {11, 0, 0, 1};
        struct Case {
            const fib_table_st *table;
            uint32_t iid, afi;
            const uint8_t *addr;
            uint32_t expected;
        };
        const Case cases[] = {
            {table, 100, 0, unmatched, 11}, {table, 100, 1, unmatched, 12}, {table, 100, 2, unmatched, 0},
            {table, 200, 0, accepted, 21},  {table, 200, 1, accepted, 22},  {table, 200, 0, denied, 0},
            {table, 200, 0, unmatched, 0},  {table, 300, 0, accepted, 0},   {table, 400, 0, accepted, 0},
            {bare, 100, 0, accepted, 0},    {nullptr, 100, 0, accepted, 0},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(fib_lisp_rloc_tbl_cl_find_eid_tbl(c.table, c.iid, c.afi, c.addr), c.expected)
                << "iid " << c.iid << " afi " << c.afi;
        }
        // Instance 100 has no filter, so the 0 comes from the lookup's own locking. The repeat
        // returning 11 shows that the failure leaves nothing locked.
        plat::testing::fail_call("pagebay_lock", 1, 16);
        EXPECT_EQ(fib_lisp_rloc_tbl_cl_find_eid_tbl(table, 100, 0, accepted), 0u);
        EXPECT_EQ(fib_lisp_rloc_tbl_cl_find_eid_tbl(table, 100, 0, accepted), 11u);
    });
}

// The LISP lookup and the filter query take the packet lock and the global window lock in the
// same order: threads running both side by side never wait on each other for good.
TEST_F(MplsLiDb, LispAndFilterQueriesSideBySide) {
    run([&] {
        alarm(30);  // a lock-order inversion hangs: the alarm ends the child and fails the test
        fib_table_st *table = db_.table(FIB_PROTOCOL_IPV4, 5, 0, 32);
        fib_prefix_filter_tbl_st *filter =
            fib::testing::prefix_filter_table(db_, FIB_PROTOCOL_IPV4, FIB_PROTOCOL_IPV4);
        const uint8_t p8[4] = {10, 0, 0, 0};
        ASSERT_NE(fib::testing::prefix_filter(db_, filter, p8, 8, FIB_PREFIX_FILTER_ACCEPT), nullptr);
        ASSERT_NE(fib::testing::iid_mapping(db_, table, 200, 21, 22, filter), nullptr);
        const uint8_t addr[4] = {10, 2, 0, 1};
        std::atomic<int> wrong{0};
        std::thread lisp([&] {
            for (int i = 0; i < 10000; ++i) {
                wrong += fib_lisp_rloc_tbl_cl_find_eid_tbl(table, 200, 0, addr) != 21;
            }
        });
        std::thread query([&] {
            for (int i = 0; i < 10000; ++i) {
                wrong +=
                    fib_prefix_filter_tbl_get_action_for_address(filter, addr) != FIB_PREFIX_FILTER_ACCEPT;
            }
        });
        lisp.join();
        query.join();
        // Cancelled only after both joins, so the alarm covers the whole time in which the threads
        // could block each other.
        alarm(0);
        EXPECT_EQ(wrong.load(), 0);
        // Contention must make a query wait; a lock attempt given up under load would be counted
        // here.
        EXPECT_EQ(filter->lock_fails, 0u);
    });
}

TEST_F(MplsLiDb, TeDataOfATunnelInterface) {
    constexpr uint32_t kTunnel = 0x700, kBare = 0x701, kNoExt = 0x702;
    fib_mpls_li_st *li = fib::testing::label_info(db_, FIB_MPLS_LI_TYPE_TE_HEAD);
    fib_mpls_li_st *v4_li = fib::testing::label_info(db_, FIB_MPLS_LI_TYPE_TE_HEAD);
    ASSERT_TRUE(li && v4_li);
    // The IPv4 label info hangs off the main one, and the lookup's flag chooses between the two.
    li->v4_li = v4_li;
    fib_idb_st *idb = fib::testing::te_interface(db_, kTunnel, li);
    ASSERT_NE(idb, nullptr);
    const auto zero = fib::testing::addr_bytes("0.0.0.0");
    // Both next hops have the all-zero address and the same handle. They differ in extension and
    // link: 1 and 0 for IPv4, 0 and 2 for MPLS.
    fib_nh_base_st *v4_nh =
        fib::testing::next_hop(db_, idb, 1, {.link = 0, .ifh = kTunnel, .addr_proto = 0, .addr = zero});
    fib_nh_base_st *mpls_nh =
        fib::testing::next_hop(db_, idb, 0, {.link = 2, .ifh = kTunnel, .addr_proto = 0, .addr = zero});
    ASSERT_TRUE(v4_nh && mpls_nh);
    // An interface whose next hop is there but not its MPLS-over-IPv4 extension.
    fib_idb_st *no_ext = db_.interface(kNoExt);
    ASSERT_NE(
        fib::testing::next_hop(db_, no_ext, 1, {.link = 0, .ifh = kNoExt, .addr_proto = 0, .addr = zero}),
        nullptr);
    db_.interface(kBare);
    run([&] {
        fib_mpls_li_st *out_li = nullptr;
        fib_nh_base_st *out_nh = nullptr;
        // With the flag false the answer is the MPLS next hop and li itself; with true it is the
        // IPv4 next hop and li->v4_li.
        EXPECT_EQ(fib_mpls_li_get_te_data_from_ifh(kTunnel, false, &out_li, &out_nh), 0u);
        EXPECT_EQ(out_nh, mpls_nh);
        EXPECT_EQ(out_li, li);
        EXPECT_EQ(fib_mpls_li_get_te_data_from_ifh(kTunnel, true, &out_li, &out_nh), 0u);
        EXPECT_EQ(out_nh, v4_nh);
        EXPECT_EQ(out_li, v4_li);

        fib_dbg_get_evt(13)->enabled = 1;
        // The outputs still hold the tunnel's data from the query before, so the null next hop
        // proves that a failure clears it.
        EXPECT_EQ(fib_mpls_li_get_te_data_from_ifh(kBare, true, &out_li, &out_nh), 0x4ff43000u);
        EXPECT_EQ(out_nh, nullptr);
        EXPECT_TRUE(logged("Failed to get TE NH from interface 0x701"));
        // Here the IPv4 next hop exists and the missing extension stops the lookup, which has a
        // code different from that of a missing next hop.
        EXPECT_EQ(fib_mpls_li_get_te_data_from_ifh(kNoExt, true, &out_li, &out_nh), 0x4ff44200u);
    });
}

}  // namespace
