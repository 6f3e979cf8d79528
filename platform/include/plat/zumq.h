/* The interface-diversion check of the platform: whether traffic of an interface is diverted
 * away from the software forwarding path. */
#ifndef PLAT_ZUMQ_H
#define PLAT_ZUMQ_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* Non-zero when the interface is diverted. */
FWD_EXPORT int zumq_interface_is_diverted(uint32_t ifhandle);
FWD_END_C

#endif
