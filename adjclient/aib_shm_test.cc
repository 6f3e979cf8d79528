// The AIB window: set-up, table list, roots, allocators, entry count, the external-data mutex,
// lock revival and soft reset; across real processes where the window is shared.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "adjclient.h"
#include "aib_client.h"
#include "aibdb/aibdb.h"
#include "fibdb/in_child.h"
#include "plat/pagebay.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"

namespace {

using aib::testing::AibDb;
using aib::testing::client;
using aib::testing::Client;
using aib::testing::ipv4_key;
using fib::testing::in_child;

// ---- Set-up ----

// At exit of a death-test child: the SHM_FAIL messages raised, on stderr for the parent's match.
void report_shm_fails() {
    // Runs inside the exiting child, registered with atexit, since the parent sees nothing of the
    // child's memory but its exit code and stderr. The text kept is that of the last match; the
    // count printed beside it shows whether it was also the single one.
    int n = 0;
    std::string text;
    for (const auto &m : plat::testing::catalogue_messages()) {
        if (m.record == kex_msg_rec_aib_shm_fail_getfn()) {
            ++n;
            text = m.text;
        }
    }
    std::fprintf(stderr, "SHM_FAIL count=%d text=[%s]\n", n, text.c_str());
    // The child leaves through exit, which runs no destructors of local objects, so the window it
    // created has to be removed here.
    plat::testing::shm_window_remove("aib");
}

// Puts a backslash before each regex metacharacter, because the death-test matcher is a regex:
// "(ARLO)" becomes "\(ARLO\)". Unescaped, the parentheses would form a group and the literal ones
// in the message would not match.
std::string quoted(const std::string &text) {
    static const std::regex special(R"([()\[\].*+?^$|{}\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Each row makes one call in the set-up fail and expects exit code 255 with exactly one message.
// If the set-up returned instead, the child would leave by _Exit(0), which skips the atexit
// report, so both the code and the text would mismatch.
TEST(AibSetUp, EachStepsFailureEndsTheProcessAfterOneShmFail) {
    // `nth` picks which call of the service fails, so that one service can be broken at different
    // steps: the first pagebay_configure call gives the ARLO text, the second ARHI, the third and
    // fifth the band text.
    struct Step {
        const char *service;
        int nth;
        const char *text;
    };
    const Step steps[] = {
        {"pagebay_platform_info", 1, "Cannot get platform specific info for shared mem"},
        {"pagebay_open_persist", 1, "Shared memory open error "},
        {"pagebay_configure", 1, "Shared memory arena config error (ARLO) "},
        {"pagebay_configure", 2, "Shared memory arena config error (ARHI) "},
        {"pagebay_configure", 3, "Shared memory arena (band) config error "},
        {"pagebay_configure", 5, "Shared memory arena (band) config error "},
        {"pagebay_get_epb_val", 2, "Could not get chunk items in pagebay chunk pool"},
        {"pagebay_pool_create_v2", 3, "Could not create pagebay chunk pools"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.service) + " #" + std::to_string(s.nth));
        // The fault is armed last, just before aib_shm_init, so that creating the window cannot
        // use it up. The report is registered after the window exists, because it also removes it.
        EXPECT_EXIT(
            {
                plat::testing::reset();
                plat::testing::shm_claim_process_prefix();
                plat::testing::shm_window_create("aib", std::size_t{8} << 20);
                std::atexit(report_shm_fails);
                plat::testing::fail_call(s.service, s.nth, ENOMEM);
                aib_shm_init();
                std::fprintf(stderr, "set-up returned\n");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(255),
            "SHM_FAIL count=1 text=\\[AIB shared memory error: " + quoted(s.text) + " ");
    }
}

// No window is created here, so the open fails without an armed fault. The call is aib_map_table
// and not aib_shm_init: mapping reaches the same fatal open when the set-up has not been done.
TEST(AibSetUp, AWindowThatDoesNotExistEndsTheProcess) {
    EXPECT_EXIT(
        {
            plat::testing::shm_claim_process_prefix();
            std::atexit(report_shm_fails);
            aib_map_table(AIB_MAP_BOTH);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(255),
        "SHM_FAIL count=1 text=\\[AIB shared memory error: Shared memory open error ");
}

// Needs a process in which the set-up has not run, hence the child. The first half pins the
// answers before it, the second half those after it.
TEST(AibSetUp, AccessorsBeforeAndAfterTheSetUp) {
    in_child([] {
        std::uint32_t id = 99;
        // A null pointer is answered with 22 even before the set-up, so the argument test comes
        // ahead of the readiness test that gives 11.
        EXPECT_EQ(aib_shm_get_shmid(nullptr), 22u);
        EXPECT_EQ(aib_shm_get_shmid(&id), 11u);
        EXPECT_EQ(aib_get_pagebay_id(), 0u);
        aib_dllinfo_root_st *dll = nullptr;
        EXPECT_EQ(aib_shm_get_dll_head(&dll), 11u);
        std::uint32_t flag = 0;
        EXPECT_EQ(aib_shm_get_switch_to_rp_flag(&flag), 11u);
        EXPECT_EQ(aib_shm_set_switch_to_rp_flag(1), 11u);
        EXPECT_EQ(aib_get_shm_version(), 0u);
        EXPECT_EQ(aib_shm_get_platform_info(), nullptr);
        EXPECT_EQ(aib_shm_get_walker_stats(), nullptr);

        // Constructing the fixture does the set-up; from here the same accessors answer from the
        // window.
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        EXPECT_EQ(aib_shm_get_shmid(&id), 0u);
        EXPECT_EQ(id, 5u);  // the fixed slot of "aib" (4) + 1
        EXPECT_EQ(aib_get_pagebay_id(), 5u);
        // The head has three answers: 11 before the set-up, 22 once the window is up but has no
        // root, and 0 after aib_dllinfo_db_init has made one. The caller's pointer may be used
        // after 0.
        EXPECT_EQ(aib_shm_get_dll_head(&dll), 22u);  // no dllinfo root yet
        aib_dllinfo_root_st *root = nullptr;
        EXPECT_EQ(aib_dllinfo_db_init(&root), 0u);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(aib_shm_get_dll_head(&dll), 0u);
        EXPECT_EQ(dll, root);
        EXPECT_EQ(aib_shm_set_switch_to_rp_flag(3), 0u);
        EXPECT_EQ(aib_shm_get_switch_to_rp_flag(&flag), 0u);
        EXPECT_EQ(flag, 3u);
        EXPECT_EQ(aib_shm_get_switch_to_rp_flag(nullptr), 22u);
        // The pointer is stored as given and handed back; the test compares addresses, so any
        // object will do.
        int info = 0;
        aib_shm_set_platform_info(&info);
        EXPECT_EQ(aib_shm_get_platform_info(), &info);
        EXPECT_EQ(aib_shm_get_walker_stats(), db.header()->walker_stats);
        void *owner = nullptr;
        EXPECT_EQ(aib_adj_owner_map(&owner), 0u);
        EXPECT_NE(owner, nullptr);  // made by the set-up
        EXPECT_EQ(owner, db.header()->adj_owner);
    });
}

// ---- Tables and roots ----

TEST(AibTables, FindCreateFindDelete) {
    // Follows the list through TX alone, TX then RX, and RX alone. The codes differ by outcome: 0
    // for created, found or deleted, 17 for a create that found the table already there, 2 for no
    // such table, 95 for an unknown operation.
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        aib_adj_tbl_st *tx = nullptr;
        ASSERT_EQ(aib_table_oper(AIB_TABLE_OP_FIND_CREATE, AIB_TABLE_TX, &tx, 1), 0u);
        ASSERT_NE(tx, nullptr);
        EXPECT_EQ(tx->type, AIB_TABLE_TX);
        EXPECT_EQ(db.header()->tables, tx);
        aib_adj_tbl_st *again = nullptr;
        // 17 comes with a usable pointer: the existing table is handed back, so a caller must not
        // treat this non-zero code as a failure.
        EXPECT_EQ(aib_table_oper(AIB_TABLE_OP_FIND_CREATE, AIB_TABLE_TX, &again, 1), 17u);
        EXPECT_EQ(again, tx);

        // Starts out as a valid pointer, so that null afterwards proves that a miss clears the
        // caller's variable.
        aib_adj_tbl_st *rx = tx;
        EXPECT_EQ(aib_table_oper(AIB_TABLE_OP_FIND, AIB_TABLE_RX, &rx, 1), 2u);
        EXPECT_EQ(rx, nullptr);
        // Unlocking without holding the lock answers PAGEBAY_E_LOCK, which makes this a probe: a 0
        // here would mean that an earlier operation had returned with the lock still held.
        EXPECT_EQ(aib_pagebay_unlock(), PAGEBAY_E_LOCK);  // every outcome released the lock
        ASSERT_EQ(aib_table_oper(AIB_TABLE_OP_FIND_CREATE, AIB_TABLE_RX, &rx, 1), 0u);
        EXPECT_EQ(tx->next, rx);  // appended behind the first
        aib_adj_tbl_st *found = nullptr;
        EXPECT_EQ(aib_table_oper(AIB_TABLE_OP_FIND, AIB_TABLE_RX, &found, 1), 0u);
        EXPECT_EQ(found, rx);

        EXPECT_EQ(aib_table_oper(7, AIB_TABLE_TX, &found, 1), 95u);
        EXPECT_EQ(aib_table_oper(AIB_TABLE_OP_DELETE, 9, &found, 1), 2u);
        EXPECT_EQ(found, nullptr);
        // TX is the head of the list, so its removal must move the header's pointer on to RX, not
        // just relink a predecessor.
        EXPECT_EQ(aib_table_oper(AIB_TABLE_OP_DELETE, AIB_TABLE_TX, &found, 1), 0u);
        EXPECT_EQ(db.header()->tables, rx);
        EXPECT_EQ(aib_table_oper(AIB_TABLE_OP_FIND, AIB_TABLE_TX, &found, 1), 2u);
        EXPECT_EQ(aib_pagebay_unlock(), PAGEBAY_E_LOCK);
        plat::testing::ShmHeapReport heap;
        EXPECT_EQ(plat::testing::shm_heap_check(db.window_id(), &heap), 0u);
    });
}

TEST(AibTables, AllocationFailuresAreReportedAndRetried) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        // A marker address that is compared but not dereferenced. It shows that a failed
        // allocation leaves the caller's variable alone, unlike a miss, which sets it to null.
        aib_adj_tbl_st *tx = reinterpret_cast<aib_adj_tbl_st *>(0x1);
        plat::testing::fail_call("pagebay_malloc");
        EXPECT_EQ(aib_table_oper(AIB_TABLE_OP_FIND_CREATE, AIB_TABLE_TX, &tx, 1), PAGEBAY_E_NOMEM);
        EXPECT_EQ(tx, reinterpret_cast<aib_adj_tbl_st *>(0x1));
        EXPECT_EQ(db.header()->tables, nullptr);

        aib_idb_root_st *idb = nullptr;
        // A fault is spent by the call it hits, so it is armed again before each allocation that
        // should fail; the retry at the end succeeds with nothing to disarm.
        plat::testing::fail_call("pagebay_malloc");
        EXPECT_EQ(aib_interface_db_init(&idb), PAGEBAY_E_NOMEM);
        EXPECT_EQ(idb, nullptr);
        EXPECT_EQ(db.header()->idb_root, nullptr);
        aib_dllinfo_root_st *dll = nullptr;
        plat::testing::fail_call("pagebay_malloc");
        EXPECT_EQ(aib_dllinfo_db_init(&dll), PAGEBAY_E_NOMEM);
        EXPECT_EQ(db.header()->dllinfo_root, nullptr);
        EXPECT_EQ(aib_pagebay_unlock(), PAGEBAY_E_LOCK);

        // Mapping fails with the allocator's code and leaves the tables unmapped: at the RX
        // table (2nd block), then at the interface root (3rd).
        plat::testing::fail_call("pagebay_malloc", 2);
        EXPECT_EQ(aib_map_table(AIB_MAP_BOTH), PAGEBAY_E_NOMEM);
        EXPECT_EQ(aib_shm_table_mapped(), 0);
        EXPECT_EQ(aib_rx_table, nullptr);
        plat::testing::fail_call("pagebay_malloc", 1);
        EXPECT_EQ(aib_map_table(AIB_MAP_BOTH), PAGEBAY_E_NOMEM);
        EXPECT_EQ(aib_shm_table_mapped(), 0);
        // A later call retries.
        EXPECT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        EXPECT_EQ(aib_shm_table_mapped(), 1);
        EXPECT_NE(db.header()->idb_root, nullptr);
        // A second init finds the root that the mapping made and answers 0 with it, where creating
        // an existing table answers 17.
        EXPECT_EQ(aib_interface_db_init(&idb), 0u);
        EXPECT_EQ(idb, db.header()->idb_root);
    });
}

