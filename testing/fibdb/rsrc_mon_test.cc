// The out-of-resource monitor on the fixture's resource-monitor record: notifications per data
// type, the overall mode with its messages and stamps, and the single-stage hand-off.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fib_catalogue.h"
#include "fib_debug.h"
#include "fib_rsrc_mon.h"
#include "fib_ti_acc.h"
#include "fibdb/fibdb.h"
#include "fibdb/in_child.h"
#include "plat/fts.h"
#include "plat/testing.h"

namespace {

using fib::testing::FibDb;

// Feeds out-of-resource notifications to the monitor and checks what they leave in its record and
// in the message log. A test body runs in a child process, usually through run(), which enables
// the tries before the scenario. A notification first changes the mode of one data type; the
// overall mode follows from the types and the pools together, and a change of it may log a
// message. Both the record and the log build up within a scenario, so later checks depend on the
// notifications before them.
constexpr uint32_t kLeaf = 5, kLdi = 6, kRsrcMon = 21, kAll = 23;
constexpr uint32_t kGreen = FIB_RSRC_MON_GREEN, kYellow = FIB_RSRC_MON_YELLOW, kRed = FIB_RSRC_MON_RED;
constexpr uint64_t kBaseMs = 1000;

// The record pointer identifies the message, so tests compare it with a getfn() result; the text
// is only searched for fragments.
struct Logged {
    const kex_msg_rec_st *record;
    std::string text;
};

// Returns a fresh copy of the whole log in order. Nothing is consumed, so counts grow (1, 2, 3 in
// the first test) and a caller must fetch again after each notification.
std::vector<Logged> messages() {
    std::vector<Logged> out;
    for (const auto &m : plat::testing::catalogue_messages()) {
        out.push_back({m.record, m.text});
    }
    return out;
}

// Divides the stamp down to milliseconds, the unit of kBaseMs and of the record's stamps.
uint64_t now_ms() { return fts_get_stamp_fast() / 1000000; }

class RsrcMon : public ::testing::Test {
protected:
    // With a base of 1000 the record's stamps are relative: a clock of 5400 ms is stored as 4400.
    // Tests therefore subtract kBaseMs before they compare.
    void SetUp() override {
        ASSERT_EQ(db_.status(), 0u);
        db_.oor_base_ms(kBaseMs);
    }
    // A failed ASSERT returns from the lambda only, so the scenario is skipped when the tries
    // can't be enabled.
    void run(const std::function<void()> &scenario) {
        fib::testing::in_child([&] {
            ASSERT_EQ(db_.enable_tries(), 0u);
            scenario();
        });
    }
    fib_rsrc_mon_st *rec() const { return db_.rsrc_mon(); }
    FibDb db_;
};

TEST_F(RsrcMon, ConstrainedAndBack) {
    run([&] {
        // YELLOW on LEAF from GREEN: RSRC_LOW naming the type, entry stamped and counted.
        const uint64_t before = now_ms() - kBaseMs;
        // The stamp is bracketed by clock readings on both sides. All three are whole
        // milliseconds, so equality has to be allowed.
        ASSERT_EQ(fib_rsrc_mon_cl_notif_hdlr(0, kLeaf, kYellow), 0u);
        const uint64_t after = now_ms() - kBaseMs;
        auto msgs = messages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].record, kex_msg_rec_fib_rsrc_low_getfn());
        EXPECT_NE(msgs[0].text.find("FIB running low on FIB_DATA_TYPE_LEAF resource memory"),
                  std::string::npos);
        EXPECT_EQ(rec()->mode, kYellow);
        EXPECT_EQ(rec()->type_mode[kLeaf], kYellow);
        EXPECT_GE(rec()->entry_ms, before);
        EXPECT_LE(rec()->entry_ms, after);
        // Entries are counted by cause: type_entries when a data type brought the mode up,
        // shm_entries when a pool did.
        EXPECT_EQ(rec()->type_entries, 1u);
        EXPECT_EQ(rec()->shm_entries, 0u);
        const uint64_t entry = rec()->entry_ms;

        // A second YELLOW for another type: no message, no stamp.
        ASSERT_EQ(fib_rsrc_mon_cl_notif_hdlr(1, kLdi, kYellow), 0u);
        EXPECT_EQ(messages().size(), 1u);
        EXPECT_EQ(rec()->entry_ms, entry);

        // YELLOW to RED logs OOR again but is no new entry.
        ASSERT_EQ(fib_rsrc_mon_cl_notif_hdlr(0, kLeaf, kRed), 0u);
        msgs = messages();
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_EQ(msgs[1].record, kex_msg_rec_fib_oor_getfn());
        EXPECT_NE(msgs[1].text.find("FIB has run out of FIB_DATA_TYPE_LEAF resource memory"),
                  std::string::npos);
        EXPECT_EQ(rec()->entry_ms, entry);
        EXPECT_EQ(rec()->type_entries, 1u);

        // Type 23 with GREEN clears every type: back to GREEN, RSRC_OK, the return stamped.
        ASSERT_EQ(fib_rsrc_mon_cl_notif_hdlr(0, kAll, kGreen), 0u);
        msgs = messages();
        ASSERT_EQ(msgs.size(), 3u);
        EXPECT_EQ(msgs[2].record, kex_msg_rec_fib_rsrc_ok_getfn());
        EXPECT_EQ(rec()->mode, kGreen);
        // Slots 1 to 100 are the range of types; 0 and 101 are refused as arguments in a later
        // test.
        for (uint32_t t = 1; t <= 100; ++t) {
            EXPECT_EQ(rec()->type_mode[t], kGreen) << t;
        }
        EXPECT_GE(rec()->exit_ms, entry);
        EXPECT_LE(rec()->exit_ms, now_ms() - kBaseMs);
        EXPECT_EQ(rec()->green_mark, 1u);
        EXPECT_EQ(rec()->green_mark2, 1u);
    });
}

