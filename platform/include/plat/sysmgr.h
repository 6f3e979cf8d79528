/* The system manager: who the calling process is. */
#ifndef PLAT_SYSMGR_H
#define PLAT_SYSMGR_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C
/* Writes the process name into `buf` (at most *size bytes with its terminator) and stores
 * its length in *size. 22 (EINVAL) for a missing argument, 34 (ERANGE) when it is cut. */
FWD_EXPORT zerkno sysmgr_get_procname(char *buf, size_t *size);
/* The calling process's job id: one value per process, distinct from its pid (the pid plus
 * 1,000,000). 22 (EINVAL) for a missing argument. */
FWD_EXPORT zerkno sysmgr_get_job_id(uint32_t *job_id);
FWD_END_C

#endif
