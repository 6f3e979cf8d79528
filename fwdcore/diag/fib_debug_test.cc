/*
 * Exercises the debug layer's reference-counted start and stop, its print path and its table of
 * event records against the recording platform in plat::testing. A test makes calls, optionally
 * after arming a failure with fail_call, then reads back the registrations, ring buffers,
 * catalogue messages and debug lines that were recorded. The reference count, fib_dbg_evts_array,
 * the format callback and those recordings are shared by the whole process. Tests therefore have
 * to hand back references, clear the enabled words they set and reset the recordings, or later
 * tests would see leftovers.
 */
#include "fib_debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fib_catalogue.h"
#include "fib_ringlog.h"
#include "plat/debug.h"
#include "plat/testing.h"
#include "plat/zu_thread.h"

namespace {

// Start and stop tests begin with empty recordings and no reference held. The teardown can call
// term more often than a test called init, because a term at count 0 changes nothing. It does so
// before the last reset, so whatever those terms record is dropped too.
class DebugStartup : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        plat::testing::set_process_name("wirepath");
    }
    void TearDown() override {
        for (int i = 0; i < 4; ++i) {  // drop what references a test left
            fib_dbg_ringlog_term();
        }
        plat::testing::reset();
    }
    static int open_buffers() {
        int n = 0;
        for (const auto &b : plat::testing::ring_buffers()) {
            n += b.open ? 1 : 0;
        }
        return n;
    }
    // Gives the text of the newest catalogue message, or an empty string when there is none or it
    // is not an init record. A search for a reason in the result then fails instead of matching
    // another kind of message.
    static std::string last_init_reason() {
        const auto msgs = plat::testing::catalogue_messages();
        return msgs.empty() || msgs.back().record != kex_msg_rec_fib_init_getfn() ? "" : msgs.back().text;
    }
};

TEST_F(DebugStartup, ReferenceCountedStartAndStop) {
    // Only the address matters: the registration must carry this same pointer through.
    int manager = 0;
    ASSERT_EQ(fib_dbg_ringlog_init(&manager), 0u);
    const auto regs = plat::testing::debug_registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].root, "/debug/dyx/");
    EXPECT_EQ(regs[0].array, fib_dbg_evts_array);
    EXPECT_EQ(regs[0].event_manager, &manager);
    EXPECT_NE(regs[0].callback, nullptr);
    EXPECT_EQ(plat::testing::debug_initialised_events().size(), FIB_DLT_COUNT);
    EXPECT_NE(fib_dbg_evts_array[9].enabled, 0u);  // prefix-ringlogs is switched on
    EXPECT_EQ(open_buffers(), 28);

    ASSERT_EQ(fib_dbg_ringlog_init(&manager), 0u);  // only counts
    // Counts closed buffers as well as open ones, so 28 here shows that the second init created no
    // further buffers.
    EXPECT_EQ(plat::testing::ring_buffers().size(), 28u);
    fib_dbg_ringlog_term();
    EXPECT_EQ(plat::testing::debug_registrations().size(), 1u);
    EXPECT_EQ(open_buffers(), 28);

    // Two inits took two references. The first term left one and changed nothing visible; this one
    // drops the last and undoes the start.
    fib_dbg_ringlog_term();
    EXPECT_TRUE(plat::testing::debug_registrations().empty());
    EXPECT_EQ(fib_dbg_evts_array[9].enabled, 0u);
    EXPECT_EQ(open_buffers(), 0);
    fib_dbg_ringlog_term();  // a count of 0 changes nothing
    EXPECT_TRUE(plat::testing::catalogue_messages().empty());
}

TEST_F(DebugStartup, ToleratedCodesAreNotFailures) {
    // The number selects which call fails: here the third event init, the first flag set and the
    // first registration. Each of these codes means the wanted state already exists or the root is
    // busy, so init must still return 0 and report nothing.
    plat::testing::fail_call("debug_init_event", 3, DEBUG_ZERK_EVENT_EXISTS);
    plat::testing::fail_call("debug_set_flag_immediate", 1, DEBUG_ZERK_FLAG_ALREADY_SET);
    plat::testing::fail_call("debug_register", 1, DEBUG_ZERK_ROOT_BUSY);
    EXPECT_EQ(fib_dbg_ringlog_init(nullptr), 0u);
    EXPECT_EQ(open_buffers(), 28);
    EXPECT_TRUE(plat::testing::catalogue_messages().empty());
}

