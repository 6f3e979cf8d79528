/*
 * Exercises the HAL's small services in one process, with the platform calls replaced by testing
 * doubles that record log lines, sleeps and library calls and can be told to fail. HalBase tests
 * start with no global context, and those that need one install a local structure. HalWindow adds
 * a shared-memory window holding a header and a context but installs no context, so the handle
 * lookup has to go through the window. Expected numbers in the table tests follow from the layout:
 * one top entry, 256 buckets, then 128 elements per bucket.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fwdhalbase.h"
#include "plat/testing.h"
#include "plat/testing_fwdaccess.h"
#include "plat/testing_shm.h"
#include "plat/testing_sleep.h"

namespace {

using plat::testing::debug_lines;

// The event must match exactly and the text as a substring, so varying parts such as error strings
// can be left out.
bool has_line(const std::string &event, const std::string &text) {
    for (const auto &l : debug_lines()) {
        if (l.event_name == event && l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class HalBase : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        // The retry loops would otherwise really wait; with instant sleeps the requested time is
        // just counted, and the count starts from zero for each test.
        plat::testing::set_sleep_instant(true);
        plat::testing::reset_sleeps();
        fwdhalbase_init_global_ctx(nullptr);
    }
    // Tests install contexts that live on their own stack, so the pointer must be gone before the
    // next test runs.
    void TearDown() override { fwdhalbase_init_global_ctx(nullptr); }
};

TEST_F(HalBase, InterfaceTypes) {
    const uint32_t refused[] = {0, 16, 17, 23, 27, 36, 37, 85, 97, 98};
    for (uint32_t t : refused) {
        EXPECT_EQ(fib_hal_valid_iftype(t), 22u) << t;
    }
    // Mostly the neighbours of refused values, such as 15 and 18 around 16..17 and 96 and 99
    // around 97..98, plus the largest number.
    for (uint32_t t : {1u, 15u, 18u, 38u, 96u, 99u, 0xFFFFFFFFu}) {
        EXPECT_EQ(fib_hal_valid_iftype(t), 0u) << t;
    }
}

TEST_F(HalBase, ObjectInListMatchesHalTypesToTheirFibTypes) {
    struct Case {
        std::vector<uint32_t> list;
        uint32_t type;
        int found;
        uint32_t position;
    };
    const Case cases[] = {
        {{5, 8, 0}, 104, 1, 2},  {{5, 8, 0}, 110, 1, 1}, {{5, 8, 0}, 5, 1, 1},   {{6, 0}, 120, 1, 1},
        {{18, 6, 0}, 109, 1, 1}, {{3, 2, 0}, 112, 1, 2}, {{9, 3, 0}, 113, 1, 2}, {{7, 9, 0}, 115, 1, 2},
        {{6, 0}, 109, 0, 0},     {{8, 0, 5}, 110, 0, 0}, {{0}, 5, 0, 0},         {{107, 0}, 107, 1, 1},
        {{8, 0}, 107, 0, 0},
    };
    // The rows cover a match through the FIB type (104 in {5, 8, 0} is found as 8, position 2), a
    // match by the number itself (107 in {107, 0}), and an entry behind the closing 0, which must
    // not be found (110 in {8, 0, 5}). A miss leaves pos at 0.
    for (const Case &c : cases) {
        uint32_t pos = 0;
        EXPECT_EQ(fib_hal_object_in_list(c.list.data(), c.type, &pos), c.found) << c.type;
        EXPECT_EQ(pos, c.position) << c.type;
    }
    // No terminator: the walk stops after 153 entries.
    std::vector<uint32_t> full(200, 77);
    // The vector has 200 entries, so index 160 is readable but lies past the limit; finding the 5
    // would mean that the walk ran too far.
    full[160] = 5;
    EXPECT_EQ(fib_hal_object_in_list(full.data(), 5, nullptr), 0);
    EXPECT_EQ(fib_hal_object_in_list(nullptr, 5, nullptr), 0);
}

TEST_F(HalBase, BufferIndexAddressing) {
    std::vector<uint16_t> table(FIB_HAL_BUF_IDX_ENTRIES);
    for (size_t i = 0; i < table.size(); ++i) {
        // Each entry holds its own position, so a lookup returns the entry number directly. The
        // largest, 33024, fits in 16 bits.
        table[i] = static_cast<uint16_t>(i);
    }
    struct Case {
        int32_t level, bucket, index;
        uint32_t want;
    };
    const Case cases[] = {
        {0, -1, -1, 0},          {0, 3, -1, 4},           {0, 3, 5, 646},           {0, 0, 0, 257},
        {0, 255, 127, 33024},    {0, 255, -1, 256},       {1, 0, 0, 0xFFFFFFFF},    {0, -1, 0, 0xFFFFFFFF},
        {0, 256, 0, 0xFFFFFFFF}, {0, 0, 128, 0xFFFFFFFF}, {-1, -1, -1, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.level << "," << c.bucket << "," << c.index);
        EXPECT_EQ(fib_hal_get_buf_idx(c.level, c.bucket, c.index, table.data()), c.want);
        // Saving comes after reading because it overwrites the entry. The accepted rows address
        // six different entries, so one row does not disturb another.
        const zerkno rc = fib_hal_save_buf_idx(c.level, c.bucket, c.index, table.data(), 0xBEEF);
        EXPECT_EQ(rc, c.want == 0xFFFFFFFF ? 22u : 0u);
        if (c.want != 0xFFFFFFFF) {
            EXPECT_EQ(table[c.want], 0xBEEF);
        }
    }
    EXPECT_EQ(fib_hal_get_buf_idx(0, 0, 0, nullptr), 0xFFFFFFFFu);
}

// An NRLWLDI element with its counts: level-3 buckets at 65, second-level counts from 66, third
// counts from 130 (the REC_SHLDI form has them at 609, 610 and 674).
struct LdiCounts {
    // Large enough for both forms: the highest byte the numbering can read in the REC_SHLDI form
    // is 674 + 127 = 801.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(2680);
    size_t base;
    // The REC_SHLDI form has the same layout 609 - 65 = 544 bytes further on, so the setters add
    // one shift and stay the same for both.
    explicit LdiCounts(bool rec) : base(rec ? 609 - 65 : 0) {}
    void buckets(uint8_t n) { bytes[base + 65] = n; }
    void second(size_t i, uint8_t m) { bytes[base + 66 + i] = m; }
    void third(size_t i, uint8_t m) { bytes[base + 130 + i] = m; }
};

TEST_F(HalBase, BufferIndexNumbering) {
    for (bool rec : {false, true}) {
        SCOPED_TRACE(rec ? "REC_SHLDI" : "NRLWLDI");
        LdiCounts o(rec);
        o.buckets(2);
        o.second(0, 1);  // bucket 0: 2 elements
        o.third(0, 1);   // bucket 1: one pair after them
        o.second(1, 0);  // taken as 1
        o.third(1, 0);
        // The filler shows that the function clears the table itself; the checks for 0 below would
        // otherwise read 0x5555.
        std::vector<uint16_t> table(FIB_HAL_BUF_IDX_ENTRIES, 0x5555);
        const zerkno rc =
            rec ? fib_hal_init_buf_idx(FIB_HAL_OBJECT_REC_SHLDI, nullptr, o.bytes.data(), table.data())
                : fib_hal_init_buf_idx(FIB_HAL_OBJECT_NRLWLDI, o.bytes.data(), nullptr, table.data());
        ASSERT_EQ(rc, 0u);
        auto at = [&](int32_t b, int32_t i) { return fib_hal_get_buf_idx(0, b, i, table.data()); };
        EXPECT_EQ(at(-1, -1), 0u);
        EXPECT_EQ(at(0, -1), 1u);
        EXPECT_EQ(at(0, 0), 2u);
        EXPECT_EQ(at(0, 1), 3u);
        EXPECT_EQ(at(1, -1), 4u);
        // The odd bucket's elements start at index 2, after the two of bucket 0, which is also why
        // index 0 of bucket 1 is unused and reads 0 below.
        EXPECT_EQ(at(1, 2), 5u);
        EXPECT_EQ(at(1, 3), 6u);
        EXPECT_EQ(at(1, 0), 0u);
        // Bucket 0 with two elements and bucket 1 with two took the numbers 1 to 6, so the next
        // pair starts at 7. Its second count of 0 works as 1 and gives elements 8 and 9.
        EXPECT_EQ(at(2, -1), 7u);
        EXPECT_EQ(at(2, 0), 8u);
        EXPECT_EQ(at(2, 1), 9u);
        EXPECT_EQ(at(3, -1), 10u);
        // Two counts describe buckets 0 to 3, so bucket 4 has no number.
        EXPECT_EQ(at(4, -1), 0u);
    }
}

TEST_F(HalBase, BufferIndexRefusals) {
    auto all_zero = [](const std::vector<uint16_t> &t) {
        for (uint16_t v : t) {
            if (v != 0) {
                return false;
            }
        }
        return true;
    };
    std::vector<uint16_t> table(FIB_HAL_BUF_IDX_ENTRIES, 0x5555);
    LdiCounts o(false);
    // One more than the 128 pairs that fill the 256 buckets.
    o.buckets(129);
    EXPECT_EQ(fib_hal_init_buf_idx(FIB_HAL_OBJECT_NRLWLDI, o.bytes.data(), nullptr, table.data()), 22u);
    EXPECT_TRUE(all_zero(table));
    EXPECT_TRUE(has_line("halerrors", "lvl_3_nbkts 129, higher than supported"));
    o.buckets(3);
    // The bad count is in the third pair, after two pairs have been stored, so an all-zero table
    // proves that the partial numbering was taken back.
    o.second(2, 65);
    EXPECT_EQ(fib_hal_init_buf_idx(FIB_HAL_OBJECT_NRLWLDI, o.bytes.data(), nullptr, table.data()), 22u);
    EXPECT_TRUE(all_zero(table));
    // The largest counts the layout allows (the third counts of buckets 0..63 are the second
    // counts of buckets 64..127, so at most 64) keep every number below 0x10000.
    o.buckets(128);
    for (size_t i = 0; i < 128; ++i) {
        o.second(i, 64);
    }
    for (size_t i = 64; i < 128; ++i) {
        o.third(i, 255);
    }
    EXPECT_EQ(fib_hal_init_buf_idx(FIB_HAL_OBJECT_NRLWLDI, o.bytes.data(), nullptr, table.data()), 0u);
    // Each of the first 64 pairs takes 1 + 128 + 1 + 128 = 258 numbers, and each later one 1 + 128
    // + 1 + 510 = 640. Bucket 255 is the odd bucket of the last pair, 129 after that pair's start:
    // 1 + 16512 + 40320 + 129 = 56962.
    EXPECT_EQ(fib_hal_get_buf_idx(0, 255, -1, table.data()), 1u + 64 * 258 + 63 * 640 + 129);
    // Other types: a zeroed table.
    std::fill(table.begin(), table.end(), 0x5555);
    EXPECT_EQ(fib_hal_init_buf_idx(FIB_HAL_OBJECT_SHLDI, o.bytes.data(), o.bytes.data(), table.data()), 0u);
    EXPECT_TRUE(all_zero(table));
    // Without its counts the type is refused, whereas the type above succeeds because it needs
    // none.
    EXPECT_EQ(fib_hal_init_buf_idx(FIB_HAL_OBJECT_NRLWLDI, nullptr, nullptr, table.data()), 22u);
    EXPECT_EQ(fib_hal_init_buf_idx(FIB_HAL_OBJECT_NRLWLDI, o.bytes.data(), nullptr, nullptr), 22u);
}

// Builds the layout the print function expects: a malloc block with a prefix in front of data,
// where total counts the bytes after the prefix.
struct ShowBuffer {
    fib_hal_shbuf_st h{};
    explicit ShowBuffer(uint64_t total) {
        h.magic_head = FIB_HAL_SHBUF_MAGIC_HEAD;
        h.magic_tail = FIB_HAL_SHBUF_MAGIC_TAIL;
        h.data = static_cast<char *>(std::malloc(FIB_HAL_SHBUF_PREFIX + total)) + FIB_HAL_SHBUF_PREFIX;
        h.total = total;
    }
    // Goes by the current h.data, not a saved pointer, because growing the buffer may have moved
    // the block.
    ~ShowBuffer() { std::free(h.data - FIB_HAL_SHBUF_PREFIX); }
};

TEST_F(HalBase, ShowBufferAppendsTexts) {
    ShowBuffer b(64);
    zerkno code = 99;
    fib_hal_print_to_shbuf(&b.h, "hello", 100, &code);
    EXPECT_EQ(code, 0u);
    // Five characters and the NUL. Later texts add their length alone, since the NUL is counted
    // once: 6 + 3 = 9.
    EXPECT_EQ(b.h.written, 6u);
    fib_hal_print_to_shbuf(&b.h, "abc", 100, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(b.h.written, 9u);
    EXPECT_STREQ(b.h.data, "helloabc");
    // Refusals leave the buffer as it was.
    fib_hal_print_to_shbuf(&b.h, "toolong", 7, &code);
    // "toolong" has seven characters, so no NUL is found within the limit of 7 and the text counts
    // as unterminated.
    EXPECT_EQ(code, 22u);
    fib_hal_print_to_shbuf(nullptr, "x", 10, &code);
    EXPECT_EQ(code, 22u);
    EXPECT_TRUE(has_line("halerrors", "shbuf_handle or databuf is NULL"));
    // With no place for the code the call has nothing to report; that it also wrote nothing is
    // seen in the length check below.
    fib_hal_print_to_shbuf(&b.h, "x", 10, nullptr);
    b.h.magic_tail = 0;
    fib_hal_print_to_shbuf(&b.h, "x", 10, &code);
    EXPECT_EQ(code, 22u);
    // Restored so that the handle is valid again; the damaged mark must not have changed the text
    // or the length.
    b.h.magic_tail = FIB_HAL_SHBUF_MAGIC_TAIL;
    EXPECT_EQ(b.h.written, 9u);
    EXPECT_STREQ(b.h.data, "helloabc");
}

TEST_F(HalBase, ShowBufferGrowsByOneHundredThousandBytes) {
    ShowBuffer b(1000);
    std::string expect;
    const std::string line(99, 'x');
    zerkno code = 0;
    for (int i = 0; i < 1500; ++i) {
        // The number in front makes each line distinct, so a piece lost or repeated while growing
        // would show in the final comparison.
        const std::string text = std::to_string(i) + line + "\n";
        fib_hal_print_to_shbuf(&b.h, text.c_str(), 4096, &code);
        ASSERT_EQ(code, 0u) << i;
        expect += text;
    }
    EXPECT_EQ(b.h.written, expect.size() + 1);
    // The 1500 texts come to 1010 + 9180 + 92700 + 52000 = 154890 characters, which the first 1000
    // bytes and one growth cannot hold, so the buffer grows twice.
    EXPECT_EQ(b.h.total, 1000u + 2 * FIB_HAL_SHBUF_GROWTH);
    EXPECT_EQ(std::string(b.h.data), expect);
    EXPECT_TRUE(has_line("halevents", "before reallocing:"));
    EXPECT_TRUE(has_line("halevents", "aft reallocing:"));
    // A text longer than one growth does not fit even after it.
    const std::string huge(FIB_HAL_SHBUF_GROWTH * 3, 'y');
    const uint64_t written = b.h.written;
    // max_len leaves room for the NUL, so the text passes the length check and fails for lack of
    // space, with 12 and not 22.
    fib_hal_print_to_shbuf(&b.h, huge.c_str(), huge.size() + 1, &code);
    EXPECT_EQ(code, 12u);
    EXPECT_EQ(b.h.written, written);
}

TEST_F(HalBase, ContextGettersAndCapabilities) {
    fwdhalbase_global_ctx_st ctx{};
    fwdhalbase_init_global_ctx(&ctx);
    EXPECT_EQ(fib_hal_get_cfg_hash_fields(), 0);
    const auto logs = plat::testing::syslog_lines();
    // ASSERT, because the lines below index into the list. The single entry also shows that one
    // read logs once.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].priority, 3);
    EXPECT_EQ(logs[0].text, "fib_hal_get_cfg_hash_fields:lba_cfg not initialized");
    // The bytes differ from each other, so a getter that read the wrong field would be noticed.
    // None of the four getters returns the leading 9.
    const fib_hal_lba_cfg_st cfg = {9, 1, 2, 3, 4};
    ctx.lba_cfg = &cfg;
    EXPECT_EQ(fib_hal_get_cfg_hash_fields(), 1);
    EXPECT_EQ(fib_hal_get_cfg_hash_fields_l4_gtp(), 2);
    EXPECT_EQ(fib_hal_get_cfg_hash_fields_ipv6_flow_label_control(), 3);
    EXPECT_EQ(fib_hal_get_cfg_hash_fields_mpls_entropy_label_control(), 4);

    // Every byte 0xFF makes each id 0xFFFFFFFF, the value for "not set". Protocol 1 alone then
    // gets a real id, and protocol 0 reports 9.
    std::memset(ctx.pagebay_id, 0xFF, sizeof ctx.pagebay_id);
    ctx.pagebay_id[1] = 6;
    zerkno code = 0;
    EXPECT_EQ(fib_hal_shm_get_pagebay_id(1, &code), 6u);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(fib_hal_shm_get_pagebay_id(0, &code), 0xFFFFFFFFu);
    EXPECT_EQ(code, 9u);
    // Protocols run from 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(fib_hal_shm_get_pagebay_id(4, &code), 0xFFFFFFFFu);
    EXPECT_EQ(code, 22u);
    EXPECT_EQ(fib_hal_shm_get_pagebay_id(1, nullptr), 0xFFFFFFFFu);

    EXPECT_EQ(fib_hal_get_nh_compr_lkup_fn(), nullptr);
    ctx.nh_compr_lkup = nh_compr_lib_compress_nh;
    ctx.nh_uncompr_lkup = nh_compr_lib_uncompress_nh;
    ctx.nh_compr_del = nh_compr_lib_delete_nh;
    EXPECT_EQ(fib_hal_get_nh_compr_lkup_fn(), &nh_compr_lib_compress_nh);
    EXPECT_EQ(fib_hal_get_nh_uncompr_lkup_fn(), &nh_compr_lib_uncompress_nh);
    EXPECT_EQ(fib_hal_get_nh_compr_del_fn(), &nh_compr_lib_delete_nh);
    ctx.nhcompr_lib_hdl = &ctx;
    // An installed context answers directly, so no window is needed in this test.
    EXPECT_EQ(fib_hal_get_nhcompr_lib_hdl(), &ctx);

    struct Cap {
        void (*set)(uint32_t);
        uint32_t (*get)();
        uint32_t *flag;
    };
    const Cap caps[] = {
        {fib_hal_engine_cap_update, fib_hal_engine_cfg_hash_fields_supported,
         &engine_supports_cfg_hash_fields},
        {fib_hal_engine_hash_l4_gtp_cap_update, fib_hal_engine_hash_l4_gtp_supported,
         &engine_hash_fields_l4_gtp_supported},
        {fib_hal_engine_hash_ipv6_flow_label_control_cap_update,
         fib_hal_engine_ipv6_flow_label_control_hash_supported,
         &engine_hash_fields_ipv6_flow_label_control_supported},
        {fib_hal_engine_hash_mpls_entropy_label_control_cap_update,
         fib_hal_engine_mpls_entropy_label_control_hash_supported,
         &engine_hash_fields_mpls_entropy_label_control_supported},
    };
    for (const Cap &c : caps) {
        c.set(1);
        // Reads the exported word itself, to show that the setter and the variable belong together
        // and not just the setter and the getter.
        EXPECT_EQ(*c.flag, 1u);
        EXPECT_EQ(c.get(), 1u);
        c.set(0);
        EXPECT_EQ(c.get(), 0u);
    }
    // Without a context this getter returns null and does not end the process, unlike those in the
    // next test.
    fwdhalbase_init_global_ctx(nullptr);
    EXPECT_EQ(fib_hal_get_nh_compr_lkup_fn(), nullptr);
}

TEST_F(HalBase, MissingContextOrAttributeBufferEndsTheProcess) {
    // The statement runs in a child process, so the test goes on after the assertion ends it.
    // SetUp left the context null, which is what makes it fail.
    EXPECT_DEATH(fib_hal_get_cfg_hash_fields(), "assertion failed: ctx");
    zerkno code = 0;
    EXPECT_DEATH(fib_hal_shm_get_pagebay_id(0, &code), "assertion failed: ctx");
    EXPECT_DEATH(fib_hal_get_current_thread_from_attr_buf(nullptr), "assertion failed: attr_buf");
    fib_hal_attr_t attr{};
    attr.thread = FIB_HAL_THREAD_IPV6;
    EXPECT_EQ(fib_hal_get_current_thread_from_attr_buf(&attr), 3u);
}

TEST_F(HalBase, NoticesGoToTheAccessorLibrary) {
    EXPECT_EQ(fib_hal_catastrophic_recovery(), 0u);
    EXPECT_EQ(fib_hal_notify_oor(1, 7, 1), 0u);
    char cfg[8];
    EXPECT_EQ(fib_hal_access_get_platf_gbl_cfg(cfg, sizeof cfg), 0u);
    int marker = 0;
    plat::testing::fwdaccess_set_platform_info(19, &marker);
    EXPECT_EQ(fib_hal_shm_get_nh_compr_handle(1), &marker);
    // Any flag but 1 returns null without asking the library, so this call is missing from the
    // four counted below.
    EXPECT_EQ(fib_hal_shm_get_nh_compr_handle(0), nullptr);
    const auto calls = plat::testing::fwdaccess_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].function, "fib_notify_reprogram");
    EXPECT_EQ(calls[0].args, (std::vector<uint64_t>{23, 1}));
    EXPECT_EQ(calls[1].function, "fib_notify_oor");
    EXPECT_EQ(calls[1].args, (std::vector<uint64_t>{1, 7, 1}));
    EXPECT_EQ(calls[2].function, "fib_access_get_platf_gbl_cfg");
    EXPECT_EQ(calls[3].args, (std::vector<uint64_t>{19}));
    plat::testing::fail_call("fib_notify_reprogram", 1, 0x1234);
    // The library's error code comes back to the caller unchanged.
    EXPECT_EQ(fib_hal_catastrophic_recovery(), 0x1234u);
}

// Plays the process that owns the window: it opens it, allocates a context inside and stores the
// pointer in the header. The global context stays null, which sends fib_hal_get_nhcompr_lib_hdl to
// the window.
class HalWindow : public HalBase {
protected:
    void SetUp() override {
        HalBase::SetUp();
        ASSERT_EQ(window_.status(), 0u);
        uint64_t base = 0;
        uint64_t size = 0;
        ASSERT_EQ(pagebay_platform_info(FIB_HAL_SHM_WINDOW, &base, &size), 0u);
        void *header = nullptr;
        ASSERT_EQ(pagebay_open(FIB_HAL_SHM_WINDOW, base, size, 0, 8, &header, &id_), 0u);
        header_ = static_cast<fib_hal_shm_header_st *>(header);
        ctx_ =
            static_cast<fwdhalbase_global_ctx_st *>(fib_hal_shm_alloc(id_, sizeof(fwdhalbase_global_ctx_st)));
        ASSERT_NE(ctx_, nullptr);
        ctx_->nhcompr_lib_hdl = reinterpret_cast<void *>(0x1234);
        header_->g_context = ctx_;
        // Clears what the setup itself recorded, so a test can require an empty log.
        plat::testing::reset();
    }
    void TearDown() override {
        // Closes the fixture's own attachment while the window still exists; window_ is destroyed
        // after TearDown.
        pagebay_close(id_, 0);
        HalBase::TearDown();
    }
    plat::testing::ShmWindow window_{FIB_HAL_SHM_WINDOW, std::size_t{1} << 20, 4096};
    uint32_t id_ = 0;
    fib_hal_shm_header_st *header_ = nullptr;
    fwdhalbase_global_ctx_st *ctx_ = nullptr;
};

TEST_F(HalWindow, HandleFromTheWindowHeaderIsNotCachedWithoutTheEngine) {
    EXPECT_EQ(fib_hal_get_nhcompr_lib_hdl(), reinterpret_cast<void *>(0x1234));
    EXPECT_EQ(plat::testing::sleep_calls(), 0u);
    ctx_->nhcompr_lib_hdl = reinterpret_cast<void *>(0x5678);
    // The second call returns the changed handle, so the first result was not kept.
    EXPECT_EQ(fib_hal_get_nhcompr_lib_hdl(), reinterpret_cast<void *>(0x5678));
    EXPECT_TRUE(debug_lines().empty());
}

TEST_F(HalWindow, HandleSearchRetriesThroughTheSleepService) {
    struct Case {
        const char *service;
        int failures;
        void *want;
        // Seconds of sleep expected. Two failed queries cost 2 + 2 and then the wait of 10; five
        // failures cost four pauses, because none follows the last try. A failed open adds no long
        // wait.
        uint64_t slept_s;
        const char *line;
    };
    const Case cases[] = {
        {"pagebay_platform_info", 2, reinterpret_cast<void *>(0x1234), 2 + 2 + 10,
         "failed to get FIB pagebay platform inforc="},
        {"pagebay_platform_info", 5, nullptr, 4 * 2, "failed to get FIB pagebay platform inforc="},
        {"pagebay_open", 1, reinterpret_cast<void *>(0x1234), 2, "failed to open FIB Shared Memoryrc="},
        {"pagebay_open", 5, nullptr, 4 * 2, "failed to open FIB Shared Memoryrc="},
        {"pagebay_close", 1, nullptr, 0, "Failed to close shm window with id"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.service << " x" << c.failures);
        plat::testing::reset();
        plat::testing::reset_sleeps();
        // Queues as many failures as the row asks for; the calls after them succeed again.
        for (int i = 0; i < c.failures; ++i) {
            plat::testing::fail_call(c.service, 1, 0x41d6f000u);
        }
        EXPECT_EQ(fib_hal_get_nhcompr_lib_hdl(), c.want);
        EXPECT_EQ(plat::testing::slept_usec(), c.slept_s * 1000000);
        EXPECT_TRUE(has_line("halerrors", c.line));
        // The long wait is announced when the query failed at first and then succeeded, so the row
        // with five failed queries must not show it.
        EXPECT_EQ(
            has_line("halevents", "Waiting 10 seconds before opening pagebay since reprogramming is sensed"),
            std::string(c.service) == "pagebay_platform_info" && c.want != nullptr);
    }
    pagebay_close(id_, 0);  // the attachment whose close was made to fail
}

TEST_F(HalWindow, ContextOutsideTheWindowIsNotRead) {
    // Null, an address unrelated to the window, and one 1 MiB less 8 bytes past the header, where
    // a whole context no longer fits. All three must be refused before the context is read.
    for (void *bad : {static_cast<void *>(nullptr), reinterpret_cast<void *>(0x1000),
                      static_cast<void *>(reinterpret_cast<char *>(header_) + (std::size_t{1} << 20) - 8)}) {
        header_->g_context = static_cast<fwdhalbase_global_ctx_st *>(bad);
        plat::testing::reset();
        EXPECT_EQ(fib_hal_get_nhcompr_lib_hdl(), nullptr);
        EXPECT_TRUE(has_line("halerrors", "ua_p->g_context is NULL"));
    }
}

TEST_F(HalWindow, PoolsAndBlocksAreZeroed) {
    void *b = fib_hal_shm_alloc(id_, 100);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::vector<char>(static_cast<char *>(b), static_cast<char *>(b) + 100),
              std::vector<char>(100, 0));
    EXPECT_EQ(fib_hal_shm_free(b), 0u);
    plat::testing::fail_call("pagebay_malloc");
    EXPECT_EQ(fib_hal_shm_alloc(id_, 100), nullptr);
    uint64_t pool = 0, again = 0;
    ASSERT_EQ(fib_hal_shm_pool_create(id_, "halpool", 48, 16, &pool), 0u);
    ASSERT_EQ(fib_hal_shm_pool_create(id_, "halpool", 48, 16, &again), 0u);
    // The second create finds the pool by its name and returns the same id instead of making
    // another.
    EXPECT_EQ(again, pool);
    EXPECT_EQ(fib_hal_shm_pool_create(id_, nullptr, 48, 16, &again), 22u);
    EXPECT_EQ(fib_hal_shm_pool_create(id_, "x", 48, 16, nullptr), 22u);
    auto *item = static_cast<unsigned char *>(fib_hal_shm_pool_alloc(id_, pool, 48));
    ASSERT_NE(item, nullptr);
    for (int i = 0; i < 48; ++i) {
        EXPECT_EQ(item[i], 0);
    }
    // A pool id of 0 was not handed out here; the failed allocation must come back as null and not
    // be cleared.
    EXPECT_EQ(fib_hal_shm_pool_alloc(id_, 0, 48), nullptr);
}

}  // namespace
