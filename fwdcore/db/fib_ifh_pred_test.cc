// The interface-handle predicates on both kinds of platform: the handle calls answer on a
// distributed one, the interface manager (bound once per process) on a centralized one. The
// binding is process-wide, so the scenarios that depend on its first use run in a process of
// their own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fib_debug.h"
#include "fib_ifh.h"
#include "fib_plat_funcs.h"
#include "plat/testing.h"
#include "plat/testing_imc.h"
#include "plat/testing_nodeinfo.h"
#include "plat/testing_platform.h"

namespace {

// Drives the predicates against the simulated platform and interface manager of plat::testing.
// Each test starts from a reset state in which this node is 0x100 and the error debug is on, then
// defines handles and compares answers, error codes and printed steps, mostly from tables. Tests
// that count binds or make one fail run in a child process, because a binding made by an earlier
// test would hide the first use. The last test replaces the platform's non-preferred hook and puts
// it back.
constexpr uint32_t kPhysical = 1u << 24;
constexpr uint32_t kSelf = 0x100;

// Substring search over the captured debug lines. Lines of earlier steps in the same test still
// match, so the texts searched for usually carry the handle.
bool logged(const std::string &text) {
    for (const auto &l : plat::testing::debug_lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The same search over the system log, where the failed-bind assertion and the non-preferred
// failure report arrive.
bool reported(const std::string &text) {
    for (const auto &l : plat::testing::syslog_lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Runs `scenario` in a new process of this program, re-executed for this test only, so the
// process-wide interface-manager binding starts unbound whatever ran before.
void in_fresh_process(const std::function<void()> &scenario) {
    // Has to be set before EXPECT_EXIT, which reads the style when it starts the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations that fail in the child are not counted in the parent, so they are turned into
    // exit code 1, which the parent sees as a mismatch with the expected 0.
    EXPECT_EXIT(
        {
            scenario();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

class IfhPredicates : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        plat::testing::set_node("", kSelf);
        // logged() depends on this: the failed steps are printed through the error debug.
        fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = 1;
    }
    void TearDown() override {
        // The switch sits in the library's global array, so it is turned off by hand for the tests
        // that follow.
        fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = 0;
        plat::testing::reset();
    }

    // A centralized platform whose interface manager knows these interfaces (this node 0x100):
    //   0x1000010 physical on card 0x200 (forwarded for by this node, the active processor)
    //   0x1000020 physical on card 0x300 (forwarded for by others)
    //   0x50      virtual, its node 0x100
    //   0x1000060 physical, the manager fails its flags
    //   0x1000070 physical, without a node attribute
    static void centralized_platform() {
        using namespace plat::testing;
        set_centralized(true);
        imc_define_interface(0x1000010, kPhysical);
        imc_set_attr(0x1000010, 90, 0x200);
        imc_define_interface(0x1000020, kPhysical);
        imc_set_attr(0x1000020, 90, 0x300);
        imc_define_interface(0x50, 0);
        imc_set_attr(0x50, 6, kSelf);
        imc_define_interface(0x1000060, kPhysical);
        imc_set_flags_result(0x1000060, 5);
        // Defined with flags but no attribute, so the physical check succeeds and the node query
        // after it fails. That separates the two failing steps of the local check.
        imc_define_interface(0x1000070, kPhysical);
        // This node is the active processor of 0x200, which makes 0x1000010 local; neither
        // processor of 0x300 is 0x100, so 0x1000020 is not.
        set_dp_processors(0x200, kSelf, 0x101);
        set_dp_processors(0x300, 0x310, 0x311);
    }
};

TEST_F(IfhPredicates, DistributedPlatformAsksTheHandleCalls) {
    plat::testing::define_ifhandle(0x1000010, kSelf, false);
    plat::testing::define_ifhandle(0x1000020, 0x300, false);
    // The last argument marks the handle virtual. On this platform a virtual handle can still be
    // local, unlike on a centralized one.
    plat::testing::define_ifhandle(0x1000030, kSelf, true);
    struct Case {
        uint32_t ifh;
        bool physical, local;
        zerkno node_rc;
        uint32_t node;
    };
    const Case cases[] = {{0x1000010, true, true, 0, kSelf},
                          {0x1000020, true, false, 0, 0x300},
                          {0x1000030, false, true, 0, kSelf},
                          {0x1000040, true, true, 0, kSelf}};  // undefined: a physical one of this node
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ifh);
        EXPECT_FALSE(fib_if_handle_centralised_is_physical(c.ifh));
        // Preset to 99 so the check below proves that the call stores 0 itself on success.
        zerkno err = 99;
        EXPECT_EQ(fib_ifhandle_is_physical(c.ifh, &err), c.physical);
        EXPECT_EQ(err, 0u);
        err = 99;
        EXPECT_EQ(fib_ifhandle_is_local(c.ifh, &err), c.local);
        EXPECT_EQ(err, 0u);
        uint32_t node = 0;
        EXPECT_EQ(fib_ifhandle_get_physical_nodeid(c.ifh, &node), c.node_rc);
        EXPECT_EQ(node, c.node);
        // False even for this node's own id, since this predicate answers only on a centralized
        // platform.
        EXPECT_FALSE(fib_if_handle_centralised_is_local(kSelf, c.ifh));
    }
    // The platform's error must come back as it is, 0x77, not turned into FIB_ZERK_ABSENT.
    plat::testing::fail_call("platform_ifhandle_parse_ifhandle", 1, 0x77);
    uint32_t node = 0;
    EXPECT_EQ(fib_ifhandle_get_physical_nodeid(0x1000010, &node), 0x77u);
    // The interface manager is never asked.
    EXPECT_EQ(plat::testing::imc_bind_calls(), 0);
    EXPECT_EQ(plat::testing::imc_flags_calls(), 0);
}

TEST_F(IfhPredicates, CentralizedPlatformAsksTheInterfaceManager) {
    centralized_platform();
    // These two read only the bit in the handle, so they would hold without any interface defined.
    EXPECT_TRUE(fib_if_handle_centralised_is_physical(0x1000010));
    EXPECT_FALSE(fib_if_handle_centralised_is_physical(0x50));

    struct Case {
        uint32_t ifh;
        bool physical;
        zerkno physical_err;
        zerkno node_rc;
        uint32_t node;
        bool local;
        zerkno local_err;
        const char *printed;  // the failed step, printed through the error debug
    };
    // The error columns follow the chain. For 0x1000060 the flags fail, so all three calls give
    // FIB_ZERK_ABSENT. For 0x1000070 the physical check succeeds with error 0, and only the node
    // and local calls fail.
    const Case cases[] = {
        {0x1000010, true, 0, 0, 0x200, true, 0, nullptr},
        {0x1000020, true, 0, 0, 0x300, false, 0, nullptr},
        {0x50, false, 0, 0, kSelf, false, 0, nullptr},  // virtual: never local, node by attribute 6
        {0x1000060, false, FIB_ZERK_ABSENT, FIB_ZERK_ABSENT, 0, false, FIB_ZERK_ABSENT,
         "IMCGetLclPhy failed for ifh=0x1000060"},
        {0x1000070, true, 0, FIB_ZERK_ABSENT, 0, false, FIB_ZERK_ABSENT,
         "GetHWNode failed for ifh=0x1000070"},
        {0x1000080, false, FIB_ZERK_ABSENT, FIB_ZERK_ABSENT, 0, false, FIB_ZERK_ABSENT,
         "IMCFlgsGet failed for ifh=0x1000080"},  // unknown to the manager
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ifh);
        zerkno err = 99;
        EXPECT_EQ(fib_ifhandle_is_physical(c.ifh, &err), c.physical);
        EXPECT_EQ(err, c.physical_err);
        // Starts at 0 because the failing rows expect it to read 0 after the call.
        uint32_t node = 0;
        EXPECT_EQ(fib_ifhandle_get_physical_nodeid(c.ifh, &node), c.node_rc);
        EXPECT_EQ(node, c.node);
        err = 99;
        EXPECT_EQ(fib_ifhandle_is_local(c.ifh, &err), c.local);
        EXPECT_EQ(err, c.local_err);
        if (c.printed != nullptr) {
            EXPECT_TRUE(logged(c.printed));
        }
    }
    // These two steps fail inside the node query, which the table's single text per row does not
    // cover.
    EXPECT_TRUE(logged("IMCGetLoc failed for ifh=0x1000070. Zerk="));
    EXPECT_TRUE(logged("IMCGetPhyPhy failed for ifh=0x1000060"));
}

TEST_F(IfhPredicates, CentralizedLocalNodeIsThisNodeOrOneOfItsProcessors) {
    centralized_platform();
    plat::testing::set_node_vm(kSelf, true);
    plat::testing::set_node_vm(0x500, true);
    // Names this node as both processors of 0x500 on purpose: if the processors were consulted the
    // answer would be true, so the expected false proves that the VM test comes first.
    plat::testing::set_dp_processors(0x500, kSelf, kSelf);  // never asked: a VM node is itself
    // This node is only the standby here, which must be enough to be local.
    plat::testing::set_dp_processors(0x600, 0x700, kSelf);
    const struct {
        uint32_t node;
        bool local;
    } cases[] = {{kSelf, true}, {0x500, false}, {0x200, true}, {0x600, true}, {0x300, false}, {0x999, false}};
    for (const auto &c : cases) {
        // Handle 0x42 is never defined; the predicate uses it only in its messages.
        EXPECT_EQ(fib_if_handle_centralised_is_local(c.node, 0x42), c.local) << std::hex << c.node;
    }
    EXPECT_TRUE(logged("PlatGetActDpNde failed for ifh=0x42"));  // 0x999 has no processors
    // The active lookup for 0x600 still succeeds with 0x700, so this reaches the standby step. The
    // answer turns false although the same node was local in the table above.
    plat::testing::fail_call("nodeid_dp_standby_processor_nodeid_for_nodeid", 1, 0x33);
    EXPECT_FALSE(fib_if_handle_centralised_is_local(0x600, 0x43));
    EXPECT_TRUE(logged("PlatGetSbyDpNde failed for ifh=0x43"));
}

TEST_F(IfhPredicates, FailedBindIsReportedAndTriedAgainOnTheNextCall) {
    in_fresh_process([] {
        centralized_platform();
        // The bind error reaches the caller unchanged, unlike a failed flags query, which becomes
        // FIB_ZERK_ABSENT.
        plat::testing::fail_call("imc_db_bind", 1, 0x1234);
        zerkno err = 0;
        EXPECT_FALSE(fib_ifhandle_is_physical(0x1000010, &err));
        EXPECT_EQ(err, 0x1234u) << "an unbound library cannot tell, and says so";
        EXPECT_TRUE(logged("Generic string arg error trace. 'IMCDbBind' failed."));
        EXPECT_TRUE(reported("fib_ifh_util_inited"));
        // The predicate must return before it uses a handle that was never obtained.
        EXPECT_EQ(plat::testing::imc_flags_calls(), 0);

        // Same call, same arguments: the failed bind left nothing behind that blocks a retry, and
        // `err` goes from 0x1234 back to 0.
        EXPECT_TRUE(fib_ifhandle_is_physical(0x1000010, &err));
        EXPECT_EQ(err, 0u);
        uint32_t node = 0;
        EXPECT_EQ(fib_ifhandle_get_physical_nodeid(0x1000010, &node), 0u);
        EXPECT_TRUE(fib_ifhandle_is_local(0x1000010, &err));
        // One failed bind and one that succeeded; the node and local calls after it reuse the
        // binding.
        EXPECT_EQ(plat::testing::imc_bind_calls(), 2) << "bound once after the failure";
    });
}

TEST_F(IfhPredicates, RacingFirstCallsBindOnce) {
    in_fresh_process([] {
        centralized_platform();
        plat::testing::imc_set_bind_delay_ms(50);  // every racer arrives while the first binds
        constexpr int kThreads = 8;
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // `i` is captured by value because the loop goes on changing it while the threads run.
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                // Spins until all eight threads have started, so that they reach the unbound state
                // together.
                while (ready.load() < kThreads) {
                }
                zerkno err = 0;
                uint32_t node = 0;
                bool ok = false;
                // Eight threads over four entry points, two on each, so every predicate that binds
                // takes part in the race.
                switch (i % 4) {
                    case 0:
                        ok = fib_ifhandle_is_physical(0x1000010, &err) && err == 0;
                        break;
                    case 1:
                        ok = fib_ifhandle_is_local(0x1000010, &err) && err == 0;
                        break;
                    case 2:
                        ok = fib_ifhandle_get_physical_nodeid(0x1000020, &node) == 0 && node == 0x300;
                        break;
                    default:
                        ok = fib_if_handle_centralised_is_local(0x200, 0x1000010);
                        break;
                }
                if (!ok) {
                    wrong.fetch_add(1);
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        // A thread that went ahead before the binding was published would query with an unset
        // handle and be counted here.
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(plat::testing::imc_bind_calls(), 1);
        int blocked = 0;
        for (const auto &m : plat::testing::mutex_block_marks()) {
            // How many threads wait depends on timing, so the check below asks for at least one
            // mark and no exact number.
            blocked += m.function == "fib_ifh_util_init" ? 1 : 0;
        }
        EXPECT_GT(blocked, 0) << "racers block on the bind mutex, marked";
        // That text is reported only for a failed bind, so waiting for another thread's bind must
        // not produce it.
        EXPECT_FALSE(reported("fib_ifh_util_inited"));
    });
}

// The platform's non-preferred answers of this test.
zerkno non_preferred(uint32_t ifh, uint32_t *value) {
    // Fails without writing *value, so the 0 expected for 0xbad comes from the predicate.
    if (ifh == 0xbad) {
        return 0x4ff40400;
    }
    *value = ifh == 0x10 ? 1 : 0;
    return 0;
}

TEST_F(IfhPredicates, NonPreferredIsThePlatformsAnswerAndZeroWhenItFails) {
    // The function table is global; the whole of it is saved here and restored at the end of the
    // test.
    const fib_plat_funcs_st saved = fib_plat_funcs;
    fib_plat_funcs.filter_loadinfo_choice_funcp = non_preferred;
    fib_dbg_evts_array[0].enabled = 1;
    EXPECT_EQ(fib_ifhandle_is_loadinfo_non_preferred(0x10), 1u);
    EXPECT_TRUE(logged("FIB-IM-NON_PREFERRED: Ifh:0x10 value:1"));
    EXPECT_EQ(fib_ifhandle_is_loadinfo_non_preferred(0x20), 0u);
    EXPECT_TRUE(logged("FIB-IM-NON_PREFERRED: Ifh:0x20 value:0"));
    EXPECT_EQ(fib_ifhandle_is_loadinfo_non_preferred(0xbad), 0u);
    EXPECT_TRUE(reported("non-preferred query"));
    // The events line is printed after the failure is handled, so it shows the value returned, 0.
    EXPECT_TRUE(logged("FIB-IM-NON_PREFERRED: Ifh:0xbad value:0"));
    fib_dbg_evts_array[0].enabled = 0;
    // Drops the lines captured so far; without this the earlier line for 0x10 would still match.
    // The replaced hook stays in place, so the answer is still 1 with the debug off.
    plat::testing::reset();
    EXPECT_EQ(fib_ifhandle_is_loadinfo_non_preferred(0x10), 1u);
    EXPECT_FALSE(logged("FIB-IM-NON_PREFERRED")) << "printed only while the events debug is on";
    fib_plat_funcs = saved;
}

}  // namespace
