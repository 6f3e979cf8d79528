// For-us registry and dispatch: verdicts, matching, re-registration and removal, refusals, and
// a removal or reload while a handler runs (the handler's library stays open until it returns).
// Handlers come from two test libraries, libforus_a and libforus_b (forus_handler.h).
#include "fib_forus.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fib_debug.h"
#include "forus_handler.h"
#include "packets.h"
#include "plat/testing.h"
#include "plat/testing_dl.h"
#include "plat/testing_mpls_switch.h"
#include "plat/testing_pak.h"

namespace {

using forus_testing::context;
using forus_testing::HandlerState;

constexpr uint32_t kIpv4 = 12, kIpv6 = 19, kMpls = 13;
constexpr uint32_t kUdp = 17, kTcp = 6;
constexpr uint32_t kBadArg = FIB_SWFWD_ZERK_BAD_ARG;
constexpr uint32_t kNotInit = FIB_FORUS_ZERK_NOT_INIT;
constexpr uint32_t kNoMem = FIB_FORUS_ZERK_NO_MEM;
constexpr auto kUntouched = static_cast<fib_switch_result_type>(77);

const char *const kLibA = "libforus_a.dll";
const char *const kLibB = "libforus_b.dll";

std::string file_of(const char *lib) {
    const std::string name(lib);
    return std::string(FORUS_PLUGIN_DIR) + "/" + name.substr(0, name.size() - 4) + ".so";
}

bool loaded(const char *lib) {
    void *h = dlopen(file_of(lib).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) {
        dlclose(h);
    }
    return h != nullptr;
}

// The state of a library the registry holds open (valid while it stays open).
HandlerState *state_of(const char *lib) {
    void *h = dlopen(file_of(lib).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) {
        return nullptr;
    }
    auto fn = reinterpret_cast<forus_testing::StateFn>(dlsym(h, "forus_state"));
    dlclose(h);
    return fn != nullptr ? fn() : nullptr;
}

fib_forus_reg_st reg(uint32_t protocol, uint16_t sport, uint16_t dport, const char *lib, const char *func,
                     uint64_t ctx = 0) {
    fib_forus_reg_st r = {};
    r.protocol = protocol;
    r.src_port = sport;
    r.dst_port = dport;
    r.lib_path = lib;
    r.func_name = func;
    r.context = ctx;
    return r;
}

pak_wirepath_type *udp4(uint16_t sport, uint16_t dport) {
    return pkt::Builder().ipv4().udp({.sport = sport, .dport = dport}).payload(16).pak();
}

struct Dispatch {
    int taken;
    fib_switch_result_type result;
    wirepath_node_st *next;
};

wirepath_node_st g_element = {"element", nullptr, 12, 0, {}};
wirepath_node_st g_before = {"before", nullptr, 12, 1, {}};

Dispatch dispatch(fib_protocol_type protocol, pak_wirepath_type *pak, bool keep = false) {
    Dispatch d = {0, kUntouched, &g_before};
    d.taken = fib_forus_switch(protocol, &g_element, pak, &d.next, &d.result);
    if (!keep) {
        pak_wirepath_return_buffer(pak);
    }
    return d;
}

// Every test starts and ends with empty registries; the keys it registered are removed again.
class Forus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("PLAT_PLUGIN_PATH", FORUS_PLUGIN_DIR, 1);
        for (uint32_t id : {kIpv4, kIpv6, kMpls}) {
            ASSERT_EQ(fib_forus_init(nullptr, id), 0u);
        }
    }
    void SetUp() override { plat::testing::reset(); }
    void TearDown() override {
        for (const auto &[id, r] : keys_) {
            fib_forus_reg_st removal = r;
            removal.func_name = nullptr;
            while (fib_register_forus(id, &removal) == 0) {
            }
        }
        EXPECT_FALSE(loaded(kLibA));
        EXPECT_FALSE(loaded(kLibB));
    }
    zerkno add(uint32_t id, const fib_forus_reg_st &r) {
        keys_.push_back({id, r});
        return fib_register_forus(id, &r);
    }
    std::vector<std::pair<uint32_t, fib_forus_reg_st>> keys_;
};

