/*
 * Checks the exact text that the next-hop, replication, interface and lookup-parameter formatters
 * write at different detail levels. A fixture builds plain records in memory, and each test links
 * them together or changes a field and then compares strings. Expected values are mostly put
 * together from the smaller value formatters, so these tests pin down the order, separators and
 * optional items rather than the names of the values. Hooks, reported messages and object API
 * tables are shared by the whole process, which is why the fixture resets state before each test
 * and one test restores the table entry it changes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fib_fmt_obj.h"
#include "fib_fmt_obj_testing.h"
#include "fib_fmt_values.h"
#include "plat/testing.h"

using namespace fmt_testing;

namespace {

// Packs the fields at the bit positions the formatter reads: kind at 3, protocol at 5, link at 7,
// extension id at 10 and preference at 13. Kind 1, protocol 1, link 2 and extension 1 give 8 + 32
// + 256 + 1024 = 0x528. Arguments are not masked, so a value too wide for its field spills into
// the next.
uint32_t nh_word(uint32_t kind, uint32_t proto, uint32_t link, uint32_t ext_id, uint32_t pref = 0) {
    return (kind << 3) | (proto << 5) | (link << 7) | (ext_id << 10) | (pref << 13);
}

// Holds one next hop, one interface record and a full set of extensions, which start out
// unconnected. A test that needs the interface lines must set nh.idb and the idb.ext slots itself.
class NhFmt : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook table outlives a test, and there is no TearDown here, so clearing it at the
        // start keeps an address hook set by one test out of the next.
        plat::testing::reset();
        *fib_format_lib_get_hooks() = {};
        nh.base = header(FIB_DATA_TYPE_NHINFO, 0x8);
        nh.ifh = 0x100;
        nh.adj = 0x1000;
        // Extension id 1 matches the slot of ext[1], the one given an MTU and a next-hop count
        // below.
        nh.type_word = nh_word(FIB_NH_TYPE_REMOTE, 0, 0, 1);
        idb.base = header(3, 0x3);
        idb.ifh = 0x100;
        for (auto &e : ext) {
            e.base = header(4, 0x4);
        }
        ext[1].ext_id = 1;
        ext[1].mtu = 1500;
        ext[1].nh_count = 2;
    }

    std::string nh_text(fib_dbg_lvl_type level) { return write(fib_fmt_nhinfo, level, &nh); }
    // The text before ", adj:" or ", flags:" of a next hop at level 0.
    std::string nh_head() {
        // The cut is at the flags item, so the adjacency pointer and a next-hop id, if any, stay
        // in the returned head.
        const std::string t = nh_text(0);
        return t.substr(0, t.find(", flags:["));
    }
    // Both the next hop and the interface record use handle 0x100, so this one text serves for
    // either.
    const std::string ifh_text = fib_dbg_fmt_ifh_and_name(0x100);

    fib_nh_base_st nh{};
    fib_idb_fields_st idb{};
    fib_idb_ext_fields_st ext[FIB_IDB_EXT_COUNT]{};
};

TEST_F(NhFmt, KindsAndPieces) {
    const std::string common = "[type:" + std::string(fib_dbg_fmt_nh_type(0)) +
                               ", linkt:" + fib_dbg_fmt_linktype(0) +
                               ", nh_proto:" + fib_dbg_fmt_protocol(0) + ", ifh:" + ifh_text;
    // Local next hop without the address hook; adjacency preference 0, 3, 2.
    nh.type_word = nh_word(FIB_NH_TYPE_LOCAL, 0, 0, 1);
    // The adjacency is printed as a pointer, so the expected text is built from the same number,
    // 0x1000, cast to one.
    const std::string adj = ", adj:" + Ptr(reinterpret_cast<const void *>(uintptr_t{0x1000}));
    EXPECT_EQ(nh_head(), common + ", nh:TX_UNKN" + adj);
    // Preference 3 has no name but is not zero, so it must still appear, as an illegal value.
    nh.type_word = nh_word(FIB_NH_TYPE_LOCAL, 0, 0, 1, 3);
    EXPECT_EQ(nh_head(), common + ", nh:TX_UNKN, pref:illegal-3" + adj);
    nh.type_word = nh_word(FIB_NH_TYPE_LOCAL, 0, 0, 1, 2);
    fib_format_lib_get_hooks()->nh_addr_text = [](const fib_nh_base_st *) { return "10.1.1.1"; };
    EXPECT_EQ(nh_head(), common + ", nh:10.1.1.1, pref:high" + adj);

    // Special next hops name their type and have no adjacency.
    const std::string special = "[type:" + std::string(fib_dbg_fmt_nh_type(2)) +
                                ", linkt:" + fib_dbg_fmt_linktype(0) +
                                ", nh_proto:" + fib_dbg_fmt_protocol(0) + ", ifh:" + ifh_text;
    nh.type_word = nh_word(FIB_NH_TYPE_SPECIAL, 0, 0, 1);
    // For this kind adj is a type number: 3 has a name, and 12 below falls outside the named ones.
    nh.adj = 3;
    EXPECT_EQ(nh_head(), special + ", spl:drop");
    nh.adj = 12;
    EXPECT_EQ(nh_head(), special + ", spl:illegal-12");

    // Remote: nothing between the interface and the adjacency; the next-hop id when set.
    nh.type_word = nh_word(FIB_NH_TYPE_REMOTE, 1, 2, 1);
    // A zero adjacency is still written for a remote next hop, as a null pointer; only the kind
    // decides whether the item appears.
    nh.adj = 0;
    // This field covers the bytes that the formatter reads at FIB_NH_NHID_OFFSET, so 77 must come
    // out as the next-hop id.
    nh.reserved92 = 77;
    const std::string remote = nh_text(0);
    EXPECT_EQ(remote, "[type:" + std::string(fib_dbg_fmt_nh_type(1)) + ", linkt:" + fib_dbg_fmt_linktype(2) +
                          ", nh_proto:" + fib_dbg_fmt_protocol(1) + ", ifh:" + ifh_text + ", adj:" +
                          Ptr(nullptr) + ", nhid:" + fib_dbg_fmt_nhid(77) + ", flags:[] flags2:[]]");
    // Level 2 adds just the object id and the pointer to the level 0 text.
    EXPECT_EQ(nh_text(2), remote + Id(&nh.base) + P(&nh));
}

TEST_F(NhFmt, DetailLinesAtLevelsThreeAndFour) {
    nh.idb = reinterpret_cast<fib_idb_st *>(&idb);
    idb.ext[1] = reinterpret_cast<const fib_idb_ext_base_st *>(&ext[1]);
    // Level 2: no interface, extension, ancestor or extension lines.
    EXPECT_FALSE(has(nh_text(2), "\n"));
    const std::string l3 = nh_text(3);
    // Level 1 is deliberate although the next hop is written at level 3: the formatter fixes the
    // level of the interface line. The extension below does follow the caller's level, and both
    // use indent 2.
    const std::string idb1 = write(fib_fmt_idb, 1, reinterpret_cast<const fib_idb_st *>(&idb), 2);
    const std::string ext1 =
        write(fib_fmt_idb_ext, 3, reinterpret_cast<const fib_idb_ext_base_st *>(&ext[1]), 2);
    EXPECT_EQ(l3, nh_text(2) + "\n  IDB => " + idb1 + "\n  " + fib_dbg_fmt_idb_ext_id(1) + ":" + ext1);

    // An invalid extension id is reported and written as NULL; the rest is written.
    nh.type_word = nh_word(FIB_NH_TYPE_REMOTE, 0, 0, 4);
    // Messages may already be in the catalogue, so the test compares the count before and after.
    // The ASSERT must come before back(), which is undefined on an empty list.
    const size_t before = plat::testing::catalogue_messages().size();
    const std::string bad = nh_text(4);
    EXPECT_TRUE(has(bad, "\n  " + std::string(fib_dbg_fmt_idb_ext_id(4)) + ":NULL")) << bad;
    const auto messages = plat::testing::catalogue_messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_TRUE(has(messages.back().text, "id=4")) << messages.back().text;

    // A tunnel next hop writes the object of extension 0 first.
    fib_base_st marker = header(15, 0xabc);
    // The tunnel object is reached through extension 0 even though the next hop's own extension id
    // is 1. Its line must stand before the interface line.
    ext[0].tunnel_ref = &marker;
    idb.ext[0] = reinterpret_cast<const fib_idb_ext_base_st *>(&ext[0]);
    nh.type_word = nh_word(FIB_NH_TYPE_REMOTE, 0, 0, 1);
    nh.base.flags = FIB_NH_FLAG_TUNNEL;
    EXPECT_TRUE(has(nh_text(3), "]\n  LEAF_AS_NH_EXT => [obj-id: [0xabc]]" + P(&marker) + "\n  IDB => "));
    // Without an interface record: "NULL" and no extension line.
    nh.idb = nullptr;
    // The tunnel flag is still set here, so this also shows that a missing interface record skips
    // the tunnel line instead of being read through.
    const std::string no_idb = nh_text(3);
    EXPECT_TRUE(has(no_idb, "\n  IDB => NULL")) << no_idb;
    EXPECT_FALSE(has(no_idb, "\n  " + std::string(fib_dbg_fmt_idb_ext_id(1)) + ":")) << no_idb;
}

TEST_F(NhFmt, ExtensionsAtLevelThree) {
    // A TEP and a replication in the next hop's extension ring (first extension at byte 64).
    fib_tep_fields_st tep{};
    tep.ext.base = header(65, 0x65);
    tep.ext.back_obj = &nh.base;
    tep.encap_id = FIB_ENCAP_ID_NONE;
    uint8_t addr[4] = {9, 9, 9, 9};
    fib_rnh_st rnh{};
    rnh.base = header(12, 0x12);
    rnh.pfx = {FIB_PROTOCOL_IPV4, 32, 0, addr};
    // The TEP gets a recursive next hop so that its absence from the text below proves something;
    // without one the check would pass in any case.
    tep.rnh = &rnh.base;
    fib_nh_repl_st repl{};
    repl.trkr.ext.base = header(53, 0x53);
    repl.trkr.ext.back_obj = &nh.base;
    repl.encap_id = FIB_ENCAP_ID_NONE;
    // The two extensions point at each other and form a closed ring, which the walk has to
    // recognise as finished after the second one.
    tep.ext.link.next = &repl.trkr.ext.link;
    repl.trkr.ext.link.next = &tep.ext.link;
    ASSERT_EQ(fib_nh_trkr_set_first(&nh.base, &tep.ext), 0u);
    // No object API in this process yet: no extension lines.
    EXPECT_FALSE(has(nh_text(3), "TEP => "));
    // The formatter writes extension lines only once an object API exists for next hops, so the
    // same records are checked before and after this call. Moving it up would make the first check
    // fail.
    ASSERT_EQ(fib_obj_api_tables_init(), 0);
    fib_obj_api_st *api = fib_get_obj_api(FIB_DATA_TYPE_NHINFO);
    ASSERT_NE(api, nullptr);
    // The API entry is shared by the process, so a copy is kept and put back at the end of the
    // test.
    const fib_obj_api_st saved = *api;
    api->foa_ext_first = fib_nh_trkr_get_first;
    api->foa_ext_next = fib_ext_base_get_next;

    const size_t before = plat::testing::catalogue_messages().size();
    const std::string l3 = nh_text(3);
    const auto *tep_rec = reinterpret_cast<const fib_tep_st *>(&tep);
    EXPECT_TRUE(has(l3, "\n  TEP => " + write(fib_fmt_tep, 3, tep_rec, 2, false) +
                            "\n  NHINFO-REPL => [type:none, ref:1,"))
        << l3;
    // The next-hop formatter shows neither the TEP's recursive next hop nor the replication's
    // owner (itself).
    EXPECT_FALSE(has(l3, " rnh:[")) << l3;
    // The replication line does not trip this check, since "NHINFO-REPL => " does not contain
    // "NHINFO => ".
    EXPECT_FALSE(has(l3, "NHINFO => ")) << l3;
    EXPECT_TRUE(has(l3, ", ifh: 0x0]" + P(&repl))) << l3;
    EXPECT_EQ(plat::testing::catalogue_messages().size(), before);
    // Level 2 writes no extension lines.
    EXPECT_FALSE(has(nh_text(2), "TEP => "));
    *api = saved;
}

TEST_F(NhFmt, Replication) {
    fib_nh_repl_st repl{};
    repl.trkr.ext.base = header(53, 0x53);
    repl.trkr.ext.back_obj = &nh.base;
    // Type 5 has no short name and is written as "?5?". The next-hop id is 0 and the encap id is
    // the none value, so neither item appears in the expected body.
    repl.type = 5;
    repl.ifh = 0x7;
    repl.encap_id = FIB_ENCAP_ID_NONE;
    const std::string body =
        "[type:?5?, ref:1, flags:[] nh:" + Ptr(&nh) + " parent:" + Ptr(nullptr) + ", ifh: 0x7]";
    EXPECT_EQ(write(fib_fmt_nh_repl, 1, &repl), body);
    // No object id even at a pointer level; the owning next hop at detail levels.
    EXPECT_EQ(write(fib_fmt_nh_repl, 2, &repl),
              body + P(&repl) + "\n  NHINFO => " + write(fib_fmt_nhinfo, 2, &nh, 2));
    repl.type = 1;
    repl.nhid = 9;
    repl.encap_id = 0x44;
    // The next hop serves here as any object with a header: the formatter prints its address and
    // the name of its type, 8, and follows it no further.
    repl.ext = &nh.base;
    EXPECT_EQ(write(fib_fmt_nh_repl, 0, &repl),
              "[type:te-accounting, ref:1, nhid:" + std::string(fib_dbg_fmt_nhid(9)) + ", encap-id:" +
                  fib_dbg_fmt_encap_id(0x44) + ", flags:[] nh:" + Ptr(&nh) + " parent:" + Ptr(nullptr) +
                  ", ifh: 0x7, ext: " + Ptr(&nh) + "(" + fib_dbg_fmt_data_type(8) + ")]");
}

TEST_F(NhFmt, InterfaceRecordAndExtension) {
    const auto *rec = reinterpret_cast<const fib_idb_st *>(&idb);
    idb.if_type = 0;
    idb.sdr_id = 0;
    const std::string head = "[ref:1 ifh:" + ifh_text + " type:0/" + fib_dbg_fmt_vdq_hemlo_iftype(0) +
                             " parent-type:0/" + fib_dbg_fmt_vdq_hemlo_iftype(0) +
                             " flags:[none] flags2:[none] ";
    EXPECT_EQ(write(fib_fmt_idb, 1, rec), head);
    // The head already ends with a space and the sdr item starts with one, so two spaces are
    // expected. The traffic word follows without any separator.
    idb.sdr_id = 2;
    idb.pt = 0xabc | (1u << 12) | (2u << 16) | (3u << 20);
    EXPECT_EQ(write(fib_fmt_idb, 1, rec), head + " sdr:0x2PT:[id:0xABC load_in:0x1 load_out:0x2 tts:0x3]");
    idb.pt = 0x1000;  // id bits 0: no traffic word
    idb.sdr_id = 0;
    idb.ext[1] = reinterpret_cast<const fib_idb_ext_base_st *>(&ext[1]);
    // Unlike the interface line of a next hop, the extensions inside an interface record take the
    // caller's level, here 2, with the indent raised by 2.
    const std::string ext1 = write(fib_fmt_idb_ext, 2, idb.ext[1], 2);
    EXPECT_EQ(write(fib_fmt_idb, 2, rec),
              head + Id(&idb.base) + P(&idb) + "\n  IDB_EXT:{" + fib_dbg_fmt_idb_ext_id(0) +
                  ":NULL\n          " + fib_dbg_fmt_idb_ext_id(1) + ":" + ext1 + "\n          " +
                  fib_dbg_fmt_idb_ext_id(2) + ":NULL\n          " + fib_dbg_fmt_idb_ext_id(3) + ":NULL}");

    // Extension: no local list below level 2; an empty list; pointer after the object id.
    const auto *e = idb.ext[1];
    EXPECT_EQ(write(fib_fmt_idb_ext, 1, e), "[ref:1 NULL NH:2 MTU:1500 flags:[none] flags2:[] ]");
    EXPECT_EQ(write(fib_fmt_idb_ext, 2, e),
              "[ref:1 NULL NH:2 MTU:1500 flags:[none] flags2:[] local-dyx:[ ] " + Id(&ext[1].base) +
                  P(&ext[1]) + "]");
    // The second entry is declared first because the first one points to it.
    const fib_lcl_dyx_st second{reinterpret_cast<const void *>(uintptr_t{0x20}), nullptr};
    const fib_lcl_dyx_st first{reinterpret_cast<const void *>(uintptr_t{0x10}), &second};
    ext[1].lcl_dyx = &first;
    // The list is written from level 2 upward with no upper limit, so level 5 still shows it.
    EXPECT_TRUE(has(write(fib_fmt_idb_ext, 5, e), "local-dyx:[ 0x10, 0x20] "));

    // A ring that never closes stops when the room is full.
    fib_lcl_dyx_st ring{nullptr, nullptr};
    ring.next = &ring;
    ext[1].lcl_dyx = &ring;
    char buf[256];
    // A result equal to the buffer size shows that the room ran out before the step limit was
    // reached.
    EXPECT_EQ(fib_fmt_idb_ext(buf, sizeof buf, 0, 2, e), sizeof buf);
}

TEST(NhSmall, LookupParamsAndTrafficWord) {
    uint8_t addr[4] = {10, 0, 0, 1};
    const fib_prefix_st key{FIB_PROTOCOL_IPV4, 32, 0, addr};
    fib_nh_lookup_params_st parms{};
    parms.link = 1;
    parms.key = &key;
    parms.ifh = 0x5;
    parms.nh_kind = 1;
    char buf[256];
    // The fill pattern makes a write visible: at level 5 the formatter must return 0 and leave
    // even the first byte as it was.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(fib_fmt_nh_lkup_parms(buf, sizeof buf, 5, &parms), 0u);
    EXPECT_EQ(buf[0], '#');
    EXPECT_STREQ(fib_dbg_fmt_nh_lkup_parms(1, &parms),
                 ("[type:" + std::string(fib_dbg_fmt_nh_type(1)) + ", link:" + fib_dbg_fmt_linktype(1) +
                  ", nh addr:10.0.0.1, interface:" + fib_dbg_fmt_ifh_and_name(5) + "]")
                     .c_str());
    EXPECT_STREQ(fib_dbg_fmt_nh_lkup_parms(1, nullptr), "NULL");

    // 2748 is 0xABC in decimal, so the four fields differ and a wrong shift would show. With a
    // room of 0 the call must return 0 before writing.
    const uint32_t word = 2748 | (1u << 12) | (2u << 16) | (3u << 20);
    EXPECT_EQ(fib_fmt_pt(buf, 0, &word), 0u);
    fib_fmt_pt(buf, sizeof buf, &word);
    EXPECT_STREQ(buf, "PT:[id:0xABC load_in:0x1 load_out:0x2 tts:0x3]");
}

}  // namespace
