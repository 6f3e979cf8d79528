/*
 * Tests the bounded formatter and the reporter behind fib_assert_do and fib_assert_compat: the
 * text it builds, the catalogue record it picks and when it ends the process. A report comes out
 * in two places that plat::testing captures, catalogue_messages() for the raised message and
 * syslog_lines() for the full text. The Reporter fixture clears those captures and the hooks,
 * while call-site counters are statics that belong to the tests. fib_multi_line_print, which
 * splits long text into pieces, is also called directly.
 */
#include "fib_assert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fib_catalogue.h"
#include "plat/testing.h"

namespace {

using plat::testing::catalogue_messages;
using plat::testing::syslog_lines;

// Gives a test empty captures and no hooks. Call-site counters are not reset, so a test that needs
// a fresh count declares its own static counter.
class Reporter : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        *fib_assert_lib_get_hooks() = {};
    }
    void TearDown() override { *fib_assert_lib_get_hooks() = {}; }
};

// A result equal to size means the text was cut: size 7 holds abcdef and returns 6, while size 6
// also returns 6 but stores only abcde, because one byte goes to the terminator.
TEST(BoundedFormat, SaturatesAndChains) {
    struct Case {
        size_t size;
        const char *text;
        size_t result;
        const char *stored;
    };
    const Case cases[] = {
        {4, "abcdef", 4, "abc"}, {7, "abcdef", 6, "abcdef"}, {6, "abcdef", 6, "abcde"}, {1, "abcdef", 1, ""},
        {8, "", 0, ""},
    };
    for (const Case &c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(fib_snprintf(buf, c.size, "%s", c.text), c.result) << c.size << " " << c.text;
        EXPECT_STREQ(buf, c.stored);
    }

    char untouched[4] = {'q', 'q', 'q', '\0'};
    EXPECT_EQ(fib_snprintf(untouched, 0, "%s", "abc"), 0u);
    EXPECT_STREQ(untouched, "qqq");

    // A chain advances by each result; once full, every further append writes nothing.
    char buf[10];
    char *p = buf;
    size_t left = sizeof buf;
    // With 10 bytes the results are 4, 4, 2 and 0: the third piece finds 2 bytes left and stores
    // just i and the terminator, after which left is 0 and p stands one past the end.
    for (const char *piece : {"abcd", "efgh", "ijkl", "mnop"}) {
        const size_t n = fib_snprintf(p, left, "%s", piece);
        p += n;
        left -= n;
    }
    EXPECT_EQ(left, 0u);
    EXPECT_STREQ(buf, "abcdefghi");
}

TEST(BoundedFormat, OutputErrorLeavesEmptyString) {
    char buf[8] = "xxxxxxx";
    // A wide character that cannot be converted makes the formatter fail.
    EXPECT_EQ(fib_snprintf(buf, sizeof buf, "%lc", static_cast<wint_t>(0xd800)), 0u);
    EXPECT_STREQ(buf, "");
}

// Each call of report() below is one call site: it owns one counter.
void report_from_one_site(char *path, const char *format, const char *arg) {
    static uint8_t counter;
    fib_assert_do(path, "site_fn", 42, nullptr, &counter, 0, format, arg);
}

TEST_F(Reporter, FirstThreeReportsArePlainThenRateLimited) {
    // A writable array, because fib_assert_do shortens the path in place.
    char path[] = "fib/common/src/fib_db_cl.c";
    for (int i = 0; i < 5; ++i) {
        report_from_one_site(path, "bad %s", "thing");
    }
    const auto msgs = catalogue_messages();
    ASSERT_EQ(msgs.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(msgs[i].record, i < 3 ? kex_msg_rec_fib_assert_getfn() : kex_msg_rec_fib_assert_rl_getfn())
            << i;
        EXPECT_EQ(msgs[i].severity, 3);
    }
    // The report has 53 characters and the catalogue message keeps the first 49, so it loses the
    // closing stars and the newline; the log has the whole text.
    const std::string report = "db cl 42 bad thing *** ASSERT: f(site_fn) l(42)  ***\n";
    EXPECT_EQ(msgs[0].text, "FIB internal inconsistency detected: " + report.substr(0, 49) +
                                " <<<more info in 'show logging'>>>");
    const auto log = syslog_lines();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].priority, 3);
    EXPECT_EQ(log[0].text, "db cl 42 bad thing *** ASSERT: f(site_fn) l(42)  ***\n");
}

