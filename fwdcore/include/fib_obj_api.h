/* Object API of the FIB database: the per-data-type operation tables, the extension ring that
 * hangs extensions and trackers off an owner object, the typed views of trackers, the typed
 * extension getters and the next-hop ancestor side-band.
 *
 * An owner reaches its first extension through its type's object API (slot foa_ext_first);
 * the extensions form a circular doubly linked ring through the link at byte 24 of each. The
 * FIB manager is the only writer of the rings; other processes walk them without locks, so
 * every walk here is bounded and a damaged ring is reported instead of followed forever. */
#ifndef FIB_OBJ_API_H
#define FIB_OBJ_API_H

#include <stddef.h>
#include <stdint.h>

#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C


#define FIB_BASE_FLAG_TRKR 0x8u         /* the extension is a tracker */
#define FIB_BASE_FLAG_HAS_BAK_GRP 0x10u /* the object carries a backup-group extension */
#define FIB_OBJ_ID_NONE 0xfffffffffffffffeull

/* Link of a circular doubly linked ring (dlqueue). */
typedef struct fib_dlq_link_st {
    struct fib_dlq_link_st *next;
    struct fib_dlq_link_st *prev;
} fib_dlq_link_st;

/* Every extension and tracker starts with this. */
typedef struct fib_ext_base_st {
    fib_base_st base;
    fib_dlq_link_st link;
    fib_base_st *back_obj; /* the owner */
} fib_ext_base_st;

/* A tracker: an extension with flags bit 3 set, and a parent. */
typedef struct fib_trkr_st {
    fib_ext_base_st ext;
    uint8_t reserved[40];
    void *parent;
} fib_trkr_st;

/* Path-list tracker: its entries hang in a tree whose root node is at byte 104. */
typedef struct fib_pl_trkr_st {
    fib_trkr_st trkr;
    int32_t entry_count; /* 96 */
    uint32_t reserved100;
    void *entry_root;
} fib_pl_trkr_st;

/* Tracker kinds and their share-next-hop forms; only the tracker prefix is common. */
typedef struct fib_nh_trkr_st {
    fib_trkr_st trkr;
} fib_nh_trkr_st;
typedef struct fib_leaf_trkr_st {
    fib_trkr_st trkr;
} fib_leaf_trkr_st;
typedef struct fib_frr_nh_trkr_st {
    fib_trkr_st trkr;
} fib_frr_nh_trkr_st;
typedef struct fib_pl_trkr_share_nh_st {
    fib_pl_trkr_st pl_trkr;
} fib_pl_trkr_share_nh_st;
typedef struct fib_nh_trkr_share_nh_st {
    fib_nh_trkr_st nh_trkr;
} fib_nh_trkr_share_nh_st;
typedef struct fib_leaf_trkr_share_nh_st {
    fib_leaf_trkr_st leaf_trkr;
} fib_leaf_trkr_share_nh_st;
typedef struct fib_frr_nh_trkr_share_nh_st {
    fib_frr_nh_trkr_st frr_nh_trkr;
    const fib_trkr_st *parents[2]; /* 96: the two parent trackers */
} fib_frr_nh_trkr_share_nh_st;

/* Leaf extension with its context label at byte 48. */
typedef struct fib_ti_leaf_ext_st {
    fib_ext_base_st ext;
    uint32_t ctx_label;
} fib_ti_leaf_ext_st;

/* Walk context of fib_trkr_walk: the visit leaves a value at byte 4, collected when it
 * answers 0. Callers may put their own data after it. */
typedef struct fib_trkr_walk_ctx_st {
    uint32_t user;
    uint32_t collected;
} fib_trkr_walk_ctx_st;

/* Slots without a fixed use here; their owners give them meaning. */
typedef void (*fib_obj_api_void_fn)(void *obj);
typedef uint32_t (*fib_obj_api_rc_fn)(void *obj);
typedef uint32_t (*fib_obj_api_out_fn)(void *obj, uint32_t *out);
typedef void (*fib_obj_api_none_fn)(void); /* slots with no default */