// The table list is written by the server. A table that does not lie whole inside the window
// (a wild, overrunning or misaligned address) or a list that loops is refused with the corrupt
// code, and the lock released, by every operation that walks the list and by the mapping
// libfwdcore does first; the list is left as it was. In a child with an alarm: on damage, an
// unchecked walk crashes or never ends.
TEST(AibTables, ADamagedTableListIsRefusedNeverFollowed) {
    in_child([] {
        alarm(30);
        // The size is given explicitly because the cases below work out addresses relative to the
        // window's end.
        const std::size_t size = std::size_t{64} << 20;
        AibDb db(size);
        ASSERT_EQ(db.status(), 0u);
        aib_adj_tbl_st *tx = db.tx();
        aib_adj_tbl_st *rx = db.rx();
        ASSERT_NE(rx, nullptr);
        // The header serves as the window's base, so `lo + size` is the first byte past the end.
        auto *lo = reinterpret_cast<std::uint8_t *>(db.header());
        // `link` is the pointer inside the window that gets overwritten and `value` is what is put
        // there. `maps` is true where TX and RX are both reached before the bad link, as when the
        // damage sits in `rx->next`.
        struct Case {
            const char *what;
            aib_adj_tbl_st **link;
            void *value;
            bool maps;  // both tables come before the damage
        };
        // Several cases have a start address inside the window, so checking the start alone would
        // pass them. The second table begins 8 bytes too late: its first byte is inside but its
        // last 8 bytes lie past the end. The head at `tx + 4` is in range but not aligned for a
        // table.
        const Case cases[] = {
            {"head outside the window", &db.header()->tables, reinterpret_cast<void *>(0x1000), false},
            {"head running past the end", &db.header()->tables, lo + size - 4096, false},
            {"head misaligned", &db.header()->tables, reinterpret_cast<std::uint8_t *>(tx) + 4, false},
            {"second table running past the end", &tx->next, lo + size - sizeof(aib_adj_tbl_st) + 8, false},
            {"a table linked to itself", &rx->next, rx, true},
            {"a loop back to the first", &rx->next, tx, true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // The good link is kept and put back, so each case damages an intact list in one
            // place.
            aib_adj_tbl_st *const kept = *c.link;
            *c.link = static_cast<aib_adj_tbl_st *>(c.value);
            aib_adj_tbl_st *out = nullptr;
            // Type 5 is not on the list, so the walk cannot stop early at a match and has to come
            // to the damaged link.
            EXPECT_EQ(aib_table_oper(AIB_TABLE_OP_FIND, 5, &out, 1), PAGEBAY_E_CORRUPT);
            EXPECT_EQ(aib_table_oper(AIB_TABLE_OP_FIND_CREATE, 5, &out, 1), PAGEBAY_E_CORRUPT);
            EXPECT_EQ(aib_table_oper(AIB_TABLE_OP_DELETE, 5, &out, 1), PAGEBAY_E_CORRUPT);
            EXPECT_EQ(*c.link, c.value);  // nothing appended or unlinked
            // Mapping stops once it has both tables. With `rx->next` looping it does not go as far
            // as the loop and succeeds; with the head or `tx->next` damaged it is refused.
            EXPECT_EQ(aib_map_table(AIB_MAP_BOTH), c.maps ? 0u : PAGEBAY_E_CORRUPT);
            EXPECT_EQ(aib_pagebay_unlock(), PAGEBAY_E_LOCK);  // every refusal released the lock
            *c.link = kept;
            // With the link restored the same call succeeds and gives the original tables, so a
            // refusal leaves nothing behind that blocks later calls.
            EXPECT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
            EXPECT_EQ(aib_tx_table, tx);
            EXPECT_EQ(aib_rx_table, rx);
        }
    });
}

TEST(AibTables, ASecondProcessSharesThePoolsAndTables) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        aib_adj_tbl_st *tx = db.tx();
        aib_adj_tbl_st *rx = db.rx();
        ASSERT_NE(rx, nullptr);
        // The expected line holds this process's own addresses, so a match means the other process
        // sees the tables at the same addresses. The list depends on that, since its links are
        // plain pointers stored in the window.
        char want[128];
        std::snprintf(want, sizeof want, "map 0 0 22 mapped 1 0 tx %p rx %p same 1\n",
                      static_cast<void *>(tx), static_cast<void *>(rx));
        EXPECT_EQ(client("map"), want);
    });
}

