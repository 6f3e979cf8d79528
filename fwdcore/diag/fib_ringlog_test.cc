/*
 * Runs the trace wrapper, the unpacker and the start and stop of the buffer set against
 * plat::testing, which lists the rings opened, their records and how often each was closed.
 * ExplicitBuffer hands a ring of its own to the wrapper, so record bytes can be compared without
 * the configured set. BufferSet starts the whole set in a temporary root under a chosen process
 * name and checks sizes, routing, the multiplier file and cleanup. The tested code keeps its state
 * in process globals, so the process name, multiplier and any prepared file must be in place
 * before a start.
 */
#include "fib_ringlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fib_catalogue.h"
#include "fib_format.h"
#include "plat/testing.h"
#include "test_tmp.h"

namespace {

using plat::testing::RingBuffer;
using plat::testing::RingRecord;

RingBuffer buffer_view(const ringlog_st *h) {
    for (const RingBuffer &b : plat::testing::ring_buffers()) {
        if (b.handle == h) {
            return b;
        }
    }
    ADD_FAILURE() << "no such buffer";
    return {};
}

// Undoes the word layout of the packing, low byte first, so tests can compare single bytes
// whatever the machine's byte order.
std::vector<uint8_t> record_bytes(const RingRecord &r) {
    std::vector<uint8_t> bytes;
    for (uint64_t w : r.entry.data) {
        for (int b = 0; b < 8; ++b) {
            bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
        }
    }
    return bytes;
}

// A trace buffer of our own, given explicitly to the wrapper.
class ExplicitBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        ASSERT_EQ(ringlog_init4("test/own", 0, 0, 64, 0, 0, &buf_, 7), 0u);
    }
    void TearDown() override { ringlog_close(buf_); }
    RingRecord last() { return buffer_view(buf_).records.back(); }
    ringlog_st *buf_ = nullptr;
};

TEST_F(ExplicitBuffer, PackedRecordsAreByteExact) {
    // Restarts the sequence at 0, which makes byte 1 known. The event number depends on what ran
    // earlier in this process, so it is taken from the record instead of being expected.
    fib_ringlog_evt_num_inc();
    // The top byte is set on purpose, to show that the stored descriptor loses it.
    const ringlog_tp_t tp = FIB_RINGLOG_TP(0x77, 5, 3, 0) | (0xffull << 56);
    fib_ringlog_wrapper(buf_, tp, 1, uint64_t{0}, uint64_t{0x12}, uint64_t{0x123456});
    RingRecord r = last();
    EXPECT_FALSE(r.formatted);
    const auto bytes = record_bytes(r);
    const uint8_t event = bytes[0];
    EXPECT_EQ(bytes[1], 0);  // first record of the event
    // After the two number bytes and the two header bytes, the value 0 has no byte of its own,
    // 0x12 takes one and 0x123456 three: eight bytes, so one word.
    const std::vector<uint8_t> expected = {event, 0, 0x43, 0x06, 0x12, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), expected);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.end()), std::vector<uint8_t>(48, 0));
    // Stored descriptor: protocol 1 in bits 23-24, word count 1, bits 56-63 cleared.
    EXPECT_EQ(r.entry.tp, (FIB_RINGLOG_TP(0x77, 5, 0, 0) | (1ull << 23) | (1ull << 32)));

    fib_ringlog_wrapper(buf_, FIB_RINGLOG_TP(1, 5, 1, 0), 0, uint64_t{1});
    EXPECT_EQ(record_bytes(last())[1], 1);  // the sequence number moved on
}

