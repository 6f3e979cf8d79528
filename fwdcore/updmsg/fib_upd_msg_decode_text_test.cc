// Decoded update messages as text: golden texts of routes and paths in both layouts, the other
// records, null records, the pooled buffers by level and a cut buffer.
#include "fib_upd_msg_decode_text.h"

#include <gtest/gtest.h>

#include <string>

#include "fib_upd_msg_decode_testing.h"

namespace {

using namespace fib_upd_msg_decode_testing;

// Builds update messages in memory, decodes or fills the records, and compares the text the
// formatters give with golden strings. The route tests share this fixture: a test shapes a
// RouteMsg, decode() encodes it and decodes the bytes into the one record rec_, and the text
// functions then read that record. Whatever belongs to the message must be set before decode(),
// while changes to the decoded state come after it. Levels 0 to 3 give the compact one-line
// layout, 4 and 5 the detailed one. The record tests further down skip decoding and fill their
// structures by hand.
class DecodeText : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        // This table id opens the compact route texts as 0xe0000000, and route source 7 is the one
        // they print as rib, so changing either value changes the golden strings.
        ctx_.table_id = 0xe0000000;
        ctx_.protocol = FIB_PROTOCOL_IPV4;
        ctx_.route_source = 7;
        ctx_.default_priority = 0xffffffffu;
    }
    void TearDown() override { fib_upd_msg_decode_route_fudr_cleanup(rec_); }
    // Releases what the previous decode left in rec_ before filling it again, so a test may call
    // this repeatedly. The same record comes back each time: a pointer kept from an earlier call
    // shows the new route, and paths fetched earlier must be fetched again. The encoded bytes stay
    // in a member and so outlive the call.
    fudr *decode(const RouteMsg &m) {
        fib_upd_msg_decode_route_fudr_cleanup(rec_);
        enc_ = m.encode();
        EXPECT_EQ(fib_upd_msg_decode_route_into_fudr(&ctx_, enc_.data(), enc_.size(), rec_), 0u);
        return rec_;
    }
    const fudp *path(uint32_t i) { return fib_upd_msg_decode_route_get_path(rec_, i); }

    fudt ctx_{};
    HeapFudr rec_;
    Bytes enc_;
};

// Takes a bit number, not a mask: bit 3 would add the value 8. Other summary bits stay as decoding
// left them.
void mark(fudr *r, unsigned bit) { r->summary = r->summary | (1u << bit); }