// ---- Entry count ----

TEST(AibEntries, CountFromTwoProcessesAndOutOfResourceStates) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        aib_entry_st *mine[100];
        for (auto &e : mine) {
            ASSERT_EQ(aib_entry_malloc(&e), 0u);
        }
        // Both clients are started before either is waited for, so their allocations can overlap.
        // An update lost between them would leave the total below 100 + 3000 + 3000 = 6100.
        Client a("alloc 3000");
        Client b("alloc 3000");
        // Just the word is checked: the number a client prints depends on how far the other one
        // has come.
        EXPECT_NE(a.finish().find("count "), std::string::npos);
        EXPECT_NE(b.finish().find("count "), std::string::npos);
        EXPECT_EQ(aib_entry_get_cnt(), 6100u);
        for (auto &e : mine) {
            // aib_entry_free also releases the block this field points to. The test gave the entry
            // none, so the field is cleared first and the free has no stray pointer to follow.
            e->server_block = nullptr;
            EXPECT_EQ(aib_entry_free(e), 0u);
        }
        // The 6000 entries of the clients stay counted after those processes have ended, because
        // entries belong to the window and not to the process that allocated them.
        EXPECT_EQ(aib_entry_get_cnt(), 6000u);

        struct Case {
            std::uint32_t count, state;
        };
        // The two bounds differ in kind: 204800 still gives state 0 and 204801 gives 1, while
        // 512000 itself already gives 2. The largest 32-bit value checks that nothing wraps.
        for (const Case c :
             {Case{0, 0}, {204800, 0}, {204801, 1}, {511999, 1}, {512000, 2}, {0xFFFFFFFF, 2}}) {
            EXPECT_EQ(aib_entry_count_oor_state(c.count), c.state) << c.count;
        }
        // The stored state is separate from the count: 2 is accepted and read back although 6000
        // entries would work out as state 0.
        aib_entry_set_oor_state(2);
        EXPECT_EQ(aib_entry_get_oor_state(), 2u);
        EXPECT_EQ(db.header()->oor_state, 2u);
    });
}

