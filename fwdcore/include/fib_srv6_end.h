/* SRv6 endpoint behaviours: what the packet path does with a packet whose destination is one of
 * the router's own SIDs. The endpoint stage checks the packet, applies the hop-limit rule and
 * runs the behaviour that the lookup's data record names (end_oper[0]): advance to the next
 * segment (with penultimate and ultimate segment pop), shift a uSID carrier, decapsulate the
 * inner IPv4, IPv6 or Ethernet payload, or keep a binding SID's packet for the transit stage.
 *
 * The behaviours take the packet, the encapsulation arguments (their lookup parameters carry
 * the SRv6 data record, their packet details the parsed headers), the behaviour code and the
 * punt-reason word (FIB_SRV6_PUNT_*). They change the packet in place, run on the calling
 * packet thread, take no lock and allocate nothing. Every offset they use is checked against
 * the packet: bytes they cannot read or write give FIB_SRV6_ZERK_PAK_WRITE. */
#ifndef FIB_SRV6_END_H
#define FIB_SRV6_END_H

#include <stdint.h>

#include "fib_encap.h"
#include "fib_srv6.h"
#include "fwd_export.h"
#include "plat/pak.h"
#include "zerkno.h"

FWD_BEGIN_C

/* A layer-2 decapsulation whose cross-connect id cannot be found. */
#define FIB_SRV6_ZERK_NO_XID 0x4ff40600u

/* Longest local SID prefix that leaves room for a following 16-bit uSID. */
#define FIB_SRV6_USID_MAX_PLEN 112u

/* Advances the packet to its next segment: the new destination is SID[SL-1] of the effective
 * SRH, SL is lowered, and with PSP (at SL 1) or USP (behind a used-up first SRH) the consumed
 * SRHs are removed; extension headers in front of them are kept. A used-up first SRH is passed
 * over to the effective one whatever the flavour; only USP removes it. 0, FIB_SRV6_ZERK_BAD_ARG
 * (punt reason set when the packet is for us or a parameter problem), FIB_SRV6_ZERK_UNSUPPORTED
 * for a code that does not advance, FIB_SRV6_ZERK_PAK_WRITE. */
FWD_EXPORT zerkno fib_encap_srv6_end_next_sid(pak_wirepath_type *pak, fib_encap_args_st *args, uint32_t code,
                                              uint32_t *punt_reason);

/* Removes the outer IPv6 header and its extension headers and leaves the inner IPv4, IPv6 or
 * Ethernet packet, with the inner hop limit rules applied. 0, FIB_SRV6_ZERK_PUNTED (reason 1,
 * inner hop limit expired), FIB_SRV6_ZERK_BAD_ARG (SL not 0 or a payload the code does not
 * take; reason set), FIB_SRV6_ZERK_UNSUPPORTED, FIB_SRV6_ZERK_NO_XID, FIB_SRV6_ZERK_PAK_WRITE
 * or the packet library's code. */
FWD_EXPORT zerkno fib_encap_srv6_end_decap(pak_wirepath_type *pak, fib_encap_args_st *args, uint32_t code,
                                           uint32_t *punt_reason);

/* fib_encap_srv6_end_next_sid while the effective SRH has segments left, else
 * fib_encap_srv6_end_decap. */
FWD_EXPORT zerkno fib_encap_srv6_end_by_sl(pak_wirepath_type *pak, fib_encap_args_st *args, uint32_t code,
                                           uint32_t *punt_reason);

/* The endpoint stage of fib_encap_srv6_process: the checks, the hop-limit rule and the
 * behaviour of data->end_oper[0]. Writes the punt reason (FIB_SRV6_PUNT_*) and whether the
 * behaviour was a binding-SID one; answers 0 (go on to the transit stage), or the code the
 * stage ended with (a punt when the reason is not 0, else a drop). Not exported. */
zerkno fib_encap_srv6_end_stage(pak_wirepath_type *pak, fib_encap_args_st *args, fib_encap_srv6_data_st *data,
                                uint32_t *punt_reason, uint32_t *binding_sid);

FWD_END_C

#endif