// Without a counter the first report already uses the rate-limited record. With function and
// expression both null, the ASSERT part is absent as well.
TEST_F(Reporter, NoCounterMeansRateLimitedFromTheFirstReport) {
    char path[] = "x/fib_ipv4_ops.src";
    fib_assert_do(path, nullptr, 7, nullptr, nullptr, 0, "%s", "oops");
    const auto msgs = catalogue_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].record, kex_msg_rec_fib_assert_rl_getfn());
    EXPECT_EQ(syslog_lines().at(0).text, "ipv4 ops 7 oops");
}

// The shortened name is what follows the last slash, without a leading fib_, cut at the first dot
// and with underscores turned into spaces. A path with no slash is left as it is, which is why a
// second report changes nothing more.
TEST_F(Reporter, PathCopyIsShortenedOnceInPlace) {
    struct Case {
        const char *path;
        const char *shortened;
    };
    const Case cases[] = {
        {"fib/common/src/fib_db_cl", "db cl"},
        {"x/fib_ipv4_ops.src", "ipv4 ops"},
        {"x/ops.v2.src", "ops"},
        {"no_slash_here", "no_slash_here"},
        {"a/b/", ""},
        {"a/fib_", ""},
    };
    for (const Case &c : cases) {
        char path[64];
        std::strcpy(path, c.path);
        fib_assert_do(path, nullptr, 1, nullptr, nullptr, 0, fib_assert_get_no_help_format_str());
        EXPECT_STREQ(path, c.shortened) << c.path;
        fib_assert_do(path, nullptr, 1, nullptr, nullptr, 0, fib_assert_get_no_help_format_str());
        EXPECT_STREQ(path, c.shortened) << "second report, " << c.path;
    }
}

// The ASSERT part appears when a function or an expression is given; f() and l() need the
// function, and the newline comes only with that part. A null expression beside a function leaves
// two spaces before the closing stars.
TEST_F(Reporter, ReportTextForms) {
    struct Case {
        const char *function;
        const char *expr;
        const char *format;
        const char *logged;
    };
    const char *no_help = fib_assert_get_no_help_format_str();
    const Case cases[] = {
        {nullptr, nullptr, no_help, "mod 9"},
        {nullptr, nullptr, "text", "mod 9 text"},
        {nullptr, nullptr, " ", "mod 9  "},  // an equal string is not the no-help format
        {"fn", "a == b", no_help, "mod 9 *** ASSERT: f(fn) l(9) a == b ***\n"},
        {"fn", nullptr, "t", "mod 9 t *** ASSERT: f(fn) l(9)  ***\n"},
        {nullptr, "x > 0", "t", "mod 9 t *** ASSERT: x > 0 ***\n"},
    };
    for (const Case &c : cases) {
        plat::testing::reset();
        char path[] = "mod";
        char format[16];
        const char *fmt = c.format;
        if (fmt != no_help) {
            // The no-help format is recognised by its address. Copying the text to a local array
            // guarantees another address, which a literal would not, since equal literals may be
            // merged.
            std::strcpy(format, c.format);
            fmt = format;
        }
        fib_assert_do(path, c.function, 9, c.expr, nullptr, 0, fmt);
        ASSERT_EQ(syslog_lines().size(), 1u);
        EXPECT_EQ(syslog_lines()[0].text, c.logged);
    }
    EXPECT_EQ(fib_dbg_assert_get_no_help_format_str(), no_help);
}

