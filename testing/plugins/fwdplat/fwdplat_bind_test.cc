// Binding of the platform plug-ins at load, seen from outside: each scenario runs the probe in
// a child process with its plug-in directories in PLAT_PLUGIN_PATH; the probe loads the FIB
// library, reports slots, trie factories, hooks and captured lines, and unloads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fib_plat_api_ctx.h"
#include "fib_proto_ops.h"
#include "fwdplat.h"

extern char **environ;

namespace {

struct ProbeRun {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::vector<std::string> lines;

    bool has(const std::string &text) const { return out.find(text) != std::string::npos; }
    size_t count(const std::string &text) const {
        size_t n = 0;
        for (const auto &l : lines) {
            n += l.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // Debug lines of event `event` holding `text`.
    size_t count_dbg(const std::string &event, const std::string &text) const {
        size_t n = 0;
        for (const auto &l : lines) {
            n += l.rfind("dbg " + event + " ", 0) == 0 && l.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // The value after "<key> " on the line starting so ("slot 3" -> its owner).
    std::string value(const std::string &key) const {
        for (const auto &l : lines) {
            if (l.rfind(key + " ", 0) == 0) {
                return l.substr(key.size() + 1);
            }
        }
        return "<missing " + key + ">";
    }
};

std::string plugin_path(const std::vector<std::string> &variants) {
    std::string path = std::string(FWDPLAT_DIR) + "/no_such_dir";  // never empty: no search elsewhere
    for (const auto &v : variants) {
        path += ":" + std::string(FWDPLAT_DIR) + "/fwdplat_" + v;
    }
    return path;
}

// Runs the probe with the plug-in variants given, stdout and stderr together.
ProbeRun run_probe(const std::vector<std::string> &variants, bool debug = false, bool no_dllmain = false) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "PLAT_PLUGIN_PATH=", 17) != 0 && std::strncmp(*e, "NO_DLLMAIN=", 11) != 0 &&
            std::strncmp(*e, "PLAT_DEBUG=", 11) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("PLAT_PLUGIN_PATH=" + plugin_path(variants));
    if (no_dllmain) {
        env.emplace_back("NO_DLLMAIN=1");
    }
    std::vector<char *> envp;
    for (auto &e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string probe = FWDPLAT_PROBE, lib = FWDCORE_LIB, mode = debug ? "debug" : "load";
    char *argv[] = {probe.data(), lib.data(), mode.data(), nullptr};

    int fds[2];
    ProbeRun run;
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
        run.out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    std::istringstream in(run.out);
    for (std::string l; std::getline(in, l);) {
        run.lines.push_back(l);
    }
    return run;
}

constexpr int kNoDefault[] = {8, 17, 25, 32, 34, 38};

bool has_no_default(int slot) {
    for (int s : kNoDefault) {
        if (s == slot) {
            return true;
        }
    }
    return false;
}

// The start of a factory line of the library's Patricia factory.
std::string patricia(uint32_t id) {
    return "valid=1 id=" + std::to_string(id) + " comp=fwd-core lib=libfwdcore.dll";
}

// Without an update plug-in every slot that has a default takes it, the others stay empty,
// every trie id gets the Patricia factory, and the constructor ran after the library's other
// initialisers (its defaults come from one of them).
TEST(PlatBindAtLoad, WithoutPluginsEverySlotWithADefaultTakesIt) {
    const ProbeRun r = run_probe({});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (int i = 0; i < 39; ++i) {
        EXPECT_EQ(r.value("slot " + std::to_string(i)), has_no_default(i) ? "null" : "lib") << "slot " << i;
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(r.value("test " + std::to_string(i)), "null");
    }
    EXPECT_EQ(r.value("term_rc"), "0");
    for (uint32_t id = 0; id < 16; ++id) {
        EXPECT_EQ(r.value("factory " + std::to_string(id)).rfind(patricia(id), 0), 0u) << id;
    }
    EXPECT_EQ(
        r.count("msg 2 FIB initialization failed on this node. Reason: Plat Init. Decoded error reason: "),
        1u)
        << r.out;
    EXPECT_TRUE(r.has("libfwdplat_upd.so: cannot open shared object file")) << r.out;
    EXPECT_EQ(r.value("hooks"), "leaf=1 nh=1 size=1 others=0");
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(r.value("proto_ext " + std::to_string(p)), "1");
    }
    EXPECT_EQ(r.value("init_last").substr(0, 1), "1") << r.out;
    EXPECT_EQ(r.value("unloaded"), "1 in_dlclose 1");
}

TEST(PlatBindAtLoad, WithoutPluginsTheLinesSayWhy) {
    const ProbeRun r = run_probe({}, /*debug=*/true);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.count_dbg("events",
                          "Using internal default functions - libfwdplat_upd.so: cannot open shared "
                          "object file"),
              1u)
        << r.out;
    EXPECT_EQ(
        r.count_dbg("events", "Using internal default functions due to libfwdplat_funcs.so: cannot open"),
        1u);
    for (uint32_t id = 0; id < 16; ++id) {
        EXPECT_EQ(r.count_dbg("lib", "[LIB-GTRIE]: Gtrie DLL load for libfwdcore.dll/fwd-core, gtrie-id:" +
                                         std::to_string(id) + ", pd-gtrie-support:0, component_id:"),
                  1u)
            << id;
    }
    EXPECT_EQ(r.count_dbg("lib", "[LIB-GTRIE]"), 16u);
}

// Where each slot comes from for a set of plug-ins ("upd"/"funcs" stand for the variants'
// files; slots not listed hold the library's default or nothing, as without plug-ins).
struct Combo {
    std::vector<std::string> variants;
    std::map<int, std::string> slots;
    std::map<int, std::string> tests;
};

TEST(PlatBindAtLoad, EachSlotComesFromItsPlugin) {
    const std::string min = "plugin:fwdplat_upd_minimal/libfwdplat_upd.so";
    const std::string full = "plugin:fwdplat_upd_full/libfwdplat_upd.so";
    const std::string ffull = "plugin:fwdplat_funcs_full/libfwdplat_funcs.so";
    const std::string flba = "plugin:fwdplat_funcs_lba/libfwdplat_funcs.so";
    std::map<int, std::string> all_full;
    for (int i = 0; i < 39; ++i) {
        all_full[i] = i == 15 || i == 24 ? "lib" : i == 34 ? "null" : full;
    }
    const std::map<int, std::string> full_tests = {{0, full},   {1, full}, {2, full},
                                                   {3, "null"}, {4, full}, {5, full}};
    auto with = [&](std::map<int, std::string> base, std::map<int, std::string> changes) {
        for (auto &[k, v] : changes) {
            base[k] = v;
        }
        return base;
    };
    const Combo combos[] = {
        // Required slots only: the terminate slot takes its default.
        {{"upd_minimal"},
         {{0, min},
          {1, "lib"},
          {2, min},
          {3, min},
          {12, min},
          {13, min},
          {14, min},
          {8, "null"},
          {27, "lib"}},
         {{0, "null"}, {5, "null"}}},
        // Update plug-in alone: load balancing and the fast-flow size are the library's; the
        // update plug-in's load-info choice stays.
        {{"upd_full"}, all_full, full_tests},
        // The functions plug-in's load-info choice wins over the update plug-in's.
        {{"upd_full", "funcs_full"}, with(all_full, {{15, ffull}, {24, ffull}, {27, ffull}}), full_tests},
        // A functions plug-in without it: the default replaces the update plug-in's.
        {{"upd_full", "funcs_lba"}, with(all_full, {{15, flba}, {24, "lib"}, {27, "lib"}}), full_tests},
        // Functions plug-in alone.
        {{"funcs_full"}, {{15, ffull}, {24, ffull}, {27, ffull}, {0, "lib"}, {8, "null"}}, {{0, "null"}}},
    };
    for (const auto &c : combos) {
        SCOPED_TRACE(c.variants.back() + " (" + std::to_string(c.variants.size()) + " plug-ins)");
        const ProbeRun r = run_probe(c.variants);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        for (const auto &[slot, owner] : c.slots) {
            EXPECT_EQ(r.value("slot " + std::to_string(slot)), owner) << "slot " << slot;
        }
        for (const auto &[slot, owner] : c.tests) {
            EXPECT_EQ(r.value("test " + std::to_string(slot)), owner) << "test " << slot;
        }
        EXPECT_EQ(r.value("term_rc"), "0");
        EXPECT_EQ(r.count("Plat Init"), c.variants[0].rfind("upd", 0) == 0 ? 0u : 1u);
    }
}

TEST(PlatBindAtLoad, AMissingTerminateSlotIsSaidAndDefaulted) {
    const ProbeRun r = run_probe({"upd_minimal"}, /*debug=*/true);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.count_dbg("events", "Opened libfwdplat_upd.dll with hdl=0x"), 1u) << r.out;
    EXPECT_EQ(r.count_dbg("events", "PLATFORM DID NOT PROVIDE fib_platform_terminate_v2: Using def stub"),
              1u);
    EXPECT_EQ(r.value("slot 1"), "lib");
}

// A missing required slot ends the process with the assertion that names the slots.
TEST(PlatBindAtLoad, AMissingRequiredSlotEndsTheProcess) {
    const struct {
        std::vector<std::string> variants;
        const char *assertion;
    } cases[] = {
        {{"upd_missing_required"},
         "fib_plat_funcs.fpf_init_funcp != NULL && fib_plat_funcs.fpf_term_funcp != NULL && "
         "fib_plat_funcs.fpf_datsz_query_funcp != NULL && fib_plat_funcs.fpf_upd_funcp != NULL && "
         "fib_plat_funcs.fpf_showdata_get_funcp != NULL && fib_plat_funcs.fpf_showdata_free_funcp != NULL && "
         "fib_plat_funcs.fpf_showdata_print_funcp != NULL"},
        {{"upd_full", "funcs_no_lba"}, "fib_plat_funcs.fpf_lba_funcp != NULL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variants.back());
        const ProbeRun r = run_probe(c.variants);
        EXPECT_EQ(r.signal, SIGABRT) << r.out;
        EXPECT_TRUE(r.has(std::string("Assertion `") + c.assertion + "' failed")) << r.out;
        EXPECT_FALSE(r.has("slot 0 "));  // the load never finished
    }
}

// A failing trie factory ends the process with exit code 1 after its line; the ids before it
// stay registered.
TEST(PlatBindAtLoad, AFailingTrieFactoryEndsTheProcessKeepingEarlierIds) {
    const ProbeRun r = run_probe({"upd_gtrie_fail"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.count("Platform gtrie registration failed for gtrie_id:5"), 1u) << r.out;
    for (uint32_t id = 0; id < 16; ++id) {
        const std::string f = r.value("factory " + std::to_string(id));
        if (id < 5) {
            EXPECT_EQ(f.rfind(patricia(id), 0), 0u) << f;
        } else {
            EXPECT_EQ(f.rfind("valid=0 ", 0), 0u) << f;
        }
    }
}

// The platform's own factories are taken where it says so. The support flag is cleared once
// per registration, not per id: a platform that sets it for one id and never writes it again
// has every later id taken from its (empty) record.
TEST(PlatBindAtLoad, ThePlatformsFactoriesAreTakenWhereItSupportsTheId) {
    const ProbeRun own = run_probe({"upd_gtrie_own"});
    ASSERT_EQ(own.exit_code, 0) << own.out;
    const ProbeRun sticky = run_probe({"upd_gtrie_sticky"});
    ASSERT_EQ(sticky.exit_code, 0) << sticky.out;
    for (uint32_t id = 0; id < 16; ++id) {
        SCOPED_TRACE(id);
        const std::string mine = "valid=1 id=" + std::to_string(id) +
                                 " comp=fwdplat-trie lib=libfwdplat_upd.dll cid=" + std::to_string(7700 + id);
        const std::string fwd = patricia(id);
        const std::string o = own.value("factory " + std::to_string(id));
        const std::string s = sticky.value("factory " + std::to_string(id));
        if (id == 2 || id == 9) {
            EXPECT_EQ(o, mine);
        } else {
            EXPECT_EQ(o.rfind(fwd, 0), 0u) << o;
        }
        if (id == 9) {
            EXPECT_EQ(s, mine);
        } else if (id < 9) {
            EXPECT_EQ(s.rfind(fwd, 0), 0u) << s;
        } else {
            EXPECT_EQ(s.rfind("valid=0 ", 0), 0u) << s;
        }
    }
}

// NO_DLLMAIN: nothing runs at load or unload; every table stays empty and a wrapper of an
// empty slot answers instead of calling it.
TEST(PlatBindAtLoad, NoDllmainLeavesEverythingEmpty) {
    const ProbeRun r = run_probe({"upd_full", "funcs_full"}, /*debug=*/false, /*no_dllmain=*/true);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (int i = 0; i < 39; ++i) {
        EXPECT_EQ(r.value("slot " + std::to_string(i)), "null") << i;
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(r.value("test " + std::to_string(i)), "null") << i;
    }
    for (uint32_t id = 0; id < 16; ++id) {
        EXPECT_EQ(r.value("factory " + std::to_string(id)).rfind("valid=0 id=0 comp= lib= cid=0", 0), 0u);
    }
    EXPECT_EQ(r.value("hooks"), "leaf=0 nh=0 size=0 others=0");
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(r.value("proto_ext " + std::to_string(p)), "0");
    }
    EXPECT_EQ(r.count("msg "), 0u);
    EXPECT_EQ(r.value("wrap lba"), "0x4ff40400");
    EXPECT_EQ(r.value("unloaded"), "1 in_dlclose 0");
}

// The controls other tests use: the update slot records its calls and answers its script, the
// load-balancing slot is deterministic and scriptable.
class FwdplatControls : public ::testing::Test {
protected:
    void SetUp() override { setenv("PLAT_PLUGIN_PATH", plugin_path({"upd_full", "funcs_full"}).c_str(), 1); }
    void TearDown() override { unsetenv("PLAT_PLUGIN_PATH"); }
    template <typename Fn>
    Fn upd(const char *name) {
        auto fn = fwdplat::entry<Fn>("libfwdplat_upd.dll", name);
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
    template <typename Fn>
    Fn funcs(const char *name) {
        auto fn = fwdplat::entry<Fn>("libfwdplat_funcs.dll", name);
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
};

TEST_F(FwdplatControls, UpdateSlotRecordsCallsAndAnswersItsScript) {
    upd<fwdplat_upd_reset_fn>("fwdplat_upd_reset")();
    auto update = upd<fib_plat_update_fn>("fib_platform_update");
    auto version = upd<fib_plat_version_check_fn>("fib_platform_version_check");
    ASSERT_NE(update, nullptr);
    ASSERT_NE(version, nullptr);
    fib_plat_api_ctx_st ctx{};
    ctx.pkt_proto_id = 19;
    upd<fwdplat_upd_push_update_rc_fn>("fwdplat_upd_push_update_rc")(0x4ff46e00);
    upd<fwdplat_upd_set_rc_fn>("fwdplat_upd_set_rc")(3, 0x80000001);
    upd<fwdplat_upd_set_rc_fn>("fwdplat_upd_set_rc")(19, 7);
    EXPECT_EQ(update(8, 1, &ctx), 0x4ff46e00u);  // the script first
    EXPECT_EQ(update(5, 2, nullptr), 0x80000001u);
    EXPECT_EQ(version(), 7u);
    fwdplat_upd_call_st calls[4] = {};
    ASSERT_EQ(upd<fwdplat_upd_calls_fn>("fwdplat_upd_calls")(calls, 4), 2u);
    EXPECT_EQ(calls[0].obj_type, 8u);
    EXPECT_EQ(calls[0].action, 1u);
    EXPECT_EQ(calls[0].ctx, &ctx);
    EXPECT_EQ(calls[0].pkt_proto_id, 19u);
    EXPECT_EQ(calls[1].ctx, nullptr);
    EXPECT_EQ(upd<fwdplat_upd_slot_calls_fn>("fwdplat_upd_slot_calls")(19), 1u);
    upd<fwdplat_upd_reset_fn>("fwdplat_upd_reset")();
    EXPECT_EQ(update(5, 2, nullptr), 0u);  // no-op again
}

TEST_F(FwdplatControls, LoadBalancingIsDeterministicAndScriptable) {
    funcs<fwdplat_funcs_reset_fn>("fwdplat_funcs_reset")();
    auto lba = funcs<fib_plat_lba_fn>("fib_platform_func_lba");
    ASSERT_NE(lba, nullptr);
    fib_lb_tuple_st t{};
    t.addr.v4.src = 10;
    t.addr.v4.dst = 20;
    t.flt_router_id = 3;
    uint32_t index = 99;
    EXPECT_EQ(lba(12, &t, 0, 0, 8, &index), 0u);
    EXPECT_EQ(index, 33u % 8);
    fib_lb_tuple_st m{};
    m.addr.flm_label = 1005;
    EXPECT_EQ(lba(13, &m, 0, 0, 10, &index), 0u);
    EXPECT_EQ(index, 5u);
    EXPECT_EQ(lba(13, &m, 0, 0, 0, &index), 22u);
    EXPECT_EQ(lba(77, &m, 0, 0, 10, &index), 0x4ff40200u);
    funcs<fwdplat_funcs_set_lba_fn>("fwdplat_funcs_set_lba")(11, 0x4ff40400);
    EXPECT_EQ(lba(12, &t, 0, 0, 8, &index), 0x4ff40400u);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(funcs<fwdplat_funcs_lba_calls_fn>("fwdplat_funcs_lba_calls")(), 5u);
    funcs<fwdplat_funcs_reset_fn>("fwdplat_funcs_reset")();
}

}  // namespace