TEST_F(Forus, VerdictsMapToReturnResultAndNextNode) {
    struct Case {
        int verdict;
        int taken;
        fib_switch_result_type result;
        bool mpls;
    };
    const Case cases[] = {
        {0, 1, kUntouched, false}, {1, 0, FIB_SWITCH_NO_TABLE, false}, {2, 0, kUntouched, false},
        {3, 1, kUntouched, false}, {4, 1, kUntouched, false},          {5, 1, kUntouched, true},
        {7, 0, kUntouched, false}, {-1, 0, kUntouched, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.verdict);
        const uint64_t ctx = context(static_cast<uint32_t>(c.verdict));
        ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, kLibA, "forus_verdict", ctx)), 0u);
        pak_wirepath_type *pak = udp4(1000, 53);
        const Dispatch d = dispatch(FIB_PROTOCOL_IPV4, pak, true);
        EXPECT_EQ(d.taken, c.taken);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.next, c.mpls ? plat::testing::mpls_ingress_node() : &g_before);

        const HandlerState *s = state_of(kLibA);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->calls.load(), 1);
        EXPECT_EQ(s->result_seen.load(), 0u);
        EXPECT_EQ(s->last.context, ctx);
        EXPECT_EQ(s->last.pak, pak);
        EXPECT_NE(s->last.next, nullptr);
        pak_wirepath_return_buffer(pak);
        fib_forus_reg_st removal = reg(kUdp, 0, 53, kLibA, nullptr);
        ASSERT_EQ(fib_register_forus(kIpv4, &removal), 0u);
    }
}

TEST_F(Forus, HandlerMayChooseTheNextNode) {
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, kLibA, "forus_verdict", context(0, 0, true))), 0u);
    wirepath_node_st chosen = {"chosen", nullptr, 12, 2, {}};
    state_of(kLibA)->next_to_set = &chosen;
    const Dispatch d = dispatch(FIB_PROTOCOL_IPV4, udp4(1, 53));
    EXPECT_EQ(d.taken, 1);
    EXPECT_EQ(d.next, &chosen);
}

// Verdict 5: the distance the handler moved the data start goes into the IPv4 area; a packet
// without that area still reaches MPLS ingress.
TEST_F(Forus, MplsHandOffRecordsTheMoveInTheIpv4Area) {
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 4789, kLibA, "forus_verdict", context(5, 28))), 0u);
    const uint32_t area_id = *get_ipv4_hssd_id();
    for (bool with_area : {true, false}) {
        SCOPED_TRACE(with_area);
        plat::testing::reset();
        plat::testing::pak_hssd_set_missing(area_id, !with_area);
        pak_wirepath_type *pak = udp4(7, 4789);
        const Dispatch d = dispatch(FIB_PROTOCOL_IPV4, pak, true);
        EXPECT_EQ(d.taken, 1);
        EXPECT_EQ(d.next, plat::testing::mpls_ingress_node());
        const auto calls = plat::testing::mpls_ingress_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].element, &g_element);
        EXPECT_EQ(calls[0].pak, pak);
        plat::testing::pak_hssd_set_missing(area_id, false);
        void *area = nullptr;
        ASSERT_EQ(pak_wirepath_hssd_get_ptr(pak, area_id, &area), 0);
        const auto *bytes = static_cast<const uint8_t *>(area);
        const uint16_t moved = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);
        EXPECT_EQ(moved, with_area ? 28 : 0);
        EXPECT_EQ(bytes[5] & 0x20, with_area ? 0x20 : 0);
        pak_wirepath_return_buffer(pak);
    }
}