TEST(AibEntries, FreeReleasesTheServerBlocksAndTheCountStopsAtZero) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        aib_entry_st *e = nullptr;
        ASSERT_EQ(aib_entry_malloc(&e), 0u);
        void *b1 = nullptr;
        void *b2 = nullptr;
        // The entry takes over both blocks: after they are attached the test does not free them
        // itself, which would release them twice.
        ASSERT_EQ(aib_shm_malloc(40, &b1), 0u);
        ASSERT_EQ(aib_shm_malloc(40, &b2), 0u);
        e->server_block = b1;
        aib_entry_set_server_block2(e, b2);
        plat::testing::ShmHeapReport before;
        ASSERT_EQ(plat::testing::shm_heap_check(db.window_id(), &before), 0u);
        // Taking one from an unsigned 0 would wrap to a huge value, and a huge count means state
        // 2, so the free has to stop at 0.
        db.header()->entry_count = 0;  // as if counted wrong by a dead writer
        EXPECT_EQ(aib_entry_free(e), 0u);
        EXPECT_EQ(aib_entry_get_cnt(), 0u);
        plat::testing::ShmHeapReport after;
        ASSERT_EQ(plat::testing::shm_heap_check(db.window_id(), &after), 0u);
        // Exactly two heap blocks fewer: the two server blocks. Releasing the entry itself does
        // not change this figure.
        EXPECT_EQ(after.used_blocks + 2, before.used_blocks);

        // Pool failures: the out pointer is written only on success.
        void *node = &node;
        plat::testing::fail_call("pagebay_pool_malloc");
        // `node` holds its own address, a value no allocation could return, so finding it
        // unchanged shows that the failed call wrote nothing.
        EXPECT_NE(aib_jid_malloc(&node), 0u);
        EXPECT_EQ(node, &node);
        EXPECT_EQ(aib_jid_malloc(&node), 0u);
        EXPECT_EQ(aib_jid_free(node), 0u);
        void *idb = nullptr;
        EXPECT_EQ(aib_idb_malloc(&idb), 0u);
        EXPECT_EQ(aib_idb_free(idb), 0u);

        // The copy lives in the window's heap and is the caller's to release with aib_shm_free; a
        // null string gives null back.
        char *copy = aib_shm_strdup("gig0/0/0/1");
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, "gig0/0/0/1");
        EXPECT_EQ(aib_shm_free(copy), 0u);
        EXPECT_EQ(aib_shm_strdup(nullptr), nullptr);
        void *raw = nullptr;
        EXPECT_EQ(aib_server_dllinfo_tree_malloc(&raw, 24), 0u);
        EXPECT_EQ(aib_server_dllinfo_tree_free(raw), 0u);
    });
}

