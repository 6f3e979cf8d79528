// String values and print filters of the debug framework, error modules of the error service,
// access lists and the FIB accessor library's thread names.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plat/acl.h"
#include "plat/fwdaccess.h"
#include "plat/testing.h"
#include "plat/testing_acl.h"
#include "plat/testing_debug.h"
#include "plat/testing_fwdaccess.h"
#include "plat/zerk.h"

namespace {

struct Seen {
    int operation;
    std::string value;
};
std::vector<Seen> g_seen;

zerkno record_config(int operation, debug_event_st *, void *value) {
    // The text is copied because the pointer is into a buffer that lives just for the duration of
    // the callback.
    g_seen.push_back({operation, value != nullptr ? static_cast<const char *>(value) : "(null)"});
    // Refusing one particular text lets the test see the callback's status come back through
    // debug_set_string.
    return operation == 1 && std::strcmp(static_cast<const char *>(value), "bad") == 0 ? 22 : 0;
}

// The filter pointer leads to the divisor: with 2, a context of 3 gives 0 and the line is dropped,
// while 4 gives 1.
int only_even(const void *ctx, const void *filter) {
    return (*static_cast<const int *>(ctx) % *static_cast<const int *>(filter)) == 0 ? 1 : 0;
}

TEST(DebugStrings, SetAndClearReachTheRootsCallbackAndFiltersGateDbgout) {
    plat::testing::reset();
    g_seen.clear();
    // Static, because the framework keeps pointers to the records and a failed ASSERT would leave
    // before debug_cleanup.
    static debug_event_st events[2] = {};
    events[0].next = &events[1];
    events[0].name = "str";
    events[0].value_size = DEBUG_VALUE_STRING;
    events[1].name = "flag";
    events[1].value_size = 1;
    ASSERT_EQ(debug_register("/debug/strings/", events, &g_seen, 0, 0, record_config, 0), 0u);
    EXPECT_EQ(plat::testing::debug_set_string("str", "a#b"), 0u);
    EXPECT_EQ(events[0].enabled, 1u);
    // The 22 comes from the callback. The text is stored all the same, which is why the clear
    // below reports "bad".
    EXPECT_EQ(plat::testing::debug_set_string("str", "bad"), 22u);
    EXPECT_EQ(plat::testing::debug_set_string("str", nullptr), 0u);
    EXPECT_EQ(events[0].enabled, 0u);
    EXPECT_EQ(plat::testing::debug_set_string("flag", "x"), 2u);  // not a string value
    EXPECT_EQ(plat::testing::debug_set_string("none", "x"), 2u);
    // The two lookups that gave 2 never reached the callback, leaving two sets and one clear.
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].operation, 1);
    EXPECT_EQ(g_seen[0].value, "a#b");
    EXPECT_EQ(g_seen[2].operation, 2);
    EXPECT_EQ(g_seen[2].value, "bad");  // the value being cleared

    static int two = 2;
    ASSERT_EQ(debug_install_filter(&events[0], only_even, &two), 0u);
    EXPECT_EQ(debug_get_app_reference(&events[0]), &two);
    const int odd = 3, even = 4;
    dbgout(&events[0], &odd, 0, "odd");
    dbgout(&events[0], &even, 0, "even");
    dbgout(&events[1], &odd, 0, "other event");
    // "odd" was held back by the filter. The line on events[1] passes with the same context
    // because no filter is installed there.
    ASSERT_EQ(plat::testing::debug_lines().size(), 2u);
    EXPECT_EQ(plat::testing::debug_lines()[0].text, "even");
    ASSERT_EQ(debug_install_filter(&events[0], nullptr, nullptr), 0u);
    EXPECT_EQ(debug_get_app_reference(&events[0]), nullptr);
    dbgout(&events[0], &odd, 0, "odd again");
    EXPECT_EQ(plat::testing::debug_lines().size(), 3u);

    // Any non-null address serves as the event manager here, since it is checked for null and not
    // read.
    EXPECT_EQ(debug_dll_hook(&g_seen, 0), 0u);
    EXPECT_EQ(debug_events_evh(&g_seen), 0u);
    EXPECT_EQ(debug_dll_hook(nullptr, 0), 22u);
    // The null call was refused before counting.
    EXPECT_EQ(plat::testing::debug_dll_hook_calls(), 1u);
    EXPECT_EQ(plat::testing::debug_events_evh_calls(), 1u);
    EXPECT_EQ(debug_cleanup("/debug/strings/"), 0u);
}

