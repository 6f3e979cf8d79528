/* Small client-side readers of MPLS and related FIB objects in shared memory: the platform
 * encap id kept behind an MPLS label info, the TE data of a tunnel interface, label-switched
 * multicast ids and the multicast paths of an MPLS output list, next-hop-id entries, LISP
 * instance-id mappings and RLOC helpers, the cofo table database, and the prefix-filter action
 * query the LISP lookups use. The FIB manager writes every record here; these functions only
 * read them (the prefix-filter counters excepted). */
#ifndef FIB_MPLS_LI_H
#define FIB_MPLS_LI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fib_db_cl.h"
#include "fib_ldi.h"
#include "fib_obj_api.h"
#include "fib_objects.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "plat/avl.h"
#include "plat/radix.h"
#include "zerkno.h"

FWD_BEGIN_C

/* ---- MPLS label info (data type 9) ---- */

/* fib_mpls_li_type: bits 1-5 of the u16 at 34. */
#define FIB_MPLS_LI_KIND(bits) (((uint32_t)(bits) >> 1) & 0x1fu)
enum {
    FIB_MPLS_LI_TYPE_TE_HEAD = 1,
    FIB_MPLS_LI_TYPE_TE_LL = 3,
    FIB_MPLS_LI_TYPE_VC = 7,
    FIB_MPLS_LI_TYPE_MTE_HEAD = 8,
    FIB_MPLS_LI_TYPE_MTE_MP = 9,
    FIB_MPLS_LI_TYPE_MTE_LL = 10,
    FIB_MPLS_LI_TYPE_SUBSCRIBER = 12,
    FIB_MPLS_LI_TYPE_LSM_ID = 13,
    FIB_MPLS_LI_TYPE_PWHE_IMP = 14,
    FIB_MPLS_LI_TYPE_PWHE_DISP = 15,
    FIB_MPLS_LI_TYPE_PQ = 16,
    FIB_MPLS_LI_TYPE_STACK = 17,
};

/* Record bytes before the platform data, by kind. */
#define FIB_MPLS_LI_SIZE_TE 208u
#define FIB_MPLS_LI_SIZE_VC 136u
#define FIB_MPLS_LI_SIZE_MTE 192u
#define FIB_MPLS_LI_SIZE_SUBSCRIBER 112u
#define FIB_MPLS_LI_SIZE_STACK 120u
#define FIB_MPLS_LI_SIZE_DEFAULT 104u
#define FIB_MPLS_LI_ENCAP_ID_NONE 0xFFFFFFFFFFFFFFFEull

typedef struct fib_mpls_li_st {
    fib_base_st base;
    uint8_t reserved24[10];
    uint16_t type_bits; /* 34: kind in bits 1-5 */
    uint8_t reserved36[60];
    struct fib_mpls_li_st *v4_li; /* 96: the label info used for IPv4 */
} fib_mpls_li_st;

/* Bytes of a label info of `kind` before its platform data. */
static inline uint32_t fib_mpls_li_record_size(uint32_t kind) {
    switch (kind) {
        case FIB_MPLS_LI_TYPE_TE_HEAD:
        case FIB_MPLS_LI_TYPE_TE_LL:
            return FIB_MPLS_LI_SIZE_TE;
        case FIB_MPLS_LI_TYPE_VC:
            return FIB_MPLS_LI_SIZE_VC;
        case FIB_MPLS_LI_TYPE_MTE_HEAD:
        case FIB_MPLS_LI_TYPE_MTE_MP:
        case FIB_MPLS_LI_TYPE_MTE_LL:
        case FIB_MPLS_LI_TYPE_LSM_ID:
            return FIB_MPLS_LI_SIZE_MTE;
        case FIB_MPLS_LI_TYPE_SUBSCRIBER:
        case FIB_MPLS_LI_TYPE_PWHE_IMP:
        case FIB_MPLS_LI_TYPE_PWHE_DISP:
        case FIB_MPLS_LI_TYPE_PQ:
            return FIB_MPLS_LI_SIZE_SUBSCRIBER;
        case FIB_MPLS_LI_TYPE_STACK:
            return FIB_MPLS_LI_SIZE_STACK;
        default:
            return FIB_MPLS_LI_SIZE_DEFAULT;
    }
}

