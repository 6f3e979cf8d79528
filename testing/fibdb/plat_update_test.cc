// The update path on the fixture's windows: refusals, age stamps, object ids, how each answer
// of the plug-in is counted and logged, timing, the direct debug and retry calls, and the
// statistics record shared with other processes. The update slot is the test's own, installed
// into the slot table.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fib_catalogue.h"
#include "fib_debug.h"
#include "fib_obj_api.h"
#include "fib_objects.h"
#include "fib_plat_api_ctx.h"
#include "fib_plat_funcs.h"
#include "fib_ringlog.h"
#include "fibdb/fibdb.h"
#include "fibdb/in_child.h"
#include "plat/testing.h"
#include "plat/testing_fts.h"
#include "plat/testing_sysctl.h"

namespace {

using fib::testing::FibDb;

constexpr uint32_t kIpv4 = 12, kIpv6 = 19, kMpls = 13;
constexpr uint32_t kLeaf = 5, kLdi = 6, kNh = 8, kAll = 23;
constexpr uint32_t kModify = 1;
constexpr uint32_t kDltEvents = 0, kDltTiming = 6;
constexpr uint64_t kResetNs = 5'000'000'000;  // the FIB reset, 5 s into the fast clock
constexpr zerkno kRetry = FIB_ZERK_RETRY;

struct Call {
    uint32_t type, action, pkt_proto_id;
    const fib_plat_api_ctx_st *ctx;
};
std::vector<Call> g_calls;
zerkno g_answer = 0;

zerkno record_update(uint32_t type, uint32_t action, fib_plat_api_ctx_st *ctx) {
    g_calls.push_back({type, action, ctx->pkt_proto_id, ctx});
    return g_answer;
}

zerkno noop_update(uint32_t, uint32_t, fib_plat_api_ctx_st *) { return 0; }

// A FIB object: the common header and room for the fields the trace record reads.
struct Object {
    explicit Object(uint32_t type) {
        base.fb_type = static_cast<uint8_t>(type);
        base.obj_id = FIB_OBJ_ID_NONE;
        base.refcount = 3;
        base.flags = 0x1;
    }
    fib_base_st base{};
    uint64_t words[32] = {};
};

fib_plat_api_ctx_st context(uint32_t pkt_proto_id, uint32_t type = 0, void *obj = nullptr) {
    fib_plat_api_ctx_st ctx{};
    ctx.pkt_proto_id = pkt_proto_id;
    if (obj != nullptr) {
        ctx.objs[type] = obj;
    }
    return ctx;
}

size_t logged(const kex_msg_rec_st *record) {
    size_t n = 0;
    for (const auto &m : plat::testing::catalogue_messages()) {
        n += m.record == record ? 1 : 0;
    }
    return n;
}

bool printed(const std::string &text) {
    for (const auto &l : plat::testing::debug_lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Trace records of the update (point numbers of the plain record and the one with the
// object's fields); `field` also matches the record's first field of the object.
constexpr uint32_t kTpPlain = 0x150, kTpWithFields = 0x151;
size_t trace_records(uint32_t point, uint64_t field = 0) {
    size_t n = 0;
    for (const auto &b : plat::testing::ring_buffers()) {
        for (const auto &r : b.records) {
            ringlog_entry_st e = r.entry;
            fib_ringlog_unpack(&e);
            if ((e.tp & 0x7fffff) == point && (field == 0 || e.data[5] == field)) {
                ++n;
            }
        }
    }
    return n;
}

void debug(uint32_t type, bool on) { fib_dbg_evts_array[type].enabled = on ? 1 : 0; }

class PlatUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(db_.status(), 0u);
        db_.reset_stamps(kResetNs, 0);
    }
    // Each scenario in a process of its own: the statistics addresses, the reset time and the
    // object-id enablement are taken once per process.
    void run(const std::function<void()> &scenario, bool ids = false) {
        fib::testing::in_child([&] {
            ASSERT_EQ(db_.enable_tries(), 0u);
            plat::testing::set_sysctl_bool("quillon.insight.enabled", ids);
            fib_plat_funcs.fpf_upd_funcp = record_update;
            debug(FIB_DLT_ERRORS, true);
            scenario();
        });
    }
    fib_platf_upd_stats_st &stats(uint32_t protocol) const {
        uint8_t *words = protocol == FIB_PROTOCOL_COMMON ? db_.global_root()->platf_upd_stats
                                                         : db_.proto_root(protocol)->platf_upd_stats;
        return *reinterpret_cast<fib_platf_upd_stats_st *>(words);
    }
    FibDb db_;
};

TEST_F(PlatUpdate, AnObjectTypeOutOfRangeIsRefused) {
    run([&] {
        fib_plat_api_ctx_st ctx = context(kIpv4);
        EXPECT_EQ(fib_platform_update_wrapper_internal(&ctx, 101, 0), FIB_ZERK_BAD_ARG);
        EXPECT_EQ(fib_platform_update_wrapper_internal(nullptr, kNh, 0), FIB_ZERK_BAD_ARG);
        EXPECT_TRUE(printed("Invalid objtype=101"));
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(stats(0).failures + stats(0).successes, 0u);
    });
}

TEST_F(PlatUpdate, AgeStampsCountFromTheReset) {
    run([&] {
        Object nh(kNh), leaf(kLeaf);
        leaf.base.age_lo = 77;
        fib_plat_api_ctx_st nh_ctx = context(kIpv4, kNh, &nh);
        fib_plat_api_ctx_st leaf_ctx = context(kIpv4, kLeaf, &leaf);

        plat::testing::set_fast_stamp(kResetNs + 1'000'000'000);  // one second after the reset
        ASSERT_EQ(fib_platform_update_wrapper_internal(&nh_ctx, kNh, kModify), 0u);
        EXPECT_EQ(nh.base.age_lo, 1000u);
        EXPECT_EQ(nh.base.age_hi, 0u);
        EXPECT_EQ(fib_reset_ms_ts, kResetNs / 1'000'000);
        ASSERT_EQ(fib_platform_update_wrapper_internal(&leaf_ctx, kLeaf, kModify), 0u);
        EXPECT_EQ(leaf.base.age_lo, 77u);  // leaves are not stamped

        // Bits 32 to 39 of the age go to byte 8.
        plat::testing::set_fast_stamp(kResetNs + ((uint64_t{1} << 32) + 5) * 1'000'000);
        ASSERT_EQ(fib_platform_update_wrapper_internal(&nh_ctx, kNh, kModify), 0u);
        EXPECT_EQ(nh.base.age_lo, 5u);
        EXPECT_EQ(nh.base.age_hi, 1u);

        // A clock behind the reset time gives age 0, not a wrapped age.
        plat::testing::set_fast_stamp(kResetNs - 2'000'000'000);
        ASSERT_EQ(fib_platform_update_wrapper_internal(&nh_ctx, kNh, kModify), 0u);
        EXPECT_EQ(nh.base.age_lo, 0u);
        EXPECT_EQ(nh.base.age_hi, 0u);
        plat::testing::clear_fast_stamp();
        EXPECT_EQ(g_calls.size(), 4u);
    });
}

TEST_F(PlatUpdate, EachAnswerIsCountedAndLogged) {
    struct Case {
        zerkno answer;
        uint64_t successes, failures, retries;              // record totals
        uint64_t act_successes, act_failures, act_retries;  // the action's entry
        bool platf_upd_fail, failed_line;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 1, 0, 0, false, false},
        // Tolerated: an action success, not logged, yet a failed update.
        {0x80000001u, 0, 1, 0, 1, 0, 0, false, true},
        {0x9ff40000u, 0, 1, 0, 1, 0, 0, false, true},
        {11, 0, 1, 0, 1, 0, 0, false, true},
        {FIB_ZERK_ABSENT, 0, 1, 0, 1, 0, 0, false, true},
        {kRetry, 0, 0, 1, 0, 0, 1, false, true},
        {FIB_ZERK_BAD_ARG, 0, 1, 0, 0, 1, 0, true, true},
        {0xa0000000u, 0, 1, 0, 0, 1, 0, true, true},
    };
    run([&] {
        debug(kDltTiming, true);
        Object nh(kNh);
        fib_plat_api_ctx_st ctx = context(kIpv6, kNh, &nh);
        fib_platf_upd_stats_st &s = stats(FIB_PROTOCOL_IPV6);
        const fib_platf_upd_action_stats_st &a = s.types[kNh].actions[kModify];
        for (const Case &c : cases) {
            plat::testing::reset();
            const uint64_t successes = s.successes, failures = s.failures, retries = s.retries;
            const fib_platf_upd_action_stats_st before = a;
            g_answer = c.answer;
            EXPECT_EQ(fib_platform_update_wrapper_internal(&ctx, kNh, kModify), c.answer)
                << std::hex << c.answer;
            EXPECT_EQ(s.successes - successes, c.successes) << std::hex << c.answer;
            EXPECT_EQ(s.failures - failures, c.failures) << std::hex << c.answer;
            EXPECT_EQ(s.retries - retries, c.retries) << std::hex << c.answer;
            EXPECT_EQ(a.count - before.count, 1u);
            EXPECT_EQ(a.successes - before.successes, c.act_successes) << std::hex << c.answer;
            EXPECT_EQ(a.failures - before.failures, c.act_failures) << std::hex << c.answer;
            EXPECT_EQ(a.retries - before.retries, c.act_retries) << std::hex << c.answer;
            EXPECT_EQ(logged(kex_msg_rec_fib_platf_upd_fail_getfn()), c.platf_upd_fail ? 1u : 0u)
                << std::hex << c.answer;
            EXPECT_EQ(printed("Platform update FAILED. Obj="), c.failed_line) << std::hex << c.answer;
        }
        EXPECT_EQ(s.types[kNh].updates, std::size(cases));
        EXPECT_EQ(stats(FIB_PROTOCOL_IPV4).successes + stats(FIB_PROTOCOL_COMMON).successes, 0u);

        // The PLATF_UPD_FAIL text names the object, its reference count and flags.
        plat::testing::reset();
        g_answer = FIB_ZERK_BAD_ARG;
        fib_platform_update_wrapper_internal(&ctx, kNh, kModify);
        const auto msgs = plat::testing::catalogue_messages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_NE(msgs[0].text.find(",refc=0x3,flags=0x1] Action="), std::string::npos) << msgs[0].text;
        EXPECT_NE(msgs[0].text.find(" Proto=ipv6. Zerk="), std::string::npos) << msgs[0].text;
    });
}

TEST_F(PlatUpdate, TimingCountsPerTypeAndActionOnlyWhileOn) {
    run([&] {
        Object nh(kNh);
        fib_plat_api_ctx_st ctx = context(kMpls, kNh, &nh);
        fib_platf_upd_stats_st &s = stats(FIB_PROTOCOL_MPLS);
        const fib_platf_upd_action_stats_st &a = s.types[kNh].actions[kModify];

        // Off: only the totals move.
        plat::testing::set_fast_stamp(kResetNs, 250);
        ASSERT_EQ(fib_platform_update_wrapper_internal(&ctx, kNh, kModify), 0u);
        EXPECT_EQ(s.successes, 1u);
        EXPECT_EQ(s.types[kNh].updates, 0u);
        EXPECT_EQ(a.count + a.successes + a.time, 0u);
        EXPECT_EQ(s.total_time, 0u);

        // On: each call takes 250 ns of the scripted clock.
        debug(kDltTiming, true);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(fib_platform_update_wrapper_internal(&ctx, kNh, kModify), 0u);
        }
        EXPECT_EQ(s.types[kNh].updates, 2u);
        EXPECT_EQ(s.types[kNh].time, 500u);
        EXPECT_EQ(a.count, 2u);
        EXPECT_EQ(a.time, 500u);
        EXPECT_EQ(a.successes, 2u);
        EXPECT_EQ(a.longest, 250u);
        EXPECT_NE(a.longest_wall_ns, 0u);
        EXPECT_EQ(a.no_time, 0u);
        EXPECT_EQ(s.total_time, 500u);

        // A clock that stands still: no measurable time.
        plat::testing::set_fast_stamp(kResetNs, 0);
        ASSERT_EQ(fib_platform_update_wrapper_internal(&ctx, kNh, kModify), 0u);
        EXPECT_EQ(a.no_time, 1u);
        EXPECT_EQ(a.time, 500u);
        // One that runs backwards: reported, counted as 0, not as no time.
        plat::testing::set_fast_stamp(kResetNs + 1'000'000'000, -100);
        ASSERT_EQ(fib_platform_update_wrapper_internal(&ctx, kNh, kModify), 0u);
        EXPECT_EQ(a.count, 4u);
        EXPECT_EQ(a.no_time, 1u);
        EXPECT_EQ(a.time, 500u);

        // The last action and beyond have no entry: only the type is counted.
        plat::testing::set_fast_stamp(kResetNs, 10);
        ASSERT_EQ(fib_platform_update_wrapper_internal(&ctx, kNh, 26), 0u);
        ASSERT_EQ(fib_platform_update_wrapper_internal(&ctx, kNh, 30), 0u);
        EXPECT_EQ(s.types[kNh].updates, 6u);
        plat::testing::clear_fast_stamp();

        // The total time of the four records.
        stats(FIB_PROTOCOL_COMMON).total_time = 7;
        EXPECT_EQ(get_fib_total_plat_upd_time(), 520u + 7u);
        init_fib_total_plat_upd_time();
        EXPECT_EQ(get_fib_total_plat_upd_time(), 0u);
        EXPECT_EQ(s.types[kNh].time, 520u);  // only the totals are zeroed
    });
}

TEST_F(PlatUpdate, AnEmptyUpdateSlotIsAFailureNotACall) {
    run([&] {
        fib_plat_funcs.fpf_upd_funcp = nullptr;
        Object nh(kNh);
        fib_plat_api_ctx_st ctx = context(kIpv4, kNh, &nh);
        EXPECT_EQ(fib_platform_update_wrapper_internal(&ctx, kNh, kModify), FIB_ZERK_UNSUPPORTED);
        EXPECT_EQ(stats(0).failures, 1u);
        EXPECT_EQ(logged(kex_msg_rec_fib_platf_upd_fail_getfn()), 1u);
        EXPECT_EQ(fib_platform_update_debug(0, 1), FIB_ZERK_UNSUPPORTED);
    });
}

TEST_F(PlatUpdate, AnObjectIdFailureStopsBeforeThePlugin) {
    run(
        [&] {
            // Ids are in use but the common window has no domain: no id can be had.
            Object nh(kNh);
            nh.base.obj_id = FIB_OBJ_ID_INVALID;
            fib_plat_api_ctx_st ctx = context(kIpv4, kNh, &nh);
            EXPECT_EQ(fib_platform_update_wrapper_internal(&ctx, kNh, 0), FIB_ZERK_NOT_READY);
            EXPECT_TRUE(g_calls.empty());
            EXPECT_EQ(logged(kex_msg_rec_fib_no_more_object_id_getfn()), 1u);
            EXPECT_EQ(logged(kex_msg_rec_fib_platf_upd_fail_getfn()), 0u);
            EXPECT_TRUE(printed("Platform update FAILED. Obj="));
            EXPECT_EQ(stats(0).failures, 1u);
            EXPECT_EQ(stats(0).successes, 0u);
            // Objects that never take an id go through.
            Object other(kNh);
            fib_plat_api_ctx_st other_ctx = context(kIpv4, kNh, &other);
            EXPECT_EQ(fib_platform_update_wrapper_internal(&other_ctx, kNh, 0), 0u);
            EXPECT_EQ(g_calls.size(), 1u);
        },
        true);
}

TEST_F(PlatUpdate, ContextsWithoutTheirObjectAreSent) {
    run([&] {
        // The trace record reads these types' objects: without one it is the plain record.
        debug(kDltEvents, true);
        for (uint32_t type : {3u, 4u, 5u, 6u, 8u, 10u, 18u, 53u}) {
            fib_plat_api_ctx_st ctx = context(kIpv4);
            EXPECT_EQ(fib_platform_update_wrapper_internal(&ctx, type, kModify), 0u) << type;
        }
        EXPECT_EQ(g_calls.size(), 8u);
        EXPECT_TRUE(printed("Platform update: protocol=ipv4, Obj["));
        EXPECT_EQ(trace_records(kTpPlain), 8u);
        EXPECT_EQ(trace_records(kTpWithFields), 0u);
        // With the object, the record carries its fields: a leaf's table and path list.
        Object leaf(kLeaf);
        auto *leaf_rec = reinterpret_cast<fib_leaf_st *>(&leaf);
        leaf_rec->table = reinterpret_cast<fib_table_st *>(0x1234);
        fib_plat_api_ctx_st leaf_ctx = context(kIpv4, kLeaf, &leaf);
        EXPECT_EQ(fib_platform_update_wrapper_internal(&leaf_ctx, kLeaf, kModify), 0u);
        EXPECT_EQ(trace_records(kTpWithFields, 0x1234), 1u);
        // A leaf slot holding another type, and a table of another type, are reported; the
        // update is still sent with the plain record.
        Object nh(kNh);
        fib_plat_api_ctx_st ctx = context(kIpv4, kLeaf, &nh);
        ctx.table = reinterpret_cast<fib_table_st *>(&nh);
        EXPECT_EQ(fib_platform_update_wrapper_internal(&ctx, kLeaf, kModify), 0u);
        EXPECT_EQ(g_calls.size(), 10u);
        EXPECT_EQ(logged(kex_msg_rec_fib_assert_getfn()), 2u);
        EXPECT_EQ(trace_records(kTpPlain), 9u);
        fib_plat_api_ctx_st nh_ctx = context(kIpv4, kNh, &nh);
        EXPECT_EQ(fib_platform_update_wrapper_internal(&nh_ctx, kNh, 30), 0u);
        EXPECT_TRUE(printed("flags=0x1["));
        EXPECT_TRUE(printed("action_type=30[ERROR-OUTOFBOUND]"));
    });
}

using PlatUpdateDeathTest = PlatUpdate;

TEST_F(PlatUpdateDeathTest, AnLdiOfAnotherTypeEndsTheProcess) {
    Object nh(kNh);
    fib_plat_api_ctx_st ctx = context(kIpv4, kLdi, &nh);
    EXPECT_DEATH(
        {
            fib_plat_funcs.fpf_upd_funcp = noop_update;
            fib_platform_update_wrapper_internal(&ctx, kLdi, kModify);
        },
        "abort_unexpected_type");
    EXPECT_DEATH(fib_platform_update_retry(4, 1), "_proto <= FIB_PROTOCOL_MAX");
}

TEST_F(PlatUpdate, DebugAndRetryCallTheSlotDirectly) {
    run([&] {
        ASSERT_EQ(fib_platform_update_debug(FIB_PROTOCOL_IPV6, 1), 0u);
        ASSERT_EQ(fib_platform_update_debug(FIB_PROTOCOL_IPV4, 0), 0u);
        ASSERT_EQ(fib_platform_update_retry(FIB_PROTOCOL_MPLS, 1), 0u);
        ASSERT_EQ(fib_platform_update_retry(FIB_PROTOCOL_COMMON, 0), 0u);
        ASSERT_EQ(g_calls.size(), 4u);
        const uint32_t expected[4][2] = {{17, kIpv6}, {18, kIpv4}, {21, kMpls}, {22, 0}};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(g_calls[i].type, kAll);
            EXPECT_EQ(g_calls[i].action, expected[i][0]);
            EXPECT_EQ(g_calls[i].pkt_proto_id, expected[i][1]);
        }
        for (uint32_t p = 0; p < 4; ++p) {
            EXPECT_EQ(stats(p).successes, 0u);  // no statistics
        }
        // End of download goes through the wrapper and counts as common.
        ASSERT_EQ(fib_platform_update_eod(3), 0u);
        EXPECT_EQ(g_calls.back().action, 3u);
        EXPECT_EQ(g_calls.back().pkt_proto_id, 0u);
        EXPECT_EQ(stats(FIB_PROTOCOL_COMMON).successes, 1u);
    });
}

TEST_F(PlatUpdate, OtherProcessesReadTheSharedCountsAndNoneIsLost) {
    // Two processes of four threads each count end-of-download updates into the common record
    // and IPv4 updates into the IPv4 record, with timing on; this process reads the counts.
    constexpr int kProcesses = 2, kThreads = 4, kUpdates = 3000;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            plat::testing::reset();
            if (db_.enable_tries() != 0) {
                _exit(2);
            }
            fib_plat_funcs.fpf_upd_funcp = noop_update;
            debug(kDltTiming, true);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([] {
                    Object nh(kNh);
                    fib_plat_api_ctx_st ctx = context(kIpv4, kNh, &nh);
                    for (int i = 0; i < kUpdates; ++i) {
                        fib_platform_update_eod(0);
                        fib_platform_update_wrapper_internal(&ctx, kNh, kModify);
                    }
                });
            }
            for (auto &t : threads) {
                t.join();
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const uint64_t n = uint64_t{kProcesses} * kThreads * kUpdates;
    EXPECT_EQ(stats(FIB_PROTOCOL_COMMON).successes, n);
    EXPECT_EQ(stats(FIB_PROTOCOL_COMMON).types[kAll].updates, n);
    EXPECT_EQ(stats(FIB_PROTOCOL_COMMON).types[kAll].actions[0].successes, n);
    EXPECT_EQ(stats(FIB_PROTOCOL_IPV4).successes, n);
    EXPECT_EQ(stats(FIB_PROTOCOL_IPV4).types[kNh].actions[kModify].count, n);
    EXPECT_EQ(stats(FIB_PROTOCOL_IPV4).failures, 0u);
}

}  // namespace
