/*
 * Checks, piece by piece, the text written for tunnel records: tunnel endpoints, local endpoints,
 * SRv6 objects, encaps and encap-id arrays. The fixture fills one linked set of records before
 * each test; a test then changes a field or two and compares what the formatter writes at a given
 * detail level. Nested objects are checked by writing the inner one on its own and looking for
 * that text in the outer. Texts that hold a time are matched only in part, since the time differs
 * between runs. Changes build up within a test, so the order of its steps matters.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fib_fmt_obj.h"
#include "fib_fmt_obj_testing.h"
#include "fib_fmt_values.h"
#include "plat/ip_addr_string.h"
#include "plat/srv6_sid.h"
#include "plat/testing.h"

using namespace fmt_testing;

namespace {

// Family 2 goes with four bytes in network order here, as 10 goes with sixteen bytes in the
// IpAddrString test.
ip_addr_t v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    ip_addr_t addr{};
    const uint8_t bytes[4] = {a, b, c, d};
    ip_addr_set(&addr, 2, bytes);
    return addr;
}

// The records are members, so their addresses stay fixed through a test and can be compared with
// the pointers in the text.
class TunnelFmt : public ::testing::Test {
protected:
    void SetUp() override {
        // Platform state and formatter hooks are shared by the whole process, so both are put back
        // before each test; otherwise a hook set by an earlier test could change these texts.
        plat::testing::reset();
        *fib_format_lib_get_hooks() = {};
        // The next hop is linked as the TEP's back object below, and it is its address that the
        // tests expect after "nh:", and after "shadow_nh:" for type 7.
        nh.base = header(FIB_DATA_TYPE_NHINFO, 0x8);
        tep.ext.base = header(65, 0x65);
        tep.ext.back_obj = &nh.base;
        tep.type = 2;
        tep.afi = FIB_PROTOCOL_IPV4;
        // Three fields packed in one word: 1 + 0 + 128 = 129. The source field starts as zero, so
        // a test can set it later by or-ing bits in.
        tep.proto_word = 1 | (0u << 3) | (2u << 6);  // ipv6 transport, source Default, action 2
        tep.table_id = 0x10;
        tep.egress = 0x11;
        tep.egress_phy = 0x12;
        tep.encap_id = FIB_ENCAP_ID_NONE;
        tep.stat_id = 0x99;
        tep.dest_addr = v4(1, 2, 3, 4);
        tep.tun_dest_addr = v4(5, 6, 7, 8);
        ltep.base = header(66, 0x66);
        ltep.type = 4;
        ltep.word = 0 | (0u << 3) | (1u << 6);  // ipv4/ipv4, source NVE
        ltep.encap_id = FIB_ENCAP_ID_NONE;
    }

    // The formatter takes the record type while the tests fill the field layout. The cast copies
    // nothing, so a later change to tep shows up in the next call.
    const fib_tep_st *tep_rec() const { return reinterpret_cast<const fib_tep_st *>(&tep); }
    // The rnh flag says whether the recursive next hop is written too; TepRecursiveNextHop
    // compares both settings.
    std::string tep_text(fib_dbg_lvl_type level, bool rnh) {
        return write(fib_fmt_tep, level, tep_rec(), 0, rnh);
    }

    fib_nh_base_st nh{};
    fib_tep_fields_st tep{};
    fib_ltep_st ltep{};
};

TEST_F(TunnelFmt, TepByLevelAndSource) {
    // Both levels begin with this text, so it is built once and only what follows it is spelled
    // out for each.
    const std::string head =
        "[type:mgre, afi/proto:ipv4/ipv6, act=2 ,rt_src=Default, ref:1, flags:[], nh:" + Ptr(&nh) +
        ", dest_addr:1.2.3.4";
    // Level 1: no table, type part, statistics, encap id, time or LTEP line.
    EXPECT_EQ(tep_text(1, false), head + "]");
    // From level 2 on a TEP carries a time after "ts:", so the text is compared in two parts: all
    // up to the time, and all after it.
    const std::string l2 = tep_text(2, false);
    const std::string l2_head = head + ", tbl:0x10 {egress:0x11, egress_phy:0x12} stat-id:0x99 enc-id:" +
                                fib_dbg_fmt_encap_id(FIB_ENCAP_ID_NONE) + " ts:";
    const std::string l2_tail = "]" + Id(&tep.ext.base) + P(&tep) + "\n  LTEP => NULL";
    EXPECT_EQ(l2.substr(0, l2_head.size()), l2_head);
    // Must stop the test rather than just fail: with a shorter text the subtraction below would
    // wrap to a huge position and substr would throw.
    ASSERT_GE(l2.size(), l2_tail.size());
    EXPECT_EQ(l2.substr(l2.size() - l2_tail.size()), l2_tail);

    // Turns the word from 129 into 145, leaving transport and action as they were.
    tep.proto_word |= 2u << 3;  // GRIBI
    tep.single_pass = 1;
    // The type is still 2, yet the braces now hold the tunnel destination in place of the egress
    // pair.
    const std::string gribi = tep_text(2, false);
    EXPECT_TRUE(has(gribi, ", dest_addr:1.2.3.4, single-pass, tbl:0x10 {Tun-dest-addr:5.6.7.8} stat-id:"))
        << gribi;
    EXPECT_TRUE(has(gribi, "rt_src=GRIBI")) << gribi;

    // The LTEP hangs on its own line at the TEP's level.
    tep.ltep = &ltep.base;
    EXPECT_TRUE(has(tep_text(2, false), "\n  LTEP => [type:gre, afi/proto:ipv4/ipv4, rt_src=NVE"));

    // Type-specific parts.
    struct Case {
        uint32_t type;
        const char *piece;
    };
    // Values for several types are set at once, so a case also shows what its type leaves out:
    // type 6 writes the ifh but not the tunnel id or port.
    tep.ifh = 0x40;
    tep.tun_id = 3;
    tep.port = 4789;
    tep.ol_tbl = 0x7;
    tep.evni = 100;
    tep.bvi_ifh = 0x41;
    // The 17 expected for type 9 equals the 0x11 that SetUp puts in tep.egress; tep.port holds
    // 4789 at that point. Type 11 has no braces at all, and type 12 has no name.
    const Case cases[] = {
        {1, ", tbl:0x10 {ifh:0x40, lcl-tun:[...]} stat-id:"},
        {3, ", tbl:0x10 {tun-id:3, port:4789} stat-id:"},
        {6, ", tbl:0x10 {ifh:0x40} stat-id:"},
        {9, ", tbl:0x10 {udp-dest-port: 17} stat-id:"},
        {11, ", tbl:0x10 stat-id:"},
        {12, "[type:unknown,"},
    };
    for (const Case &c : cases) {
        tep.type = c.type;
        EXPECT_TRUE(has(tep_text(2, false), c.piece)) << c.type << ": " << tep_text(2, false);
    }
    // Kept out of the table because its piece holds an address known only at run time, while the
    // table stores plain string literals. This type also puts a comma between the table id and the
    // brace.
    tep.type = 7;
    EXPECT_TRUE(has(tep_text(2, false),
                    ", tbl:0x10, {ol_tbl:0x7, evni:100, bvi_ifh:0x41, shadow_nh:" + Ptr(&nh) + "} stat-id:"));
}

TEST_F(TunnelFmt, TepRecursiveNextHop) {
    // The prefix only points at these bytes, and the TEP only points at rnh, so both must stay in
    // scope while the formatters run.
    uint8_t addr[4] = {9, 9, 9, 9};
    fib_rnh_st rnh{};
    rnh.base = header(12, 0x12);
    rnh.pfx = {FIB_PROTOCOL_IPV4, 32, 0, addr};
    tep.rnh = &rnh.base;
    // Written by the next-hop formatter (off): no rnh; by the text form (on): on its own piece.
    EXPECT_FALSE(has(tep_text(1, false), " rnh:["));
    // The piece may follow on a new line or after a space; both forms are accepted.
    const std::string on = fib_dbg_fmt_tep(1, tep_rec());
    EXPECT_TRUE(has(on, "]\n rnh:[[ref:1, ") || has(on, "] rnh:[[ref:1, ")) << on;
    EXPECT_TRUE(has(on, "9.9.9.9/32")) << on;
    // The dispatcher writes a TEP with it; another type in that word is not followed.
    EXPECT_TRUE(has(base(&tep, 0), " rnh:["));
    // Only the type in the header changes; the prefix stays valid, so the missing piece can come
    // only from the type check.
    rnh.base.fb_type = 8;
    EXPECT_FALSE(has(base(&tep, 0), " rnh:["));
}

TEST_F(TunnelFmt, TunnelEndpointRecord) {
    fib_tunnel_endpoint_fields_st te{};
    // The third argument gives the flags, seen below as "flags:[0x4]"; the records made without it
    // show empty brackets.
    te.base = header(13, 0x13, 0x4);
    te.type = 1;
    te.tun_id = 5;
    te.protocol = 1;
    te.ifh = 0x20;
    const auto *rec = reinterpret_cast<const fib_tunnel_endpoint_st *>(&te);
    EXPECT_EQ(write(fib_fmt_tunnel_endpoint_info, 0, rec),
              "[type:l2tpv3, tun-id:5, proto:ipv6, ref:1, flags:[0x4]]");
    // The type part appears at level 1 already, where a TEP still leaves its own out; level 2 adds
    // only the id and the pointer.
    EXPECT_EQ(write(fib_fmt_tunnel_endpoint_info, 1, rec),
              "[type:l2tpv3, tun-id:5, proto:ipv6, ref:1, flags:[0x4] {ifh:0x20, lcl-tun:[...]}]");
    EXPECT_EQ(write(fib_fmt_tunnel_endpoint_info, 2, rec),
              "[type:l2tpv3, tun-id:5, proto:ipv6, ref:1, flags:[0x4] {ifh:0x20, lcl-tun:[...]}]" +
                  Id(&te.base) + P(&te));
    // The ifh is still set, but type 6 has no type part, so level 1 ends right after the flags.
    te.type = 6;
    EXPECT_EQ(write(fib_fmt_tunnel_endpoint_info, 1, rec),
              "[type:te, tun-id:5, proto:ipv6, ref:1, flags:[0x4]]");
}

TEST_F(TunnelFmt, LtepKeyMacAndNve) {
    ltep.src_addr = v4(10, 0, 0, 1);
    ltep.ol_tbl = 1;
    ltep.ul_tbl = 2;
    ltep.dscp = 3;
    ltep.ttl = 64;
    ltep.mtu = 1500;
    // The meaning of word1 and word2 depends on the type: for type 4 word1 is the ifh and word2
    // the key; for type 8 word1 is the vni and word2 the ifh; for type 7 word1 is the ifh again.
    ltep.word1 = 0x30;
    ltep.mode = 1;
    ltep.tun_flags = FIB_LTEP_TF_DF | FIB_LTEP_TF_KEY_PRESENT | FIB_LTEP_TF_KEY_ENABLED;
    // The key is read in network order: bytes 0, 0, 1, 0 give 1 * 256 = 256. Copying bytes rather
    // than assigning a number keeps the test independent of the host's byte order.
    const uint8_t key[4] = {0, 0, 1, 0};
    std::memcpy(&ltep.word2, key, sizeof key);
    ltep.el.key_el = 7;
    const std::string t4 = write(fib_fmt_ltep, 2, &ltep);
    EXPECT_TRUE(has(t4,
                    "[type:gre, afi/proto:ipv4/ipv4, rt_src=NVE, ref:1, flags:[], src_addr:10.0.0.1, "
                    "tbl(o/u):0x1/0x2, dscp:3, ttl:64, mtu:1500 {ifh:0x30, mode:GREoIPv4, df:Y, prop_df:N, "
                    "prop_tos:N, ttl_disable:N, tos_present:N, key:256, KEL:7, enable:Y} stat-id:0 enc-id:"))
        << t4;
    EXPECT_TRUE(has(t4, Id(&ltep.base) + P(&ltep))) << t4;
    // Level 1: no table or type part; no key without the key-present flag.
    EXPECT_EQ(write(fib_fmt_ltep, 1, &ltep),
              "[type:gre, afi/proto:ipv4/ipv4, rt_src=NVE, ref:1, flags:[], src_addr:10.0.0.1]");
    // word2 and key_el still hold their values, so it is the cleared flag that drops key, KEL and
    // enable from the text. Mode 9 has no name and is written as invalid.
    ltep.tun_flags = 0;
    ltep.mode = 9;
    EXPECT_TRUE(has(write(fib_fmt_ltep, 2, &ltep),
                    "mode:<Invalid>, df:N, prop_df:N, prop_tos:N, ttl_disable:N, "
                    "tos_present:N} stat-id:"));

    ltep.type = 8;
    ltep.word1 = 5000;
    ltep.word2 = 0x31;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(ltep.mac, mac, sizeof mac);
    EXPECT_TRUE(has(write(fib_fmt_ltep, 2, &ltep), " {ifh:0x31, vni:5000, MAC:0011.2233.4455} stat-id:"));

    ltep.type = 7;
    ltep.word1 = 0x32;
    // el held key_el = 7 until now, so the table pointer is set explicitly; null is written as
    // "(nil)", the glibc form.
    ltep.el.table = nullptr;
    ltep.vxlan_port = 4789;
    EXPECT_TRUE(has(write(fib_fmt_ltep, 2, &ltep), " {ifh:0x32, tbl:(nil)} {udp-dest-port: 4789} stat-id:"));

    // The nested LTEP is written at the level of the outer record, so its own text at that level
    // is the expected value.
    fib_ltep_nve_st nve{};
    nve.base = header(91, 0x91);
    nve.table_id = 1;
    nve.nve_if_id = 2;
    nve.vni_id = 3;
    nve.ltep = &ltep;
    EXPECT_EQ(write(fib_fmt_ltep_nve, 1, &nve),
              "[table-id:1, nve_if_id:2, vni_id:3, ref:1, ltep: " + write(fib_fmt_ltep, 1, &ltep) + "]");
    nve.ltep = nullptr;
    EXPECT_EQ(write(fib_fmt_ltep_nve, 2, &nve),
              "[table-id:1, nve_if_id:2, vni_id:3, ref:1, ltep: NULL]" + Id(&nve.base) + P(&nve));
}

TEST_F(TunnelFmt, Srv6NamesAndSids) {
    // Each SID is sixteen bytes in network order: 0xfc first and 1 last give "fc00::1". The stack
    // form joins them with one space.
    uint8_t sids[2][16] = {};
    sids[0][0] = 0xfc;
    sids[0][15] = 1;
    sids[1][0] = 0xfc;
    sids[1][15] = 2;
    EXPECT_STREQ(fib_dbg_fmt_srv6_sid_stack(&sids[0][0], 2), "fc00::1 fc00::2");
    EXPECT_STREQ(fib_dbg_fmt_srv6_sid(&sids[1][0]), "fc00::2");
    // Nothing to write: the constant empty string, not a ring buffer.
    EXPECT_EQ(fib_dbg_fmt_srv6_sid_stack(&sids[0][0], 0), fib_fmt_get_empty());
    EXPECT_EQ(fib_dbg_fmt_srv6_sid_stack(nullptr, 2), fib_fmt_get_empty());
    char buf[10];
    // Filled with a visible character so that the empty string below proves the terminator was
    // written, not left over.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(fib_fmt_srv6_sid_stack(buf, sizeof buf, &sids[0][0], 0), 0u);
    EXPECT_STREQ(buf, "");
    // The full text is 15 characters; a room of 10 keeps 9 and the terminator. The return value
    // counts what was written, not what was needed.
    EXPECT_EQ(fib_fmt_srv6_sid_stack(buf, sizeof buf, &sids[0][0], 2), 9u);
    EXPECT_STREQ(buf, "fc00::1 f");

    EXPECT_STREQ(fib_dbg_fmt_srv6_end_oper(0), "");
    EXPECT_STREQ(fib_dbg_fmt_srv6_end_oper(1), srv6_util_end_func_str(1));
    EXPECT_STREQ(fib_dbg_fmt_srv6_transit_oper(0), "");
    // The first member picks the name table, nonzero for end functions and zero for transit ones;
    // the last is the number to look up, and 0 gives an empty text in either role.
    const fib_srv6_oper_st end{1, {}, 2};
    const fib_srv6_oper_st transit{0, {}, 4};
    const fib_srv6_oper_st none{1, {}, 0};
    EXPECT_STREQ(fib_dbg_fmt_srv6_oper_type(&end), srv6_util_end_func_str(2));
    EXPECT_STREQ(fib_dbg_fmt_srv6_oper_type(&transit), srv6_util_transit_func_str(4));
    EXPECT_STREQ(fib_dbg_fmt_srv6_oper_type(&none), "");
    EXPECT_EQ(fib_fmt_srv6_oper_type(buf, sizeof buf, &end), std::strlen(srv6_util_end_func_str(2)));
}

TEST_F(TunnelFmt, Sr6iAndSr6a) {
    fib_sr6i_st sr6i{};
    sr6i.base = header(64, 0x64);
    sr6i.transit_oper = 5;
    sr6i.kind = 1;
    // One byte carries both formats that the text names, the local one and the other.
    sr6i.fmt = 0x21;
    sr6i.encap_id = FIB_ENCAP_ID_NONE;
    const std::string transit = srv6_util_transit_func_str(5);
    EXPECT_EQ(write(fib_fmt_sr6i, 1, &sr6i),
              "[oper:" + transit + ", type:default, flags:[], local-fmt:base-48, fmt:base-64]");
    // transit_oper is still 5, so both names are written, end first, joined by a dash. A kind
    // without a name is written with its number.
    sr6i.end_oper = 1;
    sr6i.kind = 7;
    EXPECT_TRUE(has(write(fib_fmt_sr6i, 1, &sr6i),
                    "[oper:" + std::string(srv6_util_end_func_str(1)) + "-" + transit + ", type:illegal-7,"));

    // Detail records by kind: evpn lists its non-zero words, a stack its SIDs.
    const fib_sr6i_evpn_st evpn{0, 0x20, 0, 0x4};
    // The kind decides which record type detail is read as, so the two must be changed together
    // before the next write.
    sr6i.kind = FIB_SR6I_KIND_EVPN;
    sr6i.detail = &evpn;
    EXPECT_TRUE(has(write(fib_fmt_sr6i, 1, &sr6i), ", evpn:{ ac_ifh:0x20 shg_id:0x4}]"));
    fib_sr6i_stack_st stack{};
    // The first SID is set while count is still 0: the braces stay empty, so the count decides
    // what is listed, not the contents.
    stack.sids[0][0] = 0xfc;
    sr6i.kind = FIB_SR6I_KIND_STACK;
    sr6i.detail = &stack;
    EXPECT_TRUE(has(write(fib_fmt_sr6i, 1, &sr6i), ", stk:{}]"));
    stack.count = 1;
    EXPECT_TRUE(has(write(fib_fmt_sr6i, 1, &sr6i), ", stk:{fc00::}]"));
    // A count past the record's SIDs (read unlocked) stops at the record's end.
    stack.count = 200;
    // The SIDs after the first are all zero, and each is written as "::".
    const std::string many = write(fib_fmt_sr6i, 1, &sr6i);
    EXPECT_TRUE(has(many, ", stk:{fc00:: :: :: :: :: :: :: :: :: :: :: :: :: :: :: ::}]")) << many;
    // The kind still says stack; with no detail record the whole piece is left out.
    sr6i.detail = nullptr;
    EXPECT_FALSE(has(write(fib_fmt_sr6i, 1, &sr6i), "stk:"));

    // SR6A: the entries its array holds, written at detail levels.
    fib_lbl_ext_st sr6a_rec{};
    auto *sr6a = &sr6a_rec;
    sr6a->base = header(63, 0x63);
    sr6a->count = 3;
    // The gap in the middle shows that a null entry is skipped while the others keep their array
    // index: 0 and 2, not 0 and 1.
    const fib_sr6i_st *entries[3] = {&sr6i, nullptr, &sr6i};
    sr6a->entry_data = reinterpret_cast<uint8_t *>(entries);
    EXPECT_EQ(write(fib_fmt_sr6a, 1, sr6a), "[ref:1, count:3, flags:[]]");
    const std::string sr6i_text = write(fib_fmt_sr6i, 2, &sr6i);
    EXPECT_EQ(write(fib_fmt_sr6a, 2, sr6a), "[ref:1, count:3, flags:[]]" + Id(&sr6a->base) + P(sr6a) +
                                                "\n  0={SR6I => " + sr6i_text + "}\n  2={SR6I => " +
                                                sr6i_text + "}");
    // An SR6A gets its time only from level 3, which is why level 2 above can be compared as a
    // whole.
    EXPECT_TRUE(has(write(fib_fmt_sr6a, 3, sr6a), "flags:[] ts:"));
    // The dispatcher takes the large buffer from level 2 for an SR6A.
    EXPECT_EQ(std::string(fib_dbg_fmt_fib_base(2, &sr6a->base)), "SR6A => " + write(fib_fmt_sr6a, 2, sr6a));
}

TEST_F(TunnelFmt, EncapAndArray) {
    fib_encap_fields_st encap{};
    encap.base = header(68, 0x68);
    encap.afi = FIB_PROTOCOL_IPV6;
    encap.proto = FIB_PROTOCOL_MPLS;
    const auto *rec = reinterpret_cast<const fib_encap_st *>(&encap);
    // With no next hop, main object or children, the detail level still adds one line that says
    // "NULL".
    EXPECT_EQ(write(fib_fmt_encap, 2, rec),
              "[afi:ipv6, proto:mpls, ref:1, flags:[], nh:null, main_obj:null]" + Id(&encap.base) +
                  P(&encap) + "\n  NULL");
    // One object serves as both main object and child, so the level 3 text can be matched by its
    // id 0xabc.
    fib_base_st marker = header(15, 0xabc);
    encap.nh = &nh.base;
    encap.main_obj = &marker;
    encap.child3 = &marker;
    // Level 1 gives the address and type name of the linked objects but does not write the objects
    // themselves.
    const std::string l1 = write(fib_fmt_encap, 1, rec);
    EXPECT_EQ(l1, "[afi:ipv6, proto:mpls, ref:1, flags:[], nh:" + Ptr(&nh) + "(" +
                      fib_dbg_fmt_data_type(FIB_DATA_TYPE_NHINFO) + "), main_obj:" + Ptr(&marker) + "(" +
                      fib_dbg_fmt_data_type(15) + ")]");
    const std::string l3 = write(fib_fmt_encap, 3, rec);
    EXPECT_TRUE(has(l3, P(&encap) + "\n  " + fib_dbg_fmt_data_type(FIB_DATA_TYPE_NHINFO) + " => [type:"))
        << l3;
    EXPECT_TRUE(has(l3, "\n  LEAF_AS_NH_EXT => [obj-id: [0xabc]]" + P(&marker))) << l3;

    fib_encap_arr_st arr{};
    arr.base = header(69, 0x69);
    arr.size = 2;
    // Entry 0 stays null and is skipped, so the only entry written carries index 1.
    arr.entries[1] = &encap;
    EXPECT_EQ(write(fib_fmt_encap_arr, 1, &arr), "[ref:1, flags:[], array_size:2]");
    // Entries are written from level 2 on, at level 5 too.
    const std::string l5 = write(fib_fmt_encap_arr, 5, &arr);
    EXPECT_TRUE(has(l5, "[ref:1, flags:[], array_size:2 ts:")) << l5;
    // The entry is written with indent 4, so the expected text has to be made with 4 as well for
    // its child lines to match.
    EXPECT_TRUE(
        has(l5, "]" + Id(&arr.base) + P(&arr) + "\n  1={ENCAP => " + write(fib_fmt_encap, 5, rec, 4) + "}"))
        << l5;
    // A size past the array's capacity stops at its end.
    arr.size = 0xffff;
    // The field is written as stored, 65535; only the walk over the entries is bounded.
    EXPECT_TRUE(has(write(fib_fmt_encap_arr, 2, &arr), "array_size:65535]"));
}

TEST_F(TunnelFmt, EncapIdArrayAndObject) {
    auto ida = std::make_unique<fib_encap_ida_st>();
    std::memset(ida.get(), 0, sizeof *ida);
    ida->ext.base = header(70, 0x70);
    ida->count = 2;
    // The whole capacity is filled, not just the two counted items, because the count is raised
    // below. Item i has id 0x100 + i, so an id found in the text tells which item it came from.
    for (uint32_t i = 0; i < FIB_ENCAP_IDA_MAX_ITEMS; ++i) {
        ida->items[i] = {0x100 + i, nullptr, FIB_ENCAP_IDA_NO_INDEX, 0, {}};
    }
    // Only an item whose index differs from FIB_ENCAP_IDA_NO_INDEX gets the "idx" piece, hence the
    // two different expected texts.
    ida->items[1].index = 4;
    EXPECT_EQ(write(fib_fmt_encap_ida, 1, ida.get()), "[ref:1, flags:[], array_size:2, ]");
    const std::string none = fib_dbg_fmt_encap_id_arr_item_flags_bitmask(0);
    EXPECT_EQ(none, "none");
    const std::string item0 = "encap_ida[0]:" + std::string(fib_dbg_fmt_encap_id(0x100)) +
                              ", flags:[none], parent:" + Ptr(nullptr) + " [NULL] ";
    const std::string item1 = "encap_ida[1]:" + std::string(fib_dbg_fmt_encap_id(0x101)) +
                              ", Li/Srv6i/VNIi idx:4, flags:[none], parent:" + Ptr(nullptr) + " [NULL] ";
    EXPECT_EQ(write(fib_fmt_encap_ida, 2, ida.get()), "[ref:1, flags:[], array_size:2, " + item0 + "; " +
                                                          item1 + "]" + Id(&ida->ext.base) + P(ida.get()));
    EXPECT_TRUE(has(write(fib_fmt_encap_ida, 3, ida.get()), "[NULL] , ts:"));

    // More items than "%hhu" numbers: the first 256, then "...". The count is also capped at the
    // record's capacity.
    for (uint16_t count : {uint16_t{300}, uint16_t{0xffff}}) {
        ida->count = count;
        // Large enough that a missing item means the item limit was applied, not that the room ran
        // out.
        std::vector<char> buf(1 << 20);
        fib_fmt_encap_ida(buf.data(), buf.size(), 0, 2, ida.get());
        const std::string text = buf.data();
        // Item 255 has id 0x100 + 255 = 0x1ff and is the last one written; item 256 would have id
        // 0x200.
        EXPECT_TRUE(has(text, "encap_ida[255]:" + std::string(fib_dbg_fmt_encap_id(0x1ff)))) << count;
        EXPECT_FALSE(has(text, fib_dbg_fmt_encap_id(0x200))) << count;
        // A one-byte index would turn 256 back into 0 and number a second item "encap_ida[0]"; the
        // first and last match being the same place rules that out.
        EXPECT_EQ(text.find("encap_ida[0]"), text.rfind("encap_ida[0]")) << count;
        EXPECT_TRUE(has(text, "[NULL] ...]")) << count;
    }

    fib_encap_id_obj_st obj{};
    obj.ext.base = header(72, 0x72);
    obj.encap_id = 0x55;
    const std::string enc = fib_dbg_fmt_encap_id(0x55);
    EXPECT_EQ(write(fib_fmt_encap_id_obj, 1, &obj), "[ref:1, flags:[], encap-id:" + enc + "]");
    EXPECT_TRUE(has(write(fib_fmt_encap_id_obj, 3, &obj), "[ref:1, flags:[], encap-id:" + enc + ", ts:"));
    EXPECT_EQ(base(&obj, 0), "[ref:1, flags:[], encap-id:" + enc + "]");
}

// Needs no records or hooks, so it runs without the fixture.
TEST(PlatformTexts, IpAddrString) {
    ip_addr_t a = v4(192, 0, 2, 1);
    EXPECT_STREQ(ip_addr_string(&a), "192.0.2.1");
    const uint8_t six[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ip_addr_set(&a, 10, six);
    EXPECT_STREQ(ip_addr_string(&a), "2001:db8::1");
    // The address bytes stay in place; an unknown family gives a message with its number.
    a.family = 7;
    EXPECT_STREQ(ip_addr_string(&a), "<unknown family 7>");
    EXPECT_STREQ(srv6_sid_fmt_type_get_string(9), "invalid");
    EXPECT_STREQ(srv6_util_end_func_str(200), "unknown");
}

}  // namespace
