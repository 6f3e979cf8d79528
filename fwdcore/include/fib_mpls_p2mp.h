/* MPLS multicast and GMPLS in the software forwarding path: the head ends of a P2MP TE tunnel
 * and of a label-switched multicast (LSM) tree, which write the tree's local label in front of
 * an IP packet and hand over the platform data of the tree's MPLS output list (MOL); the label
 * stack of one multicast path (MPI) of a tree, plain or resolved through the MPLS table; and the
 * search for the GMPLS tunnel an input interface belongs to.
 *
 * Label arrays follow fib_mpls_fwd.h: entry 0 innermost, FIB_MPLS_LABEL_STACK_NONE ends a
 * shorter stack. Everything runs on packet threads without allocation; only the tunnel search
 * takes a lock (the global window lock, for the whole search). */
#ifndef FIB_MPLS_P2MP_H
#define FIB_MPLS_P2MP_H

#include <stddef.h>
#include <stdint.h>

#include "fib_mpls_fwd.h"
#include "fib_mpls_li.h"
#include "fib_swfwd.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* ---- Records read here (the FIB manager writes them) ---- */

/* Platform interface type of a multicast TE tunnel. */
#define FIB_IF_TYPE_TUNNEL_MTE 64u

/* P2MP route flags of an output list (fib_upd_msg_route_mpls_p2mp_flags_t), as bits. */
#define FIB_MOL_P2MP_FLAG_V4_EXP_NULL (1u << 1)

/* The fields of an MPLS output list (data type 26) the head ends read. Its own platform data
 * (pd, pd_len bytes) is what the platform gets when it keeps none of its own for the list. */
typedef struct fib_mpls_mol_p2mp_st {
    fib_base_st base;
    uint32_t local_label; /* 24 */
    uint8_t reserved28[10];
    uint16_t p2mp_flags; /* 38: fib_upd_msg_route_mpls_p2mp_flags_t bits */
    uint16_t source;     /* 40 */
    uint16_t pd_len;     /* 42 */
    uint8_t reserved44[52];
    const uint8_t *pd; /* 96 */
} fib_mpls_mol_p2mp_st;

/* An LSM id (data type 30) names its output list. */
typedef struct fib_mpls_lsm_id_mol_st {
    fib_base_st base;
    uint32_t lsm_id; /* 24 */
    uint32_t reserved28;
    fib_mpls_mol_st *mol; /* 32 */
} fib_mpls_lsm_id_mol_st;

/* A multicast path (data type 27): its next hop and its label info. */
typedef struct fib_mcast_path_p2mp_st {
    fib_base_st base;
    fib_base_st *nh; /* 24 */
    uint8_t reserved32[16];
    fib_mpls_li_st *li; /* 48 */
} fib_mcast_path_p2mp_st;

/* Label-info fields the GMPLS search reads (TE kinds). */
#define FIB_MPLS_LI_FLAG_OPTICAL 0x200u      /* bit 9 of fib_mpls_li_flags_type */
#define FIB_MPLS_LI_TE_LL_TUNNEL_OFFSET 112u /* u32: the te-ll tunnel handle */
#define FIB_MPLS_LI_TE_TUN_INFO_OFFSET 120u  /* pointer: a te-head's TE tunnel info */

/* TE tunnel info: its tunnel interface record. */
typedef struct fib_mpls_te_tun_info_st {
    fib_base_st base;
    fib_idb_st *tun_idb; /* 24 */
} fib_mpls_te_tun_info_st;

/* The dependents list of a next hop (word 80 of an NHINFO) and of an FRR next hop (word 96):
 * elements of {object, next}. */
#define FIB_NH_DEPENDENTS_OFFSET 80u
#define FIB_FRR_NH_DEPENDENTS_OFFSET 96u
typedef struct fib_nh_dependent_st {
    fib_base_st *obj;
    struct fib_nh_dependent_st *next;
} fib_nh_dependent_st;

/* The first leaf linked from a path list (its word 96). */
#define FIB_PATH_LIST_FIRST_LEAF_OFFSET 96u

/* ---- Operations ---- */

/* The platform data of `mol` into `buf` (*len in: its size; out: the bytes written). When the
 * platform keeps none of its own (95), the list's own data is copied, only when it fits
 * (else 22 and nothing written). 22 on a missing argument; other errors passed through. */
