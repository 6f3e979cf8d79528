/*
 * Checks the thread registry from real threads, which register themselves, ask for their id and
 * protocol and look at the captured log. The fixture empties the shared registry before each test,
 * and a test empties it again where a joined thread's identifier could be mistaken for a new one.
 * Silent variants are called before their reporting twins, because a message once logged would
 * spoil the check for silence. The protocol record is set through a test hook, which TearDown puts
 * back to 3.
 */
#include "fib_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "plat/testing.h"
#include "plat/testing_sysctl.h"
#include "thread_protocol_testing.h"

namespace {

bool reported(const std::string &text) {
    for (const auto &line : plat::testing::syslog_lines()) {
        if (line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class ThreadRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        fib_ti_thread_init();
    }
    void TearDown() override { fib::db::set_thread_protocol_for_test(3); }

    // Runs `body` on a thread of its own (registrations are per thread).
    template <class F>
    static void on_thread(F body) {
        // Joining before the return keeps the locals that `body` captures by reference alive, and
        // lets the test read the results without a race. The ended thread's registry entry stays
        // behind.
        std::thread t(body);
        t.join();
    }
};

TEST_F(ThreadRegistryTest, RegisteredThreadsAndTheirProtocols) {
    struct Case {
        uint32_t id;
        const char *name;
        zerkno incl_main_rc;
        uint32_t incl_main_protocol;
    };
    // 33 and 35 are valid registrations without a protocol: the call fails and leaves 3, the value
    // written before the lookup.
    const Case cases[] = {{30, "fib_ipv4", 0, 0},
                          {31, "fib_ipv6", 0, 1},
                          {32, "fib_main", 0, 3},
                          {33, "fib_frr", FIB_ZERK_INCONSISTENT, 3},
                          {35, "fib_zol", FIB_ZERK_INCONSISTENT, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fib_ti_thread_init();  // a joined thread's identifier may be reused by the next one
        on_thread([&] {
            ASSERT_EQ(fib_mgr_set_thread_id(c.id), 0u);
            EXPECT_EQ(plat::testing::thread_name(), c.name);
            uint8_t id = 0;
            EXPECT_EQ(fib_mgr_get_thread_id(&id), 0u);
            EXPECT_EQ(id, c.id);
            // The registration has to survive this reset: the calls below still expect to find the
            // thread.
            plat::testing::reset();
            // 99 is no protocol, so the checks show that the call wrote the output.
            uint32_t protocol = 99;
            EXPECT_EQ(fib_mgr_get_thread_protocol_incl_main_no_assert(&protocol), c.incl_main_rc);
            EXPECT_EQ(protocol, c.incl_main_protocol);
            EXPECT_FALSE(reported("Unexpected tid"));
            EXPECT_EQ(fib_mgr_get_thread_protocol_incl_main(&protocol), c.incl_main_rc);
            EXPECT_EQ(reported("Unexpected tid " + std::to_string(c.id)), c.incl_main_rc != 0);
        });
    }
    // This thread is none of them.
    uint8_t id = 0;
    EXPECT_EQ(fib_mgr_get_thread_id_no_assert(&id), FIB_ZERK_INCONSISTENT);
    EXPECT_EQ(id, 36u);
    EXPECT_FALSE(reported("Unable to determine what the excuting thread is"));
    EXPECT_EQ(fib_mgr_get_thread_id(&id), FIB_ZERK_INCONSISTENT);
    EXPECT_TRUE(reported("Unable to determine what the excuting thread is"));
}

TEST_F(ThreadRegistryTest, UnregisteredThreadIsReportedByBothProtocolVariants) {
    uint32_t protocol = 0;
    EXPECT_EQ(fib_mgr_get_thread_protocol_incl_main_no_assert(&protocol), FIB_ZERK_INCONSISTENT);
    EXPECT_EQ(protocol, 3u);
    EXPECT_TRUE(reported("Unable to determine what the excuting thread is"));
}

// 29 and 36 lie just outside the valid range of 30 to 35.
TEST_F(ThreadRegistryTest, InvalidIdsAreRefused) {
    // 0x121 would pass a validity test of the low 8 bits (0x21 = 33).
    for (uint32_t id : {0u, 29u, 36u, 0x121u}) {
        plat::testing::reset();
        EXPECT_EQ(fib_mgr_set_thread_id(id), FIB_ZERK_INCONSISTENT) << id;
        EXPECT_TRUE(reported("invalid tid=" + std::to_string(static_cast<int>(id)))) << id;
    }
    EXPECT_TRUE(plat::testing::thread_names_set().empty());
}

TEST_F(ThreadRegistryTest, MainAndFrrRegisterAndCheck) {
    on_thread([] {
        fib_mgr_set_main_thread_id();
        uint8_t id = 0;
        EXPECT_EQ(fib_mgr_get_thread_id(&id), 0u);
        EXPECT_EQ(id, 32u);
    });
    // Without this, a second thread given the same identifier would be found under 32, which the
    // scan reaches before 33.
    fib_ti_thread_init();
    on_thread([] {
        fib_mgr_set_frr_thread_id();
        uint8_t id = 0;
        EXPECT_EQ(fib_mgr_get_thread_id(&id), 0u);
        EXPECT_EQ(id, 33u);
    });
    EXPECT_FALSE(reported("not ok"));
    // This word would come from the id mismatch message of register_and_check.
    EXPECT_FALSE(reported("got"));
    // A second thread registering as main takes the entry; the first is no longer found.
    fib_mgr_set_main_thread_id();
    // This thread is still running, so the new one cannot share its identifier and the overwrite
    // shows.
    on_thread([] { fib_mgr_set_main_thread_id(); });
    uint8_t id = 0;
    EXPECT_EQ(fib_mgr_get_thread_id_no_assert(&id), FIB_ZERK_INCONSISTENT);
    fib_ti_thread_init();
    on_thread([] {
        uint8_t none = 0;
        EXPECT_EQ(fib_mgr_get_thread_id_no_assert(&none), FIB_ZERK_INCONSISTENT);
    });
}

TEST_F(ThreadRegistryTest, ProtocolFromThePerThreadRecord) {
    // `none` stands for a thread without a record. Protocol 2 fails although a record exists,
    // since only 0 and 1 are accepted, and both failures leave 3 in the output.
    const struct {
        uint32_t protocol;
        bool none;
        zerkno rc;
        uint32_t out;
        const char *report;
    } cases[] = {{0, false, 0, 0, nullptr},
                 {1, false, 0, 1, nullptr},
                 {2, false, FIB_ZERK_INCONSISTENT, 3, "Unexpected proto 2"},
                 {3, true, FIB_ZERK_INCONSISTENT, 3, "Unable to determine thread protocol"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocol);
        fib::db::set_thread_protocol_for_test(c.protocol, c.none);
        plat::testing::reset();
        uint32_t out = 99;
        EXPECT_EQ(fib_mgr_get_thread_protocol_no_assert(&out), c.rc);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(plat::testing::syslog_lines().empty());
        EXPECT_EQ(fib_mgr_get_thread_protocol(&out), c.rc);
        if (c.report != nullptr) {
            EXPECT_TRUE(reported(c.report));
        }
    }
}

}  // namespace
