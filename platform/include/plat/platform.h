/* The platform's shape: whether it is centralized, this node's id and the router type; and
 * what an interface handle says of its interface (virtual or not, its node). */
#ifndef PLAT_PLATFORM_H
#define PLAT_PLATFORM_H

#include <stdbool.h>
#include <stdint.h>

#include "fwd_export.h"
#include "plat/nodeinfo.h" /* platform_get_my_nodeid */

FWD_BEGIN_C
/* True on a centralized platform (one node forwards for all); false unless a test set it. */
FWD_EXPORT bool platform_is_centralized(void);
/* The router type (0 unless a test set another). */
FWD_EXPORT uint32_t platform_get_router_type(void);

/* Interface handles, as a test defined them (plat/testing_platform.h). A handle nobody defined
 * is a physical interface of this node. */
FWD_EXPORT bool platform_ifhandle_is_virtual(uint32_t ifh);
/* True for a defined handle whose node is this node (platform_get_my_nodeid). */
FWD_EXPORT bool platform_ifhandle_is_local(uint32_t ifh);
/* The node of the interface: 0 and the node id, 22 without an output; can be made to fail. */
FWD_EXPORT zerkno platform_ifhandle_parse_ifhandle(uint32_t ifh, uint32_t *nodeid);
FWD_END_C

#endif