TEST_F(ExplicitBuffer, WordCountsAndUnpackRoundTrip) {
    struct Case {
        std::vector<uint64_t> args;
        unsigned words;
    };
    const uint64_t big = 1ull << 60;
    // Each word count is 2 number bytes plus header and value bytes, rounded up to 8. Seven ones:
    // 2 + 3 + 7 = 12 bytes, 2 words. The mixed case: 2 + 3 + 29 = 34 bytes, 5 words, its last
    // value taking 8 bytes. Six values of 2^60: 2 + 3 + 48 = 53 bytes, 7 words.
    const Case cases[] = {
        {{0, 0x12, 0x123456}, 1},
        {{1, 1, 1, 1, 1, 1, 1}, 2},
        {{0}, 1},
        {{0xff, 0x100, 0xffffff, 0x1000000, 0xffffffffffull, 0x10000000000ull, 0xffffffffffffffffull}, 5},
        {{big, big, big, big, big, big}, 7},
    };
    for (const Case &c : cases) {
        const auto &a = c.args;
        uint64_t v[7] = {};
        std::copy(a.begin(), a.end(), v);
        const ringlog_tp_t tp = FIB_RINGLOG_TP(9, 5, a.size(), 0);
        fib_ringlog_wrapper(buf_, tp, 2, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        RingRecord r = last();
        EXPECT_EQ((r.entry.tp >> 32) & 0xf, c.words) << a.size();
        const uint8_t seq = record_bytes(r)[1];
        const uint8_t evt = record_bytes(r)[0];
        ringlog_entry_st entry = r.entry;
        EXPECT_EQ(fib_ringlog_unpack(&entry), evt << 8 | seq);
        EXPECT_EQ((entry.tp >> 32) & 0xf, a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(entry.data[i], a[i]) << "argument " << i;
        }
    }
}

TEST_F(ExplicitBuffer, SevenLargeArgumentsAreCutAtTheSeventhWord) {
    // Numbers, header and six full values take 2 + 3 + 48 = 53 of the 56 bytes. The seventh value
    // keeps its low three bytes and loses bit 60; the low bits are set so that the cut shows.
    const uint64_t big = (1ull << 60) | 0xabcdef;
    fib_ringlog_wrapper(buf_, FIB_RINGLOG_TP(9, 5, 7, 0), 0, big, big, big, big, big, big, big);
    ringlog_entry_st entry = last().entry;
    EXPECT_EQ((entry.tp >> 32) & 0xf, 7u);
    fib_ringlog_unpack(&entry);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(entry.data[i], big);
    }
    EXPECT_EQ(entry.data[6], 0xabcdefu);  // only the three bytes that fit were stored
}

TEST_F(ExplicitBuffer, StringsAndEmptyPointsAreStoredFormatted) {
    // Mask 0x5 marks arguments 0 and 2 as strings, so the record takes the formatted path and its
    // count stays at 3 arguments instead of a number of words.
    fib_ringlog_wrapper(buf_, FIB_RINGLOG_TP(3, 22, 3, 0x5), 3, "x/fib_db", uint64_t{42}, "fmt %d");
    RingRecord r = last();
    EXPECT_TRUE(r.formatted);
    EXPECT_EQ(r.strings[0], "x/fib_db");
    EXPECT_EQ(r.entry.data[1], 42u);
    EXPECT_EQ(r.strings[2], "fmt %d");
    EXPECT_EQ((r.entry.tp >> 32) & 0xf, 3u);

    fib_ringlog_wrapper(buf_, FIB_RINGLOG_TP(4, 22, 0, 0), 0);
    EXPECT_TRUE(last().formatted);
    EXPECT_EQ((last().entry.tp >> 32) & 0xf, 0u);

    // Built by hand, because the wrapper writes a point without arguments as a formatted record.
    // Byte 0 is 07 and byte 1 is 05; the result puts the event in its high byte.
    ringlog_entry_st empty{};
    empty.tp = 0xff00000000000000ull;
    empty.data[0] = 0x0507;  // event 7, sequence 5, count 0
    EXPECT_EQ(fib_ringlog_unpack(&empty), 0x0705);
    EXPECT_EQ(empty.data[0], 0x0507u);  // with no arguments the words stay as they are
    EXPECT_EQ(empty.tp, 0u);
}

