// FIB object ids on databases built by the fixture: enablement, first update, renewals,
// excluded types, the encap-id domain, failures, statistics, and two processes sharing a
// domain.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "fib_debug.h"
#include "fib_obj_api.h"
#include "fib_obj_id.h"
#include "fib_object_ida.h"
#include "fib_thread.h"
#include "fibdb/fibdb.h"
#include "fibdb/in_child.h"
#include "plat/testing.h"
#include "plat/testing_sysctl.h"

namespace {

using fib::testing::FibDb;

// Name of the boolean setting that decides whether ids are given out when the forwarding stage
// count is not 1. The same string serves to set the value and to count how often it was read.
constexpr char kKey[] = "quillon.insight.enabled";
// Values of the update call's third argument. Create and modify renew an id the object already
// holds, while delete succeeds and leaves it as it is.
constexpr uint32_t kCreate = 0, kModify = 1, kDelete = 2;
// Object types picked for how they are handled: 5 gets ids from domain 0, 61 is excluded from ids,
// and 72 gets ids from domain 1.
constexpr uint32_t kLeaf = 5, kDeleted = 61, kEncapId = 72;

// Builds a zeroed object that has only its type and the all-ones id set. All ones means that no
// allocation has been tried yet, so the next update allocates. That differs from FIB_OBJ_ID_NONE,
// which an update leaves alone.
fib_base_st object(uint32_t type) {
    fib_base_st o{};
    o.fb_type = static_cast<uint8_t>(type);
    o.obj_id = FIB_OBJ_ID_INVALID;
    return o;
}

// Extracts only the version, passing null for the outputs that are not wanted. A failed decode is
// recorded without ending the test and returns 0, which matches none of the versions the tests
// expect.
uint64_t version_of(fib_obj_id_t id) {
    uint64_t version = 0;
    EXPECT_EQ(
        fib_object_ida_obj_id_decode(id, nullptr, nullptr, nullptr, &version, nullptr, nullptr, nullptr), 0);
    return version;
}

class ObjectIda : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a database that was
    // not built.
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    // Each scenario in a process of its own (enablement is decided once per process), bound
    // as a client of the windows, on a thread registered as the IPv4 thread.
    void run(uint8_t stages, bool key, const std::function<void()> &scenario, bool domains = true,
             const fib_obj_id_params_t *params = nullptr) {
        // The order matters: the stage count and the key have to be in place before the scenario's
        // first update, because that is when enablement is settled for the rest of the process. A
        // failed ASSERT inside the lambda returns from it, so the scenario is not run on a
        // half-prepared setup.
        fib::testing::in_child([&] {
            ASSERT_EQ(db_.enable_tries(), 0u);
            db_.forwarding_stages(stages);
            plat::testing::set_sysctl_bool(kKey, key);
            // The failure tests search for messages with logged(), so error events are enabled
            // before anything can fail.
            fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = 1;
            if (domains) {
                ASSERT_EQ(db_.obj_id_domains(params), 0u);
            } else {
                // Clears the root's domain entries, so calls that need a domain return
                // FIB_ZERK_SHM_DETACHED.
                std::memset(db_.global_root()->obj_id_domains, 0, sizeof db_.global_root()->obj_id_domains);
            }
            // Registration belongs to the calling thread. Without it an allocation returns
            // FIB_ZERK_INCONSISTENT, as WithoutThreadOrRoot shows.
            ASSERT_EQ(fib_mgr_set_thread_id(FIB_MGR_THREAD_ID_IPV4), 0u);
            scenario();
        });
    }
    FibDb db_;
};