TEST_F(Reporter, LongReportGoesToTheLogInPiecesAndRaisesOneMessage) {
    const std::string body(700 - 6, 'r');  // "mod 1 " + body = 700 characters
    char path[] = "mod";
    fib_assert_do(path, nullptr, 1, nullptr, nullptr, 0, "%s", body.c_str());
    // 700 characters split as 312 + 312 + 76, while the catalogue message takes the first 49: the
    // 6 of the lead and 43 of the body.
    const auto log = syslog_lines();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].text.size(), 312u);
    EXPECT_EQ(log[1].text.size(), 312u);
    EXPECT_EQ(log[2].text.size(), 76u);
    EXPECT_EQ(log[0].text + log[1].text + log[2].text, "mod 1 " + body);
    const auto msgs = catalogue_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text, "FIB internal inconsistency detected: mod 1 " + body.substr(0, 43) +
                                " <<<more info in 'show logging'>>>");
}

TEST_F(Reporter, ReportLongerThanItsBufferIsCut) {
    const std::string body(5000, 'z');
    char path[] = "mod";
    fib_assert_do(path, nullptr, 1, nullptr, nullptr, 0, "%s", body.c_str());
    std::string logged;
    for (const auto &l : syslog_lines()) {
        logged += l.text;
    }
    // The report buffer of 2048 bytes leaves 2047 characters beside the terminator, lead included.
    EXPECT_EQ(logged.size(), 2047u);
}

// The report yields two messages, context before report, both on plain records because the counter
// is fresh. The separate dump adds a third on the rate-limited context record and does not run
// after_report, so after_calls stays 1.
TEST_F(Reporter, HooksRunAroundTheReport) {
    static int after_calls;
    after_calls = 0;
    auto *hooks = fib_assert_lib_get_hooks();
    hooks->after_report = [] { ++after_calls; };
    hooks->fill_ctx = [](char *buf, size_t size) {
        EXPECT_EQ(size, 2048u);
        std::snprintf(buf, size, "ctx: event 12");
    };
    static uint8_t counter;
    char path[] = "mod";
    fib_assert_do(path, nullptr, 3, nullptr, &counter, 0, "t");
    fib_assert_display_debug_event_ctx();
    EXPECT_EQ(after_calls, 1);
    const auto msgs = catalogue_messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].record, kex_msg_rec_fib_assert_ctx_getfn());  // context first, plain
    EXPECT_EQ(msgs[0].text, "ctx: event 12 <<<more info in 'show logging'>>>");
    EXPECT_EQ(msgs[1].record, kex_msg_rec_fib_assert_getfn());
    EXPECT_EQ(msgs[2].record, kex_msg_rec_fib_assert_ctx_rl_getfn());  // the dump alone is rate-limited
    EXPECT_EQ(syslog_lines().at(0).text, "ctx: event 12");
}

// The hook writes nothing, so silence here also depends on the buffer being an empty string when
// the hook receives it.
TEST_F(Reporter, EmptyContextPrintsNothing) {
    fib_assert_lib_get_hooks()->fill_ctx = [](char *, size_t) {};
    fib_assert_display_debug_event_ctx();
    EXPECT_TRUE(catalogue_messages().empty());
    EXPECT_TRUE(syslog_lines().empty());
}

TEST_F(Reporter, ManyReportsWithoutAbortNeverEndTheProcess) {
    static uint8_t counter;
    char path[] = "mod";
    // 300 is more than a uint8_t can hold: a counter that kept rising would wrap at 256 and end at
    // 44, so reports after the wrap would look like first ones.
    for (int i = 0; i < 300; ++i) {
        fib_assert_do(path, "f", 1, nullptr, &counter, 0, "again");
    }
    EXPECT_EQ(counter, 3);
    fib_assert_lib_get_hooks()->should_abort = [] { return 0; };
    fib_assert_do(path, "f", 1, nullptr, &counter, 0, "again");
    EXPECT_EQ(catalogue_messages().size(), 301u);
}

TEST_F(Reporter, ThreadsSharingASiteCountItOnce) {
    // One call site reached by several threads at once: its counter stops at 3, never past it.
    static uint8_t counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            // One path per thread, because the reporter works on it in place.
            char path[] = "mod";
            for (int i = 0; i < 200; ++i) {
                fib_assert_do(path, "f", 1, nullptr, &counter, 0, "again");
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 3);
}

