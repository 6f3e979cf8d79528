/* Who and where this node is. */
#ifndef PLAT_NODEINFO_H
#define PLAT_NODEINFO_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C
/* The node's name ("0_RP0_CPU0" unless a test set another) into `buf`: 0, 22 for a missing
 * buffer, 34 when it does not fit. Can be made to fail. */
FWD_EXPORT zerkno platform_get_node_name(char *buf, size_t size);
/* The node's id (0x100 unless a test set another). */
FWD_EXPORT uint32_t platform_get_my_nodeid(void);
FWD_END_C

#endif
