#include "plat/fts.h"

#include <ctime>

extern "C" uint64_t fts_get_stamp_fast(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
