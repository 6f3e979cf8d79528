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
/* Names of SRv6 endpoint and transit behaviours by code; "unknown" outside the table. */
FWD_EXPORT const char *srv6_util_end_func_str(uint32_t code);
FWD_EXPORT const char *srv6_util_transit_func_str(uint32_t code);
/* Writes the IPv6 text of a 16-byte SID at `buf` within `room` bytes (always terminated when
 * room > 0) and returns the characters written (at most room - 1). */
FWD_EXPORT int srv6_util_sid_val_print(const uint8_t *sid, char *buf, uint32_t room);
/* Name of a SID format: 0 "none", 1 "base-48", 2 "base-64", otherwise "invalid". */
FWD_EXPORT const char *srv6_sid_fmt_type_get_string(uint32_t sid_fmt);
FWD_END_C

#endif
