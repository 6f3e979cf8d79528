/* Route-distinguisher text. */
#ifndef PLAT_BGP_UTIL_H
#define PLAT_BGP_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* Text of the 8-byte route distinguisher `rd` (big-endian type, then value) into text[size],
 * always terminated: type 0 "ASN2:NN4", type 1 "A.B.C.D:NN2", type 2 "ASN4:NN2", another type
 * "<type>:<hex value>". `flags` is unused (0). Returns text. */
FWD_EXPORT char *bgp_util_rd_print(char *text, size_t size, uint32_t flags, const uint8_t *rd);
FWD_END_C

#endif