using RingDeathTest = ExplicitBuffer;
// Eight fits the 4-bit count field but not the seven packed values, so the wrapper ends the
// process instead of dropping an argument. GoogleTest runs suites whose names end in DeathTest
// before the others, and the alias gives the fixture such a name.
TEST_F(RingDeathTest, MoreThanSevenPackedArgumentsEndTheProcess) {
    EXPECT_DEATH(fib_ringlog_wrapper(buf_, FIB_RINGLOG_TP(1, 5, 8, 0), 0, 1ull, 2ull, 3ull, 4ull, 5ull, 6ull,
                                     7ull, 8ull),
                 "count <= 7");
}

// The whole buffer set, started as the debug start-up does.
class BufferSet : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        fib_ringlog_multiplier_set(1);
        root_ = fwd::testing::make_temp_dir("fwd_ringlog_");
        ASSERT_NE(root_, "");
        mkdir((root_ + "/tmp").c_str(), 0755);
        setenv("PLAT_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        fib_dbg_ringlog_term();
        fib_ringlog_term();
        unsetenv("PLAT_ROOT");
        std::system(("rm -rf " + root_).c_str());
    }
    std::string file() const { return root_ + "/tmp/fib_mgr_ringlog_data"; }
    void write_file(const std::string &text) { std::ofstream(file()) << text; }
    std::string read_file() {
        std::ifstream in(file());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Closed buffers stay in the list, so they are filtered out. The key is the path: two open
    // buffers with the same path would count as one.
    static std::map<std::string, RingBuffer> open_buffers() {
        std::map<std::string, RingBuffer> m;
        for (const RingBuffer &b : plat::testing::ring_buffers()) {
            if (b.open) {
                m[b.path] = b;
            }
        }
        return m;
    }
    void start_as(const char *process) {
        plat::testing::set_process_name(process);
        ASSERT_EQ(fib_dbg_ringlog_init(nullptr), 0u);
    }
    std::string root_;
};

TEST_F(BufferSet, StartOpensEveryBufferOnceUnderCommonWithItsSizes) {
    start_as("fib_mgr");
    const auto bufs = open_buffers();
    ASSERT_EQ(bufs.size(), 28u);  // every buffer but "invalid"
    struct Expected {
        const char *path;
        uint32_t unique, unique_str, wrap, wrap_str, args;
    };
    // The first two have one string of 8 bytes per 16 entries: 18432 / 16 = 1152 strings.
    // pkt_drops has no strings, and assert has a fixed 128 strings of 16 bytes on either side.
    const Expected cases[] = {
        {"fib/common/evt_err", 1024, 8 * 64, 18432, 8 * 1152, 7},
        {"fib/common/tbl", 1024, 8 * 64, 73728, 8 * 4608, 7},
        {"fib/common/pkt_drops", 32, 0, 512, 0, 7},
        {"fib/common/timings", 0, 0, 1, 0, 7},
        {"fib/common/frr", 512, 0, 4048, 0, 7},
        {"fib/common/assert", 128, 16 * 128, 512, 16 * 128, 3},
        {"fib/common/extended-cntr", 0, 0, 16384, 0, 3},
        {"fib/common/error", 512, 0, 2048, 0, 7},
    };
    for (const Expected &e : cases) {
        ASSERT_EQ(bufs.count(e.path), 1u) << e.path;
        const RingBuffer &b = bufs.at(e.path);
        EXPECT_EQ(b.unique_entries, e.unique) << e.path;
        EXPECT_EQ(b.unique_str_bytes, e.unique_str) << e.path;
        EXPECT_EQ(b.wrap_entries, e.wrap) << e.path;
        EXPECT_EQ(b.wrap_str_bytes, e.wrap_str) << e.path;
        EXPECT_EQ(b.args, e.args) << e.path;
    }
    // All four rows share the handles; types without a buffer have none.
    for (unsigned p = 0; p < 4; ++p) {
        for (unsigned t = 0; t < FIB_DLT_COUNT; ++t) {
            EXPECT_EQ(fib_ringlog_bufs_array[p][t], fib_ringlog_bufs_array[3][t]);
            EXPECT_EQ(fib_ringlog_bufs_array[p][t] == nullptr, fib_dbg_ringlog_debug_only(t)) << t;
        }
    }
    EXPECT_EQ(fib_ringlog_bufs_array[0][22], bufs.at("fib/common/assert").handle);
    EXPECT_EQ(read_file(), "fib_ringlog_multiplier: 1\n");
    EXPECT_TRUE(plat::testing::catalogue_messages().empty());
}

