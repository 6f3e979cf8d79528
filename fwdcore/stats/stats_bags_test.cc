// The fourteen statistics bags: both schemas of every descriptor read by the bag library and
// held against the records (layout by the alignment rule, sizes, field information), a filled
// record of each through encode and decode, and the registration batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fib_stats_bags.h"
#include "plat/bag.h"
#include "plat/testing.h"
#include "plat/testing_bag.h"
#include "plat/testing_sysctl.h"

namespace {

using plat::testing::BagDef;
using plat::testing::BagField;
using plat::testing::BagType;

// One row per bag with everything the tests expect of its descriptor. The rows drive both the
// schema test and the registration test, and they must stay sorted by bag number without gaps,
// because row_of turns a number into an index and the registration test takes the expected order
// from here.
struct Row {
    const bag_desc_st *(*getfn)();
    const bag_desc_st *data;
    const char *name;
    // One-based position of the row: bag 5 sits at index 4. Nested definitions are looked up
    // through it, so a row in the wrong place would compare a nested type with another bag's
    // record.
    uint32_t number;
    size_t size;
    // The expected short schema: the bag's own definition first, then the nested definitions it
    // needs in ascending number. For bag 8 that gives $8, $5, $7.
    const char *compact;
};

// clang-format off
const Row kBags[] = {
    {fib_statistics_bag_exceptions_bag_getfn, &fib_statistics_bag_exceptions_bag, "fib_statistics_bag_exceptions", 1,
     sizeof(fib_statistics_bag_exceptions), "$1=HHHHHHHHHHHHHHH;"},
    {fib_statistics_bag_drops_bag_getfn, &fib_statistics_bag_drops_bag, "fib_statistics_bag_drops", 2,
     sizeof(fib_statistics_bag_drops), "$2=HHPHHHHHHHHHHHPHHHHHHHHHHHHHH;"},
    {fib_statistics_bag_traffic_bag_getfn, &fib_statistics_bag_traffic_bag, "fib_statistics_bag_traffic", 3,
     sizeof(fib_statistics_bag_traffic),
     "$3=HHHHHHHHHHHHHHHHHHHHb20sDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDHHHH;"},
    {fib_statistics_bag_mpls_lsp_bag_getfn, &fib_statistics_bag_mpls_lsp_bag, "fib_statistics_bag_mpls_lsp", 4,
     sizeof(fib_statistics_bag_mpls_lsp), "$4=DD256A(H)256A(H)256A(H)256A(H)256A(H)HH;"},
    {fib_statistics_bag_counter_bag_getfn, &fib_statistics_bag_counter_bag, "fib_statistics_bag_counter", 5,
     sizeof(fib_statistics_bag_counter), "$5=HH;"},
    {fib_statistics_bag_bgppa_bag_getfn, &fib_statistics_bag_bgppa_bag, "fib_statistics_bag_bgppa", 6,
     sizeof(fib_statistics_bag_bgppa), "$6=64A($5);$5=HH;"},
    {fib_statistics_bag_bgp_pa_direction_bag_getfn, &fib_statistics_bag_bgp_pa_direction_bag,
     "fib_statistics_bag_bgp_pa_direction", 7, sizeof(fib_statistics_bag_bgp_pa_direction),
     "$7=64A($5)64A($5);$5=HH;"},
    {fib_statistics_bag_bgp_pa_bag_getfn, &fib_statistics_bag_bgp_pa_bag, "fib_statistics_bag_bgp_pa", 8,
     sizeof(fib_statistics_bag_bgp_pa), "$8=Dbbbbbbb$7.$7.;$5=HH;$7=64A($5)64A($5);"},
    {fib_statistics_bag_bgp_pa_single_bag_getfn, &fib_statistics_bag_bgp_pa_single_bag,
     "fib_statistics_bag_bgp_pa_single", 9, sizeof(fib_statistics_bag_bgp_pa_single), "$9=HHHH;"},
    {fib_statistics_bag_rpf_bag_getfn, &fib_statistics_bag_rpf_bag, "fib_statistics_bag_rpf", 10,
     sizeof(fib_statistics_bag_rpf), "$10=bbHD%h;"},
    {fib_statistics_bag_extended_rpf_bag_getfn, &fib_statistics_bag_extended_rpf_bag,
     "fib_statistics_bag_extended_rpf", 11, sizeof(fib_statistics_bag_extended_rpf), "$11=$10.bH;$10=bbHD%h;"},
    {fib_statistics_bag_ext_path_bag_getfn, &fib_statistics_bag_ext_path_bag, "fib_statistics_bag_ext_path", 12,
     sizeof(fib_statistics_bag_ext_path), "$12=H3A($5)2A($5);$5=HH;"},
    {fib_statistics_bag_ext_inprot_bag_getfn, &fib_statistics_bag_ext_inprot_bag, "fib_statistics_bag_ext_inprot",
     13, sizeof(fib_statistics_bag_ext_inprot), "$13=D256A($12)$5.bb;$5=HH;$12=H3A($5)2A($5);"},
    {fib_statistics_bag_ext_bag_getfn, &fib_statistics_bag_ext_bag, "fib_statistics_bag_ext", 14,
     sizeof(fib_statistics_bag_ext), "$14=3A($13);$5=HH;$12=H3A($5)2A($5);$13=D256A($12)$5.bb;"},
};
// clang-format on

const Row &row_of(uint32_t number) { return kBags[number - 1]; }

// Compares kind, number and, recursively, the element type of an array. The dot is left out on
// purpose: the compact schema writes it after a directly nested record and the long one does not,
// so including it would make equal types differ.
bool same_type(const BagType &a, const BagType &b) {
    return a.kind == b.kind && a.n == b.n && a.elem.size() == b.elem.size() &&
           (a.elem.empty() || same_type(a.elem[0], b.elem[0]));
}

// Size and alignment of a type by the layout rule (every field aligned to its own size, records
// to their widest field, record sizes a multiple of 8), computed from the schema alone.
struct RuleLayout {
    // Definitions by bag number, held as pointers into the caller's vector. That vector must
    // outlive this object and must not grow while it is in use.
    std::map<uint32_t, const BagDef *> defs;