// The key is set to false here, yet ids are handed out: with one forwarding stage the setting is
// not consulted, which the read count of 0 confirms.
TEST_F(ObjectIda, SingleStageNeverReadsTheKey) {
    run(1, false, [&] {
        fib_base_st leaf = object(kLeaf);
        ASSERT_EQ(fib_object_ida_update(&leaf, kCreate), 0u);
        EXPECT_EQ(plat::testing::sysctl_reads(kKey), 0u);
        // The first update allocates and renews: the platform first sees version 2.
        EXPECT_EQ(leaf.obj_id >> FIB_OBJECT_IDA_TYPE_SHIFT & 0x3ff, kLeaf);
        // The top four bits, 60 to 63, hold the in-use mark. The object type sits just below them
        // in the ten bits from 50 to 59.
        EXPECT_EQ(leaf.obj_id >> 60, FIB_OBJ_ID_RSVD_INUSE);
        EXPECT_EQ(version_of(leaf.obj_id), 2u);
        EXPECT_EQ(fib_object_ida_get_domain_id_from_id(leaf.obj_id), 0u);
        uint64_t user_data = 9;
        EXPECT_EQ(fib_object_ida_obj_id_decode(leaf.obj_id, nullptr, &user_data, nullptr, nullptr, nullptr,
                                               nullptr, nullptr),
                  0);
        EXPECT_EQ(user_data, 0u);  // the IPv4 thread's protocol
        ASSERT_EQ(fib_object_ida_update(&leaf, kModify), 0u);
        EXPECT_EQ(version_of(leaf.obj_id), 3u);
        const fib_obj_id_t before = leaf.obj_id;
        EXPECT_EQ(fib_object_ida_update(&leaf, kDelete), 0u);
        EXPECT_EQ(leaf.obj_id, before);  // a delete keeps the id
        // Create counts one allocation and one renewal, modify counts another renewal and delete
        // counts nothing, giving allocs 1 and renewals 2.
        const fib_object_ida_stats_st *s = db_.obj_id_stats(0);
        EXPECT_EQ(s->allocs, 1u);
        EXPECT_EQ(s->renewals, 2u);
        EXPECT_EQ(s->inuse, 1u);
        EXPECT_EQ(db_.obj_id_type_stats(0, kLeaf)->renewals, 2u);
        // Free takes the object and not the id, so it can overwrite the field with
        // FIB_OBJ_ID_NONE. The in-use count falls back to 0 while the high-water mark stays at 1.
        ASSERT_EQ(fib_object_ida_free(&leaf), 0);
        EXPECT_EQ(leaf.obj_id, FIB_OBJ_ID_NONE);
        EXPECT_EQ(s->frees, 1u);
        EXPECT_EQ(s->inuse, 0u);
        EXPECT_EQ(s->inuse_high_water, 1u);
    });
}

TEST_F(ObjectIda, TheKeyDecidesOnOtherPlatformsAndIsReadOnce) {
    run(2, true, [&] {
        fib_base_st a = object(kLeaf);
        fib_base_st b = object(kLeaf);
        EXPECT_EQ(fib_object_ida_update(&a, kCreate), 0u);
        EXPECT_EQ(fib_object_ida_update(&b, kCreate), 0u);
        EXPECT_NE(a.obj_id, b.obj_id);
        EXPECT_EQ(version_of(a.obj_id), 2u);
        plat::testing::set_sysctl_bool(kKey, false);  // too late: decided once
        EXPECT_EQ(fib_object_ida_update(&a, kModify), 0u);
        EXPECT_EQ(version_of(a.obj_id), 3u);
        EXPECT_EQ(plat::testing::sysctl_reads(kKey), 1u);
    });
    // With the key off, each call reports success but no id is made. Update does not touch the
    // field, whereas a direct alloc writes FIB_OBJ_ID_NONE, which free then accepts.
    run(2, false, [&] {
        fib_base_st a = object(kLeaf);
        EXPECT_EQ(fib_object_ida_update(&a, kCreate), 0u);
        EXPECT_EQ(a.obj_id, FIB_OBJ_ID_INVALID);  // untouched
        EXPECT_EQ(fib_object_ida_alloc(&a), 0);
        EXPECT_EQ(a.obj_id, FIB_OBJ_ID_NONE);
        EXPECT_EQ(fib_object_ida_free(&a), 0);
        EXPECT_EQ(db_.obj_id_stats(0)->allocs, 0u);
    });
}

