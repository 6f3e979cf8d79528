/* Encap-id codec (libencapwire): the adjacency encap key that the FIB's IPC adjacency message
 * embeds by value. Same codec contract as the FIB's own messages: decode with or without copies,
 * encode with optional scatter-gather output, deep copy and release. */
#ifndef PLAT_ENCAPWIRE_H
#define PLAT_ENCAPWIRE_H

#include "fwd_export.h"
#include "vexl/schema.h"

/* The messages, fields in declaration order (expanded through vexl/schema.h). */
#define PLAT_ENCAPWIRE_SCHEMA                                   \
    VEXL_MSG(vexl_fib_encap_ip_addr, uint8_t)                   \
        VEXL_F(1, U32, len)                                     \
        VEXL_F(2, FIXED32, ipv4_addr)                           \
        VEXL_F(3, BYTES, ipv6_addr)                             \
    VEXL_END(vexl_fib_encap_ip_addr)                            \
    VEXL_MSG(vexl_fib_encap_key_adj, uint8_t)                   \
        VEXL_F(1, BOOL, is_mpls)                                \
        VEXL_F(2, BOOL, is_ipv6)                                \
        VEXL_F(3, U32, type)                                    \
        VEXL_F(4, U32, repl_type)                               \
        VEXL_F(5, FIXED32, ifh)                                 \
        VEXL_M(6, MSG, next_hop, vexl_fib_encap_ip_addr)        \
        VEXL_F(7, BYTES, encap)                                 \
    VEXL_END(vexl_fib_encap_key_adj)

#define VEXL_MSG VEXL_STRUCT_MSG
#define VEXL_F VEXL_STRUCT_F
#define VEXL_M VEXL_STRUCT_M
#define VEXL_END VEXL_STRUCT_END
PLAT_ENCAPWIRE_SCHEMA
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END

FWD_BEGIN_C
VEXL_DECLARE_CODEC(vexl_fib_encap_key_adj, FWD_EXPORT)
FWD_END_C

#endif
