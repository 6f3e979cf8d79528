/* The system's address-to-text call. */
#ifndef PLAT_ZU_INET_H
#define PLAT_ZU_INET_H

#include <stddef.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* Writes the text of an address of family `af` (AF_INET 2, AF_INET6 10) into `dst`; returns
 * `dst`, or null (and `dst` empty when it has room) for an unknown family or a short buffer. */
FWD_EXPORT const char *zu_inet_ntop(int af, const void *src, char *dst, size_t size);
FWD_END_C

#endif
