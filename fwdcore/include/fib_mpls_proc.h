/* MPLS label processing: from the label infos a lookup met on its way down a route's LDI chain
 * to the label stack a packet leaves with (fib_mpls_fill_client_data), deaggregation into
 * another table, egress label processing with the entropy label, the TE pre-route of IPv4
 * packets for the platform's MPLS packet code, and the writer of a label stack in front of a
 * packet.
 *
 * Label arrays follow fib_mpls_fwd.h: entry 0 innermost, FIB_MPLS_LABEL_STACK_NONE ends a
 * shorter array. Nothing here takes a lock; the label-info, root and interface RPF counters
 * take relaxed atomic adds. */
#ifndef FIB_MPLS_PROC_H
#define FIB_MPLS_PROC_H

#include <stddef.h>
#include <stdint.h>

#include "fib_ldi.h"
#include "fib_mpls_fwd.h"
#include "fib_mpls_li.h"
#include "fib_proto_ops.h"
#include "fib_swfwd.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "plat/pak.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Label-header template: how labels are written in front of a packet. Byte 12 the IP TOS (its
 * top three bits become the EXP bits of every label), byte 13 the TTL of every label, byte 14
 * the end-of-stack flag (set for the first label written, cleared after it). The first 20
 * bytes of a packet's IPv4 per-packet area have this layout. */
typedef struct fib_mpls_label_hdr_tmpl {
    uint8_t reserved0[12];
    uint8_t tos; /* 12 */
    uint8_t ttl; /* 13 */
    uint8_t eos; /* 14 */
    uint8_t reserved15;
    uint32_t reserved16;
} fib_mpls_label_hdr_tmpl;

/* Label-info kinds (fib_mpls_li_type) beyond those of fib_mpls_li.h. */
enum {
    FIB_MPLS_LI_TYPE_DEFAULT = 0,
    FIB_MPLS_LI_TYPE_TE_MP = 2,
    FIB_MPLS_LI_TYPE_PUNT = 4,
    FIB_MPLS_LI_TYPE_DEAGG = 5,
    FIB_MPLS_LI_TYPE_DROP = 6,
    FIB_MPLS_LI_TYPE_MTE_DEFAULT = 11,
    FIB_MPLS_LI_TYPE_DEAG_TO_INTF = 18,
};

/* fib_mpls_li_flags_type bits (the label info's header flag word). */
#define FIB_MPLS_LI_FLAG_UNLABELED (1u << 5)
#define FIB_MPLS_LI_FLAG_PROTECTED (1u << 6)
#define FIB_MPLS_LI_FLAG_MPLS_TP (1u << 22)
#define FIB_MPLS_LI_FLAG_PW_FLOW_LABEL (1u << 23)
#define FIB_MPLS_LI_FLAG_MS_PW (1u << 25)
#define FIB_MPLS_LI_FLAG_RLFA_BACKUP (1u << 26)
/* fib_mpls_li_flags_extn_type bits (the word at 36). */
#define FIB_MPLS_LI_EXTN_PKT_RECYCLE (1u << 16)
#define FIB_MPLS_LI_EXTN_ENTROPY_CAPABLE (1u << 20)

/* Label markers written into label arrays. */
#define FIB_MPLS_LABEL_POP 0x100004u
#define FIB_MPLS_LABEL_POP_TO_VC 0x100006u
#define FIB_MPLS_LABEL_ELI 7u /* entropy label indicator */
#define FIB_MPLS_LABEL_IPV6_EXPLICIT_NULL 2u

/* A label info as the label processing reads it. The first 104 bytes are every kind's; the
 * fields from 104 exist only in the kinds whose record is long enough (fib_mpls_li_record_size):
 * TE kinds, vc and the multicast kinds keep their FRR backup out label at 104; the 112-byte
 * kinds keep two kind words at 104 and 108; a stack keeps its entry count, tunnel handle and
 * entries at 104 to 119; a te-ll keeps its tunnel handle at 112. */
