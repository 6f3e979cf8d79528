/*
 * Builds load infos, path lists, multicast objects and name lookups by hand and compares the
 * formatters' text with exact strings or fragments, level by level. The fixtures and the tests
 * that use hooks first reset the platform state and clear the hook table, since both outlive a
 * single test. Within a test one object is changed field by field and formatted again, so the
 * order of the statements matters. Ids, addresses and many names in the expected text come from
 * helpers or from the value formatters. The last test installs its own buffers and looks at which
 * one each text form returns.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fib_fmt_obj.h"
#include "fib_fmt_obj_testing.h"
#include "fib_fmt_values.h"
#include "fib_vocab.h"
#include "plat/testing.h"

using namespace fmt_testing;

namespace {

// A next-hop array with room for its slots.
struct NhArray {
    // The formatter is handed just this head and expects the slots behind it. There is room for
    // four slots, so nh_count must stay at or below 4 when this struct is used.
    fib_ldi_nh_array_st head{};
    fib_ldi_nh_entry_st slots[4]{};
};
// Padding between head and slots would make the formatter read the wrong bytes as slot entries.
static_assert(offsetof(NhArray, slots) == sizeof(fib_ldi_nh_array_st));

// A load info with two slots and three buckets, the middle bucket left null. Tests overwrite
// single fields of it and format it again.
class LdiFmt : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        *fib_format_lib_get_hooks() = {};
        // Two bare objects serve as slot children. They print as little more than id and pointer,
        // so 0xabc and 0xdef tell in the text which slot was followed.
        marker = header(15, 0xabc);
        marker2 = header(15, 0xdef);
        ldi.base = header(6, 0x6);
        ldi.kind = 3 | (1u << 4);  // ip, ipv6
        ldi.depth = 1;
        ldi.nh_array = &arr.head;
        arr.head.nh_count = 2;
        arr.head.bucket_count = 3;
        arr.slots[0] = {&marker, 0, 0, {}};
        // The values after the child are the path index and the extension index, so this slot
        // prints as "p1,s2".
        arr.slots[1] = {&marker2, 1, 2, {}};
        arr.slots[1].reserved10[1] = 0x1;  // slot flags, byte 11
        // buckets[1] stays null although bucket_count is 3, which lets the tests see that an empty
        // bucket is skipped and the numbering keeps its gap.
        buckets[0] = &arr.slots[0];
        buckets[2] = &arr.slots[1];
        arr.head.buckets = buckets;
    }

    std::string ldi_text(fib_dbg_lvl_type level) { return write(fib_fmt_loadinfo, level, &ldi); }
    std::string header_text() {
        const std::string t = ldi_text(0);
        return t;
    }

    // The load info and the array hold raw pointers to these members, so they have to live as long
    // as the fixture.
    fib_base_st marker{};
    fib_base_st marker2{};
    fib_loadinfo_st ldi{};
    NhArray arr{};
    fib_ldi_nh_entry_st *buckets[3]{};
};

// Goes through the levels first and the flags after that. Each assignment to base.flags replaces
// the previous value, so the placeholder, drop and extension cases do not add up.
TEST_F(LdiFmt, HeaderSlotsAndBuckets) {
    // The age behind "timestamp:" is not fixed, so the header is compared up to that point and
    // just its last character is checked beyond it.
    const std::string head0 = ldi_text(0);
    EXPECT_EQ(head0.substr(0, head0.find(" timestamp:")),
              "[ref:1 pl:" + Ptr(nullptr) + " proto:ipv6 type:ip lvl:1 buckets:3 slots:2 fixup:0 flags:[]");
    EXPECT_EQ(head0.back(), ']');

    // Level 5: object id and pointer only.
    EXPECT_EQ(ldi_text(5), Id(&ldi.base) + P(&ldi));

    // Level 2: slots at the child level 1 (the dispatcher adds the pointer), then the buckets.
    const std::string slot_flag = [] {
        // Takes the flag's name from the name table, so the expected slot line follows whatever
        // the table says.
        char b[64];
        fib_ldi_nharray_slot_flags_bitmask_snprint_string(b, sizeof b - 1, 1, ", ", "");
        return std::string(b);
    }();
    const std::string l2 = ldi_text(2);
    // Cuts off the header with its changing age by starting at the object id, which comes right
    // after it.
    const std::string body = l2.substr(l2.find(Id(&ldi.base)));
    // The children are at level 1 here, so nothing stands between "=> " and the brace, and the
    // bucket braces are empty. Bucket 1 has no line.
    EXPECT_EQ(body, Id(&ldi.base) + P(&ldi) +
                        "\n  slots:"
                        "\n  {0,p0,s0,f:[]}={LEAF_AS_NH_EXT => }\n    [obj-id: [0xabc]]" +
                        P(&marker) + "\n  {1,p1,s2,f:[" + slot_flag +
                        "]}={LEAF_AS_NH_EXT => }\n    [obj-id: [0xdef]]" + P(&marker2) +
                        "\n  buckets:"
                        "\n  {0,p0,s0}={}"
                        "\n  {2,p1,s2}={}");
    // Level 3: pointers in the slot and bucket lines; placeholder text.
    ldi.base.flags = FIB_LDI_FLAG_PLACEHOLDER;
    // At level 3 the child's pointer appears twice: once on the slot line and once in the child's
    // own text on the next line.
    const std::string l3 = ldi_text(3);
    EXPECT_TRUE(has(l3, "\n  {0,p0,s0,f:[]}={PH-LDI, LEAF_AS_NH_EXT => " + P(&marker) +
                            "}\n    [obj-id: [0xabc]]" + P(&marker)))
        << l3;
    EXPECT_TRUE(has(l3, "\n  {2,p1,s2}={PH-LDI, " + P(&marker2) + "}")) << l3;

    // Drop: each slot object in full before the slot's closing brace.
    ldi.base.flags = FIB_LDI_FLAG_DROP;
    // In this shape the type name and the arrow are gone, and the closing brace stands on its own
    // line after the child.
    EXPECT_TRUE(has(ldi_text(2), "\n  {0,p0,s0,f:[]}={\n    [obj-id: [0xabc]]" + P(&marker) + "\n  }"))
        << ldi_text(2);

    // Extension of the next-hop array.
    ldi.base.flags = FIB_LDI_FLAG_EXTENSION;
    arr.head.ext = &marker;
    EXPECT_TRUE(has(ldi_text(2), "\n  extensions:\n    [obj-id: [0xabc]]" + P(&marker)));

    // Kinds outside the names.
    ldi.kind = 7;
    // Kind 7 has bits 4 and 5 clear, which reads as ipv4, and its type name is empty, so "type:"
    // is followed directly by the space.
    EXPECT_TRUE(has(ldi_text(0), " proto:ipv4 type: lvl:"));
    // 0x39 splits into protocol 3, printed as common, and type 9, which lies outside the type
    // names.
    ldi.kind = 9 | (3u << 4);
    EXPECT_TRUE(has(ldi_text(0), " proto:common type:illegal-9 lvl:"));
}

// Level 2 is needed here, as the summary levels print the count but never visit the slots.
TEST_F(LdiFmt, SlotCountIsBounded) {
    // A slot count past what an array holds (read unlocked) is not followed past the bound.
    std::vector<uint8_t> big(sizeof(fib_ldi_nh_array_st) +
                             (FIB_LDI_MAX_SLOTS + 8) * sizeof(fib_ldi_nh_entry_st));
    auto *a = reinterpret_cast<fib_ldi_nh_array_st *>(big.data());
    a->nh_count = 0xffff;
    ldi.nh_array = a;
    // One megabyte keeps the output from filling up. With a small buffer the loop could end for
    // lack of room, and the last expectation would hold without the bound doing its work.
    std::vector<char> buf(1 << 20);
    fib_fmt_loadinfo(buf.data(), buf.size(), 0, 2, &ldi);
    const std::string text = buf.data();
    // The zeroed entries all print as "p0,s0", so the index alone tells them apart. Eight entries
    // beyond the bound exist in the storage, and one step too far would print a line that the
    // second check finds.
    EXPECT_TRUE(has(text, "{" + std::to_string(FIB_LDI_MAX_SLOTS - 1) + ",p0,s0"));
    EXPECT_FALSE(has(text, "{" + std::to_string(FIB_LDI_MAX_SLOTS) + ",p0,s0"));
}

// Fills classes 0 and 2, leaves class 1 without paths, and checks that the lines are numbered 0
// and 1.
TEST_F(LdiFmt, PbtsClassesNumberedInPrintedOrder) {
    fib_pbts_fields_st pbts{};
    auto &c = pbts.classes.entries;
    // The values are offset, paths, pseudo exp with the default flag, and number of exps, so this
    // class prints "tcm_offset:1 tcm_num_paths:2 tcm_pseudo_exp:5 is_fc_dflt:1 tcm_num_exps:1".
    c[0] = {1, 2, 5 | FIB_PBTS_FWD_DEFAULT, 1, {}};
    c[2] = {4, 3, 6, 2, {}};
    c[1] = {9, FIB_PBTS_MATCH_LIST, 0, 0, {}};  // no paths: empty
    // The table's own storage is given object headers. The ids 0x70 and 0x72 show at level 3 which
    // class a line took its object from.
    auto *tcm0 = reinterpret_cast<fib_base_st *>(pbts.tcm_info[0]);
    auto *tcm2 = reinterpret_cast<fib_base_st *>(pbts.tcm_info[2]);
    *tcm0 = header(15, 0x70);
    *tcm2 = header(15, 0x72);
    pbts.is_fb_drop_map = 1;
    ldi.base.flags = FIB_LDI_FLAG_PBTS_ENABLED;
    ldi.pbts = reinterpret_cast<fib_pbts_class_tbl_st *>(&pbts);
    const std::string l2 = ldi_text(2);
    // At level 2 the children are at level 1, so the brace closes right after the counts, with no
    // object id or pointer.
    EXPECT_TRUE(
        has(l2,
            "\n  pbts:[[is_fb_class_map: false][is_fb_drop_map: true]]\n      pbts_tcminfo:"
            "\n      0={[tcm_offset:1 tcm_num_paths:2 tcm_pseudo_exp:5 is_fc_dflt:1 tcm_num_exps:1]}"
            "\n      1={[tcm_offset:4 tcm_num_paths:3 tcm_pseudo_exp:6 is_fc_dflt:0 tcm_num_exps:2]}"))
        << l2;
    const std::string l3 = ldi_text(3);
    EXPECT_TRUE(has(l3, "tcm_num_exps:1]" + Id(tcm0) + P(tcm0) + "}")) << l3;
    // The second printed line has to carry the object of class 2, not that of class 1, although
    // its printed number is 1.
    EXPECT_TRUE(has(l3, "tcm_num_exps:2]" + Id(tcm2) + P(tcm2) + "}")) << l3;
    // The flag is still set, so the section is written with NULL in place of the table.
    ldi.pbts = nullptr;
    EXPECT_TRUE(has(ldi_text(2), "\n  pbts:NULL"));
}

// A path list with two IPv4 paths and one information array. The second and third arrays stay null
// until a test needs them.
class PlFmt : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        *fib_format_lib_get_hooks() = {};
        pl.base = header(7, 0x7);
        pl.count = 2;
        pl.path_proto = FIB_PROTOCOL_IPV4;
        pl.kind = 1;
        // The list holds its paths as plain bytes, and the formatter finds the second one by the
        // record size that the hook reports.
        pl.paths = reinterpret_cast<const uint8_t *>(paths);
        pl.info[0] = info;
        for (auto &p : paths) {
            // 0x100001 is 1048577, above the largest label, so these paths print no "via-label"
            // unless a test sets another value.
            p.base.label = 0x100001;
            p.base.table_id = 0x10;
            p.base.upd_flags = 0;
        }
        paths[0].nh[0] = 10;
        paths[0].nh[3] = 1;
        paths[1].nh[0] = 10;
        paths[1].nh[3] = 2;
        info[0].depth = 1;
        info[1].depth = 2;
    }

    const fib_path_list_st *rec() const { return reinterpret_cast<const fib_path_list_st *>(&pl); }
    std::string pl_text(fib_dbg_lvl_type level) { return write(fib_fmt_pl, level, rec()); }
    // The 0 behind the path is the indent, at which the text starts without a line break. The last
    // argument tells the printer to read the address as IPv4.
    std::string path_text(const fib_ipv4_path_st &p) {
        return write(fib_fmt_path_base, 0, &p.base, 0, uint16_t{FIB_PROTOCOL_IPV4});
    }

    fib_pl_fields_st pl{};
    fib_ipv4_path_st paths[2]{};
    fib_path_info_st info[2]{};
};

// Checks the path line piece by piece on the first path, then as a whole on the second, where the
// exact comparison also fixes the order of the fields.
TEST_F(PlFmt, PathPieces) {
    const std::string tail = " tbl:0x10 type:ip flags:[none]]";
    const std::string ifh = fib_dbg_fmt_ifh_and_name(0);
    EXPECT_EQ(path_text(paths[0]), "[[nh:10.0.0.1 ifh:" + ifh + tail);
    struct Case {
        uint32_t label;
        uint16_t type_flags;
        const char *start;
    };
    // Both edges of the label range, inside and outside. The first two rows share the SID flag, so
    // they also show that a label in range takes precedence over it.
    const Case cases[] = {
        {15, 1u << 7, "[via-srv6-sid [nh:"},
        {16, 1u << 7, "[via-label:16 [nh:"},
        {1048575, 0, "[via-label:1048575 [nh:"},
        {1048576, 0, "[[nh:"},
    };
    for (const Case &c : cases) {
        paths[0].base.label = c.label;
        paths[0].base.type_flags = c.type_flags;
        // Searching backwards from position 0 can match just at the start, so this checks how the
        // line begins.
        EXPECT_EQ(path_text(paths[0]).rfind(c.start, 0), 0u) << c.label << ": " << path_text(paths[0]);
    }
    // Puts the first path back so that the following checks start from a line with neither label
    // nor SID.
    paths[0].base.label = 0x100001;
    paths[0].base.type_flags = 0;

    // The forward class only with the update-path flag "fwd-class".
    paths[0].base.fwd_class = (5u << 3) | 0x80u;
    // The class is already set to 0xa8 but its update flag is not, so nothing may be printed yet.
    EXPECT_FALSE(has(path_text(paths[0]), " fc:"));
    paths[0].base.upd_flags = 1u << 21;
    EXPECT_TRUE(has(path_text(paths[0]), " type:ip fc:5(dflt) flags:["));
    // 2 << 3 leaves bit 7 clear, so the class is 2 and the "(dflt)" mark goes away.
    paths[0].base.fwd_class = 2u << 3;
    EXPECT_TRUE(has(path_text(paths[0]), " type:ip fc:2 flags:["));

    // Turns on the remaining optional fields at once. Type 12 lies outside the path types and
    // shows the table's own "illegal-12", and the update flags stay 0, so the flag list starts
    // with "none".
    paths[1].base.parent_ifh = 0x9;
    paths[1].base.intf_list_id = 3;
    paths[1].base.fpb_type = 12;
    paths[1].base.backup_index = 1;
    paths[1].base.weight = 4;
    paths[1].base.nhid = 6;
    paths[1].base.recursion_len = 24;
    paths[1].base.opt_key = 8;
    paths[1].base.internal_flags = 1;
    paths[1].base.type_flags = 1;
    char internal[64];
    fib_path_internal_flags_t_bitmask_snprint_string(internal, sizeof internal - 1, 1, ", ", "none");
    char type_flags[64];
    fib_path_type_flags_t_bitmask_snprint_string(type_flags, sizeof type_flags - 1, 1, ", ", "none");
    EXPECT_EQ(path_text(paths[1]),
              "[[nh:10.0.0.2 ifh:" + ifh + " parent-ifh:" + fib_dbg_fmt_ifh_and_name(9) +
                  " tbl:0x10 intf-list-id:3 type:illegal-12 bpidx:1 weight:4 nhid:" + fib_dbg_fmt_nhid(6) +
                  " recursion-via-/24 opt key:8 flags:[none | " + internal + " | " + type_flags + "]]");
    // An indent of 4 makes no difference to a null path, while the real path below starts on a new
    // line with four spaces.
    EXPECT_EQ(write(fib_fmt_path_base, 0, static_cast<const fib_path_base_st *>(nullptr), 4, uint16_t{0}),
              "NULL");
    EXPECT_EQ(write(fib_fmt_path_base, 0, &paths[1].base, 4, uint16_t{0}).rfind("\n    [[nh:", 0), 0u);
}

// Level 2 keeps to depth and flags even with both pointers set; levels 3 and 4 follow them.
TEST_F(PlFmt, PathInfoByLevel) {
    fib_base_st marker = header(15, 0xabc);
    EXPECT_EQ(write(fib_fmt_path_info, 2, &info[0]), "[depth:1 flags:[none]]");
    // With nothing to resolve, level 3 still writes the closing "###".
    EXPECT_EQ(write(fib_fmt_path_info, 3, &info[0]), "[depth:1 flags:[none] ###]");
    info[0].resolving = &marker;
    info[0].impnull_nh = &marker;
    EXPECT_EQ(write(fib_fmt_path_info, 2, &info[0]), "[depth:1 flags:[none]]");
    const std::string child = "\n  LEAF_AS_NH_EXT => [obj-id: [0xabc]]" + P(&marker);
    EXPECT_EQ(write(fib_fmt_path_info, 3, &info[0]), "[depth:1 flags:[none] resolves-via: ###" + child +
                                                         ", with impnull-nh: **" + child + " ** ###]");
    // A resolving path list brings its load info.
    fib_loadinfo_st ldi{};
    // The load info hangs off the resolving list, not the information record, so finding both
    // texts below shows that the list was recognised by its type and followed one step further.
    ldi.base = header(6, 0x6);
    fib_pl_fields_st via{};
    via.base = header(7, 0x77);
    via.ldi = &ldi.base;
    info[0].resolving = &via.base;
    info[0].impnull_nh = nullptr;
    const std::string l4 = write(fib_fmt_path_info, 4, &info[0]);
    EXPECT_TRUE(has(l4, " resolves-via: ###\n  PATHLIST => [ref:1 ")) << l4;
    EXPECT_TRUE(has(l4, "\n  LDI => [ref:1 pl:")) << l4;
}

// Works on one list throughout. Hooks, arrays and counts set for one step stay in force for the
// next unless they are put back.
TEST_F(PlFmt, ListByLevel) {
    pl.base.flags = 0;
    const std::string l1 = pl_text(1);
    EXPECT_EQ(l1.substr(0, l1.find(" timestamp:")),
              "[ref:1 count:2 depth:0 ldi:" + Ptr(nullptr) +
                  " type:Shared flags:[] flags2:[] extn_flags:[] intn_flags:[] ");
    fib_base_st marker = header(15, 0xabc);
    pl.lrpf = &marker;
    // Two spaces before "timestamp:": one ends the lrpf item, the other starts the timestamp item.
    EXPECT_TRUE(has(pl_text(1), "intn_flags:[] lrpf:" + Ptr(&marker) + "  timestamp:"));
    EXPECT_FALSE(has(pl_text(2), "lrpf:"));
    pl.kind = 7;
    EXPECT_TRUE(has(pl_text(0), " type:illegal-7 "));

    // Detail: without the path-size hook every path is NULL and its information still written.
    const std::string no_hook = pl_text(2);
    // A path written as NULL gets no line of its own, so it follows the brace directly, and the
    // information record starts the next line.
    EXPECT_TRUE(has(
        no_hook, P(&pl) + "\n  0={NULL\n    [depth:1 flags:[none]]}\n  1={NULL\n    [depth:2 flags:[none]]}"))
        << no_hook;
    fib_format_lib_get_hooks()->path_record_size = [](fib_protocol_type) {
        return uint32_t{sizeof(fib_ipv4_path_st)};
    };
    const std::string with_hook = pl_text(2);
    EXPECT_TRUE(has(with_hook, "\n  1={\n    [[nh:10.0.0.2 ")) << with_hook;
    // The second array always, the third only for a record with a resolving object.
    fib_path_info_st second[2]{};
    fib_path_info_st third[2]{};
    third[1].resolving = &marker;
    third[1].depth = 9;
    pl.info[1] = second;
    pl.info[2] = third;
    const std::string three = pl_text(2);
    EXPECT_TRUE(has(three, "[depth:1 flags:[none]]\n    [depth:0 flags:[none]]}")) << three;
    EXPECT_TRUE(has(three, "[depth:2 flags:[none]]\n    [depth:0 flags:[none]]\n    [depth:9 flags:[none]]}"))
        << three;

    // A path count past what a path list holds (read unlocked) stops at the bound.
    std::vector<fib_path_info_st> many(FIB_MAX_PATHS);
    // Holds exactly as many records as may be visited, so reading one more would leave the vector.
    pl.info[0] = many.data();
    pl.info[1] = nullptr;
    pl.info[2] = nullptr;
    // The two-element path array could not serve this many records. With a null pointer the paths
    // print as NULL and just the information array is read.
    pl.paths = nullptr;
    pl.count = 0xffff;
    std::vector<char> buf(1 << 20);
    fib_fmt_pl(buf.data(), buf.size(), 0, 2, rec());
    const std::string bounded = buf.data();
    EXPECT_TRUE(has(bounded, "\n  " + std::to_string(FIB_MAX_PATHS - 1) + "={"));
    EXPECT_FALSE(has(bounded, "\n  " + std::to_string(FIB_MAX_PATHS) + "={"));
    // Restores the fixture's arrays, as the next step formats the same list again.
    pl.count = 2;
    pl.info[0] = info;
    pl.paths = reinterpret_cast<const uint8_t *>(paths);

    // The encap-id hook.
    static uint64_t encap = 0x33;
    // A lambda without captures converts to the plain function pointer the hook needs, so the
    // value it returns has to be a static.
    fib_format_lib_get_hooks()->path_list_encap_id = [](const fib_path_list_st *) { return encap; };
    EXPECT_TRUE(has(pl_text(0), "intn_flags:[]  pl-enc-id:" + std::string(fib_dbg_fmt_encap_id(0x33))));
}

// Starts from a nearly empty output list, adds the disp part and the child in turn, and ends with
// a multicast path object.
TEST(MolFmt, OutputListAndMulticastPath) {
    plat::testing::reset();
    *fib_format_lib_get_hooks() = {};
    fib_base_st marker = header(15, 0xabc);
    fib_mol_fields_st mol{};
    mol.base = header(26, 0x26);
    mol.local_label = 100;
    mol.ifh = 0x5;
    mol.path_count = 2;
    // The source sits above the low three bits of this field, so 3 << 3 is expected as source 3,
    // and 31 << 3 further down as 31, past the last name.
    mol.source = 3u << 3;
    mol.rpf_id = 1;
    // A value with the top bit set must print unsigned. The v6 table stays 0 and is expected as
    // "0", because %#x puts no 0x before a zero.
    mol.v4_tbl = 0xe0000000;
    const auto *rec = reinterpret_cast<const fib_mpls_mol_st *>(&mol);
    const std::string expected =
        "[ll:" + std::string(fib_dbg_fmt_mpls_label(100)) + "ifh:" + fib_dbg_fmt_ifh_and_name(5) +
        " paths:2 prot-paths:0 local-paths:0 flags:" + fib_dbg_fmt_mpls_p2mp_mol_bitmask(0) +
        " mol-flags:[none] rpf-id:0x1 tun-id:0x0 lsm-id:0x0 lspvif:0x0 v4-tbl:0xe0000000"
        " v6-tbl:0 src:" +
        fib_dbg_fmt_route_source(3) + " pd-dat-len:0]";
    EXPECT_EQ(write(fib_fmt_mol, 1, rec), expected);
    // Detail: the missing child as a NULL line.
    EXPECT_EQ(write(fib_fmt_mol, 2, rec), expected + Id(&mol.base) + P(&mol) + "\n  NULL");
    mol.source = 31u << 3;
    EXPECT_TRUE(
        has(write(fib_fmt_mol, 1, rec), " src:" + std::string(fib_fmt_unknown_value(31, "route source"))));

    // The -1 must come out signed, as "encap-id:-1".
    const fib_mol_disp_st disp{0x6, 200, -1, 0, &marker};
    mol.disp = &disp;
    const std::string d2 = write(fib_fmt_mol, 2, rec);
    // At level 2 the child stands inside the disp bracket, before both brackets close. At level 1,
    // checked next, the brackets follow the encap id directly.
    EXPECT_TRUE(has(d2, " disp:[" + std::string(fib_dbg_fmt_ifh_and_name(6)) +
                            "ll:" + fib_dbg_fmt_mpls_label(200) +
                            " encap-id:-1 \n  LEAF_AS_NH_EXT => [obj-id: [0xabc]]" + P(&marker) + "]]"))
        << d2;
    EXPECT_TRUE(has(write(fib_fmt_mol, 1, rec), " encap-id:-1 ]]"));
    // Level 3 also walks the multicast paths (none here).
    mol.child = &marker;
    EXPECT_TRUE(
        has(write(fib_fmt_mol, 3, rec), P(&mol) + "\n  LEAF_AS_NH_EXT => [obj-id: [0xabc]]" + P(&marker)));

    // MPI: the child at the MPI level (level 2 writes it at 1), the path after it; none at 5.
    fib_mpi_fields_st mpi{};
    mpi.base = header(27, 0x27, 0x4);
    mpi.child = &marker;
    const auto *mrec = reinterpret_cast<const fib_mcast_path_st *>(&mpi);
    // The child is at level 1, hence no type name before its id. The path is null and adds its
    // NULL right behind the child.
    EXPECT_EQ(write(fib_fmt_mpi, 2, mrec),
              "[flags:0x4\n  [obj-id: [0xabc]]" + P(&marker) + "NULL]" + Id(&mpi.base) + P(&mpi));
    EXPECT_EQ(write(fib_fmt_mpi, 5, mrec), "[flags:0x4]" + Id(&mpi.base) + P(&mpi));
}

// The indexes lie on both sides of each limit: 10 and 4 are the first values without a name, and 3
// is the last reason that has one.
TEST(PathNames, TypesAndReasons) {
    char buf[64];
    EXPECT_STREQ(fib_dbg_fmt_path_type(7), "interface-list");
    EXPECT_STREQ(fib_dbg_fmt_path_type(10), fib_fmt_unknown_value(10, "path-type"));
    fib_fmt_path_type(buf, sizeof buf, 8);
    EXPECT_STREQ(buf, "tunnel-endpoint");
    EXPECT_STREQ(fib_dbg_fmt_reresolve_reason(3), "replace-reresolve");
    EXPECT_STREQ(fib_dbg_fmt_reresolve_reason(4), fib_fmt_unknown_value(4, "reresolve-reason"));
    fib_fmt_reresolve_reason(buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "insert-reresolve");
}

// Each text form takes the ring its object's size calls for.
TEST(TwinRings, BufferBySizeAndLevel) {
    plat::testing::reset();
    *fib_format_lib_get_hooks() = {};
    // The hooks below are lambdas without captures, so the buffers have to be static to be
    // reachable from them.
    static char small[FIB_FMT_BUF_SIZE];
    static char huge[FIB_FMT_HUGE_BUF_SIZE];
    // Each hook hands out a single buffer, so the returned address tells which kind was asked for.
    // Later calls overwrite earlier text, which is why just the addresses are compared.
    fib_format_lib_get_hooks()->get_buffer = [] { return small; };
    fib_format_lib_get_hooks()->get_huge_buffer = [] { return huge; };
    NhArray one{};
    // One slot and three slots lie on either side of the limit of two, from which a load info
    // takes the large buffer at any level.
    one.head.nh_count = 1;
    NhArray three{};
    three.head.nh_count = 3;
    fib_loadinfo_st ldi1{};
    ldi1.base = header(6);
    ldi1.nh_array = &one.head;
    fib_loadinfo_st ldi3 = ldi1;
    ldi3.nh_array = &three.head;
    fib_pl_fields_st pl{};
    pl.base = header(7);
    const auto *pl_rec = reinterpret_cast<const fib_path_list_st *>(&pl);
    fib_mol_fields_st mol{};
    mol.base = header(26);
    const auto *mol_rec = reinterpret_cast<const fib_mpls_mol_st *>(&mol);
    fib_mpi_fields_st mpi{};
    mpi.base = header(27);
    fib_ipv4_path_st path{};  // the next-hop address follows the common part
    fib_path_info_st info{};
    fib_nh_base_st nh{};
    nh.base = header(8);
    fib_idb_fields_st idb{};
    idb.base = header(3);
    fib_tep_fields_st tep{};
    tep.ext.base = header(65);
    // Zeroed raw storage, aligned to 8 so that it can be viewed as an extension record; its base
    // is filled in through the cast.
    alignas(8) uint8_t sr6a_storage[64] = {};
    auto *sr6a = reinterpret_cast<fib_lbl_ext_st *>(sr6a_storage);
    sr6a->base = header(63);
    fib_cofo_idb_entry_st cofo{};
    cofo.base = header(59);
    struct Case {
        const char *what;
        const char *text;
        const char *ring;
    };
    // The text forms run while this table is being built, so both buffer hooks have to be in place
    // before it. The same sr6a object appears twice: its own form takes the small buffer, the
    // general form the huge one.
    const Case cases[] = {
        {"ldi 1 slot, level 1", fib_dbg_fmt_loadinfo(1, &ldi1), small},
        {"ldi 1 slot, level 2", fib_dbg_fmt_loadinfo(2, &ldi1), huge},
        {"ldi 3 slots, level 0", fib_dbg_fmt_loadinfo(0, &ldi3), huge},
        {"pl 1", fib_dbg_fmt_pl(1, pl_rec), small},
        {"pl 3", fib_dbg_fmt_pl(3, pl_rec), huge},
        {"mol 0", fib_dbg_fmt_mol(0, mol_rec), small},
        {"mol 2", fib_dbg_fmt_mol(2, mol_rec), huge},
        {"mpi 2", fib_dbg_fmt_mpi(2, reinterpret_cast<const fib_mcast_path_st *>(&mpi)), small},
        {"path", fib_dbg_fmt_path_base(2, &path.base, 0), small},
        {"path info", fib_dbg_fmt_path_info(3, &info), small},
        {"nh 3", fib_dbg_fmt_nhinfo(3, &nh), small},
        {"idb 2", fib_dbg_fmt_idb(2, reinterpret_cast<const fib_idb_st *>(&idb)), small},
        {"tep 2", fib_dbg_fmt_tep(2, reinterpret_cast<const fib_tep_st *>(&tep)), small},
        {"sr6a 2", fib_dbg_fmt_sr6a(2, sr6a), small},
        {"base sr6a 2", fib_dbg_fmt_fib_base(2, &sr6a->base), huge},
        {"base ldi 2", fib_dbg_fmt_fib_base(2, &ldi1.base), huge},
        {"cofo entry 2", fib_dbg_fmt_cofo_idb_entry(2, &cofo), small},
        {"sdr", fib_dbg_fmt_sdr_id(1), small},
    };
    for (const Case &c : cases) {
        // Both sides are const char pointers, so this compares addresses and not text.
        EXPECT_EQ(c.text, c.ring) << c.what;
    }
    // Here the text counts and not the buffer: fib_dbg_fmt_loadinfo and fib_dbg_fmt_path_base
    // return a constant for null without taking a buffer.
    for (const char *null_text : {fib_dbg_fmt_loadinfo(2, nullptr), fib_dbg_fmt_pl(2, nullptr),
                                  fib_dbg_fmt_tep(2, nullptr), fib_dbg_fmt_path_base(0, nullptr, 0)}) {
        EXPECT_STREQ(null_text, "NULL");
    }
}

}  // namespace