TEST(ErrorModules, RegisteredTextsAndClasses) {
    static const char *const texts[] = {"Fine", "Broken"};
    static const zerk_data module = {"demo_mod", 0x123, 2, texts};
    EXPECT_EQ(zerk_register(&module), 0u);
    // Registering the same module again is accepted; a different one claiming number 0x123 gets
    // 17.
    EXPECT_EQ(zerk_register(&module), 0u);
    static const zerk_data clash = {"other", 0x123, 2, texts};
    EXPECT_EQ(zerk_register(&clash), 17u);
    EXPECT_EQ(zerk_register(nullptr), 22u);
    // The module number starts at bit 15 and the text index at bit 9, so 0x123 and 1 make
    // 0xA0918200, and index 1 selects "Broken".
    const zerkno code = 0xA0000000u | (0x123u << 15) | (1u << 9);
    EXPECT_STREQ(zerk_strerror(code), "'demo_mod' detected the 'fatal' condition 'Broken'");
    EXPECT_EQ(zerk_strerror(code), zerk_strerror(code));  // stable pointer
    // Or-ing 5 into index 1 gives index 5, beyond the module's two texts, so the module is not
    // named in the answer.
    EXPECT_EQ(std::string(zerk_strerror(code | (5u << 9))).find("demo_mod"), std::string::npos);
}

TEST(AccessLists, PrefixesInsideAnEntryMatch) {
    ASSERT_TRUE(plat::testing::acl_define(false, "edge", {"10.0.0.0/8", "192.168.1.0/24"}));
    ASSERT_TRUE(plat::testing::acl_define(true, "edge", {"2001:db8::/32"}));
    // An IPv4 prefix has at most 32 bits.
    EXPECT_FALSE(plat::testing::acl_define(false, "bad", {"10.0.0.0/33"}));
    const acl_list_st *v4 = ipv4_acl_get_by_name("edge");
    const acl_list_st *v6 = ipv6_acl_get_by_name("edge");
    ASSERT_NE(v4, nullptr);
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(ipv4_acl_get_by_name("nosuch"), nullptr);
    struct Case {
        const char *addr;
        uint32_t len;
        int want;
    };
    const Case v4cases[] = {{"10.1.2.0", 24, 1}, {"10.0.0.0", 8, 1},     {"10.0.0.0", 7, 0},
                            {"11.0.0.0", 8, 0},  {"192.168.1.7", 32, 1}, {"192.168.2.0", 24, 0},
                            {"10.0.0.0", 33, 0}};
    for (const Case &c : v4cases) {
        uint8_t a[4];
        inet_pton(AF_INET, c.addr, a);
        EXPECT_EQ(ipv4_acl_match_prefix(v4, a, c.len), c.want) << c.addr << "/" << c.len;
    }
    uint8_t a6[16];
    inet_pton(AF_INET6, "2001:db8:ff::", a6);
    EXPECT_EQ(ipv6_acl_match_prefix(v6, a6, 48), 1);
    // Sixteen bits are fewer than the entry's 32, so this prefix covers more than the entry.
    EXPECT_EQ(ipv6_acl_match_prefix(v6, a6, 16), 0);
    EXPECT_EQ(ipv6_acl_match_prefix(nullptr, a6, 48), 0);
    // Redefined in place: the handle stays valid and sees the new entries.
    ASSERT_TRUE(plat::testing::acl_define(false, "edge", {"11.0.0.0/8"}));
    uint8_t eleven[4] = {11, 1, 0, 0};
    EXPECT_EQ(ipv4_acl_match_prefix(v4, eleven, 16), 1);
}

TEST(FwdAccess, ThreadNamesArePerThread) {
    plat::testing::fwdaccess_set_thread_name("fib_ipv4");
    char name[32];
    ASSERT_EQ(fib_get_pd_thread_name(name, sizeof name), 0u);
    EXPECT_STREQ(name, "fib_ipv4");
    // The name set above belongs to the calling thread; the new thread has none, so it gets 2 and
    // an emptied buffer.
    std::thread([] {
        char other[32];
        EXPECT_EQ(fib_get_pd_thread_name(other, sizeof other), 2u);
        EXPECT_STREQ(other, "");
    }).join();
    // Four bytes hold three characters and the terminator, so "fib_ipv4" is cut to "fib" and the
    // call still returns 0.
    char small[4];
    ASSERT_EQ(fib_get_pd_thread_name(small, sizeof small), 0u);
    EXPECT_STREQ(small, "fib");
    EXPECT_EQ(fib_get_pd_thread_name(nullptr, 4), 22u);
}

}  // namespace