typedef struct fib_mpls_li_stack_ent_st {
    uint32_t flags; /* fib_mpls_li_flags_type */
    uint32_t label;
} fib_mpls_li_stack_ent_st;

typedef struct fib_mpls_li_proc_st {
    fib_base_st base;       /* flags at 12: fib_mpls_li_flags_type */
    uint32_t out_label;     /* 24 */
    uint32_t local_label;   /* 28 */
    uint16_t stats_flags;   /* 32 */
    uint16_t type_bits;     /* 34: kind in bits 1-5 */
    uint32_t ext_flags;     /* 36: fib_mpls_li_flags_extn_type */
    uint64_t path_key;      /* 40 */
    fib_base_st *nh;        /* 48 */
    uint64_t packets;       /* 56 */
    uint64_t bytes;         /* 64 */
    uint64_t tm_packets;    /* 72 */
    uint64_t tm_bytes;      /* 80 */
    fib_mpls_li_st *backup; /* 88 */
    fib_mpls_li_st *eos_li; /* 96: end-of-stack companion */
    union {
        struct {
            uint32_t frr_backup_out_label; /* 104: TE, vc and multicast kinds */
            uint32_t frr_local_label;      /* 108 */
            uint32_t te_ll_ifh;            /* 112: te-ll */
        } te;
        struct {
            uint32_t word; /* 104: pq the PQ label; pwhe-disp the disposition handle */
            uint8_t ctrl;  /* 108: pwhe-disp control byte */
            uint8_t pwhe;  /* 109: pwhe-disp PWHE byte */
            uint8_t reserved110[2];
        } small;
        struct {
            uint32_t count;                          /* 104: entries */
            uint32_t ifh;                            /* 108: the stack's tunnel handle */
            const fib_mpls_li_stack_ent_st *entries; /* 112 */
        } stack;
    } u;
} fib_mpls_li_proc_st;

/* The label-RPF object of a leaf (data type 33): a sorted array of the interface handles that may
 * send the label. */
typedef struct fib_mpls_label_rpf_st {
    fib_base_st base;
    uint8_t count; /* 24 */
    uint8_t reserved25[7];
    const uint32_t *ifhs; /* 32: ascending */
} fib_mpls_label_rpf_st;

/* The leaf word that names the leaf's label-RPF object. */
#define FIB_LEAF_LABEL_RPF_OFFSET 48u

/* Bit 12 of an MPLS extension's flags: drop label packets with a multi-label stack. */
#define FIB_IDB_EXT_MPLS_DROP_MULTI_LABEL 0x1000u

/* Label arrays of fib_mpls_fill_client_data: 23 entries at most. */
#define FIB_MPLS_LABEL_ARRAY_MAX_BYTES 95u

/* The label processing of a forwarding element whose LDI walk collected label extensions. The
 * next hop to forward to with *result 0 and the stack in `labels`; NULL with *result 5 (drop),
 * 1 (receive), 14 (deaggregate: flp_table set), 15 (pseudowire-headend disposition) or 16 (MPLS
 * RPF drop). Without extensions an NHINFO input comes back with *result 0. */
FWD_EXPORT fib_nh_base_st *fib_mpls_fill_client_data(fib_leaf_st *leaf, fib_protocol_type protocol,
                                                     const void *dst, uint32_t dir, fib_base_st *input_nh,
                                                     fib_ldi_walk_results_st *walk,
                                                     fib_lookup_param_st *param, uint32_t label_bytes,
                                                     uint32_t *labels, fib_switch_result_type *result);
/* Deaggregation: MPLS looks the payload's table up (flp_table, *result 14); IP hands the input
 * next hop on (*result 0). 0, 0x4ff43c00 no table, 0x4ff43600 an IP input that is no next hop. */
FWD_EXPORT zerkno fib_mpls_fill_client_data_deag(fib_protocol_type protocol, fib_base_st *input_obj,
                                                 fib_nh_base_st **output_nh, fib_path_list_st *pl,
                                                 fib_lookup_param_st *param, fib_switch_result_type *result);
/* Egress label processing of `count` label infos into `labels` (`max` entries). 0, or
 * 0x4ff40200 for a full array, a missing label info or a failed recycle lookup. */