FWD_EXPORT void fib_mpls_li_get_platform_sizes(void *root);
FWD_EXPORT uint8_t *fib_mpls_li_get_encap_id_slot(const fib_mpls_li_st *li);
FWD_EXPORT uint64_t fib_mpls_li_get_encap_id(const fib_mpls_li_st *li);
FWD_EXPORT void fib_mpls_li_set_encap_id(fib_mpls_li_st *li, uint64_t id);
FWD_EXPORT zerkno fib_mpls_li_get_te_data_from_ifh(ifhtype ifh, bool ipv4, fib_mpls_li_st **li,
                                                   fib_nh_base_st **nh);

/* ---- Label-switched multicast ---- */

/* LSM id (data type 30): a tree-object record of 56 payload bytes. */
#define FIB_MPLS_LSM_ID_PAYLOAD 56u
typedef struct fib_mpls_lsm_id_st {
    fib_base_st base;
    uint32_t lsm_id; /* 24 */
    uint8_t reserved28[28];
} fib_mpls_lsm_id_st;

/* Multicast path (data type 27), preceded by its 24-byte WAVL node. */
typedef struct fib_mcast_path_st {
    fib_base_st base;
    uint8_t reserved24[56];
    uint32_t order; /* 80: larger first among equal keys */
    uint8_t reserved84[116];
    fib_dlq_link_st local_link;     /* 200: link of the MOL's local-MPI queue */
    struct fib_mcast_path_st *self; /* 216: the MPI the link belongs to */
    uint8_t reserved224[72];
    uint8_t key[4]; /* 296 */
    uint32_t reserved300;
} fib_mcast_path_st;
#define FIB_MPI_NODE_OFFSET 24u /* the WAVL node sits this many bytes before the MPI */

/* MPLS output list (data type 26). */
typedef struct fib_mpls_mol_st {
    fib_base_st base;
    uint8_t reserved24[48];
    shm_wavl_root_t mpi_tree; /* 72 */
    uint8_t reserved80[88];
    fib_dlq_link_st local_head; /* 168: empty when both words point here */
    uint8_t reserved184[8];
    uint32_t local_count; /* 192 */
    uint8_t reserved196[84];
    uint8_t pd_handle[8]; /* 280: platform handle area */
} fib_mpls_mol_st;

/* A local-MPI callback: nonzero when the entry was handled. */
typedef int (*fib_mpls_local_mpi_walk_cb_t)(fib_mcast_path_st *mpi, void *arg, fib_dlq_link_st *head);

FWD_EXPORT fib_avl_compare_t get_fib_mpls_lsmid_compare(void);
FWD_EXPORT int fib_mpls_lsmid_compare(const void *first, const void *second);
FWD_EXPORT zerkno fib_mpls_lsmid_find(uint32_t id, fib_mpls_lsm_id_st **out);
FWD_EXPORT int fib_mpls_mpi_cmp(const void *node1, const void *node2);
FWD_EXPORT void *fib_mpls_mpi_wavl_findblock(void *node);
FWD_EXPORT shm_wavl_node_t *fib_mpls_mpi_table_get_first(const shm_wavl_root_t *table);
FWD_EXPORT shm_wavl_node_t *fib_mpls_mpi_table_get_next(const shm_wavl_root_t *table,
                                                        const shm_wavl_node_t *node);
FWD_EXPORT fib_mcast_path_st *fib_mpls_mol_mpi_get_first(const fib_mpls_mol_st *mol);
FWD_EXPORT fib_mcast_path_st *fib_mpls_mol_mpi_get_next(const fib_mpls_mol_st *mol,
                                                        const fib_mcast_path_st *mpi);
