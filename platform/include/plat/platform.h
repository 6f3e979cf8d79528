/* The platform's shape: whether it is centralized, this node's id and the router type. */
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
FWD_END_C

#endif
