/*
 * Tests the batch reader that turns stats_data items from the system database into extended
 * counter records. Helpers build encoded items from small element descriptions and place them in a
 * fake database, under the path the reader will ask for. A batch is allocated, filled with ids,
 * collected once and then read by index or by cursor, and the tests check that order as well as
 * the codes and log lines for breaking it. Other tests cover splitting into queries, decoding of
 * elements, matching of replies to entries, and a record flattened and read back. The fixture
 * resets the fakes before each test and checks afterwards that no result list is still held.
 */
#include "statsfetch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/testing.h"
#include "plat/testing_bag.h"
#include "plat/testing_hivetree.h"

namespace {

using plat::testing::hivetree_item_put;
using plat::testing::hivetree_queries;
using Bytes = std::vector<uint8_t>;

// Expected for bad arguments, for calls made in the wrong state and for replies that do not fit
// the query.
constexpr zerkno kInvalid = 0x4FF40200;

// One counter element of a "stats_data" item, with the knobs a malformed one needs.
struct Elem {
    // Input protocol, the index into fse_inprot; 0 to 2 are accepted.
    uint8_t in = 0;
    // Path key; -1 marks the element as the protocol's summary.
    int64_t key = 0;
    // 0xff means unset. A path element needs exactly one of the two set, while a summary leaves
    // both unset.
    uint8_t out = 0xff, feat = 0xff;
    uint64_t pkts = 0, bytes = 0;
    // The defaults describe a well-formed element: an 11-byte key and one block of type 2 with two
    // 8-byte counters. Tests change one of them at a time to get a malformed item.
    uint32_t key_len = 11, blocks = 1, type = 2, count = 2, data_len = 16;
};

// Key -1 with neither output nor feature is the form the reader takes as a summary.
Elem summary(uint8_t in, uint64_t pkts, uint64_t bytes) { return {in, -1, 0xff, 0xff, pkts, bytes}; }
// Bytes are derived as 100 per packet, so a counter pair can be checked from the packet count
// alone.
Elem outprot(uint8_t in, int64_t key, uint8_t out, uint64_t pkts) {
    return {in, key, out, 0xff, pkts, pkts * 100};
}
Elem feature(uint8_t in, int64_t key, uint8_t f, uint64_t pkts) {
    return {in, key, 0xff, f, pkts, pkts * 100};
}

// Encodes a "stats_data" bag as the statistics collector stores it.
Bytes stats_item(const std::vector<Elem> &elems, uint32_t contents = 101, uint32_t top_blocks = 0) {
    // These vectors own the bytes that the bag structures point at, so they have to live until
    // bag_encode has run.
    std::vector<std::vector<uint8_t>> keys, datas;
    std::vector<std::vector<stats_data_block_st>> blocks;
    std::vector<stats_data_element_st> els(elems.size());
    for (const Elem &e : elems) {
        // Key layout: protocol in byte 0, the 64-bit path key in bytes 1 to 8 in host order,
        // output in byte 9, feature in byte 10. On a little-endian host, outprot(1, 77, 2, n)
        // gives 01, 4d, seven zeros, 02, ff.
        std::vector<uint8_t> key(11);
        key[0] = e.in;
        std::memcpy(&key[1], &e.key, 8);
        key[9] = e.out;
        key[10] = e.feat;
        // Resizing after the fill cuts from the end: a length of 10 loses the feature byte and a
        // length of 0 leaves no key.
        key.resize(e.key_len);
        keys.push_back(key);
        std::vector<uint8_t> data(16);
        std::memcpy(&data[0], &e.pkts, 8);
        std::memcpy(&data[8], &e.bytes, 8);
        // A length of 8 keeps the packet count and drops the byte count.
        data.resize(e.data_len);
        datas.push_back(data);
    }
    for (std::size_t i = 0; i < elems.size(); ++i) {
        // Growing the outer vector moves the inner ones, but their heap buffers stay where they
        // are, so block pointers stored in els on earlier passes remain valid.
        blocks.emplace_back(
            elems[i].blocks,
            stats_data_block_st{
                elems[i].type, elems[i].count, {static_cast<uint32_t>(datas[i].size()), datas[i].data()}});
        // An empty key goes in as length 0 with a null pointer, which is how the missing key case
        // arises.
        els[i].key = {static_cast<uint32_t>(keys[i].size()), keys[i].empty() ? nullptr : keys[i].data()};
        els[i].block_array = {elems[i].blocks, blocks[i].empty() ? nullptr : blocks[i].data()};
    }
    uint8_t top_data[16] = {};
    std::vector<stats_data_block_st> top(top_blocks, stats_data_block_st{2, 2, {16, top_data}});
    stats_data_st sd{};
    sd.stats_type = 7;
    // This id is unrelated to the path an item is stored under. Reads still fill the right entry,
    // so matching goes by the path.
    sd.stats_id = {4, 0x1234};
    sd.contents = contents;
    sd.block_array = {top_blocks, top.empty() ? nullptr : top.data()};
    sd.element_array = {static_cast<uint32_t>(els.size()), els.empty() ? nullptr : els.data()};
    char *buf = nullptr;
    uint32_t len = 0;
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_EQ(bag_encode(&buf, &len, &sd, &stats_data_bag), 0u);
    Bytes out(buf, buf + len);
    std::free(buf);
    return out;
}

// Writes the id as lower-case hex without padding, as the queries do: 0x42 gives
// latest/id/42/fib_stats/ext.
std::string item_path(uint32_t id, const std::string &type = "ext") {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", id);
    return "latest/id/" + std::string(hex) + "/fib_stats/" + type;
}

struct BatchDeleter {
    // The free function takes the pointer's address and sets it to null; here that changes the
    // local copy, which is enough because unique_ptr is done with it.
    void operator()(fib_ext_stats_batch_st *b) const { fib_ext_stats_batch_free(&b); }
};
using Batch = std::unique_ptr<fib_ext_stats_batch_st, BatchDeleter>;

// Capacity 0 means room for exactly the given ids. An empty list therefore needs an explicit
// capacity, since allocating for 0 entries returns null.
Batch batch_of(const std::vector<uint32_t> &ids, uint32_t capacity = 0) {
    Batch b(fib_ext_stats_batch_alloc(capacity != 0 ? capacity : static_cast<uint32_t>(ids.size())));
    for (uint32_t id : ids) {
        EXPECT_EQ(fib_ext_stats_batch_add_entry(b.get(), id), 0u);
    }
    return b;
}

// Compares the whole text, so a message that ends in a newline has to be given with it.
bool syslog_has(const std::string &text) {
    for (const auto &line : plat::testing::syslog_lines()) {
        if (line.text == text) {
            return true;
        }
    }
    return false;
}

class StatsFetch : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
    // Runs after failing reads too, so an error path that keeps its result list fails the test.
    void TearDown() override { EXPECT_EQ(plat::testing::hivetree_lists_live(), 0); }
    hivetree_handle_t *db = plat::testing::hivetree_test_handle();
};

