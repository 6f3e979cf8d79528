/*
 * Tests a codec that turns a C record into a self-describing byte string and back, driven by a
 * schema string and tables of sizes and offsets. One sample record, its descriptor and two helpers
 * feed all four tests: exact bytes, round trip, refused encodes and refused decodes. Buffers from
 * bag_encode are released with free, while strings placed in a decoded record are released through
 * bag_decoded_free. The fixture calls the platform's test reset before each test, since one of
 * them injects a failure.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/bag.h"
#include "plat/testing.h"
#include "plat/testing_bag.h"

namespace {

struct Pair {
    uint64_t a, b;
};
struct Small {
    uint32_t flag;   // b
    uint32_t count;  // D %h
    uint64_t total;  // P H
    // 8s: at most 8 characters; null is allowed and differs from an empty string
    const char *label;
    // 2A($2): encoded with a count in front
    Pair pairs[2];
    // $2.: embedded, so its fields follow without a count
    Pair one;
};

// One offset per schema field, in schema order; the whole array takes a single entry.
constexpr uint64_t kSmallOffsets[] = {offsetof(Small, flag),  offsetof(Small, count), offsetof(Small, total),
                                      offsetof(Small, label), offsetof(Small, pairs), offsetof(Small, one)};
constexpr uint64_t kPairOffsets[] = {0, 8};
// The entry for the record comes first and the one for $2 after it; the 1 and 2 that lead them are
// checked against the schema.
const bag_field_info_st kSmallInfo[] = {{1, sizeof(Small), kSmallOffsets}, {2, sizeof(Pair), kPairOffsets}};
const bag_desc_st kSmall = {1, "small", 0, 3, "lib.dll", kSmallInfo, "", "$1=bD%hPH8s2A($2)$2.;$2=HH;"};

// Keeps the label pointer without copying, so the string must outlive the record.
Small filled(const char *label) {
    Small s{};
    s.flag = 7;  // any non-zero value is true
    // Every byte differs here and in total, so a swapped byte order would show.
    s.count = 0x01020304;
    s.total = 0x1112131415161718;
    s.label = label;
    s.pairs[0] = {1, 2};
    s.pairs[1] = {3, 4};
    s.one = {5, 6};
    return s;
}

// Copies the encoding into a vector and frees the buffer, so callers own nothing raw.
std::vector<uint8_t> encode(const Small &s, const bag_desc_st *desc = &kSmall) {
    char *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(bag_encode(&buf, &len, &s, desc), 0u);
    std::vector<uint8_t> out(buf, buf + len);
    std::free(buf);
    return out;
}

class BagCodec : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
};

TEST_F(BagCodec, EncodingIsTheDocumentedForm) {
    const std::vector<uint8_t> got = encode(filled("ab"));
    std::vector<uint8_t> want = {'b', 'a', 'g', '1', 0, 0, 0, 0, 5, 0, 's', 'm', 'a', 'l', 'l'};
    const std::string schema = kSmall.schema;
    want.push_back(static_cast<uint8_t>(schema.size()));
    want.push_back(0);
    want.insert(want.end(), schema.begin(), schema.end());
    // Appends the low n bytes of v, lowest first: le(2, 4) gives 2, 0, 0, 0.
    auto le = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            want.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    le(1, 1);  // the boolean, as 0 or 1
    le(0x01020304, 4);
    le(0x1112131415161718, 8);
    // String length in two bytes, then the characters without a terminator.
    le(2, 2);
    want.push_back('a');
    want.push_back('b');
    le(2, 4);  // array count, then the elements
    for (uint64_t v : {1, 2, 3, 4, 5, 6}) {
        le(v, 8);
    }
    // The length at offset 4 counts the whole encoding, header included. It stays below 256 here,
    // so the other three bytes remain zero.
    want[4] = static_cast<uint8_t>(want.size());
    EXPECT_EQ(got, want);
}

TEST_F(BagCodec, DecodeGivesTheRecordBackWithItsStrings) {
    for (const char *label : {"", "12345678", static_cast<const char *>(nullptr)}) {
        Small in = filled(label);
        const std::vector<uint8_t> bytes = encode(in);
        Small out;
        // Junk in the output makes a field that decoding failed to write stand out.
        std::memset(&out, 0xa5, sizeof out);
        ASSERT_EQ(plat::testing::bag_decode(bytes.data(), bytes.size(), &kSmall, &out, sizeof out), 0u);
        // 7 went in, but a boolean travels as 0 or 1.
        EXPECT_EQ(out.flag, 1u);
        if (label == nullptr) {
            EXPECT_EQ(out.label, nullptr);
        } else {
            ASSERT_NE(out.label, nullptr);
            EXPECT_STREQ(out.label, label);
        }
        EXPECT_EQ(out.count, in.count);
        EXPECT_EQ(out.total, in.total);
        // Pair is two 64-bit integers with no padding, so comparing raw bytes is sound.
        EXPECT_EQ(std::memcmp(out.pairs, in.pairs, sizeof in.pairs), 0);
        EXPECT_EQ(out.one.b, 6u);
        plat::testing::bag_decoded_free(&out, &kSmall);
        EXPECT_EQ(out.label, nullptr);
    }
}

TEST_F(BagCodec, EncodeRefusals) {
    const Small s = filled("123456789");  // one character over the bound
    char *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(bag_encode(&buf, &len, &s, &kSmall), uint32_t{EMSGSIZE});
    EXPECT_EQ(buf, nullptr);

    const Small ok = filled("x");
    // The last offset is 8 before the end, but a Pair needs 16 bytes.
    const uint64_t past_end[] = {0, 4, 8, 16, 24, sizeof(Small) - 8};  // `one` out of the record
    // 9 + 8 = 17, one byte past the 16-byte pair.
    const uint64_t bad_pair[] = {0, 9};
    const bag_field_info_st wrong_count[] = {{2, sizeof(Small), kSmallOffsets}, {2, 16, kPairOffsets}};
    const bag_field_info_st wrong_number[] = {{1, sizeof(Small), kSmallOffsets}, {3, 16, kPairOffsets}};
    const bag_field_info_st off_end[] = {{1, sizeof(Small), past_end}, {2, 16, kPairOffsets}};
    const bag_field_info_st pair_off_end[] = {{1, sizeof(Small), kSmallOffsets}, {2, 16, bad_pair}};
    struct Case {
        const char *what;
        const char *schema;
        const bag_field_info_st *info;
    };
    const Case cases[] = {
        {"unknown type", "$1=bD%hPX8s2A($2)$2.;$2=HH;", kSmallInfo},
        {"unknown attribute", "$1=bD%qPH8s2A($2)$2.;$2=HH;", kSmallInfo},
        {"nested type undefined", "$1=bD%hPH8s2A($3)$3.;$2=HH;", kSmallInfo},
        {"unterminated", "$1=bD%hPH8s2A($2)$2.;$2=HH", kSmallInfo},
        {"nested count", kSmall.schema, wrong_count},
        {"nested number", kSmall.schema, wrong_number},
        {"field past the record", kSmall.schema, off_end},
        {"nested field past its record", kSmall.schema, pair_off_end},
        {"no field information", kSmall.schema, nullptr},
        {"no schema", nullptr, kSmallInfo},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bag_desc_st desc = {1, "small", 0, 3, "lib.dll", c.info, "", c.schema};
        EXPECT_EQ(bag_encode(&buf, &len, &ok, &desc), uint32_t{EINVAL});
    }
    EXPECT_EQ(bag_encode(&buf, &len, nullptr, &kSmall), uint32_t{EINVAL});
    EXPECT_EQ(bag_encode(nullptr, &len, &ok, &kSmall), uint32_t{EINVAL});
    // Makes the next bag_encode return 0x77; the successful call further down relies on the
    // failure not lasting.
    plat::testing::fail_call("bag_encode", 1, 0x77);
    EXPECT_EQ(bag_encode(&buf, &len, &ok, &kSmall), 0x77u);
    // Still null after every refusal above, so none of them handed out a buffer.
    EXPECT_EQ(buf, nullptr);

    // A buffer handed in again is reused for the next encoding.
    ASSERT_EQ(bag_encode(&buf, &len, &ok, &kSmall), 0u);
    const Small longer = filled("12345678");
    ASSERT_EQ(bag_encode(&buf, &len, &longer, &kSmall), 0u);
    Small out{};
    ASSERT_EQ(plat::testing::bag_decode(buf, len, &kSmall, &out, sizeof out), 0u);
    EXPECT_STREQ(out.label, "12345678");
    plat::testing::bag_decoded_free(&out, &kSmall);
    std::free(buf);
}

// Bytes from elsewhere: every cut, a byte too many, other bags and damaged values are refused,
// and whatever was allocated on the way is released (ASan).
TEST_F(BagCodec, DecodeRefusesWhatIsNotThisBag) {
    const std::vector<uint8_t> good = encode(filled("abc"));
    Small out{};
    // Starts at zero, so empty input is covered too. Below 8 bytes the length field itself is
    // incomplete and is left alone.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        if (n >= 8) {
            cut[4] = static_cast<uint8_t>(n);  // a length that agrees: the cut shows inside
        }
        EXPECT_EQ(plat::testing::bag_decode(cut.data(), cut.size(), &kSmall, &out, sizeof out),
                  uint32_t{EBADMSG})
            << n;
        EXPECT_EQ(out.label, nullptr);
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // The length agrees again, so only the surplus byte after the last value can cause the
    // refusal.
    longer[4] = static_cast<uint8_t>(longer.size());
    EXPECT_EQ(plat::testing::bag_decode(longer.data(), longer.size(), &kSmall, &out, sizeof out),
              uint32_t{EBADMSG});

    // Offset of the first value: magic, total length, name length, name, schema length, schema.
    // The boolean, count and total take 1 + 4 + 8 = 13 bytes, so the string length sits at values
    // + 13. Its characters start two bytes later, and after the three of "abc" comes the array
    // count.
    const size_t values = 4 + 4 + 2 + 5 + 2 + std::strlen(kSmall.schema);
    struct Patch {
        const char *what;
        size_t at;
        uint8_t byte;
    };
    const Patch patches[] = {
        {"magic", 0, 'B'},
        {"name", 10, 'S'},
        {"schema", 17, '2'},
        {"boolean above 1", values, 2},
        {"string over its bound", values + 13, 9},
        {"NUL inside a string", values + 13 + 2 + 1, 0},
        {"array count", values + 13 + 2 + 3, 3},
    };
    for (const Patch &p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<uint8_t> bad = good;
        ASSERT_LT(p.at, bad.size());
        bad[p.at] = p.byte;
        EXPECT_EQ(plat::testing::bag_decode(bad.data(), bad.size(), &kSmall, &out, sizeof out),
                  uint32_t{EBADMSG});
        EXPECT_EQ(out.label, nullptr);
    }

    // Same schema and layout, so the name alone must cause the refusal.
    const bag_desc_st other = {1, "other", 0, 3, "lib.dll", kSmallInfo, "", kSmall.schema};
    EXPECT_EQ(plat::testing::bag_decode(good.data(), good.size(), &other, &out, sizeof out),
              uint32_t{EBADMSG});
    // A record size that disagrees with the descriptor is the caller's error, hence EINVAL and not
    // EBADMSG.
    EXPECT_EQ(plat::testing::bag_decode(good.data(), good.size(), &kSmall, &out, sizeof out - 1),
              uint32_t{EINVAL});
    ASSERT_EQ(plat::testing::bag_decode(good.data(), good.size(), &kSmall, &out, sizeof out), 0u);
    EXPECT_STREQ(out.label, "abc");
    plat::testing::bag_decoded_free(&out, &kSmall);
}

}  // namespace
