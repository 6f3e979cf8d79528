/* IP addresses written as hexadecimal digits, as operators give them in debug strings. */
#ifndef PLAT_IP_ADDR_HEX_H
#define PLAT_IP_ADDR_HEX_H

#include "fwd_export.h"
#include "plat/pak.h"
#include "zerkno.h"

FWD_BEGIN_C
/* Parses 8 hexadecimal digits as an IPv4 address (family 2, 4 bytes) or 32 as an IPv6 address
 * (family 10, 16 bytes), in network order, with an optional "0x" or "0X" in front. 0 on success;
 * 22 for anything else (the record is then zeroed). */
FWD_EXPORT zerkno hex_string2ip_addr(const char *text, ip_addr_t *addr);
FWD_END_C

#endif
