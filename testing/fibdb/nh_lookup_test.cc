// Next-hop lookups from a separate process over NH trees the fixture built: by address and
// packet protocol, the MPLS fallback between extensions, IP-less remote next hops, the packet
// path on a centralized platform, failures of the set-up, concurrent threads, feature blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "fib_nh.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_nh.h"
#include "fibdb/in_child.h"
#include "plat/testing.h"

// The platform's answer, as the tests set it.
namespace {
std::atomic<bool> g_centralized{false};
}  // namespace
extern "C" FWD_EXPORT bool platform_is_centralized(void) { return g_centralized; }
// No interface here is physical: handles are searched as they are.
extern "C" FWD_EXPORT bool fib_ifhandle_is_physical(uint32_t, zerkno *err) {
    *err = 0;
    return false;
}

namespace {

using fib::testing::addr_bytes;
using fib::testing::FibDb;
using fib::testing::ipless_key;
using fib::testing::NextHop;

constexpr uint32_t kEth = 15;  // an Ethernet interface type
constexpr uint32_t kRemoteEth = 0x1020005;

class NhLookup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(db_.status(), 0u);
        db_.forwarding_stages(2);
    }
    // The scenario in another process, bound as a client of the windows.
    void run(const std::function<void()> &scenario) {
        fib::testing::in_child([&] {
            ASSERT_EQ(db_.enable_tries(), 0u);
            scenario();
        });
    }
    fib_nh_base_st *nh(fib_idb_st *idb, uint8_t ext, NextHop want) {
        fib_nh_base_st *rec = fib::testing::next_hop(db_, idb, ext, want);
        EXPECT_NE(rec, nullptr);
        return rec;
    }
    FibDb db_;
};

struct Query {
    const char *addr;
    uint32_t fproto, link, ifh;
    fib_nh_base_st *expected;
    zerkno err;
};

void expect_lookups(const std::vector<Query> &queries, bool wirepath) {
    for (const Query &q : queries) {
        const std::vector<uint8_t> a = addr_bytes(q.addr);
        zerkno err = 0xdead;
        fib_nh_base_st *got = wirepath ? fib_wirepath_nh_cl_lookup(a.data(), q.fproto, q.link, q.ifh, &err)
                                       : fib_nh_cl_lookup(a.data(), q.fproto, q.link, q.ifh, &err);
        EXPECT_EQ(got, q.expected) << (wirepath ? "wirepath " : "client ") << q.addr << " " << q.fproto << "/"
                                   << q.link << " ifh " << std::hex << q.ifh;
        EXPECT_EQ(err, q.err) << (wirepath ? "wirepath " : "client ") << q.addr << " " << q.fproto << "/"
                              << q.link << " ifh " << std::hex << q.ifh;
    }
}

TEST_F(NhLookup, ByAddressProtocolAndLink) {
    fib_idb_st *idb = db_.interface(0x100, kEth);
    fib_nh_base_st *v4 =
        nh(idb, 1, {.link = 0, .ifh = 0x100, .addr_proto = 0, .addr = addr_bytes("10.0.0.1")});
    fib_nh_base_st *v6 =
        nh(idb, 3, {.link = 1, .ifh = 0x100, .addr_proto = 1, .addr = addr_bytes("2001:db8::1")});
    nh(idb, 1, {.link = 0, .ifh = 0x100, .addr_proto = 0, .addr = addr_bytes("10.0.0.3")});
    db_.interface(0x300, kEth);                        // no extensions
    db_.interface_ext(db_.interface(0x400, kEth), 1);  // an extension without NH tree
    const std::vector<Query> both = {
        {"10.0.0.1", 12, 0, 0x100, v4, 0},
        {"10.0.0.1", 30, 0, 0x100, v4, 0},
        {"2001:db8::1", 19, 1, 0x100, v6, 0},
        {"2001:db8::1", 32, 1, 0x100, v6, 0},
        {"10.0.0.2", 12, 0, 0x100, nullptr, FIB_NH_ZERK_NOT_FOUND},
        {"2001:db8::2", 19, 1, 0x100, nullptr, FIB_NH_ZERK_NOT_FOUND},
        {"10.0.0.1", 12, 1, 0x100, nullptr, FIB_NH_ZERK_NOT_FOUND},  // IPv4 key in the IPv6 tree
        {"10.0.0.1", 12, 0, 0x200, nullptr, FIB_NH_ZERK_NO_INTF},    // no interface
        {"10.0.0.1", 12, 0, 0x300, nullptr, FIB_NH_ZERK_NO_INTF},    // no extension
        {"10.0.0.1", 12, 0, 0x400, nullptr, FIB_NH_ZERK_NO_TREE},
        {"10.0.0.1", 12, 5, 0x100, nullptr, FIB_NH_ZERK_NO_INTF},  // no such link
        {"10.0.0.1", 14, 0, 0x100, nullptr, FIB_ZERK_BAD_ARG},
        {"10.0.0.1", 36, 0, 0x100, nullptr, FIB_ZERK_BAD_ARG},
        {"10.0.0.1", 0xffffffff, 0, 0x100, nullptr, FIB_ZERK_BAD_ARG},
    };
    run([&] {
        expect_lookups(both, false);
        expect_lookups(both, true);
        // MPLS next hops are a client lookup only.
        expect_lookups({{"10.0.0.1", 13, 2, 0x100, nullptr, FIB_ZERK_BAD_ARG}}, true);
        EXPECT_EQ(fib_nh_cl_lookup(nullptr, 12, 0, 0x100, nullptr), nullptr);
    });
}