// googletest runs suites whose name ends in DeathTest ahead of the others. These calls treat a
// null pointer as a broken precondition and abort, where accessors such as aib_shm_get_shmid
// answer 22, so callers must check before calling.
TEST(AibEntriesDeathTest, BrokenPreconditionsEndTheProcess) {
    EXPECT_DEATH(aib_shm_malloc(8, nullptr), "pointer != NULL");
    EXPECT_DEATH(aib_server_dllinfo_tree_malloc(nullptr, 8), "new_mem != NULL");
    EXPECT_DEATH(aib_server_dllinfo_tree_free(nullptr), "node != NULL");
    EXPECT_DEATH(aib_entry_free(nullptr), "pointer != NULL");
}

// ---- External-data mutex ----

TEST(AibExtMutex, ADeadHoldersLockComesBackHeldAndConsistent) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        EXPECT_EQ(db.header()->ext_mutex_ready, 1u);
        // The client exits while holding the mutex. Being robust, the mutex tells its next locker
        // that the owner died; aib_ext_data_lock has to repair that and still answer a plain 0.
        EXPECT_EQ(client("ext-lock-die"), "locked 0\n");
        EXPECT_EQ(aib_ext_data_lock(), 0u);
        EXPECT_EQ(client("ext-trylock"), "trylock 16\n");  // EBUSY: held here
        EXPECT_EQ(aib_ext_data_unlock(), 0u);
        EXPECT_EQ(client("ext-trylock"), "trylock 0\n");
        // Had the first recovery not marked the mutex consistent, the unlock above would have made
        // it permanently not recoverable.
        EXPECT_EQ(aib_ext_data_lock(), 0u);  // consistent: no owner-died again
        EXPECT_EQ(aib_ext_data_unlock(), 0u);
    });
}

// Under POSIX, unlocking after an owner's death without pthread_mutex_consistent makes the mutex
// unusable until it is destroyed and initialised again. The test takes it with raw pthread calls
// to get there, as aib_ext_data_lock would repair it on the way.
TEST(AibExtMutex, ANotRecoverableMutexIsRebuiltAndReturnedLocked) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        EXPECT_EQ(client("ext-lock-die"), "locked 0\n");
        // A recoverer that gave up: unlocked without making it consistent.
        ASSERT_EQ(pthread_mutex_lock(&db.header()->ext_mutex), EOWNERDEAD);
        ASSERT_EQ(pthread_mutex_unlock(&db.header()->ext_mutex), 0);
        // Now not recoverable. (Not probed from here: a robust error-checking mutex answers a
        // try-lock with ENOTRECOVERABLE while keeping its lock word.)
        EXPECT_EQ(aib_ext_data_lock(), 0u);
        // EBUSY in the other process proves that the rebuilt mutex was handed over locked, not
        // just initialised.
        EXPECT_EQ(client("ext-trylock"), "trylock 16\n");
        EXPECT_EQ(aib_ext_data_unlock(), 0u);
        EXPECT_EQ(client("ext-trylock"), "trylock 0\n");
    });
}

