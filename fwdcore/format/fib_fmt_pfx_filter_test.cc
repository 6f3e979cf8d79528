/*
 * Checks, character for character, what the prefix-filter, sdr-id and cofo formatters write, and
 * what they return as a count. The two fixtures reset the platform test state and clear the format
 * hooks, then fill small records that the tests go on to change in place, so later expectations in
 * a test depend on the assignments above them. Texts are obtained by calling a writer on a local
 * buffer, through the pooled text forms, or through the dispatcher, and the same record should
 * read alike on these paths. Wrong object types, short rooms and out-of-range values are covered
 * next to the normal texts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fib_fmt_obj.h"
#include "fib_fmt_obj_flags.h"
#include "fib_fmt_obj_testing.h"
#include "fib_fmt_values.h"
#include "plat/testing.h"

using namespace fmt_testing;

namespace {

// Holds one filter (type 39) and one table (type 40) that differ in their header type, which lets
// the wrong-type test pass one where the other is expected.
class PfxFilterFmt : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        *fib_format_lib_get_hooks() = {};
        filter.base = header(39, 0, 0, 2);
        filter.pfx = {FIB_PROTOCOL_IPV4, 8, 0, addr};
        filter.action = 1;
        table.base = header(40);
        // Protocol 9 has no name, so the first table text must fall back to "proto_err 9".
        table.protocol = 9;
        table.type = 0;
    }

    const uint8_t addr[4] = {10, 0, 0, 0};
    fib_prefix_filter_st filter{};
    fib_prefix_filter_tbl_st table{};
};

std::string filter_text(const fib_prefix_filter_st *f) {
    char buf[512];
    // The count must equal the string length, which also catches a cut text: a full buffer would
    // return 512 while the string holds 511 characters.
    const size_t n = fib_fmt_prefix_filter(buf, sizeof buf, 0, f);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

std::string table_text(const fib_prefix_filter_tbl_st *t) {
    char buf[512];
    const size_t n = fib_fmt_prefix_filter_tbl(buf, sizeof buf, 0, t);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

TEST_F(PfxFilterFmt, FilterAndTableTexts) {
    EXPECT_EQ(filter_text(&filter), "10.0.0.0/8ref:2 action:reject " + P(&filter));
    // Action 7 has no name and prints as illegal-7. It stays set, so the dispatcher expectation at
    // the end of this test shows it too.
    filter.action = 7;
    EXPECT_EQ(filter_text(&filter), "10.0.0.0/8ref:2 action:illegal-7 " + P(&filter));
    EXPECT_EQ(filter_text(nullptr), "NULL");
    // A short room cuts the text; the count saturates at the room.
    char small[8];
    // Filling with '#' proves that the writer itself terminates the text. Room 6 takes the five
    // characters "10.0." and the terminator, yet the count is 6.
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(fib_fmt_prefix_filter(small, 6, 0, &filter), 6u);
    EXPECT_STREQ(small, "10.0.");

    EXPECT_EQ(table_text(&table), "LISP RLOCS, proto_err 9 ref:1 " + P(&table));
    table.type = 2;
    table.protocol = 1;
    EXPECT_EQ(table_text(&table), "illegal-2, ipv6 ref:1 " + P(&table));

    EXPECT_STREQ(fib_dbg_fmt_prefix_filter(0, nullptr), fib_fmt_get_null_ptr());
    EXPECT_STREQ(fib_dbg_fmt_prefix_filter_tbl(0, nullptr), fib_fmt_get_null_ptr());
    EXPECT_EQ(std::string(fib_dbg_fmt_prefix_filter_tbl(3, &table)), table_text(&table));

    // Through the dispatcher, at a detail level.
    EXPECT_EQ(base(&filter, 2), "prefix_filter => 10.0.0.0/8ref:2 action:illegal-7 " + P(&filter));
}

TEST_F(PfxFilterFmt, WrongTypeIsReportedAndWrittenAsNull) {
    // The report names this source's own path and line; the catalogue text is cut short.
    struct Case {
        bool filter_writer;
        const char *report;
    };
    const Case cases[] = {
        {true, "prefix filter format 74 Unexpected type prefix_fi"},
        {false, "prefix filter format 33 Unexpected type prefix_fi"},
    };
    for (const Case &c : cases) {
        // Taken anew in each round, because the messages of earlier rounds stay in the catalogue.
        // One call must add exactly one.
        const size_t before = plat::testing::catalogue_messages().size();
        const std::string text =
            c.filter_writer ? filter_text(reinterpret_cast<const fib_prefix_filter_st *>(&table))
                            : table_text(reinterpret_cast<const fib_prefix_filter_tbl_st *>(&filter));
        EXPECT_EQ(text, "NULL");
        const auto messages = plat::testing::catalogue_messages();
        // This has to be an assertion that stops the test, since back() on an empty list would be
        // undefined.
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_TRUE(has(messages.back().text, c.report)) << messages.back().text;
    }
    // A null object is no fault.
    const size_t before = plat::testing::catalogue_messages().size();
    EXPECT_EQ(filter_text(nullptr), "NULL");
    EXPECT_EQ(plat::testing::catalogue_messages().size(), before);
}

TEST_F(PfxFilterFmt, ResultTable) {
    for (uint32_t r = 0; r < FIB_PREFIX_FILTER_RESULTS; ++r) {
        const bool ok = r == 0 || r == 7 || (r >= 22 && r <= 25);
        EXPECT_EQ(fib_prefix_filter_result_is_ok(r), ok) << r;
    }
    // Values outside the result type are never read from past the table.
    for (uint32_t r : {30u, 31u, 255u, 0x10000u, UINT32_MAX}) {
        // 0x10000 matters here: cut to 16 bits it would become 0, which is an accepted result.
        EXPECT_FALSE(fib_prefix_filter_result_is_ok(r)) << r;
    }
    EXPECT_TRUE(fib_prefix_filter_minimum_support_is_required());
    EXPECT_EQ(fib_prefix_filter_minimum_support_required, 1);
}

TEST(SdrIdFmt, Forms) {
    char buf[32];
    EXPECT_STREQ(fib_dbg_fmt_sdr_id(5), "sdr:0x5");
    EXPECT_EQ(fib_fmt_sdr_id_short(buf, sizeof buf, 0), 1u);
    EXPECT_STREQ(buf, "0");
    // Room 6 keeps "sdr:0" of "sdr:0x1234" plus the terminator, and the count again equals the
    // room.
    EXPECT_EQ(fib_fmt_sdr_id(buf, 6, 0x1234), 6u);
    EXPECT_STREQ(buf, "sdr:0");
}

TEST(CofoFlags, RoomEdges) {
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    // With no room not even a terminator may be written, so the '#' survives. Room 1 takes the
    // terminator alone.
    EXPECT_EQ(fib_fmt_cofo_idb_entry_flags_bitmask(buf, 0, 1), 0);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(fib_fmt_cofo_idb_entry_flags_bitmask(buf, 1, 1), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(fib_fmt_cofo_idb_entry_flags_bitmask(buf, sizeof buf, 0), 0);
    // The flag table writes a cofo interface entry's word with the same printer.
    const int n = fib_fmt_cofo_idb_entry_flags_bitmask(buf, sizeof buf, 3);
    char same[64];
    EXPECT_EQ(fib_fmt_obj_flags(same, sizeof same, 0, 59, 3), static_cast<size_t>(n));
    EXPECT_STREQ(same, buf);
    // Without this, two empty texts would satisfy the comparison above.
    EXPECT_GT(n, 0);
}

class CofoFmt : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        *fib_format_lib_get_hooks() = {};
        tbl.base = header(58, 0x58, 0x3);
        entry.base = header(59, 0x59, 0);
        entry.sdr_id = 7;
        entry.ifindex = 0x20;
        entry.tbl = &tbl;
        // An invented address that is printed as a value and must not be followed by the
        // formatter.
        entry.main = reinterpret_cast<const void *>(uintptr_t{0x1000});
        entry.rd = 0x64;
        std::strcpy(entry.ifname, "Gi0/0");
    }

    std::string idb_entry(fib_dbg_lvl_type level) { return write(fib_fmt_cofo_idb_entry, level, &entry); }

    fib_cofo_idb_tbl_st tbl{};
    fib_cofo_idb_entry_st entry{};
};

TEST_F(CofoFmt, InterfaceEntryPicsAndMembers) {
    const uint64_t pics[3] = {0xa, 0xb, 0xc};
    struct Case {
        uint16_t size;
        fib_dbg_lvl_type level;
        const char *expected;
    };
    // pic_size counts bytes, eight to a pic: 4 gives 0 pics, 8 gives 1 and 24 gives 3, while size
    // 0 drops the item. The values follow the count at levels 2 to 4, but not at 1 or 5.
    const Case cases[] = {
        {0, 2, " route_distinguisher:0x64"},
        {4, 2, " route_distinguisher:0x64 num_pic:0"},
        {8, 1, " route_distinguisher:0x64 num_pic:1"},
        {8, 2, " route_distinguisher:0x64 num_pic:1 0x77"},
        {8, 4, " route_distinguisher:0x64 num_pic:1 0x77"},
        {24, 3, " route_distinguisher:0x64 num_pic:3 0xa 0xb 0xc"},
        {24, 5, " route_distinguisher:0x64 num_pic:3"},
    };
    for (const Case &c : cases) {
        entry.pic_size = c.size;
        // A single pic is stored in the entry itself; for other sizes the same field holds a
        // pointer to an array.
        if (c.size == 8) {
            entry.pics.one = 0x77;
        } else {
            entry.pics.many = pics;
        }
        const std::string text = idb_entry(c.level);
        const size_t at = text.find(" route_distinguisher:");
        ASSERT_NE(at, std::string::npos);
        // What follows the pics depends on the level, so the compared slice ends at the first
        // bracket of either kind.
        const size_t end = text.find_first_of("[]", at);
        EXPECT_EQ(text.substr(at, end - at), c.expected) << c.size << "/" << c.level;
    }

    const fib_cofo_bmi_st members[3] = {
        {1, 2, 3, 4, 0, 0x10}, {5, 6, 7, 8, 0, 0x20}, {9, 10, 11, 12, 0, 0x30}};
    entry.pic_size = 0;
    entry.num_bmi = 3;
    entry.bmi = members;
    const std::string detail = idb_entry(2);
    EXPECT_TRUE(has(detail,
                    " num_bmi:3 Member 0 [ifindex:0x1 ul_id:0x2 order_num:0x3 weight:0x4 pic:0x10]"
                    " Member 1 [ifindex:0x5 ul_id:0x6 order_num:0x7 weight:0x8 pic:0x20]"
                    " Member 2 [ifindex:0x9 ul_id:0xa order_num:0xb weight:0xc pic:0x30]"))
        << detail;
    const std::string terse = idb_entry(1);
    EXPECT_TRUE(has(terse, " num_bmi:3]")) << terse;
    EXPECT_FALSE(has(terse, "Member"));
}

TEST_F(CofoFmt, GoldenTexts) {
    // Interface entry and its table, at a terse and a pointer level.
    const std::string head = "[ref:1  flags:[] sdr-id:7 ifindex:0x20 ifname:Gi0/0 main:0x1000 ";
    // The state and interface type names are asked from their own formatters, so a renamed value
    // does not break this test.
    const std::string tail =
        " if_state:" + std::string(fib_dbg_fmt_vdq_im_state(0)) + " route_distinguisher:0x64";
    const std::string iftype = fib_dbg_fmt_vdq_hemlo_iftype(0);
    EXPECT_EQ(idb_entry(1), head + iftype + tail + "][ref:1  flags:[0x3]]");
    EXPECT_EQ(idb_entry(2), head + iftype + tail + P(&entry) + "][ref:1  flags:[0x3]" + P(&tbl) + "]");
    // A missing table prints as NULL after the entry's closing bracket, and a nonzero parent adds
    // its own item with a second interface type.
    entry.tbl = nullptr;
    entry.parent_ifindex = 0x30;
    EXPECT_EQ(idb_entry(0), head + iftype + " parent_ifindex:0x30" + iftype + tail + "]NULL");
    EXPECT_STREQ(fib_dbg_fmt_cofo_idb_entry(0, nullptr), "NULL");

    // Table entry: the table follows at detail levels only.
    fib_table_st table{};
    table.base = header(FIB_DATA_TYPE_TABLE, 0x2);
    table.protocol = FIB_PROTOCOL_IPV6;
    std::strcpy(table.name, "blue");
    fib_cofo_tbl_entry_fields_st te{};
    te.base = header(57, 0x57, 0x5);
    te.sdr_id = 3;
    te.protocol = 1;
    te.rd = 0xab;
    const auto *rec = reinterpret_cast<const fib_cofo_tbl_entry_st *>(&te);
    const std::string te_head =
        "[ref:1 flags:[0x5] sdr:0x3 proto:" + std::string(fib_dbg_fmt_protocol(1)) + " rd:ab";
    // An empty vrf name leaves the item out. The route distinguisher is bare hex here, "ab", where
    // the interface entry writes 0x64.
    EXPECT_EQ(write(fib_fmt_cofo_tbl_entry, 1, rec), te_head + "]");
    std::strcpy(te.vrf_name, "blue");
    te.table = &table;
    EXPECT_EQ(write(fib_fmt_cofo_tbl_entry, 1, rec), te_head + " vrf:blue]");
    EXPECT_EQ(
        write(fib_fmt_cofo_tbl_entry, 2, rec),
        te_head + " vrf:blue]" + P(&te) + "TABLE => IPv6:blue:0, flags:[]" + Id(&table.base) + P(&table));
    EXPECT_EQ(std::string(fib_dbg_fmt_cofo_tbl_entry(1, rec)), te_head + " vrf:blue]");

    // The dispatcher writes all three types.
    EXPECT_EQ(base(&tbl, 0), "[ref:1  flags:[0x3]]");
    EXPECT_EQ(base(rec, 0), te_head + " vrf:blue]");
}

}  // namespace
