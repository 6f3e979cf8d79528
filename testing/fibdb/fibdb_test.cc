// The client side of the FIB windows against the fixture that plays the FIB manager. Every
// scenario that depends on the library's start-up state runs in a process of its own.
#include "fibdb/fibdb.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "fib_catalogue.h"
#include "fib_client.h"
#include "fib_debug.h"
#include "fibdb/in_child.h"
#include "plat/testing.h"

namespace {

using fib::testing::FibDb;
using fib::testing::in_child;

using fib::testing::logged;

// A failed ASSERT in SetUp keeps the test body from running, so the scenarios can rely on a sound
// database. The database is built in the parent before a child starts, which lets both sides
// compare the same header addresses.
class Windows : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    FibDb db_;
};

TEST_F(Windows, ClientProcessAttachesTheFourWindowsAndSharesThem) {
    // Set before the child starts, so the getters below can only learn these values through the
    // shared windows.
    db_.router_id(0x0a000001).lba_cfg(0x3f);
    in_child([&] {
        EXPECT_EQ(fib_shm_lock_internal(), 0x4ff41e00u);  // nothing bound before the start-up
        EXPECT_FALSE(fib_cl_initialized());
        ASSERT_EQ(fib_client_init(nullptr), 0u);
        EXPECT_TRUE(fib_cl_initialized());
        for (uint32_t slot = 0; slot < FIB_SHM_SLOTS; ++slot) {
            fib_shm_ctx_st *ctx = nullptr;
            fib_shm_get_ctx(slot, &ctx);
            EXPECT_EQ(ctx, db_.header(slot)) << slot;  // the same address in every process
            EXPECT_EQ(fib_shm_is_open(ctx), 1u);
            // Starting from 1 shows that a successful call writes 0 to err and does not just leave
            // it alone.
            zerkno err = 1;
            EXPECT_EQ(fib_shm_get_protocol_data(slot, &err), db_.header(slot)->root);
            EXPECT_EQ(err, 0u);
            EXPECT_EQ(fib_shm_get_pagebay_id(slot, &err), db_.window_id(slot));
        }
        EXPECT_EQ(fib_get_router_id(), 0x0a000001u);
        EXPECT_EQ(fib_get_lba_cfg(), 0x3fu);
        EXPECT_EQ(fib_shm_lock_internal(), 0u);
        EXPECT_EQ(fib_shm_unlock_internal(), 0u);

        pthread_key_t key;
        ASSERT_EQ(pthread_key_create(&key, nullptr), 0);
        // No key is registered yet, and the answer is protocol 0, not an error.
        EXPECT_EQ(fib_get_per_thread_protocol(), 0u);
        fib_set_thread_key(key);
        fib_per_thread_data_st thread{};
        thread.protocol = 1;
        // pthread_setspecific stores only the pointer, so the structure must outlive the calls
        // below. Its protocol 1 then selects the root of slot 1.
        pthread_setspecific(key, &thread);
        EXPECT_EQ(fib_get_per_thread_protocol(), 1u);
        EXPECT_EQ(fib_shm_get_protocol_data_for_running_thread(), db_.header(1)->root);

        // What the client writes, the FIB manager's process sees.
        EXPECT_EQ(fib_shm_set_platform_info_int(2, 0x1234), 0u);
        EXPECT_EQ(fib_client_init(nullptr), 0u);  // done once
    });
    // The parent reads this after the child has run. An ordinary page changed by the child would
    // still hold the old value here, so 0x1234 proves the window is shared.
    EXPECT_EQ(db_.header(2)->platform_info, 0x1234u);
}