/* Per-data-type object API: 46 slots, in this order. */
typedef struct fib_obj_api_st {
    fib_obj_api_out_fn foa_slot_0;
    fib_obj_api_void_fn foa_slot_1;
    fib_obj_api_rc_fn foa_slot_2;
    fib_obj_api_rc_fn foa_slot_3;
    fib_obj_api_rc_fn foa_slot_4;
    fib_obj_api_rc_fn foa_slot_5;
    fib_obj_api_void_fn foa_slot_6;
    fib_obj_api_rc_fn foa_slot_7;
    fib_obj_api_rc_fn foa_slot_8;
    fib_obj_api_rc_fn foa_slot_9;
    fib_obj_api_void_fn foa_slot_10;
    int (*foa_ext_walk_visit)(fib_base_st *owner, fib_ext_base_st *ext, fib_trkr_walk_ctx_st *ctx);
    fib_obj_api_rc_fn foa_slot_12;
    fib_obj_api_rc_fn foa_slot_13;
    fib_ext_base_st *(*foa_ext_first)(const fib_base_st *owner);
    fib_ext_base_st *(*foa_ext_next)(const fib_base_st *owner, const fib_ext_base_st *ext);
    zerkno (*foa_ext_set_first)(fib_base_st *owner, fib_ext_base_st *ext);
    fib_obj_api_void_fn foa_slot_17;
    fib_ext_base_st *(*foa_ext_find_by_type)(const fib_base_st *owner, uint32_t type);
    void (*foa_ext_unlink)(fib_base_st *owner, fib_ext_base_st *ext);
    zerkno (*foa_ext_attach)(fib_base_st *owner, fib_ext_base_st *ext);
    void (*foa_ext_detach)(fib_base_st *owner, fib_ext_base_st *ext);
    fib_obj_api_none_fn foa_slot_22;
    fib_obj_api_void_fn foa_slot_23;
    fib_obj_api_out_fn foa_slot_24;
    uint32_t (*foa_slot_25)(void *obj, uint64_t value, void *record104);
    uint32_t (*foa_slot_26)(void *record104);
    fib_obj_api_rc_fn foa_slot_27;
    fib_obj_api_rc_fn foa_slot_28;
    fib_obj_api_rc_fn foa_slot_29;
    fib_obj_api_rc_fn foa_slot_30;
    fib_obj_api_rc_fn foa_slot_31;
    fib_obj_api_rc_fn foa_slot_32;
    fib_obj_api_rc_fn foa_slot_33;
    fib_obj_api_none_fn foa_slot_34;
    fib_obj_api_none_fn foa_slot_35;
    fib_obj_api_rc_fn foa_slot_36;
    zerkno (*foa_print_base)(const fib_base_st *obj, uint32_t unused, char *buf, size_t size);
    fib_obj_api_rc_fn foa_slot_38;
    fib_obj_api_none_fn foa_slot_39;
    fib_obj_api_none_fn foa_slot_40;
    fib_obj_api_void_fn foa_handle_stale;
    fib_obj_api_none_fn foa_slot_42;
    fib_obj_api_none_fn foa_slot_43;
    fib_obj_api_none_fn foa_slot_44;
    fib_obj_api_none_fn foa_slot_45;
} fib_obj_api_st;

/* A table of entries, one per data type or sub type. */
typedef struct fib_obj_api_table_st {
    uint64_t count;
    fib_obj_api_st *entries;
} fib_obj_api_table_st;

#define FIB_OBJ_API_SUB_TYPE_COUNT 6u

/* Tables: errno-style codes (22 no address, 17 exists, 12 out of memory). */
FWD_EXPORT int fib_obj_api_tables_init(void);
FWD_EXPORT int fib_obj_api_table_init_cmn(fib_obj_api_table_st **table, uint64_t count);
FWD_EXPORT fib_obj_api_st *fib_get_obj_api(uint32_t data_type);
FWD_EXPORT fib_obj_api_st *fib_get_sub_type_obj_api(uint32_t sub_type);
FWD_EXPORT fib_obj_api_st *fib_get_obj_api_cmn(const fib_obj_api_table_st *table, uint64_t index);
FWD_EXPORT void fib_api_set_handle_stale(fib_obj_api_st *entry, fib_obj_api_void_fn function);

