/* Atomic counters of the platform. */
#ifndef PLAT_ATOMIC_H
#define PLAT_ATOMIC_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* Adds 1 to *value with a locked instruction and returns the new value. */
FWD_EXPORT uint32_t atomic_inc(uint32_t *value);
FWD_END_C

#endif
