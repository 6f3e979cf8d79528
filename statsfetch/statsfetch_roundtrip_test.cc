// The whole road of an extended record: the FIB's collector flattens what the host answered
// for a polled id, the collector keeps the entry as a "stats_data" item in the system database,
// and the batch reader decodes the item back into the record the host gave.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fib_stats_coll.h"
#include "fib_stats_module.h"
#include "plat/testing.h"
#include "plat/testing_hivetree.h"
#include "plat/testing_scol.h"
#include "statsfetch.h"

namespace {

using namespace plat::testing;

const fib_statistics_bag_ext *g_host_record;

// Host slot 14: the extended counters of the asked id.
zerkno host_ext(void *req) {
    static_cast<fib_statistics_ext_req_st *>(req)->ext = *g_host_record;
    return 0;
}

// A record in the form a flattening keeps: paths in ascending key order, each with some
// traffic or none at all, summaries where present.
std::unique_ptr<fib_statistics_bag_ext> sample_record() {
    auto r = std::make_unique<fib_statistics_bag_ext>();
    fib_statistics_bag_ext_inprot &v4 = r->fse_inprot[0];
    v4.fsei_has_per_path = 1;
    v4.fsei_path_cnt = 2;
    v4.fsei_path[0] = {3, {{1, 64}, {0, 0}, {7, 700}}, {{2, 128}, {0, 0}}};
    v4.fsei_path[1] = {0x9000000000000001ull, {{0, 0}, {5, 500}, {0, 0}}, {{0, 0}, {6, 600}}};
    v4.fsei_has_summary = 1;
    v4.fsei_summary = {13, 1300};
    fib_statistics_bag_ext_inprot &v6 = r->fse_inprot[1];
    v6.fsei_has_summary = 1;
    v6.fsei_summary = {0, 0};
    fib_statistics_bag_ext_inprot &mpls = r->fse_inprot[2];
    mpls.fsei_has_per_path = 1;
    mpls.fsei_path_cnt = 1;
    mpls.fsei_path[0].fsep_key = 42;  // no traffic: one zero element
    return r;
}

TEST(StatsfetchRoundTrip, CollectedRecordReadsBackEqual) {
    reset();
    const auto original = sample_record();
    g_host_record = original.get();
    std::memset(fib_statistics_dll_callbacks, 0, sizeof fib_statistics_dll_callbacks);
    fib_statistics_dll_callbacks[FIB_STATS_CB_GET_EXT] = host_ext;

    ASSERT_EQ(fib_stats_coll_init(nullptr, 0, 0), 0u);
    scol_assign_ids(0);
    constexpr uint32_t kObject = 0xbeef;
    for (const char *type : {"mpls_ext", "ltep_ext", "rtep_ext"}) {
        SCOPED_TRACE(type);
        std::vector<scol_req_entry_st> entries = {
            {scol_type_id(type), SCOL_ID_KIND_OTHER, kObject, 0, 0, 0, nullptr}};
        const std::string path = std::string("latest/id/beef/fib_stats/") + type;
        const ScolPoll poll =
            scol_poll(scol_features().at(0).handle, entries, [&](std::vector<scol_req_entry_st> &e) {
                ASSERT_EQ(e[0].format, SCOL_FORMAT_ELEMENTS);
                ASSERT_EQ(e[0].count, 8u);
                EXPECT_EQ(scol_store_entry(e[0], &stats_data_bag, path), 0u);
            });
        ASSERT_TRUE(poll.released);

        fib_ext_stats_batch_st *batch = fib_ext_stats_batch_alloc(1);
        ASSERT_EQ(fib_ext_stats_batch_add_entry(batch, kObject), 0u);
        ASSERT_EQ(fib_ext_stats_batch_get(hivetree_test_handle(), batch, type), 0u);
        fib_ext_stats_entry_st *got = nullptr;
        ASSERT_EQ(fib_ext_stats_batch_get_entry(batch, 0, &got), 0u);
        EXPECT_EQ(got->obj_id, kObject);
        EXPECT_EQ(std::memcmp(&got->stats, original.get(), sizeof *original), 0);
        EXPECT_EQ(got->stats.fse_inprot[0].fsei_path[1].fsep_feature[1].fsc_bytes, 600u);
        fib_ext_stats_batch_free(&batch);
    }
    EXPECT_EQ(hivetree_lists_live(), 0);
    std::memset(fib_statistics_dll_callbacks, 0, sizeof fib_statistics_dll_callbacks);
}

}  // namespace
