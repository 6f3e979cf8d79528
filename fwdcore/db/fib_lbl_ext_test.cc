// The one reading of a label or SID extension's entries: `entry_data` points at an array of
// `count` entry pointers, which may sit at any byte address.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fib_ldi.h"

namespace {

TEST(LblExtEntry, ReadsTheArrayAndRefusesWhatIsNotThere) {
    fib_base_st a{}, b{};
    // The array at an odd address: three entries, the middle one empty.
    alignas(8) uint8_t storage[1 + 4 * sizeof(void *)] = {};
    fib_base_st *refs[4] = {&a, nullptr, &b, &a};  // the fourth lies beyond the count
    std::memcpy(storage + 1, refs, sizeof refs);
    fib_lbl_ext_st ext{};
    ext.count = 3;
    ext.entry_data = storage + 1;

    struct Case {
        const char *name;
        const fib_lbl_ext_st *ext;
        uint32_t index;
        const void *want;
    };
    fib_lbl_ext_st no_array{};
    no_array.count = 3;
    const Case cases[] = {
        {"first", &ext, 0, &a},
        {"empty entry", &ext, 1, nullptr},
        {"last", &ext, 2, &b},
        {"index at the count", &ext, 3, nullptr},
        {"index far beyond", &ext, UINT32_MAX, nullptr},
        {"no object", nullptr, 0, nullptr},
        {"no array", &no_array, 0, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fib_lbl_ext_entry(c.ext, c.index), c.want) << c.name;
    }
    ext.count = 0;
    EXPECT_EQ(fib_lbl_ext_entry(&ext, 0), nullptr) << "empty array";
}

}  // namespace
