/* Router-space table ids: the default unicast tables. */
#ifndef PLAT_VTN_H
#define PLAT_VTN_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* Fixed ids in this stand-in: 0xe0000000 (IPv4) and 0xe0800000 (IPv6). */
FWD_EXPORT uint32_t vtn_c_tbl_id_ipv4_ucast_dflt(void);
FWD_EXPORT uint32_t vtn_c_tbl_id_ipv6_ucast_dflt(void);
FWD_END_C

#endif
