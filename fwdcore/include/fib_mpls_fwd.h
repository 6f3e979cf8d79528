/* MPLS software forwarding building blocks: the per-packet label stack that travels with a
 * packet between the FIB library and the platform's MPLS packet code, the counters and flags
 * of the MPLS root record, the per-tunnel packet counters, the TE head end (from a tunnel
 * interface to its LSP, next hop and labels, with FRR and one level of TE over TE), the TE head
 * next-hop selection (RSVP-TE and SR-TE) and the MPLS forwarding start-up.
 *
 * Label arrays: u32 labels, entry 0 innermost (pushed first), higher entries further out; a
 * stack shorter than its array ends at the first FIB_MPLS_LABEL_STACK_NONE. Values from
 * 0x100000 up are internal markers, not labels.
 *
 * The per-packet stack holds up to 23 labels: labels 1 to 7 in u32 words 4 to 10 of the
 * packet's MPLS per-packet area (words 0 to 3 belong to the platform's MPLS packet code),
 * labels 8 to 23 in the packet's MPLS feature data, one 64-byte block of 16 labels. A stack that
 * does not fill its storage ends at a FIB_MPLS_LABEL_STACK_NONE there.
 *
 * Nothing here takes a lock: shared-memory records are read as the FIB manager left them, the
 * root and tunnel counters take relaxed atomic adds, and the process-local caches are words
 * every thread fills with the same value. */
#ifndef FIB_MPLS_FWD_H
#define FIB_MPLS_FWD_H

#include <stddef.h>
#include <stdint.h>

#include "fib_mpls_li.h"
#include "fib_proto_ops.h"
#include "fib_stats.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_MPLS_LABEL_STACK_MAX 23u        /* labels a packet carries at most */
#define FIB_MPLS_LABEL_STACK_NONE 0x100001u /* ends a shorter label array */
#define FIB_MPLS_LABEL_MARKER_MIN 0x100000u /* internal markers start here */
#define FIB_MPLS_LABEL_IMPLICIT_NULL 3u
#define FIB_MPLS_LABEL_MAX 0xfffffu

/* Where the stack lives in the packet's areas. */
#define FIB_MPLS_PAK_AREA_FIRST_WORD 4u /* first label word of the MPLS per-packet area */
#define FIB_MPLS_PAK_AREA_LABELS 7u     /* label words of that area (4 to 10) */
#define FIB_MPLS_PAK_FSV_BYTES 64u      /* the feature-data block */
#define FIB_MPLS_PAK_FSV_LABELS 16u

/* MPLS root flag bits (fib_mpls_root_st.flags). */
#define FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE 0x1u
#define FIB_MPLS_ROOT_FLAG_LSPP 0x2u
#define FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE_PREROUTE 0x4u

/* Bit 2 of an IP extension's configuration flags: no TTL propagation for transit labels. */
#define FIB_IDB_EXT_CFG_NO_TTL_PROPAGATE 0x4u

/* The fields of a label info (data type 9) that the TE head end reads; the TE kinds' records
 * are 208 bytes, so their FRR labels sit behind the fields every kind has. */
#define FIB_MPLS_LI_FLAG_SRTE 0x40000000u /* header flags: an SR-TE path */
typedef struct fib_mpls_li_te_st {
    fib_base_st base;     /* flags: fib_mpls_li_flags_type */
    uint32_t out_label;   /* 24 */
    uint32_t local_label; /* 28 */
    uint16_t reserved32;
    uint16_t type_bits; /* 34 */
    uint8_t reserved36[12];
    fib_base_st *nh; /* 48: its next hop (NHINFO, NH replica or FRR next hop) */
    uint8_t reserved56[40];
    fib_mpls_li_st *eos_li;        /* 96: end-of-stack companion */
    uint32_t frr_backup_out_label; /* 104 */
    uint32_t frr_local_label;      /* 108: used on two-stage ingress while FRR is active */
    uint32_t reserved112;          /* a te-ll's tunnel handle */
    uint32_t tunnel_ifh;           /* 116: the tunnel interface of a te-head */
} fib_mpls_li_te_st;

/* The MPLS-over-IPv4 extension of a TE tunnel interface: its TE label info is the word at 120,
 * its associated tunnel handle the u32 at 136. */
#define FIB_IDB_EXT_MPLS_TE_LI_OFFSET 120u
#define FIB_IDB_EXT_MPLS_ASSOC_TUNNEL_OFFSET 136u

/* Platform interface types of TE tunnels. */
#define FIB_IF_TYPE_TUNNEL_TE 36u
#define FIB_IF_TYPE_TUNNEL_GTE 69u
#define FIB_IF_TYPE_TUNNEL_TP 85u

/* Header flag of an FRR object: protection is active. */
#define FIB_FRR_NH_FLAG_ACTIVE 0x20u

/* A label is real when it is neither implicit null nor above the 20-bit range. */
static inline int fib_mpls_label_is_real(uint32_t label) {
    return label != FIB_MPLS_LABEL_IMPLICIT_NULL && label <= FIB_MPLS_LABEL_MAX;
}

