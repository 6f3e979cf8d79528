/*
 * Exercises the debug half of the HAL library with GoogleTest: message catalogue, event table,
 * start-up, debug filters, thread roles, prefix text and the load hook. Tests call the library
 * directly and watch it through the plat::testing doubles, which inject failures at chosen calls
 * and capture log lines, messages and registrations. The event array and its registration belong
 * to the whole process, so the debug string fixture registers once, restores that registration
 * after each reset and clears filters afterwards. Thread roles and the load hook are settled once
 * per process, so their tests run in child processes and report through the exit code.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fwdhalbase.h"
#include "plat/acl.h"
#include "plat/libc_globals.h"
#include "plat/testing.h"
#include "plat/testing_acl.h"
#include "plat/testing_debug.h"
#include "plat/testing_fwdaccess.h"

extern char **environ;

namespace {

using plat::testing::debug_set_string;

int g_event_manager;  // any non-null address will do

// Clears captures and failures but keeps the debug registrations, as the library made them once.
void reset_keeping_registrations() {
    // The copy has to be taken before reset(), which drops the registrations; the loop then makes
    // them again from the copy.
    const auto regs = plat::testing::debug_registrations();
    plat::testing::reset();
    for (const auto &r : regs) {
        debug_register(r.root.c_str(), r.array, r.event_manager, 0, 0, r.callback, 0);
    }
}

fib_hal_prefix_st prefix(uint32_t proto, const char *text, int64_t length) {
    fib_hal_prefix_st p{};
    p.protocol = proto;
    p.length = length;
    inet_pton(proto == 19 || proto == 32 ? AF_INET6 : AF_INET, text, p.address);
    return p;
}

// ---- message records ----

struct Row {
    // Both limit members are null for a message without a rate limit and both are set for one with
    // it, so the record's own limit pointer can be compared with the row directly.
    const kex_msg_rec_st *rec;
    const kex_msg_rec_st *(*getfn)();
    kex_msg_limit_st *limit;
    kex_msg_limit_st *(*limit_getfn)();
};

// The catalogue is expanded here into one row per message, in the order of the .def file. The test
// below derives message ids from row numbers, so moving an entry in the .def file changes the id
// expected of it.
const Row kRows[] = {
#define KEX_MSG(sym, fac, name, flags, sev, fmt) \
    {&kex_msg_rec_##sym, kex_msg_rec_##sym##_getfn, nullptr, nullptr},
#define KEX_MSG_RL(sym, fac, name, flags, sev, limit, fmt) \
    {&kex_msg_rec_##sym, kex_msg_rec_##sym##_getfn, &kex_msg_limit_##sym, kex_msg_limit_##sym##_getfn},
#include "hal_catalogue.def"
#undef KEX_MSG
#undef KEX_MSG_RL
};

TEST(HalCatalogue, RecordsFollowTheCatalogueRules) {
    ASSERT_EQ(std::size(kRows), 11u);
    size_t limited = 0;
    for (size_t row = 0; row < std::size(kRows); ++row) {
        const kex_msg_rec_st *r = kRows[row].rec;
        SCOPED_TRACE(r->name);
        EXPECT_EQ(kRows[row].getfn(), r);
        // Ids run without gaps from the base: row 0 is 0x0FDD0000 and row 10 is 0x0FDD000A, the id
        // checked by name at the end of this test.
        EXPECT_EQ(r->msg_id, 0x0FDD0000u + row);
        EXPECT_STREQ(r->group, "PLATFORM");
        EXPECT_STREQ(r->facility, row == 10 ? "HAL_COMM_DBG" : "PLAT_FIB_HAL");
        EXPECT_EQ(r->limit, kRows[row].limit);
        EXPECT_EQ(r->reserved0, 0u);
        if (r->limit != nullptr) {
            ++limited;
            EXPECT_EQ(kRows[row].limit_getfn(), r->limit);
            EXPECT_EQ(r->limit->state[0], 0u);
        }
    }
    // Seven of the eleven rows carry a limit, so a message switched between the two macros shows
    // up here.
    EXPECT_EQ(limited, 7u);
    // Rows as listed for the library.
    EXPECT_STREQ(kex_msg_rec_plat_fib_hal_info.name, "INFO");
    EXPECT_EQ(kex_msg_rec_plat_fib_hal_info.severity, 6);
    EXPECT_EQ(kex_msg_rec_plat_fib_hal_err_info_not_sup.limit->limit, 300u);
    EXPECT_EQ(kex_msg_rec_plat_fib_hal_out_of_sync_err.limit->limit, 60u);
    EXPECT_STREQ(kex_msg_rec_plat_fib_hal_err_str.format, "%s: %s (%u)");
    EXPECT_EQ(kex_msg_rec_hal_comm_dbg_err_info_verbose.msg_id, 0x0FDD000Au);
}

// ---- events, descriptors ----

TEST(HalDebugData, EventsAndTraceBufferDescriptors) {
    // The order is the index order of the event array. Other tests rely on it when they set an
    // event by name and then look at its slot: halevents is 0, halerrors 1, engineerrors 2 and
    // engineevents 3.
    const char *names[] = {"halevents",      "halerrors",    "engineerrors",     "engineevents",
                           "fwdwlkonupdate", "fwdwlkonshow", "fwdwlklognomatch", "fwdwlkfilter",
                           "attribbuf",      "showdetailed", "excptrace",        "timing",
                           "assert"};
    // Indexes of the events with a one-byte value: fwdwlkonupdate, fwdwlkonshow, fwdwlklognomatch,
    // attribbuf, showdetailed and excptrace. The others have a value size of 8.
    const std::set<int> flags = {4, 5, 6, 8, 9, 10};
    ASSERT_EQ(fib_hal_dbg_evts, fib_hal_dbg_evts_array);  // set by the library's constructor
    EXPECT_GE(plat::testing::libc_globals_init_calls(), 1u);
    for (uint32_t i = 0; i < FIB_HAL_DBG_EVENTS; ++i) {
        const debug_event_st &e = fib_hal_dbg_evts_array[i];
        EXPECT_STREQ(e.name, names[i]);
        EXPECT_EQ(e.index, i);
        EXPECT_EQ(e.kind, 2u);  // the word at 56
        EXPECT_EQ(e.value_size, flags.count(static_cast<int>(i)) ? 1u : 8u);
        // The events form a chain in array order that ends with null at the last one.
        EXPECT_EQ(e.next, i + 1 < FIB_HAL_DBG_EVENTS ? &fib_hal_dbg_evts_array[i + 1] : nullptr);
    }
    for (const fib_hal_ringlog_marker_st *m : {&ed_dummy_libfwdhalbase, &ed_dummy_libfwdhaldbg}) {
        ASSERT_NE(m->table, nullptr);
        EXPECT_EQ(m->count, 25u);
        EXPECT_EQ(m->record_size, 80u);
        EXPECT_STREQ(m->table[0].component, m->component);
        EXPECT_EQ(m->table[0].count, 25u);
        EXPECT_STREQ(m->table[0].buffer_name, "IPv4->err");
        EXPECT_STREQ(m->table[14].buffer_name, "fwdwlk->int");
        EXPECT_STREQ(m->table[24].buffer_name, "alltraces");
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(m->table[i].entries, 1000u);
            // Only the first of the 25 entries names the component, and by the same pointer as the
            // marker; the rest hold null.
            EXPECT_EQ(m->table[i].component, i == 0 ? m->component : nullptr);
        }
    }
    EXPECT_STREQ(ed_dummy_libfwdhalbase.component, "libfwdhalbase");
    EXPECT_STREQ(ed_perf_dummy_libfwdhaldbg.component, "libfwdhaldbg");
}

// ---- start-up ----

TEST(HalDebugInit, FailuresAreRaisedThenTheRootIsRegisteredOnce) {
    // The failing starts come before the good one because a start that has succeeded makes no
    // further registration, as the last two checks show.
    plat::testing::reset();
    EXPECT_EQ(fib_hal_debug_init(nullptr), 22u);
    struct Step {
        const char *service;
        int nth;
        zerkno status;
        zerkno want;
        const char *text;
    };
    // The messages print the status in decimal: 0x1234 appears as 4660 and 0x5600 as 22016. The
    // number after the service name picks which call fails, so debug_init_event succeeds three
    // times before its failure.
    const Step steps[] = {
        {"calloc_named", 1, 12, 12, "FIB HAL Dbg-init: Memory allocation failed 12"},
        {"debug_init_event", 4, 0x1234, 0x1234, "FIB HAL Dbg-init: debug init failed 4660"},
        {"debug_register", 1, 0x5600, 0x5600, "FIB HAL Dbg-init: debug tuple registration failed 22016"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.service);
        // Resetting per step drops the previous step's armed failure and its message, so the count
        // of one below belongs to this step alone.
        plat::testing::reset();
        plat::testing::fail_call(s.service, s.nth, s.status);
        EXPECT_EQ(fib_hal_debug_init(&g_event_manager), s.want);
        const auto msgs = plat::testing::catalogue_messages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].record, &kex_msg_rec_hal_comm_dbg_err_info_verbose);
        EXPECT_EQ(msgs[0].text, s.text);
    }
    plat::testing::reset();
    // A failing dll hook is not fatal: start-up still returns 0 and registers the root, and the
    // failure shows only as a line on halerrors.
    plat::testing::fail_call("debug_dll_hook", 1, 0x77);
    EXPECT_EQ(fib_hal_debug_init(&g_event_manager), 0u);
    const auto regs = plat::testing::debug_registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].root, "/debug/dyxplat/hal/");
    EXPECT_EQ(regs[0].array, fib_hal_dbg_evts_array);
    EXPECT_EQ(regs[0].event_manager, &g_event_manager);
    EXPECT_EQ(plat::testing::debug_events_evh_calls(), 1u);
    bool hook_line = false;
    for (const auto &l : plat::testing::debug_lines()) {
        // This line prints the code in hexadecimal, so 0x77 reads as 77, unlike the decimal
        // numbers in the messages above.
        hook_line = hook_line || (l.event_name == "halerrors" &&
                                  l.text.find("Debug dll hook fail,rc=77") != std::string::npos);
    }
    EXPECT_TRUE(hook_line);
    EXPECT_EQ(fib_hal_debug_init(&g_event_manager), 0u);
    EXPECT_EQ(plat::testing::debug_registrations().size(), 1u);
}

// ---- debug strings ----

class HalDebugStrings : public ::testing::Test {
protected:
    // Start-up has to come before the reset. When an earlier test has already started the library,
    // the call here registers nothing new, so a plain reset would leave the events without their
    // registration.
    void SetUp() override {
        ASSERT_EQ(fib_hal_debug_init(&g_event_manager), 0u);
        reset_keeping_registrations();
        ASSERT_TRUE(plat::testing::acl_define(false, "v4list", {"10.0.0.0/8"}));
        ASSERT_TRUE(plat::testing::acl_define(true, "v6list", {"2001:db8::/32"}));
        installed().clear();
        install_rc() = 0;
    }
    // Filters hang on the process-wide event array, so one left set would decide what later tests
    // print.
    void TearDown() override {
        for (const char *e : {"halevents", "halerrors", "engineevents", "assert"}) {
            debug_set_string(e, nullptr);
        }
    }
    // The recorded filters and the return code live in function statics because the library takes
    // a plain function pointer, which can't carry a fixture object with it.
    static std::vector<const fib_hal_fwdwlk_filter_st *> &installed() {
        static std::vector<const fib_hal_fwdwlk_filter_st *> v;
        return v;
    }
    static zerkno &install_rc() {
        static zerkno rc = 0;
        return rc;
    }
    // Stores the pointer and not a copy, so a test can look later at the very object the library
    // handed over. The call is recorded before the code is returned, so a refused install is
    // counted too.
    static zerkno installer(const fib_hal_fwdwlk_filter_st *f) {
        installed().push_back(f);
        return install_rc();
    }
    // Whether a line of the event with this context is printed.
    static bool prints(const fib_hal_trace_ctx_st *ctx) {
        // Counts lines before and after the call, because each call writes the same text and a
        // search couldn't tell a new line from an old one.
        const size_t before = plat::testing::debug_lines().size();
        dbgout(&fib_hal_dbg_evts_array[0], ctx, 0, "line");
        return plat::testing::debug_lines().size() > before;
    }
};

// A trace filter has up to seven fields split by '#': thread, protocol, table, object type, level,
// access list and value. Numbers may be decimal or 0x hexadecimal and an empty field sets no
// condition. The cases sit on the edges: thread 5 passes and 6 fails, table 0xFFFF passes and
// 65536 fails, object 153 passes and 154 fails, level 2 passes and 3 fails.
TEST_F(HalDebugStrings, TraceFilterGrammar) {
    const std::string long_acl(65, 'a');
    struct Case {
        std::string text;
        zerkno want;
    };
    const Case cases[] = {
        {"", 0},
        {"######", 0},
        {"5", 0},
        {"1#0#10#110#1##7", 0},
        {"0x2#04#0xFFFF#153#2#v4list#4294967295", 0},
        {"#1####v6list", 0},
        {"1#12", 22},  // protocol index out of range
        {"6", 22},
        {"1#2#3#4#1#v4list#8#", 22},  // eight fields
        {"abc", 22},
        {"1x", 22},
        {"-1", 22},
        {" 1", 22},
        {"0x", 22},
        {"00000000000000001", 22},  // a field too long
        {"##65536", 22},
        {"###154", 22},
        {"####3", 22},
        {"######4294967296", 22},
        {"#0####nosuch", 22},
        {"#1####v4list", 22},  // an IPv4 list named for IPv6
        {"#0####" + long_acl, 22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // The filter is cleared first, so a reference found after the set can only come from this
        // text. An empty string counts as a filter and leaves a reference; only a null string
        // removes it.
        debug_set_string("halevents", nullptr);
        EXPECT_EQ(debug_set_string("halevents", c.text.c_str()), c.want);
        EXPECT_EQ(debug_get_app_reference(&fib_hal_dbg_evts_array[0]) != nullptr, c.want == 0);
    }
    // Flag events are not strings: nothing to set.
    EXPECT_EQ(debug_set_string("attribbuf", "1"), 2u);
}

// A line prints when each field set in the filter agrees with the context. The context has its own
// unspecified values, thread 5, protocol 4, table 0xFFFF, object 153, level 0 and value
// 0xFFFFFFFF, and these agree with any filter.
TEST_F(HalDebugStrings, TraceFilterTruthTable) {
    const fib_hal_prefix_st in_v4 = prefix(12, "10.1.0.0", 16);
    const fib_hal_prefix_st out_v4 = prefix(12, "11.0.0.0", 8);
    const fib_hal_prefix_st in_v6 = prefix(19, "2001:db8:1::", 48);
    // The parameters take the table before the object type while the struct holds the object type
    // first; the initialiser below swaps them, so keep both orders in step.
    auto ctx = [](uint32_t thread, uint32_t proto, uint32_t table, uint32_t obj, uint32_t level,
                  uint32_t value, const fib_hal_prefix_st *p) {
        return fib_hal_trace_ctx_st{thread, proto, obj, table, p, level, value};
    };
    // As a context value this matches whatever value the filter names: with "######7" a context
    // value of 8 is dropped but this one prints.
    const uint32_t any = 0xFFFFFFFF;
    struct Case {
        const char *filter;
        fib_hal_trace_ctx_st ctx;
        bool printed;
    };
    // For "##100#110#1", table 100, object 110 and level 1 print, while table 200, object 111 or
    // level 2 each stop the line. A filter value of 0 sets no condition, so "######0" prints a
    // context value of 8. An access list needs a prefix to test, so a context without one is not
    // printed.
    const Case cases[] = {
        {"", ctx(2, 0, 7, 110, 2, 5, nullptr), true},
        {"2#0", ctx(2, 0, 7, 110, 0, any, nullptr), true},
        {"2#0", ctx(3, 0, 7, 110, 0, any, nullptr), false},
        {"2#0", ctx(5, 4, 7, 110, 0, any, nullptr), true},
        {"2#0", ctx(2, 1, 7, 110, 0, any, nullptr), false},
        {"##100#110#1", ctx(5, 4, 100, 110, 1, any, nullptr), true},
        {"##100#110#1", ctx(5, 4, 200, 110, 1, any, nullptr), false},
        {"##100#110#1", ctx(5, 4, 0xFFFF, 153, 0, any, nullptr), true},
        {"##100#110#1", ctx(5, 4, 100, 111, 1, any, nullptr), false},
        {"##100#110#1", ctx(5, 4, 100, 110, 2, any, nullptr), false},
        {"######7", ctx(5, 4, 1, 1, 0, 7, nullptr), true},
        {"######7", ctx(5, 4, 1, 1, 0, 8, nullptr), false},
        {"######7", ctx(5, 4, 1, 1, 0, any, nullptr), true},
        {"######0", ctx(5, 4, 1, 1, 0, 8, nullptr), true},
        {"#0####v4list", ctx(5, 0, 1, 1, 0, any, &in_v4), true},
        {"#0####v4list", ctx(5, 0, 1, 1, 0, any, &out_v4), false},
        {"#0####v4list", ctx(5, 0, 1, 1, 0, any, nullptr), false},
        {"#1####v6list", ctx(5, 1, 1, 1, 0, any, &in_v6), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "\"" << c.filter << "\" thread " << c.ctx.thread << " proto " << c.ctx.proto
                     << " table " << c.ctx.table_id << " obj " << c.ctx.obj_type << " level " << c.ctx.level
                     << " value " << c.ctx.value);
        ASSERT_EQ(debug_set_string("halevents", c.filter), 0u);
        EXPECT_EQ(prints(&c.ctx), c.printed);
    }
    // No context: printed. A thread whose traces are all enabled: printed.
    ASSERT_EQ(debug_set_string("halevents", "3"), 0u);
    EXPECT_TRUE(prints(nullptr));
    const fib_hal_trace_ctx_st other = ctx(2, 4, 1, 1, 0, any, nullptr);
    EXPECT_FALSE(prints(&other));
    uint32_t *auto_enable = fib_hal_get_event_trace_auto_enable_buffer();
    // The role reads as 0 until the thread has been given one, so it is assigned on demand. The
    // buffer is indexed by the role of the calling thread, not by the thread number inside the
    // context.
    const uint32_t me = fib_hal_get_tid() != 0 ? fib_hal_get_tid() : fib_hal_set_tid();
    auto_enable[me] = 1;
    EXPECT_TRUE(prints(&other));
    // Switched off again so that the last check can pass only because the filter is gone.
    auto_enable[me] = 0;
    // Cleared: the filter is gone and every line prints again.
    ASSERT_EQ(debug_set_string("halevents", nullptr), 0u);
    EXPECT_EQ(debug_get_app_reference(&fib_hal_dbg_evts_array[0]), nullptr);
    EXPECT_TRUE(prints(&other));
}

TEST_F(HalDebugStrings, ReplacedAndClearedFiltersStayReadable) {
    ASSERT_EQ(debug_set_string("halerrors", "2#0#100#110#1"), 0u);
    const void *old = debug_get_app_reference(&fib_hal_dbg_evts_array[1]);
    ASSERT_NE(old, nullptr);
    // Copies the filter's 24 bytes while it is in force. The same address is read again after the
    // replacement, so the library has to keep the old block allocated and unchanged.
    std::vector<uint8_t> snapshot(static_cast<const uint8_t *>(old), static_cast<const uint8_t *>(old) + 24);
    ASSERT_EQ(debug_set_string("halerrors", "3"), 0u);
    const void *second = debug_get_app_reference(&fib_hal_dbg_evts_array[1]);
    // A check that fetched the old filter before the change may still be reading it.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t *>(old), static_cast<const uint8_t *>(old) + 24),
              snapshot);
    std::vector<uint8_t> snapshot2(static_cast<const uint8_t *>(second),
                                   static_cast<const uint8_t *>(second) + 24);
    ASSERT_EQ(debug_set_string("halerrors", nullptr), 0u);
    EXPECT_EQ(
        std::vector<uint8_t>(static_cast<const uint8_t *>(second), static_cast<const uint8_t *>(second) + 24),
        snapshot2);

    ASSERT_EQ(fib_hal_fwdwlk_install_func_init(installer), 0u);
    ASSERT_EQ(debug_set_string("fwdwlkfilter", "#1#100"), 0u);
    ASSERT_EQ(debug_set_string("fwdwlkfilter", "#2#200"), 0u);
    ASSERT_EQ(installed().size(), 2u);
    // installed() holds the library's own pointers, so this reads the first filter after the
    // second has replaced it.
    EXPECT_EQ(installed()[0]->proto, 1u);  // the engine may still walk with the first
    EXPECT_EQ(installed()[0]->table_id, 100u);
    ASSERT_EQ(debug_set_string("fwdwlkfilter", nullptr), 0u);
    ASSERT_EQ(installed().size(), 3u);
    EXPECT_EQ(installed()[1]->proto, 2u);
    const fib_hal_fwdwlk_filter_st zero{};
    // Clearing calls the installer a third time, with a filter of all zero bytes and not with
    // null.
    EXPECT_EQ(std::memcmp(installed()[2], &zero, sizeof zero), 0);
}

// The fields are an unused first one, protocol, table, access list, three 32-bit numbers, three
// 64-bit numbers and two more 32-bit numbers, twelve in all. A parsed filter goes straight to the
// installer, so the test judges the parser by what the installer receives.
TEST_F(HalDebugStrings, ForwardWalkFilterGrammar) {
    EXPECT_EQ(fib_hal_fwdwlk_install_func_init(nullptr), 22u);
    // Cleared by hand because an earlier test may have left an installer in place, and the next
    // check needs none.
    fib_hal_fwdwlk_install_flt_func = nullptr;
    EXPECT_EQ(debug_set_string("fwdwlkfilter", "#1"), 22u);  // no installer yet
    ASSERT_EQ(fib_hal_fwdwlk_install_func_init(installer), 0u);
    EXPECT_EQ(fib_hal_fwdwlk_install_flt_func, &installer);
    struct Case {
        std::string text;
        zerkno want;
    };
    // The seventeen digits in one of the 64-bit cases are hexadecimal, four bits each, which makes
    // 68 bits and overflows. Twelve separators with nothing between them are accepted, while a
    // thirteenth field with a number in it is refused.
    const Case cases[] = {
        {"", 0},
        {"############", 0},
        {"#1#100#v6list#1#2#3#ff#0x10#123456789abcdef0#4#5", 0},
        {"#0##v4list", 0},
        {"#5", 22},
        {"#0#65536", 22},
        {"#0##nosuch", 22},
        {"#1##v4list", 22},
        {"#0#0##1#2#3#1#2#3#4#5#6", 22},          // thirteen fields
        {"#0#0##1#2#3#1234567890123456789", 22},  // a u64 field of 19 characters
        {"#0#0##1#2#3#12345678901234567", 22},    // more than 64 bits
        {"#0#0##1#2#3#xyz", 22},
        {"#0#0##1#2#3#0x", 22},
        {"#0#0#x", 22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        installed().clear();
        EXPECT_EQ(debug_set_string("fwdwlkfilter", c.text.c_str()), c.want);
        // Text that fails to parse must not reach the installer, so the count stays at 0 for each
        // refused case.
        EXPECT_EQ(installed().size(), c.want == 0 ? 1u : 0u);
    }
    installed().clear();
    ASSERT_EQ(debug_set_string("fwdwlkfilter", "#1#100#v6list#1#2#3#ff#0x10#123456789abcdef0#4#5"), 0u);
    ASSERT_EQ(installed().size(), 1u);
    const fib_hal_fwdwlk_filter_st *f = installed()[0];
    EXPECT_EQ(f->proto, 1u);
    EXPECT_EQ(f->table_id, 100u);
    EXPECT_NE(f->acl, nullptr);
    EXPECT_EQ(f->u32_values[0], 1u);
    EXPECT_EQ(f->u32_values[1], 2u);
    EXPECT_EQ(f->u32_values[2], 3u);
    // The 64-bit fields are hexadecimal with or without a prefix: "ff" gives 255 and "0x10" gives
    // 16.
    EXPECT_EQ(f->u64_values[0], 0xFFu);
    EXPECT_EQ(f->u64_values[1], 0x10u);
    EXPECT_EQ(f->u64_values[2], 0x123456789abcdef0u);
    EXPECT_EQ(f->u32_values[3], 4u);
    EXPECT_EQ(f->u32_values[4], 5u);
    installed().clear();
    ASSERT_EQ(debug_set_string("fwdwlkfilter", ""), 0u);
    // An empty string installs a filter whose unset fields read protocol 4, table 0xFFFF and no
    // list. That differs from a null string, which installs zeros.
    EXPECT_EQ(installed()[0]->proto, 4u);
    EXPECT_EQ(installed()[0]->table_id, 0xFFFFu);
    EXPECT_EQ(installed()[0]->acl, nullptr);
    // The installer's own status comes back unchanged to whoever set the string.
    install_rc() = 0x99;
    EXPECT_EQ(debug_set_string("fwdwlkfilter", "#2"), 0x99u);
}

TEST_F(HalDebugStrings, TimingTakesANumber) {
    ASSERT_EQ(debug_set_string("timing", "17"), 0u);
    EXPECT_EQ(*debug_fib_hal_event_get_timingcfgptr(), 17u);
    // A number that doesn't parse leaves the earlier setting of 17 in place.
    EXPECT_EQ(debug_set_string("timing", "x"), 22u);
    EXPECT_EQ(*debug_fib_hal_event_get_timingcfgptr(), 17u);
}

// Traces check filters on several threads while the operator replaces and clears them.
TEST_F(HalDebugStrings, ChecksRaceReplacementsAndClears) {
    // Static so that the lambda below can use it without a capture; a lambda with captures doesn't
    // convert to the function pointer the library takes.
    static std::atomic<const fib_hal_fwdwlk_filter_st *> walking{nullptr};
    ASSERT_EQ(fib_hal_fwdwlk_install_func_init([](const fib_hal_fwdwlk_filter_st *f) -> zerkno {
                  walking.store(f);
                  return 0;
              }),
              0u);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::vector<std::thread> threads;
    const fib_hal_prefix_st p = prefix(12, "10.1.0.0", 16);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The initialiser follows the struct's order, so 110 is the object type and 7 the
            // table, which the filters below write as "7#110". The four threads use context
            // threads 2, 3, 4 and 2.
            const fib_hal_trace_ctx_st c{static_cast<uint32_t>(2 + t % 3), 0, 110, 7, &p, 1, 0xFFFFFFFF};
            uint64_t sum = 0;
            while (!stop.load()) {
                dbgout(&fib_hal_dbg_evts_array[2 + t % 2], &c, 0, "trace %d", t);
                // The pointer may belong to a filter that has since been replaced or cleared;
                // reading through it is the point of the test.
                if (const fib_hal_fwdwlk_filter_st *f = walking.load(); f != nullptr) {
                    sum += f->proto + f->table_id;
                }
                reads.fetch_add(1);
            }
            // An unsigned sum meets this whatever was read; using it keeps the compiler from
            // dropping the reads as dead code.
            EXPECT_GE(sum, 0u);
        });
    }
    const char *filters[] = {"2#0#7#110#2#v4list", "", "3", "#0####v4list", "5#4#0xFFFF#153#2"};
    for (int i = 0; i < 3000; ++i) {
        // Rounds alternate between two events while the text repeats every five, so both events
        // meet each text: filter 0 goes to engineerrors in round 0 and to engineevents in round 5.
        // Every seventh round clears instead, beginning with round 6.
        const char *event = i % 2 == 0 ? "engineerrors" : "engineevents";
        if (i % 7 == 6) {
            debug_set_string(event, nullptr);
            debug_set_string("fwdwlkfilter", nullptr);
        } else {
            EXPECT_EQ(debug_set_string(event, filters[i % 5]), 0u);
            EXPECT_EQ(debug_set_string("fwdwlkfilter", i % 3 == 0 ? "#0#7#v4list" : "#1"), 0u);
        }
    }
    stop.store(true);
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_GT(reads.load(), 0u);
    // TearDown doesn't clear engineerrors or fwdwlkfilter, so this test clears what it set, after
    // the readers have ended.
    debug_set_string("engineerrors", nullptr);
    debug_set_string("engineevents", nullptr);
    debug_set_string("fwdwlkfilter", nullptr);
}

// ---- thread roles ----

// Roles are kept for the life of a process: each case runs in a fresh one.
class HalThreadRoles : public ::testing::Test {
protected:
    // The threadsafe style runs the test binary again for each death test, so the child starts
    // with no roles given out.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Threads stay alive until the end of a case, so that no two of them share a thread handle.
struct RoleThreads {
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    // Starts a thread and returns the role it was given. The thread writes to a local of this
    // call, which holds because the call doesn't return until the write is seen; after that the
    // thread touches only the release flag.
    uint32_t start(const std::string &name) {
        std::atomic<uint32_t> role{0};
        threads.emplace_back([&, name] {
            plat::testing::fwdaccess_set_thread_name(name);
            const uint32_t r = fib_hal_set_tid();
            // A recognised thread is known by its handle from now on.
            const bool same = fib_hal_get_tid() == r && (r == 5 || fib_hal_findtid() == r);
            // Reports 99 when the lookups disagree with the role just set, which no caller
            // expects. Role 5, an unrecognised thread, is excused from the lookup by handle.
            role.store(same ? r : 99);
            while (!release.load()) {
                std::this_thread::yield();
            }
        });
        // Waiting here starts the threads strictly one after another, so the roles are handed out
        // in a known order.
        while (role.load() == 0) {
            std::this_thread::yield();
        }
        return role.load();
    }
    ~RoleThreads() {
        // The threads spin until this flag is set, so it must come before the joins or they would
        // never return.
        release.store(true);
        for (auto &t : threads) {
            t.join();
        }
    }
};

// Runs in the child process and returns a verdict, as its caller turns the result into an exit
// code. Named threads get 4, 2 and 3, the first unnamed one takes the free main role 1, and the
// worker finds nothing left and gets 5.
bool named_then_unnamed() {
    plat::testing::reset();
    uint32_t r[5];
    {
        RoleThreads t;
        r[0] = t.start("fib_frr");
        r[1] = t.start("fib_ipv4");
        r[2] = t.start("fib_ipv6");
        r[3] = t.start("");        // unnamed: main while it is free
        r[4] = t.start("worker");  // FRR is named already: not recognised
    }
    if (!(r[0] == 4 && r[1] == 2 && r[2] == 3 && r[3] == 1 && r[4] == 5)) {
        std::fprintf(stderr, "roles %u %u %u %u %u\n", r[0], r[1], r[2], r[3], r[4]);
        return false;
    }
    const auto logs = plat::testing::syslog_lines();
    // Exactly one error line is expected, for the worker; priority 3 is LOG_ERR in syslog.
    return logs.size() == 1 && logs[0].priority == 3 &&
           logs[0].text.find("Failed to get correct thread Id") != std::string::npos;
}

TEST_F(HalThreadRoles, NamedThenUnnamedThreads) {
    EXPECT_EXIT(std::exit(named_then_unnamed() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// With no thread named beforehand, both the main and the FRR role are open. However the calls
// interleave, one thread must get 1, one must get 4 and the other six must get 5.
TEST_F(HalThreadRoles, UnnamedThreadsRaceForMainAndFrr) {
    EXPECT_EXIT(
        {
            std::atomic<int> ready{0};
            std::vector<uint32_t> roles(8);
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i) {
                threads.emplace_back([&, i] {
                    ready.fetch_add(1);
                    // Each thread spins until all eight have arrived, so that the lookups overlap
                    // as far as possible.
                    while (ready.load() < 8) {
                    }
                    roles[i] = fib_hal_findtid();
                });
            }
            for (auto &t : threads) {
                t.join();
            }
            std::multiset<uint32_t> got(roles.begin(), roles.end());
            const bool ok = got.count(1) == 1 && got.count(4) == 1 && got.count(5) == 6;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The debug call comes first in the fresh process, so it meets a thread without a role. It reports
// 2, yet the role kept for the thread is 1.
TEST_F(HalThreadRoles, DebugTidReportsMainAsIpv4) {
    EXPECT_EXIT(
        {
            const bool ok = fib_hal_debug_gettid() == 2 && fib_hal_get_tid() == 1;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- prefixes ----

TEST(HalPrefix, Text) {
    fib_hal_prefix_st mpls{};
    mpls.protocol = 13;
    // The label sits above the low twelve bits: 0x00064800 shifted right by 12 is 0x64, or 100.
    // The 0x800 bit just below it is set, and the text reads 100:1. The word is copied in host
    // byte order.
    const uint32_t label = 0x00064800;
    std::memcpy(mpls.address, &label, 4);
    char buf[64];
    EXPECT_STREQ(fib_hal_prfx_2_str(&mpls, buf, sizeof buf), "label:eos=100:1");
    mpls.protocol = 35;
    EXPECT_STREQ(fib_hal_prfx_2_str(&mpls, buf, sizeof buf), "label:eos=100:1");
    const fib_hal_prefix_st v4 = prefix(12, "10.1.2.0", 24);
    EXPECT_STREQ(fib_hal_prfx_2_str(&v4, buf, sizeof buf), "10.1.2.0/24");
    const fib_hal_prefix_st v6 = prefix(19, "2001:db8::", 32);
    EXPECT_STREQ(fib_hal_prfx_2_str(&v6, buf, sizeof buf), "2001:db8::/32");
    const fib_hal_prefix_st v6b = prefix(32, "::1", 128);
    EXPECT_STREQ(fib_hal_prfx_2_str(&v6b, buf, sizeof buf), "::1/128");
    // Six bytes hold five characters and the terminator, so the text is cut short and still ends
    // properly.
    EXPECT_STREQ(fib_hal_prfx_2_str(&v4, buf, 6), "10.1.");
    EXPECT_STREQ(fib_hal_prfx_2_str(nullptr, buf, sizeof buf), "");
    EXPECT_EQ(fib_hal_prfx_2_str(&v4, nullptr, 10), nullptr);
}

// The match returns 1 or 0. Without an access list everything matches, even a null prefix; with a
// list, a null prefix does not.
TEST(HalPrefix, ForwardWalkMatch) {
    ASSERT_TRUE(plat::testing::acl_define(false, "walk4", {"192.168.0.0/16"}));
    ASSERT_TRUE(plat::testing::acl_define(true, "walk6", {"fd00::/8"}));
    const acl_list_st *v4 = ipv4_acl_get_by_name("walk4");
    const acl_list_st *v6 = ipv6_acl_get_by_name("walk6");
    const fib_hal_prefix_st in4 = prefix(12, "192.168.3.0", 24);
    const fib_hal_prefix_st out4 = prefix(12, "192.169.0.0", 24);
    const fib_hal_prefix_st short4 = prefix(12, "192.168.0.0", 8);
    const fib_hal_prefix_st in6 = prefix(19, "fd12::", 64);
    EXPECT_EQ(fib_hal_fwdwlk_pfxmatch(nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(fib_hal_fwdwlk_pfxmatch(&out4, nullptr, nullptr, 0), 1);
    EXPECT_EQ(fib_hal_fwdwlk_pfxmatch(&in4, v4, nullptr, 0), 1);
    EXPECT_EQ(fib_hal_fwdwlk_pfxmatch(&out4, v4, nullptr, 0), 0);
    EXPECT_EQ(fib_hal_fwdwlk_pfxmatch(&short4, v4, nullptr, 0), 0);
    EXPECT_EQ(fib_hal_fwdwlk_pfxmatch(nullptr, v4, nullptr, 0), 0);
    EXPECT_EQ(fib_hal_fwdwlk_pfxmatch(&in6, v6, nullptr, 0), 1);
}

// ---- load hooks ----

// Run by the test below in a process started with NO_DLLMAIN set.
TEST(HalLoad, WithoutDllMainInChild) {
    // In an ordinary run the library has been set up at load, so these checks would fail; they
    // apply only in the child.
    if (std::getenv("NO_DLLMAIN") == nullptr) {
        GTEST_SKIP() << "runs in the child of WithoutDllMainNothingIsSetUp";
    }
    EXPECT_EQ(fib_hal_dbg_evts, nullptr);
    EXPECT_EQ(plat::testing::libc_globals_init_calls(), 0u);
    zerkno code = 0;
    fib_hal_print_to_shbuf(nullptr, "x", 4, &code);  // would print on halerrors
    EXPECT_EQ(code, 22u);
    EXPECT_TRUE(plat::testing::debug_lines().empty());
}

// The variable has to be in the environment before the library loads, so setting it in this
// process would come too late. A new process is spawned with it.
TEST(HalLoad, WithoutDllMainNothingIsSetUp) {
    // Keeps a child from spawning another child if it ever runs this test.
    if (std::getenv("NO_DLLMAIN") != nullptr) {
        GTEST_SKIP();
    }
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.emplace_back("NO_DLLMAIN=1");
    std::vector<char *> envp;
    // Pointers are taken only once the list of strings is complete, since a later insertion could
    // move the strings and leave the pointers dangling.
    for (auto &s : env) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=HalLoad.WithoutDllMainInChild";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // An exit code of 0 says the child's checks passed, as GoogleTest's usual main returns nonzero
    // when a test fails.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fib_hal_dbg_evts, fib_hal_dbg_evts_array);
}

}  // namespace