/* Extensions. */
FWD_EXPORT zerkno fib_ext_base_add_to_obj(fib_base_st *owner, fib_ext_base_st *ext, uint32_t make_first);
FWD_EXPORT void fib_ext_base_remove_from_obj(fib_ext_base_st *ext);
FWD_EXPORT fib_ext_base_st *fib_ext_base_get_next(const fib_base_st *owner, const fib_ext_base_st *ext);
FWD_EXPORT fib_ext_base_st *fib_ext_base_find_by_type(const fib_base_st *owner, uint32_t type);
FWD_EXPORT fib_base_st *fib_ext_base_get_back_obj(const fib_ext_base_st *ext);
FWD_EXPORT void fib_ext_base_set_back_obj(fib_ext_base_st *ext, fib_base_st *owner);
FWD_EXPORT int fib_ext_base_is_ext_base(const fib_ext_base_st *ext);
FWD_EXPORT int fib_ext_base_is_trkr(const fib_ext_base_st *ext);
FWD_EXPORT void fib_ext_base_unlink_def(fib_base_st *owner, fib_ext_base_st *ext);
FWD_EXPORT zerkno fib_ext_base_attach_def(fib_base_st *owner, fib_ext_base_st *ext);
FWD_EXPORT void fib_ext_base_detach_def(fib_base_st *owner, fib_ext_base_st *ext);

/* First-extension fields of path lists (byte 192), next hops (byte 64) and leaf trackers
 * (byte 56); their signatures fit slots foa_ext_first and foa_ext_set_first. */
FWD_EXPORT fib_ext_base_st *fib_pl_trkr_get_first(const fib_base_st *pl);
FWD_EXPORT zerkno fib_pl_trkr_set_first(fib_base_st *pl, fib_ext_base_st *ext);
FWD_EXPORT fib_ext_base_st *fib_nh_trkr_get_first(const fib_base_st *nh);
FWD_EXPORT zerkno fib_nh_trkr_set_first(fib_base_st *nh, fib_ext_base_st *ext);
FWD_EXPORT fib_ext_base_st *fib_leaf_trkr_get_first(const fib_base_st *obj);
FWD_EXPORT zerkno fib_leaf_trkr_set_first(fib_base_st *obj, fib_ext_base_st *ext);

/* Trackers. */
FWD_EXPORT fib_base_st *fib_trkr_get_back_obj(const fib_trkr_st *trkr);
FWD_EXPORT void fib_trkr_set_back_obj(fib_trkr_st *trkr, fib_base_st *owner);
FWD_EXPORT void *fib_trkr_get_parent(const fib_trkr_st *trkr);
FWD_EXPORT fib_trkr_st *fib_trkr_get_next(const fib_base_st *owner, const fib_ext_base_st *ext);
FWD_EXPORT void fib_trkr_walk(fib_base_st *owner, int stop_on_collect, fib_trkr_walk_ctx_st *ctx);
/* Calls `callback` with each entry of the tracker's entry tree, in tree order. Returns 0, or
 * the tree service's status when the tree is damaged (reported). */
FWD_EXPORT uint32_t fib_pl_trkr_walk(const fib_pl_trkr_st *trkr, void (*callback)(void *entry, void *ctx),
                                     void *ctx);

