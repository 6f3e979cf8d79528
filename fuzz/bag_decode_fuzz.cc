// Bytes decoded as one of the statistics bags. The first byte picks the bag; with its top bit
// clear the harness writes the bag's own header (name, schema, length) in front of the rest,
// so that the values themselves are explored, else the bytes are taken as they come.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "fib_stats_bags.h"
#include "plat/bag.h"
#include "plat/testing_bag.h"

namespace {

#define BAG_REF(number, name) &fib_statistics_bag_##name##_bag,
const bag_desc_st *const kBags[] = {FIB_STATISTICS_BAGS(BAG_REF)};
#undef BAG_REF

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
    const bag_desc_st *desc = kBags[(data[0] & 0x7f) % std::size(kBags)];
    std::vector<uint8_t> bytes;
    if ((data[0] & 0x80) == 0) {
        const size_t name = std::strlen(desc->name), schema = std::strlen(desc->schema);
        bytes.insert(bytes.end(), {'b', 'a', 'g', '1'});
        put(&bytes, 0, 4);
        put(&bytes, name, 2);
        bytes.insert(bytes.end(), desc->name, desc->name + name);
        put(&bytes, schema, 2);
        bytes.insert(bytes.end(), desc->schema, desc->schema + schema);
        bytes.insert(bytes.end(), data + 1, data + size);
        const auto total = static_cast<uint32_t>(bytes.size());
        std::memcpy(bytes.data() + 4, &total, 4);
    } else {
        bytes.assign(data + 1, data + size);
    }
    std::vector<uint64_t> record(desc->field_info[0].size / 8);
    const size_t bytes_size = record.size() * 8;
    if (plat::testing::bag_decode(bytes.data(), bytes.size(), desc, record.data(), bytes_size) == 0) {
        // What decodes encodes again to the same bytes.
        char *buf = nullptr;
        uint32_t len = 0;
        if (bag_encode(&buf, &len, record.data(), desc) != 0 || len != bytes.size() ||
            std::memcmp(buf, bytes.data(), len) != 0) {
            __builtin_trap();
        }
        std::free(buf);
        plat::testing::bag_decoded_free(record.data(), desc);
    }
    return 0;
}