TEST_F(BufferSet, MultiplierFile) {
    struct Case {
        const char *content;  // null: no file
        uint32_t multiplier;
        bool reported;
    };
    const Case cases[] = {
        {"fib_ringlog_multiplier: 3\n", 3, false},
        {"fib_ringlog_multiplier: 15\n", 15, false},
        {"fib_ringlog_multiplier: 16\n", 1, true},
        {"fib_ringlog_multiplier: x\n", 1, true},
        {"", 1, true},
        {nullptr, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "(no file)");
        plat::testing::reset();
        // Back to 1, so that a case whose content is refused cannot end up with the value of the
        // case before it.
        fib_ringlog_multiplier_set(1);
        unlink(file().c_str());
        if (c.content != nullptr) {
            write_file(c.content);
        }
        start_as("fib_mgr_main");
        EXPECT_EQ(fib_ringlog_multiplier_get(), c.multiplier);
        const auto bufs = open_buffers();
        EXPECT_EQ(bufs.at("fib/common/tbl").wrap_entries, 73728u * c.multiplier);
        EXPECT_EQ(bufs.at("fib/common/tbl").wrap_str_bytes, 8u * 4608 * c.multiplier);
        EXPECT_EQ(bufs.at("fib/common/tbl").unique_entries, 1024u);
        bool reported = false;
        for (const auto &l : plat::testing::syslog_lines()) {
            reported |= l.text.find("get saved ringlog multiplier failed") != std::string::npos;
        }
        EXPECT_EQ(reported, c.reported);
        // The start rewrites the file with the value in use, so refused content is gone
        // afterwards.
        EXPECT_EQ(read_file(), "fib_ringlog_multiplier: " + std::to_string(c.multiplier) + "\n");
        // Without the stop, the next case would find the set already running and its file would
        // not be read.
        fib_dbg_ringlog_term();
    }
}

TEST_F(BufferSet, OnlyTheFibManagerUsesTheFile) {
    write_file("fib_ringlog_multiplier: 4\n");
    start_as("wirepath");
    EXPECT_EQ(fib_ringlog_multiplier_get(), 1u);
    EXPECT_EQ(read_file(), "fib_ringlog_multiplier: 4\n");
}

TEST_F(BufferSet, LinksAndOtherFilesAreRefused) {
    // The target holds valid content, so a followed link would show up as multiplier 5, and a
    // write through it as a changed line.
    const std::string target = root_ + "/elsewhere";
    std::ofstream(target) << "fib_ringlog_multiplier: 5\n";
    ASSERT_EQ(symlink(target.c_str(), file().c_str()), 0);
    start_as("fib_mgr");
    EXPECT_EQ(fib_ringlog_multiplier_get(), 1u);  // not read through the link
    std::ifstream in(target);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "fib_ringlog_multiplier: 5");  // and not written through it
    fib_dbg_ringlog_term();

    unlink(file().c_str());
    ASSERT_EQ(mkfifo(file().c_str(), 0644), 0);  // a reader would block on it
    plat::testing::reset();
    start_as("fib_mgr");
    EXPECT_EQ(fib_ringlog_multiplier_get(), 1u);
}

TEST_F(BufferSet, HugeMultiplierSaturatesInsteadOfWrapping) {
    // 18432 entries times 0x40000000 is a multiple of 2^32, so 32 bits would keep 0. Saturation
    // asks for UINT32_MAX instead, a size that the open turns down.
    fib_ringlog_multiplier_set(0x40000000u);
    // This process is not the manager, so the start neither reads nor saves a multiplier.
    plat::testing::set_process_name("wirepath");
    EXPECT_NE(fib_dbg_ringlog_init(nullptr), 0u);  // the service refuses the size
    for (const RingBuffer &b : plat::testing::ring_buffers()) {
        EXPECT_GE(b.wrap_entries, 512u) << b.path;  // never a wrapped-around small size
    }
    fib_ringlog_multiplier_set(1);
}

