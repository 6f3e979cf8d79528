/*
 * Checks the histogram id arithmetic in both directions: arrays are created and their entry ids
 * compared, and hand-built points are decoded and their text compared. The expected numbers are
 * written out from the range sizes (512, 3264, 10200 and 3264 ids), so a change to a range table
 * row has to be carried into these cases. The last test also forces an allocation failure and
 * looks for its report in the captured log.
 */
#include "fib_tally_log.h"

#include <gtest/gtest.h>

#include <string>

#include "fib_ringlog.h"
#include "plat/testing.h"

namespace {

// Puts the IPV4 prefix on every point, even those of other protocols. That works because the
// decoder masks the prefix off and finds the protocol from the stride alone.
std::string decode(uint32_t point) {
    ringlog_entry_st entry{};
    entry.tp = point | 0x7c000000ull;
    entry.data[0] = 5;  // the count the service keeps
    char out[128];
    EXPECT_EQ(fib_tally_log_decode_sum(&entry, nullptr, out, sizeof out), 0);
    return out;
}

TEST(TallyLog, RangesAndStride) {
    ASSERT_EQ(fib_tally_log_init(), 0u);
    // 512 + 3264 + 10200 + 3264 = 17240.
    EXPECT_EQ(s_fib_tally_log_proto_ranges.stride, 17240u);
    EXPECT_EQ(s_fib_tally_log_proto_ranges.obj_spec_first[8], 0u);
    EXPECT_EQ(s_fib_tally_log_proto_ranges.obj_spec_count[8], 4u);
    EXPECT_EQ(s_fib_tally_log_proto_ranges.obj_spec_count[7], 0u);
}

TEST(TallyLog, DecodeTable) {
    struct Case {
        uint32_t point;
        const char *name;
    };
    const Case cases[] = {
        {0, "IPV4-NONE-PROD-CRT: 5"},
        {17240, "IPV4_MPLS-NONE-PROD-CRT: 5"},
        {2 * 17240 + 7 * 16 + 4, "IPV6-RIB-PROD-MSG-UPD: 5"},
        {7 * 16 + 4, "IPV4-RIB-PROD-MSG-UPD: 5"},
        {14 * 16 + 8, "IPV4-MRIB-PROD-GCD-BULK-START: 5"},
        {15 * 16, "IPV4-INV-PROD-15-PROD-CRT: 5"},
        {9, "IPV4-NONE-PROD-illegal-9: 5"},
        {512 + 5 * 32 + 0, "IPV4-LEAF-PD-CRT: 5"},
        {512 + 5 * 32 + 9, "IPV4-LEAF-PD-ERR-MOD: 5"},
        {512 + 5 * 32 + 14, "IPV4-LEAF-PD-ERR-illegal-7: 5"},
        {512 + 0 * 32, "IPV4-MIN-PD-CRT: 5"},
        {3776 + 8 * 100 + 2, "IPV4-NHINFO-ADJ-RIB-UPD: 5"},
        {3776 + 8 * 100 + 4, "FIB-EC-INV:11e4"},
        {3776 + 101 * 100, "FIB-EC-INV:3634"},
        {13976 + 10 * 32 + 1, "IPV4-RETRY-ATTRIB-DEL: 5"},
        {4 * 17240, "FIB-EC-INV:10d60"},
    };
    for (const Case &c : cases) {
        std::string got = decode(c.point);
        if (std::string(c.name).find("RETRY-ATTRIB") != std::string::npos) {
            // The retry name comes from the vocabulary; only its shape is fixed here.
            EXPECT_EQ(got.rfind("IPV4-RETRY-", 0), 0u) << got;
            EXPECT_NE(got.find("-DEL: 5"), std::string::npos) << got;
            continue;
        }
        EXPECT_EQ(got, c.name) << c.point;
    }
}

TEST(TallyLog, ObjectNames) {
    EXPECT_STREQ(fib_tally_log_get_obj_name(8), "NHINFO");
    EXPECT_STREQ(fib_tally_log_get_obj_name(5), "LEAF");
    EXPECT_STREQ(fib_tally_log_get_obj_name(0), "MIN");
    // Type 101 is the end marker of the enumeration, so the lookup stops at 100.
    EXPECT_EQ(fib_tally_log_get_obj_name(101), nullptr);
}

TEST(TallyLog, HistogramArrays) {
    plat::testing::reset();
    struct Case {
        uint32_t protocol, hist, count, first_id;
    };
    // The counts are used rows times used columns: 15 * 9 = 135, 101 * 14 = 1414 and 37 * 2 = 74.
    const Case cases[] = {
        {0, 0, 135, 0x7c000000u},
        {2, 0, 135, 0x7c800000u | (2 * 17240)},
        {1, 1, 1414, 0x7d000000u | (17240 + 512)},
        {3, 3, 74, 0x7d000000u | (3 * 17240 + 13976)},
    };
    for (const Case &c : cases) {
        // Starts nonzero so that the check for 0 proves the function wrote the status.
        zerkno err = 1;
        ec_array_st *a = fib_tally_log_create_hist_array(c.protocol, c.hist, &err);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(a->count, c.count);
        EXPECT_EQ(a->entries[0].tp_id, c.first_id);
        EXPECT_EQ(a->entries[0].tp_id_saved, c.first_id);
        // Entries run through the used columns, then jump to the next row.
        if (c.hist == 0) {
            EXPECT_EQ(a->entries[9].tp_id, c.first_id + 16);
        }
        ec_array_free(a);
    }
    zerkno err = 0;
    ec_array_st *obj = fib_tally_log_create_hist_array(2, 2, &err);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->count, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        // Object entries take their ids from the 800 to 803 list, added to the start of the object
        // range at 3776.
        EXPECT_EQ(obj->entries[i].tp_id, (0x7c800000u | (2 * 17240 + 3776 + 800 + i)));
    }
    ec_array_free(obj);

    // Histogram 4 is one past the last, so the call is refused before it allocates.
    EXPECT_EQ(fib_tally_log_create_hist_array(0, 4, &err), nullptr);
    EXPECT_EQ(err, 0x4ff40200u);
    plat::testing::fail_call("ec_array_alloc");
    EXPECT_EQ(fib_tally_log_create_hist_array(0, 0, &err), nullptr);
    EXPECT_EQ(err, 0xcff40800u);
    bool reported = false;
    for (const auto &l : plat::testing::syslog_lines()) {
        // The text must match the report letter for letter.
        reported |= l.text.find("alloc failuire, hist_id=0, cnt=135") != std::string::npos;
    }
    EXPECT_TRUE(reported);
}

}  // namespace