/* Views: each returns its argument, typed as the other view. */
FWD_EXPORT fib_base_st *fib_ext_base(fib_ext_base_st *ext);
FWD_EXPORT fib_ext_base_st *fib_base2_ext_base(fib_base_st *base);
FWD_EXPORT const fib_ext_base_st *fib_base2_ext_const_base(const fib_base_st *base);
FWD_EXPORT fib_trkr_st *fib_ext_base2_trkr(fib_ext_base_st *ext);
FWD_EXPORT const fib_trkr_st *fib_ext_base2_const_trkr(const fib_ext_base_st *ext);
FWD_EXPORT fib_ext_base_st *fib_trkr2_ext_base(fib_trkr_st *trkr);
FWD_EXPORT const fib_ext_base_st *fib_trkr2_ext_const_base(const fib_trkr_st *trkr);
FWD_EXPORT fib_base_st *fib_trkr_base(fib_trkr_st *trkr);
FWD_EXPORT const fib_base_st *fib_trkr_const_base(const fib_trkr_st *trkr);
FWD_EXPORT fib_trkr_st *fib_pl_trkr_trkr_base(fib_pl_trkr_st *trkr);
FWD_EXPORT const fib_trkr_st *fib_pl_trkr_const_trkr_base(const fib_pl_trkr_st *trkr);
FWD_EXPORT const fib_pl_trkr_st *fib_pl_trkr_const_sn_pl_base(const fib_pl_trkr_share_nh_st *sn);
FWD_EXPORT const fib_trkr_st *fib_pl_trkr_const_sn_trkr_base(const fib_pl_trkr_share_nh_st *sn);
FWD_EXPORT fib_trkr_st *fib_nh_trkr_trkr_base(fib_nh_trkr_st *trkr);
FWD_EXPORT const fib_trkr_st *fib_nh_trkr_const_trkr_base(const fib_nh_trkr_st *trkr);
FWD_EXPORT const fib_trkr_st *fib_nh_trkr_const_sn_trkr_base(const fib_nh_trkr_share_nh_st *sn);
FWD_EXPORT fib_trkr_st *fib_leaf_trkr_trkr_base(fib_leaf_trkr_st *trkr);
FWD_EXPORT const fib_trkr_st *fib_leaf_trkr_const_trkr_base(const fib_leaf_trkr_st *trkr);
FWD_EXPORT fib_leaf_trkr_st *fib_leaf_trkr_sn_leaf_base(fib_leaf_trkr_share_nh_st *sn);
FWD_EXPORT const fib_leaf_trkr_st *fib_leaf_trkr_const_sn_leaf_base(const fib_leaf_trkr_share_nh_st *sn);
FWD_EXPORT fib_trkr_st *fib_frr_nh_trkr_trkr_base(fib_frr_nh_trkr_st *trkr);
FWD_EXPORT const fib_trkr_st *fib_frr_nh_trkr_const_trkr_base(const fib_frr_nh_trkr_st *trkr);
FWD_EXPORT fib_trkr_st *fib_frr_nh_trkr_sn_trkr_base(fib_frr_nh_trkr_share_nh_st *sn);
FWD_EXPORT fib_ext_base_st *fib_ti_leaf_ext_ext_base(fib_ti_leaf_ext_st *ext);
FWD_EXPORT const fib_ext_base_st *fib_ti_leaf_ext_const_ext_base(const fib_ti_leaf_ext_st *ext);
/* Composed: share-next-hop tracker to tracker, then to extension. */
FWD_EXPORT fib_ext_base_st *fib_leaf_trkr_sn_ext_base(fib_leaf_trkr_share_nh_st *sn);
FWD_EXPORT const fib_ext_base_st *fib_leaf_trkr_const_sn_ext_base(const fib_leaf_trkr_share_nh_st *sn);
FWD_EXPORT fib_ext_base_st *fib_frr_nh_trkr_sn_ext_base(fib_frr_nh_trkr_share_nh_st *sn);
FWD_EXPORT const fib_ext_base_st *fib_frr_nh_trkr_const_sn_ext_base(const fib_frr_nh_trkr_share_nh_st *sn);