using ReporterDeathTest = Reporter;

// GoogleTest runs suites whose name ends in DeathTest before the others, so the child process
// starts before ThreadsSharingASiteCountItOnce creates threads. FALSE has to appear in the child's
// standard error output.
TEST_F(ReporterDeathTest, AbortFlagEndsTheProcess) {
    char path[] = "x/fib_walk.c";
    EXPECT_DEATH(fib_assert_do(path, "walker", 5, nullptr, nullptr, FIB_ASSERT_FLAG_ABORT,
                               "pl_base list not set on path"),
                 "FALSE");
}

// No abort flag is passed; the hook's non-zero answer alone ends the process.
TEST_F(ReporterDeathTest, ShouldAbortHookEndsTheProcess) {
    fib_assert_lib_get_hooks()->should_abort = [] { return 1; };
    char path[] = "x/fib_walk.c";
    EXPECT_DEATH(fib_assert_do(path, "walker", 5, nullptr, nullptr, 0, "t"), "FALSE");
}

// The compat entry takes a const path and no counter, hence the copy and the rate-limited record.
// The null format adds no text between the line number and the ASSERT part.
TEST_F(Reporter, CompatCopiesThePathAndUsesRateLimitedRecords) {
    const char *const path = "fib/common/src/fib_old_style.c";
    fib_assert_compat(path, "old_fn", 77, "p != NULL", nullptr);
    EXPECT_STREQ(path, "fib/common/src/fib_old_style.c");  // the caller's path is untouched
    const auto msgs = catalogue_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].record, kex_msg_rec_fib_assert_rl_getfn());
    EXPECT_EQ(syslog_lines().at(0).text, "old style 77 *** ASSERT: f(old_fn) l(77) p != NULL ***\n");
}

// The path of 126 characters does not fit the 100-byte copy. Each call then logs two lines, the
// copy error and a report with an empty name, which is why the report begins with a space.
TEST_F(Reporter, CompatReportsAPathThatDoesNotFit) {
    const std::string long_path = "dir/" + std::string(120, 'p') + ".c";
    fib_assert_compat(long_path.c_str(), "f", 3, nullptr, "%s", "detail");
    fib_assert_compat(nullptr, "f", 4, nullptr, "%s", "detail");
    const auto log = syslog_lines();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].text.find("dst_size=100 src="), std::string::npos) << log[0].text;
    EXPECT_NE(log[0].text.find("errno "), std::string::npos);
    EXPECT_EQ(log[1].text, " 3 detail *** ASSERT: f(f) l(3)  ***\n");
    EXPECT_EQ(log[3].text, " 4 detail *** ASSERT: f(f) l(4)  ***\n");
}

// With no print function the pieces go to the target's event: 330 characters become 312 and 18.
TEST_F(Reporter, MultiLinePrintToDebugTarget) {
    fib_dbg_filter_ctx_st filter{};
    fib_dbgout_print_ctx target{fib_dbg_get_evt(2), &filter, 0, "%s"};
    const std::string text(330, 'd');
    fib_multi_line_print(text.c_str(), nullptr, &target);
    const auto lines = plat::testing::debug_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].event_name, "table");
    EXPECT_EQ(lines[0].filter_ctx, &filter);
    EXPECT_EQ(lines[0].text.size(), 312u);
    EXPECT_EQ(lines[1].text.size(), 18u);
    EXPECT_TRUE(syslog_lines().empty());

    plat::testing::reset();
    fib_multi_line_print(
        "", [](const char *) {}, nullptr);  // an empty text is one empty piece
    ASSERT_EQ(syslog_lines().size(), 1u);
    EXPECT_EQ(syslog_lines()[0].text, "");
    // A null text prints nothing even with both outputs given, and a text with neither output is
    // dropped, so the counts below do not change.
    fib_multi_line_print(
        nullptr, [](const char *) {}, &target);
    fib_multi_line_print("lost", nullptr, nullptr);
    EXPECT_EQ(syslog_lines().size(), 1u);
    EXPECT_TRUE(plat::testing::debug_lines().empty());
}

}  // namespace
