/*
 * Tests the exported vocabulary functions through a table built from the same definitions as the
 * functions themselves. One test walks that table and checks every type against its declared
 * values. The others pin exact texts for a few chosen types: illegal values, lists of bits,
 * cutting to a length and early stops of a walk. Illegal texts share a buffer within a group, so
 * the tests compare such a text before they ask for the next, except where the sharing itself is
 * tested.
 */
#define FIB_VOCAB_GENERATORS  // the function lists of fib_vocab.h are used below
#include "fib_vocab.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The enumerators must be spelt as in the definitions, because the table pastes the word from
// there after Kind::.
enum class Kind { ENUM, MASK, BITNUM };

// The exported functions of one type; null where its kind does not have them.
struct Fns {
    int (*iter)(fib_vocab_iter_cb, void *) = nullptr;
    bool (*valid)(uint32_t) = nullptr;
    const char *(*str)(uint32_t) = nullptr;
    const char *(*str_short)(uint32_t) = nullptr;
    // The arguments are buffer, length without the terminator, mask, separator and the text for an
    // empty mask. The forms for all bits add the marks for set and clear.
    size_t (*list)(char *, uint32_t, uint32_t, const char *, const char *) = nullptr;
    size_t (*list_all)(char *, uint32_t, uint32_t, const char *, const char *, const char *,
                       const char *) = nullptr;
    size_t (*list_short)(char *, uint32_t, uint32_t, const char *, const char *) = nullptr;
    size_t (*list_short_all)(char *, uint32_t, uint32_t, const char *, const char *, const char *,
                             const char *) = nullptr;
    uint32_t (*count)(uint32_t) = nullptr;
};

struct Val {
    // For MASK and BITNUM types this is the bit number, not the bit itself.
    uint32_t v;
    const char *long_name;
    const char *short_name;
};

struct TypeInfo {
    const char *name;
    int group;
    Kind kind;
    int width;
    Fns fns;
    std::vector<Val> values;
};

// These expand to designated initialisers, which must follow the order of the members. Moving a
// member of Fns, or an entry in a function list, has to be done on both sides.
#define TFN_ITER(T) .iter = T##_iterate_over_all_values,
#define TFN_VALID(T) .valid = T##_is_valid,
#define TFN_STR(T) .str = T##_get_string,
#define TFN_STR_SHORT(T) .str_short = T##_get_string_short,
#define TFN_LIST(T) .list = T##_bitmask_snprint_string,
#define TFN_LIST_ALL(T) .list_all = T##_bitmask_snprint_string_all,
#define TFN_LIST_SHORT(T) .list_short = T##_bitmask_snprint_string_short,
#define TFN_LIST_SHORT_ALL(T) .list_short_all = T##_bitmask_snprint_string_short_all,
#define TFN_COUNT(T) .count = T##_bitmask_get_count,

// Built on the first call and kept for the whole run, so references to its entries stay valid
// between tests.
const std::vector<TypeInfo> &all_types() {
    static const std::vector<TypeInfo> types = {
#define VOCAB_GROUP(g)
#define VOCAB_TYPE(T, g, kind, width, names) \
    {#T, g, Kind::kind, width, Fns{VOCAB_FNS_##kind##_##names(TFN, T)}, {
#define VOCAB_VAL(v, l, s) {v, l, s},
#define VOCAB_END(T) \
    }                \
    }                \
    ,
#include "fib_vocab.def"
#undef VOCAB_GROUP
#undef VOCAB_TYPE
#undef VOCAB_VAL
#undef VOCAB_END
    };
    return types;
}

int collect(uint32_t v, void *ctx) {
    static_cast<std::vector<uint32_t> *>(ctx)->push_back(v);
    // Zero keeps the walk going to the last value.
    return 0;
}

// Accepts both forms, the long "illegal-9" and the short "?9?".
bool is_illegal(const char *s) { return std::strncmp(s, "illegal-", 8) == 0 || s[0] == '?'; }

