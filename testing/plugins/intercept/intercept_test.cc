// The lawful-intercept hook over the test intercept libraries: start-up registrations and the
// one load per process, package changes, the match through slot 0, and a reload while a match
// call runs inside the path library. Every scenario runs in a process of its own (the load is
// once per process).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fib_li.h"
#include "fibdb/in_child.h"
#include "intercept_probe.h"
#include "plat/testing.h"
#include "plat/testing_dl.h"
#include "plat/testing_pkgchange.h"

namespace {

using fib::testing::in_child;
using plat::testing::pkgchange_calls;

const std::string kDir = INTERCEPT_DIR;
constexpr const char *kPathDll = "libintercept_path.dll";

// Puts the capability directory first and the chosen path variant second. It must run before the
// first start-up call in the process, since the libraries are searched for when they are loaded.
void use_libraries(const char *path_variant) {
    const std::string dirs = kDir + "/cap:" + kDir + "/" + path_variant;
    setenv("PLAT_PLUGIN_PATH", dirs.c_str(), 1);
}

// The path library's record of slot-1 calls (the library must be loaded).
InterceptPathState *path_state() {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so this lookup
    // cannot cause a load that the test would then mistake for the hook's own.
    void *h = dlopen((kDir + "/path/libintercept_path.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) {
        return nullptr;
    }
    auto fn = reinterpret_cast<InterceptPathState *(*)()>(dlsym(h, "intercept_path_state"));
    InterceptPathState *s = fn != nullptr ? fn() : nullptr;
    // Gives back the reference dlopen took. Kept, it would hold the library in memory and a later
    // reload could not unload it. The returned pointer stays usable only until that unload.
    dlclose(h);
    return s;
}

// Lists the attempted opens in order and marks a failed one with "!", so one comparison checks
// names, order, count and outcome.
std::vector<std::string> opened() {
    std::vector<std::string> names;
    for (const auto &c : plat::testing::dl_open_calls()) {
        names.push_back(c.name + (c.ok ? "" : "!"));
    }
    return names;
}

// The packet can be null because the test library looks at nothing but the probe. An empty match
// slot answers 0, so a nonzero verdict coming back proves that the library was reached.
int match_with(int verdict) {
    InterceptProbe probe;
    probe.verdict = verdict;
    return fib_li_wirepath_match_pak(nullptr, 12, 0, &probe);
}

// Order counts: the capability library is opened before the path library.
const std::vector<std::string> kOneLoad = {"libintercept_cap.dll", "libintercept_path.dll"};

TEST(InterceptStartup, OtherIdRegistersNothingLoadsOnceAndAsksSlotOne) {
    in_child([] {
        use_libraries("path");
        int em = 0;
        EXPECT_EQ(li_init_flag, 0u);
        // Id 13 makes no package-change registration, unlike 12 and 19 below, yet still loads both
        // libraries and calls slot 1.
        EXPECT_EQ(fib_li_wirepath_init(&em, 13), 0u);
        EXPECT_TRUE(pkgchange_calls().empty());
        EXPECT_EQ(opened(), kOneLoad);
        EXPECT_EQ(li_init_flag, 1u);
        InterceptPathState *s = path_state();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->init_calls.load(), 1);
        EXPECT_EQ(s->last_id.load(), 13u);
        EXPECT_EQ(s->last_event_manager.load(), &em);
        EXPECT_EQ(match_with(1), 1);
        EXPECT_EQ(match_with(0), 0);

        // Slot 1's status is the start-up's; the libraries are not loaded again.
        s->init_answer = 0x4ff40200u;
        EXPECT_EQ(fib_li_wirepath_init(&em, 13), 0x4ff40200u);
        EXPECT_EQ(opened(), kOneLoad);
    });
}

TEST(InterceptStartup, RegistrationsAndTheirAnswers) {
    in_child([] {
        use_libraries("path");
        ASSERT_EQ(fib_li_wirepath_init(nullptr, 12), 0u);
        ASSERT_EQ(fib_li_wirepath_init(nullptr, 19), 0u);
        const auto regs = plat::testing::pkgchange_registrations();
        ASSERT_EQ(regs.size(), 2u);
        EXPECT_EQ(regs[0].dll, kPathDll);
        EXPECT_EQ(regs[0].name, "li_pkg_ipv4_wirepath");
        EXPECT_EQ(regs[0].id, 12u);
        EXPECT_EQ(regs[1].dll, kPathDll);
        EXPECT_EQ(regs[1].name, "li_pkg_ipv6_wirepath");
        EXPECT_EQ(regs[1].id, 19u);

        // Registered already: success, no second load.
        EXPECT_EQ(fib_li_wirepath_init(nullptr, 12), 0u);
        // The service reports the duplicate, while the start-up turns that status into success.
        EXPECT_EQ(pkgchange_calls().back().status, FIB_LI_PKG_ALREADY_REGISTERED);
        EXPECT_EQ(opened(), kOneLoad);
    });
    // A failing registration is the start-up's failure, before anything is loaded.
    in_child([] {
        use_libraries("path");
        plat::testing::fail_call("wirepath_dll_dll_change_register", 1, 0x12345600u);
        EXPECT_EQ(fib_li_wirepath_init(nullptr, 19), 0x12345600u);
        // The flag still reads 0 and nothing was opened, which shows that registration comes
        // before the load and that its failure stops the start-up.
        EXPECT_EQ(li_init_flag, 0u);
        EXPECT_TRUE(opened().empty());
    });
}

TEST(InterceptStartup, MissingLibraryOrEntryLeavesTheTableEmpty) {
    struct Case {
        const char *plugin_path;  // relative to the plug-in directory; "" for none
        std::vector<std::string> loads;
    };
    // In the first row both libraries open but the path library exports no fib_li_init. In the
    // second the capability library cannot be opened, and the single entry shows that the path
    // library is then not even tried.
    const Case cases[] = {
        {"path_no_init", kOneLoad},
        {"", {"libintercept_cap.dll!"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plugin_path);
        in_child([&] {
            if (*c.plugin_path != '\0') {
                use_libraries(c.plugin_path);
            } else {
                setenv("PLAT_PLUGIN_PATH", "/nonexistent", 1);
            }
            EXPECT_EQ(fib_li_wirepath_init(nullptr, 12), 0u);
            EXPECT_EQ(opened(), c.loads);
            EXPECT_EQ(li_init_flag, 1u);
            EXPECT_EQ(li_fns.match, nullptr);
            EXPECT_EQ(li_fns.init, nullptr);
            // Verdict 0 alone would prove nothing, since an empty slot also answers 0; 1 and 7
            // show that the probe is never consulted.
            for (int verdict : {0, 1, 7}) {
                EXPECT_EQ(match_with(verdict), 0);
            }
        });
    }
}

TEST(InterceptPackageChange, ChangesReloadUnregisterOrDoNothing) {
    struct Case {
        uint32_t change;
        bool reloads;
    };
    // Changes 2, 3, 5 and 6 load the libraries again, 1 and 7 leave them alone. Change 4
    // unregisters and has its own test below.
    for (const Case c :
         {Case{2, true}, Case{5, true}, Case{6, true}, Case{3, true}, Case{1, false}, Case{7, false}}) {
        SCOPED_TRACE(c.change);
        in_child([&] {
            use_libraries("path");
            ASSERT_EQ(fib_li_wirepath_init(nullptr, 12), 0u);
            // Forgets the start-up's opens, so opened() below lists only what the change itself
            // caused.
            plat::testing::dl_clear_calls();
            // Starts at a value no case expects, so a 0 afterwards must have been written by the
            // handler.
            uint32_t result = 99;
            ASSERT_TRUE(plat::testing::pkgchange_fire_one("li_pkg_ipv4_wirepath", c.change, &result));
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(opened(), c.reloads ? kOneLoad : std::vector<std::string>{});
            EXPECT_EQ(match_with(1), 1) << "the slots are filled again after the change";
            if (c.reloads) {
                InterceptPathState *s = path_state();
                ASSERT_NE(s, nullptr);
                // A freshly loaded library starts its record at 0, so 12 here means that the
                // reload called slot 1 again with the id from the start-up.
                EXPECT_EQ(s->last_id.load(), 12u);
                EXPECT_EQ(s->last_event_manager.load(), nullptr);
            }
        });
    }
}

TEST(InterceptPackageChange, ChangeFourUnregistersBothInOrderWhateverTheyAnswer) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        in_child([&] {
            use_libraries("path");
            ASSERT_EQ(fib_li_wirepath_init(nullptr, 12), 0u);
            if (fail) {
                plat::testing::fail_call("wirepath_dll_dll_change_unregister", 1, 0x55500000u);
            }
            uint32_t result = 99;
            ASSERT_TRUE(plat::testing::pkgchange_fire_one("li_pkg_ipv4_wirepath", 4, &result));
            EXPECT_EQ(result, 0u);
            std::vector<std::string> unregistered;
            std::vector<uint32_t> statuses;
            // Registrations are in the same record and are skipped, leaving the unregister calls
            // in the order they were made.
            for (const auto &call : pkgchange_calls()) {
                if (!call.is_register) {
                    EXPECT_EQ(call.dll, kPathDll);
                    unregistered.push_back(call.name);
                    statuses.push_back(call.status);
                }
            }
            EXPECT_EQ(unregistered,
                      (std::vector<std::string>{"li_pkg_ipv4_wirepath", "li_pkg_ipv6_wirepath"}));
            // Without a scripted failure the IPv6 name was never registered: the service says so.
            EXPECT_EQ(statuses[0], fail ? 0x55500000u : 0u);
            EXPECT_NE(statuses[1], 0u);
        });
    }
}