TEST_F(DebugStartup, FailuresRaiseInitAndARepeatRegistersOnlyWhatIsMissing) {
    plat::testing::fail_call("debug_init_event", 5, 0x12345600u);
    EXPECT_EQ(fib_dbg_ringlog_init(nullptr), 0x12345600u);
    EXPECT_NE(last_init_reason().find("Reason: Dbg-init: debug init event failed."), std::string::npos);
    // The fifth call failed, so 4 records were initialised before init gave up. They stay
    // initialised, which leaves the repeat below only the remaining FIB_DLT_COUNT - 4 to add.
    EXPECT_EQ(plat::testing::debug_initialised_events().size(), 4u);
    EXPECT_TRUE(plat::testing::debug_registrations().empty());
    EXPECT_EQ(open_buffers(), 0);

    EXPECT_EQ(fib_dbg_ringlog_init(nullptr), 0u);
    EXPECT_EQ(plat::testing::debug_initialised_events().size(), FIB_DLT_COUNT);
    fib_dbg_ringlog_term();  // both inits took a reference
    EXPECT_EQ(plat::testing::debug_registrations().size(), 1u);

    struct Case {
        const char *service;
        const char *reason;
    };
    const Case cases[] = {
        {"debug_register", "Reason: Dbg-init: Debug tuple registration failed."},
        {"calloc_named", "Reason: Dbg-init: Memory allocation failed."},
    };
    // Drops the second reference, so that the inits in the loop perform a real start instead of
    // only counting.
    fib_dbg_ringlog_term();
    for (const Case &c : cases) {
        plat::testing::reset();
        plat::testing::fail_call(c.service, 1, 0x4ff40200u);
        EXPECT_NE(fib_dbg_ringlog_init(nullptr), 0u) << c.service;
        EXPECT_NE(last_init_reason().find(c.reason), std::string::npos) << last_init_reason();
        EXPECT_EQ(open_buffers(), 0);
        // A failed init keeps its reference too. Without this term the next case would find the
        // count above 0.
        fib_dbg_ringlog_term();
    }
}

TEST_F(DebugStartup, TermFailuresAreReportedAndTheTermGoesOn) {
    ASSERT_EQ(fib_dbg_ringlog_init(nullptr), 0u);
    // The error print is gated by this record, so it must be on for the failure to reach the debug
    // lines as well as the catalogue. It is switched off again because the array outlives the
    // test.
    fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = 1;
    plat::testing::fail_call("debug_cleanup", 1, 0x4ff40400u);
    fib_dbg_ringlog_term();
    fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = 0;
    EXPECT_NE(last_init_reason().find("Reason: Dbg-term: debug cleanup failed."), std::string::npos);
    EXPECT_EQ(open_buffers(), 0);
    bool printed = false;
    for (const auto &l : plat::testing::debug_lines()) {
        printed |= l.text.find("FIB dbg term: debug cleanup failed. Error = ") != std::string::npos;
    }
    EXPECT_TRUE(printed);
}

class DebugPrint : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
    // The format callback is process-wide; left installed, it would add a context line to the
    // prints of later tests.
    void TearDown() override { fib_dbg_ringlog_set_dbg_events_format_cb(nullptr); }
};