// Takers in two processes, three threads in each, take the mutex in a loop while a thread of each
// makes it not recoverable again and again (as a recoverer that gave up leaves it: taken, its
// owner field marked inconsistent, given back). Its rebuild must never leave every taker waiting
// (the two processes are given a minute), nor give two takers the lock at once, nor answer a
// taker anything but 0.
TEST(AibExtMutex, TakersInTwoProcessesWhileItIsMadeNotRecoverableAgainAndAgain) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        // Counters for all eight threads of both processes. `inside` is the number of takers
        // holding the lock at the moment, and `overlaps` counts the times one came in while
        // another was there.
        struct Shared {
            std::atomic<int> inside;
            std::atomic<int> overlaps;
            std::atomic<int> errors;
            std::atomic<int> last_error;
            std::atomic<int> takes;
            std::atomic<int> spoiled;
            std::atomic<int> threads_done;
        };
        // Mapped shared and before the fork, so both processes update the same counters. A private
        // page would be copied on write and each process would see its own half.
        void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        auto *sh = new (page) Shared{};
        constexpr int kThreads = 3;
        constexpr int kTakes = 20000;
        constexpr int kSpoils = 4000;
        pthread_mutex_t *m = &db.header()->ext_mutex;
        const auto take_loop = [sh] {
            for (int i = 0; i < kTakes; ++i) {
                const zerkno rc = aib_ext_data_lock();
                if (rc != 0) {
                    sh->errors.fetch_add(1);
                    sh->last_error.store(static_cast<int>(rc));
                    // The lock was not obtained, so the rest of the turn, with its unlock, must be
                    // skipped. The turn is also missing from `takes`, which the exact total at the
                    // end would show.
                    continue;
                }
                // fetch_add returns the value before the addition, so anything but 0 means that
                // another taker is inside.
                if (sh->inside.fetch_add(1) != 0) {
                    sh->overlaps.fetch_add(1);
                }
                sh->takes.fetch_add(1);
                // Keeps the lock a little longer so that a second holder would have time to show
                // up. The empty asm statement stops the compiler from dropping the loop.
                for (int spin = 0; spin < 200; ++spin) {
                    asm volatile("" ::: "memory");
                }
                // Must come before the unlock: afterwards the next taker could already be in and
                // would count an overlap that did not happen.
                sh->inside.fetch_sub(1);
                if (aib_ext_data_unlock() != 0) {
                    sh->errors.fetch_add(1);
                }
            }
            sh->threads_done.fetch_add(1);
        };
        const auto spoil_loop = [sh, m] {
            for (int i = 0; i < kSpoils; ++i) {
                if (aib_ext_data_lock() != 0) {
                    sh->errors.fetch_add(1);
                    continue;
                }
                // Writes straight into glibc's own mutex field while holding the lock. The unlock
                // finds the inconsistent mark 0x7fffffff and leaves 0x7ffffffe, not recoverable,
                // which the next taker has to rebuild.
                std::atomic_ref<int> owner(m->__data.__owner);
                owner.store(0x7fffffff);  // taken from a dead holder, not made consistent
                // Another taker may have rebuilt the mutex before this load, and the owner then
                // reads differently. `spoiled` is therefore a lower bound on the times it was
                // spoiled.
                if (aib_ext_data_unlock() == 0 && owner.load() == 0x7ffffffe) {
                    sh->spoiled.fetch_add(1);
                }
                sched_yield();
            }
            sh->threads_done.fetch_add(1);
        };
        // Forked before this test starts its threads, because a child gets just the thread that
        // called fork.
        const pid_t other = fork();
        if (other == 0) {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back(take_loop);
            }
            threads.emplace_back(spoil_loop);
            for (auto &t : threads) {
                t.join();
            }
            // _exit ends the copy without running the atexit handlers and static destructors
            // inherited from the parent.
            _exit(0);
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(take_loop);
        }
        threads.emplace_back(spoil_loop);
        // Polls a counter instead of joining, since a join would hang on a stuck taker. All are
        // done at 2 * 3 + 2 = 8 threads.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sh->threads_done.load() < 2 * kThreads + 2 && std::chrono::steady_clock::now() < deadline) {
            usleep(10'000);
        }
        const bool finished = sh->threads_done.load() == 2 * kThreads + 2;
        EXPECT_TRUE(finished) << "takers wedged: " << sh->threads_done.load() << " of " << 2 * kThreads + 2
                              << " threads ended, " << sh->takes.load() << " takes, " << sh->spoiled.load()
                              << " spoils, lock word " << m->__data.__lock << ", owner " << m->__data.__owner;
        EXPECT_EQ(sh->overlaps.load(), 0);
        EXPECT_EQ(sh->errors.load(), 0) << "last error " << sh->last_error.load();
        // The two spoilers make 2 * 4000 = 8000 attempts. More than 4000 must be seen to succeed,
        // so the run cannot pass without the rebuild having been exercised heavily.
        EXPECT_GT(sh->spoiled.load(), kSpoils);
        // Needed if the other process is stuck, or waitpid would not return. If it has already
        // ended, its pid stays reserved until it is reaped, so the signal cannot hit another
        // process.
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        if (!finished) {
            // _exit does not flush stdio, so the failure messages are written out first.
            std::fflush(nullptr);
            _exit(1);  // threads still waiting cannot be joined
        }
        for (auto &t : threads) {
            t.join();
        }
        // Every turn got the lock: 2 * 3 * 20000 = 120000.
        EXPECT_EQ(sh->takes.load(), 2 * kThreads * kTakes);
        EXPECT_EQ(aib_ext_data_lock(), 0u);
        EXPECT_EQ(aib_ext_data_unlock(), 0u);
    });
}