/* Typed extension getters: null when the owner has no extension of that type. */
FWD_EXPORT fib_ext_base_st *fib_leaf_ext_lwldi_extension_get(const fib_base_st *leaf);
FWD_EXPORT void *fib_leaf_ext_lwldi_get(const fib_base_st *leaf);
FWD_EXPORT fib_ext_base_st *fib_leaf_ext_bgp_frr_get(const fib_base_st *leaf);
FWD_EXPORT fib_ext_base_st *fib_frr_nh_ext_get(const fib_base_st *owner);
FWD_EXPORT fib_base_st *fib_frr_nh_ext_get_leaf(const fib_ext_base_st *frr_nh_ext);
FWD_EXPORT fib_ext_base_st *fib_bak_grp_ext_get(const fib_base_st *owner);
FWD_EXPORT fib_obj_id_t fib_bak_grp_id_get(const fib_base_st *owner);
/* Element of a leaf's BGP FRR next-hop list. */
typedef struct fib_bgp_frr_nh_elem_st {
    fib_ext_base_st *frr_nh_ext;
    struct fib_bgp_frr_nh_elem_st *next;
} fib_bgp_frr_nh_elem_st;
/* Next FRR next hop of the leaf's list; `cursor` starts null and is advanced. */
FWD_EXPORT fib_base_st *fib_leaf_ext_bgp_frr_get_next_frr_nh(const fib_base_st *leaf,
                                                             const fib_bgp_frr_nh_elem_st **cursor);
FWD_EXPORT zerkno fib_ti_leaf_ext_ctx_get_lbl_with_ctx(const fib_ti_leaf_ext_st *leaf_ext, uint32_t *label);

/* Generic side-band: a block holds a descriptor pointer at byte 8 (its first byte is the slot
 * count) and its slots as 8-byte words from byte 32. */
typedef struct gsb_desc_st {
    uint8_t slot_count;
} gsb_desc_st;
typedef struct gsb_block_st {
    uint64_t reserved0;
    const gsb_desc_st *desc;
    uint64_t reserved1[2];
    /* slots (uintptr_t) follow from byte 32 */
} gsb_block_st;

FWD_EXPORT gsb_block_st **fib_nh_get_sb_linkage(fib_nh_base_st *nh);
FWD_EXPORT gsb_block_st *const *fib_nh_get_const_sb_linkage(const fib_nh_base_st *nh);
FWD_EXPORT uint8_t fib_nh_anc_get_sb_id(uint32_t protocol);
FWD_EXPORT void fib_nh_anc_set_sb_id(uint8_t id);
FWD_EXPORT void *fib_nh_get_ancestor(const fib_nh_base_st *nh);
FWD_EXPORT int gsb_id_is_valid(const gsb_desc_st *desc, uint8_t id);
FWD_EXPORT uintptr_t gsb_get(gsb_block_st *const *linkage, uint8_t id);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_ext_base_st, link) == 24);
static_assert(offsetof(fib_ext_base_st, back_obj) == 40);
static_assert(sizeof(fib_ext_base_st) == 48);
static_assert(offsetof(fib_trkr_st, parent) == 88);
static_assert(offsetof(fib_pl_trkr_st, entry_root) == 104);
static_assert(offsetof(fib_pl_trkr_st, entry_count) == 96);
static_assert(offsetof(fib_frr_nh_trkr_share_nh_st, parents) == 96);
static_assert(offsetof(fib_ti_leaf_ext_st, ctx_label) == 48);
static_assert(sizeof(fib_trkr_walk_ctx_st) == 8 && offsetof(fib_trkr_walk_ctx_st, collected) == 4);
static_assert(offsetof(fib_bgp_frr_nh_elem_st, next) == 8);
static_assert(offsetof(gsb_block_st, desc) == 8);
static_assert(sizeof(gsb_block_st) == 32);
static_assert(sizeof(fib_obj_api_st) == 46 * sizeof(void *));
static_assert(offsetof(fib_obj_api_st, foa_ext_walk_visit) == 11 * sizeof(void *));
static_assert(offsetof(fib_obj_api_st, foa_ext_first) == 14 * sizeof(void *));
static_assert(offsetof(fib_obj_api_st, foa_ext_find_by_type) == 18 * sizeof(void *));
static_assert(offsetof(fib_obj_api_st, foa_ext_detach) == 21 * sizeof(void *));
static_assert(offsetof(fib_obj_api_st, foa_print_base) == 37 * sizeof(void *));
static_assert(offsetof(fib_obj_api_st, foa_handle_stale) == 41 * sizeof(void *));
#endif

#endif
