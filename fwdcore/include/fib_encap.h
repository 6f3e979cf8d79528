/* The encapsulation walk of the packet path: the chain of elements (next hop or table, outer
 * destination, interface) that leads a tunnelled packet to the physical egress, the header
 * buffer in which encapsulation headers are collected and written in front of the packet, and
 * the hand-off of a packet to its output interface's egress chain.
 *
 * A walk runs on the calling packet thread, takes no lock of its own and allocates nothing: the
 * caller's two records live on its stack, the walk keeps two more elements of its own and runs
 * at most FIB_ENCAP_WALK_MAX_STEPS steps. The caller owns the packet in every outcome; what
 * the egress chain takes is no longer the caller's. */
#ifndef FIB_ENCAP_H
#define FIB_ENCAP_H

#include <stddef.h>
#include <stdint.h>

#include "fib_db_cl.h"
#include "fib_proto_ops.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "plat/pak.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Codes of the walk (beside FIB_SWFWD_ZERK_BAD_ARG and FIB_SWFWD_ZERK_DISABLED). */
#define FIB_ENCAP_ZERK_UNSUPPORTED 0x4ff40400u /* bad walk or object type, failed non-GRE lookup, */
                                               /* step limit */
#define FIB_ENCAP_ZERK_NO_OUTPUT 0x4ff45400u   /* no output interface, node, area or adjacency */
#define FIB_ENCAP_ZERK_NO_OBJECT 0x4ff47200u   /* an object element without its object */

/* Steps a walk runs at most. */
#define FIB_ENCAP_WALK_MAX_STEPS 10u
/* Header bytes the buffer holds at most (the length is a byte). */
#define FIB_ENCAP_BUF_MAX 255u

/* Kind of a walk element. */
typedef enum fib_encap_walk_type {
    FIB_ENCAP_WALK_OBJ = 1, /* a next hop (NHINFO) or a table */
    FIB_ENCAP_WALK_DST = 2, /* an outer destination to look up */
    FIB_ENCAP_WALK_IDB = 3, /* an interface */
} fib_encap_walk_type;

/* The arguments of one walk. The caller zeroes it and fills the first six fields; the walk,
 * the GRE step and the SRv6 operations write the rest. */
typedef struct fib_encap_args_st {
    fib_lookup_param_st *fea_lkup_param; /* 0: the packet's lookup parameters (flp_pak) */
    fib_pak_details_st *fea_pak_details; /* 8: the packet as it entered */
    const void *fea_user_dst;            /* 16: caller-given outer destination, or NULL */
    uint32_t fea_user_tbl_id;            /* 24: its table id; 0 the default table */
    uint32_t reserved28;
    wirepath_idb_st *fea_entry_idb; /* 32: output interface when the walk began */
    uint32_t fea_entry_pnum;        /* 40: packet protocol id when the walk began */
    uint32_t fea_net_offset;        /* 44: network header offset after the write */
    ifhtype fea_last_gre_ifh;       /* 48: last GRE tunnel this walk encapsulated */
    uint32_t fea_no_rewrite;        /* 52: SRv6 rewrite flag; not read by the walk */
    uint8_t fea_encap_len;          /* 56: header bytes collected */
    uint8_t fea_encap_buf[256];     /* 57: collected headers, outermost first */
    /* 313: set when fib_encap_add refused bytes for lack of room: the collected header is
     * incomplete and fib_encap_add_to_packet refuses to write it. */
    uint8_t fea_encap_overflow;
    uint8_t reserved314[6];
} fib_encap_args_st;

/* One element of a walk. */
typedef struct fib_encap_walk_args_st {
    uint32_t fewa_type; /* 0: fib_encap_walk_type */
    uint32_t reserved4;
    union {
        fib_base_st *fewa_obj; /* 8: type 1: NHINFO (8) or TABLE (2) */
        struct {
            uint32_t fewa_proto; /* 8: types 2 and 3: FIB protocol (0 IPv4, 1 IPv6) */
            ifhtype fewa_ifh;    /* 12: type 3: the interface handle */
        };
    };
    const void *fewa_src;     /* 16: type 2: source address of the lookup */
    const void *fewa_dst;     /* 24: type 2: destination address of the lookup */
    uint32_t fewa_depth;      /* 32: position in the walk, from 0 */
    uint32_t fewa_result;     /* 36: fib_switch_result_type of the last lookup or step */
    void *fewa_adj;           /* 40: the adjacency found (aib_entry_st) */
    uint32_t fewa_spare[2];   /* 48: copied back with fewa_adj; no step writes them */
    uint32_t fewa_glean_ok;   /* 56: type 2: a failed lookup goes to glean handling */
    uint32_t fewa_phy_egress; /* 60: type 1: two-stage platform, go on to the egress in dir 0 */
    uint32_t fewa_gre_dst;    /* 64: type 2: produced by the GRE step */
    ifhtype fewa_glean_ifh;   /* 68: output handle the glean set-up uses when non-zero */
    uint8_t fewa_src_buf[16]; /* 72: storage fewa_src may point to */
    uint8_t fewa_dst_buf[16]; /* 88: storage fewa_dst may point to */
} fib_encap_walk_args_st;