TEST_F(Windows, FailedStepsAreReturnedAndARetryRunsOnlyWhatIsLeft) {
    in_child([&] {
        // An armed failure is used up by one call, so the next init gets past this step. Its
        // status comes back unchanged, unlike the window statuses, which are mapped to other
        // codes.
        plat::testing::fail_call("debug_register", 1, 0x12340000u);
        EXPECT_EQ(fib_client_init(nullptr), 0x12340000u);
        EXPECT_TRUE(logged("fib-cl-dll-dbg-init failed: rc=0x12340000"));
        fib_shm_ctx_st *ctx = nullptr;
        fib_shm_get_ctx(0, &ctx);
        EXPECT_EQ(ctx, nullptr);  // later steps did not run

        // The count 3 lets two opens through and fails the third: slots 0 and 1 are attached and
        // slot 2 stays null.
        plat::testing::fail_call("pagebay_open_win", 3, 0x41d6f000u);
        EXPECT_EQ(fib_client_init(nullptr), 0x4ff41000u);
        fib_shm_get_ctx(1, &ctx);
        EXPECT_NE(ctx, nullptr);
        fib_shm_get_ctx(2, &ctx);
        EXPECT_EQ(ctx, nullptr);
        // Taken after the init whose debug step succeeded. If the next init ran that step again,
        // the count would differ from this one.
        const size_t buffers = plat::testing::ring_buffers().size();
        EXPECT_EQ(buffers, 28u);

        EXPECT_EQ(fib_client_init(nullptr), 0u);
        EXPECT_EQ(plat::testing::ring_buffers().size(), buffers);  // debug set-up not run again
        for (uint32_t slot = 0; slot < FIB_SHM_SLOTS; ++slot) {
            fib_shm_get_ctx(slot, &ctx);
            EXPECT_EQ(ctx, db_.header(slot));
        }
    });
}

TEST_F(Windows, OpenFailuresMapToTheirCodes) {
    in_child([&] {
        struct Case {
            const char *service;
            uint32_t status;
            zerkno expected;
        };
        // The last two rows fail the same service with different statuses and expect different
        // codes, so the mapping depends on the status and not just on the step that failed.
        const Case cases[] = {
            {"pagebay_platform_info", 0x41d6fe00u, 0x4ff41a00u},
            {"pagebay_open_win", 0x41d6f200u, 0x4ff42200u},
            {"pagebay_open_win", 0x41d6f000u, 0x4ff41000u},
        };
        for (const Case &c : cases) {
            plat::testing::fail_call(c.service, 1, c.status);
            fib_shm_ctx_st *ctx = nullptr;
            uint32_t id = 0;
            EXPECT_EQ(fib_shm_open(1, &ctx, &id), c.expected) << c.service;
            // A failed open must leave the caller's context null, so that no half-opened window is
            // used.
            EXPECT_EQ(ctx, nullptr);
        }
        // Valid slots are 0 to 3. Both output pointers are null as well, so the refusal must come
        // without writing through them.
        EXPECT_EQ(fib_shm_open(7, nullptr, nullptr), 0x4ff40200u);
    });
}

TEST_F(Windows, LockFollowsACloseAndReopenOfTheCommonWindow) {
    in_child([&] {
        ASSERT_EQ(fib_client_init(nullptr), 0u);
        ASSERT_EQ(fib_shm_lock_internal(), 0u);
        ASSERT_EQ(fib_shm_unlock_internal(), 0u);
        fib_shm_close(FIB_SHM_COMMON);
        // After the close the lock answers the same code as before start-up, so the binding must
        // not outlast the window.
        EXPECT_EQ(fib_shm_lock_internal(), 0x4ff41e00u);
        ASSERT_EQ(fib_shm_client_open(FIB_SHM_COMMON, nullptr), 0u);
        EXPECT_EQ(fib_shm_lock_internal(), 0u);
        EXPECT_EQ(fib_shm_unlock_internal(), 0u);

        // A failing window lock becomes the negated status, raised as SHM.
        plat::testing::fail_call("pagebay_lock", 1, 0x41d6fa00u);
        // The negation is unsigned 32-bit arithmetic: 0 - 0x41d6fa00 gives 0xbe290600.
        EXPECT_EQ(fib_shm_lock_internal(), 0u - 0x41d6fa00u);
        const auto msgs = plat::testing::catalogue_messages();
        // Calling back() on an empty list is undefined, so the test has to stop here if nothing
        // was raised.
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs.back().record, kex_msg_rec_fib_shm_getfn());
        // rfind with position 0 is a starts-with test; the text after the prefix is left open.
        EXPECT_EQ(msgs.back().text.rfind("FIB error in shared memory operation: lock: ", 0), 0u);
    });
}