// The first process of a new PID namespace (pid 1 there) runs `body`; its exit code, or -1.
int in_new_pid_namespace(const std::function<int()> &body) {
    // unshare(CLONE_NEWPID) moves the caller's later children into the new namespace, not the
    // caller, so a second fork is needed to get pid 1. The outer fork keeps the change away from
    // the test process, whose own children stay where they were.
    const pid_t outer = fork();
    if (outer == 0) {
        // 92 stands for a refused unshare and 93 for a body ended by a signal. The bodies in this
        // test return 0 or 1, so these codes stay apart from theirs.
        if (unshare(CLONE_NEWPID) != 0) {
            _exit(92);
        }
        const pid_t inner = fork();
        if (inner == 0) {
            _exit(body());
        }
        int status = 0;
        waitpid(inner, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 93);
    }
    int status = 0;
    waitpid(outer, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A holder of the external-data mutex and a taker that are each the first process of a PID
// namespace of their own (both pid 1 there): the error-checking mutex tells "held by the caller"
// by that id, yet the taker waits for the holder instead of being refused, and gets the lock when
// the holder gives it back.
TEST(AibExtMutex, ATakerWithTheHoldersIdInAnotherPidNamespaceWaits) {
    // Tries an empty body first: privileges alone do not guarantee that namespaces can be made,
    // and any result but 0 skips the test.
    if (geteuid() != 0 || in_new_pid_namespace([] { return 0; }) != 0) {
        GTEST_SKIP() << "PID namespaces cannot be made here";
    }
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        // Three one-way signals: `held` carries the holder's lock result, `release` tells it to
        // unlock, `answer` carries the taker's result. They are made before the forks so that the
        // processes inherit them.
        int held[2];
        int release[2];
        int answer[2];
        ASSERT_EQ(pipe(held), 0);
        ASSERT_EQ(pipe(release), 0);
        ASSERT_EQ(pipe(answer), 0);
        // in_new_pid_namespace blocks until its body has ended, so holder and taker each get a
        // thread and this one stays free to steer them.
        std::thread holder([&] {
            in_new_pid_namespace([&] {
                const zerkno rc = aib_ext_data_lock();
                (void)!write(held[1], &rc, sizeof rc);
                char c;
                (void)!read(release[0], &c, 1);
                return rc == 0 && aib_ext_data_unlock() == 0 ? 0 : 1;
            });
        });
        zerkno rc = 99;
        // Blocks until the holder has reported. Starting the taker sooner could let it win the
        // lock, and nothing would be tested.
        ASSERT_EQ(read(held[0], &rc, sizeof rc), static_cast<ssize_t>(sizeof rc));
        ASSERT_EQ(rc, 0u);
        std::thread taker([&] {
            in_new_pid_namespace([&] {
                const zerkno got = aib_ext_data_lock();
                (void)!write(answer[1], &got, sizeof got);
                return got == 0 && aib_ext_data_unlock() == 0 ? 0 : 1;
            });
        });
        pollfd p{answer[0], POLLIN, 0};
        // An answer within half a second, with the holder still inside, means the taker was
        // refused or let in. The holder is released either way, so that both helpers can finish
        // before the result is judged.
        const bool early = poll(&p, 1, 500) == 1;
        (void)!write(release[1], "r", 1);
        zerkno got = 99;
        ASSERT_EQ(read(answer[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
        holder.join();
        taker.join();
        EXPECT_FALSE(early) << "the taker was answered " << got << " while the holder held the lock";
        EXPECT_EQ(got, 0u);
    });
}

TEST(AibExtMutex, ReadinessIsTestedAndSetUnderTheWindowLock) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        // This process is initialising: the mutex is not marked ready yet, and it holds it.
        db.header()->ext_mutex_ready = 0;
        ASSERT_EQ(aib_ext_data_lock(), 0u);
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        // The client starts while this process holds the window lock, and the pause gives it time
        // to get there. Had it tested readiness before taking that lock, it would have read 0 and
        // initialised the mutex held here; the probe below would then answer 0 instead of 16.
        Client other("init-mutex");
        usleep(300 * 1000);
        // Set before the window lock is released, so that the first process to get the lock
        // already reads the mutex as ready.
        db.header()->ext_mutex_ready = 1;
        ASSERT_EQ(aib_pagebay_unlock(), 0u);
        EXPECT_EQ(other.finish(), "init 0\n");
        // The other process found it ready and left the mutex (held here) alone.
        EXPECT_EQ(client("ext-trylock"), "trylock 16\n");
        EXPECT_EQ(aib_ext_data_unlock(), 0u);
    });
}

// ---- Lock revival ----

int g_revivals = 0;
// Globals because the callback is a plain function; they carry its findings out of the lock call
// to the test.
std::uint64_t g_dead_holder = 0;

// Called from within aib_pagebay_lock in the process that takes over a dead holder's lock. `ctx`
// points to the answer to give, so the test can change it without registering again.
int revive(std::uint64_t holder, void *ctx) {
    ++g_revivals;
    g_dead_holder = holder;
    return *static_cast<int *>(ctx);
}