FWD_EXPORT zerkno fib_mpls_fill_client_data_egress(fib_mpls_li_st *const *lis, uint32_t count,
                                                   uint32_t frr_active, uint32_t max, uint32_t *labels,
                                                   fib_lookup_param_st *param);
/* Pushes a real entropy label and the indicator 7 at *cnt (two entries, room checked against
 * `max`). 0, or 0x4ff40200 when they do not fit. */
FWD_EXPORT zerkno fib_mpls_push_entropy_label(uint32_t li_count, uint32_t *cnt, uint32_t max,
                                              uint32_t *labels, uint32_t entropy_label);
/* TE pre-route of an IPv4 packet into tunnel `ifh`: the TE labels go to the packet's MPLS
 * per-packet area and, on a single-stage platform, in front of the packet (up to three). The
 * duplicate that carries the labels when the packet lacked head room, else NULL; *adj is NULL
 * on failure; *addr_word gets the TE tunnel handle. */
FWD_EXPORT pak_wirepath_type *fib_mpls_preroute_setup_te_pak(pak_wirepath_type *pak, ifhtype ifh,
                                                             uint32_t *addr_word, void **adj,
                                                             fib_nh_base_st **nh_out);
/* Writes `count` labels of `labels` (entry 0 innermost, next to the payload) in front of the
 * packet with the template's EXP, end-of-stack flag (entry 0 only) and TTL. The packet carrying
 * them (the caller's or a duplicate, the caller's then returned to the pool), or NULL; a label
 * above 0xFFFFF does not fit an entry and gives NULL before anything is written. */
FWD_EXPORT pak_wirepath_type *fib_mpls_add_label_stack(pak_wirepath_type *pak, const uint32_t *labels,
                                                       uint32_t count, fib_mpls_label_hdr_tmpl *tmpl);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_mpls_label_hdr_tmpl) == 20);
static_assert(offsetof(fib_mpls_label_hdr_tmpl, tos) == 12 && offsetof(fib_mpls_label_hdr_tmpl, ttl) == 13);
static_assert(offsetof(fib_mpls_label_hdr_tmpl, eos) == 14);
static_assert(offsetof(fib_mpls_li_proc_st, out_label) == 24 &&
              offsetof(fib_mpls_li_proc_st, type_bits) == 34);
static_assert(offsetof(fib_mpls_li_proc_st, ext_flags) == 36 && offsetof(fib_mpls_li_proc_st, nh) == 48);
static_assert(offsetof(fib_mpls_li_proc_st, packets) == 56 && offsetof(fib_mpls_li_proc_st, bytes) == 64);
static_assert(offsetof(fib_mpls_li_proc_st, backup) == 88 && offsetof(fib_mpls_li_proc_st, eos_li) == 96);
static_assert(offsetof(fib_mpls_li_proc_st, u.te.frr_backup_out_label) == 104 &&
              offsetof(fib_mpls_li_proc_st, u.te.frr_local_label) == 108);
static_assert(offsetof(fib_mpls_li_proc_st, u.te.te_ll_ifh) == 112);
static_assert(offsetof(fib_mpls_li_proc_st, u.small.pwhe) == 109 &&
              offsetof(fib_mpls_li_proc_st, u.small.reserved110) + 2 <= FIB_MPLS_LI_SIZE_SUBSCRIBER);
static_assert(offsetof(fib_mpls_li_proc_st, u.stack.entries) == 112 &&
              offsetof(fib_mpls_li_proc_st, u.stack.entries) + 8 == FIB_MPLS_LI_SIZE_STACK);
static_assert(offsetof(fib_mpls_li_proc_st, out_label) == offsetof(fib_mpls_li_te_st, out_label) &&
              offsetof(fib_mpls_li_proc_st, eos_li) == offsetof(fib_mpls_li_te_st, eos_li));
static_assert(offsetof(fib_mpls_label_rpf_st, count) == 24 && offsetof(fib_mpls_label_rpf_st, ifhs) == 32);
#endif

#endif
