/* Router-space table ids: the default unicast tables. */
#ifndef PLAT_VTN_H
#define PLAT_VTN_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* Fixed ids in this stand-in: 0xe0000000 (IPv4) and 0xe0800000 (IPv6). */
FWD_EXPORT uint32_t vtn_c_tbl_id_ipv4_ucast_dflt(void);
FWD_EXPORT uint32_t vtn_c_tbl_id_ipv6_ucast_dflt(void);
/* The default VRF id: 0x60000000 in this stand-in. */
FWD_EXPORT uint32_t vtn_c_vrf_id_dflt(void);
/* A router-space table id from its space (4 bits), address family (1 bit) and index (23 bits):
 * 0xe0000000 | space << 24 | afi << 23 | index. */
FWD_EXPORT uint32_t vtn_c_tbl_id_encode2(uint32_t space, uint32_t afi, uint32_t index);
FWD_END_C

#endif