/* The 21-bit key of a label leaf: label << 12 with the end-of-stack bit (bit 11), in network
 * byte order as the label trie compares it. Only for a label of at most 20 bits: the mask keeps
 * the shift defined, but a wider label's key is another label's, so callers refuse it first. */
static inline uint32_t fib_mpls_label_key(uint32_t label, int eos) {
    const uint32_t host = (label & FIB_MPLS_LABEL_MAX) << 12 | (eos != 0 ? 0x800u : 0u);
    return __builtin_bswap32(host);
}
#define FIB_MPLS_LABEL_KEY_BITS 21u

/* ---- Per-packet label stack (sizes in entries) ---- */

/* Sets all 23 entries of `labels` to FIB_MPLS_LABEL_STACK_NONE and marks the packet's stack
 * empty. 22 for a missing packet or array or fewer than 23 entries; packet-library errors. */
FWD_EXPORT zerkno fib_mpls_pak_init_label_stack(void *pak, uint32_t *labels, uint32_t count);
/* Stores `labels` (up to the first FIB_MPLS_LABEL_STACK_NONE) as the packet's stack; `written`
 * (may be NULL) gets the number stored. 22 for a missing packet or array or fewer than 23 entries. */
FWD_EXPORT zerkno fib_mpls_pak_set_label_stack(void *pak, const uint32_t *labels, uint32_t count,
                                               uint32_t *written);
/* Reads the packet's stack into `labels` (at least 23 entries); `count` gets the number read.
 * 22 for a missing array or count, or feature data that is not one 64-byte block (logged). */
FWD_EXPORT zerkno fib_mpls_pak_get_label_stack(void *pak, uint32_t *labels, uint32_t *count);

/* ---- Root counters and flags ---- */

FWD_EXPORT void fib_mpls_inc_drops(void);
FWD_EXPORT void fib_mpls_inc_fragments(void);
FWD_EXPORT void fib_mpls_inc_failed_lookups(void);
FWD_EXPORT void fib_mpls_inc_p2mp_fwd(void);
FWD_EXPORT void fib_mpls_inc_p2mp_disp2ip(void);
FWD_EXPORT void fib_mpls_inc_mpls_basecap_drops(void);
/* 1 when the IP TTL goes into transit labels: root flag bit 0, unless the packet's input
 * interface turns it off in its IP extension; 1 without a root. */
FWD_EXPORT uint32_t fib_mpls_should_propagate_ttl_transit(void *pak);
/* Root flag bit 1 (LSP ping); 1 without a root. */
FWD_EXPORT uint32_t fib_mpls_lspp_enabled(void);
FWD_EXPORT uint32_t fib_mpls_get_ip_ttl_expire_pop_cnt(fib_protocol_type protocol);
/* 1 while the IPv4 root's P2MP-FRR-active word is set; 0 also when the window is not open. */
FWD_EXPORT uint32_t fib_mpls_p2mp_is_frr_active(void);
/* The label info's out label; FIB_MPLS_LABEL_STACK_NONE for NULL. */
FWD_EXPORT uint32_t fib_mpls_get_li_out_label(const fib_mpls_li_st *li);
FWD_EXPORT uint32_t fib_mpls_is_li_linked_to_ldi(void);

/* ---- Tunnel counters ---- */

/* One packet and `len` bytes on the tunnel interface: its per-protocol pair, its output totals
 * and, for IPv4 (12) and IPv6 (19), its traffic counters. */
FWD_EXPORT void fib_mpls_inc_tunnel_cnt(void *pak, ifhtype ifh, uint32_t pkt_proto_id, uint32_t len);
/* One output drop on the tunnel interface and one MPLS drop. */
FWD_EXPORT void fib_mpls_inc_tunnel_drop_cnt(void *pak, ifhtype ifh);

/* ---- TE head end ---- */

/* The next hop behind `nh`: an FRR next hop gives the slot of its FRR object, or its own slot
 * while protection is active (then *frr_active = 1); any other next hop itself. */
FWD_EXPORT fib_nh_base_st *fib_find_nh_from_lsp_parent(fib_base_st *nh, uint32_t *frr_active);
/* The TE label info of a TE tunnel interface for `pkt_proto_id`, or NULL. `param` (may be NULL)
 * gets the associated tunnel handle; `idb_out` (may be NULL) the tunnel's interface record. */
FWD_EXPORT fib_mpls_li_st *fib_mpls_te_find_lsp(ifhtype ifh, uint32_t pkt_proto_id,
                                                fib_lookup_param_st *param, fib_idb_st **idb_out);
/* Old style: the tunnel's next hop and out label (its FRR backup label while FRR is active);
 * SR-TE label infos are refused. */
FWD_EXPORT fib_nh_base_st *fib_mpls_te_find_nh(ifhtype ifh, uint32_t pkt_proto_id, uint32_t *label,
                                               uint32_t unused, fib_mpls_li_st **li_out,
                                               fib_lookup_param_st *param);