TEST_F(StatsFetch, BatchLifecycle) {
    EXPECT_EQ(fib_ext_stats_batch_alloc(0), nullptr);
    fib_ext_stats_batch_st *raw = fib_ext_stats_batch_alloc(3);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->capacity, 3u);
    // The entry array starts 24 bytes into the batch's own memory.
    EXPECT_EQ(reinterpret_cast<char *>(raw->entries), reinterpret_cast<char *>(raw) + 24);
    fib_ext_stats_batch_free(&raw);
    EXPECT_EQ(raw, nullptr);

    Batch b = batch_of({1, 2, 3});
    // A full batch has its own code, different from the one for a null batch.
    EXPECT_EQ(fib_ext_stats_batch_add_entry(b.get(), 4), 0xCFF40800u);
    EXPECT_TRUE(syslog_has("Batch is full; 3/3\n"));
    EXPECT_EQ(fib_ext_stats_batch_add_entry(nullptr, 4), kInvalid);

    fib_ext_stats_entry_st *e = nullptr;
    EXPECT_EQ(fib_ext_stats_batch_get_entry(b.get(), 0, &e), kInvalid);  // not collected yet
    EXPECT_EQ(fib_ext_stats_batch_get_first_entry(b.get(), &e), kInvalid);
    EXPECT_TRUE(syslog_has("Stat NOT collected; trying to read stats\n"));

    for (uint32_t id : {1, 2, 3}) {
        hivetree_item_put(item_path(id), stats_item({summary(0, id, id * 10)}));
    }
    // The refusal for a null database leaves the batch uncollected, so the next call can still
    // succeed.
    EXPECT_EQ(fib_ext_stats_batch_get(nullptr, b.get(), "ext"), kInvalid);
    ASSERT_EQ(fib_ext_stats_batch_get(db, b.get(), "ext"), 0u);
    EXPECT_EQ(fib_ext_stats_batch_get(db, b.get(), "ext"), 0x4FF40A00u);
    EXPECT_TRUE(syslog_has("Stat already collected for 3 entries\n"));
    // The batch is both full and collected here. The answer is the wrong-state code, not the full
    // one, so the collected check comes first.
    EXPECT_EQ(fib_ext_stats_batch_add_entry(b.get(), 9), kInvalid);

    // Valid indexes are 0 to 2 for three entries, so the index equal to the size is the first one
    // refused.
    EXPECT_EQ(fib_ext_stats_batch_get_entry(b.get(), 3, &e), kInvalid);
    EXPECT_TRUE(syslog_has("Index (3) is larger than batch size (3)\n"));
    ASSERT_EQ(fib_ext_stats_batch_get_entry(b.get(), 2, &e), 0u);
    EXPECT_EQ(e->obj_id, 3u);
    // The cursor walks every entry once, then answers the end.
    ASSERT_EQ(fib_ext_stats_batch_get_first_entry(b.get(), &e), 0u);
    // Each id was stored with a packet count equal to itself, so this list shows both the order
    // and the number of visits.
    std::vector<uint64_t> seen = {e->stats.fse_inprot[0].fsei_summary.fsc_packets};
    while (fib_ext_stats_batch_get_next_entry(b.get(), &e) == 0) {
        seen.push_back(e->stats.fse_inprot[0].fsei_summary.fsc_packets);
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3}));
    // Asking again after the end must give the end code once more, not restart the walk.
    EXPECT_EQ(fib_ext_stats_batch_get_next_entry(b.get(), &e), 0x4FF40600u);
    EXPECT_TRUE(syslog_has("Reached end of the batch, no more entries; 3/3\n"));
}