TEST_F(Windows, HeaderAndRootFields) {
    // Protocol 7 has no name of its own, so the ready message for slot 0 falls back to
    // ifc-protomax.
    db_.header(0)->protocol = 7;
    in_child([&] {
        ASSERT_EQ(fib_client_init(nullptr), 0u);
        fib_dbg_evts_array[0].enabled = 1;
        fib_shm_proto_set_ready(0, 1);
        // This call takes no slot and writes the header of slot 3. A value other than a plain flag
        // is stored as it is and logged between question marks.
        fib_shm_set_ready(5);
        fib_dbg_evts_array[0].enabled = 0;
        EXPECT_TRUE(logged("Shared memory 'ready' flag being set to TRUE (ifc-protomax)"));
        EXPECT_TRUE(logged("Shared memory 'ready' flag being set to ?5? (ifc-protomax)"));
        EXPECT_EQ(db_.header(3)->ready, 5u);

        // A null root is not an error: the getter returns null with err 0, so callers must test
        // the pointer as well as the code.
        db_.header(2)->root = nullptr;
        zerkno err = 1;
        EXPECT_EQ(fib_shm_get_protocol_data(2, &err), nullptr);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(fib_shm_get_protocol_data(2, nullptr), nullptr);
        EXPECT_EQ(fib_shm_get_pagebay_id(4, &err), 0x4ff40200u);

        uint32_t version = 0;
        EXPECT_EQ(fib_shm_set_platform_version_info_int(9), 0u);
        EXPECT_EQ(fib_shm_get_platform_version_info_int(&version), 0u);
        EXPECT_EQ(version, 9u);
        // A zero stamp stays zero and is not turned into a clock time.
        EXPECT_EQ(fib_shm_get_abs_ts_since_reset(0), 0u);
        EXPECT_GT(fib_shm_get_abs_ts_since_reset(5), 1600000000000u);  // wall-clock ms
    });
}

TEST_F(Windows, PoolEntriesPerBlock) {
    struct Case {
        uint64_t memory, entry_size;
        uint32_t entries;
    };
    // The expected counts fit a block size divided by an entry's cost, which is its size rounded
    // up to 4 plus 12 bytes. Size 1 costs 16 and size 17 costs 32. The block is 4000 bytes below
    // 16000000 of memory, 8000 from there, and 200000 in the two largest cases. So 15999999 with
    // size 1 gives 4000 / 16 = 250, and 16000000 with size 17 gives 8000 / 32 = 250.
    const Case cases[] = {
        {15999999, 1, 250},   {16000000, 1, 500},        {16000000, 17, 250},
        {0, 100, 4000 / 112}, {5000000000ull, 1, 12500}, {4000000000ull, 4000, 200000 / 4012},
    };
    in_child([&] {
        uint32_t entries = 0;
        EXPECT_EQ(fib_shm_get_pool_entries_per_block(0, 1, &entries), 0x4ff41e00u);  // not attached
        ASSERT_EQ(fib_client_init(nullptr), 0u);
        for (const Case &c : cases) {
            // The memory figure changes between calls, so the function has to read it anew and may
            // not keep an earlier block size.
            db_.resource_memory(2, c.memory);
            EXPECT_EQ(fib_shm_get_pool_entries_per_block(2, c.entry_size, &entries), 0u);
            EXPECT_EQ(entries, c.entries) << c.memory << " " << c.entry_size;
        }
        EXPECT_EQ(fib_shm_get_pool_entries_per_block(4, 1, &entries), 0x4ff40200u);
        EXPECT_EQ(fib_shm_get_pool_entries_per_block(0, 0, &entries), 0x4ff40200u);
        // The smallest size whose cost overflows 32 bits: 0xfffffff1 rounds up to 0xfffffff4, and
        // 12 more makes 0x100000000.
        EXPECT_EQ(fib_shm_get_pool_entries_per_block(0, 0xfffffff1ull, &entries), 0x4ff40200u);
        EXPECT_EQ(fib_shm_get_pool_entries_per_block(0, 1, nullptr), 0x4ff40200u);
        // Without the resource monitor the answer is the same as when not attached. This goes last
        // because nothing puts the pointer back.
        db_.global_root()->rsrc_mon = nullptr;
        EXPECT_EQ(fib_shm_get_pool_entries_per_block(0, 1, &entries), 0x4ff41e00u);
    });
}