// MPLS searches MPLS over IPv4 (extension 0) first, MPLS over IPv6 (2) when nothing is there.
TEST_F(NhLookup, MplsFallsBackFromExtension0To2) {
    fib_idb_st *idb = db_.interface(0x100, kEth);
    const NextHop only2{.link = 2, .ifh = 0x100, .addr_proto = 2, .addr = addr_bytes("10.0.0.2")};
    const NextHop both{.link = 2, .ifh = 0x100, .addr_proto = 2, .addr = addr_bytes("10.0.0.9")};
    fib_nh_base_st *in2 = nh(idb, 2, only2);
    fib_nh_base_st *both0 = nh(idb, 0, both);
    nh(idb, 2, both);
    fib_idb_st *v6only = db_.interface(0x101, kEth);
    fib_nh_base_st *v6in2 =
        nh(v6only, 2, {.link = 2, .ifh = 0x101, .addr_proto = 2, .addr = addr_bytes("10.0.0.2")});
    run([&] {
        expect_lookups({{"10.0.0.2", 35, 2, 0x100, in2, 0},
                        {"10.0.0.2", 13, 2, 0x100, in2, 0},
                        {"10.0.0.9", 35, 2, 0x100, both0, 0},
                        {"10.0.0.7", 35, 2, 0x100, nullptr, FIB_NH_ZERK_NOT_FOUND},
                        {"10.0.0.2", 35, 2, 0x101, v6in2, 0},  // extension 0 absent
                        {"10.0.0.7", 35, 2, 0x101, nullptr, FIB_NH_ZERK_NOT_FOUND}},
                       false);
    });
}

// A remote interface's next hops are keyed by its handle on a multi-stage platform; tunnels keep
// address keys. A single-stage platform has no IP-less keys.
TEST_F(NhLookup, RemoteEthernetIsFoundByItsHandle) {
    fib_idb_st *eth = db_.interface(kRemoteEth, kEth);
    eth->base.flags |= FIB_IDB_FLAG_REMOTE;
    fib_nh_base_st *by_handle = nh(
        eth, 1, {.link = 0, .kind = 1, .ifh = kRemoteEth, .addr_proto = 0, .addr = ipless_key(kRemoteEth)});
    fib_idb_st *te = db_.interface(0x1020006, 36);
    te->base.flags |= FIB_IDB_FLAG_REMOTE;
    fib_nh_base_st *te_nh = nh(
        te, 1, {.link = 0, .ifh = 0x1020006, .addr_proto = 0, .addr = addr_bytes("10.1.0.1"), .iftype = 1});
    fib_idb_st *p2p = db_.interface(0x500, kEth);
    p2p->base.flags |= FIB_IDB_FLAG_P2P;
    fib_nh_base_st *p2p_nh =
        nh(p2p, 1, {.link = 0, .ifh = 0x500, .addr_proto = 0, .addr = addr_bytes("0.0.0.0")});
    run([&] {
        expect_lookups({{"10.9.9.9", 12, 0, kRemoteEth, by_handle, 0},
                        {"10.1.0.1", 12, 0, 0x1020006, te_nh, 0},
                        {"10.1.0.2", 12, 0, 0x1020006, nullptr, FIB_NH_ZERK_NOT_FOUND},
                        {"10.7.7.7", 12, 0, 0x500, p2p_nh, 0}},  // point-to-point: the any-address key
                       false);
        fib_nh_lookup_params_st params;
        fib_prefix_st out{};
        const uint8_t a[4] = {10, 9, 9, 9};
        const fib_prefix_st pfx{FIB_PROTOCOL_IPV4, 32, 0, a};
        const uint32_t ifh = 0x100;  // no such interface: remote
        ASSERT_EQ(fib_nh_setup_parms_for_lookup(&params, 0, &pfx, &ifh, nullptr, &out, 0), 0u);
        EXPECT_EQ(params.nh_kind, uint32_t{FIB_NH_TYPE_REMOTE});
        EXPECT_EQ(params.key, &out);
        EXPECT_EQ(out.length, 32);
        EXPECT_EQ(std::memcmp(out.addr, &ifh, 4), 0);
    });
    db_.forwarding_stages(1);
    run([&] {
        expect_lookups({{"10.9.9.9", 12, 0, kRemoteEth, nullptr, FIB_NH_ZERK_NOT_FOUND}}, false);
        fib_nh_lookup_params_st params;
        fib_prefix_st out{};
        const uint8_t a[4] = {10, 9, 9, 9};
        const fib_prefix_st pfx{FIB_PROTOCOL_IPV4, 32, 0, a};
        EXPECT_EQ(fib_nh_setup_parms_for_lookup_edm(&params, 0, &pfx, &kRemoteEth, nullptr, &out, 1),
                  FIB_ZERK_BAD_ARG);
        EXPECT_EQ(fib_nh_setup_parms_for_lookup(&params, 0, &pfx, &kRemoteEth, nullptr, &out, 0), 0u);
        EXPECT_EQ(params.nh_kind, uint32_t{FIB_NH_TYPE_LOCAL});
        EXPECT_EQ(fib_nh_setup_parms_for_lookup(nullptr, 0, &pfx, &kRemoteEth, nullptr, &out, 0),
                  FIB_ZERK_BAD_ARG);
    });
}