TEST_F(BufferSet, FailedOpenClosesWhatTheStartOpened) {
    plat::testing::set_process_name("wirepath");
    // The fifth open is timings. By then evt_err, tbl, pkt_drops and lib are open and have to be
    // closed again, each once although four protocols share its handle.
    plat::testing::fail_call("ringlog_init4", 5, 0x4ff40600u);
    EXPECT_EQ(fib_dbg_ringlog_init(nullptr), 0x4ff40600u);
    const auto all = plat::testing::ring_buffers();
    ASSERT_EQ(all.size(), 4u);
    for (const RingBuffer &b : all) {
        EXPECT_FALSE(b.open) << b.path;
        EXPECT_EQ(b.closes, 1) << b.path;
    }
    for (unsigned t = 0; t < FIB_DLT_COUNT; ++t) {
        EXPECT_EQ(fib_ringlog_bufs_array[3][t], nullptr);
    }
    const auto msgs = plat::testing::catalogue_messages();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back().record, kex_msg_rec_fib_init_getfn());
    EXPECT_NE(msgs.back().text.find("Reason: ringlog initialization failed."), std::string::npos);
    // A later start opens a fresh set.
    plat::testing::reset();
    fib_dbg_ringlog_term();
    ASSERT_EQ(fib_dbg_ringlog_init(nullptr), 0u);
    EXPECT_EQ(open_buffers().size(), 28u);
}

TEST_F(BufferSet, StopClosesEveryHandleOnce) {
    start_as("wirepath");
    fib_dbg_ringlog_term();
    const auto all = plat::testing::ring_buffers();
    ASSERT_EQ(all.size(), 28u);
    // Once each, although a handle stands in four rows and, for evt_err and pkt_drops, under two
    // types.
    for (const RingBuffer &b : all) {
        EXPECT_EQ(b.closes, 1) << b.path;
    }
    for (unsigned t = 0; t < FIB_DLT_COUNT; ++t) {
        EXPECT_EQ(fib_ringlog_bufs_array[0][t], nullptr);
    }
}

TEST_F(BufferSet, Routing) {
    start_as("wirepath");
    auto count = [](unsigned p, unsigned t) { return buffer_view(fib_ringlog_bufs_array[p][t]).written; };
    const ringlog_tp_t table_point = FIB_RINGLOG_TP(1, 2, 1, 0);
    fib_ringlog_wrapper(nullptr, table_point, 0, uint64_t{5});
    EXPECT_EQ(count(0, 2), 1u);
    fib_ringlog_wrapper(nullptr, table_point | (1ull << 25), 0, uint64_t{5});  // rare
    EXPECT_EQ(count(0, 32), 1u);
    EXPECT_EQ(count(0, 2), 1u);
    ringlog_st *own = fib_ringlog_bufs_array[0][15];                       // fast
    fib_ringlog_wrapper(own, table_point | (1ull << 25), 0, uint64_t{5});  // explicit wins over rare
    EXPECT_EQ(count(0, 15), 1u);
    fib_ringlog_wrapper(nullptr, FIB_RINGLOG_TP(1, 9, 1, 0), 0, uint64_t{5});  // no buffer: dropped
    fib_ringlog_wrapper(nullptr, table_point, 4, uint64_t{5});                 // no such row: dropped

    fib_dbg_ringlog_retry_start();
    fib_dbg_ringlog_retry_cnt(9);
    fib_ringlog_wrapper(nullptr, table_point, 1, uint64_t{5});
    EXPECT_EQ(count(1, 35), 1u);
    fib_dbg_ringlog_retry_cnt(10);
    // A retry pass overrides even the explicit buffer, so the count of own stays at 1 below.
    fib_ringlog_wrapper(own, table_point, 1, uint64_t{5});
    EXPECT_EQ(count(1, 36), 1u);
    EXPECT_EQ(count(0, 15), 1u);
    fib_dbg_ringlog_retry_end();
    fib_ringlog_wrapper(nullptr, table_point, 1, uint64_t{5});
    // Two, because the rows share one buffer: the first point of this test, traced under protocol
    // 0, is counted here as well.
    EXPECT_EQ(count(1, 2), 2u);
}