TEST_F(Windows, ClientHelpersReadTheGlobalRoot) {
    // The first argument is a byte offset: 76 is word 19 of the structure the client reads, and
    // 528 is word 132.
    db_.pddata_size_word(76, 11).pddata_size_word(528, 33).ttl_expire_pop_count(1, 7);
    in_child([&] {
        fib_pddata_size_st sizes{};
        EXPECT_EQ(fib_get_pddata_size(&sizes), 0x8ff40c00u);  // no common window yet
        ASSERT_EQ(fib_client_init(nullptr), 0u);
        EXPECT_EQ(fib_get_pddata_size(nullptr), 0x4ff40200u);
        fib_dbg_evts_array[8].enabled = 1;
        EXPECT_EQ(fib_get_pddata_size(&sizes), 0u);
        fib_dbg_evts_array[8].enabled = 0;
        EXPECT_EQ(sizes.words[76 / 4], 11u);
        EXPECT_TRUE(logged("Acc-pddata-size: idb={11,0,0} table={0,0,0}"));
        EXPECT_TRUE(logged("Acc-pddata-size: ENCAP: ipv4=0 ipv6=0 mpls=33"));
        EXPECT_TRUE(logged("Acc-pddata-size: tep_type:11 ipv4=0 ipv6=0 mpls=0"));
        EXPECT_EQ(fib_get_ip_ttl_expire_pop_cnt(1), 7u);
        EXPECT_EQ(fib_get_ip_ttl_expire_pop_cnt(2), 0u);
        EXPECT_EQ(fib_cl_get_platform_capabilities(), nullptr);
    });
}

TEST(ClientHelpers, PacketLockBindsByProcessName) {
    in_child([] {
        // A failed name lookup is returned as it is, takes no lock and binds nothing, so the next
        // call looks the name up again.
        plat::testing::fail_call("sysmgr_get_procname", 1, 0x4ff40600u);
        EXPECT_EQ(fib_pak_lock(), 0x4ff40600u);
        EXPECT_TRUE(plat::testing::pak_lock_calls().empty());
        plat::testing::set_process_name("wirepath_1");
        EXPECT_EQ(fib_pak_lock(), 0u);
        EXPECT_EQ(fib_pak_unlock(), 0u);
        plat::testing::set_process_name("fib_mgr");  // bound for good
        EXPECT_EQ(fib_pak_lock(), 0u);
        EXPECT_EQ(fib_pak_unlock(), 0u);
        const auto calls = plat::testing::pak_lock_calls();
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0], "pak_wirepath_mutex_lock");
        EXPECT_EQ(calls[3], "pak_wirepath_mutex_unlock");
        // The mutex error 16 comes back negated, as 0xfffffff0.
        plat::testing::fail_call("pak_wirepath_mutex_lock", 1, 16);
        EXPECT_EQ(fib_pak_lock(), 0u - 16u);
    });
    // The binding lasts as long as the process, so the other choice needs a fresh one.
    in_child([] {
        plat::testing::set_process_name("fib_mgr");
        EXPECT_EQ(fib_pak_lock(), 0u);
        EXPECT_EQ(plat::testing::pak_lock_calls().at(0), "pak_client_mutex_lock");
        EXPECT_EQ(fib_pak_unlock(), 0u);
    });
}

