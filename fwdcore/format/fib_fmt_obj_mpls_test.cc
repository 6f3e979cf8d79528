// Formatters of label, FRR, tracker and extension objects, and the record formatters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fib_fmt_obj.h"
#include "plat/testing.h"

namespace {

std::string P(const void *p) {
    char b[40];
    std::snprintf(b, sizeof b, "[%p]", p);
    return b;
}
std::string Id(const fib_base_st *obj) {
    char b[48];
    std::snprintf(b, sizeof b, " obj-id:[0x%lx]", static_cast<unsigned long>(obj->obj_id));
    return b;
}

template <typename Writer, typename T>
std::string write(Writer w, fib_dbg_lvl_type level, const T *obj, uint32_t indent = 0) {
    std::vector<char> buf(8192);
    const size_t n = w(buf.data(), buf.size(), indent, level, obj);
    EXPECT_EQ(n, std::strlen(buf.data()));
    return buf.data();
}

bool has(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

fib_base_st header(uint32_t type, uint64_t id = 0, uint32_t flags = 0) {
    fib_base_st b{};
    b.refcount = 2;
    b.fb_type = static_cast<uint8_t>(type);
    b.obj_id = id;
    b.flags = flags;
    return b;
}

class RecordFmt : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        *fib_format_lib_get_hooks() = {};
        marker = header(15, 0x1);
    }
    void TearDown() override { *fib_format_lib_get_hooks() = {}; }

    // A label info of `kind` in a record of the largest kind's size.
    fib_mpls_li_fields_st &label_info(uint32_t kind) {
        std::memset(li_storage, 0, sizeof li_storage);
        auto &li = *reinterpret_cast<fib_mpls_li_fields_st *>(li_storage);
        li.base = header(FIB_DATA_TYPE_LABEL_INFO, 0x99);
        li.type_bits = static_cast<uint16_t>(kind << 1);
        li.out_label = 100;
        li.local_label = 0x100001;
        return li;
    }
    const fib_mpls_li_st *as_li(const fib_mpls_li_fields_st &li) {
        return reinterpret_cast<const fib_mpls_li_st *>(&li);
    }

    fib_base_st marker{};
    alignas(8) uint8_t li_storage[FIB_MPLS_LI_SIZE_TE]{};
};

TEST_F(RecordFmt, LabelInfoStack) {
    auto &li = label_info(17);
    const fib_mpls_li_stack_entry_st stack[] = {{0, 200}, {0x1, 300}};
    li.ref = stack;
    li.stack_count = 2;
    li.word = 0x50;
    li.stats_key = 0x7;
    EXPECT_EQ(write(fib_fmt_label_info, 0, as_li(li)),
              "[stack [o-label:{100 200 300[owner locked] } ifh:0x50 l-label:no-label type:17 flags:[] "
              "ext-flags:[none] stats-key:[0x7]]]]");

    // A stack count read from shared memory is cut to what a stack record holds.
    std::vector<fib_mpls_li_stack_entry_st> many(FIB_MPLS_LI_MAX_STACK, {0, 16});
    li.ref = many.data();
    li.stack_count = 0xffffffffu;
    const std::string text = write(fib_fmt_label_info, 0, as_li(li));
    size_t labels = 0;
    for (size_t at = text.find(" 16"); at != std::string::npos; at = text.find(" 16", at + 1)) {
        ++labels;
    }
    EXPECT_EQ(labels, FIB_MPLS_LI_MAX_STACK);
}

TEST_F(RecordFmt, LabelInfoMulticastChildAndTypeReport) {
    auto &li = label_info(8);
    li.word = 500;
    li.local_label = 200;
    li.ref = &marker;
    EXPECT_EQ(write(fib_fmt_label_info, 2, as_li(li)),
              "[mte-head [mp-label:500 [o-label:100 l-label:200 type:8 flags:[] ext-flags:[none] "
              "stats-key:[0x0]]]" +
                  Id(&li.base) + P(&li) + "\n      [obj-id: [0x1]]" + P(&marker) + "]]");

    // A child is written even at level 0.
    auto &vc = label_info(7);
    vc.child = &marker;
    EXPECT_TRUE(has(write(fib_fmt_label_info, 0, as_li(vc)),
                    " pwli-flags:[none] stats-key:[0x0]]]\n    [obj-id: [0x1]]]"));

    // Type 11 is reported once per call and written as NULL.
    label_info(11);
    const size_t before = plat::testing::catalogue_messages().size();
    EXPECT_EQ(write(fib_fmt_fib_base, 0, reinterpret_cast<const fib_base_st *>(li_storage)),
              "[mte-default NULL]");
    const auto messages = plat::testing::catalogue_messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_TRUE(has(messages.back().text, "Unexpected type mte-default(11)")) << messages.back().text;
}

