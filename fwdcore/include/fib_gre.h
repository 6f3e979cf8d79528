/* The GRE step of the encapsulation walk: a GRE tunnel next hop's outer header written in
 * front of the packet and its outer destination made the walk's next element; the glean
 * set-up of an outer destination without an adjacency; and the nesting test of the
 * forwarding-element resolution. All run on the calling packet thread without locks of their
 * own. */
#ifndef FIB_GRE_H
#define FIB_GRE_H

#include <stdint.h>

#include "fib_encap.h"
#include "fib_proto_ops.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_GRE_ZERK_BAD_ARGS 0x4ff47200u  /* missing arguments of the GRE step */
#define FIB_GRE_ZERK_NOT_GRE 0x4ff40200u   /* no GRE next hop, endpoint, string or family */
#define FIB_GRE_ZERK_LOOP 0x4ff44e00u      /* the same tunnel twice in a row */
#define FIB_GRE_ZERK_NO_TABLE 0x4ff43c00u  /* no table for the outer destination */
#define FIB_GRE_ZERK_NO_IDB 0x4ff44000u    /* link-local egress interface record missing */
#define FIB_GRE_ZERK_NO_PARENT 0x4ff43000u /* link-local Tunnel-GRE egress without neighbour */
#define FIB_GRE_ZERK_NO_GLEAN 0x4ff45400u  /* glean not set up, or no output after it */
#define FIB_GRE_ZERK_SEQUENCE 0x4ff40400u  /* a string with GRE sequence numbers (not sent) */

/* fewa_result of the next element when IPsec took the packet, and after a failed write. */
#define FIB_GRE_RESULT_IPSEC 205u
#define FIB_GRE_RESULT_FAILED 8u

/* The walk's step for an object element holding a GRE tunnel next hop. */
FWD_EXPORT zerkno fib_encap_nh_gre(fib_encap_args_st *args, fib_encap_walk_args_st *cur,
                                   fib_encap_walk_args_st *next, int *go_on);
/* The walk's step after a failed lookup of a GRE or glean-allowed outer destination. */
FWD_EXPORT zerkno fib_encap_nh_gre_glean_setup(fib_encap_args_st *args, fib_encap_walk_args_st *cur,
                                               fib_encap_walk_args_st *next, int *go_on);
/* Non-zero when `param` is a GRE re-lookup (flp_key_set) and `obj` (a next hop or an FRR next
 * hop) leads to a GRE tunnel next hop. */
FWD_EXPORT uint32_t fib_encap_nh_gre_is_nested(fib_protocol_type protocol, const fib_lookup_param_st *param,
                                               const fib_base_st *elem);

FWD_END_C

#endif