FWD_EXPORT fib_mcast_path_st *fib_mpls_mpi_get_next_local(const fib_mpls_mol_st *mol,
                                                          const fib_mcast_path_st *mpi);
FWD_EXPORT zerkno fib_mpls_local_mpi_walk(fib_mpls_mol_st *mol, fib_mpls_local_mpi_walk_cb_t cb, void *arg);
FWD_EXPORT int fib_mpls_mol_get_pddata(fib_mpls_mol_st *mol, void *a, void *b);

/* ---- Next-hop ids ---- */

typedef struct fib_nhid_entry_st {
    fib_base_st base;
    uint8_t reserved24[24];
    avl_node_t node; /* 48 */
    uint8_t reserved72[40];
    uint32_t nhid; /* 112 */
    uint32_t reserved116;
} fib_nhid_entry_st;

FWD_EXPORT int fib_nhid_entry_avl_compare_by_nhid(const void *node, const void *key);
FWD_EXPORT fib_nhid_entry_st *fib_nhid_entry_nhid_key_lookup(uint32_t nhid);

/* ---- Prefix filters ---- */

/* fib_prefix_filter_action_t */
#define FIB_PREFIX_FILTER_ACCEPT 0u
#define FIB_PREFIX_FILTER_REJECT 1u
#define FIB_PREFIX_FILTER_ILLEGAL 2u

/* Prefix-filter table (data type 40). */
typedef struct fib_prefix_filter_tbl_st {
    fib_base_st base;
    rt_root_t tree; /* 24 */
    uint8_t reserved80[120];
    uint32_t protocol; /* 200 */
    uint8_t type;      /* 204: 0 LISP RLOCs */
    uint8_t reserved205[3];
    uint32_t lock_fails; /* 208 */
    uint32_t no_match;   /* 212 */
    uint8_t reserved216[17];
    uint8_t flags; /* 233: bit 0 platform space reserved */
    uint8_t reserved234[6];
    /* 240: platform space */
} fib_prefix_filter_tbl_st;

/* Prefix filter (data type 39): its radix node's info word is the owner table; the node's handle
 * (at 32) is where a pre-order walk goes on from. */
typedef struct fib_prefix_filter_st {
    fib_base_st base;
    rt_node_t node;    /* 24; owner table at 56 */
    fib_prefix_st pfx; /* 64 */
    uint8_t action;    /* 80 */
    uint8_t reserved81[3];
    uint32_t hits; /* 84 */
    uint8_t reserved88;
    uint8_t flags; /* 89: bit 1 platform space reserved */
    uint8_t reserved90[6];
    /* 96: platform space */
} fib_prefix_filter_st;

FWD_EXPORT int fib_prefix_filter_tbl_mutex_lock(void);   /* 1 when both locks are held, else 0 */
FWD_EXPORT int fib_prefix_filter_tbl_mutex_unlock(void); /* always 1 */
FWD_EXPORT fib_prefix_filter_st *fib_prefix_filter_tbl_lookup_for_address(const fib_prefix_filter_tbl_st *tbl,
                                                                          const uint8_t *addr);
FWD_EXPORT uint8_t fib_prefix_filter_tbl_get_action_for_address(fib_prefix_filter_tbl_st *tbl,
                                                                const uint8_t *addr);

/* ---- LISP ---- */

/* An EID table names its FIB table. */
typedef struct fib_lisp_eid_tbl_st {
    uint8_t reserved0[16];
    fib_table_st *fib_table; /* 16 */
} fib_lisp_eid_tbl_st;

/* An RLOC table keeps its instance-id mappings in a plain AVL tree. */
typedef struct fib_lisp_rloc_tbl_st {
    uint8_t reserved0[48];
    avl_node_t *iid_tree; /* 48: root node */
} fib_lisp_rloc_tbl_st;