TEST_F(DebugPrint, PrefixAndPieces) {
    const std::string text(400, 'p');
    fib_prefix_st pfx{};
    fib_dbgout_wrapper(2, 7, nullptr, &pfx, 1, "fwdcore/db/fib_table_cl.cc", 88, "%s", text.c_str());
    const auto lines = plat::testing::debug_lines();
    // Protocol 7 has no name and prints as proto_err with its number, and the path is cut to its
    // last component. With a five-digit thread id the prefix is 48 characters, so 448 in all are
    // split into pieces of 312 and 136.
    const std::string prefix =
        "[Th:" + std::to_string(zu_gettid()) + ", Pr:proto_err 7] ~fib_table_cl.cc,88~ ";
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.size(), 312u);
    EXPECT_EQ(lines[0].text + lines[1].text, prefix + text);
    for (const auto &l : lines) {
        EXPECT_EQ(l.event, &fib_dbg_evts_array[2]);
        const auto *filter = static_cast<const fib_dbg_filter_ctx_st *>(l.filter_ctx);
        // Both pieces belong to one print and must carry the same filter context, so that a filter
        // judges them alike.
        EXPECT_EQ(l.filter_ctx, lines[0].filter_ctx);
        EXPECT_EQ(l.flags, 0u);
        (void)filter;
    }

    plat::testing::reset();
    for (uint32_t p : {0u, 1u, 2u, 3u}) {
        fib_dbgout_wrapper(0, p, nullptr, nullptr, 0, "f.c", 1, "x");
    }
    const auto named = plat::testing::debug_lines();
    ASSERT_EQ(named.size(), 4u);
    EXPECT_NE(named[0].text.find("Pr:ipv4]"), std::string::npos);
    EXPECT_NE(named[3].text.find("Pr:common]"), std::string::npos);
}

TEST_F(DebugPrint, ContextComesFirstAndErrorPrintIsGated) {
    // The string is allocated with strdup because the dump below passes ownership to its caller,
    // who releases it with free.
    fib_dbg_ringlog_set_dbg_events_format_cb([](const void *) -> char * { return strdup("ctx: upd 7"); });
    fib_err_dbg(1, 3, nullptr, nullptr, 0, 22, "a/b.c", 5, "failed %d", 22);
    EXPECT_TRUE(plat::testing::debug_lines().empty());  // errors not enabled

    fib_dbg_evts_array[1].enabled = 1;
    fib_err_dbg(1, 3, nullptr, nullptr, 0, 22, "a/b.c", 5, "failed %d", 22);
    fib_dbg_evts_array[1].enabled = 0;
    const auto lines = plat::testing::debug_lines();
    // One print gives two lines, the context and then the message, each with its own prefix.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].text.find("~b.c,5~ ctx: upd 7"), std::string::npos);
    EXPECT_NE(lines[1].text.find("~b.c,5~ failed 22"), std::string::npos);

    char *dump = fib_dbg_ringlog_dbg_events_dump(nullptr);
    ASSERT_NE(dump, nullptr);
    EXPECT_STREQ(dump, "ctx: upd 7");
    std::free(dump);
}

