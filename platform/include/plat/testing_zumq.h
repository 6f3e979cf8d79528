// Test controls of the interface-diversion check.
#ifndef PLAT_TESTING_ZUMQ_H
#define PLAT_TESTING_ZUMQ_H

#include <cstdint>

#include "fwd_export.h"

namespace plat::testing {

// Marks an interface diverted or not (at most 64 interfaces are diverted at once; testing::reset()
// clears every mark).
FWD_EXPORT void set_interface_diverted(std::uint32_t ifhandle, bool diverted);
// Calls of zumq_interface_is_diverted since the last reset.
FWD_EXPORT std::uint64_t interface_diverted_calls();

}  // namespace plat::testing

#endif
