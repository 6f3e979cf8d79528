/*
 * Drives the IPv4 and IPv6 operations through the fib_proto_* calls, where protocol 0 selects IPv4
 * and 1 selects IPv6. The fixture's route() fills one decoded route with a single path, and the
 * path and connected-route tests pass that record on. Results are checked as return codes, as
 * bytes left in the caller's structures and as text in the raised catalogue messages. Those
 * messages outlive a single call, so they are cleared before each test and once more for each case
 * of the loop test.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../updmsg/fib_upd_msg_decode_testing.h"
#include "fib_fmt_values.h"
#include "fib_proto_ops.h"
#include "plat/testing.h"

namespace {

using fib_upd_msg_decode_testing::HeapFudr;

// Matches a substring of the messages raised since the last reset, so a caller need not spell out
// the whole text.
bool raised(const std::string &text) {
    for (const auto &m : plat::testing::catalogue_messages()) {
        if (m.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class IpOps : public ::testing::Test {
protected:
    // Without the reset, a message raised by an earlier test could satisfy raised() in a later
    // one.
    void SetUp() override { plat::testing::reset(); }

    // A decoded route of one path whose next hop is `nh` (null: none given).
    void route(fib_protocol_type proto, const uint8_t *addr, uint16_t len, uint32_t table_id,
               const uint8_t *nh) {
        // The prefix stores the pointer and not the bytes, so `addr` and `nh` must stay alive
        // until the operation under test has run. Fields not set here, such as `summary`, keep
        // their value from one route() call to the next.
        r_->prefix = {static_cast<uint16_t>(proto), len, 0, addr};
        r_->table_id = table_id;
        r_->path_count = 1;
        r_->paths[0].next_hop = {static_cast<uint16_t>(proto), 0, 0, nh};
        // The path refers to the fixture's own message, so a test can still edit msg_ before or
        // after calling route().
        r_->paths[0].path = &msg_;
    }

    HeapFudr r_;
    vexl_fib_upd_msg_path msg_{};
};

// A host route whose next hop is its own address, in the same table and with no interface, would
// resolve through itself. init_path must refuse it with EINVAL and report it.
TEST_F(IpOps, Ipv4RecursiveLoop) {
    const uint8_t pfx[4] = {10, 0, 0, 1};
    const uint8_t other[4] = {10, 0, 0, 2};
    const uint8_t zero[4] = {};
    // The cases are the route's own address, another address, and the all-zero address. The last
    // equals its prefix too but is exempt from the loop check.
    struct Case {
        const uint8_t *prefix;
        const uint8_t *nh;
        zerkno rc;
    } cases[] = {{pfx, pfx, EINVAL}, {pfx, other, 0}, {zero, zero, 0}};
    for (const Case &c : cases) {
        // The first case raises the message; left in place, it would make the later raised()
        // checks true.
        plat::testing::reset();
        route(0, c.prefix, 32, 7, c.nh);
        fib_ipv4_path_st path = {};
        path.base.table_id = 7;
        path.base.label = FIB_MPLS_NO_LABEL;
        EXPECT_EQ(fib_proto_init_path(0, r_, &r_->paths[0], &path.base), c.rc);
        // The next hop is copied before the loop check, so its bytes are present even when the
        // call returns EINVAL.
        EXPECT_EQ(std::memcmp(path.nh, c.nh, 4), 0);
        EXPECT_EQ(raised("Recursive loop for prefix 10.0.0.1/32 table-ID 0x7"), c.rc != 0);
    }
    // An interface on the path is no loop.
    route(0, pfx, 32, 7, pfx);
    fib_ipv4_path_st path = {};
    path.base.table_id = 7;
    // This is the first case again with only the handle added, which shows that the handle alone
    // lifts the refusal.
    path.base.ifh = 0x10;
    path.base.label = FIB_MPLS_NO_LABEL;
    EXPECT_EQ(fib_proto_init_path(0, r_, &r_->paths[0], &path.base), 0u);
}

TEST_F(IpOps, Ipv6LabelledPathNeedsPlatformSupport) {
    const uint8_t pfx[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55};
    const uint8_t nh[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t any[16] = {};
    // The next hop differs from the prefix in its last byte, 1 against 0x55, so the loop check
    // stays out of the way.
    route(1, pfx, 128, 3, nh);
    fib_ipv6_path_st path = {};
    // Type 1 is the one the message words as "labelled"; together with a nonzero handle it
    // triggers the capability check.
    path.base.fpb_type = 1;
    path.base.ifh = 0x10;
    path.base.table_id = 3;
    EXPECT_EQ(fib_proto_init_path(1, r_, &r_->paths[0], &path.base), FIB_ZERK_UNSUPPORTED);
    EXPECT_TRUE(raised("labelled path via 2001:db8::1 intf 0x10 not supported"));
    // An all-zero next hop skips the capability check, so the same labelled path is accepted.
    route(1, pfx, 128, 3, any);
    EXPECT_EQ(fib_proto_init_path(1, r_, &r_->paths[0], &path.base), 0u);
    // Subscriber data on the route: the next hop is zeroed, so nothing is refused either.
    route(1, pfx, 128, 3, nh);
    // The summary bit is set after route(), which leaves that field alone.
    r_->summary = 1u << FUDR_SUM_SUBS_DATA;
    EXPECT_EQ(fib_proto_init_path(1, r_, &r_->paths[0], &path.base), 0u);
    EXPECT_EQ(std::memcmp(path.nh, any, 16), 0);
}

// A connected IPv4 route yields two host prefixes, the highest address of the subnet first and
// then the subnet address itself.
TEST_F(IpOps, ConnectedRoutePrefixes) {
    const uint8_t net[4] = {10, 1, 1, 0};
    const uint8_t zero[4] = {};
    fib::updmsg::set_has<1>(msg_, true);
    msg_.ifh = 0x4242;
    route(0, net, 24, 0, nullptr);
    // The returned list is static and is rewritten by the next successful call, so its contents
    // are checked before another route is processed.
    const fib_spl_pfx_list_st *list = fib_proto_process_connected_route(0, r_);
    ASSERT_EQ(list, &fib_ipv4_conn_spl_pfx);
    EXPECT_EQ(list->count, 2u);
    EXPECT_STREQ(fib_dbg_fmt_prefix(&list->pfx[0]), "10.1.1.255/32");
    EXPECT_STREQ(fib_dbg_fmt_prefix(&list->pfx[1]), "10.1.1.0/32");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list->flags[i], 0x2000u);
        EXPECT_EQ(list->source[i], 2u);
        EXPECT_EQ(list->ifh[i], 0x4242u);
    }
    EXPECT_EQ(fib_ipv4_conn_pfx[2], 0x0ABECAFEu);
    // 30 is the longest length that yields prefixes, so /31 is the first one refused.
    route(0, net, 31, 0, nullptr);
    EXPECT_EQ(fib_proto_process_connected_route(0, r_), nullptr);
    route(0, zero, 0, 0, nullptr);
    list = fib_proto_process_connected_route(0, r_);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(fib_dbg_fmt_prefix(&list->pfx[0]), "255.255.255.255/32");
    EXPECT_EQ(fib_proto_process_connected_route(1, r_), nullptr);  // IPv6 has none
}

TEST_F(IpOps, Ipv6LinkLocalKey) {
    const uint8_t ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t global[16] = {0x20, 0x01, 0x0d, 0xb8};
    // Room for the 4-byte interface handle followed by the 16-byte address.
    uint8_t buf[20] = {};
    fib_prefix_st key = {0, 0, 0, buf};
    fib_prefix_st pfx = {1, 128, 0, ll};
    uint32_t table = 5;
    ASSERT_EQ(fib_proto_get_pfx_tblid(1, &pfx, 0x20, &key, &table), 0u);
    EXPECT_EQ(table, 41u);
    // The handle adds 32 bits in front of the 128 address bits.
    EXPECT_EQ(key.length, 160u);
    uint32_t ifh = 0;
    std::memcpy(&ifh, buf, 4);
    EXPECT_EQ(ifh, 0x20u);
    EXPECT_EQ(std::memcmp(buf + 4, ll, 16), 0);
    // The call above changed the table to 41, and that value alone would select the interface key,
    // so it is set back each time.
    table = 5;
    EXPECT_EQ(fib_proto_get_pfx_tblid(1, &pfx, 0, &key, &table), EINVAL);
    pfx = {1, 32, 0, global};
    table = 5;
    key = {0, 0, 0, buf};
    ASSERT_EQ(fib_proto_get_pfx_tblid(1, &pfx, 0x20, &key, &table), 0u);
    EXPECT_EQ(table, 5u);
    // For a global address the key shares the caller's address pointer and buf is not used.
    EXPECT_EQ(key.addr, global);
    EXPECT_EQ(key.length, 32u);
}

TEST_F(IpOps, InterfaceConfiguration) {
    fib_idb_ext_ipv4_st v4 = {};
    // 0x8E has bits 1, 2, 3 and 7 set and bit 0 clear: cfg_bits stays 0 and the other four bits
    // give the flags 0xF.
    uint32_t value = 0x8E;
    ASSERT_EQ(fib_proto_update_cfg_flags(0, &v4.cmn.base, &value), 0u);
    EXPECT_EQ(v4.ip.cfg_bits, 0u);
    EXPECT_EQ(v4.ip.intf_cfg_flags, 0xFu);
    EXPECT_EQ(fib_proto_get_intf_cfg_flags(0, &v4.cmn.base), 0xFu);
    // One above the largest accepted value, 255; the refusal must leave the stored flags as they
    // were.
    value = 0x100;
    EXPECT_EQ(fib_proto_update_cfg_flags(0, &v4.cmn.base, &value), EINVAL);
    EXPECT_EQ(v4.ip.intf_cfg_flags, 0xFu);
    ASSERT_EQ(fib_proto_update_cfg_flags(0, &v4.cmn.base, nullptr), 0u);  // no value: 2
    EXPECT_EQ(v4.ip.intf_cfg_flags, 2u);
    fib_idb_ext_ipv6_st v6 = {};
    const uint8_t byte = 0x8F;  // IPv6 reads one byte and has no bit-7 flag
    // Bit 0 of 0x8F goes to cfg_bits, bits 1 to 3 give the flags 7, and bit 7 is ignored.
    ASSERT_EQ(fib_proto_update_cfg_flags(1, &v6.cmn.base, &byte), 0u);
    EXPECT_EQ(v6.ip.cfg_bits, 1u);
    EXPECT_EQ(v6.ip.intf_cfg_flags, 7u);
    // The defaults replace the flags 7 set just above with 2.
    EXPECT_EQ(fib_proto_idb_ext_setup_defaults(1, &v6.cmn.base), 0u);
    EXPECT_EQ(v6.cmn.mtu, 1500u);
    EXPECT_EQ(v6.ip.intf_cfg_flags, 2u);

    ip_addr_t ip = {};
    // No address has been stored yet, and a zero address is answered with this status instead of
    // 0.
    EXPECT_EQ(fib_proto_get_idb_ext_ip_addr(0, &v4.cmn.base, &ip), 0x4ff47a00u);
    ip = {2, 4, {0, 0}, {192, 0, 2, 1}};
    ASSERT_EQ(fib_proto_update_idb_ext_ip_addr(0, &v4.cmn.base, &ip), 0u);
    ip_addr_t out = {};
    ASSERT_EQ(fib_proto_get_idb_ext_ip_addr(0, &v4.cmn.base, &out), 0u);
    EXPECT_EQ(out.family, 2u);
    EXPECT_EQ(std::memcmp(out.addr, ip.addr, 4), 0);
    v4.cmn.base.ext_id = 1;  // IPv4: platform data after the 184 bytes
    EXPECT_EQ(fib_proto_get_idb_ext_pddata(nullptr, &v4.cmn.base), reinterpret_cast<uint8_t *>(&v4) + 184);
    v4.cmn.base.ext_id = 9;  // no link type: reported, none
    EXPECT_EQ(fib_proto_get_idb_ext_pddata(nullptr, &v4.cmn.base), nullptr);
}

TEST_F(IpOps, Ipv6Scope) {
    // Scope 2 is given to link-local prefixes, 4 to multicast and 1 to the rest, while 3 marks
    // certain short prefixes that span several ranges. For example fe80::/10 gives 2, but fe80::/9
    // also takes in fec0::/10 and gives 3.
    struct Case {
        const char *addr;
        uint32_t len;
        uint32_t scope;
    } cases[] = {{"fe80::", 10, 2}, {"fec0::", 10, 1}, {"fe00::", 8, 3},  {"ff02::", 16, 4},
                 {"8000::", 1, 3},  {"::", 0, 1},      {"2001::", 16, 1}, {"fe80::", 9, 3},
                 {"ff00::", 9, 4},  {"fc00::", 6, 3},  {"f800::", 6, 1}};
    for (const Case &c : cases) {
        uint8_t a[16];
        ASSERT_EQ(inet_pton(AF_INET6, c.addr, a), 1);
        EXPECT_EQ(ipv6_fib_get_scope(a, c.len), c.scope) << c.addr << "/" << c.len;
    }
}

TEST_F(IpOps, SpecialPrefixRecords) {
    const char *v4[] = {"0.0.0.0/0", "255.255.255.255/32", "0.0.0.0/32", "224.0.0.0/24", "224.0.0.0/4"};
    const char *v6[] = {"::/0",      "ff02::1:ff00:0/104", "ff02::2/128", "ff02::/16",
                        "ff12::/16", "ff05::/16",          "fe80::/10"};
    const fib_spl_pfx_list_st *list = fib_proto_get_spl_pfx(0);
    ASSERT_EQ(list, &fib_ipv4_spl_pfx);
    ASSERT_EQ(list->count, 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(fib_dbg_fmt_prefix(&list->pfx[i]), v4[i]);
        EXPECT_EQ(list->source[i], i == 0 ? 13u : 1u);
        // The record must point into the exported array, not at a copy.
        EXPECT_EQ(list->pfx[i].addr, fib_ipv4_prefix_list[i]);
    }
    list = fib_proto_get_spl_pfx(1);
    ASSERT_EQ(list->count, 7u);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_STREQ(fib_dbg_fmt_prefix(&list->pfx[i]), v6[i]);
        EXPECT_EQ(list->flags[i], i == 0 ? 0x200u : 0x800u);
    }
    // A fallback list reports a count of 0 although its first record is filled in, so that record
    // is read directly.
    for (fib_protocol_type p = 0; p < 2; ++p) {
        list = fib_proto_get_fallback_vrf_spl_pfx(p);
        EXPECT_EQ(list->count, 0u);
        EXPECT_EQ(list->flags[0], 0x40000u);
        EXPECT_EQ(list->pfx[0].protocol, p);
        EXPECT_EQ(list->pfx[0].length, 0u);
    }
    EXPECT_EQ(fib_ipv6_fb_vrf_spl_pfx.pfx[0].addr, fib_ipv6_fb_vrf_prefix.addr);
}

TEST_F(IpOps, PathsOfAPathList) {
    fib_path_list_st pl = {};
    fib_ipv6_path_st paths[2] = {};
    pl.fpl_count = 2;
    // fpl_paths is a plain byte pointer, so the path list has to carry the size of one path.
    pl.fpl_per_path_size = sizeof(fib_ipv6_path_st);
    pl.fpl_paths = reinterpret_cast<uint8_t *>(paths);
    pl.fpl_nh_proto = 1;
    const uint8_t addr[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    ASSERT_EQ(fib_proto_init_routeless_pathlist(1, &pl, 12, addr), 0u);
    for (uint16_t i = 0; i < 2; ++i) {
        EXPECT_EQ(paths[i].base.table_id, 12u);
        EXPECT_EQ(paths[i].base.upd_flags, 1u);
        EXPECT_EQ(paths[i].base.path_index, i);
        EXPECT_EQ(std::memcmp(paths[i].nh, addr, 16), 0);
        // The path accessors below find their protocol through this back pointer.
        paths[i].base.fpb_pl = &pl;
    }
    fib_prefix_st pfx = {};
    ASSERT_EQ(fib_proto_get_prefix_frm_pl_path(&paths[1].base, &pfx), 0u);
    EXPECT_STREQ(fib_dbg_fmt_prefix(&pfx), "2001:db8::9/128");
    // An all-zero P address gives a nonzero status, yet the prefix is still pointed at the path's
    // field.
    EXPECT_EQ(fib_proto_get_p_addr_from_pl_path(&paths[1].base, &pfx), 0x4ff40a00u);
    EXPECT_EQ(pfx.addr, paths[1].p);
    // One nonzero byte is enough for the Q address to count as present.
    paths[1].q[15] = 1;
    EXPECT_EQ(fib_proto_get_q_addr_from_pl_path(&paths[1].base, &pfx), 0u);
    EXPECT_EQ(fib_pl_get_path_addr(&paths[1].base), paths[1].nh);
    // No operations exist for protocol 3, so the lookup reports an empty slot and the formatter
    // falls back to a generic name.
    pl.fpl_nh_proto = 3;
    EXPECT_EQ(fib_proto_get_prefix_frm_pl_path(&paths[1].base, &pfx), FIB_ZERK_EMPTY_SLOT);
    EXPECT_STREQ(fib_path_base2char(nullptr, &paths[1].base), "unknown_nh_proto_3");
    EXPECT_EQ(fib_proto_init_routeless_pathlist(1, nullptr, 12, addr), EINVAL);
}

TEST_F(IpOps, AnyAddresses) {
    const uint8_t zero4[4] = {};
    const uint8_t mapped_any[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    EXPECT_STREQ(fib_addr_pretty_print(zero4, 0), "point2point");
    const uint8_t a[4] = {192, 0, 2, 7};
    EXPECT_STREQ(fib_addr_pretty_print(a, 0), "192.0.2.7");
    EXPECT_FALSE(fib_prefix_is_any(1, mapped_any));  // the any prefix is :: itself
    EXPECT_TRUE(fib_proto_prefix_is_any(1, mapped_any));
    EXPECT_TRUE(fib_prefix_is_unspecified(nullptr));
    const fib_prefix_st p = {0, 32, 0, a};
    EXPECT_FALSE(fib_prefix_is_unspecified(&p));
    EXPECT_FALSE(fib_prefix_is_any(3, zero4));  // no operation: not any

    fib_prefix_st v6 = {};
    uint8_t buf[16];
    // The build operation writes through this pointer, so it must refer to 16 writable bytes
    // beforehand.
    v6.addr = buf;
    // The IPv4 address is passed in network order, hence htonl; 0xC0000201 is 192.0.2.1.
    ASSERT_EQ(fib_build_v6_prefix(1, htonl(0xC0000201), &v6), 0u);
    EXPECT_STREQ(fib_dbg_fmt_prefix(&v6), "::ffff:192.0.2.1/128");
    EXPECT_TRUE(fib_prefix_is_v4_mapped(1, &v6));
    fib_prefix_st v4 = {};
    ASSERT_EQ(fib_extract_v4_prefix(1, &v6, &v4), 0u);
    EXPECT_STREQ(fib_dbg_fmt_prefix(&v4), "192.0.2.1/32");
}

TEST_F(IpOps, PreRpfChecks) {
    struct Case {
        fib_protocol_type proto;
        const char *src, *dst;
        uint32_t want;
    } cases[] = {{0, "10.0.0.1", "224.0.0.5", 1},      {0, "10.0.0.1", "239.1.1.1", 1},
                 {0, "0.0.0.0", "255.255.255.255", 1}, {0, "10.0.0.1", "255.255.255.255", 0},
                 {0, "10.0.0.1", "10.0.0.2", 0},       {1, "fe80::1", "2001:db8::1", 1},
                 {1, "2001:db8::2", "ff02::1", 1},     {1, "2001:db8::2", "fe80::9", 1},
                 {1, "2001:db8::2", "2001:db8::1", 0}};
    for (const Case &c : cases) {
        uint8_t s[16] = {}, d[16] = {};
        const int af = c.proto == 0 ? AF_INET : AF_INET6;
        ASSERT_EQ(inet_pton(af, c.src, s), 1);
        ASSERT_EQ(inet_pton(af, c.dst, d), 1);
        EXPECT_EQ(fib_proto_pre_rpf_check(c.proto, s, d), c.want) << c.src << " " << c.dst;
    }
}

using IpOpsDeath = IpOps;

TEST_F(IpOpsDeath, PathWithoutPathListAndWrongEaThread) {
    fib_ipv4_path_st path = {};
    fib_prefix_st pfx = {};
    // With no path list attached there is no protocol to dispatch on, and the call aborts.
    EXPECT_DEATH(fib_proto_get_prefix_frm_pl_path(&path.base, &pfx), "");
    fib_ea_ctxt_st *ctx = nullptr;
    // The first argument picks the operations, the second is the thread's protocol; a mismatch is
    // fatal, not an error return.
    EXPECT_DEATH(fib_proto_create_ea_ctxt(0, 1, &ctx), "FIB_PROTOCOL_IPV4 == thread_proto");
    EXPECT_DEATH(fib_proto_get_ea_ctxt(1, 0, &ctx), "FIB_PROTOCOL_IPV6 == thread_proto");
    EXPECT_DEATH(fib_proto_delete_ea_ctxt(2, 2, ctx), "FIB_PROTOCOL_IPV4 == thread_proto");
    EXPECT_EQ(fib_proto_create_ea_ctxt(1, 1, &ctx), 0u);
}

}  // namespace
