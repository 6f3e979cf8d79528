// Test controls of the fast time stamps.
#ifndef PLAT_TESTING_FTS_H
#define PLAT_TESTING_FTS_H

#include <cstdint>

#include "fwd_export.h"

namespace plat::testing {

// From now on fts_get_stamp_fast answers `ns`, and each call moves the value on by `step_ns`
// (0: a clock that stands still; negative: one that runs backwards).
FWD_EXPORT void set_fast_stamp(std::uint64_t ns, std::int64_t step_ns = 0);
// Back to the monotonic clock (testing::reset() leaves the clock alone).
FWD_EXPORT void clear_fast_stamp();

}  // namespace plat::testing

#endif