// The set-up keys by the second handle when there is one, and an MPLS next hop with the EDM
// flag by the IP-less prefix.
TEST_F(NhLookup, SetUpChoosesTheHandleAndTheKey) {
    db_.interface(0x100, kEth);
    fib_idb_st *remote = db_.interface(0x1020007, kEth);
    remote->base.flags |= FIB_IDB_FLAG_REMOTE;
    run([&] {
        fib_nh_lookup_params_st params;
        fib_prefix_st out{};
        const uint8_t a[4] = {10, 9, 9, 9};
        const fib_prefix_st pfx{FIB_PROTOCOL_IPV4, 32, 0, a};
        const uint32_t first = 0x100, second = 0x1020007;
        ASSERT_EQ(fib_nh_setup_parms_for_lookup(&params, 0, &pfx, &first, &second, &out, 0), 0u);
        EXPECT_EQ(params.idb, remote);
        EXPECT_EQ(params.nh_kind, uint32_t{FIB_NH_TYPE_REMOTE});
        EXPECT_EQ(std::memcmp(out.addr, &second, 4), 0);
        EXPECT_EQ(params.ifh, first);
        EXPECT_EQ(params.ifh2, second);
        EXPECT_EQ(params.one, 1u);
        EXPECT_EQ(std::memcmp(&params.prefix_copy, &pfx, sizeof pfx), 0);

        ASSERT_EQ(fib_nh_setup_parms_for_lookup(&params, 2, &pfx, &first, nullptr, &out, 1), 0u);
        const fib_prefix_st *ipless = nullptr;
        ASSERT_EQ(fib_proto_get_prefix_ipless(FIB_PROTOCOL_MPLS, &ipless), 0u);
        EXPECT_EQ(params.nh_kind, uint32_t{FIB_NH_TYPE_LOCAL});
        EXPECT_EQ(params.key, ipless);
        EXPECT_EQ(params.edm, 1u);
        ASSERT_EQ(fib_nh_setup_parms_for_lookup(&params, 2, &pfx, &first, nullptr, &out, 0), 0u);
        EXPECT_EQ(params.key, &pfx);
    });
}

// On a centralized two-stage platform an interface without a record of its own has its next
// hops on the record of handle 1, keyed by its handle.
TEST_F(NhLookup, CentralizedTwoStagePacketPathUsesHandle1) {
    fib_idb_st *one = db_.interface(1, kEth);
    one->base.flags |= FIB_IDB_FLAG_REMOTE;
    fib_nh_base_st *remote = nh(
        one, 1, {.link = 0, .kind = 1, .ifh = kRemoteEth, .addr_proto = 0, .addr = ipless_key(kRemoteEth)});
    const Query via1{"10.9.9.9", 12, 0, kRemoteEth, remote, 0};
    const Query none{"10.9.9.9", 12, 0, kRemoteEth, nullptr, FIB_NH_ZERK_NO_INTF};
    run([&] {
        g_centralized = true;
        expect_lookups({via1}, true);
        expect_lookups({none}, false);  // the client lookup has no such fallback
        g_centralized = false;
        expect_lookups({none}, true);
    });
    db_.forwarding_stages(1);
    run([&] {
        g_centralized = true;
        expect_lookups({none}, true);
    });
}

