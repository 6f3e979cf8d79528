// Test controls of the CPU-less card list (plat/cardinfo.h); the other card answers are set
// through plat/testing_boxlog.h.
#pragma once

#include <cstdint>
#include <vector>

#include "fwd_export.h"

namespace plat::testing {

// The node ids platform_get_static_list_of_cpuless_cards answers (testing::reset() empties it).
FWD_EXPORT void set_cpuless_cards(const std::vector<std::uint32_t> &nodeids);
// Calls of platform_get_static_list_of_cpuless_cards since the last reset.
FWD_EXPORT int cpuless_list_calls();

}  // namespace plat::testing
