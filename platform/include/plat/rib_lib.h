/* The RIB library's ids of an IID prefix. */
#ifndef PLAT_RIB_LIB_H
#define PLAT_RIB_LIB_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* The VRF id and AFT id that the 16 address bytes of an IID prefix carry: the VRF id is bytes
 * 4 to 7, the AFT id bytes 8 to 15, both big-endian. Returns 0, or -1 (ids untouched) for a
 * missing argument. */
FWD_EXPORT int rib_lib_iid_get_vrf_aft_ids_from_prefix(const uint8_t *prefix, uint32_t *vrf_id,
                                                       uint64_t *aft_id);
FWD_END_C

#endif
