// Test controls of the platform's shape (plat/platform.h). testing::reset() restores the
// defaults: distributed, router type 0, no interface handle defined. The node id is set with
// set_node (testing_nodeinfo.h).
#pragma once

#include <cstdint>

#include "fwd_export.h"

namespace plat::testing {

FWD_EXPORT void set_centralized(bool centralized);
FWD_EXPORT void set_router_type(std::uint32_t router_type);
// What the handle calls answer for `ifh`: its node and whether it is virtual.
FWD_EXPORT void define_ifhandle(std::uint32_t ifh, std::uint32_t nodeid, bool is_virtual);

}  // namespace plat::testing