/* Instance-id mapping (data type 35). */
#define FIB_LISP_IID_MAPPING_FLAG_FILTER 0x1u
typedef struct fib_lisp_iid_mapping_st {
    fib_base_st base;
    avl_node_t node; /* 24 */
    uint8_t reserved48[8];
    uint32_t iid; /* 56 */
    uint8_t reserved60[32];
    uint32_t eid_tbl_id[2]; /* 92, 96: AFI 0 and 1 */
    uint8_t reserved100[12];
    fib_prefix_filter_tbl_st *filter; /* 112 */
    uint32_t flags;                   /* 120 */
    uint32_t reserved124;
} fib_lisp_iid_mapping_st;

/* The LISP RLOC (fib_lisp_rloc_st) names, through this word, an object whose word at 16 is its
 * EID FIB table. */
#define FIB_LISP_RLOC_EID_OBJ_OFFSET 192u

FWD_EXPORT fib_table_st *fib_lisp_eid_tbl_to_fib_table(const fib_lisp_eid_tbl_st *eid_tbl);
FWD_EXPORT fib_lisp_iid_mapping_st *fib_lisp_iid_mapping_from_avl_node(const avl_node_t *node);
FWD_EXPORT avl_node_t *fib_lisp_iid_mapping_to_avl_node(const fib_lisp_iid_mapping_st *mapping);
FWD_EXPORT fib_lisp_iid_mapping_st *fib_lisp_iid_mapping_from_fib_base(const fib_base_st *base);
FWD_EXPORT int fib_lisp_iid_mapping_compare(const void *node1, const void *node2);
FWD_EXPORT fib_lisp_iid_mapping_st *fib_lisp_rloc_tbl_iid_mapping_find(const fib_lisp_rloc_tbl_st *rloc_tbl,
                                                                       uint32_t iid);
FWD_EXPORT bool fib_lisp_rloc_tbl_iid_mapping_eid_tbl_id_get(const fib_lisp_iid_mapping_st *mapping,
                                                             uint32_t afi, uint32_t *id);
FWD_EXPORT uint32_t fib_lisp_rloc_tbl_cl_find_eid_tbl(const fib_table_st *tbl, uint32_t iid, uint32_t afi,
                                                      const uint8_t *addr);
FWD_EXPORT uint32_t fib_lisp_rloc_get_transport_af_from_rloc_dest(const fib_prefix_st *dest);
FWD_EXPORT uint32_t fib_lisp_rloc_get_payload_af_from_flri(const fib_lisp_rloc_st *flri);
FWD_EXPORT bool fib_lisp_rloc_flri_is_terminal(const fib_lisp_rloc_st *flri, ...);

/* ---- Cofo table database (common window) ---- */

#define FIB_COFO_ENTRY_SIZE 160u
#define FIB_COFO_NODE_OFFSET 24u
typedef struct fib_cofo_tbl_entry_st {
    fib_base_st base;
    shm_wavl_node_t node; /* 24 */
    uint8_t reserved48[4];
    uint32_t table_id; /* 52 (node + 28) */
    uint8_t reserved56[16];
    uint32_t sdr_id; /* 72 (node + 48) */
    uint8_t reserved76[4];
    uint8_t protocol; /* 80 (node + 56) */
    uint8_t reserved81[39];
    uint64_t rd; /* 120 (node + 96) */
    uint8_t reserved128[32];
} fib_cofo_tbl_entry_st;

/* The cofo root, embedded in the global root. */
typedef struct fib_cofo_root_st {
    uint8_t reserved0[32];
    shm_wavl_root_t tree; /* 32 */
} fib_cofo_root_st;