// A set-up that fails (here: the global lock) is the lookup's answer; nothing is searched with
// what it left behind.
TEST_F(NhLookup, FailuresOfTheSetUpAreReturned) {
    fib_idb_st *idb = db_.interface(0x100, kEth);
    fib_nh_base_st *v4 =
        nh(idb, 1, {.link = 0, .ifh = 0x100, .addr_proto = 0, .addr = addr_bytes("10.0.0.1")});
    const std::vector<uint8_t> a = addr_bytes("10.0.0.1");
    for (bool wirepath : {false, true}) {
        run([&] {
            auto lookup = [&](zerkno *err) {
                return wirepath ? fib_wirepath_nh_cl_lookup(a.data(), 12, 0, 0x100, err)
                                : fib_nh_cl_lookup(a.data(), 12, 0, 0x100, err);
            };
            zerkno err = 0;
            plat::testing::fail_call("calloc_named", 1, 12);  // the thread's search buffer
            EXPECT_EQ(lookup(&err), nullptr);
            EXPECT_EQ(err, FIB_ZERK_NO_MEMORY);
            // The interface lookup locks first, the set-up second.
            plat::testing::fail_call("pagebay_lock", 2, 12);
            EXPECT_EQ(lookup(&err), nullptr);
            EXPECT_EQ(err, 0u - 12u);
            EXPECT_EQ(lookup(&err), v4);
            EXPECT_EQ(err, 0u);
        });
    }
}

// Each thread searches with a record of its own.
TEST_F(NhLookup, ThreadsLookUpConcurrently) {
    fib_idb_st *idb = db_.interface(0x100, kEth);
    std::vector<fib_nh_base_st *> recs;
    const char *addrs[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
    for (const char *a : addrs) {
        recs.push_back(nh(idb, 1, {.link = 0, .ifh = 0x100, .addr_proto = 0, .addr = addr_bytes(a)}));
    }
    run([&] {
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                const std::vector<uint8_t> a = addr_bytes(addrs[t]);
                for (int i = 0; i < 20000; ++i) {
                    zerkno err = 0;
                    fib_nh_base_st *got = i % 2 == 0
                                              ? fib_nh_cl_lookup(a.data(), 12, 0, 0x100, &err)
                                              : fib_wirepath_nh_cl_lookup(a.data(), 12, 0, 0x100, &err);
                    if (got != recs[t] || err != 0) {
                        ++wrong;
                    }
                }
            });
        }
        for (std::thread &th : threads) {
            th.join();
        }
        EXPECT_EQ(wrong.load(), 0);
    });
}

TEST_F(NhLookup, FeatureBlocksByHandle) {
    fib_idb_st *idb = db_.interface(0x100, kEth);
    fib_idb_ext_base_st *v4 = db_.interface_ext(idb, 1);
    fib_idb_ext_base_st *v6 = db_.interface_ext(idb, 3);
    fib_idb_ext_base_st *bare = db_.interface_ext(idb, 0);
    fib_feature_blk_avl_entry_st *f10 = fib::testing::feature_block(db_, v4, 0x10);
    fib_feature_blk_avl_entry_st *f30 = fib::testing::feature_block(db_, v4, 0x30);
    fib_feature_blk_avl_entry_st *f6 = fib::testing::feature_block(db_, v6, 0x10);
    ASSERT_TRUE(f10 && f30 && f6);
    run([&] {
        ASSERT_EQ(fib_idb_lock("test"), 0u);
        EXPECT_EQ(fib_feature_blk_avl_lookup(0x10, v4), f10);
        EXPECT_EQ(fib_feature_blk_avl_lookup(0x30, v4), f30);
        EXPECT_EQ(fib_feature_blk_avl_lookup(0x20, v4), nullptr);
        EXPECT_EQ(fib_feature_blk_avl_lookup(0x10, v6), f6);
        EXPECT_EQ(fib_feature_blk_avl_lookup(0x10, bare), nullptr);
        EXPECT_EQ(fib_feature_blk_avl_lookup(0x10, nullptr), nullptr);
        fib_idb_unlock("test");
    });
}

}  // namespace
