/* Software switching entries of the IPv4 and IPv6 packet libraries that the FIB calls to
 * re-inject a packet into the packet path's switching (a table element of the encapsulation
 * walk). Each answers the egress node to continue with, or NULL when the packet goes no further
 * through the caller. */
#ifndef PLAT_IPSWITCH_H
#define PLAT_IPSWITCH_H

#include <stdint.h>

#include "fwd_export.h"
#include "plat/pak.h"

FWD_BEGIN_C
/* `direction` 1 for egress-side switching, 0 for ingress. */
FWD_EXPORT wirepath_node_st *ipv4_fib_switch_direction(pak_wirepath_type *pak, wirepath_input_block_st *input,
                                                       uint32_t direction);
/* `flags` as the caller prepared them in the packet's IPv6 area. */
FWD_EXPORT wirepath_node_st *ipv6_sw_switch_external(pak_wirepath_type *pak, wirepath_input_block_st *input,
                                                     uint32_t flags);
FWD_END_C

#endif
