/* The system manager: who the calling process is. */
#ifndef PLAT_SYSMGR_H
#define PLAT_SYSMGR_H

#include <stddef.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C
/* Writes the process name into `buf` (at most *size bytes with its terminator) and stores
 * its length in *size. 22 (EINVAL) for a missing argument, 34 (ERANGE) when it is cut. */
FWD_EXPORT zerkno sysmgr_get_procname(char *buf, size_t *size);
FWD_END_C

#endif