    // An array aligns like its element and a nested record like its widest field. For $10=bbHD%h
    // the field alignments are 4, 4, 8 and 4, so the record aligns to 8.
    uint64_t align(const BagType &t) const {
        switch (t.kind) {
            case 'D':
            case 'b':
                return 4;
            case 'A':
                return align(t.elem[0]);
            case '$': {
                uint64_t a = 1;
                // The at() lookup throws when a nested number has no definition, so an incomplete
                // schema ends the test instead of yielding a wrong layout.
                for (const BagField &f : defs.at(t.n)->fields) {
                    a = std::max(a, align(f.type));
                }
                return a;
            }
            // Counters and strings both take 8 bytes; a string field holds a pointer, not its
            // characters.
            default:
                return 8;
        }
    }
    uint64_t size(const BagType &t) const {
        switch (t.kind) {
            case 'D':
            case 'b':
                return 4;
            case 'A':
                // Elements are packed without extra padding. That keeps each one aligned, since a
                // record's size is already rounded to 8: 64A($5) is 64 * 16 = 1024 bytes.
                return t.n * size(t.elem[0]);
            case '$': {
                // The offsets inside a nested record are of no use here, but record() wants
                // somewhere to put them; just the returned size counts.
                std::vector<uint64_t> unused;
                return record(*defs.at(t.n), &unused);
            }
            default:
                return 8;
        }
    }
    // Offsets of a definition's fields and its size.
    uint64_t record(const BagDef &def, std::vector<uint64_t> *offsets) const {
        uint64_t off = 0;
        for (const BagField &f : def.fields) {
            const uint64_t a = align(f.type);
            // Rounds up to the next multiple of the alignment. In $13 the leading D ends at 4 and
            // the array of $12 aligns to 8, so (4 + 7) / 8 * 8 places it at 8.
            off = (off + a - 1) / a * a;
            offsets->push_back(off);
            off += size(f.type);
        }
        // The tail is padded as well. In $10 the fields land at 0, 4, 8 and 16 and end at 20,
        // which makes the record 24 bytes.
        return (off + 7) / 8 * 8;
    }
};

// Fills every value of a record through its parsed schema and field information: counters and
// u32 values from a running pattern, booleans alternating, strings pointing at `text`.
struct Filler {
    const std::vector<BagDef> &defs;
    // Runs parallel to defs: info[k] holds the offsets of defs[k]. The two must come from the same
    // descriptor.
    const bag_field_info_st *info;
    const char *text;
    // A fixed start value makes the pattern the same on every run, so a mismatch can be
    // reproduced.
    uint64_t next = 0x0102030405060708ull;
    // Counts arrays and nested records as well as plain values. Its lowest bit supplies the
    // booleans, so two adjacent boolean fields get different values.
    uint32_t values = 0;

