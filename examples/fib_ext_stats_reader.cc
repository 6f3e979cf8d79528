// A reader of the extended per-object FIB statistics, built only against libstatsfetch and
// libgridshim (and the platform library under them), once through their CMake packages and
// once through their pkg-config files.
//
//   1. two objects' extended statistics are placed in the system database's item store as the
//      statistics collector stores them: a "stats_data" bag of 11-byte keyed counter elements
//      under "latest/id/<id>/fib_stats/mpls_ext" (the store is the platform stand-in's);
//   2. one batch asks for both ids with one query and walks the decoded records;
//   3. the grid id of an object is encoded as the event-inheritance wrappers encode it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gridshim.h"
#include "plat/bag.h"
#include "plat/testing_hivetree.h"
#include "statsfetch.h"

namespace {

// One counter element: input protocol (0 IPv4, 1 IPv6, 2 MPLS), path key, output protocol and
// feature (0xFF: none); a summary has path key all ones and neither.
struct Counter {
    uint8_t in;
    uint64_t key;
    uint8_t out, feature;
    uint64_t packets, bytes;
};

// The "stats_data" bag of one object's counters.
std::vector<uint8_t> stats_item(uint32_t id, const std::vector<Counter> &counters) {
    std::vector<std::vector<uint8_t>> keys, datas;
    for (const Counter &c : counters) {
        std::vector<uint8_t> key(11);
        key[0] = c.in;
        std::memcpy(&key[1], &c.key, 8);
        key[9] = c.out;
        key[10] = c.feature;
        keys.push_back(key);
        std::vector<uint8_t> data(16);
        std::memcpy(&data[0], &c.packets, 8);
        std::memcpy(&data[8], &c.bytes, 8);
        datas.push_back(data);
    }
    std::vector<stats_data_block_st> blocks(counters.size());
    std::vector<stats_data_element_st> elements(counters.size());
    for (std::size_t i = 0; i < counters.size(); ++i) {
        blocks[i] = {2, 2, {16, datas[i].data()}};  // two u64: packets, bytes
        elements[i].key = {11, keys[i].data()};
        elements[i].block_array = {1, &blocks[i]};
    }
    stats_data_st sd{};
    sd.stats_id = {4, id};
    sd.contents = 101;  // a list of elements
    sd.element_array = {static_cast<uint32_t>(elements.size()), elements.data()};
    char *buf = nullptr;
    uint32_t len = 0;
    std::vector<uint8_t> out;
    if (bag_encode(&buf, &len, &sd, &stats_data_bag) == 0) {
        out.assign(buf, buf + len);
    }
    std::free(buf);
    return out;
}

std::string item_path(uint32_t id) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", id);
    return "latest/id/" + std::string(hex) + "/fib_stats/mpls_ext";
}

void print_record(const fib_ext_stats_entry_st &e) {
    static const char *const kIn[] = {"ipv4", "ipv6", "mpls"};
    std::printf("object %#x:\n", e.obj_id);
    for (uint32_t in = 0; in < FIB_STATS_BAG_INPROTS; ++in) {
        const fib_statistics_bag_ext_inprot &p = e.stats.fse_inprot[in];
        if (p.fsei_has_summary != 0) {
            std::printf("  %s summary: %llu packets, %llu bytes\n", kIn[in],
                        static_cast<unsigned long long>(p.fsei_summary.fsc_packets),
                        static_cast<unsigned long long>(p.fsei_summary.fsc_bytes));
        }
        for (uint32_t i = 0; p.fsei_has_per_path != 0 && i < p.fsei_path_cnt; ++i) {
            const fib_statistics_bag_ext_path &path = p.fsei_path[i];
            for (uint32_t o = 0; o < FIB_STATS_BAG_OUTPROTS; ++o) {
                if (path.fsep_outprot[o].fsc_packets != 0) {
                    std::printf("  %s path key %#llx, out %s: %llu packets, %llu bytes\n", kIn[in],
                                static_cast<unsigned long long>(path.fsep_key), kIn[o],
                                static_cast<unsigned long long>(path.fsep_outprot[o].fsc_packets),
                                static_cast<unsigned long long>(path.fsep_outprot[o].fsc_bytes));
                }
            }
        }
    }
}

}  // namespace

int main() {
    constexpr uint64_t kSummary = ~0ull;
    plat::testing::hivetree_item_put(
        item_path(0x3e8),
        stats_item(0x3e8, {{2, 0xa1, 2, 0xff, 10, 1000}, {2, kSummary, 0xff, 0xff, 10, 1000}}));
    plat::testing::hivetree_item_put(item_path(0x3e9),
                                     stats_item(0x3e9, {{0, kSummary, 0xff, 0xff, 5, 320}}));

    fib_ext_stats_batch_st *batch = fib_ext_stats_batch_alloc(2);
    if (batch == nullptr || fib_ext_stats_batch_add_entry(batch, 0x3e8) != 0 ||
        fib_ext_stats_batch_add_entry(batch, 0x3e9) != 0) {
        std::printf("cannot fill a batch\n");
        return 1;
    }
    const zerkno rc = fib_ext_stats_batch_get(plat::testing::hivetree_test_handle(), batch, "mpls_ext");
    std::printf("batch of 2 read: %#x\n", rc);
    const auto queries = plat::testing::hivetree_queries();
    if (!queries.empty()) {
        std::printf("query: %s\n", queries.back().path.c_str());
    }
    fib_ext_stats_entry_st *e = nullptr;
    for (zerkno step = fib_ext_stats_batch_get_first_entry(batch, &e); step == 0;
         step = fib_ext_stats_batch_get_next_entry(batch, &e)) {
        print_record(*e);
    }
    fib_ext_stats_batch_free(&batch);

    const zol_evinh_grid_id_t grid = zol_evinh_grid_encode(0x3e8, 7);
    std::printf("grid id of object 0x3e8 in grid 7: %#llx\n", static_cast<unsigned long long>(grid));
    return rc == 0 ? 0 : 1;
}
