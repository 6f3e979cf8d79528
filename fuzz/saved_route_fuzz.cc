// A saved-route record as another process leaves it in shared memory: the first bytes give the
// record's flags, source and the source asked for; the rest is its encoded route, whose length
// crosses the 512-byte inline buffer. Each record is extracted (decode, label source, sanity
// check) and cleaned up; a list of records built from the same bytes is searched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fib_db_cl.h"
#include "fib_saved_route.h"
#include "plat/testing.h"

namespace {

fudr *route() {
    static fudr *r = static_cast<fudr *>(std::calloc(1, sizeof(fudr)));
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > 0xffff) {
        return 0;
    }
    plat::testing::reset();
    std::vector<uint64_t> words((sizeof(fib_route_saved_st) + size) / 8 + 1);
    auto *rec = reinterpret_cast<fib_route_saved_st *>(words.data());
    rec->flags = static_cast<uint16_t>(data[0] | data[1] << 8);
    rec->source = data[2];
    const uint32_t asked = data[3];
    rec->len = static_cast<uint16_t>(size - 4);
    std::memcpy(rec + 1, data + 4, size - 4);

    static fib_table_st table{};
    fudr *out = nullptr;
    if (fib_route_saved_extract_to_fudr_w_src(&table, rec, asked, route(), &out) == 0) {
        if (out != route()) {
            __builtin_trap();
        }
        fib_route_saved_sanity_check_fudr(out);
        fib_upd_msg_decode_route_fudr_cleanup(out);
    } else if (out != nullptr) {
        __builtin_trap();
    }

    // Up to 20 records whose sources are input bytes, in input order (so not always sorted),
    // the last one pointing back at the first.
    fib_route_saved_st list[20] = {};
    const size_t n = size - 4 < 20 ? size - 4 : 20;
    for (size_t i = 0; i < n; ++i) {
        list[i].source = data[4 + i];
        list[i].next = i + 1 < n ? &list[i + 1] : (data[0] & 1) != 0 ? &list[0] : nullptr;
    }
    fib_leaf_st leaf{};
    leaf.saved_routes = n > 0 ? &list[0] : nullptr;
    fib_route_saved_st *prev = nullptr;
    fib_route_saved_st *found = fib_route_saved_find_internal(&leaf, asked, &prev);
    if (found != nullptr && found->source != asked) {
        __builtin_trap();
    }
    return 0;
}