TEST(ClientHelpers, ConversionsAndMutexes) {
    plat::testing::reset();
    EXPECT_EQ(fib_proto2linkt(2), 2u);
    // Both conversions log a value they do not know and answer 3.
    EXPECT_EQ(fib_proto2linkt(3), 3u);
    EXPECT_TRUE(logged("Unexpected protocol 3"));
    EXPECT_EQ(fib_linkt2proto(5), 3u);
    EXPECT_TRUE(logged("Unexpected linktype 5"));
    // 2 and 10 are AF_INET and AF_INET6 on Linux; protocol 2 has no address family and gives 0.
    EXPECT_EQ(fib_protocol_type_to_af_inet(0), 2);
    EXPECT_EQ(fib_protocol_type_to_af_inet(1), 10);
    EXPECT_EQ(fib_protocol_type_to_af_inet(2), 0);

    EXPECT_EQ(fib_ext_cli_reg_mutex_init(1), 0u);
    fib_ext_cli_reg_mutex_lock(1);
    fib_ext_cli_reg_mutex_unlock(1);
    // These mutexes exist for protocols 0 and 1 only, so 2 is refused.
    EXPECT_EQ(fib_ext_cli_notif_mutex_init(2), 0x4ff40200u);
    EXPECT_TRUE(logged("proto<=FIB_PROTOCOL_IPV6"));
    fib_ext_cli_notif_mutex_lock(2);  // reported, nothing locked

    // The leaf's forwarding object gives the platform table: an MOL at its byte 32, others at 24.
    alignas(8) uint8_t leaf[128] = {}, mol[64] = {}, pl[64] = {};
    // Made-up addresses that are compared and never followed.
    fib_table_st *const t1 = reinterpret_cast<fib_table_st *>(0x1000), *const t2 =
                                                                           reinterpret_cast<fib_table_st *>(
                                                                               0x2000);
    reinterpret_cast<fib_base_st *>(mol)->fb_type = FIB_DATA_TYPE_MOL;
    std::memcpy(mol + 32, &t1, sizeof t1);
    reinterpret_cast<fib_base_st *>(pl)->fb_type = FIB_DATA_TYPE_PATH_LIST;
    std::memcpy(pl + 24, &t2, sizeof t2);
    fib_plat_api_ctx_st ctx{};
    fib_leaf_plat_ctx_set_tablep(reinterpret_cast<fib_leaf_st *>(leaf), &ctx);  // no object: unchanged
    EXPECT_EQ(ctx.plat_table, nullptr);
    // The context still holds the first table when the second object is tried, so a stale value
    // cannot pass.
    for (auto [object, table] : {std::pair{mol, t1}, std::pair{pl, t2}}) {
        void *p = object;
        // The leaf keeps the pointer to its forwarding object at byte 64.
        std::memcpy(leaf + 64, &p, sizeof p);
        fib_leaf_plat_ctx_set_tablep(reinterpret_cast<fib_leaf_st *>(leaf), &ctx);
        EXPECT_EQ(ctx.plat_table, table);
    }
    // A null leaf must simply return; the check is that nothing crashes.
    fib_leaf_plat_ctx_set_tablep(nullptr, &ctx);

    const uint8_t addr[4] = {10, 1, 2, 3};
    EXPECT_STREQ(fib_addr_tunnel_id_pretty_print(addr, 0, 42), "10.1.2.3:42");
    EXPECT_NE(std::string(fib_gen_tb(0)), "");
    // The bound is in nanoseconds, so a clock in milliseconds would fall far short of it.
    EXPECT_GT(fib_get_epoch_ts(), 1600000000000000000ull);
}

}  // namespace