// A reload while a match call waits inside the path library: the slots are cleared at once,
// the library is closed only after the call has left it, and the reload then completes.
TEST(InterceptPackageChange, ReloadWaitsForMatchCallsInsideTheLibrary) {
    in_child([] {
        use_libraries("path");
        ASSERT_EQ(fib_li_wirepath_init(nullptr, 12), 0u);
        InterceptProbe probe;
        probe.verdict = 3;
        // Set before the thread starts; otherwise the match call could run through without ever
        // waiting.
        probe.block = true;
        int verdict = -1;
        std::thread packet([&] { verdict = fib_li_wirepath_match_pak(nullptr, 12, 0, &probe); });
        // The change must not fire until the packet thread is inside the library, or there would
        // be no running call for the reload to wait for.
        while (!probe.entered.load()) {
            std::this_thread::yield();
        }
        std::atomic<bool> reloaded{false};
        // Needs a thread of its own, because firing the change does not return until the blocked
        // call has left the library.
        std::thread change([&] {
            uint32_t result = 0;
            plat::testing::pkgchange_fire_one("li_pkg_ipv4_wirepath", 2, &result);
            reloaded = true;
        });
        // The slots go empty at once: new packets are not matched while the reload waits.
        while (std::atomic_ref<fib_li_match_fn>(li_fns.match).load() != nullptr && !reloaded.load()) {
            std::this_thread::yield();
        }
        InterceptProbe other;
        other.verdict = 1;
        if (!reloaded.load()) {
            EXPECT_EQ(fib_li_wirepath_match_pak(nullptr, 12, 0, &other), 0);
        }
        // Gives a reload that fails to wait the time to finish and be caught. A correct one cannot
        // finish here however long the sleep, because the probe is still blocked.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(reloaded.load()) << "the reload did not wait for the call inside the library";
        EXPECT_EQ(probe.unloaded.load(), 0) << "the library was unloaded under a running call";
        // Must come before both joins: the packet thread leaves only when this clears, and the
        // change thread only after the packet thread has left.
        probe.block = false;
        packet.join();
        change.join();
        EXPECT_EQ(verdict, 3);
        EXPECT_EQ(probe.unloaded.load(), 1) << "the old library is closed once the call left";
        // The slots now point into the newly loaded copy and answer again.
        EXPECT_EQ(match_with(1), 1);
    });
}

}  // namespace