TEST_F(BufferSet, TypesBeyondTheTableAreDropped) {
    start_as("wirepath");
    // Sums over all buffers, because an index past the last column could land in another row's
    // slot and write to a valid buffer there.
    auto total = [] {
        size_t n = 0;
        for (const RingBuffer &b : plat::testing::ring_buffers()) {
            n += b.written;
        }
        return n;
    };
    const size_t before = total();
    // 41 is the first type past the table, 63 the largest the 6-bit field can hold.
    for (unsigned type : {41u, 42u, 63u}) {
        for (unsigned protocol = 0; protocol < 4; ++protocol) {
            fib_ringlog_wrapper(nullptr, FIB_RINGLOG_TP(1, type, 1, 0), protocol, uint64_t{5});
        }
    }
    EXPECT_EQ(total(), before);
    // The rare bit chooses a column of its own: such a point is still written.
    fib_ringlog_wrapper(nullptr, FIB_RINGLOG_TP(1, 63, 1, 0) | (1ull << 25), 0, uint64_t{5});
    EXPECT_EQ(buffer_view(fib_ringlog_bufs_array[0][32]).written, 1u);
}

TEST_F(BufferSet, ReportsAreFollowedByTheirTrace) {
    start_as("wirepath");
    char path[] = "fwdcore/format/fib_fmt_pl.cc";
    fib_fmt_buffer_overflow(path, 321, 2, 9);
    const RingRecord r = buffer_view(fib_ringlog_bufs_array[3][22]).records.back();
    EXPECT_TRUE(r.formatted);
    // 0x58000000 >> 26 is type 22; above it stand the count of 3 and the mask 0x5 for the two
    // strings. The wrapper adds protocol 3 in bits 23-24.
    EXPECT_EQ(r.entry.tp, 0x53358000000ull | (3ull << 23));
    EXPECT_EQ(r.strings[0], "fmt pl");
    EXPECT_EQ(r.entry.data[1], 321u);
    EXPECT_EQ(r.strings[2], "Buffer overflow - advance %zu, space remaining %zu");
}

TEST(BufferPaths, Table) {
    struct Case {
        uint32_t protocol, id;
        const char *path;
    };
    // No start is needed, since the path comes from constant tables alone. Buffers 1, 2 and 15 are
    // split by protocol; 17 is not, so even protocol 9 gives common there, while on buffer 1 it
    // leaves the segment empty.
    const Case cases[] = {
        {0, 1, "fib/IPv4/evt_err"},   {1, 2, "fib/IPv6/tbl"},       {2, 15, "fib/MPLS/lisp"},
        {3, 1, "fib/common/evt_err"}, {0, 17, "fib/common/assert"}, {9, 17, "fib/common/assert"},
        {9, 1, "fib//evt_err"},
    };
    for (const Case &c : cases) {
        char buf[64];
        EXPECT_EQ(fib_dbg_ringlog_get_buffer_path(c.protocol, c.id, buf, sizeof buf), std::strlen(c.path));
        EXPECT_STREQ(buf, c.path);
    }
    // Seven characters and the terminator fill the 8 bytes; a result equal to the size tells the
    // caller that the path was cut.
    char small[8];
    EXPECT_EQ(fib_dbg_ringlog_get_buffer_path(3, 1, small, sizeof small), sizeof small);
    EXPECT_STREQ(small, "fib/com");
    EXPECT_EQ(fib_dbg_ringlog_buffer_id_from_dlt_type(22), 17u);
    EXPECT_EQ(fib_dbg_ringlog_buffer_id_from_dlt_type(41), 0u);
    EXPECT_TRUE(fib_dbg_ringlog_debug_only(9));
    EXPECT_FALSE(fib_dbg_ringlog_debug_only(0));
}

}  // namespace