TEST_F(StatsFetch, NoEntriesAsksNothing) {
    // There is room for four entries but none is added. The read succeeds without a query, and the
    // batch does not count as collected.
    Batch b(fib_ext_stats_batch_alloc(4));
    EXPECT_EQ(fib_ext_stats_batch_get(db, b.get(), "ext"), 0u);
    EXPECT_TRUE(hivetree_queries().empty());
    EXPECT_EQ(b->collected, 0u);
    EXPECT_TRUE(syslog_has("Stat collector is being called with no entries\n"));
}

TEST_F(StatsFetch, ReadsInChunksOfAtMost200) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 450; ++i) {
        ids.push_back(0xa000 + i);
        // The packet count i + 1 differs for each id, so an item put into the wrong entry would be
        // noticed.
        hivetree_item_put(item_path(0xa000 + i), stats_item({outprot(1, 77, 2, i + 1)}));
    }
    Batch b = batch_of(ids);
    ASSERT_EQ(fib_ext_stats_batch_get(db, b.get(), "ext"), 0u);
    const auto queries = hivetree_queries();
    ASSERT_EQ(queries.size(), 3u);
    const uint32_t sizes[3] = {200, 200, 50};
    // Runs on across the chunks: the second query must start at a0c8 (200 ids on) and the third at
    // a190 (400 on).
    uint32_t next = 0xa000;
    for (int q = 0; q < 3; ++q) {
        std::string want = "latest/id/";
        for (uint32_t i = 0; i < sizes[q]; ++i, ++next) {
            char hex[16];
            // Ids within one query are joined by a bar, with none before the first.
            std::snprintf(hex, sizeof hex, "%s%x", i == 0 ? "" : "|", next);
            want += hex;
        }
        want += "/fib_stats/ext";
        EXPECT_EQ(queries[q].path, want) << q;
        EXPECT_EQ(queries[q].filter, "");
        // The query allows as many results as it names ids, so the last one allows 50.
        EXPECT_EQ(queries[q].count_in, sizes[q]);
        EXPECT_EQ(queries[q].flags, 4u);
        EXPECT_EQ(queries[q].options, 0u);
    }
    for (uint32_t i = 0; i < 450; ++i) {
        const fib_statistics_bag_ext_inprot &in = b->entries[i].stats.fse_inprot[1];
        ASSERT_EQ(in.fsei_path_cnt, 1u) << i;
        EXPECT_EQ(in.fsei_path[0].fsep_key, 77u);
        EXPECT_EQ(in.fsei_path[0].fsep_outprot[2].fsc_packets, i + 1);
    }
    EXPECT_EQ(b->collected, 1u);
}