/* New style: as the old style, and an SR-TE label info hands its tunnel to
 * fib_encap_nh_te_prot. `labels` (may be NULL) gets up to `max_labels` (taken modulo 256)
 * labels, entry 0 the innermost. */
FWD_EXPORT fib_nh_base_st *fib_mpls_te_find_nh_new(ifhtype ifh, uint32_t pkt_proto_id, uint32_t *labels,
                                                   uint32_t max_labels, fib_mpls_li_st **li_out,
                                                   fib_lookup_param_st *param);
/* fib_mpls_te_find_nh_new without labels, label info or parameters. */
FWD_EXPORT fib_nh_base_st *fib_mpls_te_find_nh_only(ifhtype ifh, uint32_t pkt_proto_id);

/* The TE head-end next hop of a tunnel and the labels to impose (at most 3, written into
 * `labels`, `label_bytes` >= 8), one level of TE over TE followed, the packet counted on the
 * tunnel. `dir`: 0 ingress stage, 1 egress stage. The _new forms use the new-style lookup
 * (SR-TE included); fib_mpls_te_lookup* answer the next hop's adjacency. */
FWD_EXPORT fib_nh_base_st *fib_mpls_te_nh_lookup(ifhtype ifh, uint32_t pkt_proto_id, uint32_t dir,
                                                 uint32_t label_bytes, uint32_t *labels,
                                                 fib_lookup_param_st *param);
FWD_EXPORT fib_nh_base_st *fib_mpls_te_nh_lookup_new(ifhtype ifh, uint32_t pkt_proto_id, uint32_t dir,
                                                     uint32_t label_bytes, uint32_t *labels,
                                                     fib_lookup_param_st *param);
FWD_EXPORT void *fib_mpls_te_lookup(ifhtype ifh, uint32_t pkt_proto_id, uint32_t dir, uint32_t label_bytes,
                                    uint32_t *labels, fib_lookup_param_st *param);
FWD_EXPORT void *fib_mpls_te_lookup_new(ifhtype ifh, uint32_t pkt_proto_id, uint32_t dir,
                                        uint32_t label_bytes, uint32_t *labels, fib_lookup_param_st *param);
/* The worker behind the four fronts (library internal): `new_style` selects the lookup. */
fib_nh_base_st *fib_mpls_te_nh_lookup_common(ifhtype ifh, uint32_t pkt_proto_id, uint32_t dir,
                                             uint32_t label_bytes, uint32_t *labels,
                                             fib_lookup_param_st *param, uint32_t new_style);

/* ---- TE head next-hop selection ---- */

/* What the two entries hand their worker: the lookup parameters (required), the label array
 * (may be NULL) and its size in bytes (>= 8 when an array is given). */
typedef struct fib_nh_te_args_st {
    fib_lookup_param_st *param; /* 0 */
    uint32_t *labels;           /* 8 */
    uint32_t label_bytes;       /* 16 */
    uint32_t reserved20;
} fib_nh_te_args_st;

/* The TE head next hop for a next hop on a TE tunnel interface (the FIB protocol is the next
 * hop's link type). `*err` is always written: 0 with a next hop; 0x4ff40200 bad arguments,
 * 0x4ff43400 the next hop is incomplete (an output drop is counted on the tunnel),
 * 0x4ff43a00 no head-end label info, next hop, leaf or cookie; or the code of the failing
 * step. Labels to impose go into `labels` when given. */
FWD_EXPORT fib_nh_base_st *fib_encap_nh_te(fib_nh_base_st *nh, fib_lookup_param_st *param, uint32_t *labels,
                                           uint32_t label_bytes, zerkno *err);
/* The same for a tunnel interface record and a packet protocol id (12/30, 19/32, 13/35). */
FWD_EXPORT fib_nh_base_st *fib_encap_nh_te_prot(fib_idb_st *idb, uint32_t pkt_proto_id,
                                                fib_lookup_param_st *param, uint32_t *labels,
                                                uint32_t label_bytes, zerkno *err);

/* ---- Start-up ---- */

/* Debug start-up (a failure is logged, MPLS forwarding starts anyway) and the default table and
 * VRF ids of the process. */
FWD_EXPORT void fib_mpls_fwding_init(void *event_manager);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_mpls_li_te_st, out_label) == 24 && offsetof(fib_mpls_li_te_st, type_bits) == 34);
static_assert(offsetof(fib_mpls_li_te_st, nh) == 48 && offsetof(fib_mpls_li_te_st, eos_li) == 96);
static_assert(offsetof(fib_mpls_li_te_st, frr_backup_out_label) == 104 &&
              offsetof(fib_mpls_li_te_st, frr_local_label) == 108 &&
              offsetof(fib_mpls_li_te_st, tunnel_ifh) == 116);
static_assert(sizeof(fib_mpls_li_te_st) <= FIB_MPLS_LI_SIZE_TE);
static_assert(offsetof(fib_nh_te_args_st, param) == 0 && offsetof(fib_nh_te_args_st, labels) == 8 &&
              offsetof(fib_nh_te_args_st, label_bytes) == 16 && sizeof(fib_nh_te_args_st) == 24);
#endif

#endif
