/* Bounds-checked string copies. On failure the destination (when it has room) is left empty
 * and a nonzero errno value is returned: EINVAL for a null argument or size 0, ERANGE when
 * the source does not fit. */
#ifndef PLAT_STRSAFE_H
#define PLAT_STRSAFE_H

#include <stddef.h>

#include "fwd_export.h"

FWD_BEGIN_C
FWD_EXPORT int strcpy_s(char *dst, size_t dst_size, const char *src);
/* Copies at most `count` characters of `src`; the copy and its terminator must fit. */
FWD_EXPORT int strncpy_s(char *dst, size_t dst_size, const char *src, size_t count);
FWD_END_C

#endif