// Registrations (in order) and the packets they catch: a port 0 matches any port, the first
// matching entry in registration order wins, protocols and FIB protocols are apart.
TEST_F(Forus, FirstMatchingEntryInRegistrationOrderTakesThePacket) {
    ASSERT_EQ(add(kIpv4, reg(kUdp, 1234, 0, kLibA, "forus_verdict", context(0))), 0u);
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, kLibB, "forus_verdict", context(3))), 0u);
    struct Case {
        const char *what;
        pak_wirepath_type *pak;
        fib_protocol_type protocol;
        const char *lib;  // the library whose handler is called, or none
    };
    const Case cases[] = {
        {"both match: the first", udp4(1234, 53), FIB_PROTOCOL_IPV4, kLibA},
        {"any destination", udp4(1234, 80), FIB_PROTOCOL_IPV4, kLibA},
        {"any source", udp4(999, 53), FIB_PROTOCOL_IPV4, kLibB},
        {"neither", udp4(999, 80), FIB_PROTOCOL_IPV4, nullptr},
        {"other transport", pkt::Builder().ipv4().tcp({.sport = 1234, .dport = 53}).pak(), FIB_PROTOCOL_IPV4,
         nullptr},
        {"other FIB protocol", pkt::Builder().ipv6().udp({.sport = 1234, .dport = 53}).payload(8).pak(),
         FIB_PROTOCOL_IPV6, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int a0 = state_of(kLibA)->calls, b0 = state_of(kLibB)->calls;
        const Dispatch d = dispatch(c.protocol, c.pak);
        EXPECT_EQ(d.taken, c.lib != nullptr ? 1 : 0);
        EXPECT_EQ(d.result, kUntouched);
        EXPECT_EQ(state_of(kLibA)->calls - a0, c.lib == kLibA ? 1 : 0);
        EXPECT_EQ(state_of(kLibB)->calls - b0, c.lib == kLibB ? 1 : 0);
    }
    // IPv6 has its own registry.
    ASSERT_EQ(add(kIpv6, reg(kUdp, 0, 53, kLibA, "forus_other", context(4))), 0u);
    EXPECT_EQ(dispatch(FIB_PROTOCOL_IPV6, pkt::Builder().ipv6().udp({.dport = 53}).payload(8).pak()).taken,
              1);
}

// Re-registration finds an existing entry by the packet matching rule (a wildcard entry is
// found by a more specific key): the same library and function change nothing, another one
// replaces the entry (the old library closed, the new entry last in order), no function
// removes it.
TEST_F(Forus, ReRegistrationFollowsTheMatchingRule) {
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 0, kLibA, "forus_verdict", context(0))), 0u);
    ASSERT_EQ(add(kIpv4, reg(kTcp, 0, 0, kLibA, "forus_verdict", context(0))), 0u);
    const size_t opens = plat::testing::dl_open_calls().size();

    // Same library and function, also through the more specific key: nothing changes.
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 0, kLibA, "forus_verdict", context(2))), 0u);
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, kLibA, "forus_verdict", context(2))), 0u);
    EXPECT_EQ(plat::testing::dl_open_calls().size(), opens);
    EXPECT_EQ(dispatch(FIB_PROTOCOL_IPV4, udp4(1, 80)).taken, 1);  // still (0, 0) with verdict 0

    // Another library through the specific key: the wildcard entry goes.
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, kLibB, "forus_verdict", context(4))), 0u);
    EXPECT_TRUE(loaded(kLibA));  // still held by the TCP entry
    EXPECT_EQ(dispatch(FIB_PROTOCOL_IPV4, udp4(1, 80)).taken, 0);
    EXPECT_EQ(dispatch(FIB_PROTOCOL_IPV4, udp4(1, 53)).taken, 1);
    EXPECT_EQ(state_of(kLibB)->calls, 1);

    // Removal of the TCP entry closes libforus_a; removal of a key without entry is refused.
    fib_forus_reg_st removal = reg(kTcp, 0, 0, kLibA, nullptr);
    EXPECT_EQ(fib_register_forus(kIpv4, &removal), 0u);
    EXPECT_FALSE(loaded(kLibA));
    EXPECT_EQ(fib_register_forus(kIpv4, &removal), kBadArg);
    fib_forus_reg_st no_path = reg(kUdp, 0, 53, nullptr, "forus_verdict");
    EXPECT_EQ(fib_register_forus(kIpv4, &no_path), 0u);
    EXPECT_FALSE(loaded(kLibB));
    EXPECT_EQ(dispatch(FIB_PROTOCOL_IPV4, udp4(1, 53)).taken, 0);
}