TEST(AibLockRevival, ADeadHoldersWindowLockCallsTheCallbackAndResets) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        EXPECT_EQ(aib_shm_lock_revival_register(nullptr, nullptr), 22u);
        int answer = 0;
        ASSERT_EQ(aib_shm_lock_revival_register(revive, &answer), 0u);
        plat::testing::ShmWindowInfo info;

        unsigned long pid = 0;
        // The client prints its pid before dying with the lock, for comparison with the holder id
        // that the callback receives.
        ASSERT_EQ(std::sscanf(client("window-lock-die").c_str(), "locked 0 pid %lu", &pid), 1);
        // The revival takes place inside this call, and the caller still gets 0 and owns the lock.
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        EXPECT_EQ(aib_pagebay_unlock(), 0u);
        EXPECT_EQ(g_revivals, 1);
        EXPECT_EQ(g_dead_holder, pid);
        ASSERT_TRUE(plat::testing::shm_window_info(db.window_id(), &info));
        EXPECT_EQ(info.reset_reason, 0u);  // the callback answered 0

        // A non-zero answer asks for a reset: the window then shows reason 11, where the answer 0
        // left it at 0. Both takeovers count in `lock_recoveries`, whatever the callback said.
        answer = 1;
        ASSERT_EQ(std::sscanf(client("window-lock-die").c_str(), "locked 0 pid %lu", &pid), 1);
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        EXPECT_EQ(aib_pagebay_unlock(), 0u);
        EXPECT_EQ(g_revivals, 2);
        EXPECT_EQ(g_dead_holder, pid);
        ASSERT_TRUE(plat::testing::shm_window_info(db.window_id(), &info));
        EXPECT_EQ(info.reset_reason, 11u);
        EXPECT_EQ(info.lock_recoveries, 2u);
    });
}

// ---- Soft reset ----

TEST(AibReset, EmptiesTheWindowAndMapsAFreshOne) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        const aib_l3addr_st key = ipv4_key("10.0.0.1");
        // The entry is placed on interface 7, so there is an interface record as well as an entry
        // whose disappearance can be checked.
        ASSERT_NE(db.entry(db.rx(), 7, key, 12, AIB_FLAG_RX, {.on_interface = true}), nullptr);
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        ASSERT_NE(adjclient_idb_lookup(7), nullptr);
        ASSERT_EQ(aib_pagebay_unlock(), 0u);
        // Clears what the test platform has recorded so far, so that the syslog line and the mutex
        // calls below are those of aib_shm_reset alone.
        plat::testing::reset();

        EXPECT_EQ(aib_shm_reset(7), 0u);
        EXPECT_EQ(aib_get_shm_version(), 7u);
        ASSERT_EQ(plat::testing::syslog_lines().size(), 1u);
        EXPECT_EQ(plat::testing::syslog_lines()[0].text, "setting aib shm version to 7");
        EXPECT_EQ(plat::testing::syslog_lines()[0].priority, 0);
        EXPECT_EQ(plat::testing::pak_lock_calls(),
                  (std::vector<std::string>{"pak_client_mutex_lock", "pak_client_mutex_unlock"}));
        // Mapped anew over fresh tables and roots; the old entries are gone.
        EXPECT_EQ(aib_shm_table_mapped(), 1);
        EXPECT_EQ(aib_entry_get_cnt(), 0u);
        ASSERT_NE(aib_rx_table, nullptr);
        EXPECT_EQ(adjclient_adj_tbl_lookup(aib_rx_table, 7, &key, 12, AIB_FLAG_RX), nullptr);
        // The header is still reachable through the fixture after the reset, and the owner map has
        // been made again, as in the first set-up.
        EXPECT_NE(db.header()->adj_owner, nullptr);
        ASSERT_EQ(aib_pagebay_lock(), 0u);
        EXPECT_EQ(adjclient_idb_lookup(7), nullptr);
        ASSERT_EQ(aib_pagebay_unlock(), 0u);
        // The pools work again, and the heap is sound.
        aib_entry_st *e = db.entry(db.rx(), 7, key, 12, AIB_FLAG_RX, {.on_interface = true});
        ASSERT_NE(e, nullptr);
        // The same key that missed right after the reset is found now, so the miss came from an
        // emptied table and not from a broken lookup.
        EXPECT_EQ(adjclient_adj_tbl_lookup(aib_rx_table, 7, &key, 12, AIB_FLAG_RX), e);
        void *node = nullptr;
        EXPECT_EQ(aib_jid_malloc(&node), 0u);
        plat::testing::ShmHeapReport heap;
        EXPECT_EQ(plat::testing::shm_heap_check(db.window_id(), &heap), 0u);

        // The code of the failing step comes back unchanged. The version stays 7 after both
        // failures, so 8 is not stored when either the client mutex or the soft reset fails.
        plat::testing::fail_call("pak_client_mutex_lock", 1, 35);
        EXPECT_EQ(aib_shm_reset(8), 35u);
        plat::testing::fail_call("pagebay_soft_reset", 1, 5);
        EXPECT_EQ(aib_shm_reset(8), 5u);
        EXPECT_EQ(aib_get_shm_version(), 7u);
    });
}

}  // namespace
