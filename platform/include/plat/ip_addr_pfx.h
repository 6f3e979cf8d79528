/* Prefix lengths of the platform's IP address record (ip_addr_t, plat/pak.h). */
#ifndef PLAT_IP_ADDR_PFX_H
#define PLAT_IP_ADDR_PFX_H

#include <stdint.h>

#include "fwd_export.h"
#include "plat/pak.h"

FWD_BEGIN_C
/* The longest prefix of the address's family: 32 for family 2, 128 for family 10, 0 for any
 * other family or a null record. */
FWD_EXPORT uint32_t ip_addr_get_max_pfx_length(const ip_addr_t *addr);
FWD_END_C

#endif