// An operator switches a debug type while another thread prints: the print-side checks of the
// enabled word must not race with the framework's writes (seen under the thread sanitizer).
TEST_F(DebugPrint, SwitchingWhileAnotherThreadPrints) {
    ASSERT_EQ(fib_dbg_ringlog_init(nullptr), 0u);
    std::atomic<bool> done{false};
    std::thread printer([&] {
        while (!done.load()) {
            fib_err_dbg(FIB_DLT_ERRORS, 0, nullptr, nullptr, 0, 22, "a/b.c", 5, "failed %d", 22);
            (void)fib_debug_enabled(FIB_DLT_ERRORS);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Switches by name through the framework, unlike the tests that store into the array
        // directly. The last pass has i = 1999, which is odd, so the record ends up off.
        ASSERT_TRUE(plat::testing::debug_set_enabled("errors", i % 2 == 0));
    }
    done.store(true);
    // The printer must be finished before the reset below, or a late print could add a line to the
    // emptied recording.
    printer.join();
    EXPECT_FALSE(fib_debug_enabled(FIB_DLT_ERRORS));
    plat::testing::reset();
    fib_err_dbg(FIB_DLT_ERRORS, 0, nullptr, nullptr, 0, 22, "a/b.c", 5, "failed %d", 22);
    EXPECT_TRUE(plat::testing::debug_lines().empty());
    fib_dbg_ringlog_term();
}

// Two threads print with protocols out of range at once: each line names its own protocol
// (the name is built per print, never in a buffer the threads share).
TEST_F(DebugPrint, ThreadsPrintingBadProtocolsEachNameTheirOwn) {
    constexpr int kLines = 2000;
    // The two numbers differ in length, 1 digit against 9, so text left over from the other
    // thread's name would show up in the comparison.
    constexpr uint32_t kProtocols[] = {7, 123456789};
    std::vector<std::thread> printers;
    for (const uint32_t p : kProtocols) {
        printers.emplace_back([p] {
            for (int i = 0; i < kLines; ++i) {
                fib_dbgout_wrapper(2, p, nullptr, nullptr, 0, "x/f.c", 9, "from %u", p);
            }
        });
    }
    for (auto &t : printers) {
        t.join();
    }
    int seen[2] = {};
    for (const auto &l : plat::testing::debug_lines()) {
        // Cuts off the thread id, which differs between printers, and keeps the part that can be
        // compared exactly.
        const size_t at = l.text.find(", Pr:");
        ASSERT_NE(at, std::string::npos) << l.text;
        const std::string rest = l.text.substr(at);
        int which = -1;
        for (int k = 0; k < 2; ++k) {
            const std::string p = std::to_string(kProtocols[k]);
            // The number must agree in the prefix and in the message. A line that mixes 7 with
            // 123456789 matches neither candidate and leaves which at -1.
            if (rest == ", Pr:proto_err " + p + "] ~f.c,9~ from " + p) {
                which = k;
            }
        }
        ASSERT_NE(which, -1) << l.text;
        ++seen[which];
    }
    EXPECT_EQ(seen[0], kLines);
    EXPECT_EQ(seen[1], kLines);
}

TEST_F(DebugPrint, OverlongPrefixPrintsNothingAndOverlongTextIsCut) {
    // One character over the 2048 that the text below is cut to. A prefix this long suppresses the
    // whole print, whereas overlong text loses only its tail: of 5000 characters, 2048 are
    // printed.
    const std::string prefix(2049, 'q');
    fib_dbgout(&fib_dbg_evts_array[0], nullptr, 0, prefix.c_str(), "%s", "text");
    EXPECT_TRUE(plat::testing::debug_lines().empty());
    const std::string text(5000, 't');
    fib_dbgout(&fib_dbg_evts_array[0], nullptr, 0, nullptr, "%s", text.c_str());
    // Long text arrives in several pieces, so the limit is checked on their sum.
    size_t total = 0;
    for (const auto &l : plat::testing::debug_lines()) {
        total += l.text.size();
    }
    EXPECT_EQ(total, 2048u);
}

TEST(DebugEvents, RecordsAndOutOfRangeTypes) {
    EXPECT_EQ(fib_dbg_evts_array_getfn(), fib_dbg_evts_array);
    EXPECT_STREQ(fib_dbg_evts_array[30].name, "event-monitor");
    EXPECT_STREQ(fib_dbg_evts_array[33].name, "oc-aft");
    for (uint32_t i = 0; i < FIB_DLT_COUNT; ++i) {
        EXPECT_EQ(fib_dbg_evts_array[i].index, i);
        // The records form a linked list in index order, and the last one ends it with a null
        // next.
        EXPECT_EQ(fib_dbg_evts_array[i].next, i + 1 < FIB_DLT_COUNT ? &fib_dbg_evts_array[i + 1] : nullptr);
        EXPECT_EQ(fib_dbg_get_evt(i), &fib_dbg_evts_array[i]);
    }
    EXPECT_FALSE(fib_debug_enabled(41));
    // An out-of-range type still yields a record that can be dereferenced, and it reads as
    // disabled, so callers need no null check.
    EXPECT_EQ(fib_dbg_get_evt(41)->enabled, 0u);
    EXPECT_EQ(fib_dbg_get_evt(0xffffffffu)->enabled, 0u);
    // Record 21 is the one fib_rcc_debug_enabled reads; it is cleared afterwards because this test
    // has no fixture to restore it.
    fib_dbg_evts_array[21].enabled = 1;
    EXPECT_TRUE(fib_rcc_debug_enabled());
    fib_dbg_evts_array[21].enabled = 0;
}

}  // namespace
