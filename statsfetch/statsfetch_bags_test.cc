/*
 * Tests the generated bag descriptors against their own schema strings, the encoding of
 * stats_data, and the two registration entry points. The descriptor test parses each compact
 * schema and compares it with the field information and, where it is complete, with the long
 * schema. The round trip encodes a hand-built record, decodes it and then feeds the decoder
 * shortened input. The registration test reads the call log of the fake bag library, which is
 * reset before each scenario so that earlier calls do not count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/testing.h"
#include "plat/testing_bag.h"
#include "plat/testing_sysctl.h"
#include "statsfetch.h"

namespace {

using plat::testing::BagDef;

// Ties a getter to the object it must return and to the name the descriptor must carry.
struct Row {
    const bag_desc_st *(*getfn)();
    const bag_desc_st *desc;
    const char *name;
};

// Kept in the order in which bag_register_all_statsd_bags registers them, since the registration
// test compares the two lists position by position. stats_data is absent because a separate
// function registers it.
const Row kInterfaceBags[] = {
    {ifstatsbag_generic_bag_getfn, &ifstatsbag_generic_bag, "ifstatsbag_generic"},
    {ifstatsbag_basic_bag_getfn, &ifstatsbag_basic_bag, "ifstatsbag_basic"},
    {statsdbag_datarate_bag_getfn, &statsdbag_datarate_bag, "statsdbag_datarate"},
    {ifstatsbag_proto_bag_getfn, &ifstatsbag_proto_bag, "ifstatsbag_proto"},
    {statsbag_accounting_bag_getfn, &statsbag_accounting_bag, "statsbag_accounting"},
    {statsbag_flow_bag_getfn, &statsbag_flow_bag, "statsbag_flow"},
    {ifstatsbag_srp_bag_getfn, &ifstatsbag_srp_bag, "ifstatsbag_srp"},
    {statsbag_ethernet_l1_bag_getfn, &statsbag_ethernet_l1_bag, "statsbag_ethernet_l1"},
    {statsbag_ethernet_l2_bag_getfn, &statsbag_ethernet_l2_bag, "statsbag_ethernet_l2"},
};

// Every descriptor: its getter, its fixed words, and a long schema that is its compact schema
// with names (the long schema of statsbag_ethernet_l2 is kept cut at 5000 characters).
TEST(StatsdBags, DescriptorsAndSchemas) {
    std::vector<Row> rows = {{stats_data_bag_getfn, &stats_data_bag, "stats_data"}};
    rows.insert(rows.end(), std::begin(kInterfaceBags), std::end(kInterfaceBags));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const bag_desc_st *d = r.getfn();
        EXPECT_EQ(d, r.desc);
        EXPECT_EQ(d->format, 1u);
        EXPECT_STREQ(d->name, r.name);
        // The types descriptor and the nine interface descriptors differ in both words and in the
        // library name, so this flag picks the expected set.
        const bool types = std::string(r.name) == "stats_data";
        EXPECT_EQ(d->word0, types ? 1u : 5u);
        EXPECT_EQ(d->word1, types ? 0u : 4u);
        EXPECT_STREQ(d->desc_library, types ? "libstatcol_types_bagdesc.dll" : "libstatcol_bagdesc.dll");
        std::vector<BagDef> compact, with_names;
        std::string error;
        ASSERT_TRUE(plat::testing::bag_schema_parse(d->schema, &compact, &error)) << error;
        // Rendering must give back the same text, which shows the parser dropped nothing before
        // the parsed form is used below.
        EXPECT_EQ(plat::testing::bag_schema_render(compact, false), d->schema);
        // The field information describes each definition: the record first, then its types.
        ASSERT_EQ(d->field_info[0].number, compact.size() - 1);
        // Entry 0 holds the number of definitions after the first, so the comparison by type
        // starts at 1. With three definitions, entry 0 holds 2 and entries 1 and 2 hold type
        // numbers.
        for (std::size_t k = 1; k < compact.size(); ++k) {
            EXPECT_EQ(d->field_info[k].number, compact[k].bag);
        }
        if (std::string(r.name) == "statsbag_ethernet_l2") {
            EXPECT_EQ(std::strlen(d->schema_long), 5000u);
            // A schema cut in the middle cannot be parsed, so its length is the last thing checked
            // for this row.
            continue;
        }
        ASSERT_TRUE(plat::testing::bag_schema_parse(d->schema_long, &with_names, &error)) << error;
        EXPECT_EQ(plat::testing::bag_schema_render(with_names, false), d->schema);
        EXPECT_EQ(plat::testing::bag_schema_render(with_names, true), d->schema_long);
    }
}

// The decoded form of "stats_data" is the record its descriptor describes: a bag encoded from
// one reads back field for field.
TEST(StatsdBags, StatsDataRoundTrip) {
    // The marks 0xaa at byte 0 and 0xbb at byte 8 put a distinct value in each 8-byte half, so
    // swapped or lost halves would show.
    uint8_t key[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, counters[16] = {0xaa, 0, 0, 0, 0, 0, 0, 0, 0xbb};
    stats_data_block_st block = {2, 2, {16, counters}};
    // The same block serves the element here and the record's own array below, so both levels of
    // nesting get encoded.
    stats_data_element_st el = {{11, key}, {1, &block}};
    stats_data_st in = {9, {3, 0x100}, 101, {1, &block}, {1, &el}};
    char *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(bag_encode(&buf, &len, &in, &stats_data_bag), 0u);
    stats_data_st out;
    ASSERT_EQ(bag_decode(&stats_data_bag, buf, len, &out, sizeof out), 0u);
    EXPECT_EQ(out.stats_type, 9u);
    EXPECT_EQ(out.stats_id.id_type, 3u);
    EXPECT_EQ(out.stats_id.value, 0x100u);
    EXPECT_EQ(out.contents, 101u);
    ASSERT_EQ(out.block_array.count, 1u);
    ASSERT_EQ(out.element_array.count, 1u);
    const auto *oel = static_cast<const stats_data_element_st *>(out.element_array.elems);
    ASSERT_EQ(oel->key.len, 11u);
    EXPECT_EQ(std::memcmp(oel->key.data, key, 11), 0);
    const auto *ob = static_cast<const stats_data_block_st *>(oel->block_array.elems);
    EXPECT_EQ(ob->type, 2u);
    EXPECT_EQ(std::memcmp(ob->data.data, counters, 16), 0);
    // The decoded arrays belong to out until this call, so the pointers into them, oel and ob,
    // must not be used afterwards.
    bag_free_indirections(&stats_data_bag, &out);
    EXPECT_EQ(out.element_array.elems, nullptr);
    // An id type the union does not know is not a stats_data bag.
    in.stats_id.id_type = 2;
    EXPECT_EQ(bag_encode(&buf, &len, &in, &stats_data_bag), EINVAL);
    // Every cut of the bytes is refused, with nothing left allocated (LSan).
    in.stats_id.id_type = 1;
    ASSERT_EQ(bag_encode(&buf, &len, &in, &stats_data_bag), 0u);
    // The range starts at 0, an empty input, and stops at len - 1, because the full length would
    // decode. A refused decode hands over no memory, hence no free inside the loop.
    for (uint32_t cut = 0; cut < len; ++cut) {
        EXPECT_EQ(bag_decode(&stats_data_bag, buf, cut, &out, sizeof out), EBADMSG) << cut;
    }
    std::free(buf);
}

TEST(StatsdBags, Registration) {
    plat::testing::reset();
    ASSERT_EQ(bag_register_all_statsd_types_bags(), 0u);
    EXPECT_EQ(plat::testing::bags_registered(), (std::vector<std::string>{"stats_data"}));

    // Without this reset, stats_data from the first call would still be in the list compared
    // below.
    plat::testing::reset();
    ASSERT_EQ(bag_register_all_statsd_bags(), 0u);
    std::vector<std::string> want;
    for (const Row &r : kInterfaceBags) {
        want.push_back(r.name);
    }
    EXPECT_EQ(plat::testing::bags_registered(), want);

    // The first failure aborts the batch and is returned.
    plat::testing::reset();
    // The third bag_register call fails, which is statsdbag_datarate. The two accepted before it
    // must vanish with the abort, and the six after it must not be tried.
    plat::testing::fail_call("bag_register", 3, 0x77);
    EXPECT_EQ(bag_register_all_statsd_bags(), 0x77u);
    EXPECT_TRUE(plat::testing::bags_registered().empty());
    EXPECT_EQ(plat::testing::bag_calls(),
              (std::vector<std::string>{"start", "register ifstatsbag_generic", "register ifstatsbag_basic",
                                        "register statsdbag_datarate", "abort"}));
    plat::testing::reset();
    plat::testing::fail_call("bag_register", 1, 0x78);
    EXPECT_EQ(bag_register_all_statsd_types_bags(), 0x78u);
    EXPECT_EQ(plat::testing::bag_calls().back(), "abort");
    plat::testing::reset();
    // When the start itself fails, the log must hold neither a registration nor an abort.
    plat::testing::fail_call("bag_register_start", 1, 0x79);
    EXPECT_EQ(bag_register_all_statsd_types_bags(), 0x79u);
    EXPECT_EQ(plat::testing::bag_calls(), (std::vector<std::string>{"start"}));
}

}  // namespace