TEST_F(DecodeText, CompactRoutes) {
    struct Case {
        const char *name;
        uint32_t paths;
        bool deleted, saved, mark_p;
        uint32_t level;
        const char *text;
    } cases[] = {
        {"deleted, one path", 1, true, false, false, 1,
         "0xe0000000,rib,10.1.0.0/16[D],flags=delete,#paths=1[0x1000000,192.168.0.1NULL]"},
        {"saved and deleted", 1, true, true, false, 1,
         "0xe0000000,rib,10.1.0.0/16[D,S],flags=delete,#paths=1[0x1000000,192.168.0.1NULL]"},
        {"saved and P", 1, false, true, true, 2,
         "0xe0000000,rib,10.1.0.0/16[S,P],#paths=1[0x1000000,192.168.0.1NULL]"},
        {"two paths, level 0 without route source", 2, false, false, false, 0,
         "0xe0000000,10.1.0.0/16,#paths=2[{0x1000000,192.168.0.1NULL},{0x1000001,192.168.0.2NULL}]"},
        {"no path", 0, false, false, false, 3, "0xe0000000,rib,10.1.0.0/16,#paths=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RouteMsg m(c.paths);
        // Value 1 in the message's flags shows up twice in the text, as the D in brackets after
        // the prefix and as the item flags=delete.
        if (c.deleted) SET(m.r, 5, flags, 1u);
        fudr *r = decode(m);
        // Saved and P are set on the decoded record, not in the message, so they must follow
        // decode(). The next round's decode() starts again from a released record.
        if (c.saved) mark(r, FUDR_SUM_SAVED);
        if (c.mark_p) mark(r, FUDR_SUM_MARK_P);
        EXPECT_STREQ(fib_dbg_fmt_upd_msg_decode_route(c.level, r), c.text);
    }
}

TEST_F(DecodeText, CompactPathItems) {
    RouteMsg m(3);
    m.labels(0, 2);
    m.nnhs(1, 3);
    m.lbl_nbrs(2);
    set_has<1>(m.path(2), false);  // no interface: next hop, its table, the via label
    SET(m.path(2), 43, via_label, 16005u);
    SET(m.path(2), 6, flags, 0u);
    fudr *r = decode(m);
    // Two labels give the plural form labels=16000 16001; the single label set further down gives
    // label=16000. The closing NULL matches what the next-next hop text returns for a path that
    // has none, so path 1, with three of them, ends without it.
    EXPECT_STREQ(fib_dbg_fmt_upd_msg_decode_path(0, path(0)), "0x1000000,192.168.0.1,labels=16000 16001NULL");
    EXPECT_STREQ(fib_dbg_fmt_upd_msg_decode_path(3, path(1)),
                 "0x1000001,192.168.0.2,#nnh=3,nnh_addr=172.16.0.0,nnh_ifindex=0x29,nnh_addr=172.16.0.2");
    EXPECT_STREQ(fib_dbg_fmt_upd_msg_decode_path(1, path(2)), "192.168.0.3,0xe0000000,via-label 16005NULL");
    // Only the start of the path list and the part from its end are compared. The label neighbours
    // belong to the route, so they follow the bracket that closes the paths.
    const std::string route = fib_dbg_fmt_upd_msg_decode_route(1, r);
    EXPECT_NE(route.find(",#paths=3[{0x1000000,"), std::string::npos) << route;
    EXPECT_NE(route.find("}],#lbl_nbrs=2[{address=10.0.0.253,tableid=0xe0000000},{address=10.0.0.254,"
                         "tableid=0xe0000000}]"),
              std::string::npos)
        << route;

    // One label; next-next hops of every kind.
    m.labels(0, 1);
    decode(m);
    EXPECT_STREQ(fib_dbg_fmt_upd_msg_decode_path(0, path(0)), "0x1000000,192.168.0.1,label=16000NULL");
    // The kind is overwritten in the decoded record to reach the branch for unknown kinds. That
    // entry prints its number in place of an address or interface, and the entry after it must
    // still appear.
    rec_->paths[1].nnhs[1].kind = 9;
    EXPECT_STREQ(fib_dbg_fmt_upd_msg_decode_path_nnh(0, path(1)),
                 ",#nnh=3,nnh_addr=172.16.0.0,unknown nnh type=0x9,nnh_addr=172.16.0.2");
    EXPECT_STREQ(fib_dbg_fmt_upd_msg_decode_path_nnh(0, path(0)), "NULL");
}

TEST_F(DecodeText, DetailedLayout) {
    RouteMsg m(1);
    m.labels(0, 2);
    fudr *r = decode(m);
    // Names line up at the indent plus 25 characters. The route's indent is 2, so prefix, 6
    // characters long, gets 21 spaces; a path's indent is 4, so labels, equally long, gets 23.
    // Searching backwards from position 0 can match only at the very start, which shows that no
    // line break comes first.
    const std::string text = fib_dbg_fmt_upd_msg_decode_route(4, r);
    // The first item has no line break; each later one stands on its own line, the label
    // right-aligned in 25 characters after the indent of its record.
    EXPECT_EQ(text.rfind("                 route_type = default\n", 0), 0u) << text;
    for (const char *line :
         {"\n               route_source = rib\n", "\n                     prefix = 10.1.0.0/16\n",
          "\n         ================== = path index 0\n                   path_index = 0\n",
          "\n                       labels = 16000 16001\n", "\n                  label flags = 0 0NULL\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    // The path's locale closes its text (the route's own 2,560 bytes end before it).
    const std::string p = fib_dbg_fmt_upd_msg_decode_path(4, path(0));
    EXPECT_NE(
        p.find("\n           ================== = p2mp locale\n\n                     intf_fapid = 0xffffffff"
               "\n              backup_intf_fapid = 0xffffffff\n"),
        std::string::npos)
        << p;
    // Compact-only forms are absent; the route's own source item of levels 1 to 3 too.
    EXPECT_EQ(text.find(",#paths="), std::string::npos);
    EXPECT_EQ(text.find("rib,"), std::string::npos);
}

TEST_F(DecodeText, RouteTypesReadOnlyTheirOwnItems) {
    // The P2MP accessors report when asked about another route type: the text must not ask.
    for (uint32_t type : {0u, 1u, 2u}) {
        SCOPED_TRACE(type);
        RouteMsg m(1);
        SET(m.r, 40, route_type, type);
        if (type == 2) SET(m.r, 53, mpls_te_ifh, 0x1234u);
        if (type == 1) SET(m.r, 57, p2mp_tun_id, 77u);
        fudr *r = decode(m);
        // Clears the reports after decoding, so that the count checked below covers formatting
        // alone, over all six levels.
        plat::testing::reset();
        for (uint32_t level = 0; level <= 5; level++) {
            const std::string text = fib_dbg_fmt_upd_msg_decode_route(level, r);
            // For type 1 at levels 4 and 5 the expected position is that of the name with its
            // value 77, so the first mention must be the one carrying it. In every other
            // combination the name must not occur.
            EXPECT_EQ(text.find("p2mp_tun_id"),
                      type == 1 && level >= 4 ? text.find("p2mp_tun_id = 77") : std::string::npos);
            EXPECT_EQ(text.find("10.1.0.0/16") != std::string::npos, type == 0) << text;
        }
        EXPECT_EQ(report_count(), 0u);
    }
}

TEST_F(DecodeText, PooledBuffersByLevel) {
    // Forty paths make the level 1 text longer than 512 bytes, yet leave the level 2 text short
    // enough for 2,560. One route thus shows both a cut and a complete text.
    RouteMsg m(40);
    fudr *r = decode(m);
    // Below level 2 the route takes 512 bytes, from level 2 on 2,560; the path from level 4.
    static char full[8192];
    ASSERT_GT(fib_fmt_upd_msg_decode_route(full, sizeof full, 1, r), 1000u);
    // 511 characters are expected because the last of the 512 bytes holds the terminating zero.
    EXPECT_EQ(std::string(fib_dbg_fmt_upd_msg_decode_route(1, r)), std::string(full, 511));
    const size_t n = fib_fmt_upd_msg_decode_route(full, sizeof full, 2, r);
    ASSERT_LT(n, 2559u);
    EXPECT_EQ(std::string(fib_dbg_fmt_upd_msg_decode_route(2, r)), std::string(full, n));
    const size_t p = fib_fmt_upd_msg_decode_path(full, sizeof full, 4, path(0));
    // A path text of more than 1,000 characters could not come back whole from a 512-byte buffer,
    // so the equality below proves that level 4 takes the larger one.
    ASSERT_GT(p, 1000u);
    ASSERT_LT(p, 2559u);
    EXPECT_EQ(std::string(fib_dbg_fmt_upd_msg_decode_path(4, path(0))), std::string(full, p));
    fib_fmt_upd_msg_decode_path(full, sizeof full, 3, path(0));
    EXPECT_STREQ(fib_dbg_fmt_upd_msg_decode_path(3, path(0)), full);
}

TEST_F(DecodeText, CutBufferStopsLaterItems) {
    RouteMsg m(2);
    m.labels(1, 3);
    fudr *r = decode(m);
    for (uint32_t level : {1u, 4u}) {
        static char full[16384];
        const size_t n = fib_fmt_upd_msg_decode_route(full, sizeof full, level, r);
        ASSERT_EQ(n, strlen(full));
        // The size n is still a cut: the text needs n characters and a terminating zero, so one
        // character is lost. Size 1 leaves room for the zero alone and gives an empty string.
        for (size_t size : {size_t{1}, size_t{9}, size_t{40}, n / 2, n}) {
            SCOPED_TRACE(size);
            std::string buf(size + 8, '#');
            // A cut text returns the full buffer size, while a complete one returns its length,
            // which is always below the size. With size 9 at level 1 the buffer holds 0xe00000 and
            // the zero, and the result is 9. The eight # characters behind it reveal any write
            // past the end.
            EXPECT_EQ(fib_fmt_upd_msg_decode_route(buf.data(), size, level, r), size);
            EXPECT_EQ(std::string(buf.c_str()), std::string(full, size - 1))
                << "a prefix, nothing after the cut";
            EXPECT_EQ(buf.substr(size), std::string(8, '#'));
        }
        char one = 'x';
        // With size 0 not even the terminating zero may be written, so the byte keeps its x.
        EXPECT_EQ(fib_fmt_upd_msg_decode_route(&one, 0, level, r), 0u);
        EXPECT_EQ(one, 'x');
    }
}

TEST(DecodeTextRecords, OtherRecords) {
    plat::testing::reset();
    fudt ctx{};
    ctx.table_id = 0xe0000001;

    // These records are value-initialized and filled directly, so a field not set here counts as
    // absent and shows its placeholder or zero. The table id is not in the message: nhid and
    // verify need their ctx pointer for it.
    auto nhid = std::make_unique<fib_upd_msg_decode_nhid_st>();
    nhid->ctx = &ctx;
    SET(nhid->msg, 1, nhid, 5u);
    SET(nhid->msg, 4, is_delete, 1u);
    SET(nhid->msg, 5, proto, 1u);
    auto attr = std::make_unique<fib_upd_msg_decode_attribute_st>();
    // Only the lengths 12 and 4 reach the expected texts, never the contents, so one zeroed buffer
    // serves both records.
    static uint64_t words[8] = {};
    auto *bytes = reinterpret_cast<uint8_t *>(words);
    SET(attr->msg, 1, id, 9u);
    SET(attr->msg, 2, data, (vexl_bytes{bytes, 12}));
    auto op = std::make_unique<fib_upd_msg_decode_opaque_st>();
    SET(op->msg, 1, type, 3u);
    SET(op->msg, 3, key, (vexl_bytes{bytes, 4}));
    auto verify = std::make_unique<fib_upd_msg_decode_route_label_verify_st>();
    verify->ctx = &ctx;
    SET(verify->msg, 1, scan_id, 2u);
    SET(verify->msg, 2, entry_count, 6u);
    auto rcmd = std::make_unique<fib_upd_msg_decode_rcmd_st>();
    auto il = std::make_unique<fib_upd_msg_decode_intf_list_st>();
    vexl_fib_upd_msg_intf_list_elem e[2] = {};
    SET(e[0], 1, l3_ifh, 0x11u);
    SET(e[1], 2, l2_ifh, 0x22u);
    il->elems[0] = &e[0];
    il->elems[1] = &e[1];
    // Nothing is decoded here, so the count has to be kept equal to the number of element pointers
    // filled in. Each element sets a different one of its two interfaces, which shows the
    // placeholder on either side.
    il->count = 2;
    SET(il->msg, 1, list_id, 4u);
    SET(il->msg, 2, is_delete, 1u);

    struct Case {
        // Held as a string, so each text is copied as soon as it is made and does not depend on
        // the formatter's buffer during later calls.
        std::string got;
        const char *want;
    } cases[] = {
        {fib_dbg_fmt_upd_msg_decode_nhid(0, nhid.get()),
         "nhid=0x5[D],invalid,NULLIFHNDL,NULL,0xe0000001,IPv6,0"},
        {fib_dbg_fmt_upd_msg_decode_attribute(1, attr.get()), "9,data size=12"},
        {fib_dbg_fmt_upd_msg_decode_attribute(4, attr.get()),
         "                         id = 9\n                  data size = 12"},
        {fib_dbg_fmt_upd_msg_decode_opaque(2, op.get()), "3,0,key size=4,data size=0"},
        {fib_dbg_fmt_upd_msg_decode_route_label_verify(3, verify.get()), "2,6,0xe0000001,data size=0"},
        {fib_dbg_fmt_upd_msg_decode_rcmd(0, rcmd.get()), "data size=0"},
        {fib_dbg_fmt_upd_msg_decode_intf_list(1, il.get()),
         "4[D],#elems=2[{l3_ifh=0x11,l2_ifh=NULLIFHNDL},{l3_ifh=NULLIFHNDL,l2_ifh=0x22}]"},
        {fib_dbg_fmt_upd_msg_decode_intf_list_elem(0, fib_upd_msg_decode_intf_list_get_elem(il.get(), 0)),
         "l3_ifh=0x11,l2_ifh=NULLIFHNDL"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
    const std::string detailed = fib_dbg_fmt_upd_msg_decode_intf_list(4, il.get());
    EXPECT_NE(detailed.find(
                  "\n         ================== = elem index 1\n                       l3_ifh = NULLIFHNDL"),
              std::string::npos)
        << detailed;
    // The deletion that the compact form marks as [D] is an item of its own in the detailed
    // layout, and the encap id that was never set reads N/A.
    const std::string nhid_detailed = fib_dbg_fmt_upd_msg_decode_nhid(4, nhid.get());
    EXPECT_NE(nhid_detailed.find("\n                   encap_id = N/A\n                  is_delete = 1"),
              std::string::npos)
        << nhid_detailed;
}

TEST(DecodeTextRecords, NullRecordsGiveNull) {
    // The adjacency forms included: a null record is never handed to the writer.
    const char *texts[] = {
        fib_dbg_fmt_upd_msg_decode_route(2, nullptr),
        fib_dbg_fmt_upd_msg_decode_path(4, nullptr),
        fib_dbg_fmt_upd_msg_decode_path_nnh(0, nullptr),
        fib_dbg_fmt_upd_msg_decode_lbl_nbr(0, nullptr),
        fib_dbg_fmt_upd_msg_decode_nhid(0, nullptr),
        fib_dbg_fmt_upd_msg_decode_attribute(0, nullptr),
        fib_dbg_fmt_upd_msg_decode_intf_list(0, nullptr),
        fib_dbg_fmt_upd_msg_decode_intf_list_elem(0, nullptr),
        fib_dbg_fmt_upd_msg_decode_opaque(0, nullptr),
        fib_dbg_fmt_upd_msg_decode_route_label_verify(0, nullptr),
        fib_dbg_fmt_upd_msg_decode_rcmd(0, nullptr),
        fib_dbg_fmt_upd_msg_decode_adj_key(3, nullptr),
        fib_dbg_fmt_upd_msg_decode_adj_data(3, nullptr),
    };
    for (const char *t : texts) {
        EXPECT_STREQ(t, "NULL");
    }
    char buf[16];
    EXPECT_EQ(fib_fmt_upd_msg_decode_route(buf, sizeof buf, 1, nullptr), 4u);
    EXPECT_STREQ(buf, "NULL");
    // The word NULL obeys the same cut rule as any record's text: 3 bytes hold two characters and
    // the zero, and the size itself is returned.
    EXPECT_EQ(fib_fmt_upd_msg_decode_nhid(buf, 3, 1, nullptr), 3u);
    EXPECT_STREQ(buf, "NU");
}

}  // namespace
