/* The IPv4 and IPv6 packet libraries' header builders and punt paths as the SRv6 operations
 * use them. Every punt call takes the packet: it is the punt path's from then on. */
#ifndef PLAT_IP_SW_H
#define PLAT_IP_SW_H

#include <stdint.h>

#include "fwd_export.h"
#include "plat/pak.h"

FWD_BEGIN_C

/* Writes a 40-byte IPv6 header at `hdr`: version 6, the traffic class, the low 20 bits of
 * the flow label, the payload length (host order in, network order written), next header,
 * hop limit and the two addresses. */
FWD_EXPORT void ipv6_init_header(uint8_t *hdr, uint8_t traffic_class, uint32_t flow_label,
                                 uint16_t payload_len, uint8_t next_hdr, uint8_t hop_limit,
                                 const uint8_t *src, const uint8_t *dst);
/* ICMPv6 error generation: type 2 packet too big (parameter: the MTU), 3 time exceeded, 4
 * parameter problem (parameter: the pointer). */
FWD_EXPORT void ipv6_sw_pass_for_icmp(pak_wirepath_type *pak, uint32_t type, uint32_t code,
                                      uint32_t parameter);
/* Local delivery of an IPv6 packet. */
FWD_EXPORT void ipv6_sw_deliver(pak_wirepath_type *pak);
/* Extension-header processing on the slow path; `node` may be NULL. */
FWD_EXPORT void ipv6_sw_punt_for_ext_hdr(pak_wirepath_type *pak, wirepath_node_st *node);
/* An IPv4 packet whose TTL expired. */
FWD_EXPORT void ipv4_fib_punt_ttl(pak_wirepath_type *pak);
/* An IPv4 packet punted with the reason written in its IPv4 per-packet area. */
FWD_EXPORT void ip_punt(pak_wirepath_type *pak);
/* Sets the TTL of the 20-byte IPv4 header at `hdr` and updates its checksum. */
FWD_EXPORT void ipv4_lib_set_ttl(uint8_t *hdr, uint8_t ttl);

FWD_END_C

#endif
