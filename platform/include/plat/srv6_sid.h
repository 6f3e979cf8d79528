/* SRv6 utilities: the locator of a SID under a SID format. */
#ifndef PLAT_SRV6_SID_H
#define PLAT_SRV6_SID_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* SID formats this stand-in knows: 1 gives a /48 locator, 2 a /64 locator. */
#define SRV6_SID_FMT_LOC48 1u
#define SRV6_SID_FMT_LOC64 2u
/* Writes the 16-byte locator of `sid` (the SID with the bits past the locator cleared) and
 * returns 0; -1 for an unknown format or a null argument. */
FWD_EXPORT int srv6_sid_fmt_get_sid_locator(const uint8_t *sid, uint32_t sid_fmt, uint8_t *locator);
FWD_END_C

#endif
