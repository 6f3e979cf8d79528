/* Who and where this node is, and how nodes relate: virtual-machine nodes and the data-plane
 * processors (active and standby) that forward for a node. */
#ifndef PLAT_NODEINFO_H
#define PLAT_NODEINFO_H

#include <stdbool.h>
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
/* True when the node id names a virtual-machine node (none unless a test said so). */
FWD_EXPORT bool nodeid_is_nodeid_vm(uint32_t nodeid);
/* The active and the standby data-plane processor node of a node: 0 and the id, or 2 for a
 * node whose processors nobody set (plat/testing_nodeinfo.h). Both can be made to fail. */
FWD_EXPORT zerkno nodeid_dp_processor_nodeid_for_nodeid(uint32_t nodeid, uint32_t *dp_nodeid);
FWD_EXPORT zerkno nodeid_dp_standby_processor_nodeid_for_nodeid(uint32_t nodeid, uint32_t *dp_nodeid);
FWD_END_C

#endif