    void type(const BagType &t, uint8_t *p) {
        ++values;
        // A linear congruential step; the unsigned multiplication wraps modulo 2^64, which is well
        // defined.
        next = next * 6364136223846793005ull + 1442695040888963407ull;
        switch (t.kind) {
            case 'H':
                std::memcpy(p, &next, 8);
                break;
            case 'D': {
                // Takes the upper half, because the low bits of such a generator repeat after
                // short periods.
                const auto v = static_cast<uint32_t>(next >> 32);
                std::memcpy(p, &v, 4);
                break;
            }
            case 'b': {
                const uint32_t v = values & 1;
                std::memcpy(p, &v, 4);
                break;
            }
            case 's':
                // Stores the pointer itself, so the text must stay alive until the record has been
                // encoded.
                std::memcpy(p, &text, sizeof text);
                break;
            case 'A': {
                RuleLayout rule;
                for (const BagDef &d : defs) {
                    rule.defs[d.bag] = &d;
                }
                // The stride comes from the layout rule, since the field information gives an
                // offset for the array as a whole and none for its elements.
                const uint64_t stride = rule.size(t.elem[0]);
                for (uint32_t i = 0; i < t.n; ++i) {
                    type(t.elem[0], p + i * stride);
                }
                break;
            }
            case '$':
                record(t.n, p);
                break;
            default:
                break;
        }
    }
    // Finds the definition by number and writes each field at the offset the descriptor states,
    // not at the computed one. Nested records come back here through type() with their own base
    // address. Padding bytes are not touched.
    void record(uint32_t bag, uint8_t *base) {
        for (size_t k = 0; k < defs.size(); ++k) {
            if (defs[k].bag == bag) {
                for (size_t i = 0; i < defs[k].fields.size(); ++i) {
                    type(defs[k].fields[i].type, base + info[k].offsets[i]);
                }
                return;
            }
        }
        ADD_FAILURE() << "no definition of bag " << bag;
    }
};

class StatsBags : public ::testing::Test {
protected:
    // The registration log and the armed failures belong to the test platform and are shared
    // between tests, so each test starts from a cleared state.
    void SetUp() override { plat::testing::reset(); }
};

TEST_F(StatsBags, SchemasMatchRecordsAndFilledRecordsRoundTrip) {
    for (const Row &row : kBags) {
        SCOPED_TRACE(row.name);
        const bag_desc_st *d = row.getfn();
        // The getter has to return the exported descriptor itself, not an equal copy.
        ASSERT_EQ(d, row.data);
        EXPECT_EQ(d->format, 1u);
        EXPECT_STREQ(d->name, row.name);
        EXPECT_EQ(d->word0, 0u);
        EXPECT_EQ(d->word1, 3u);
        EXPECT_STREQ(d->desc_library, "libfwdstats_bagdesc.dll");
        EXPECT_STREQ(d->schema, row.compact);

        std::vector<BagDef> compact, named;
        std::string error;
        ASSERT_TRUE(plat::testing::bag_schema_parse(d->schema, &compact, &error)) << error;
        ASSERT_TRUE(plat::testing::bag_schema_parse(d->schema_long, &named, &error)) << error;
        // The long schema is the compact one with names and without the dots: same definitions,
        // same types, nothing else in the string.
        ASSERT_EQ(named.size(), compact.size());
        // Rendering the parsed form and comparing whole strings catches text the parser accepted
        // but did not keep, which comparing definitions alone would miss.
        EXPECT_EQ(plat::testing::bag_schema_render(named, true), d->schema_long);
        EXPECT_EQ(plat::testing::bag_schema_render(named, false), d->schema);
        EXPECT_EQ(std::string(d->schema_long).find('.'), std::string::npos);
        ASSERT_EQ(compact[0].bag, row.number);

        RuleLayout rule;
        for (const BagDef &def : compact) {
            rule.defs[def.bag] = &def;
        }
        const bag_field_info_st *info = d->field_info;
        // Entry 0 describes the bag itself, and its number field holds the count of nested entries
        // that follow: 3 for $14, which brings $5, $12 and $13. In the later entries the same
        // field holds a bag number.
        EXPECT_EQ(info[0].number, compact.size() - 1);
        EXPECT_EQ(info[0].size, row.size);
        for (size_t k = 0; k < compact.size(); ++k) {
            const BagDef &def = compact[k];
            SCOPED_TRACE("definition $" + std::to_string(def.bag));
            // Fatal checks, because the loop below indexes named[k] with positions taken from the
            // compact definition.
            ASSERT_EQ(named[k].bag, def.bag);
            ASSERT_EQ(named[k].fields.size(), def.fields.size());
            if (k > 0) {
                // Nested types follow in ascending bag order, described as their own bags are.
                EXPECT_GT(def.bag, k > 1 ? compact[k - 1].bag : 0u);
                EXPECT_EQ(info[k].number, def.bag);
                EXPECT_EQ(info[k].size, row_of(def.bag).size);
                // A type nested in several bags must have the same layout everywhere, so its entry
                // is held against entry 0 of its own descriptor.
                const bag_field_info_st &own = row_of(def.bag).data->field_info[0];
                for (size_t i = 0; i < def.fields.size(); ++i) {
                    EXPECT_EQ(info[k].offsets[i], own.offsets[i]);
                }
            }
            std::vector<uint64_t> offsets;
            EXPECT_EQ(rule.record(def, &offsets), info[k].size);
            std::set<std::string> names;
            for (size_t i = 0; i < def.fields.size(); ++i) {
                const BagField &c = def.fields[i], &n = named[k].fields[i];
                EXPECT_TRUE(c.name.empty());
                EXPECT_FALSE(n.name.empty());
                EXPECT_TRUE(names.insert(n.name).second) << n.name;
                EXPECT_TRUE(same_type(c.type, n.type)) << n.name;
                EXPECT_EQ(c.p, n.p);
                EXPECT_EQ(c.h, n.h);
                // The dot marks a record nested directly as a field, as in $7. within bag 8. An
                // array of records such as 64A($5) has kind A and carries none.
                EXPECT_EQ(c.type.dot, c.type.kind == '$') << n.name;
                EXPECT_EQ(info[k].offsets[i], offsets[i]) << n.name;
            }
        }

        // A filled record encodes and decodes back to itself.
        std::vector<uint64_t> original(row.size / 8), decoded(row.size / 8, 0x5a5a5a5a5a5a5a5aull);
        // The text is exactly 20 characters long, the length written in the traffic schema as 20s,
        // so a string cut short by one would be noticed.
        Filler fill{compact, info, "acl-of-twenty-chars!"};
        fill.record(row.number, reinterpret_cast<uint8_t *>(original.data()));
        EXPECT_GT(fill.values, 0u);
        char *buf = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(bag_encode(&buf, &len, original.data(), d), 0u);
        ASSERT_EQ(plat::testing::bag_decode(buf, len, d, decoded.data(), row.size), 0u);
        // Bag 3 is the one schema with a string. Decoding yields a string at a different address,
        // so the raw bytes of the two records cannot match until that pointer is dealt with.
        if (row.number == 3) {
            auto *t = reinterpret_cast<fib_statistics_bag_traffic *>(decoded.data());
            ASSERT_NE(t->fsbt_acl_name, nullptr);
            EXPECT_STREQ(t->fsbt_acl_name, fill.text);
            EXPECT_NE(t->fsbt_acl_name, fill.text);
            // The decoded string must be released before the field is overwritten. In the reverse
            // order its address would be lost and the release would be handed a string literal.
            plat::testing::bag_decoded_free(t, d);
            t->fsbt_acl_name = fill.text;
        }
        EXPECT_EQ(std::memcmp(original.data(), decoded.data(), row.size), 0);
        std::free(buf);
    }
}

TEST_F(StatsBags, LongSchemasCarryTheRecordNames) {
    EXPECT_STREQ(fib_statistics_bag_extended_rpf_bag.schema_long,
                 "$11={fsbl_rpf}$10{fsbl_perif_multi_label_supported}b{fsbl_multi_label_drops}H;"
                 "$10={fsbr_perif_supported}b{fsbr_enable}b{fsbr_drops}H{fsbr_ifh}D%h;");
    // rfind with position 0 succeeds just at the very start, so this is a prefix test; the
    // remaining fields are not pinned here.
    EXPECT_EQ(std::string(fib_statistics_bag_drops_bag.schema_long)
                  .rfind("$2={NoRoutePackets}H{PuntUnreachablePackets}H{TTLExpired}PH", 0),
              0u);
    const std::string traffic = fib_statistics_bag_traffic_bag.schema_long;
    EXPECT_NE(traffic.find("{fsbt_rpf_configured}b{fsbt_acl_name}20s{Received}D"), std::string::npos);
    EXPECT_NE(traffic.find("{LispV6Decap}H;"), std::string::npos);
    EXPECT_NE(std::string(fib_statistics_bag_ext_bag.schema_long)
                  .find("$13={fsei_path_cnt}D{fsei_path}256A($12){fsei_summary}$5{fsei_has_per_path}b"),
              std::string::npos);
}

TEST_F(StatsBags, RegistrationIsOneBatchThatStopsAtTheFirstFailure) {
    std::vector<std::string> all;
    for (const Row &row : kBags) {
        all.push_back(row.name);
    }
    ASSERT_EQ(bag_register_all_fib_statistics_bags(), 0u);
    EXPECT_EQ(plat::testing::bags_registered(), all);

    // One failing service call and the trace it must leave. A failing bag_register is followed by
    // an abort; a failing start or end is not.
    struct Case {
        const char *service;
        int nth;
        size_t registers;  // bag_register calls made
        bool abort;
    };
    // First, middle and last registration are covered, so an abort that depended on the position
    // in the batch would be seen.
    const Case cases[] = {
        {"bag_register_start", 1, 0, false}, {"bag_register", 1, 1, true},       {"bag_register", 8, 8, true},
        {"bag_register", 14, 14, true},      {"bag_register_end", 1, 14, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.nth));
        plat::testing::reset();
        // Adding nth to the code gives the cases different results, for instance 0x4ff40208 for
        // the eighth registration, which shows that the failing call's own code is returned.
        plat::testing::fail_call(c.service, c.nth, 0x4ff40200u + c.nth);
        EXPECT_EQ(bag_register_all_fib_statistics_bags(), 0x4ff40200u + c.nth);
        EXPECT_TRUE(plat::testing::bags_registered().empty());
        // The log includes the call that fails: with registration 8 failing, the trace is start,
        // eight registers and abort, and a failing end still appears as "end".
        std::vector<std::string> calls = {"start"};
        for (size_t i = 0; i < c.registers; ++i) {
            calls.push_back("register " + all[i]);
        }
        if (c.abort) {
            calls.push_back("abort");
        } else if (c.registers == 14) {
            calls.push_back("end");
        }
        EXPECT_EQ(plat::testing::bag_calls(), calls);
    }
}

}  // namespace
