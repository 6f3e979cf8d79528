// Test controls of the platform's shape (plat/platform.h). testing::reset() restores the
// defaults: distributed, router type 0. The node id is set with set_node (testing_nodeinfo.h).
#pragma once

#include <cstdint>

#include "fwd_export.h"

namespace plat::testing {

FWD_EXPORT void set_centralized(bool centralized);
FWD_EXPORT void set_router_type(std::uint32_t router_type);

}  // namespace plat::testing
