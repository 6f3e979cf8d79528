/* Fast time stamps: a monotonic clock in nanoseconds. */
#ifndef PLAT_FTS_H
#define PLAT_FTS_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C
FWD_EXPORT uint64_t fts_get_stamp_fast(void);
FWD_END_C

#endif
