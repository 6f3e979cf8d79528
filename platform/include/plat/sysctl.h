/* The system-control store: boolean keys that the operator sets. */
#ifndef PLAT_SYSCTL_H
#define PLAT_SYSCTL_H

#include <stdbool.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* The value of `key`, or `dflt` when the key is not set (or `key` is null). */
FWD_EXPORT bool zu_sysctl_get_bool(const char *key, bool dflt);
FWD_END_C

#endif