TEST_F(ObjectIda, TypesAndSpecialIds) {
    run(1, false, [&] {
        // Type 72 takes its id from domain 1.
        fib_base_st encap = object(kEncapId);
        ASSERT_EQ(fib_object_ida_update(&encap, kCreate), 0u);
        EXPECT_EQ(fib_object_ida_get_domain_id_from_id(encap.obj_id), 1u);
        EXPECT_EQ(fib_object_ida_get_domain_id_from_object_type(kEncapId), 1u);
        EXPECT_EQ(db_.obj_id_stats(1)->allocs, 1u);
        EXPECT_EQ(db_.obj_id_stats(0)->allocs, 0u);
        EXPECT_EQ(db_.obj_id_type_stats(1, kEncapId)->inuse, 1u);
        void *found = nullptr;
        // The object type is stored in bits 50 to 59, on top of the id the allocator knows. Those
        // ten bits are cleared before asking the domain directly, and the lookup then returns the
        // address of the object that was passed to update.
        const fib_obj_id_t allocator_id = encap.obj_id & ~(uint64_t{0x3ff} << 50);
        EXPECT_EQ(fib_obj_id_get_object_from_id(db_.obj_id_domain(1), allocator_id, &found, nullptr), 0);
        EXPECT_EQ(found, &encap);

        // Excluded types get no id, and their update succeeds without the allocator.
        for (uint32_t type : {55u, kDeleted, 85u}) {
            // The object starts with all ones, so finding FIB_OBJ_ID_NONE afterwards proves that
            // the update wrote the field.
            fib_base_st o = object(type);
            EXPECT_EQ(fib_object_ida_update(&o, kCreate), 0u) << type;
            EXPECT_EQ(o.obj_id, FIB_OBJ_ID_NONE) << type;
        }
        EXPECT_EQ(db_.obj_id_stats(0)->allocs, 0u);

        // Freeing an object without an id: 0, no statistics; all ones: 22.
        fib_base_st none = object(kLeaf);
        none.obj_id = FIB_OBJ_ID_NONE;
        EXPECT_EQ(fib_object_ida_free(&none), 0);
        EXPECT_EQ(db_.obj_id_stats(0)->frees, 0u);
        fib_base_st fresh = object(kLeaf);
        EXPECT_EQ(fib_object_ida_free(&fresh), EINVAL);
        // FIB_OBJ_ID_NONE is lasting: a later modify succeeds but does not allocate. Only the
        // all-ones value leads to an allocation.
        EXPECT_EQ(fib_object_ida_update(&none, kModify), 0u);
        EXPECT_EQ(none.obj_id, FIB_OBJ_ID_NONE);

        // Decoding refuses the special values.
        uint32_t key = 0;
        for (fib_obj_id_t special : {FIB_OBJ_ID_INVALID, FIB_OBJ_ID_NONE}) {
            EXPECT_EQ(fib_object_ida_obj_id_decode(special, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr),
                      EINVAL);
            // The two readers report the same refusal with different codes: decode returns EINVAL
            // and the key lookup returns FIB_ZERK_BAD_ARG.
            EXPECT_EQ(fib_object_ida_get_object_key_from_id(special, &key), FIB_ZERK_BAD_ARG);
        }

        // A null object.
        EXPECT_EQ(fib_object_ida_alloc(nullptr), EINVAL);
        EXPECT_EQ(fib_object_ida_update(nullptr, kCreate), static_cast<zerkno>(EINVAL));
    });
}

TEST_F(ObjectIda, KeysNameTheBaseId) {
    run(1, false, [&] {
        fib_base_st a = object(kLeaf);
        ASSERT_EQ(fib_object_ida_update(&a, kCreate), 0u);
        uint32_t key = 0;
        // The key is the low 32 bits of the base id, so an object can ask for the same base again
        // later.
        ASSERT_EQ(fib_object_ida_get_object_key_from_id(a.obj_id, &key), 0u);
        fib_obj_id_t base = 0;
        ASSERT_EQ(fib_object_ida_obj_id_decode(a.obj_id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               &base),
                  0);
        EXPECT_EQ(key, static_cast<uint32_t>(base));
        // The id must be freed before its key can be used again. While b holds it, the attempt for
        // c further down returns EBUSY and leaves c with all ones.
        ASSERT_EQ(fib_object_ida_free(&a), 0);
        fib_base_st b = object(kLeaf);
        ASSERT_EQ(fib_object_ida_alloc_with_key(&b, key), 0);
        uint64_t instance = 0;
        fib_obj_id_t base_b = 0;
        ASSERT_EQ(fib_object_ida_obj_id_decode(b.obj_id, nullptr, nullptr, &instance, nullptr, nullptr,
                                               nullptr, &base_b),
                  0);
        EXPECT_EQ(base_b, base);
        fib_base_st c = object(kLeaf);
        EXPECT_EQ(fib_object_ida_alloc_with_key(&c, key), EBUSY);
        EXPECT_EQ(c.obj_id, FIB_OBJ_ID_INVALID);
        EXPECT_TRUE(fib::testing::logged("FIB-OBJECT-IDA: Unable to allocate object id from key"));
    });
}