TEST(Vocabulary, EveryTypeVisitsValidatesAndNamesItsDeclaredValues) {
    // An empty or badly cut table would let the loop below pass without checking anything.
    ASSERT_GE(all_types().size(), 150u);
    for (const TypeInfo &t : all_types()) {
        SCOPED_TRACE(t.name);
        std::vector<uint32_t> visited;
        EXPECT_EQ(t.fns.iter(collect, &visited), 0);
        // Fatal on a mismatch, because both lists are read with the same index below.
        ASSERT_EQ(visited.size(), t.values.size());
        uint32_t all_bits = 0;
        for (size_t i = 0; i < visited.size(); ++i) {
            const uint32_t expected = t.kind == Kind::MASK ? 1u << t.values[i].v : t.values[i].v;
            EXPECT_EQ(visited[i], expected);
            if (i > 0) {
                // Strictly rising order is what the range check and the direct index of the engine
                // rely on.
                EXPECT_GT(visited[i], visited[i - 1]);
            }
            EXPECT_TRUE(t.fns.valid(visited[i]));
            // Not every type has both long and short names; a null pointer means there is no such
            // function to check.
            if (t.fns.str != nullptr) {
                EXPECT_STREQ(t.fns.str(visited[i]), t.values[i].long_name);
            }
            if (t.fns.str_short != nullptr) {
                EXPECT_STREQ(t.fns.str_short(visited[i]), t.values[i].short_name);
            }
            // Builds the word with every declared bit set. A MASK value is already a bit, a BITNUM
            // value has to be shifted, and enumerations add nothing.
            all_bits |= t.kind == Kind::ENUM ? 0 : (t.kind == Kind::MASK ? visited[i] : 1u << visited[i]);
        }
        if (t.fns.count != nullptr) {
            EXPECT_EQ(t.fns.count(all_bits), t.values.size());
        }
        // Just outside the declared values.
        if (t.kind == Kind::ENUM && t.values.back().v + 1 <= (t.width == 8 ? 0xffu : 0xffffffffu)) {
            // An 8-bit type that ends at 0xff does not get here, as 0x100 would be cut to 0 and
            // read as another value.
            EXPECT_FALSE(t.fns.valid(t.values.back().v + 1));
            if (t.fns.str != nullptr) {
                EXPECT_TRUE(is_illegal(t.fns.str(t.values.back().v + 1)));
            }
        }
        if (t.kind != Kind::ENUM) {
            const uint32_t above = t.values.back().v + 1;
            // After bit 31 there is no higher bit and a shift by 32 would be undefined, so 0
            // stands for nothing to test. A bit number here is at least 1 and is always tested.
            const uint32_t above_value = t.kind == Kind::MASK ? (above < 32 ? 1u << above : 0) : above;
            if (above_value != 0) {
                EXPECT_FALSE(t.fns.valid(above_value));
            }
        }
    }
}

TEST(Vocabulary, ExamplesOfTheFamily) {
    // 8-bit enumerations look at the low byte only.
    EXPECT_STREQ(fib_mgr_thread_id_t_get_string(29), "illegal-29");
    // The low byte of 0x121 is 0x21, so value 33 is looked up.
    EXPECT_STREQ(fib_mgr_thread_id_t_get_string(0x121), "fib_frr");
    // The same argument shows as -1 in a 32-bit enumeration and as 255 in the 8-bit one below.
    EXPECT_STREQ(fib_route_source_type_get_string(0xffffffffu), "illegal--1");
    EXPECT_STREQ(fib_path_type_t_get_string(0xffffffffu), "illegal-255");
    EXPECT_STREQ(fib_path_type_t_get_string_short(0xffffffffu), "?255?");

    // 3 has two bits set, and 8 is one bit above the three declared ones; both are illegal as
    // single values.
    EXPECT_STREQ(fib_encap_id_key_adj_attr_get_string(3), "illegal-0x00000003");
    EXPECT_STREQ(fib_encap_id_key_adj_attr_get_string(8), "illegal-0x00000008");
    EXPECT_STREQ(fib_encap_id_key_adj_attr_get_string(0), "");
    EXPECT_FALSE(fib_encap_id_key_adj_attr_is_valid(0));
    EXPECT_STREQ(fib_path_info_flags_get_string(0x10000), "illegal-0x10000");  // 16-bit mask
    EXPECT_STREQ(fib_path_info_flags_get_string_short(0x3), "?0x0003?");

    // 5000 lies in a gap between declared values. It passes the range check but has no name, so
    // the text is empty rather than illegal.
    EXPECT_TRUE(fib_conn_event_t_is_valid(5000));
    EXPECT_STREQ(fib_conn_event_t_get_string(5000), "");
    EXPECT_STREQ(fib_conn_event_t_get_string(8192), "error");
    EXPECT_FALSE(fib_conn_event_t_is_valid(16385));

    EXPECT_STREQ(fib_path_type_flags_t_get_string(9), "illegal-9");  // bit numbers 0..8
    EXPECT_FALSE(fib_path_type_flags_t_is_valid(9));
    EXPECT_TRUE(fib_path_type_flags_t_is_valid(0x108));  // the bit number is 8 bits wide

    // Nine bits are set, but the type is 8 bits wide and the ninth is cut off.
    EXPECT_EQ(fib_flags_ext_t_bitmask_get_count(0x1ff), 8u);
    // Bit 31 counts here although the list of set bits leaves it out.
    EXPECT_EQ(fib_encap_id_key_adj_attr_bitmask_get_count(0x80000001u), 2u);
}

