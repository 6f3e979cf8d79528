/* The path mapper: every absolute path the system uses goes through it, so that tests run in a
 * temporary directory (PLAT_ROOT) and never touch the machine. */
#ifndef PLAT_PATH_H
#define PLAT_PATH_H

#include <stddef.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* Writes PLAT_ROOT followed by `path` (or `path` alone when PLAT_ROOT is unset or empty) into
 * `buf`; returns `buf`, or null when it does not fit. */
FWD_EXPORT const char *plat_map_path(const char *path, char *buf, size_t size);
FWD_END_C

#endif