TEST_F(ObjectIda, FailedAllocationLeavesAllOnes) {
    fib_obj_id_params_t params{};
    {
        fib_obj_id_params_t *defaults = nullptr;
        ASSERT_EQ(fib_obj_id_params_init(&defaults), 0);
        // Copies the defaults by value so the allocated parameters can be freed at once. Only the
        // two sizes below are then changed.
        params = *defaults;
        fib_obj_id_params_free(defaults);
    }
    params.id_table_size = 15;
    params.id_cnt = 32;  // two tables of 16 ids
    run(
        1, false,
        [&] {
            // Sized once and never grown, because the allocator keeps the address of each object.
            // Indexes 0 to 31 use up all 32 ids and index 32 is the one that must fail.
            std::vector<fib_base_st> objs(33, object(kLeaf));
            for (int i = 0; i < 32; ++i) {
                ASSERT_EQ(fib_object_ida_update(&objs[i], kCreate), 0u) << i;
            }
            EXPECT_EQ(fib_object_ida_update(&objs[32], kCreate), FIB_ZERK_NOT_READY);
            EXPECT_EQ(objs[32].obj_id, FIB_OBJ_ID_INVALID);
            EXPECT_TRUE(fib::testing::logged("FIB-OBJECT-IDA:Object ID allocation failed for Object"));
            // The next update tries again and succeeds once an id is free.
            ASSERT_EQ(fib_object_ida_free(&objs[3]), 0);
            // The failed object still holds all ones, so this update allocates again. The only
            // free id is the one objs[3] gave back, and its version starts over: 2 after
            // allocation and renewal.
            EXPECT_EQ(fib_object_ida_update(&objs[32], kCreate), 0u);
            EXPECT_EQ(version_of(objs[32].obj_id), 2u);
        },
        true, &params);
}

TEST_F(ObjectIda, WithoutThreadOrRoot) {
    run(1, false, [&] {
        // A new thread starts unregistered, even though the thread that runs the scenario was
        // registered by run().
        std::thread([] {
            fib_base_st a = object(kLeaf);
            EXPECT_EQ(fib_object_ida_alloc(&a), static_cast<int>(FIB_ZERK_INCONSISTENT));
            EXPECT_EQ(a.obj_id, FIB_OBJ_ID_INVALID);
        }).join();
    });
    // The windows are attached but the FIB manager made no domains.
    run(
        1, false,
        [&] {
            fib_base_st a = object(kLeaf);
            EXPECT_EQ(fib_object_ida_alloc(&a), static_cast<int>(FIB_ZERK_SHM_DETACHED));
            // A handmade id with type 5 at bit 50 and a low part of 1. It is neither of the
            // special values, so update, free and the key lookup get as far as needing the domain
            // and fail there.
            a.obj_id = uint64_t{kLeaf} << 50 | 1;
            EXPECT_EQ(fib_object_ida_update(&a, kModify), FIB_ZERK_SHM_DETACHED);
            EXPECT_EQ(fib_object_ida_free(&a), static_cast<int>(FIB_ZERK_SHM_DETACHED));
            uint32_t key = 0;
            EXPECT_EQ(fib_object_ida_get_object_key_from_id(a.obj_id, &key), FIB_ZERK_SHM_DETACHED);
            fib_object_ida_stats_alloc(kLeaf);  // no records: skipped
        },
        false);
}

