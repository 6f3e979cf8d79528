// Replies of the system database to the extended-statistics reader: arbitrary item paths and
// bag bytes answered to a batch read. Input: byte 0 the batch size (1..8, ids 0..7); then
// items, each a flag byte, a path and data. Flag bit 0: the path is the well-formed one of id
// (flag >> 4) & 7; else a length byte and the path's bytes. Bit 1: no data. Bit 2: the harness
// writes the "stats_data" header in front of the data, so that the values are explored.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plat/testing.h"
#include "plat/testing_hivetree.h"
#include "statsfetch.h"

namespace {

struct Input {
    const uint8_t *p;
    size_t n;
    bool take(size_t k, const uint8_t **out) {
        if (n < k) {
            return false;
        }
        *out = p;
        p += k;
        n -= k;
        return true;
    }
};

void put(std::vector<uint8_t> *out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    plat::testing::reset();
    Input in{data + 1, size - 1};
    const uint32_t ids = (data[0] % 8) + 1;
    std::vector<plat::testing::HivetreeItem> reply;
    const uint8_t *b = nullptr;
    while (reply.size() < 16 && in.take(1, &b)) {
        const uint8_t flag = *b;
        plat::testing::HivetreeItem item;
        if (flag & 1) {
            item.path = "latest/id/" + std::to_string((flag >> 4) & 7) + "/fib_stats/t";
        } else {
            const uint8_t *len = nullptr, *path = nullptr;
            if (!in.take(1, &len) || !in.take(*len, &path)) {
                break;
            }
            item.path.assign(reinterpret_cast<const char *>(path), *len);
        }
        if ((flag & 2) == 0) {
            const uint8_t *len = nullptr, *bytes = nullptr;
            if (!in.take(2, &len) || !in.take(len[0] | (len[1] << 8), &bytes)) {
                break;
            }
            std::vector<uint8_t> d;
            if (flag & 4) {
                const std::string name = stats_data_bag.name, schema = stats_data_bag.schema;
                d.insert(d.end(), {'b', 'a', 'g', '1'});
                put(&d, 0, 4);
                put(&d, name.size(), 2);
                d.insert(d.end(), name.begin(), name.end());
                put(&d, schema.size(), 2);
                d.insert(d.end(), schema.begin(), schema.end());
            }
            d.insert(d.end(), bytes, bytes + (len[0] | (len[1] << 8)));
            if (flag & 4) {
                const auto total = static_cast<uint32_t>(d.size());
                std::memcpy(&d[4], &total, 4);
            }
            item.data = std::move(d);
        }
        reply.push_back(std::move(item));
    }
    plat::testing::hivetree_script_reply(reply);
    fib_ext_stats_batch_st *batch = fib_ext_stats_batch_alloc(ids);
    for (uint32_t i = 0; i < ids; ++i) {
        fib_ext_stats_batch_add_entry(batch, i);
    }
    fib_ext_stats_batch_get(plat::testing::hivetree_test_handle(), batch, "t");
    fib_ext_stats_batch_free(&batch);
    return 0;
}
