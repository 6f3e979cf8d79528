/*
 * Allocates zeroed entry arrays, header and entries in one block so that a single free releases
 * both, and prints a log entry's first data word after a name.
 */
#include "plat/tallylog.h"

#include <cstdio>
#include <cstdlib>

#include "state.h"

extern "C" ec_array_st *ec_array_alloc(uint32_t count) {
    std::uint32_t status = 0;
    if (plat::detail::should_fail("ec_array_alloc", &status)) {
        return nullptr;
    }
    auto *a = static_cast<ec_array_st *>(std::calloc(1, sizeof(ec_array_st) + count * sizeof(ec_entry_st)));
    if (a != nullptr) {
        a->count = count;
    }
    return a;
}

extern "C" void ec_array_free(ec_array_st *array) { std::free(array); }

extern "C" int tally_log_print_sum(const ringlog_entry_st *entry, const char *name, char *out, size_t size) {
    if (entry == nullptr || name == nullptr || out == nullptr || size == 0) {
        return 0;
    }
    const int n = std::snprintf(out, size, "%s: %llu", name, static_cast<unsigned long long>(entry->data[0]));
    // snprintf returns the length it wanted, so a cut text reports what is in the buffer instead:
    // size 8 and a wanted 12 give 7.
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1));
}