// Statistics in shared memory are added to by every thread that assigns ids: none is lost.
TEST_F(ObjectIda, StatisticsLoseNoCount) {
    run(1, false, [&] {
        constexpr int kThreads = 3, kRounds = 3000;  // the IPv4, IPv6 and main threads
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value since the loop changes it while earlier threads are
            // running. It also selects the thread id, counting up from the IPv4 one.
            threads.emplace_back([t] {
                ASSERT_EQ(fib_mgr_set_thread_id(FIB_MGR_THREAD_ID_IPV4 + t), 0u);
                for (int i = 0; i < kRounds; ++i) {
                    fib_base_st o = object(kLeaf);
                    ASSERT_EQ(fib_object_ida_update(&o, kCreate), 0u);
                    ASSERT_EQ(fib_object_ida_free(&o), 0);
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        const fib_object_ida_stats_st *s = db_.obj_id_stats(0);
        // Each round allocates, renews and frees once, so 3 threads of 3000 rounds must give
        // exactly 9000 in each counter. A lost increment would leave a smaller total.
        EXPECT_EQ(s->allocs, uint64_t{kThreads * kRounds});
        EXPECT_EQ(s->renewals, uint64_t{kThreads * kRounds});
        EXPECT_EQ(s->frees, uint64_t{kThreads * kRounds});
        EXPECT_EQ(s->inuse, 0u);
        // The peak depends on how the threads interleave. Each holds at most one id at a time, so
        // it lies between 1 and 3.
        EXPECT_GE(s->inuse_high_water, 1u);
        EXPECT_LE(s->inuse_high_water, uint32_t{kThreads});
        EXPECT_EQ(db_.obj_id_type_stats(0, kLeaf)->allocs, uint64_t{kThreads * kRounds});
    });
}

// The domain lock is shared by processes: a second process installs its callbacks and
// allocates from the same domain at the same time; every id is given once.
TEST_F(ObjectIda, TwoProcessesShareADomain) {
    // The domains are created before the fork so that both processes work on the same ones.
    ASSERT_EQ(db_.obj_id_domains(), 0u);
    constexpr int kIds = 10000;
    // The child's ids go into shared memory because the parent decodes them after the child has
    // ended. The parent's own ids can stay in an ordinary vector.
    auto *child_ids = static_cast<fib_obj_id_t *>(db_.alloc(FIB_SHM_COMMON, sizeof(fib_obj_id_t) * kIds));
    auto *child_ready =
        static_cast<std::atomic<uint32_t> *>(db_.alloc(FIB_SHM_COMMON, sizeof(std::atomic<uint32_t>)));
    ASSERT_TRUE(child_ids != nullptr && child_ready != nullptr);
    fib_obj_id_domain_t *domain = db_.obj_id_domain(0);
    // Only the addresses are used, as the object pointer registered with each id. The values are
    // never read here.
    int objs[2];
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Alarms are not inherited through fork, so each process sets its own. The child's 20
        // seconds run out before the parent's 60, which lets the parent report the signal that
        // ended a stuck child.
        alarm(20);  // a lock that is not shared leaves a waiter asleep for ever
        // This has to come before the ready flag is set, since the parent starts allocating as
        // soon as it sees the flag.
        db_.obj_id_domains_reinit();
        child_ready->store(1);
        for (int i = 0; i < kIds; ++i) {
            // The child reports through exit codes, 2 for a failed allocation and 3 for a failed
            // renewal. _exit ends it without running the exit handlers it inherited from the test
            // process.
            if (fib_obj_id_alloc(domain, &child_ids[i], &objs[1], 1) != 0) {
                _exit(2);
            }
            // The renewed id goes to a separate variable, so the array keeps the id as first
            // given. Both forms share one base id, which is what gets compared later.
            fib_obj_id_t renewed = 0;
            if (fib_obj_id_update(domain, child_ids[i], &renewed) != 0) {
                _exit(3);
            }
        }
        _exit(0);
    }
    alarm(60);
    while (child_ready->load() == 0) {  // both allocate at the same time
    }
    std::vector<fib_obj_id_t> mine(kIds);
    for (int i = 0; i < kIds; ++i) {
        ASSERT_EQ(fib_obj_id_alloc(domain, &mine[i], &objs[0], 0), 0);
        fib_obj_id_t renewed = 0;
        ASSERT_EQ(fib_obj_id_update(domain, mine[i], &renewed), 0);
    }
    int status = 0;
    // Waiting for the child comes before any read of child_ids, so the array is complete by then.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    alarm(0);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Whole ids also carry a version, so uniqueness is judged on the base ids. A set drops
    // duplicates: one base given to both processes would leave 19999 entries instead of 20000.
    std::set<fib_obj_id_t> bases;
    for (int i = 0; i < kIds; ++i) {
        fib_obj_id_t base_mine = 0, base_child = 0;
        ASSERT_EQ(fib_obj_id_decode(domain, mine[i], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &base_mine),
                  0);
        ASSERT_EQ(fib_obj_id_decode(domain, child_ids[i], nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, &base_child),
                  0);
        bases.insert(base_mine);
        bases.insert(base_child);
    }
    EXPECT_EQ(bases.size(), size_t{2 * kIds});
    fib_obj_id_domain_bag bag{};
    ASSERT_EQ(fib_obj_id_fill_bag(&bag, sizeof bag, domain), 0);
    // Nothing is freed, so the shared counters must show all 20000 ids in use, with one allocation
    // and one renewal for each. A smaller number would mean that the processes overwrote each
    // other's counts.
    EXPECT_EQ(bag.Counters.InUse, uint32_t{2 * kIds});
    EXPECT_EQ(bag.Counters.Allocated, uint64_t{2 * kIds});
    EXPECT_EQ(bag.Counters.Updated, uint64_t{2 * kIds});
    fib_obj_id_free_bag_indirections(&bag);
}

}  // namespace
