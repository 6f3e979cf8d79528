/* Per-interface arrays of the packet-switching path, looked up by index. */
#ifndef PLAT_WIREPATH_ARRAY_H
#define PLAT_WIREPATH_ARRAY_H

#include <stdint.h>

#include "fwd_export.h"
#include "plat/pak.h"

/* Array 1 of an interface: its egress nodes, indexed by protocol id. */
#define WIREPATH_ARRAY_NODES 1u

FWD_BEGIN_C
/* The element at `index` of the interface's array `array`, for the feature `feature` (taken as
 * given): for array 1 the egress node of protocol `index`. NULL when there is none. */
FWD_EXPORT void *wirepath_dll_array_element_lookup(wirepath_idb_st *idb, uint32_t array, uint32_t index,
                                                   uint32_t feature);
FWD_END_C

#endif
