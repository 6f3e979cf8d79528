// Saved routes of a leaf: finding a record in the sorted list, and decoding one back into a
// decoded route.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../fwdcore/updmsg/fib_upd_msg_decode_testing.h"
#include "fib_saved_route.h"
#include "fibdb/client_db.h"
#include "fibdb/fibdb_filter.h"
#include "plat/testing.h"

namespace {

using fib::testing::ClientDb;
using fib::testing::encoded_route;
using fib::testing::FilterDb;
using fib::testing::logged;
using fib_upd_msg_decode_testing::HeapFudr;

// Hangs encoded routes on one leaf as saved records, then reads them back in two ways: by
// searching the leaf's list for a source, and by decoding a record's bytes into a route. Tests
// that need a leaf call make_leaf() first, inside the child, because table_ and leaf_ are null
// until then. After a successful extract the route may own a heap buffer, so it goes through the
// cleanup before it is used again. The tests also cover the walk limit, the flag bits, failing
// extracts and the reports on unknown labels.
class SavedRoute : public ClientDb {
protected:
    // In the child: the default IPv4 table and a leaf 10.1.0.0/16 of it.
    void make_leaf() {
        table_ = db_.table(FIB_PROTOCOL_IPV4, 0xe0000000, 0, 32, true);
        ASSERT_NE(table_, nullptr);
        // The key is in network byte order, and with length 16 only the bytes 10 and 1 count.
        const uint8_t key[4] = {10, 1, 0, 0};
        leaf_ = db_.route(table_, key, 16);
        ASSERT_NE(leaf_, nullptr);
    }
    std::vector<fib_route_saved_st *> records() const {
        std::vector<fib_route_saved_st *> out;
        // Capped at 32 records so that a list which loops can't hang the test.
        for (auto *r = static_cast<fib_route_saved_st *>(leaf_->saved_routes);
             r != nullptr && out.size() < 32; r = r->next) {
            out.push_back(r);
        }
        return out;
    }
    FilterDb fdb_{db_};
    fib_table_st *table_ = nullptr;
    fib_leaf_st *leaf_ = nullptr;
};

TEST_F(SavedRoute, FindWalksTheSortedList) {
    run([&] {
        make_leaf();
        const std::vector<uint8_t> bytes = encoded_route(40);
        ASSERT_FALSE(bytes.empty());
        for (const uint8_t source : {9, 2, 5}) {  // the list keeps them sorted
            ASSERT_NE(fdb_.saved_route(leaf_, source, bytes), nullptr);
        }
        // Saved as 9, 2, 5 but linked as 2, 5, 9, so r[0] is source 2, r[1] is source 5 and r[2]
        // is source 9.
        const std::vector<fib_route_saved_st *> r = records();
        ASSERT_EQ(r.size(), 3u);
        fib_route_saved_st *none = nullptr;
        // prev is the record after which the source stands or would be inserted. Source 7 is
        // absent and belongs after 5, so prev is r[1]; source 1 belongs at the head, so prev is
        // null.
        const struct {
            uint32_t source;
            fib_route_saved_st *found;
            fib_route_saved_st *prev;
        } cases[] = {
            {5, r[1], r[0]}, {7, none, r[1]}, {1, none, none},
            {2, r[0], none}, {9, r[2], r[1]}, {10, none, r[2]},
        };
        for (const auto &c : cases) {
            // Starts as a non-null record, so a find that leaves prev untouched fails the cases
            // that expect null or another record.
            fib_route_saved_st *prev = r[2];
            EXPECT_EQ(fib_route_saved_find_internal(leaf_, c.source, &prev), c.found) << c.source;
            EXPECT_EQ(prev, c.prev) << c.source;
            EXPECT_EQ(fib_route_saved_find(leaf_, c.source), c.found) << c.source;
        }
        EXPECT_EQ(plat::testing::syslog_lines().size(), 0u);
        EXPECT_EQ(fib_route_saved_find(nullptr, 5), nullptr);
        EXPECT_EQ(plat::testing::syslog_lines().size(), 0u);
        EXPECT_EQ(fib_route_saved_find_internal(nullptr, 5, nullptr), nullptr);
        EXPECT_EQ(plat::testing::syslog_lines().size(), 1u);  // the internal form reports it
    });
}

TEST_F(SavedRoute, AWalkStopsAfterFourteenRecords) {
    run([&] {
        make_leaf();
        fdb_.saved_routes(leaf_, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
        // Source 14 is the fourteenth record and the last one a walk reaches, so it is found
        // without a report.
        EXPECT_NE(fib_route_saved_find(leaf_, 14), nullptr);
        EXPECT_FALSE(logged("saved routes"));
        // Source 15 is in the list but past the limit. A null answer therefore means absent only
        // when the walk was not cut short.
        EXPECT_EQ(fib_route_saved_find(leaf_, 15), nullptr);
        EXPECT_TRUE(logged("has 14 saved routes"));

        // A damaged list that comes round again: the walk ends all the same.
        plat::testing::reset();
        make_leaf();
        fdb_.saved_routes(leaf_, {2, 5});
        const std::vector<fib_route_saved_st *> r = records();
        ASSERT_EQ(r.size(), 2u);
        // The list now runs 2, 5, 2, 5 and so on. Source 7 is larger than both, so the sort order
        // never ends the search and only the limit does.
        r[1]->next = r[0];
        fib_route_saved_st *prev = nullptr;
        EXPECT_EQ(fib_route_saved_find_internal(leaf_, 7, &prev), nullptr);
        EXPECT_TRUE(logged("has 14 saved routes"));
    });
}

TEST_F(SavedRoute, FlagsOfARecord) {
    // Each flag is tried alone, then every other bit together, so a predicate that looks at more
    // than its own bit fails.
    const struct {
        uint16_t flags;
        bool svd_remote, attached, connected;
    } cases[] = {
        {0, false, false, false},
        {FIB_ROUTE_SAVED_FLAG_SVD_REMOTE, true, false, false},
        {FIB_ROUTE_SAVED_FLAG_ATTACHED, false, true, false},
        {FIB_ROUTE_SAVED_FLAG_CONNECTED, false, false, true},
        {0xffff & ~(FIB_ROUTE_SAVED_FLAG_SVD_REMOTE | FIB_ROUTE_SAVED_FLAG_ATTACHED |
                    FIB_ROUTE_SAVED_FLAG_CONNECTED),
         false, false, false},
    };
    for (const auto &c : cases) {
        fib_route_saved_st rec{};
        rec.flags = c.flags;
        EXPECT_EQ(fib_route_saved_is_svd_remote(&rec), c.svd_remote) << c.flags;
        EXPECT_EQ(fib_route_saved_is_attached(&rec), c.attached) << c.flags;
        EXPECT_EQ(fib_route_saved_is_connected(&rec), c.connected) << c.flags;
    }
    EXPECT_FALSE(fib_route_saved_is_attached(nullptr));
}

TEST_F(SavedRoute, ExtractUsesTheInlineBufferUpTo512Bytes) {
    run([&] {
        make_leaf();
        // 512 is the last size that fits inline and 513 the first that needs the heap.
        for (const size_t size : {size_t{512}, size_t{513}, size_t{600}}) {
            SCOPED_TRACE(size);
            const std::vector<uint8_t> bytes = encoded_route(size);
            ASSERT_EQ(bytes.size(), size);
            // The source is derived from the size to keep the three records apart: 512 gives 112,
            // 513 gives 113 and 600 gives 0.
            fib_route_saved_st *rec = fdb_.saved_route(leaf_, static_cast<uint8_t>(size % 200), bytes);
            ASSERT_NE(rec, nullptr);
            HeapFudr route(0x5a);  // garbage: the extract builds what it needs
            fudr *out = nullptr;
            ASSERT_EQ(fib_route_saved_extract_to_fudr(table_, rec, route, &out), 0u);
            EXPECT_EQ(out, route.r);
            EXPECT_EQ(route->encoded_len, size);
            if (size <= 512) {
                // The pointer leads into the route itself, so it is valid only as long as this
                // route object stays in place.
                EXPECT_EQ(route->encoded, route->inline_encoded);
                EXPECT_EQ(route->dynamic_buf, nullptr);
            } else {
                ASSERT_NE(route->dynamic_buf, nullptr);
                EXPECT_EQ(route->encoded, route->dynamic_buf);
            }
            EXPECT_EQ(std::memcmp(route->encoded, bytes.data(), size), 0);
            EXPECT_EQ(fib_upd_msg_decode_route_get_path_count(route), 1u);
            fib_upd_msg_decode_route_fudr_cleanup(route);  // frees the heap buffer
            // Holds for the inline sizes too, so a caller can run the cleanup without knowing
            // which buffer was used.
            EXPECT_EQ(route->dynamic_buf, nullptr);
        }

        // No memory for a long one: reported, nothing decoded.
        fib_route_saved_st *rec = fdb_.saved_route(leaf_, 3, encoded_route(600));
        ASSERT_NE(rec, nullptr);
        HeapFudr route;
        // Preset to a real route so that the null checked below must have been written by the
        // failing extract.
        fudr *out = route.r;
        // Set only after the record exists, so the allocation that fails is the extract's. The
        // 600-byte extract further down allocates again, so the failure doesn't last.
        plat::testing::fail_call("calloc_named");
        EXPECT_EQ(fib_route_saved_extract_to_fudr(table_, rec, route, &out), FIB_ZERK_NO_MEMORY);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(logged("Memory allocation failed"));

        // Bytes that do not decode: the decode's code, the heap buffer freed.
        std::vector<uint8_t> junk(600, 0xff);
        // 600 bytes again, so that the failing decode works from a heap buffer and not the inline
        // one.
        rec = fdb_.saved_route(leaf_, 4, junk);
        out = route.r;
        EXPECT_EQ(fib_route_saved_extract_to_fudr(table_, rec, route, &out), 0x4ff47200u);
        EXPECT_EQ(out, nullptr);

        // A route type the decode does not know fails after the codec ran: the route is left
        // with nothing to clean up.
        fib_upd_msg_decode_testing::RouteMsg odd(3);
        SET(odd.r, 40, route_type, 9u);
        rec = fdb_.saved_route(leaf_, 5, odd.encode());
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(fib_route_saved_extract_to_fudr(table_, rec, route, &out), 0x4ff47200u);
        EXPECT_EQ(out, nullptr);
        // FUDR_SUM_DECODED is a bit number, not a mask, hence the shift.
        EXPECT_EQ(route->summary & (1u << FUDR_SUM_DECODED), 0u);
        EXPECT_EQ(route->path_count, 0u);

        // A table is required.
        EXPECT_EQ(fib_route_saved_extract_to_fudr(nullptr, rec, route, &out), FIB_ZERK_BAD_ARG);
    });
}

TEST_F(SavedRoute, ARecordOfAnotherSourceKeepsItAsLabelSource) {
    run([&] {
        make_leaf();
        fib_route_saved_st *rec =
            fdb_.saved_route(leaf_, 7, encoded_route(80), FIB_ROUTE_SAVED_FLAG_MARK_SAVED);
        ASSERT_NE(rec, nullptr);
        HeapFudr route(0x5a);
        fudr *out = nullptr;
        // The record was saved by source 7 and is extracted on behalf of source 3. The context
        // takes the caller's 3, and the record's 7 survives as the label source.
        ASSERT_EQ(fib_route_saved_extract_to_fudr_w_src(table_, rec, 3, route, &out), 0u);
        const fudt &ctx = route->embedded_ctx;
        // The context is embedded in the route, so it needs no freeing and must not be used after
        // the route is gone.
        EXPECT_EQ(route->ctx, &ctx);
        EXPECT_EQ(ctx.route_source, 3u);
        EXPECT_EQ(route->label_source, 7u);
        EXPECT_EQ(ctx.table, table_);
        EXPECT_EQ(ctx.table_id, 0xe0000000u);
        EXPECT_EQ(ctx.protocol, FIB_PROTOCOL_IPV4);
        EXPECT_EQ(ctx.default_priority, 0xffffffffu);
        EXPECT_EQ(ctx.caller_word1, 1u);
        // ORing the words checks in one comparison that all of them are zero; the 0x5a fill would
        // show in any word left unset.
        EXPECT_EQ(ctx.caller_words[0] | ctx.caller_words[1] | ctx.caller_word0 | ctx.caller_word2, 0u);
        // The context carries the calling thread's own data, so it belongs to the thread that ran
        // the extract.
        EXPECT_EQ(ctx.ptd, fib_get_per_thread_data());
        EXPECT_NE(route->summary & (1u << FUDR_SUM_SAVED), 0u);
        fib_upd_msg_decode_route_fudr_cleanup(route);

        // Its own source, through the leaf, not marked: the label source is the decode's.
        rec->flags = 0;
        // This form takes no source and no table: the source comes from the record, and the leaf
        // stands in for the table.
        ASSERT_EQ(fib_route_saved_extract_to_fudr_w_leaf(leaf_, rec, route, &out), 0u);
        EXPECT_EQ(route->embedded_ctx.route_source, 7u);
        EXPECT_EQ(route->label_source, 7u);
        EXPECT_EQ(route->summary & (1u << FUDR_SUM_SAVED), 0u);
        fib_upd_msg_decode_route_fudr_cleanup(route);

        // Without a table, the protocol comes from the caller's word.
        const uint32_t v6 = FIB_PROTOCOL_IPV6;
        // Reuses the context inside the same route, so the earlier table id 0xe0000000 must be
        // overwritten with 0 and not left behind.
        const fudt *c = fib_route_saved_init_fudt_ctx(route, nullptr, &v6, 9);
        EXPECT_EQ(c->protocol, FIB_PROTOCOL_IPV6);
        EXPECT_EQ(c->table_id, 0u);
        EXPECT_EQ(c->route_source, 9u);
    });
}

TEST_F(SavedRoute, UnknownLabelsAreReported) {
    run([&] {
        make_leaf();
        // The unknown label is the second of the first path, which the report counts from zero as
        // path 0, lbl-idx 1.
        const std::vector<uint8_t> bytes = encoded_route(90, {16001, FIB_ROUTE_SAVED_UNKNOWN_LABEL});
        ASSERT_FALSE(bytes.empty());
        HeapFudr route;
        fudr *out = nullptr;
        fib_route_saved_st *checked = fdb_.saved_route(leaf_, 2, bytes);
        // The check only reports: the extract still succeeds and the route needs its cleanup.
        ASSERT_EQ(fib_route_saved_extract_to_fudr(table_, checked, route, &out), 0u);
        EXPECT_TRUE(logged("path 0 lbl-idx 1 has unknown label"));
        fib_upd_msg_decode_route_fudr_cleanup(route);

        // Empties the log, or the report of the first extract would still match below.
        plat::testing::reset();
        // The same bytes with the no-sanity flag decode equally well, but their labels are not
        // checked.
        fib_route_saved_st *unchecked = fdb_.saved_route(leaf_, 4, bytes, FIB_ROUTE_SAVED_FLAG_NO_SANITY);
        ASSERT_EQ(fib_route_saved_extract_to_fudr(table_, unchecked, route, &out), 0u);
        EXPECT_FALSE(logged("has unknown label"));
        fib_upd_msg_decode_route_fudr_cleanup(route);

        // Paths past 255 are checked too (a count cut to 8 bits would pass over them). The
        // route's text fills the report, so the report is counted.
        plat::testing::reset();
        fib_upd_msg_decode_testing::RouteMsg m(257);
        // The path keeps only a pointer to this array, so it has to live until encode() has run.
        uint32_t stack[2] = {16002, FIB_ROUTE_SAVED_UNKNOWN_LABEL};
        // The bad label sits in the last of 257 paths. Cut to 8 bits, 257 becomes 1, and a loop
        // over that count would check path 0 alone.
        m.path(256).labels = stack;
        m.path(256).labels_count = 2;
        fib::updmsg::set_has<17>(m.path(256), true);
        fib_route_saved_st *wide = fdb_.saved_route(leaf_, 6, m.encode());
        ASSERT_NE(wide, nullptr);
        ASSERT_EQ(fib_route_saved_extract_to_fudr(table_, wide, route, &out), 0u);
        EXPECT_EQ(fib_upd_msg_decode_route_get_path_count(route), 257u);
        // Only path 256 has an unknown label, so exactly one report is due.
        int reports = 0;
        for (const auto &msg : plat::testing::catalogue_messages()) {
            reports += msg.text.find("route saved cl") != std::string::npos;
        }
        EXPECT_EQ(reports, 1);
        fib_upd_msg_decode_route_fudr_cleanup(route);
    });
}

}  // namespace
