/* Features of the packet path beside the lookup: the lawful-intercept hook, BGP policy
 * accounting, the LISP punt to the control plane, the L2TPv3 tunnel getters and the
 * interface-forwarding trace.
 *
 * Lawful intercept: two intercept libraries are loaded by name ("libintercept_cap.dll", then
 * "libintercept_path.dll"); the second's `fib_li_init` fills the two-slot table `li_fns`, through
 * which the packet path asks whether a packet is to be intercepted. The libraries are loaded at
 * the first fib_li_wirepath_init of the process and reloaded when the packet path reports that
 * their package changed. A match call runs under an in-flight count; a reload clears the slots
 * first and closes the old path library only once no match call that could have read the old
 * slot still runs. */
#ifndef FIB_LI_H
#define FIB_LI_H

#include <stddef.h>
#include <stdint.h>

#include "fib_db_cl.h"
#include "fib_proto_ops.h"
#include "fib_stats.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* ---- Lawful intercept ---- */

/* Slot 0: is the packet to be intercepted (the intercept library's answer, 0 for no). */
typedef int (*fib_li_match_fn)(void *pak, uint32_t pkt_proto_id, uint32_t dir, void *arg);
/* Slot 1: the intercept library's start-up for one link type. */
typedef zerkno (*fib_li_link_init_fn)(void *event_manager, uint32_t pkt_proto_id);

typedef struct fib_li_fns_st {
    fib_li_match_fn match;    /* 0 */
    fib_li_link_init_fn init; /* 8 */
} fib_li_fns_st;

/* The path library's entry, found by name ("fib_li_init"): fills the table it is handed. */
typedef void (*fib_li_init_fn)(fib_li_fns_st *fns);

/* The function table; empty between a clear and the next successful fib_li_init. */
FWD_EXPORT extern fib_li_fns_st li_fns;
/* 0 until the first load of the intercept libraries, then 1. */
FWD_EXPORT extern uint32_t li_init_flag;

#define FIB_LI_PKG_ALREADY_REGISTERED 0x40ad1800u

/* Registers for package changes of the path library (12: IPv4, 19: IPv6, others nothing),
 * loads the libraries once per process and answers slot 1's result for (event manager, id),
 * or 0 when slot 1 is empty. Fails only when the registration fails or with slot 1's status. */
FWD_EXPORT zerkno fib_li_wirepath_init(void *event_manager, uint32_t pkt_proto_id);
/* Slot 0's answer for the packet; 0 when slot 0 is empty. */
FWD_EXPORT int fib_li_wirepath_match_pak(void *pak, uint32_t pkt_proto_id, uint32_t dir, void *arg);

/* ---- BGP policy accounting ---- */

#define FIB_BGP_PA_DIR_INPUT 0u
#define FIB_BGP_PA_DIR_OUTPUT 1u

/* Counts one packet of `bytes` bytes in the BGP policy-accounting tables of an IP interface
 * extension: input (dir 0) at the destination traffic index `tidx` and at the source's leaf's
 * index, output (dir 1) at the destination's leaf's index. Adds atomically, takes no lock.
 * `result` is not used. A call without input interface and without packet counts nothing. */
FWD_EXPORT void fib_feature_bgp_pa_check(void *pak, fib_protocol_type protocol, const void *src,
                                         const void *dst, uint32_t dir, uint32_t result, int bytes,
                                         ifhtype ifh, fib_idb_ext_base_st *ext, uint32_t tidx,
                                         const fib_lba_info_st *lba, uint8_t fwd_class);

/* ---- LISP punt ---- */

#define FIB_LISP_PUNT_HDR_LEN 36u
#define FIB_LISP_PUNT_SRC_PORT 4341u
#define FIB_LISP_PUNT_DST_PORT 4342u

/* Wraps the packet's network header in an IPv4/UDP header (36 bytes, the table id at bytes 28 to
 * 31) and delivers it to the control plane. `af` 10 is IPv6, else IPv4; `table` may be NULL; a
 * `table_id` of 0 takes the table's. Answers the delivery's status, or the negated status of the
 * failing step (the packet is then handed back); a packet too long for the header's total length
 * (more than 65,499 bytes from its network header) is handed back with FIB_SWFWD_ZERK_BAD_ARG
 * before anything is written. Each punt's identification is its own (DF is clear). */
FWD_EXPORT zerkno fib_lisp_punt_to_ctrl_plane(uint32_t af, void *pak, const fib_table_st *table,
                                              uint32_t table_id);

/* ---- L2TPv3 ---- */

/* An object of the L2TPv3 tunnel: it refers to the local tunnel record. */
typedef struct fib_l2tpv3_tunnel_ref_st {
    fib_l2tpv3_local_tunnel_st *local_tunnel;
} fib_l2tpv3_tunnel_ref_st;

/* An L2TPv3 encapsulation record: its bytes and their count. */
#define FIB_L2TPV3_ENCAP_MAX 64u
typedef struct fib_l2tpv3_encap_st {
    uint16_t len; /* 0 */
    uint8_t reserved2[6];
    uint8_t bytes[FIB_L2TPV3_ENCAP_MAX]; /* 8 */
} fib_l2tpv3_encap_st;

/* The local tunnel's MTU (0 without object or record). */
FWD_EXPORT uint16_t fib_l2tpv3_tunnel_get_mtu(const fib_l2tpv3_tunnel_ref_st *obj);
/* The local tunnel's interface handle (0 without object or record). */
FWD_EXPORT uint32_t fib_l2tpv3_tunnel_get_ifh(const fib_l2tpv3_tunnel_ref_st *obj);
/* The record's encapsulation bytes, their count written to *len; NULL without record. */
FWD_EXPORT const uint8_t *fib_l2tpv3_tunnel_get_encap(const fib_l2tpv3_encap_st *encap, uint16_t *len);

/* ---- Interface forwarding ---- */

/* Records the switch of interface forwarding in the trace. */
FWD_EXPORT void fib_ifc_set_fwding(int enable);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_li_fns_st) == 16 && offsetof(fib_li_fns_st, init) == 8);
static_assert(offsetof(fib_l2tpv3_encap_st, bytes) == 8 && sizeof(fib_l2tpv3_encap_st) == 72);
#endif

#endif