TEST(Vocabulary, IllegalTextsShareTheGroupBuffer) {
    // fib_route_source_type and fib_encap_id_consumer_t are both in the second group.
    const char *first = fib_route_source_type_get_string(99);
    const char *second = fib_encap_id_consumer_t_get_string(77);
    // The pointers are equal, so the text for 99 is gone and both now read 77.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "illegal-77");
    EXPECT_NE(fib_idb_ext_id_t_get_string(9), first);  // another group, another buffer
}

TEST(Vocabulary, ListOfSetBits) {
    struct Case {
        uint32_t length;
        uint32_t mask;
        const char *text;
    };
    // The full list "proto,ip-addr,dst-mac" has 21 characters. Length 22 leaves it whole, while
    // length 21 is reached exactly and so loses its last three characters to the dots.
    const Case cases[] = {
        {40, 0x5, "proto,dst-mac"},
        {40, 0x9, "proto,illegal-0x00000008"},
        {40, 0, "none"},
        {2, 0, "no"},  // the empty text is cut, with no "..."
        {10, 0x7, "proto,i..."},
        {22, 0x7, "proto,ip-addr,dst-mac"},
        {21, 0x7, "proto,ip-addr,dst-..."},  // reached the length: "..." even though nothing was cut
        {20, 0x7, "proto,ip-addr,dst..."},
        {0, 1, ""},
        {2, 1, ".."},
        {40, 0x80000003u, "proto,ip-addr"},  // bit 31 is never printed
        {6, 0x3, "pro..."},
    };
    for (const Case &c : cases) {
        char buf[64];
        // The fill makes a write past the end visible in the check of the byte after the
        // terminator's place.
        std::memset(buf, '#', sizeof buf);
        const size_t n = fib_encap_id_key_adj_attr_bitmask_snprint_string(buf, c.length, c.mask, ",", "none");
        EXPECT_STREQ(buf, c.text) << c.length << " " << c.mask;
        EXPECT_EQ(n, std::strlen(c.text));
        EXPECT_EQ(buf[c.length + 1], '#');  // nothing beyond length + 1 bytes
    }
}

TEST(Vocabulary, ListSkipsEmptyNamesAndUsesShortNames) {
    // fib_idb_flag_change_reason_t is an enumeration; use a mask type with an empty name instead:
    // find one from the table so the test does not depend on which bit it is.
    for (const TypeInfo &t : all_types()) {
        if (t.kind != Kind::MASK || t.fns.list == nullptr) {
            continue;
        }
        for (size_t i = 0; i < t.values.size(); ++i) {
            // Wants a value with an empty name in a type that has at least one more value to pair
            // it with.
            if (t.values[i].long_name[0] != '\0' || t.values.size() < 2) {
                continue;
            }
            // The first entry that is not the empty one: index 0, or 1 when the empty one is
            // itself at 0.
            const size_t other = i == 0 ? 1 : 0;
            const uint32_t mask = (1u << t.values[i].v) | (1u << t.values[other].v);
            char buf[128];
            t.fns.list(buf, sizeof buf - 1, mask, "|", "none");
            EXPECT_STREQ(buf, t.values[other].long_name) << t.name;  // no separator for the empty one
            // One type is enough; the skip below is reached only when the whole table has no such
            // value.
            return;
        }
    }
    GTEST_SKIP() << "no mask type with an empty name";
}

