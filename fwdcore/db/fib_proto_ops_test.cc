/*
 * Checks the per-protocol operation table and the dispatchers that read it, for IPv4 (0), IPv6 (1)
 * and MPLS (2). One group of tests reads the table's raw words or calls dispatchers with good and
 * out-of-range protocols, comparing results and the lines left in the test syslog. The other group
 * swaps the platform's load-balancing hook for a recorder, runs a hash and reads the captured
 * tuple back by byte offset. The hook and the recorder are process-wide state, so tests that
 * replace the hook put the old one back before they end.
 */
#include "fib_proto_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fib_fmt_values.h"
#include "fib_plat_funcs.h"
#include "plat/testing.h"

namespace {

// Counts log lines that contain the text; a line holding it twice still counts once. Callers
// either compare with a count taken just before the call or rely on the log having been reset at
// the start of the test.
size_t reports(const std::string &text) {
    size_t n = 0;
    for (const auto &line : plat::testing::syslog_lines()) {
        n += line.text.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Reads word s of a protocol's table entry as a plain pointer, so slots with different function
// types can be compared with each other. The copy avoids reading the entry through a wrong type,
// and needs an entry of at least FIB_PROTO_EXT_WORDS pointers and s below that number.
const void *slot(fib_protocol_type proto, unsigned s) {
    const void *words[FIB_PROTO_EXT_WORDS];
    std::memcpy(words, &fib_proto_ext_table[proto], sizeof words);
    return words[s];
}

// Resets the test platform before each test, which absolute counts such as the single "Unexpected
// protocol" line in SizesPerProtocol depend on.
class ProtoOps : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
};

// Who fills each slot: O the protocol's own operation, I the MPLS record keeps IPv4's, N empty.
TEST_F(ProtoOps, SlotOwnership) {
    // Indexed by slot, then by protocol: slot 12 is "OON", so IPv4 and IPv6 have their own
    // operation and MPLS has none. Slot 0 is the flag word and its string is not read. There are
    // 58 strings, one per word; a table that grows needs a new string for each added slot, or the
    // loop would index a null pointer.
    const char *owners[FIB_PROTO_EXT_WORDS] = {
        "",    "OOO", "OOO", "OOI", "OOI", "OOI", "OOI", "OOI", "OOO", "OOI", "OOI", "OOI",
        "OON", "OOI", "OOI", "OOI", "OOI", "NNN", "NNN", "NNN", "OOI", "NNN", "OOO", "NNO",
        "OON", "OOI", "OOI", "OOI", "OOO", "ONI", "ONI", "OOI", "OOO", "OOO", "OOO", "OON",
        "ONI", "OOI", "OOI", "OOI", "OOI", "NON", "OOO", "OOI", "ONI", "OOO", "ONI", "OOO",
        "OOO", "OOI", "OOI", "OOI", "NON", "NON", "NNO", "OOI", "OOI", "OOI"};
    for (fib_protocol_type p = 0; p < 3; ++p) {
        // The whole pointer-sized word is compared, so every byte around the flag must be zero
        // too.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slot(p, 0)), 1u) << "initialised flag of " << p;
    }
    for (unsigned s = 1; s < FIB_PROTO_EXT_WORDS; ++s) {
        for (fib_protocol_type p = 0; p < 3; ++p) {
            const char who = owners[s][p];
            if (who == 'N') {
                EXPECT_EQ(slot(p, s), nullptr) << "slot " << s << " protocol " << p;
            } else if (who == 'I') {
                // An inherited slot must hold the very same pointer as IPv4's, not merely a
                // function that behaves alike.
                EXPECT_EQ(slot(p, s), slot(FIB_PROTOCOL_IPV4, s)) << "slot " << s << " protocol " << p;
            } else {
                EXPECT_NE(slot(p, s), nullptr) << "slot " << s << " protocol " << p;
                // IPv4 is the reference, so comparing it with itself would always fail. For a slot
                // such as "NNO" the comparison is with null and adds nothing to the check above.
                if (p != FIB_PROTOCOL_IPV4) {
                    EXPECT_NE(slot(p, s), slot(FIB_PROTOCOL_IPV4, s)) << "slot " << s << " protocol " << p;
                }
            }
        }
    }
}

// A protocol out of range is reported ("proto %d") and answered with the slot's default, at
// every dispatcher chosen by a protocol argument (slots 47 to 50 included: never an abort).
TEST_F(ProtoOps, ProtocolThreeGivesDefaults) {
    // One dispatcher call. The result is widened to 64 bits so that error codes, sizes, booleans
    // and pointers cast to integers share one table; reports tells whether the call must log the
    // bad protocol.
    struct Row {
        const char *name;
        std::function<uint64_t()> call;
        uint64_t expected;
        bool reports;
    };
    // The first value past the three table entries, and also what the address family conversion
    // gives for an unknown family.
    const fib_protocol_type p = 3;
    const fib_prefix_st *any = nullptr;
    fib_prefix_st pfx = {};
    uint32_t u = 0;
    fib_ea_ctxt_st *ea = nullptr;
    ip_addr_t ip = {};
    fib_lookup_param_st param = {};
    const uint8_t addr[16] = {};
    const uint64_t e = FIB_ZERK_EMPTY_SLOT;
    // Defaults differ by slot: most rows expect the empty-slot error, but sizes give 200, 72, 120
    // or 0 and the pre-RPF check gives 1. Many rows pass null, so the protocol has to be judged
    // before an argument is dereferenced. prefix_set_addr is the one row that fails without a log
    // line. A new dispatcher with a protocol argument belongs here.
    const std::vector<Row> rows = {
        {"get_prefix_any", [&] { return fib_proto_get_prefix_any(p, &any); }, e, true},
        {"prefix_is_any", [&] { return fib_proto_prefix_is_any(p, addr); }, 0, true},
        {"prefix_from_adj", [&] { return fib_prefix_from_adj(p, addr, &pfx); }, e, true},
        {"prefix_set_addr", [&] { return fib_prefix_set_addr(p, &pfx, addr); }, e, false},
        {"dstpfx_frm_pkt", [&] { return fib_proto_dstpfx_frm_pkt(p, addr, &pfx); }, e, true},
        {"init_nh", [&] { return fib_proto_init_nh(p, nullptr, &pfx); }, e, true},
        {"init_path", [&] { return fib_proto_init_path(p, nullptr, nullptr, nullptr); }, e, true},
        {"routeless", [&] { return fib_proto_init_routeless_pathlist(p, nullptr, 0, addr); }, e, true},
        {"pl_size", [&] { return fib_proto_get_pl_size(p); }, 200, true},
        {"pl_path_size", [&] { return fib_proto_get_pl_path_size(p); }, 0, true},
        {"pl_info_size", [&] { return fib_proto_get_pl_info_size(p); }, 72, true},
        {"idb_ext_size", [&] { return fib_get_idb_ext_size(p); }, 120, true},
        {"spl_pfx", [&] { return reinterpret_cast<uintptr_t>(fib_proto_get_spl_pfx(p)); }, 0, true},
        {"fb_spl_pfx", [&] { return reinterpret_cast<uintptr_t>(fib_proto_get_fallback_vrf_spl_pfx(p)); }, 0,
         true},
        {"pkt_is_icmp", [&] { return fib_proto_pkt_is_icmp(p, nullptr, &u, &u); }, e, true},
        {"set_hssd_info", [&] { return fib_proto_set_hssd_info(p, nullptr, 1); }, e, true},
        {"connected",
         [&] { return reinterpret_cast<uintptr_t>(fib_proto_process_connected_route(p, nullptr)); }, 0, true},
        {"puntback", [&] { return fib_proto_check_puntback(p, nullptr); }, 0, true},
        {"pfx_tblid", [&] { return fib_proto_get_pfx_tblid(p, &pfx, 0, &pfx, &u); }, e, true},
        {"create_ea", [&] { return fib_proto_create_ea_ctxt(p, 0, &ea); }, e, true},
        {"delete_ea", [&] { return fib_proto_delete_ea_ctxt(p, 0, ea); }, e, true},
        {"get_ea", [&] { return fib_proto_get_ea_ctxt(p, 0, &ea); }, e, true},
        {"cfg_flags", [&] { return fib_proto_update_cfg_flags(p, nullptr, nullptr); }, e, true},
        {"intf_cfg_flags", [&] { return fib_proto_get_intf_cfg_flags(p, nullptr); }, 0, true},
        {"pre_rpf", [&] { return fib_proto_pre_rpf_check(p, addr, addr); }, 1, true},
        {"allow_disabled", [&] { return fib_proto_allow_pkt_on_disabled_intf(p, nullptr); }, 0, true},
        {"v4_mapped", [&] { return fib_prefix_is_v4_mapped(p, &pfx); }, 0, true},
        {"extract_v4", [&] { return fib_extract_v4_prefix(p, &pfx, &pfx); }, e, true},
        {"build_v6", [&] { return fib_build_v6_prefix(p, 0, &pfx); }, e, true},
        {"ext_defaults", [&] { return fib_proto_idb_ext_setup_defaults(p, nullptr); }, e, true},
        {"ip_details", [&] { return fib_proto_get_ip_details(p, nullptr, 0, nullptr); }, e, true},
        {"transport", [&] { return fib_proto_get_transport_details(p, nullptr, 0, nullptr); }, e, true},
        {"pak_details", [&] { return fib_proto_pak_get_details(p, nullptr, nullptr); }, e, true},
        {"sanity", [&] { return fib_proto_check_pak_sanity(p, nullptr); }, e, true},
        {"lba_info (47)", [&] { return fib_proto_pak_get_lba_info(p, &param); }, e, true},
        {"input_ifh (48)", [&] { return fib_proto_pak_get_input_ifh(p, nullptr, 0, &u); }, e, true},
        {"gre_upd (49)", [&] { return fib_proto_gre_upd_encap_hdr(p, nullptr); }, e, true},
        {"gre_no_adj (50)", [&] { return fib_proto_gre_no_adj_handler(p, &param, 3, &u); }, e, true},
        {"tunnel_tuple", [&] { return fib_proto_tunnel_lbl_tuple_update(p, nullptr, nullptr); }, e, true},
        {"ll_details", [&] { return fib_proto_get_ll_details(p, nullptr, &pfx, nullptr); }, e, true},
        {"fill_ll", [&] { return fib_proto_fill_ll_details(p, nullptr, nullptr); }, e, true},
        {"ipless", [&] { return fib_proto_get_prefix_ipless(p, &any); }, e, true},
        {"update_ip_addr", [&] { return fib_proto_update_idb_ext_ip_addr(p, nullptr, &ip); }, e, true},
        {"get_ip_addr", [&] { return fib_proto_get_idb_ext_ip_addr(p, nullptr, &ip); }, e, true},
    };
    for (const Row &row : rows) {
        // Taken afresh for each row, so the check is that this call logs exactly one line, or
        // none, whatever earlier rows logged.
        const size_t before = reports("proto 3");
        EXPECT_EQ(row.call(), row.expected) << row.name;
        EXPECT_EQ(reports("proto 3"), before + (row.reports ? 1 : 0)) << row.name;
    }
    const size_t before = reports("proto 3");
    // This call has no result to compare, so it stands outside the table and only its log line is
    // checked.
    fib_idb_set_ext(p, nullptr, 7);
    EXPECT_EQ(reports("proto 3"), before + 1);

    zerkno err = 0;
    fib_lba_info_st info = {};
    // The hash is the return value and 0 can be a valid index, so failure is told by err alone.
    // The two calls use different codes here: bad argument for the hash, unsupported for the
    // argument builder, and neither is the empty-slot error of the table above.
    EXPECT_EQ(fib_proto_ldi_hash(p, addr, addr, &info, nullptr, 0, 4, 0, 0, &err), 0u);
    EXPECT_EQ(err, FIB_ZERK_BAD_ARG);
    fib_lb_tuple_st tuple;
    EXPECT_EQ(fib_get_ldi_hash_args(p, 0, addr, addr, nullptr, &info, &tuple, &err), 0u);
    EXPECT_EQ(err, FIB_ZERK_UNSUPPORTED);
}

TEST_F(ProtoOps, SizesPerProtocol) {
    // Both arrays are indexed by protocol. The interface extension sizes all differ from the 120
    // that an out-of-range protocol gets, so a fallback to the default would show.
    const uint32_t path_size[3] = {80, 112, 80};
    const uint32_t ext_size[3] = {184, 208, 144};
    for (fib_protocol_type p = 0; p < 3; ++p) {
        EXPECT_EQ(fib_proto_get_pl_size(p), 200u);
        EXPECT_EQ(fib_proto_get_pl_info_size(p), 72u);
        EXPECT_EQ(fib_proto_get_pl_path_size(p), path_size[p]);
        EXPECT_EQ(fib_get_idb_ext_size(p), ext_size[p]);
    }
    uint32_t size = 0;
    EXPECT_EQ(fib_get_nh_size(0, &size), 0u);
    EXPECT_EQ(size, 120u);
    EXPECT_EQ(fib_get_nh_size(1, &size), 0u);
    EXPECT_EQ(size, 128u);
    // MPLS has no next-hop size although it is a valid protocol: the call returns an error and
    // logs once.
    EXPECT_EQ(fib_get_nh_size(2, &size), FIB_ZERK_EMPTY_SLOT);
    EXPECT_EQ(reports("Unexpected protocol"), 1u);
    // Here the size follows from the record's own type word instead of a protocol argument: with
    // bit 5 set (0x20) it is the 128 bytes that protocol 1 gives above.
    fib_nh_base_st nh = {};
    nh.type_word = 1u << 5;  // IPv6 address
    EXPECT_EQ(fib_nh_get_size(&nh, &size), 0u);
    EXPECT_EQ(size, 128u);
}

TEST_F(ProtoOps, MplsKeepsAndDropsIpv4Operations) {
    fib_path_base_st path = {};
    EXPECT_EQ(fib_proto_init_path(2, nullptr, nullptr, &path), FIB_ZERK_EMPTY_SLOT);
    EXPECT_EQ(fib_proto_get_spl_pfx(2), nullptr);
    // Compared by address: MPLS hands out IPv4's own fallback prefix object, while its ordinary
    // special prefix is null.
    EXPECT_EQ(fib_proto_get_fallback_vrf_spl_pfx(2), &fib_ipv4_fb_vrf_spl_pfx);
    const fib_prefix_st *pfx = nullptr;
    // ASSERT ends the test on failure, because the next lines dereference pfx.
    ASSERT_EQ(fib_proto_get_prefix_any(2, &pfx), 0u);
    EXPECT_EQ(pfx->protocol, 2u);
    EXPECT_EQ(pfx->length, 32u);
    ASSERT_EQ(fib_proto_get_prefix_ipless(2, &pfx), 0u);
    EXPECT_STREQ(fib_dbg_fmt_prefix(pfx), "255.255.255.255/32");
    // Four zero bytes do not count as the "any" address for MPLS, even though MPLS does have an
    // "any" prefix, the one of length 32 above.
    EXPECT_FALSE(fib_proto_prefix_is_any(2, reinterpret_cast<const uint8_t *>("\0\0\0\0")));

    fib_idb_ext_mpls_st ext = {};
    EXPECT_EQ(fib_proto_idb_ext_setup_defaults(2, &ext.cmn.base), 0u);
    EXPECT_EQ(ext.cmn.mtu, 1500u);
    // Only bit 0x40 is checked; the defaults may set other flags.
    EXPECT_EQ(ext.cmn.base.base.flags & 0x40u, 0x40u);
    // The value lands in mpls_word, outside the common part whose address is passed, so the
    // pointer must be to the base of a complete fib_idb_ext_mpls_st.
    fib_idb_set_ext(2, &ext.cmn.base, 0x1234);
    EXPECT_EQ(ext.mpls_word, 0x1234u);
    fib_ea_ctxt_st *a = nullptr;
    fib_ea_ctxt_st *b = nullptr;
    EXPECT_EQ(fib_proto_create_ea_ctxt(2, 0, &a), 0u);
    EXPECT_EQ(fib_proto_get_ea_ctxt(2, 1, &b), 0u);
    // The contexts for second arguments 0 and 1 must be separate objects.
    EXPECT_NE(a, b);
}

TEST_F(ProtoOps, HostPrefixFromAddressRecord) {
    ip_addr_t ip = {};
    ip.family = 2;
    ip.length = 4;
    const uint8_t v4[4] = {10, 0, 0, 1};
    std::memcpy(ip.addr, v4, 4);
    fib_prefix_st pfx = {};
    ASSERT_EQ(fib_prefix_from_ip_addr_t(&pfx, &ip), 0u);
    EXPECT_EQ(pfx.protocol, 0u);
    // The prefix covers the whole address: 4 bytes times 8 gives 32 bits.
    EXPECT_EQ(pfx.length, 32u);
    // This compares pointers, not bytes: the prefix refers to the storage inside ip, so ip has to
    // outlive it.
    EXPECT_EQ(pfx.addr, ip.addr);
    ip.family = 17;
    EXPECT_EQ(fib_prefix_from_ip_addr_t(&pfx, &ip), FIB_ZERK_EMPTY_SLOT);
    EXPECT_EQ(fib_prefix_from_ip_addr_t(nullptr, &ip), FIB_ZERK_BAD_ARG);
    ip_addr_t back = {};
    // Points the prefix at separate bytes before it is converted back; family 2 and length 4 must
    // come out of protocol 0.
    pfx.addr = v4;
    ASSERT_EQ(fib_ip_addr_t_from_prefix(&back, &pfx), 0u);
    EXPECT_EQ(back.family, 2u);
    EXPECT_EQ(back.length, 4u);
    pfx.protocol = 5;
    EXPECT_EQ(fib_ip_addr_t_from_prefix(&back, &pfx), FIB_ZERK_EMPTY_SLOT);
    // An unknown protocol is refused by its return code alone, without the log line that the
    // dispatchers write.
    EXPECT_EQ(reports("proto 5"), 0u);
}

TEST_F(ProtoOps, NextHopArrayHash) {
    uint8_t array[24] = {};
    // Models just what the hash reads: a pointer at byte 32, after an opaque head, to an array
    // whose first byte is the number of next hops.
    struct {
        uint8_t head[32];
        const uint8_t *array;
    } ldi = {{}, array};
    const uint8_t v4[4] = {10, 0, 0, 1};
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // A valid result is an index below the count: the same IPv4 address gives 0 among 4 and 1
    // among 3. The last three rows are refused with hash 0: length 0, length 33 (one more than
    // IPv4 has bits) and an empty array.
    struct Case {
        fib_prefix_st pfx;
        uint8_t count;
        uint32_t hash;
        zerkno err;
    } cases[] = {
        {{0, 32, 0, v4}, 4, 0, 0},
        {{0, 32, 0, v4}, 3, 1, 0},
        {{1, 128, 0, v6}, 4, 3, 0},
        {{0, 0, 0, v4}, 4, 0, FIB_ZERK_BAD_ARG},
        {{0, 33, 0, v4}, 4, 0, FIB_ZERK_BAD_ARG},
        {{0, 32, 0, v4}, 0, 0, FIB_ZERK_BAD_ARG},
    };
    for (const Case &c : cases) {
        // ldi already points at array, so changing this byte changes the count that the next call
        // sees.
        array[0] = c.count;
        // Starts non-zero so that a successful call has to clear it.
        zerkno err = 1;
        EXPECT_EQ(fib_proto_ldi_nh_array_hash(&ldi, &c.pfx, nullptr, &err), c.hash) << c.pfx.length;
        EXPECT_EQ(err, c.err);
    }
    zerkno err = 0;
    // Without a prefix the result is 256, more than any count that fits in the array's one-byte
    // field, so it cannot pass for an index.
    EXPECT_EQ(fib_proto_ldi_nh_array_hash(&ldi, nullptr, nullptr, &err), 256u);
    EXPECT_EQ(err, FIB_ZERK_UNSUPPORTED);
}

TEST_F(ProtoOps, AddressFamilyConversion) {
    EXPECT_EQ(fib_protocol_type_from_af_inet(2), 0u);
    EXPECT_EQ(fib_protocol_type_from_af_inet(10), 1u);
    // Only the low byte counts: 0x10A & 0xFF is 10, which is IPv6.
    EXPECT_EQ(fib_protocol_type_from_af_inet(0x10A), 1u);
    EXPECT_EQ(fib_protocol_type_from_af_inet(17), 3u);
}

// The platform's load-balancing slot sees every field of the tuple at its offset.
struct Recorded {
    uint8_t bytes[sizeof(fib_lb_tuple_st)];
    uint32_t proto_id = 0;
    uint32_t calls = 0;
};
// The hook is a plain function with no context of its own, so what it sees is kept here for the
// test to read.
Recorded g_rec;

// Stands in for the platform. The tuple is copied before the outputs are written, so the recording
// shows only what the caller passed in. The returned index is 7 modulo the path count, 3 for 4
// paths, which needs a non-zero count.
zerkno record_lba(uint32_t id, fib_lb_tuple_st *tuple, uint32_t, uint32_t, uint32_t max_idx, uint32_t *hash) {
    std::memcpy(g_rec.bytes, tuple, sizeof g_rec.bytes);
    g_rec.proto_id = id;
    ++g_rec.calls;
    tuple->hash_output = 0xabc;
    tuple->generated_el = 0x12345;
    *hash = 7 % max_idx;
    return 0;
}

// Reads a T from the recorded bytes at a fixed offset. Checking offsets instead of member names
// catches a layout change that would still compile. The offset plus the size of T must stay within
// the tuple.
template <class T>
T at(size_t offset) {
    T v;
    std::memcpy(&v, g_rec.bytes + offset, sizeof v);
    return v;
}

// Installs the recorder for each test and restores the previous hook afterwards, even when an
// ASSERT ends the test early.
class TupleOffsets : public ProtoOps {
protected:
    void SetUp() override {
        ProtoOps::SetUp();
        saved_ = fib_plat_funcs.fpf_lba_funcp;
        fib_plat_funcs.fpf_lba_funcp = record_lba;
        // Clears the bytes as well as the counters, so a field left over from an earlier test
        // cannot satisfy a check.
        g_rec = {};
    }
    void TearDown() override { fib_plat_funcs.fpf_lba_funcp = saved_; }
    fib_platform_lba_fn saved_ = nullptr;
};

TEST_F(TupleOffsets, EveryFieldOfAnMplsFlow) {
    fib_lb_arg_st block = {};
    // An alias into block: the hash gets the same record through block and as a separate argument,
    // and its outputs are read back through info.
    fib_lba_info_st &info = block.info;
    info.protocol = 6;
    info.label_stack_set = 1;
    // Fills the whole stack with 100 to 113. The labels are expected from offset 52, the last at
    // 52 + 4 * 13 = 104, right before the word at 108. Distinct values here and below make swapped
    // fields visible.
    for (uint32_t i = 0; i < 14; ++i) {
        info.labels[i] = 100 + i;
    }
    info.src_port = 0x1111;
    info.dst_port = 0x2222;
    info.ingress_ifh = 0x3333;
    info.pbts = 1;
    info.srte = 1;
    info.fwd_class = 5;
    info.gtp_teid = 0x4444;
    info.info_word = 0x5555;
    info.flow_word64 = 0x6666;
    info.flow_word32 = 0x7777;
    info.pw_protocol = 0x81;
    info.pw_intf_list_id = 0x82;
    info.pw_label = 0x83;
    info.pw_vc_internal_label = 0x84;
    const uint8_t tsrc[4] = {10, 0, 0, 1};
    const uint8_t tdst[4] = {10, 0, 0, 9};
    info.tunnel_info_present = 1;
    info.tunnel.link_type = 2;
    info.tunnel.src = tsrc;
    info.tunnel.dst = tdst;
    info.tunnel.src_add = 1;
    info.tunnel.ip_proto = 17;
    info.tunnel.u.src_port = 0x99;
    info.tunnel.dst_port = 0x98;
    // Only the addresses of these buffers are compared, so their contents stay unset.
    uint8_t objs[4][200];
    fib_ldi_hash_ctx_st ctx = {};
    ctx.parent = objs[0];
    ctx.child = objs[1];
    ctx.third = objs[2];
    ctx.child_type = 8;
    ctx.plat_ctx = objs[3];
    ctx.first_obj = objs[0];
    ctx.extra_obj[0] = objs[1];
    ctx.extra_obj[2] = objs[2];

    zerkno err = 1;
    const uint32_t hash = fib_proto_ldi_hash(2, &block, nullptr, &info, &ctx, 0xfeed, 4, 2, 1, &err);
    // Ends the test if the hook was not called exactly once, since the offsets below would then
    // describe no single call.
    ASSERT_EQ(g_rec.calls, 1u);
    EXPECT_EQ(err, 0u);
    // The recorder's 7 % 4, passed through unchanged.
    EXPECT_EQ(hash, 3u);
    EXPECT_EQ(g_rec.proto_id, 13u);
    EXPECT_EQ(at<uint32_t>(0), 0u);  // the MPLS hash leaves the configuration word alone
    EXPECT_EQ(at<uint32_t>(12), 0u);
    EXPECT_EQ(at<uint32_t>(48), 1u);
    for (uint32_t i = 0; i < 14; ++i) {
        EXPECT_EQ(at<uint32_t>(52 + 4 * i), 100 + i);
    }
    EXPECT_EQ(at<uint32_t>(108), 0xfeedu);
    EXPECT_EQ(at<uint16_t>(112), 6u);
    EXPECT_EQ(at<uint16_t>(114), 0x1111u);
    EXPECT_EQ(at<uint16_t>(116), 0x2222u);
    EXPECT_EQ(at<uint32_t>(120), 0x3333u);
    EXPECT_EQ(at<void *>(128), objs[0]);
    EXPECT_EQ(at<void *>(136), objs[1]);
    EXPECT_EQ(at<void *>(144), objs[2]);
    EXPECT_EQ(at<uint32_t>(152), 8u);
    EXPECT_EQ(at<void *>(160), objs[3]);
    EXPECT_EQ(at<uint32_t>(168), 8u);
    EXPECT_EQ(at<uint32_t>(172), 1u);
    EXPECT_EQ(at<uint32_t>(176), 1u);
    EXPECT_EQ(at<uint8_t>(180), 5u);
    EXPECT_EQ(at<uint32_t>(184), 13u);  // the tunnel's packet protocol id (link type 2)
    const uint8_t tsrc2[4] = {10, 0, 0, 2};
    EXPECT_EQ(std::memcmp(g_rec.bytes + 192, tsrc2, 4), 0);
    EXPECT_EQ(std::memcmp(g_rec.bytes + 196, tdst, 4), 0);
    EXPECT_EQ(at<uint16_t>(232), 17u);
    EXPECT_EQ(at<uint16_t>(240), 0x99u);
    EXPECT_EQ(at<uint16_t>(242), 0x98u);
    EXPECT_EQ(at<uint32_t>(360), 0x4444u);
    EXPECT_EQ(at<uint64_t>(368), 0x5555u);
    // These pointers are moved to a place inside each object: 64, 40 and 152 bytes in.
    // extra_obj[1] was left null and must stay null, not become a small offset from null.
    EXPECT_EQ(at<const uint8_t *>(376), objs[0] + 64);
    EXPECT_EQ(at<const uint8_t *>(384), objs[1] + 40);
    EXPECT_EQ(at<const uint8_t *>(392), nullptr);
    EXPECT_EQ(at<const uint8_t *>(400), objs[2] + 152);
    EXPECT_EQ(at<uint32_t>(408), 0x81u);
    EXPECT_EQ(at<uint32_t>(412), 0x82u);
    EXPECT_EQ(at<uint32_t>(416), 0x83u);
    EXPECT_EQ(at<uint32_t>(420), 0x84u);
    EXPECT_EQ(at<uint64_t>(424), 0x6666u);
    EXPECT_EQ(at<uint32_t>(432), 0x7777u);
    EXPECT_EQ(at<uint64_t>(440), 0u);  // no window: no platform information
    EXPECT_EQ(at<uint32_t>(452), 1u);  // the hash asks for an entropy label
    // The platform's outputs travel back from the tuple into the caller's record: hash_output as
    // it is, and generated_el as the entropy label.
    EXPECT_EQ(info.hash_output, 0xabcu);
    EXPECT_EQ(info.entropy_label, 0x12345u);
}

TEST_F(TupleOffsets, MplsPayloadAddressesAndEntropyLabel) {
    fib_lb_arg_st block = {};
    // With a payload the platform is given payload_proto_id, 12 here, in place of the 13 used for
    // the plain MPLS flow above.
    block.info.payload = 1;
    block.payload_proto_id = 12;
    // These fields are set in the block's own tuple, and the checks below show that they reach the
    // tuple handed to the platform.
    block.tuple.addr.v4.src = 0x01020304;
    block.tuple.addr.v4.dst = 0x05060708;
    block.tuple.el_enabled = 1;
    block.tuple.entropy_label = 0x777;
    zerkno err = 1;
    fib_proto_ldi_hash(2, &block, nullptr, &block.info, nullptr, 0, 8, 0, 0, &err);
    ASSERT_EQ(g_rec.calls, 1u);
    EXPECT_EQ(g_rec.proto_id, 12u);
    EXPECT_EQ(at<uint32_t>(8), 0x01020304u);
    EXPECT_EQ(at<uint32_t>(12), 0x05060708u);
    EXPECT_EQ(at<uint32_t>(352), 1u);
    EXPECT_EQ(at<uint32_t>(356), 0x777u);
    EXPECT_EQ(at<void *>(128), nullptr);  // no hash context
    EXPECT_EQ(at<uint32_t>(168), 0u);

    // A tunnel that cannot be described ends the hash before the platform is asked.
    g_rec.calls = 0;
    block.info.tunnel_info_present = 1;
    block.info.tunnel.link_type = 7;
    // The tunnel's link type is dispatched as a protocol number, so the log line names proto 7
    // although the hash itself was called for MPLS.
    EXPECT_EQ(fib_proto_ldi_hash(2, &block, nullptr, &block.info, nullptr, 0, 8, 0, 0, &err), 0u);
    EXPECT_EQ(err, FIB_ZERK_EMPTY_SLOT);
    EXPECT_EQ(g_rec.calls, 0u);
    EXPECT_EQ(reports("proto 7"), 1u);
}

TEST_F(ProtoOps, EmptyLbaSlotIsNotCalled) {
    // This test runs on the plain fixture, so it saves and restores the hook itself. The checks in
    // between use EXPECT, because an ASSERT would return early and leave the hook null for later
    // tests.
    const fib_platform_lba_fn saved = fib_plat_funcs.fpf_lba_funcp;
    fib_plat_funcs.fpf_lba_funcp = nullptr;
    fib_lb_arg_st block = {};
    zerkno err = 0;
    EXPECT_EQ(fib_proto_ldi_hash(2, &block, nullptr, &block.info, nullptr, 0, 8, 0, 0, &err), 0u);
    EXPECT_EQ(err, FIB_ZERK_UNSUPPORTED);  // the wrapper answers for the missing plug-in
    fib_plat_funcs.fpf_lba_funcp = saved;
}

}  // namespace
