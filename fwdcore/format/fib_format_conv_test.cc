/*
 * Checks the shared formatting helpers: the rings of text buffers, the forms of single values, the
 * comparison of prefixes and the report of a buffer overflow. The ring tests take buffers and
 * compare their addresses, and the thread tests hold several texts while other threads format.
 * Hooks, debug events and the captured log are state of the whole process, so a test that changes
 * the hook or an event puts it back before it ends.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fib_assert.h"
#include "fib_catalogue.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_format.h"
#include "plat/testing.h"

namespace {

// Only the distance between equal addresses is checked, so the test holds wherever earlier tests
// left the ring. With 20 slots the set must reach 20 addresses, which a buffer handed out twice
// would prevent.
TEST(BufferRings, BuffersComeRoundAfterTheRingSize) {
    char *first = fib_fmt_get_buffer();
    std::set<char *> seen{first};
    for (unsigned i = 1; i < FIB_FMT_RING_SLOTS; ++i) {
        seen.insert(fib_fmt_get_buffer());
    }
    EXPECT_EQ(seen.size(), FIB_FMT_RING_SLOTS);
    EXPECT_EQ(fib_fmt_get_buffer(), first);  // the 21st take

    char *huge = fib_fmt_get_huge_buffer();
    for (unsigned i = 1; i < FIB_FMT_HUGE_RING_SLOTS; ++i) {
        // An early return of the first huge buffer would mean a ring shorter than its slot count.
        EXPECT_NE(fib_fmt_get_huge_buffer(), huge);
    }
    EXPECT_EQ(fib_fmt_get_huge_buffer(), huge);
}

TEST(BufferRings, BufferForVerbosity) {
    for (fib_dbg_lvl_type level : {0u, 1u, 2u, 3u, 7u}) {
        size_t size = 0;
        char *buf = fib_fmt_get_buffer_for_verbosity(level, &size);
        ASSERT_NE(buf, nullptr);
        // The size steps once, between levels 1 and 2: 512 bytes below, 2560 from there up.
        EXPECT_EQ(size, level < 2 ? 512u : 2560u) << level;
        buf[size - 1] = '\0';  // the whole buffer is writable
    }
}

TEST(BufferRings, HookBufferAndFallBack) {
    // The hook is a lambda without captures, as a plain function pointer requires, so it can reach
    // these two only because they are static.
    static char own[FIB_FMT_BUF_SIZE];
    static bool give;
    auto *hooks = fib_format_lib_get_hooks();
    hooks->get_buffer = []() -> char * { return give ? own : nullptr; };
    give = true;
    EXPECT_EQ(fib_fmt_get_buffer(), own);
    give = false;
    EXPECT_NE(fib_fmt_get_buffer(), own);  // none from the hook: the ring, for this call only
    give = true;
    EXPECT_EQ(fib_fmt_get_buffer(), own);
    // The hook table outlives this test. With the hook left in place, later takes would all return
    // the one buffer and the ring tests would fail.
    hooks->get_buffer = nullptr;
}

// Texts that `threads` threads formatting at once (values, prefixes, large texts) found
// overwritten before their own thread came round the ring again.
int overwritten_texts(int threads) {
    // Far more rounds than the ring has slots, so each thread goes round many times.
    constexpr int kRounds = 3000;
    std::atomic<int> started{0};
    std::atomic<int> overwritten{0};
    std::vector<std::thread> running;
    for (int n = 0; n < threads; ++n) {
        // The thread number is copied because the loop changes it. The two counters are shared by
        // reference and stay alive until the joins below.
        running.emplace_back([n, threads, &started, &overwritten] {
            const uint8_t addr[4] = {10, static_cast<uint8_t>(n), 0, 0};
            const fib_prefix_st pfx{0, static_cast<uint16_t>(16 + n), 0, addr};
            char want_prefix[32];
            std::snprintf(want_prefix, sizeof want_prefix, "10.%d.0.0/%d", n, 16 + n);
            // Each thread counts itself in and then waits for the rest, so that all of them are
            // alive and formatting at the same time.
            started.fetch_add(1);
            while (started.load() < threads) {
                std::this_thread::yield();  // more threads than cores: a spin would starve the last ones
            }
            for (int i = 0; i < kRounds; ++i) {
                const char *value = fib_fmt_unknown_value(i, "thread");
                const char *prefix = fib_dbg_fmt_prefix(&pfx);
                char *large = fib_fmt_get_huge_buffer();
                std::snprintf(large, FIB_FMT_HUGE_BUF_SIZE, "thread %d round %d", n, i);
                // The expected texts are built on the stack, out of reach of the rings under test.
                char want_value[32];
                char want_large[32];
                std::snprintf(want_value, sizeof want_value, "??thread:%d??", i);
                std::snprintf(want_large, sizeof want_large, "thread %d round %d", n, i);
                std::this_thread::yield();  // the others format meanwhile
                // A round counts once, however many of its three texts were changed.
                if (std::strcmp(value, want_value) != 0 || std::strcmp(prefix, want_prefix) != 0 ||
                    std::strcmp(large, want_large) != 0) {
                    overwritten.fetch_add(1);
                }
            }
        });
    }
    for (auto &t : running) {
        t.join();
    }
    return overwritten.load();
}

TEST(BufferRings, ThreadsFormatIntoRingsOfTheirOwn) { EXPECT_EQ(overwritten_texts(4), 0); }

// Rings go back when their thread ends: after many threads have come and gone, threads that
// format at once still get rings of their own.
TEST(BufferRings, ThreadsThatEndGiveTheirRingsBack) {
    // Each thread is joined before the next starts, so no two of these 300 need a ring at the same
    // moment.
    for (int i = 0; i < 300; ++i) {
        std::thread([] { fib_fmt_get_buffer()[0] = '\0'; }).join();
    }
    EXPECT_EQ(overwritten_texts(4), 0);
}

// More threads at once than the static sets: the ones past them get sets of their own too.
TEST(BufferRings, MoreThreadsThanStaticSetsStillFormatAlone) { EXPECT_EQ(overwritten_texts(72), 0); }

TEST(FormatForms, UnknownValue) {
    EXPECT_STREQ(fib_fmt_unknown_value(9, "ldi_type"), "??ldi_type:9??");
    EXPECT_STREQ(fib_fmt_unknown_value(-1, "x"), "??x:-1??");
}

TEST(FormatForms, ObjectPointerOnlyAtVerboseLevels) {
    int obj = 0;
    char expected[64];
    std::snprintf(expected, sizeof expected, "[%p]", static_cast<void *>(&obj));
    for (fib_dbg_lvl_type level = 0; level <= 6; ++level) {
        // Cleared for each level, so a text from the level before cannot pass for this one's.
        char buf[64] = "";
        const size_t n = fib_fmt_obj_ptr(buf, sizeof buf, level, &obj);
        // The levels are not a plain scale here: 4 is terse like 0 and 1, while 2, 3, 5 and 6
        // print the pointer.
        const bool terse = level == 0 || level == 1 || level == 4;
        EXPECT_EQ(n, terse ? 0u : std::strlen(expected)) << level;
        EXPECT_STREQ(buf, terse ? "" : expected) << level;
    }
}

TEST(FormatForms, ObjectId) {
    fib_base_st obj{};
    obj.obj_id = 0x10000000000003ffull | (0x3ffull << 27);  // bits 27 to 36 set
    char buf[64] = "";
    // A low level, a null object and a buffer of size zero each give 0 and leave the text empty.
    EXPECT_EQ(fib_fmt_obj_id(buf, sizeof buf, 1, &obj), 0u);
    EXPECT_EQ(fib_fmt_obj_id(buf, sizeof buf, 2, nullptr), 0u);
    EXPECT_EQ(fib_fmt_obj_id(buf, 0, 2, &obj), 0u);
    EXPECT_STREQ(buf, "");

    fib_fmt_obj_id(buf, sizeof buf, 2, &obj);
    EXPECT_STREQ(buf, " obj-id:[0x1000001ff80003ff]");

    // With this event enabled the id is printed in decimal and without bits 27 to 36. The event is
    // switched off again straight after the call.
    fib_dbg_evts_array[FIB_DLT_OC_AFT].enabled = 1;
    fib_fmt_obj_id(buf, sizeof buf, 3, &obj);
    fib_dbg_evts_array[FIB_DLT_OC_AFT].enabled = 0;
    EXPECT_STREQ(buf, " obj-id:[1152921504606847999]");  // 0x10000000000003ff
}

// The result holds the address pointer, not the bytes, so the array must outlive the prefix.
fib_prefix_st prefix(uint16_t proto, uint16_t len, const uint8_t *addr) { return {proto, len, 0, addr}; }

TEST(PrefixCompare, Table) {
    const uint8_t ten[16] = {10, 0, 0, 0};
    const uint8_t eleven[16] = {11, 0, 0, 0};
    const uint8_t other[16] = {1, 2, 3, 4};
    struct Case {
        fib_prefix_st a, b;
        int by_addr, full;
    };
    const Case cases[] = {
        {prefix(0, 8, ten), prefix(0, 16, ten), 0, -1},  {prefix(0, 16, ten), prefix(0, 8, ten), 0, 1},
        {prefix(0, 8, ten), prefix(0, 8, ten), 0, 0},    {prefix(0, 8, ten), prefix(0, 8, eleven), -1, -1},
        {prefix(1, 8, eleven), prefix(0, 8, ten), 1, 1}, {prefix(0, 8, ten), prefix(2, 8, ten), -1, -1},
        {prefix(3, 8, ten), prefix(3, 8, other), 0, 0},  // no address bytes for protocol 3
        {prefix(3, 4, ten), prefix(3, 9, other), 0, -1},
    };
    for (const Case &c : cases) {
        const int by_addr = fib_compare_prefix_addr(&c.a, &c.b);
        // Only the sign of the address comparison is fixed, so it is reduced to -1, 0 or 1, while
        // the full comparison must return exactly those values.
        EXPECT_EQ((by_addr > 0) - (by_addr < 0), c.by_addr);
        EXPECT_EQ(fib_compare_prefix(&c.a, &c.b), c.full);
    }
    const fib_prefix_st p = prefix(0, 8, ten);
    // Null equals null and sorts before a real prefix.
    EXPECT_EQ(fib_compare_prefix(nullptr, nullptr), 0);
    EXPECT_EQ(fib_compare_prefix(nullptr, &p), -1);
    EXPECT_EQ(fib_compare_prefix_addr(&p, nullptr), 1);
}

TEST(FormatForms, ConstantTexts) {
    EXPECT_STREQ(fib_fmt_get_empty(), "");
    EXPECT_STREQ(fib_fmt_get_question_mark(), "?");
    EXPECT_STREQ(fib_fmt_get_cntr_underflow(), "counter wrap underflow");
    EXPECT_STREQ(fib_fmt_get_cntr_overflow(), "counter wrap overflow");
    EXPECT_STREQ(fib_fmt_get_null_ptr(), "NULL");
}

TEST(FormatForms, BufferOverflowIsReported) {
    // Starts from an empty log, so that the single line expected below is the one from this call.
    plat::testing::reset();
    char path[] = "fwdcore/format/fib_fmt_nh.cc";
    fib_fmt_buffer_overflow(path, 120, 3, 17);
    const auto log = plat::testing::syslog_lines();
    ASSERT_EQ(log.size(), 1u);
    // A search from the end limited to position 0 is a test for the start of the text. The path is
    // shortened to "fmt nh", and the advance of 17 is printed before the 3 bytes remaining, the
    // reverse of the argument order.
    EXPECT_EQ(log[0].text.rfind("fmt nh 120 Buffer overflow - advance 17, space remaining 3", 0), 0u)
        << log[0].text;
    EXPECT_EQ(plat::testing::catalogue_messages().at(0).record, kex_msg_rec_fib_assert_getfn());
}

TEST(FormatLevels, ChildLevels) {
    // Level 2 drops to 1 for a child, whereas 3 and 4 pass through unchanged.
    EXPECT_EQ(fib_fmt_child_level(2), 1u);
    EXPECT_EQ(fib_fmt_child_level(3), 3u);
    EXPECT_EQ(fib_fmt_child_level(4), 4u);
}

}  // namespace
