// Test controls of the sleep service.
#ifndef PLAT_TESTING_SLEEP_H
#define PLAT_TESTING_SLEEP_H

#include <cstdint>

#include "fwd_export.h"

namespace plat::testing {

// While instant, waits return at once and only add to the total. The environment variable
// PLAT_SLEEP_INSTANT=1 sets it in a child process.
FWD_EXPORT void set_sleep_instant(bool instant);
// Microseconds asked for since the last reset, and the number of waits.
FWD_EXPORT std::uint64_t slept_usec();
FWD_EXPORT std::uint64_t sleep_calls();
FWD_EXPORT void reset_sleeps();

}  // namespace plat::testing

#endif
