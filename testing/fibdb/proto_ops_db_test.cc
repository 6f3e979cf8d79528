// Per-protocol operations over a database built by the fixture: the IP flow hashes (which read
// the load-balancing configuration of the common window), leaf prefixes through the table's
// trie, and the platform capability that IPv6 labelled paths need.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "fib_fmt_values.h"
#include "fib_plat_funcs.h"
#include "fib_proto_ops.h"
#include "fib_upd_msg_decode.h"
#include "fibdb/client_db.h"
#include "fibdb/fibdb.h"
#include "fibdb/in_child.h"
#include "plat/testing.h"

namespace {

using fib::testing::FibDb;

// Runs the per-protocol operations inside run(), on configuration, tables and routes that db_ puts
// in place first. For the hashes, a recorder in the platform's slot keeps the tuple and id it
// receives in two globals, which the test reads after each call. The leaf checks turn inserted
// routes back into prefixes in several ways and compare the text. The path check repeats one call
// before and after a capability is switched on in the common root.
fib_lb_tuple_st g_tuple;
uint32_t g_id;

zerkno record_lba(uint32_t id, fib_lb_tuple_st *tuple, uint32_t, uint32_t, uint32_t, uint32_t *hash) {
    // Copied before hash_output is written below, so g_tuple holds what the caller sent and not
    // the answer.
    g_tuple = *tuple;
    g_id = id;
    // Two different results, so they can be told apart: 0x55 must arrive in info.hash_output,
    // while the 1 in *hash is what fib_proto_ldi_hash returns.
    tuple->hash_output = 0x55;
    *hash = 1;
    return 0;
}

using ProtoOpsDb = fib::testing::ClientDb;

TEST_F(ProtoOpsDb, IpHashesCarryAddressesAndConfiguration) {
    run([&] {
        // Stored before the first hash, which must pick the value up and pass it on as
        // flt_tuples_cfg.
        db_.lba_cfg(0x3f);
        fib_plat_funcs.fpf_lba_funcp = record_lba;
        const uint8_t s4[4] = {10, 0, 0, 1}, d4[4] = {10, 0, 0, 2};
        fib_lba_info_st info = {};
        // Starts as an error, so the 0 expected afterwards must have been written by the call.
        zerkno err = 1;
        EXPECT_EQ(fib_proto_ldi_hash(0, s4, d4, &info, nullptr, 9, 4, 0, 0, &err), 1u);
        EXPECT_EQ(err, 0u);
        // The platform gets its own protocol id, not the FIB's number: protocol 0 becomes 12 and,
        // below, protocol 1 becomes 19.
        EXPECT_EQ(g_id, 12u);
        EXPECT_EQ(g_tuple.flt_tuples_cfg, 0x3fu);
        EXPECT_EQ(std::memcmp(&g_tuple.addr.v4.src, s4, 4), 0);
        EXPECT_EQ(std::memcmp(&g_tuple.addr.v4.dst, d4, 4), 0);
        EXPECT_EQ(info.hash_output, 0x55u);
        EXPECT_EQ(info.entropy_label, 0u);  // generation asked, the platform wrote none

        const uint8_t s6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        const uint8_t d6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        // Wipes the results of the IPv4 call, so that only the flow label goes into the IPv6 one.
        info = {};
        info.flow_label = 0xabcde;
        EXPECT_EQ(fib_proto_ldi_hash(1, s6, d6, &info, nullptr, 9, 4, 0, 0, &err), 1u);
        EXPECT_EQ(g_id, 19u);
        EXPECT_EQ(std::memcmp(g_tuple.addr.v6.src, s6, 16), 0);
        EXPECT_EQ(std::memcmp(g_tuple.addr.v6.dst, d6, 16), 0);
        EXPECT_EQ(g_tuple.addr.v6.flow_label, 0xabcdeu);

        // The arguments without the hash.
        fib_lb_tuple_st tuple;
        // Returns the configuration word itself, 0x3f, and fills the caller's tuple. The platform
        // slot is not needed for the values checked here.
        EXPECT_EQ(fib_get_ldi_hash_args(0, 9, s4, d4, nullptr, &info, &tuple, &err), 0x3fu);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(tuple.flt_router_id, 9u);
    });
}

TEST_F(ProtoOpsDb, LeafPrefixes) {
    run([&] {
        fib_table_st *t = db_.table(0, 5, 0, 32);
        ASSERT_NE(t, nullptr);
        const uint8_t host[4] = {192, 0, 2, 1}, net[4] = {192, 0, 2, 0};
        fib_leaf_st *l32 = db_.route(t, host, 32);
        // Covers the /32 above, so both leaves lie on one path of the trie and each must give back
        // its own length.
        fib_leaf_st *l24 = db_.route(t, net, 24);
        ASSERT_NE(l32, nullptr);
        ASSERT_NE(l24, nullptr);
        // True only for a leaf of the full 32 bits; the /24 gives false, and so does a null leaf.
        EXPECT_TRUE(fib_leaf_pfx_is_maxlen(l32));
        EXPECT_FALSE(fib_leaf_pfx_is_maxlen(l24));
        EXPECT_FALSE(fib_leaf_pfx_is_maxlen(nullptr));

        fib_gtrie_leaf_key_st buf;
        fib_prefix_st pfx;
        ASSERT_EQ(fib_leaf2prefix(t, l24, &buf, &pfx), 0u);
        EXPECT_STREQ(fib_dbg_fmt_prefix(&pfx), "192.0.2.0/24");
        EXPECT_EQ(fib_leaf2prefix(nullptr, l24, &buf, &pfx), FIB_ZERK_BAD_ARG);
        // No table is passed here or in the next three conversions: the leaf alone must lead to
        // its prefix.
        ASSERT_EQ(fib_fmt_hook_leaf2prefix(l32, &pfx, reinterpret_cast<uint8_t *>(&buf), 0), 0u);
        EXPECT_STREQ(fib_dbg_fmt_prefix(&pfx), "192.0.2.1/32");

        fib_prefix_st cl = {};
        fib_leaf_get_prefix_cl(l24, &cl);
        EXPECT_STREQ(fib_dbg_fmt_prefix(&cl), "192.0.2.0/24");
        EXPECT_STREQ(fib_leaf2char(nullptr, &l24->base), "192.0.2.0/24");

        fib_ip_prefix_t ip = {};
        ASSERT_EQ(fib_leaf_copy_prefix_into_fib_ip_prefix(l24, &ip), 0u);
        // The family has its own numbering: a leaf of a protocol 0 table gives 2.
        EXPECT_EQ(ip.addr.family, 2u);
        EXPECT_EQ(ip.length, 24u);
        EXPECT_EQ(std::memcmp(ip.addr.addr, net, 4), 0);

        fib_table_st *m = db_.table(2, 0, 2, 21);
        ASSERT_NE(m, nullptr);
        const uint8_t label[4] = {0, 1, 0x09, 0};
        fib_leaf_st *ll = db_.route(m, label, 21);
        ASSERT_NE(ll, nullptr);
        // A label leaf has no IP prefix to copy, so the conversion is refused although the leaf
        // itself is valid.
        EXPECT_EQ(fib_leaf_copy_prefix_into_fib_ip_prefix(ll, &ip), FIB_ZERK_BAD_ARG);
    });
}

TEST_F(ProtoOpsDb, LabelledIpv6PathOnAPlatformThatSupportsIt) {
    run([&] {
        db_.forwarding_stages(2);
        // Points at the record in the common root, not at a copy, so the flag set further down is
        // seen by the next call.
        auto *caps = static_cast<fib_platform_capabilities_st *>(db_.global_root()->capabilities);
        ASSERT_NE(caps, nullptr);
        const uint8_t pfx[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55};
        const uint8_t nh[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        // Zeroed, so the fields not set below are 0. The test owns the record and frees it at the
        // end.
        auto *r = static_cast<fudr *>(calloc(1, sizeof(fudr)));
        ASSERT_NE(r, nullptr);
        // The record keeps pointers to pfx and nh, not their bytes, so both arrays must outlive
        // the calls.
        r->prefix = {1, 128, 0, pfx};
        r->path_count = 1;
        r->paths[0].next_hop = {1, 0, 0, nh};
        fib_ipv6_path_st path = {};
        path.base.fpb_type = 3;
        path.base.ifh = 0x10;
        EXPECT_EQ(fib_proto_init_path(1, r, &r->paths[0], &path.base), FIB_ZERK_UNSUPPORTED);
        // The only change between the two calls: the same route and path go from unsupported to
        // accepted.
        caps->mpls_v6_nh = 1;
        EXPECT_EQ(fib_proto_init_path(1, r, &r->paths[0], &path.base), 0u);
        free(r);
    });
}

}  // namespace