TEST(Vocabulary, ListOfAllBits) {
    char buf[64];
    // Only ip-addr is set. Its mark begins with '^' and goes in front, while the clear mark
    // follows the other two names.
    EXPECT_EQ(fib_encap_id_key_adj_attr_bitmask_snprint_string_all(buf, 63, 0x2, ",", "none", "^+", "-"),
              std::strlen("proto-,+ip-addr,dst-mac-"));
    EXPECT_STREQ(buf, "proto-,+ip-addr,dst-mac-");
    // A zero mask gives the empty text alone, not a list with every bit marked clear.
    fib_encap_id_key_adj_attr_bitmask_snprint_string_all(buf, 63, 0, ",", "none", "^+", "-");
    EXPECT_STREQ(buf, "none");
    // The mask is not zero, so the list is printed, but its one bit is undeclared and no name gets
    // the "(on)" mark.
    fib_encap_id_key_adj_attr_bitmask_snprint_string_all(buf, 63, 0x8, ",", "none", "(on)", "");
    EXPECT_STREQ(buf, "proto,ip-addr,dst-mac");  // undeclared bits are never listed
    // The first 8 characters are "+proto,i", and the last three of them become the dots.
    fib_encap_id_key_adj_attr_bitmask_snprint_string_all(buf, 8, 0x1, ",", "none", "^+", "-");
    EXPECT_STREQ(buf, "+prot...");
    EXPECT_EQ(std::strlen(buf), 8u);
    // Only the start is compared, since the clear bits that follow depend on the table.
    fib_path_info_flags_bitmask_snprint_string_short_all(buf, 63, 0x1, " ", "", "*", "");
    EXPECT_EQ(std::string(buf).find(std::string(fib_path_info_flags_get_string_short(1)) + "*"), 0u);
}

TEST(Vocabulary, BitNumberListPrintsBitNumbers) {
    char buf[128];
    const std::string bit0 = fib_path_type_flags_t_get_string(0);
    const std::string bit2 = fib_path_type_flags_t_get_string(2);
    // 0x5 has bits 0 and 2 set. The mask is a word of bits even though the name functions of this
    // type take bit numbers.
    fib_path_type_flags_t_bitmask_snprint_string(buf, sizeof buf - 1, 0x5, ",", "");
    EXPECT_EQ(std::string(buf), bit0 + "," + bit2);
    // Bit 12 lies past the last declared bit, 8, and is shown by its number rather than as a hex
    // mask.
    fib_path_type_flags_t_bitmask_snprint_string(buf, sizeof buf - 1, 1u << 12, ",", "");
    EXPECT_STREQ(buf, "illegal-12");
    std::vector<uint32_t> visited;
    fib_path_type_flags_t_iterate_over_all_values(collect, &visited);
    // The walk gives bit numbers, so it runs from 0 to 8 and not from 1 to 256.
    EXPECT_EQ(visited.front(), 0u);
    EXPECT_EQ(visited.back(), 8u);
}

TEST(Vocabulary, IterationStopsAtTheFirstNonzeroResult) {
    struct Ctx {
        int calls = 0;
    } ctx;
    const int r = fib_route_source_type_iterate_over_all_values(
        [](uint32_t v, void *c) -> int {
            ++static_cast<Ctx *>(c)->calls;
            // Values 0, 1 and 2 return zero and the walk goes on; value 3 is the fourth call and
            // ends it.
            return v == 3 ? 42 : 0;
        },
        &ctx);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(ctx.calls, 4);
    // Without a callback there is no walk, and the result is 0.
    EXPECT_EQ(fib_route_source_type_iterate_over_all_values(nullptr, nullptr), 0);
}

TEST(Vocabulary, NhidWalkReasonGivesItsDeleteReason) {
    // The loop below indexes the array with walk reasons 0 to 3, so its size is fixed at compile
    // time.
    static_assert(sizeof fib_nhid_mark_or_sweep_reason_to_delete_reason == 4);
    const char *const deletes[] = {"invalid", "RIB sweep", "VTN table delete", "VTN interface unbind"};
    uint32_t walks = 0;
    // The comma expression counts the visit and then returns 0, as returning the count would stop
    // the walk after the first value.
    fib_nhid_mark_or_sweep_reason_t_iterate_over_all_values(
        [](uint32_t, void *n) -> int { return ++*static_cast<uint32_t *>(n), 0; }, &walks);
    ASSERT_EQ(walks, 4u);  // one entry per walk reason
    for (uint32_t walk = 0; walk < 4; ++walk) {
        const uint8_t del = fib_nhid_mark_or_sweep_reason_to_delete_reason[walk];
        EXPECT_TRUE(fib_nhid_delete_reason_t_is_valid(del)) << walk;
        // Compares by text, so renumbering the delete reasons without changing the array is caught
        // here.
        EXPECT_STREQ(fib_nhid_delete_reason_t_get_string(del), deletes[walk]) << walk;
    }
}

}  // namespace