TEST_F(RsrcMon, PoolsWinTies) {
    run([&] {
        // Writing the pool's mode logs nothing by itself. The next notification weighs pools and
        // types together, finds both RED, and blames Shared Memory.
        rec()->pool[2].mode = kRed;
        ASSERT_EQ(fib_rsrc_mon_cl_notif_hdlr(0, kLeaf, kRed), 0u);
        const auto msgs = messages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].record, kex_msg_rec_fib_oor_getfn());
        EXPECT_NE(msgs[0].text.find("run out of Shared Memory resource"), std::string::npos);
        EXPECT_EQ(rec()->shm_entries, 1u);
        EXPECT_EQ(rec()->type_entries, 0u);
        // Type 23 clears the types, but the pool keeps the overall mode: nothing logged.
        ASSERT_EQ(fib_rsrc_mon_cl_notif_hdlr(0, kAll, kGreen), 0u);
        EXPECT_EQ(messages().size(), 1u);
        EXPECT_EQ(rec()->mode, kRed);
        // A mode above RED is stored without a message.
        rec()->pool[2].mode = 7;
        // Called directly because no notification follows the write to the pool.
        fib_rsrc_mon_cl_update_mode(rec());
        EXPECT_EQ(rec()->mode, 7u);
        EXPECT_EQ(messages().size(), 1u);
    });
}

TEST_F(RsrcMon, RefusedTypesAndMissingRecords) {
    run([&] {
        fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = 1;
        // 0 and 101 lie just outside the range, while kRsrcMon (21) lies inside it and is refused
        // all the same.
        for (uint32_t type : {0u, kRsrcMon, 101u, 0xffffffffu}) {
            EXPECT_EQ(fib_rsrc_mon_cl_notif_hdlr(0, type, kRed), FIB_ZERK_BAD_ARG) << type;
        }
        EXPECT_TRUE(fib::testing::logged("'RsrcOORNotifHdlr' failed"));
        EXPECT_EQ(rec()->mode, kGreen);
        // The refusal comes before the store, so the slot of type 21 keeps its mode.
        EXPECT_EQ(rec()->type_mode[kRsrcMon], kGreen);
        EXPECT_TRUE(messages().empty());

        db_.global_root()->rsrc_mon = nullptr;
        EXPECT_EQ(fib_rsrc_mon_cl_notif_hdlr(0, kLeaf, kRed), FIB_ZERK_ABSENT);
        EXPECT_TRUE(fib::testing::logged("'RsrcOORNotifRootGet' failed"));
    });
    // Bypasses run(), whose enable_tries() step is what the other scenarios have and this one must
    // lack.
    fib::testing::in_child([&] {  // not attached to the windows
        EXPECT_EQ(fib_rsrc_mon_cl_notif_hdlr(0, kLeaf, kRed), FIB_ZERK_SHM_DETACHED);
        EXPECT_EQ(rec()->type_mode[kLeaf], kGreen);
    });
}

