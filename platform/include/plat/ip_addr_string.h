/* Text of the platform's IP address record (ip_addr_t, plat/pak.h). */
#ifndef PLAT_IP_ADDR_STRING_H
#define PLAT_IP_ADDR_STRING_H

#include "fwd_export.h"
#include "plat/pak.h"

FWD_BEGIN_C
/* Dotted text for family 2, IPv6 text for family 10, "<unknown family N>" otherwise, "(null)"
 * for a null record. The text lives in a buffer of the calling thread that the next call
 * overwrites: use it at once. */
FWD_EXPORT const char *ip_addr_string(const ip_addr_t *addr);
FWD_END_C

#endif
