/*
 * Exercises the platform library through its public calls: bounded string copies, error texts, the
 * process name, failure injection, captured output and tracebacks. The fixture calls
 * plat::testing::reset() before each test, because names, armed failures and captured lines are
 * state shared by the whole process. Where a test needs such state, it sets it through
 * plat::testing, makes the ordinary platform call and then checks the result or what was captured.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <cstring>
#include <string>

#include "plat/alloc.h"
#include "plat/dbgout.h"
#include "plat/kex_errmsg.h"
#include "plat/pagebay.h"
#include "plat/strsafe.h"
#include "plat/sysmgr.h"
#include "plat/testing.h"
#include "plat/traceback.h"
#include "plat/zerk.h"
#include "plat/zu_syslog.h"
#include "plat/zu_thread.h"

namespace {

class Platform : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
};

TEST_F(Platform, BoundedCopies) {
    struct Case {
        const char *src;
        size_t dst_size;
        size_t count;  // 0: strcpy_s
        int result;
        const char *stored;
    };
    // The rows are the boundaries of a 4-byte destination: "abc" fits with its terminator, "abcd"
    // is one too long and leaves an empty string, a count of 3 cuts "abcdef" to "abc", and a count
    // of 4 no longer fits. A count past the source's end copies just the source.
    const Case cases[] = {
        {"abc", 4, 0, 0, "abc"},     {"abcd", 4, 0, ERANGE, ""},   {nullptr, 4, 0, EINVAL, ""},
        {"abcdef", 4, 3, 0, "abc"},  {"abcdef", 4, 4, ERANGE, ""}, {"ab", 4, 9, 0, "ab"},
        {nullptr, 4, 2, EINVAL, ""},
    };
    for (const Case &c : cases) {
        char dst[8];
        // Filled with 'x' so that an expected empty string proves the call wrote a terminator
        // rather than found one.
        std::memset(dst, 'x', sizeof dst);
        const int r =
            c.count == 0 ? strcpy_s(dst, c.dst_size, c.src) : strncpy_s(dst, c.dst_size, c.src, c.count);
        EXPECT_EQ(r, c.result) << (c.src ? c.src : "(null)") << " " << c.dst_size << " " << c.count;
        EXPECT_STREQ(dst, c.stored);
    }
    EXPECT_EQ(strcpy_s(nullptr, 4, "a"), EINVAL);
    char one[1] = {'x'};
    EXPECT_EQ(strcpy_s(one, 0, "a"), EINVAL);
    EXPECT_EQ(one[0], 'x');  // size 0: nothing written
}

TEST_F(Platform, ErrorTextsAreStable) {
    const char *a = zerk_strerror(0x4ff40200u);
    // Compares pointers, not text: the same code must give the same address, for a known code here
    // and an unknown one below.
    EXPECT_EQ(zerk_strerror(0x4ff40200u), a);
    EXPECT_NE(std::string(a).find("Invalid argument"), std::string::npos);
    const char *made = zerk_strerror(0x12345678u);
    EXPECT_EQ(zerk_strerror(0x12345678u), made);
    EXPECT_STREQ(made, "Unknown error code 0x12345678");
    EXPECT_NE(std::string(zerk_strerror(ERANGE)).find("Numerical result out of range"), std::string::npos);
    EXPECT_STRNE(zerk_strerror(0xcff40800u), zerk_strerror(0x8ff40c00u));
}

// Every status code that a platform header defines (NAME_E_..., ..._ERR_..., ..._ZERK_...) has
// a text of its own: read from the headers themselves, so that a code added later is walked too.
TEST_F(Platform, EveryDefinedCodeHasItsText) {
    std::map<zerkno, std::string> codes;  // code -> its name
    std::string dirs = PLAT_CODE_HEADERS;
    // Splits the colon-separated list. For "a:b" the pieces start at 0 and 2; then at becomes 4,
    // past the size 3, and the loop ends. With no colon left, find gives npos and min cuts it to
    // the size.
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        for (const auto &entry : std::filesystem::directory_iterator(dirs.substr(at, end - at))) {
            if (entry.path().extension() != ".h") continue;
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            text = std::regex_replace(text, std::regex("\\\\\n"), " ");  // join continued lines
            const std::regex define("#define\\s+(\\w*(_E_|ERR_|ZERK_)\\w*)\\s+(0x[0-9a-fA-F]+)u?");
            // Keyed by code, so two names for one value count once, under the name read last, and
            // do not fail the check for shared texts below.
            for (std::sregex_iterator m(text.begin(), text.end(), define), last; m != last; ++m)
                codes[zerkno(std::stoul((*m)[3].str(), nullptr, 16))] = (*m)[1].str();
        }
        at = end + 1;
    }
    EXPECT_GT(codes.size(), 50u);  // the headers were found and read
    std::map<std::string, std::string> texts;  // text -> the first name that gave it
    for (const auto &[code, name] : codes) {
        const std::string text = zerk_strerror(code);
        EXPECT_EQ(text.find("Unknown error code"), std::string::npos) << name << ": " << text;
        const auto [it, fresh] = texts.emplace(text, name);
        EXPECT_TRUE(fresh) << name << " and " << it->second << " share the text " << text;
    }
    EXPECT_NE(std::string(zerk_strerror(PAGEBAY_E_NO_WINDOW)).find("No shared memory window"), std::string::npos);
}

TEST_F(Platform, ProcessNameCanBeSet) {
    char name[256];
    size_t size = sizeof name;
    ASSERT_EQ(sysmgr_get_procname(name, &size), 0u);
    EXPECT_STREQ(name, program_invocation_short_name);

    plat::testing::set_process_name("fib_mgr");
    // size goes in as the buffer's capacity and comes back as the length without the terminator (7
    // for "fib_mgr"), so it is set again before each call.
    size = sizeof name;
    ASSERT_EQ(sysmgr_get_procname(name, &size), 0u);
    EXPECT_STREQ(name, "fib_mgr");
    EXPECT_EQ(size, 7u);

    // Four bytes hold three characters and the terminator, so the cut name is "fib", reported with
    // ERANGE.
    char small[4];
    size = sizeof small;
    EXPECT_EQ(sysmgr_get_procname(small, &size), static_cast<zerkno>(ERANGE));
    EXPECT_STREQ(small, "fib");
}

TEST_F(Platform, FailureInjectionHitsTheNthCall) {
    plat::testing::fail_call("calloc_named", 2);
    void *first = calloc_named(1, 8, "a");
    void *second = calloc_named(1, 8, "b");
    void *third = calloc_named(1, 8, "c");
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    std::free(first);
    std::free(third);
    // Both blocks are already freed here: the list keeps the names of the calls that succeeded,
    // and the failed "b" is not in it.
    EXPECT_EQ(plat::testing::named_allocations(), (std::vector<std::string>{"a", "c"}));

    plat::testing::fail_call("sysmgr_get_procname", 1, 0x4ff40600u);
    char name[16];
    size_t size = sizeof name;
    EXPECT_EQ(sysmgr_get_procname(name, &size), 0x4ff40600u);
    size = sizeof name;
    EXPECT_EQ(sysmgr_get_procname(name, &size), 0u);
}

TEST_F(Platform, OutputIsCaptured) {
    static const kex_msg_limit_st limit{10, {}};
    static const kex_msg_rec_st rec{
        0, "thing %s failed: %d", const_cast<kex_msg_limit_st *>(&limit), "FAC", "GRP", "NAME", 0, 3, 0, 0, 1,
        0};
    kex_errmsg(&rec, 3, "x", 5);
    zu_syslog(4, "log %d", 1);
    debug_event_st evt{};
    evt.name = "table";
    // Only its address matters: it serves as the filter context and later as the mutex, and the
    // captured records are compared with it.
    int filter = 0;
    dbgout(&evt, &filter, 0, "%s", "piece");
    ptd_set_mutex_block(&filter, "fn", 12);
    ptd_unset_mutex_block();

    const auto msgs = plat::testing::catalogue_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].record, &rec);
    EXPECT_EQ(msgs[0].severity, 3);
    EXPECT_EQ(msgs[0].text, "thing x failed: 5");
    ASSERT_EQ(plat::testing::syslog_lines().size(), 1u);
    EXPECT_EQ(plat::testing::syslog_lines()[0].priority, 4);
    EXPECT_EQ(plat::testing::syslog_lines()[0].text, "log 1");
    const auto dbg = plat::testing::debug_lines();
    ASSERT_EQ(dbg.size(), 1u);
    EXPECT_EQ(dbg[0].event_name, "table");
    EXPECT_EQ(dbg[0].filter_ctx, &filter);
    EXPECT_EQ(dbg[0].text, "piece");
    const auto marks = plat::testing::mutex_block_marks();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].mutex, &filter);
    EXPECT_EQ(marks[0].function, "fn");
    EXPECT_EQ(marks[0].tid, zu_gettid());
    EXPECT_EQ(marks[1].mutex, nullptr);
}

TEST_F(Platform, Tracebacks) {
    void *frames[8];
    EXPECT_GT(traceback_v2(frames, 8), 0);
    char text[4096];
    EXPECT_GT(traceback_symbolic(text, sizeof text, 1), 0);
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(traceback_symbolic(text, sizeof text, 1)));
    // Five bytes leave room for four characters and the terminator, so the returned length may be
    // at most 4.
    char tiny[5];
    EXPECT_LE(traceback_symbolic(tiny, sizeof tiny, 1), 4);
}

}  // namespace