TEST_F(RsrcMon, DebugLineNamesTheNotification) {
    run([&] {
        fib_dbg_evts_array[0].enabled = 1;
        ASSERT_EQ(fib_rsrc_mon_cl_notif_hdlr(1, kLeaf, kYellow), 0u);
        // Type 140 and mode 5 are refused, yet the line is still written, with fallback names for
        // both values.
        ASSERT_EQ(fib_rsrc_mon_cl_notif_hdlr(1, 140, 5), FIB_ZERK_BAD_ARG);
        EXPECT_TRUE(fib::testing::logged(
            "Platform oor mode notification. Proto=IPv6, Objtype=FIB_DATA_TYPE_LEAF, Mode=YELLOW"));
        EXPECT_TRUE(fib::testing::logged("Objtype=ERROR_OBJ_TYPE_140, Mode=UNKNOWN-OOR-MODE"));
    });
}

// Global because the slot is a plain function pointer and can't carry a capture. It is never
// cleared: each scenario has its own child and starts with it empty.
std::vector<uint32_t> g_slot11;
zerkno record_slot11(uint32_t protocol, uint32_t type, uint32_t mode) {
    // Packs one call into a word: protocol 2 and type 5 give 0x20500, with the mode in the low
    // byte.
    g_slot11.push_back(protocol << 16 | type << 8 | mode);
    // A nonzero code shows that the slot's result reaches the notifier's caller.
    return 0x77;
}

TEST_F(RsrcMon, SingleStagePlatformsHandTheNotificationToSlot11) {
    auto scenario = [&](uint8_t stages, zerkno expected, size_t calls) {
        run([&] {
            db_.forwarding_stages(stages);
            fib_ti_acc_obj_api_st slots{};
            slots.ftoa_obj_notify_oor = record_slot11;
            fib_ti_acc_obj_api_init(kLeaf, &slots);
            EXPECT_EQ(fib_rsrc_oor_handle_new(), stages == 1 ? 1 : 0);
            EXPECT_EQ(fib_rsrc_mon_cl_notif_hdlr_ext(2, kLeaf, kYellow), expected);
            EXPECT_EQ(g_slot11.size(), calls);
            // The record is updated with either stage count, even when the slot returns an error
            // code.
            EXPECT_EQ(rec()->type_mode[kLeaf], kYellow);
            EXPECT_EQ(fib_rsrc_mon_cl_notif_hdlr_ext(2, kLdi, kYellow), 0u);  // no slot for that type
        });
    };
    scenario(1, 0x77, 1);
    scenario(2, 0, 0);
}

// Threads that notify at once never log the same change twice.
TEST_F(RsrcMon, ConcurrentNotificationsLogEachChangeOnce) {
    run([&] {
        constexpr int kThreads = 4, kRounds = 1000;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([] {
                for (int i = 0; i < kRounds; ++i) {
                    // The threads send 4000 notifications in an unpredictable interleaving, so the
                    // number of messages isn't fixed and only their order can be checked.
                    fib_rsrc_mon_cl_notif_hdlr(0, kLeaf, i % 2 == 0 ? kYellow : kGreen);
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        // Messages alternate: a change is logged once, whichever thread saw it.
        const auto msgs = messages();
        // Only YELLOW and GREEN are sent, so two equal neighbours would mean one change logged
        // twice.
        for (size_t i = 1; i < msgs.size(); ++i) {
            EXPECT_NE(msgs[i].record, msgs[i - 1].record) << i;
        }
    });
}

}  // namespace