// One item per case, read into a single entry: the code and, on success, what it filled.
TEST_F(StatsFetch, ElementDecoding) {
    const Elem bad_key_len = [] {
        Elem e = outprot(0, 1, 0, 1);
        e.key_len = 10;
        return e;
    }();
    const Elem no_key = [] {
        Elem e = outprot(0, 1, 0, 1);
        e.key_len = 0;
        return e;
    }();
    // All four copies are made before the assignments below, so each variant differs from a good
    // element in one field.
    Elem two_blocks = outprot(0, 1, 0, 1), wrong_type = two_blocks, wrong_count = two_blocks,
         short_data = two_blocks;
    two_blocks.blocks = 2;
    wrong_type.type = 3;
    wrong_count.count = 1;
    short_data.data_len = 8;
    struct Case {
        const char *name;
        Bytes item;
        zerkno want;
    };
    // Four failure codes are told apart: 2 for an output and feature pair that is not exactly one
    // valid choice, 14 for a wrong shape, protocol or contents, 22 for a missing key, and EBADMSG
    // for bytes that do not decode.
    const Case cases[] = {
        {"summary", stats_item({summary(2, 5, 50)}), 0},
        {"outputs and features",
         stats_item({outprot(0, 9, 0, 1), outprot(0, 9, 1, 2), outprot(0, 9, 2, 3), feature(0, 9, 0, 4),
                     feature(0, 9, 1, 5), outprot(0, 8, 1, 6)}),
         0},
        {"contents 0: nothing", stats_item({summary(0, 1, 1)}, 0), 0},
        {"no elements", stats_item({}), 0},
        {"output and feature both", stats_item({{0, 3, 0, 0, 1, 1}}), 2},
        {"neither", stats_item({{0, 3, 0xff, 0xff, 1, 1}}), 2},
        {"feature 2", stats_item({feature(0, 3, 2, 1)}), 2},
        {"output 3", stats_item({outprot(0, 3, 3, 1)}), 2},
        {"summary with an output", stats_item({{0, -1, 0, 0xff, 1, 1}}), 14},
        {"input protocol 3", stats_item({summary(3, 1, 1)}), 14},
        {"key of 10 bytes", stats_item({bad_key_len}), 14},
        {"missing key", stats_item({no_key}), 22},
        {"two blocks", stats_item({two_blocks}), 14},
        {"block type 3", stats_item({wrong_type}), 14},
        {"block count 1", stats_item({wrong_count}), 14},
        {"8 data bytes", stats_item({short_data}), 14},
        {"contents 5", stats_item({}, 5), 14},
        {"contents 101 with a top-level block", stats_item({}, 101, 1), 14},
        {"not a bag", Bytes{'x', 'y'}, EBADMSG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log as well, so a failure line from an earlier case cannot satisfy this one.
        plat::testing::reset();
        hivetree_item_put(item_path(0x42), c.item);
        fib_ext_stats_entry_st entry{};
        entry.obj_id = 0x42;
        // The junk makes the successful cases prove that the reader clears the record, even when
        // the item holds no elements.
        std::memset(&entry.stats, 0xee, sizeof entry.stats);  // whatever was there before
        EXPECT_EQ(fib_ext_stats_batch_get_single_stat(db, &entry, "ext"), c.want);
        if (c.want != 0) {
            char line[64];
            // The code is logged in hex, so 14 appears as 0xe.
            std::snprintf(line, sizeof line, "Failure in getting ext bag 0x%x", c.want);
            EXPECT_TRUE(syslog_has(line));
            continue;
        }
        const fib_statistics_bag_ext &s = entry.stats;
        if (std::string(c.name) == "summary") {
            EXPECT_EQ(s.fse_inprot[2].fsei_summary.fsc_packets, 5u);
            EXPECT_EQ(s.fse_inprot[2].fsei_summary.fsc_bytes, 50u);
            EXPECT_EQ(s.fse_inprot[2].fsei_has_summary, 1u);
            EXPECT_EQ(s.fse_inprot[2].fsei_has_per_path, 0u);
            EXPECT_EQ(s.fse_inprot[2].fsei_path_cnt, 0u);
        } else if (std::string(c.name) == "outputs and features") {
            const fib_statistics_bag_ext_inprot &in = s.fse_inprot[0];
            // Six elements make two paths: the five with key 9 merge into one, and key 8 opens the
            // second.
            ASSERT_EQ(in.fsei_path_cnt, 2u);
            EXPECT_EQ(in.fsei_has_per_path, 1u);
            EXPECT_EQ(in.fsei_has_summary, 0u);
            // Paths keep the order in which their keys first appear, so 9 stays ahead of 8.
            EXPECT_EQ(in.fsei_path[0].fsep_key, 9u);
            for (int o = 0; o < 3; ++o) {
                EXPECT_EQ(in.fsei_path[0].fsep_outprot[o].fsc_packets, o + 1u);
                EXPECT_EQ(in.fsei_path[0].fsep_outprot[o].fsc_bytes, (o + 1u) * 100);
            }
            EXPECT_EQ(in.fsei_path[0].fsep_feature[0].fsc_packets, 4u);
            EXPECT_EQ(in.fsei_path[0].fsep_feature[1].fsc_packets, 5u);
            EXPECT_EQ(in.fsei_path[1].fsep_key, 8u);
            EXPECT_EQ(in.fsei_path[1].fsep_outprot[1].fsc_packets, 6u);
        } else {
            // The other successful cases carry no counters, so the whole record must be zero,
            // flags and counts included.
            const fib_statistics_bag_ext zero{};
            EXPECT_EQ(std::memcmp(&s, &zero, sizeof zero), 0);
        }
    }
}

TEST_F(StatsFetch, At256PathsTheNextKeyIs7) {
    std::vector<Elem> elems;
    // Keys 0 to 255 take up every path slot of protocol 1.
    for (int64_t k = 0; k < 256; ++k) {
        elems.push_back(outprot(1, k, 0, 1));
    }
    hivetree_item_put(item_path(1), stats_item(elems));
    fib_ext_stats_entry_st entry{};
    entry.obj_id = 1;
    ASSERT_EQ(fib_ext_stats_batch_get_single_stat(db, &entry, "ext"), 0u);
    EXPECT_EQ(entry.stats.fse_inprot[1].fsei_path_cnt, 256u);
    elems.push_back(outprot(1, 5, 1, 1));  // a known key still fits
    // Key 256 would be the 257th distinct path, and this element is what makes the read fail.
    elems.push_back(outprot(1, 256, 0, 1));
    hivetree_item_put(item_path(1), stats_item(elems));
    EXPECT_EQ(fib_ext_stats_batch_get_single_stat(db, &entry, "ext"), 7u);
}

TEST_F(StatsFetch, ItemsFillTheFirstUnfilledEntryOfTheirId) {
    // Two entries of id 1 and one of id 2; the database answers in its own order.
    plat::testing::hivetree_script_reply(std::vector<plat::testing::HivetreeItem>{
        {item_path(2), stats_item({summary(0, 20, 0)})},
        {item_path(1), stats_item({summary(0, 10, 0)})},
        {item_path(1), stats_item({summary(0, 11, 0)})},
    });
    Batch b = batch_of({1, 2, 1});
    ASSERT_EQ(fib_ext_stats_batch_get(db, b.get(), "ext"), 0u);
    // Id 2 comes first in the reply but belongs to entry 1. The two items of id 1 go to entries 0
    // and 2 in reply order, giving 10, 20, 11.
    EXPECT_EQ(b->entries[0].stats.fse_inprot[0].fsei_summary.fsc_packets, 10u);
    EXPECT_EQ(b->entries[1].stats.fse_inprot[0].fsei_summary.fsc_packets, 20u);
    EXPECT_EQ(b->entries[2].stats.fse_inprot[0].fsei_summary.fsc_packets, 11u);
}

// Replies that do not fit the query end the read with 0x4FF40200 and leave it uncollected.
TEST_F(StatsFetch, RepliesThatDoNotFitTheQuery) {
    // The same valid item is used throughout, so a refusal can come only from the paths or their
    // number.
    const Bytes ok = stats_item({summary(0, 1, 1)});
    struct Case {
        const char *name;
        std::vector<std::string> paths;
    };
    // The batch asks for ids 1 and 2. The id 100000001 would become 1 if cut to 32 bits, and the
    // signed id would pass a plain strtoul, so both need a strict parse of the hex digits.
    const Case cases[] = {
        {"more items than asked", {item_path(1), item_path(2), item_path(1)}},
        {"an id not asked for", {item_path(1), item_path(3)}},
        {"a third item of id 1", {item_path(1), item_path(1), item_path(1)}},
        {"not hex", {"latest/id/zz/fib_stats/ext"}},
        {"no id", {"latest/id//fib_stats/ext"}},
        {"sign", {"latest/id/+1/fib_stats/ext"}},
        {"id beyond 32 bits", {"latest/id/100000001/fib_stats/ext"}},
        {"other type", {"latest/id/1/fib_stats/ext2"}},
        {"shorter type", {"latest/id/1/fib_stats/ex"}},
        {"other prefix", {"latest/ix/1/fib_stats/ext"}},
        {"trailing slash", {"latest/id/1/fib_stats/ext/"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plat::testing::reset();
        std::vector<plat::testing::HivetreeItem> reply;
        for (const std::string &p : c.paths) {
            reply.push_back({p, ok});
        }
        plat::testing::hivetree_script_reply(reply);
        Batch b = batch_of({1, 2});
        EXPECT_EQ(fib_ext_stats_batch_get(db, b.get(), "ext"), kInvalid);
        EXPECT_EQ(b->collected, 0u);
        // The count message is due just for the cases with three items, where 3 exceeds the 2
        // asked for; the others must fail on the path itself.
        EXPECT_EQ(syslog_has("item_count > req_num: 3/2\n"), c.paths.size() > 2);
    }
}

TEST_F(StatsFetch, TypeIsOnePathSegmentPassedUnchanged) {
    // A slash would add a path segment, and a bar separates alternatives in a query, so either
    // would change what is asked.
    for (const char *bad : {static_cast<const char *>(nullptr), "", "a/b", "a|b", "|", "/"}) {
        SCOPED_TRACE(bad == nullptr ? "null" : bad);
        plat::testing::reset();
        Batch b = batch_of({1});
        EXPECT_EQ(fib_ext_stats_batch_get(db, b.get(), bad), kInvalid);
        fib_ext_stats_entry_st entry{};
        EXPECT_EQ(fib_ext_stats_batch_get_single_stat(db, &entry, bad), kInvalid);
        // The type has to be checked before the database is touched.
        EXPECT_TRUE(hivetree_queries().empty());
    }
    // Conversion characters are text like any other.
    plat::testing::reset();
    // Such a type shows whether the path is built with the type as data: used as a format string,
    // it would be expanded or would write through a stray argument.
    hivetree_item_put(item_path(0x1f, "%n%s%x"), stats_item({summary(1, 3, 4)}));
    Batch b = batch_of({0x1f});
    ASSERT_EQ(fib_ext_stats_batch_get(db, b.get(), "%n%s%x"), 0u);
    EXPECT_EQ(hivetree_queries().at(0).path, "latest/id/1f/fib_stats/%n%s%x");
    EXPECT_EQ(b->entries[0].stats.fse_inprot[1].fsei_summary.fsc_bytes, 4u);
}

TEST_F(StatsFetch, DatabaseFailurePassesThrough) {
    // The first database call fails with a code of its own, which must reach the caller unchanged.
    plat::testing::fail_call("hivetree_find_data", 1, 0x40818400);
    Batch b = batch_of({1});
    EXPECT_EQ(fib_ext_stats_batch_get(db, b.get(), "ext"), 0x40818400u);
    bool logged = false;
    for (const auto &line : plat::testing::syslog_lines()) {
        // The rest of the line is left open, so only the start is matched.
        logged = logged || line.text.starts_with("hivetree_find_data failed; ");
    }
    EXPECT_TRUE(logged);
    // An item stored without data.
    plat::testing::reset();
    // The item exists but has no value, which gives 22, the same code as a missing key.
    hivetree_item_put(item_path(1), std::nullopt);
    EXPECT_EQ(fib_ext_stats_batch_get(db, b.get(), "ext"), 22u);
}

// The collector stores an extended record as its sorted list of keyed counter pairs (non-zero
// outputs, then non-zero features of each path, or one zero pair when a path has none; the
// summary last). Read back, the list gives the record again.
TEST_F(StatsFetch, CollectorFlattenedRecordReadsBackEqual) {
    // make_unique value-initialises the record, so slots not set below are zero, as the final byte
    // comparison expects.
    auto rec = std::make_unique<fib_statistics_bag_ext>();
    fib_statistics_bag_ext_inprot &v4 = rec->fse_inprot[0];
    v4.fsei_path_cnt = 2;
    v4.fsei_has_per_path = 1;
    v4.fsei_path[0].fsep_key = 3;
    v4.fsei_path[0].fsep_outprot[0] = {5, 500};
    v4.fsei_path[0].fsep_feature[0] = {7, 700};
    v4.fsei_path[1].fsep_key = 0x8000000000000010ull;  // above any signed key, below the summary
    v4.fsei_summary = {100, 1000};
    v4.fsei_has_summary = 1;
    fib_statistics_bag_ext_inprot &mpls = rec->fse_inprot[2];
    mpls.fsei_path_cnt = 1;
    mpls.fsei_has_per_path = 1;
    mpls.fsei_path[0].fsep_key = 1;
    mpls.fsei_path[0].fsep_outprot[2] = {9, 90};
    mpls.fsei_path[0].fsep_feature[1] = {4, 40};

    std::vector<Elem> flat;
    for (uint8_t p = 0; p < 3; ++p) {
        const fib_statistics_bag_ext_inprot &in = rec->fse_inprot[p];
        for (uint32_t i = 0; i < in.fsei_path_cnt; ++i) {
            const fib_statistics_bag_ext_path &path = in.fsei_path[i];
            // The cast keeps the 64 bits. The key 0x8000000000000010 turns negative but is not -1,
            // so it is still a path and reads back as the same unsigned value.
            const auto key = static_cast<int64_t>(path.fsep_key);
            // An unchanged size after both counter loops means the path had no traffic.
            const std::size_t before = flat.size();
            for (uint8_t o = 0; o < 3; ++o) {
                if (path.fsep_outprot[o].fsc_packets != 0 || path.fsep_outprot[o].fsc_bytes != 0) {
                    flat.push_back(
                        {p, key, o, 0xff, path.fsep_outprot[o].fsc_packets, path.fsep_outprot[o].fsc_bytes});
                }
            }
            for (uint8_t f = 0; f < 2; ++f) {
                if (path.fsep_feature[f].fsc_packets != 0 || path.fsep_feature[f].fsc_bytes != 0) {
                    flat.push_back(
                        {p, key, 0xff, f, path.fsep_feature[f].fsc_packets, path.fsep_feature[f].fsc_bytes});
                }
            }
            if (flat.size() == before) {
                // A path without traffic still needs an element, or its key would be lost. The
                // protocol number doubles as the output, and being 0 to 2 it is a valid one; with
                // both unset the reader would refuse the element with 2.
                flat.push_back({p, key, p, 0xff, 0, 0});
            }
        }
        if (in.fsei_has_summary != 0) {
            flat.push_back(summary(p, in.fsei_summary.fsc_packets, in.fsei_summary.fsc_bytes));
        }
    }
    hivetree_item_put(item_path(0x77, "mpls_ext"), stats_item(flat));
    Batch b = batch_of({0x77});
    ASSERT_EQ(fib_ext_stats_batch_get(db, b.get(), "mpls_ext"), 0u);
    // Comparing the whole record also covers the flags, the path counts and the unused slots.
    EXPECT_EQ(std::memcmp(&b->entries[0].stats, rec.get(), sizeof *rec), 0);
}

}  // namespace
