/* SRv6 packet utilities: the segment routing header encoder and the uSID carrier merge.
 *
 * SIDs are handed over as an array of 16-byte SIDs stored last segment first: entry 0 is the
 * last segment of the path, entry count - 1 the first one to visit. */
#ifndef PLAT_SRV6_PKT_UTIL_H
#define PLAT_SRV6_PKT_UTIL_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C

/* Routing type of a segment routing header. */
#define SRV6_PKT_UTIL_SRH_TYPE 4u
/* SID format of a uSID carrier: a 32-bit block followed by 16-bit uSIDs. */
#define SRV6_PKT_UTIL_SID_FMT_USID_F3216 3u

/* Writes a segment routing header at `buf` (at most `room` bytes) and returns its length in
 * bytes, 0 on failure (null buffer, no SIDs, an empty segment list, a header longer than
 * `room` or than the header's length byte can say).
 *
 * The segment list holds the SIDs as given (entry 0 the last segment). With `dst` (the
 * destination field of the IPv6 header in front, as for an insertion) the destination that
 * field holds becomes segment 0 and the given SIDs follow it. Segments left and last entry
 * point at the first segment to visit. The reduced form leaves that first segment out of the
 * list (it travels in the destination field only); segments left stays as for the full list.
 * `tlv` (`tlv_len` bytes, a multiple of 8) is appended after the list. */
FWD_EXPORT uint32_t srv6_pkt_util_srh_encode(uint8_t *buf, uint32_t room, uint8_t next_hdr, uint8_t flags,
                                             uint16_t tag, uint8_t count, const uint8_t *sids,
                                             uint32_t reduced, const uint8_t *dst, const uint8_t *tlv,
                                             uint32_t tlv_len);

/* Merges two uSID carriers of format SRV6_PKT_UTIL_SID_FMT_USID_F3216 into `out`: the block
 * (bytes 0 to 3) both share, then the uSIDs of `second` (the carrier visited first), then
 * those of `first`, then zeros. A carrier's uSIDs are its 16-bit words from byte 4 up to the
 * first zero word; the words after it must be zero. Non-zero on a merge; 0 (nothing written)
 * when a format differs, the blocks differ, a carrier holds no uSID or is not zero after its
 * end, or the uSIDs of both do not fit the 6 words of one carrier. */
FWD_EXPORT int srv6_pkt_util_usid_try_carrier_addr_merge(const uint8_t *second, uint32_t second_fmt,
                                                         const uint8_t *first, uint32_t first_fmt,
                                                         uint8_t *out);

FWD_END_C

#endif
