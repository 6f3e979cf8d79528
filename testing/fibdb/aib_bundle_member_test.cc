// The bundle member of an interface, chosen from the receive adjacency of the AIB tables (built
// by the AIB fixture) and the platform's bundle-member slot, in a process of its own; and the
// outer header of a tunnel next hop's adjacency.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "aibdb/aibdb.h"
#include "fib_debug.h"
#include "fib_nh.h"
#include "fib_plat_funcs.h"
#include "fibdb/fibdb.h"
#include "fibdb/in_child.h"
#include "plat/testing.h"

namespace {

using aib::testing::AibDb;
using aib::testing::link_key;
using fib::testing::FibDb;

// The platform's bundle-member slot: what it was given, and the member it answers.
struct BmCall {
    int calls = 0;
    void *entry = nullptr;
    uint32_t pkt_proto_id = 0;
    bool hash_input = false;
};
BmCall g_bm;

zerkno bm_slot(void *entry, uint32_t pkt_proto_id, void *hash_input, void *member) {
    ++g_bm.calls;
    g_bm.entry = entry;
    g_bm.pkt_proto_id = pkt_proto_id;
    g_bm.hash_input = hash_input != nullptr;
    *static_cast<ifhtype *>(member) = 0x701;
    return 0;
}

class AibBundleMember : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(fib_.status(), 0u);
        ASSERT_EQ(aib_.status(), 0u);
    }
    void run(const std::function<void()> &scenario) {
        fib::testing::in_child([&] {
            ASSERT_EQ(fib_.enable_tries(), 0u);
            scenario();
        });
    }
    FibDb fib_;
    AibDb aib_;
};

TEST_F(AibBundleMember, MemberOfAnInterface) {
    ASSERT_NE(aib_.entry(aib_.rx(), 0x500, link_key(0x500), 6, AIB_FLAG_RX), nullptr);
    aib_entry_st *bundle =
        aib_.entry(aib_.rx(), 0x700, link_key(0x700), 6, AIB_FLAG_RX | AIB_FLAG_BUNDLE_LINK);
    ASSERT_NE(bundle, nullptr);
    ASSERT_NE(aib_.entry(aib_.tx(), 0x600, link_key(0x600), 6, 0), nullptr);  // transmit side only
    const uint8_t src[16] = {10, 0, 0, 1}, dst[16] = {10, 0, 0, 2};
    run([&] {
        fib_lba_info_st lba{};
        ifhtype member = 0xffff;
        // Tables that cannot be mapped are the answer, with no member; the next call maps them.
        plat::testing::fail_call("sysmgr_get_job_id", 1, 3);
        EXPECT_EQ(fib_aib_get_bm(0x500, 0, src, dst, &lba, &member), 22u);
        EXPECT_EQ(member, 0u);
        EXPECT_TRUE(fib_aib_cl_init());

        fib_plat_funcs.get_bm_funcp = bm_slot;
        EXPECT_EQ(fib_aib_get_bm(0x500, 0, src, dst, &lba, &member), 0u);
        EXPECT_EQ(member, 0x500u);  // no bundle: the interface itself, no hashing
        EXPECT_EQ(g_bm.calls, 0);

        member = 0xffff;
        fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = 1;
        EXPECT_EQ(fib_aib_get_bm(0x600, 0, src, dst, &lba, &member), FIB_AIB_ZERK_NO_ADJ);
        EXPECT_EQ(member, 0u);
        EXPECT_TRUE(fib::testing::logged("fib_aib_get_bm: get_adj_err: ifh=0x600, proto=0"));

        struct Case {
            fib_protocol_type proto;
            uint32_t pkt_proto_id;
        };
        for (const Case c : {Case{0, 12}, Case{1, 19}}) {
            g_bm = {};
            member = 0;
            EXPECT_EQ(fib_aib_get_bm(0x700, c.proto, src, dst, &lba, &member), 0u);
            EXPECT_EQ(member, 0x701u);
            EXPECT_EQ(g_bm.calls, 1);
            EXPECT_EQ(g_bm.entry, bundle);
            EXPECT_EQ(g_bm.pkt_proto_id, c.pkt_proto_id);
            EXPECT_TRUE(g_bm.hash_input);
        }
        // No flow to hash: the hash's error; no slot: unsupported.
        g_bm = {};
        member = 0xffff;
        EXPECT_NE(fib_aib_get_bm(0x700, 0, src, dst, nullptr, &member), 0u);
        EXPECT_EQ(member, 0u);
        EXPECT_EQ(g_bm.calls, 0);
        fib_plat_funcs.get_bm_funcp = nullptr;
        EXPECT_EQ(fib_aib_get_bm(0x700, 0, src, dst, &lba, &member), FIB_ZERK_UNSUPPORTED);
    });
}

TEST(AibTunnelEncap, OuterHeaderOfTheAdjacency) {
    struct Case {
        uint32_t kind;
        uint8_t cls;
        uint32_t v4, v6;
    };
    const Case cases[] = {{24, 1, 1, 0}, {24, 3, 1, 0}, {24, 5, 1, 0}, {24, 2, 0, 1}, {24, 4, 0, 1},
                          {24, 6, 0, 1}, {24, 0, 0, 0}, {24, 7, 0, 0}, {23, 1, 0, 0}};
    for (const Case &c : cases) {
        aib_entry_st entry{};
        for (size_t i = 0; i < AIB_REWRITE_MAX; ++i) {
            entry.rewrite[i] = static_cast<uint8_t>(i + 1);
        }
        uint8_t desc[8] = {};
        std::memcpy(desc, &c.kind, sizeof c.kind);
        desc[5] = c.cls;
        aib_entry_set_server_block2(&entry, desc);
        fib_nh_base_st nh{};
        nh.adj = reinterpret_cast<uintptr_t>(&entry);
        fib_aib_tunl_encap_st out{};
        fib_aib_get_tunl_encap_string(&nh, &out);
        EXPECT_EQ(out.ipv4, c.v4) << c.kind << "/" << int{c.cls};
        EXPECT_EQ(out.ipv6, c.v6) << c.kind << "/" << int{c.cls};
        EXPECT_EQ(out.ipv4_hdr[19], c.v4 != 0 ? 20 : 0);
        EXPECT_EQ(out.ipv6_hdr[39], c.v6 != 0 ? 40 : 0);
    }
    // Nothing to read: the record stays as it is.
    fib_aib_tunl_encap_st out{};
    out.ipv4 = 7;
    aib_entry_st bare{};
    fib_nh_base_st nh{};
    fib_aib_get_tunl_encap_string(&nh, &out);  // no adjacency
    nh.adj = reinterpret_cast<uintptr_t>(&bare);
    fib_aib_get_tunl_encap_string(&nh, &out);  // no descriptor
    fib_nh_base_st special{};
    special.type_word = FIB_NH_TYPE_SPECIAL << 3;
    special.adj = 3;
    fib_aib_get_tunl_encap_string(&special, &out);
    fib_aib_get_tunl_encap_string(nullptr, &out);
    EXPECT_EQ(out.ipv4, 7u);
    EXPECT_EQ(out.ipv6, 0u);
}

}  // namespace
