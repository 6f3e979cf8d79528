// Test controls of the node information and the logical-router queries.
#pragma once

#include <cstdint>
#include <string>

#include "fwd_export.h"

namespace plat::testing {

// What platform_get_node_name and platform_get_my_nodeid answer (empty name: the default).
FWD_EXPORT void set_node(const std::string &name, std::uint32_t nodeid);
// What tqd_query_lr_name and tqd_query_lr_id answer for every node (empty name: the default).
FWD_EXPORT void set_logical_router(const std::string &name, std::uint32_t lr_id);

}  // namespace plat::testing