TEST_F(Forus, ReplacedEntryGoesToTheEndOfTheQueue) {
    ASSERT_EQ(add(kIpv4, reg(kUdp, 1234, 0, kLibA, "forus_verdict", context(0))), 0u);
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, kLibB, "forus_verdict", context(0))), 0u);
    // Replace the first entry by another function of the same library: it now comes second.
    ASSERT_EQ(add(kIpv4, reg(kUdp, 1234, 0, kLibA, "forus_other", context(0))), 0u);
    const int a0 = state_of(kLibA)->calls;
    EXPECT_EQ(dispatch(FIB_PROTOCOL_IPV4, udp4(1234, 53)).taken, 1);
    EXPECT_EQ(state_of(kLibB)->calls, 1);
    EXPECT_EQ(state_of(kLibA)->calls, a0);
}

TEST_F(Forus, RefusedRegistrationsKeepNothing) {
    struct Case {
        const char *what;
        uint32_t id;
        fib_forus_reg_st r;
        zerkno expected;
    };
    const Case cases[] = {
        {"unknown library", kIpv4, reg(kUdp, 0, 1, "libforus_none.dll", "forus_verdict"), kBadArg},
        {"unknown function", kIpv4, reg(kUdp, 0, 2, kLibA, "forus_none"), kBadArg},
        {"no path, no entry", kIpv4, reg(kUdp, 0, 3, nullptr, "forus_verdict"), kBadArg},
        {"protocol id without registry", 36, reg(kUdp, 0, 4, kLibA, "forus_verdict"), kNotInit},
        {"pre-route id of an initialised protocol", 30, reg(kUdp, 0, 5, kLibA, "forus_verdict"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(add(c.id, c.r), c.expected);
        EXPECT_EQ(loaded(kLibA), c.expected == 0);
        fib_forus_reg_st removal = c.r;
        removal.func_name = nullptr;
        EXPECT_EQ(fib_register_forus(c.id, &removal), c.expected == 0 ? 0u : c.id == 36 ? kNotInit : kBadArg);
    }
    EXPECT_EQ(fib_register_forus(kIpv4, nullptr), kBadArg);
}

// A full registry refuses the next registration without opening its library, and takes one
// again after a removal.
TEST_F(Forus, FullRegistryRefusesWithoutOpening) {
    for (uint16_t port = 1; port <= FIB_FORUS_QUEUE_MAX; ++port) {
        ASSERT_EQ(add(kMpls, reg(kUdp, 0, port, kLibA, "forus_verdict")), 0u) << port;
    }
    EXPECT_EQ(add(kMpls, reg(kUdp, 0, 500, kLibB, "forus_verdict")), kNoMem);
    EXPECT_FALSE(loaded(kLibB));
    // Replacing an entry of a full registry is still possible.
    EXPECT_EQ(add(kMpls, reg(kUdp, 0, 7, kLibB, "forus_verdict")), 0u);
    EXPECT_TRUE(loaded(kLibB));
}

// A name that does not fit its field is reported and the handler registered all the same.
TEST_F(Forus, NameCopyFailureIsReportedAndTheHandlerKept) {
    plat::testing::fail_call("strcpy_s", 1, 34);
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, kLibA, "forus_verdict", context(0))), 0u);
    bool reported = false;
    for (const auto &m : plat::testing::catalogue_messages()) {
        reported |= m.text.find("dst_size=64") != std::string::npos;
    }
    for (const auto &l : plat::testing::syslog_lines()) {
        reported |= l.text.find("dst_size=64") != std::string::npos;
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(dispatch(FIB_PROTOCOL_IPV4, udp4(1, 53)).taken, 1);
}

