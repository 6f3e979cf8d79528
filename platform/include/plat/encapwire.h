/* Encap-id codec (libencapwire): the encap-id key and data of encap-id opaque objects, and the
 * adjacency key that the FIB's IPC adjacency message embeds by value. Same codec contract as the
 * FIB's own messages: decode with or without copies, encode with optional scatter-gather output,
 * deep copy and release. The wire schema is this project's own (tests/proto/encapwire.proto). */
#ifndef PLAT_ENCAPWIRE_H
#define PLAT_ENCAPWIRE_H

#include "fwd_export.h"
#include "vexl/schema.h"

/* Key types of vexl_fib_encap_key. */
#define VEXL_FIB_ENCAP_KEY_ADJ 1u
#define VEXL_FIB_ENCAP_KEY_LTEP 6u
#define VEXL_FIB_ENCAP_KEY_RTEP 7u

/* The messages, fields in declaration order (expanded through vexl/schema.h); a child before
 * its parents. */
/* clang-format off */
#define PLAT_ENCAPWIRE_SCHEMA                            \
    VEXL_MSG(vexl_fib_encap_ip_addr, uint8_t)            \
        VEXL_F(1, U32, len)                              \
        VEXL_F(2, FIXED32, ipv4_addr)                    \
        VEXL_F(3, BYTES, ipv6_addr)                      \
    VEXL_END(vexl_fib_encap_ip_addr)                     \
    VEXL_MSG(vexl_fib_encap_key_adj, uint8_t)            \
        VEXL_F(1, BOOL, is_mpls)                         \
        VEXL_F(2, BOOL, is_ipv6)                         \
        VEXL_F(3, U32, type)                             \
        VEXL_F(4, U32, repl_type)                        \
        VEXL_F(5, FIXED32, ifh)                          \
        VEXL_M(6, MSG, next_hop, vexl_fib_encap_ip_addr) \
        VEXL_F(7, BYTES, encap)                          \
    VEXL_END(vexl_fib_encap_key_adj)                     \
    VEXL_MSG(vexl_fib_encap_key_ltep, uint8_t)           \
        VEXL_F(1, U32, tunnel_type)                      \
        VEXL_F(2, U32, proto)                            \
        VEXL_M(3, MSG, src, vexl_fib_encap_ip_addr)      \
        VEXL_F(4, FIXED32, underlay_table)               \
        VEXL_F(5, U32, vni)                              \
    VEXL_END(vexl_fib_encap_key_ltep)                    \
    VEXL_MSG(vexl_fib_encap_key_rtep, uint8_t)           \
        VEXL_F(1, U32, tunnel_type)                      \
        VEXL_M(2, MSG, dst, vexl_fib_encap_ip_addr)      \
        VEXL_F(3, FIXED32, overlay_table)                \
        VEXL_F(4, FIXED32, underlay_table)               \
        VEXL_F(5, U32, evni)                             \
        VEXL_F(6, U64, obj_id)                           \
        VEXL_F(7, FIXED32, vrf_id)                       \
    VEXL_END(vexl_fib_encap_key_rtep)                    \
    VEXL_MSG(vexl_fib_encap_key, uint8_t)                \
        VEXL_F(1, U32, type)                             \
        VEXL_M(2, MSG, adj, vexl_fib_encap_key_adj)      \
        VEXL_M(3, MSG, ltep, vexl_fib_encap_key_ltep)    \
        VEXL_M(4, MSG, rtep, vexl_fib_encap_key_rtep)    \
    VEXL_END(vexl_fib_encap_key)                         \
    VEXL_MSG(vexl_fib_opaque_encap_data, uint8_t)        \
        VEXL_F(1, U64, encap_id)                         \
        VEXL_F(2, U64, obj_id)                           \
        VEXL_F(3, U64, pd_alloc_ctx)                     \
    VEXL_END(vexl_fib_opaque_encap_data)
/* clang-format on */

#define VEXL_MSG VEXL_STRUCT_MSG
#define VEXL_F VEXL_STRUCT_F
#define VEXL_M VEXL_STRUCT_M
#define VEXL_END VEXL_STRUCT_END
PLAT_ENCAPWIRE_SCHEMA
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END

/* Functions: four per message. */
FWD_BEGIN_C
#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype) VEXL_DECLARE_CODEC(name, FWD_EXPORT)
PLAT_ENCAPWIRE_SCHEMA
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END
FWD_END_C

#endif