TEST_F(RecordFmt, LabelInfoEncapIdHook) {
    auto &li = label_info(0);
    static uint64_t encap = 0x10;
    fib_format_lib_get_hooks()->label_info_encap_id = [](const void *) { return encap; };
    EXPECT_TRUE(has(write(fib_fmt_label_info, 0, as_li(li)), "stats-key:[0x0] pd-enc-id:0x10]]"));
    encap = FIB_ENCAP_ID_NONE;
    EXPECT_FALSE(has(write(fib_fmt_label_info, 0, as_li(li)), "pd-enc-id"));
}

TEST_F(RecordFmt, SmallRecords) {
    fib_mpls_rt_li_st rt{1, 2, 3, 16, 17, 0, FIB_ENCAP_ID_NONE, 0, 0};
    fib_mpls_llc_st llc{header(42), FIB_MPLS_LLC_PFX, 16, 7, 3, nullptr};
    fib_intf_list_st empty{};
    empty.base = header(31);
    empty.id = 4;
    fib_intf_list_st list = empty;
    list.count = 1;
    list.ifh_pairs[0][0] = 0x20;
    list.ifh_pairs[0][1] = 0x30;
    fib_ext_base_st bgp{};
    bgp.base = header(77);
    fib_ext_base_st queue{};
    queue.base = header(55);
    fib_mpls_llc_tbl_st llc_tbl{header(41), 9, 0};

    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {write(fib_fmt_mpls_rt_li, 2, &rt),
         "type:1 pop:2 app:3 o-label:16 l-label:17 flags:[]  ext-flags:[none]"},
        {write(fib_fmt_mpls_llc, 2, &llc), "[lbl:16, src:rib, type:PFX ??? , retries:3]"},
        {[&] {
             char b[128];
             fib_fmt_intf_list(b, sizeof b, 0, &empty);
             return std::string(b);
         }(),
         "[list-id:4, entry count:0, ifh array(L3,L2)[]]"},
        {[&] {
             char b[128];
             fib_fmt_intf_list(b, sizeof b, 0, &list);
             return std::string(b);
         }(),
         "[list-id:4, entry count:1, ifh array(L3,L2)[(0x20,0x30)]]"},
        {write(fib_fmt_leaf_ext_bgp_frr, 0, &bgp), "[ref:2, frr_nh_ext:]"},
        {write(fib_fmt_queue_ext, 0, &queue), "[ref:2 none:(nil) parent:(nil) last notif at:Never]"},
        {fib_dbg_fmt_mpls_llc_tbl(0, &llc_tbl), "[proto:proto_err 9]"},
        {fib_dbg_fmt_iid_type(2), "EVPN-SH"},
        {fib_dbg_fmt_iid_type(7), "illegal-7"},
        {fib_dbg_fmt_frr_nhinfo_type(12), "bgp-frr-prot"},
        {fib_dbg_fmt_frr_nhinfo_type(14), "?14?"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST_F(RecordFmt, FrrNextHopAndInterface) {
    fib_frr_idb_st idb{};
    idb.base = header(76);
    idb.ifh = 0x10;
    fib_frr_nhinfo_st frr{};
    frr.base = header(FIB_DATA_TYPE_FRR_NHINFO);
    frr.frr_type = 12;
    frr.frr_idb = &idb;
    EXPECT_TRUE(has(write(fib_fmt_frr_nhinfo, 3, &frr), "\n  FRR-IDB => [ref:2, ifh:0x10"));
    const std::string at2 = write(fib_fmt_frr_nhinfo, 2, &frr);
    EXPECT_EQ(at2.rfind("[PROT [ref:2, type:bgp-frr-prot, link:link_IPv4, nhid:0x0, nh:0.0.0.0/0", 0), 0u)
        << at2;
    EXPECT_FALSE(has(at2, "FRR-IDB"));
    EXPECT_FALSE(has(at2, "partner-nh:"));
    // The partner FRR record is the one the forwarding path reads (byte 200).
    fib_frr_nhinfo_st partner{};
    frr.backup_obj = &partner.base;
    char want[48];
    std::snprintf(want, sizeof want, ", partner-nh:%p", static_cast<const void *>(&partner.base));
    EXPECT_TRUE(has(write(fib_fmt_frr_nhinfo, 2, &frr), want)) << write(fib_fmt_frr_nhinfo, 2, &frr);
    frr.backup_obj = nullptr;

    EXPECT_FALSE(has(write(fib_fmt_frr_idb, 2, &idb), " ts:"));
    EXPECT_TRUE(has(write(fib_fmt_frr_idb, 3, &idb), " ts:"));

    frr.frr_type = 0;
    EXPECT_EQ(write(fib_fmt_frr_nhinfo, 2, &frr), "NULL");
}

TEST_F(RecordFmt, NhidEntryAndLightWeightLdi) {
    fib_nhid_entry_fields_st e{};
    e.base = header(37);
    e.nhid = 0x42;
    e.app = 1;
    e.encap_id = FIB_ENCAP_ID_NONE;
    const auto *entry = reinterpret_cast<const fib_nhid_entry_st *>(&e);
    const std::string at1 = write(fib_fmt_nhid_entry, 1, entry);
    EXPECT_EQ(at1, "[nhid:0x42 app:ip ifh:NULLIFHNDL nh:0.0.0.0 link:IPv4 tbl:NULL ver:0]");
    e.encap_id = 0x10;
    e.mark = FIB_NHID_ENTRY_MARKED;
    EXPECT_EQ(write(fib_fmt_nhid_entry, 2, entry),
              "[nhid:0x42 app:ip ref:2 flags:[0x0] ifh:NULLIFHNDL nh:0.0.0.0 link:IPv4 tbl:NULL ver:0 "
              "pd-enc-id:0x10 [M]]");

    fib_ldi_lw_st lw{};
    lw.base = header(18);
    lw.ldi_type = 7;
    EXPECT_EQ(write(fib_fmt_ldi_lw, 0, &lw)
                  .rfind("[type: loadinfo: flags:[] flags2:[] timestamp:Not Yet Recorded]", 0),
              0u);
    lw.ldi_type = 9;
    EXPECT_EQ(write(fib_fmt_ldi_lw, 0, &lw).rfind("[type:illegal-9 ", 0), 0u);

    fib_leaf_ext_lwldi_st ext{};
    ext.ext.base = header(74);
    EXPECT_EQ(write(fib_fmt_leaf_ext_lwldi, 0, &ext), "[ref:2 leaf:(nil), ldi_lw:null]");
    EXPECT_STREQ(fib_dbg_fmt_nhid_entry(0, nullptr), "NULL");
}

TEST_F(RecordFmt, ExternalClientRecords) {
    fib_ext_client_prefix_st pfx{};
    pfx.pkt_proto = 13;
    pfx.via_label = 24000;
    pfx.interest = 7;
    EXPECT_TRUE(
        has(write(fib_fmt_ext_client_prefix, 0, &pfx), ", prefix:24000/1, lsm-id:0, via-label:24000]"));

    // A via-label wider than 20 bits has no key: its prefix prints the label's own text (0x100000
    // is the internal any-label), never the label its low 20 bits name (0x100064 is not 100).
    // Record and buffer come filled with a pattern.
    struct Row {
        uint32_t label, interest;
        const char *prefix;
    } const rows[] = {{0xfffff, 7, "1048575/1"},
                      {0xfffff, 0, "1048575/0"},
                      {0x100000, 7, "any-label/1"},
                      {0x100064, 7, "??label:1048676??/1"},
                      {0x100064, 0, "??label:1048676??/0"},
                      {0x80000064, 7, "??label:-2147483548??/1"},
                      {0xffffffff, 7, "??label:-1??/1"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.label);
        fib_ext_client_prefix_st wide;
        std::memset(&wide, 0xa5, sizeof wide);
        wide.pkt_proto = 13;
        wide.via_label = r.label;
        wide.interest = r.interest;
        char buf[512];
        std::memset(buf, 0xa5, sizeof buf);
        const size_t n = fib_fmt_ext_client_prefix(buf, sizeof buf, 0, 0, &wide);
        ASSERT_LT(n, sizeof buf);
        EXPECT_EQ(buf[n], '\0');
        EXPECT_TRUE(has(buf, std::string(", prefix:") + r.prefix + ", lsm-id:")) << buf;
        EXPECT_TRUE(has(buf, ", via-label:" + std::to_string(r.label) + "]")) << buf;
    }

    fib_ecd_st ecd{};
    ecd.base = header(11);
    fib_ext_client_regdata_st reg{};
    std::strcpy(reg.init.name, "bgp");
    reg.init.pkt_proto = 19;
    reg.stale = 1;
    ecd.regdata = &reg;
    const std::string at0 = write(fib_fmt_ext_client_mark, 0, &ecd);
    EXPECT_FALSE(has(at0, "ecd-client-info"));
    EXPECT_TRUE(
        has(write(fib_fmt_ext_client_mark, 1, &ecd),
            "ecd-leaf:[ref:2, flags:[0x0], ecd-client-info:[ecd-init-data:[client:bgp, component-id:0, "
            "init-flags:0, vdq-proto:0x13(fib-proto:ipv6)], num-pending:0, stale:Y"));

    fib_p2mp_tos_locale_st locale{};
    const std::string text = fib_dbg_fmt_p2mp_tos_locale(&locale);
    EXPECT_EQ(
        text.rfind("mask:[0:0] [0][primary:[fapid:0x0, member:0x0] bkup:[fapid:0x0, member:0x0]] [1][", 0),
        0u);
    size_t entries = 0;
    for (size_t at = text.find("primary:["); at != std::string::npos; at = text.find("primary:[", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, FIB_P2MP_TOS_LOCALES);
}

TEST_F(RecordFmt, TrackersAndExtensions) {
    fib_base_st pl_trkr = header(49);
    fib_nh_trkr_share_nh_st nh{};
    nh.nh_trkr.trkr.ext.base = header(50, 0x5, FIB_BASE_FLAG_TRKR);
    nh.nh_trkr.trkr.ext.back_obj = &marker;
    nh.nh_trkr.trkr.parent = &pl_trkr;
    fib_leaf_trkr_share_nh_st leaf{};
    leaf.leaf_trkr.trkr.ext.base = header(51, 0, FIB_BASE_FLAG_TRKR);
    fib_frr_nh_trkr_share_nh_st frr{};
    frr.frr_nh_trkr.trkr.ext.base = header(52, 0x6, FIB_BASE_FLAG_TRKR);
    fib_pl_trkr_entry_st entry{};
    entry.base = header(48);
    entry.index = 3;
    fib_ti_leaf_ext_st ext{};
    ext.ext.base = header(54);
    ext.ctx_label = 16;
    fib_vni_info_st vnii{};
    vnii.base = header(98, 0, 0x40);
    vnii.kind = 1;
    vnii.vni = 5000;
    vnii.table_id = 0x3;
    vnii.stat_id = 0x9;
    vnii.encap_id = FIB_ENCAP_ID_NONE;

    char nh_text[160];
    std::snprintf(nh_text, sizeof nh_text, "[ref:2 nh:%p, PL-TRKR-SHARE-V6-NH parent:%p]",
                  static_cast<void *>(&marker), static_cast<void *>(&pl_trkr));
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {write(fib_fmt_nh_trkr_share_nh, 2, &nh), nh_text + Id(&nh.nh_trkr.trkr.ext.base) + P(&nh)},
        {write(fib_fmt_leaf_trkr_share_nh, 0, &leaf), "[ref:2 leaf:(nil) parent:(nil)]"},
        {write(fib_fmt_frr_nh_trkr_share_nh, 2, &frr),
         "[ref:2 frr:(nil)]" + Id(&frr.frr_nh_trkr.trkr.ext.base) + P(&frr) + " parents:[NULLNULL]"},
        {[&] {
             char b[128];
             fib_fmt_pl_trkr_entry(b, sizeof b, 0, &entry);
             return std::string(b);
         }(),
         "[ref:2 index:3 pl_trkr:(nil) parent:(nil)]"},
        {write(fib_fmt_leaf_ext, 0, &ext), "[ref:2 leaf:(nil) parent:(nil) context-label:16]"},
        {write(fib_fmt_vni_info, 0, &vnii),
         "[default flags:[resolved] vni:5000 tblid:0x3 stat-id:0x9 enc-id:N/A ts:Not Yet Recorded]"},
        {write(fib_fmt_fib_base, 1, &nh.nh_trkr.trkr.ext.base), std::string(nh_text) + P(&nh)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

}  // namespace