TEST_F(Forus, DispatchWithoutHandlerOrReadablePacket) {
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, kLibA, "forus_verdict", context(0))), 0u);
    const Dispatch unreadable = dispatch(FIB_PROTOCOL_IPV4, plat::testing::pak_create({0x45, 0, 0}, kIpv4));
    EXPECT_EQ(unreadable.taken, 0);
    EXPECT_EQ(unreadable.result, FIB_SWITCH_NO_TABLE);
    const Dispatch no_entry = dispatch(FIB_PROTOCOL_IPV4, udp4(1, 54));
    EXPECT_EQ(no_entry.taken, 0);
    EXPECT_EQ(no_entry.result, kUntouched);
    EXPECT_EQ(no_entry.next, &g_before);
    EXPECT_EQ(state_of(kLibA)->calls, 0);
}

// Under the packet debug type the dispatch names the entry and the packet, before and after
// the call (with its return value).
TEST_F(Forus, DebugLinesShowEntryAndPacket) {
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, kLibA, "forus_verdict", context(4))), 0u);
    fib_dbg_evts_array[3].enabled = 1;  // packet
    const Dispatch d = dispatch(FIB_PROTOCOL_IPV4, pkt::Builder()
                                                       .ipv4({.src = "192.0.2.1", .dst = "192.0.2.9"})
                                                       .udp({.sport = 4000, .dport = 53})
                                                       .pak());
    fib_dbg_evts_array[3].enabled = 0;
    EXPECT_EQ(d.taken, 1);
    std::string all;
    for (const auto &line : plat::testing::debug_lines()) {
        all += line.text + "\n";
    }
    const std::string entry =
        "DYX-FORUS-SWITCH: local switch/packet: srcaddr=Unspecified/192.0.2.1 "
        "dstaddr=Unspecified/192.0.2.9 protocol=17/17 src_port=0/4000 dst_port=53/53 "
        "target=libforus_a.dll, next=";
    for (const std::string &want :
         {std::string("FIB-FORUS-SWITCH: pak "), entry, std::string(", ret=0\n"), std::string(", ret=1\n")}) {
        EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
    }
}

// Removal (and reload) while the handler runs: the entry is unlinked at once, but its library
// stays open, and the entry allocated, until the running call has returned.
TEST_F(Forus, RemovalAndReloadWaitForTheRunningHandler) {
    for (bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "reload" : "removal");
        ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, kLibA, "forus_block", context(0))), 0u);
        HandlerState *a = state_of(kLibA);
        std::atomic<int> taken{-1};
        std::thread packet_thread([&] { taken = dispatch(FIB_PROTOCOL_IPV4, udp4(1, 53)).taken; });
        while (a->blocked.load() == 0) {
            std::this_thread::yield();
        }
        fib_forus_reg_st change =
            reload ? reg(kUdp, 0, 53, kLibB, "forus_verdict", context(2)) : reg(kUdp, 0, 53, kLibA, nullptr);
        EXPECT_EQ(add(kIpv4, change), 0u);
        EXPECT_TRUE(loaded(kLibA));
        // New packets see the change already.
        EXPECT_EQ(dispatch(FIB_PROTOCOL_IPV4, udp4(1, 53)).taken, 0);
        EXPECT_EQ(a->calls.load(), 0);

        a->release = true;
        packet_thread.join();
        EXPECT_EQ(taken.load(), 1);
        EXPECT_FALSE(loaded(kLibA));
        if (reload) {
            EXPECT_EQ(state_of(kLibB)->calls.load(), 1);
            fib_forus_reg_st removal = reg(kUdp, 0, 53, kLibB, nullptr);
            EXPECT_EQ(fib_register_forus(kIpv4, &removal), 0u);
        }
    }
}

