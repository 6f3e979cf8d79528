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
// Marks a node id as a virtual-machine node (nodeid_is_nodeid_vm).
FWD_EXPORT void set_node_vm(std::uint32_t nodeid, bool vm);
// The data-plane processors of a node (nodeid_dp_processor_nodeid_for_nodeid and the standby
// form). testing::reset() forgets these and the virtual-machine marks.
FWD_EXPORT void set_dp_processors(std::uint32_t nodeid, std::uint32_t active, std::uint32_t standby);

}  // namespace plat::testing
