/* Construction of an IPv4 header by the IPv4 packet library. */
#ifndef PLAT_IPV4_HDR_H
#define PLAT_IPV4_HDR_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C

/* Writes an IPv4 header of `hdr_len` bytes (20 to 60, a multiple of 4) into `hdr`: version 4
 * and the length in words, `tos`, `total_len`, `ident` and `frag` (flags and offset, host
 * order, stored big-endian), `ttl`, `protocol`, `src` and `dst` (network order, stored as
 * they are), then `options_len` option bytes (zero-filled up to the header's end) and the
 * header checksum. 0, or EINVAL for a missing header, a bad length or options that do not fit. */
FWD_EXPORT int ipv4_construct_header(void *hdr, uint32_t hdr_len, uint8_t protocol, uint8_t tos,
                                     uint16_t total_len, uint16_t ident, uint16_t frag, uint8_t ttl,
                                     uint32_t src, uint32_t dst, const void *options, uint32_t options_len);

FWD_END_C

#endif