FWD_EXPORT int fib_cofo_tbl_db_comp_id(const void *node1, const void *node2);
FWD_EXPORT int fib_cofo_tbl_db_comp_rd(const void *node1, const void *node2);
FWD_EXPORT void *fib_cofo_tbl_db_findblock(void *node);
FWD_EXPORT void *fib_cofo_tbl_id_ctl_get(void *x);
FWD_EXPORT zerkno fib_cofo_root_get(fib_cofo_root_st **root);
FWD_EXPORT zerkno fib_ti_cofo_cl_get_sdr_id_with_tbl_id(uint32_t table_id, uint32_t *sdr);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_mpls_li_st, type_bits) == 34 && offsetof(fib_mpls_li_st, v4_li) == 96);
static_assert(sizeof(fib_mpls_li_st) <= FIB_MPLS_LI_SIZE_DEFAULT);
static_assert(sizeof(fib_mpls_lsm_id_st) == FIB_MPLS_LSM_ID_PAYLOAD &&
              offsetof(fib_mpls_lsm_id_st, lsm_id) == 24);
static_assert(offsetof(fib_mcast_path_st, order) == 80 && offsetof(fib_mcast_path_st, local_link) == 200);
static_assert(offsetof(fib_mcast_path_st, self) == 216 && offsetof(fib_mcast_path_st, key) == 296);
static_assert(offsetof(fib_mpls_mol_st, mpi_tree) == 72 && offsetof(fib_mpls_mol_st, local_head) == 168);
static_assert(offsetof(fib_mpls_mol_st, local_count) == 192 && offsetof(fib_mpls_mol_st, pd_handle) == 280);
static_assert(offsetof(fib_nhid_entry_st, node) == 48 && offsetof(fib_nhid_entry_st, nhid) == 112);
static_assert(offsetof(fib_prefix_filter_tbl_st, tree) == 24 &&
              offsetof(fib_prefix_filter_tbl_st, protocol) == 200);
static_assert(offsetof(fib_prefix_filter_tbl_st, type) == 204 &&
              offsetof(fib_prefix_filter_tbl_st, lock_fails) == 208);
static_assert(offsetof(fib_prefix_filter_tbl_st, no_match) == 212 &&
              offsetof(fib_prefix_filter_tbl_st, flags) == 233);
static_assert(sizeof(fib_prefix_filter_tbl_st) == 240);
static_assert(offsetof(fib_prefix_filter_st, node) == 24 && offsetof(fib_prefix_filter_st, node.info) == 56);
static_assert(offsetof(fib_prefix_filter_st, node.handle) == 32); /* the walk goes on from it */
static_assert(offsetof(fib_prefix_filter_st, pfx) == 64 && offsetof(fib_prefix_filter_st, action) == 80);
static_assert(offsetof(fib_prefix_filter_st, hits) == 84 && offsetof(fib_prefix_filter_st, flags) == 89);
static_assert(sizeof(fib_prefix_filter_st) == 96);
static_assert(offsetof(fib_lisp_eid_tbl_st, fib_table) == 16 &&
              offsetof(fib_lisp_rloc_tbl_st, iid_tree) == 48);
static_assert(offsetof(fib_lisp_iid_mapping_st, node) == 24 && offsetof(fib_lisp_iid_mapping_st, iid) == 56);
static_assert(offsetof(fib_lisp_iid_mapping_st, eid_tbl_id) == 92 &&
              offsetof(fib_lisp_iid_mapping_st, filter) == 112);
static_assert(offsetof(fib_lisp_iid_mapping_st, flags) == 120);
static_assert(offsetof(fib_lisp_rloc_st, dst) == 176 &&
              offsetof(fib_lisp_rloc_st, dst) + sizeof(fib_prefix_st) == FIB_LISP_RLOC_EID_OBJ_OFFSET);
static_assert(offsetof(fib_cofo_tbl_entry_st, node) == FIB_COFO_NODE_OFFSET);
static_assert(offsetof(fib_cofo_tbl_entry_st, table_id) == 52 &&
              offsetof(fib_cofo_tbl_entry_st, sdr_id) == 72);
static_assert(offsetof(fib_cofo_tbl_entry_st, protocol) == 80 && offsetof(fib_cofo_tbl_entry_st, rd) == 120);
static_assert(sizeof(fib_cofo_tbl_entry_st) == FIB_COFO_ENTRY_SIZE);
static_assert(offsetof(fib_cofo_root_st, tree) == 32);
#endif

#endif