// Packet threads dispatch while a registrar adds, replaces and removes handlers; run under
// the thread sanitizer this shows the queue's stores and the deferred close are sound.
TEST_F(Forus, DispatchDuringRegistrationChurn) {
    const auto duration = std::chrono::milliseconds(
        std::getenv("FORUS_CHURN_MS") != nullptr ? std::atoi(std::getenv("FORUS_CHURN_MS")) : 300);
    std::atomic<bool> stop{false};
    std::atomic<long> dispatched{0}, taken{0};
    std::vector<std::thread> packet_threads;
    for (int t = 0; t < 3; ++t) {
        packet_threads.emplace_back([&, t] {
            while (!stop.load()) {
                taken += dispatch(FIB_PROTOCOL_IPV4, udp4(1, static_cast<uint16_t>(53 + (t & 1)))).taken;
                ++dispatched;
            }
        });
    }
    const auto end = std::chrono::steady_clock::now() + duration;
    long rounds = 0;
    while (rounds < 20 || std::chrono::steady_clock::now() < end) {
        const char *lib = rounds % 2 == 0 ? kLibA : kLibB;
        ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, lib, "forus_verdict", context(0))), 0u);
        ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 54, lib, "forus_other", context(3))), 0u);
        if (rounds % 3 == 0) {
            fib_forus_reg_st removal = reg(kUdp, 0, 54, lib, nullptr);
            ASSERT_EQ(fib_register_forus(kIpv4, &removal), 0u);
        }
        ++rounds;
    }
    stop = true;
    for (auto &t : packet_threads) {
        t.join();
    }
    EXPECT_GT(dispatched.load(), 0);
    EXPECT_LE(taken.load(), dispatched.load());
}

// Replacing a key's handler never leaves the key without one: packet threads dispatching for
// that key all the while find a handler every time (run under the thread sanitizer too).
TEST_F(Forus, ReplacementLeavesNoMomentWithoutAHandler) {
    ASSERT_EQ(add(kIpv4, reg(kUdp, 0, 53, kLibA, "forus_verdict", context(0))), 0u);
    std::atomic<bool> stop{false};
    std::atomic<long> dispatched{0}, missed{0};
    std::vector<std::thread> packet_threads;
    for (int t = 0; t < 4; ++t) {
        packet_threads.emplace_back([&] {
            while (!stop.load()) {
                missed += dispatch(FIB_PROTOCOL_IPV4, udp4(1, 53)).taken == 1 ? 0 : 1;
                ++dispatched;
            }
        });
    }
    while (dispatched.load() < 100) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 400; ++i) {
        const zerkno rc =
            add(kIpv4, reg(kUdp, 0, 53, i % 2 == 0 ? kLibB : kLibA, "forus_verdict", context(0)));
        if (rc != 0) {
            ADD_FAILURE() << "replacement " << i << ": " << rc;
            break;
        }
    }
    stop = true;
    for (auto &t : packet_threads) {
        t.join();
    }
    EXPECT_GT(dispatched.load(), 0);
    EXPECT_EQ(missed.load(), 0) << "of " << dispatched.load() << " dispatches";
}

// Preconditions and the state before start-up, each in a fresh process.
class ForusFresh : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ForusFresh, BeforeStartUp) {
    EXPECT_EXIT(
        {
            setenv("PLAT_PLUGIN_PATH", FORUS_PLUGIN_DIR, 1);
            fib_forus_reg_st r = reg(kUdp, 0, 53, kLibA, "forus_verdict");
            const bool refused = fib_register_forus(kMpls, &r) == kNotInit && !loaded(kLibA);
            fib_switch_result_type result = kUntouched;
            wirepath_node_st *next = &g_before;
            pak_wirepath_type *pak = udp4(1, 53);
            const bool not_done = fib_forus_switch(FIB_PROTOCOL_MPLS, &g_element, pak, &next, &result) == 0 &&
                                  result == FIB_SWITCH_NO_TABLE;
            // Starting up another protocol leaves MPLS refused.
            const bool apart =
                fib_forus_init(nullptr, kIpv4) == 0 && fib_register_forus(kMpls, &r) == kNotInit;
            std::_Exit(refused && not_done && apart ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ForusFresh, ProtocolOutsideTheThreeEndsTheProcess) {
    EXPECT_DEATH(fib_forus_init(nullptr, 36), "fib_proto >= FIB_PROTOCOL_MIN");
    EXPECT_DEATH(
        {
            fib_switch_result_type result = kUntouched;
            wirepath_node_st *next = nullptr;
            fib_forus_switch(FIB_PROTOCOL_COMMON, &g_element, nullptr, &next, &result);
        },
        "fib_proto >= FIB_PROTOCOL_MIN");
}

}  // namespace
