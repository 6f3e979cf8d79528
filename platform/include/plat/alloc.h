/* Named allocation: calloc that tags the block with a name for the system's memory accounting. */
#ifndef PLAT_ALLOC_H
#define PLAT_ALLOC_H

#include <stddef.h>

#include "fwd_export.h"

FWD_BEGIN_C
FWD_EXPORT void *calloc_named(size_t count, size_t size, const char *name);
FWD_END_C

#endif