/* Runs the walk from `walk`. 0 when the packet was handed off or to another service, or a step
 * ended the walk without a hand-off; otherwise the failing step's code, the drop counted. The
 * results (fewa_result, fewa_adj, fewa_spare) are copied into `walk` when a step ends the walk.
 * FIB_SWFWD_ZERK_DISABLED (one discard counted) while forwarding is disabled;
 * FIB_ENCAP_ZERK_UNSUPPORTED (one discard counted, nothing handed off or copied back) when the
 * chain asks for more than FIB_ENCAP_WALK_MAX_STEPS steps. */
FWD_EXPORT zerkno fib_encap_walk(fib_encap_args_st *args, fib_encap_walk_args_st *walk);
/* Appends `size` bytes to the header buffer. Bytes that do not fit are refused as a whole:
 * reported, nothing appended, and fea_encap_overflow set. */
FWD_EXPORT void fib_encap_add(fib_encap_args_st *args, const void *bytes, size_t size);
/* Writes the collected header in front of the packet's network header, makes it the network
 * header and sets the packet's type and protocol id to those of `outer`. 0, or
 * FIB_SWFWD_ZERK_BAD_ARG (the drop counted) for a missing packet, an empty or overflowed
 * buffer or a failed write; the packet library's code when the packet type cannot be set. */
FWD_EXPORT zerkno fib_encap_add_to_packet(fib_encap_args_st *args, fib_protocol_type outer);
/* Hands the packet to its output interface's node for `pkt_proto_id` and counts it on
 * fea_entry_idb; `protocol` names the protocol in debug output. 0, or FIB_ENCAP_ZERK_NO_OUTPUT
 * (the drop counted) without a table in the lookup parameters or a node to send on. */
FWD_EXPORT zerkno fib_encap_nh_l2(fib_encap_args_st *args, fib_protocol_type protocol, uint32_t pkt_proto_id);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_encap_args_st, fea_pak_details) == 8);
static_assert(offsetof(fib_encap_args_st, fea_user_dst) == 16);
static_assert(offsetof(fib_encap_args_st, fea_user_tbl_id) == 24);
static_assert(offsetof(fib_encap_args_st, fea_entry_idb) == 32);
static_assert(offsetof(fib_encap_args_st, fea_entry_pnum) == 40);
static_assert(offsetof(fib_encap_args_st, fea_net_offset) == 44);
static_assert(offsetof(fib_encap_args_st, fea_last_gre_ifh) == 48);
static_assert(offsetof(fib_encap_args_st, fea_no_rewrite) == 52);
static_assert(offsetof(fib_encap_args_st, fea_encap_len) == 56);
static_assert(offsetof(fib_encap_args_st, fea_encap_buf) == 57);
static_assert(offsetof(fib_encap_args_st, fea_encap_overflow) == 313);
static_assert(sizeof(fib_encap_args_st) == 320);
static_assert(offsetof(fib_encap_walk_args_st, fewa_obj) == 8);
static_assert(offsetof(fib_encap_walk_args_st, fewa_proto) == 8);
static_assert(offsetof(fib_encap_walk_args_st, fewa_ifh) == 12);
static_assert(offsetof(fib_encap_walk_args_st, fewa_src) == 16);
static_assert(offsetof(fib_encap_walk_args_st, fewa_dst) == 24);
static_assert(offsetof(fib_encap_walk_args_st, fewa_depth) == 32);
static_assert(offsetof(fib_encap_walk_args_st, fewa_result) == 36);
static_assert(offsetof(fib_encap_walk_args_st, fewa_adj) == 40);
static_assert(offsetof(fib_encap_walk_args_st, fewa_spare) == 48);
static_assert(offsetof(fib_encap_walk_args_st, fewa_glean_ok) == 56);
static_assert(offsetof(fib_encap_walk_args_st, fewa_phy_egress) == 60);
static_assert(offsetof(fib_encap_walk_args_st, fewa_gre_dst) == 64);
static_assert(offsetof(fib_encap_walk_args_st, fewa_glean_ifh) == 68);
static_assert(offsetof(fib_encap_walk_args_st, fewa_src_buf) == 72);
static_assert(offsetof(fib_encap_walk_args_st, fewa_dst_buf) == 88);
static_assert(sizeof(fib_encap_walk_args_st) == 104);
static_assert(sizeof(fib_encap_walk_type) == 4);
#endif

#endif