FWD_EXPORT zerkno fib_mpls_p2mp_mol_get_pddata(fib_mpls_mol_st *mol, void *buf, uint16_t *len);

/* P2MP TE head end: the Tunnel-MTE interface's local label pushed on the IPv4 or IPv6 packet and
 * the list's platform data fetched into `pd` (*pd_len in: its size; out: the bytes written).
 * The packet carrying the label (the same or a duplicate; the caller's packet is then returned
 * to the pool), or NULL with the caller's packet untouched; *pd_len is 0 after a failure once
 * the tree was found. `out` is cleared once the push starts (its meaning is the platform's). */
FWD_EXPORT void *fib_mpls_fwd_p2mp_te_pak(void *pak, ifhtype ifh, uint16_t *pd_len, void *pd, uint32_t *out);
/* LSM head end: {explicit null, local label} or {local label} for an LSM id; `ipv4` nonzero for
 * an IPv4 payload. As above. */
FWD_EXPORT void *fib_mpls_fwd_p2mp_lsm_pak(void *pak, uint32_t lsm_id, uint32_t ipv4, uint16_t *pd_len,
                                           void *pd, uint32_t *out);
/* The shared second half: checks the packet (IPv4 or IPv6, known network offset, IPv4 area),
 * fetches the platform data, then pushes `count` labels of `labels` with the IPv4 area as the
 * label-header template. A failure prints its position (0 buffer too short, 282 protocol, 292
 * offset, 302 area, 311 push, 317 platform data). */
FWD_EXPORT void *fib_mpls_p2mp_push_labels(void *pak, fib_mpls_mol_st *mol, const uint32_t *labels,
                                           uint32_t count, uint16_t *pd_len, void *pd, uint32_t *out);

/* The next hop of a multicast path with its labels stored as the packet's label stack
 * (param->flp_pak); *count gets the labels stored. The first argument is not used. */
FWD_EXPORT fib_nh_base_st *mpls_get_mpi_label_stack(void *unused, fib_mcast_path_st *mpi, uint32_t *count,
                                                    fib_lookup_param_st *param);
/* The path's label followed by what the MPLS lookup of its route's local label imposes (at most
 * 22 more), stored as the packet's label stack. The lookup's answer, or NULL (result 206 when
 * the lookup was not reached). */
FWD_EXPORT void *mpls_get_mpi_recursive_label_stack(fib_mcast_path_st *mpi, fib_lookup_param_st *param,
                                                    uint32_t *count, uint32_t dir,
                                                    fib_switch_result_type *result);

/* The handle of the GMPLS tunnel the input interface belongs to, or 0. */
FWD_EXPORT ifhtype fib_mpls_get_input_tunnel(ifhtype ifh);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_mpls_mol_p2mp_st, local_label) == 24 &&
              offsetof(fib_mpls_mol_p2mp_st, p2mp_flags) == 38);
static_assert(offsetof(fib_mpls_mol_p2mp_st, pd_len) == 42 && offsetof(fib_mpls_mol_p2mp_st, pd) == 96);
static_assert(sizeof(fib_mpls_mol_p2mp_st) <= offsetof(fib_mpls_mol_st, local_head));
static_assert(offsetof(fib_mpls_lsm_id_mol_st, mol) == 32 &&
              sizeof(fib_mpls_lsm_id_mol_st) <= sizeof(fib_mpls_lsm_id_st));
static_assert(offsetof(fib_mcast_path_p2mp_st, nh) == 24 && offsetof(fib_mcast_path_p2mp_st, li) == 48);
static_assert(offsetof(fib_mpls_te_tun_info_st, tun_idb) == 24);
static_assert(FIB_MPLS_LI_TE_LL_TUNNEL_OFFSET == offsetof(fib_mpls_li_te_st, reserved112) &&
              FIB_MPLS_LI_TE_TUN_INFO_OFFSET >= sizeof(fib_mpls_li_te_st) &&
              FIB_MPLS_LI_TE_TUN_INFO_OFFSET + 8 <= FIB_MPLS_LI_SIZE_TE);
static_assert(FIB_NH_DEPENDENTS_OFFSET + 8 <= offsetof(fib_nh_base_st, ifh));
static_assert(FIB_PATH_LIST_FIRST_LEAF_OFFSET + 8 <= FIB_PATH_LIST_SIZE);
#endif

#endif
