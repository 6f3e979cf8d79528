/* Load-distribution info (LDI) and what hangs under it: the next-hop array and its buckets,
 * the class table of class-based forwarding, label and SID extensions, tunnel endpoints, LISP
 * RLOC encapsulations and encapsulations; the records a flow's resolution fills (walk info and
 * results, the load-balancing label stack); the resolution of a flow to its forwarding element
 * and the walks over every element an LDI or a path list reaches.
 *
 * The FIB manager writes these records in shared memory; every offset is fixed. Resolution
 * takes no lock and allocates nothing: it reads what the FIB manager publishes. */
#ifndef FIB_LDI_H
#define FIB_LDI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fib_db_cl.h"
#include "fib_objects.h"
#include "fib_proto_ops.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_LDI_MAX_DEPTH 16u  /* LDI levels under one LDI, and recorded extension levels */
#define FIB_MAX_PATHS 256u     /* paths of one path list */
#define FIB_PBTS_CLASSES 9u    /* entries of a class table; classes 0 to 8 */
#define FIB_PBTS_MAX_VALUES 7u /* class values listed by one entry */

/* Error codes of this module. */
#define FIB_LDI_ZERK_INVALID 22u                   /* bad argument, missing child, overflow */
#define FIB_LDI_ZERK_INCONSISTENT 0x4ff40200u      /* inconsistent objects */
#define FIB_LDI_WALK_ZERK_BAD_LDI 0xaff46400u      /* missing or wrong LDI */
#define FIB_LDI_WALK_ZERK_TOO_DEEP 0xcff46200u     /* LDI walk deeper than 16 levels */
#define FIB_PL_WALK_ZERK_TOO_DEEP 0xcff47000u      /* path-list walk deeper than 16 levels */
#define FIB_PATH_NO_ENCAP_ID 0xFFFFFFFFFFFFFFFEull /* a path without an encap id */

/* LDI flags (header flag word). */
#define FIB_LDI_FLAG_RECURSIVE 0x40u
#define FIB_LDI_FLAG_PBTS_ENABLED 0x200000u
#define FIB_LDI_FLAG_INTF_LIST_PRESENT 0x2000000u

/* Path-list flags (header flag word). */
#define FIB_PL_FLAG_SRTE 0x1000u
#define FIB_PL_FLAG_UNRESOLVED 0x40000u
#define FIB_PL_FLAG_SUBSCRIBER 0x80000u
#define FIB_PL_FLAG_HAS_PROTECTED 0x400000u

/* Leaf flag: the leaf resolves to its transmit next hop (shared Adj PL). */
#define FIB_LEAF_FLAG_SHARED_ADJ_PL 0x100000u

/* Path types (byte 26 of a path record). */
#define FIB_PATH_TYPE_INTF_LIST 7u

/* A next-hop entry of a next-hop array: the slot a bucket names. */
typedef struct fib_ldi_nh_entry_st {
    fib_base_st *child; /* 0 */
    uint8_t path_index; /* 8 */
    uint8_t ext_index;  /* 9 */
    uint8_t reserved10[6];
} fib_ldi_nh_entry_st;

/* The next-hop array record of an LDI; `nh_count` entries of 16 bytes follow from offset 24
 * (fib_ldi_nh_entries). Each of the `bucket_count` buckets points at one of them. */
typedef struct fib_ldi_nh_array_st {
    uint8_t bucket_count; /* 0 */
    uint8_t reserved1;
    uint16_t nh_count; /* 2 */
    uint32_t reserved4;
    fib_base_st *ext;              /* 8: LSPA or SR6A of the array, or null */
    fib_ldi_nh_entry_st **buckets; /* 16 */
} fib_ldi_nh_array_st;

static inline fib_ldi_nh_entry_st *fib_ldi_nh_entries(const fib_ldi_nh_array_st *arr) {
    return (fib_ldi_nh_entry_st *)((uintptr_t)arr + sizeof(fib_ldi_nh_array_st));
}

/* One entry of a class table (11 bytes). */
#define FIB_PBTS_CPATHS_MASK 0x7fu
#define FIB_PBTS_MATCH_LIST 0x80u /* cpaths byte: match the class list */
#define FIB_PBTS_PEXP_MASK 0x7fu
#define FIB_PBTS_FWD_DEFAULT 0x80u /* pexp byte: the entry's forward class is the default */
#define FIB_PBTS_PEXP_DEFAULT 0u
#define FIB_PBTS_PEXP_FALLBACK 8u
typedef struct fib_pbts_class_entry_st {
    uint8_t coffset; /* 0: first bucket */
    uint8_t cpaths;  /* 1: bits 0-6 bucket count, bit 7 match the list */
    uint8_t pexp;    /* 2: bits 0-6 pseudo EXP, bit 7 default forward class */
    uint8_t nvalues; /* 3 */
    uint8_t values[FIB_PBTS_MAX_VALUES];
} fib_pbts_class_entry_st;

typedef struct fib_pbts_class_tbl_st {
    fib_pbts_class_entry_st entries[FIB_PBTS_CLASSES];
} fib_pbts_class_tbl_st;

/* The LDI (data type 6). */
#define FIB_LDI_KIND_MASK 0x0fu
typedef struct fib_loadinfo_st {
    fib_base_st base;              /* flags at 12: FIB_LDI_FLAG_* */
    fib_path_list_st *pl;          /* 24 */
    fib_ldi_nh_array_st *nh_array; /* 32 */
    fib_pbts_class_tbl_st *pbts;   /* 40: or null */
    uint8_t kind;                  /* 48: low 4 bits, the kind of element it leads to */
    uint8_t depth;                 /* 49: LDI levels under this one, at most 16 */
    uint8_t reserved50[6];
    struct fib_loadinfo_st *next; /* 56: next LDI of a chain */
} fib_loadinfo_st;

/* Label or SID extension (LSPA type 17, SR6A type 63). */
typedef struct fib_lbl_ext_st {
    fib_base_st base;
    uint16_t count; /* 24 */
    uint8_t reserved26[30];
    uint8_t *entry_data; /* 56: an array of `count` entry pointers */
} fib_lbl_ext_st;

/* Entry `index` of a label or SID extension: a label info of an LSPA, an SR6I object of an
 * SR6A. Null for a null object, a null array or an index beyond `count`. The array lives in
 * shared memory and need not be pointer-aligned, so the pointer is copied out bytewise. */
static inline void *fib_lbl_ext_entry(const fib_lbl_ext_st *ext, uint32_t index) {
    void *entry = NULL;
    if (ext == NULL || ext->entry_data == NULL || index >= ext->count) {
        return NULL;
    }
    memcpy(&entry, ext->entry_data + (size_t)index * sizeof entry, sizeof entry);
    return entry;
}

/* Leaf extensions reached through the leaf's word 40. */
#define FIB_SUBS_INFO_FLAG_NH 0x20u
typedef struct fib_leaf_nh_ext_st { /* type 73 */
    fib_base_st base;
    fib_nh_base_st *tx_nh; /* 24 */
} fib_leaf_nh_ext_st;

typedef struct fib_subs_info_st { /* type 28, flags 0x20: `nh` is valid */
    fib_base_st base;
    uint8_t reserved24[32];
    fib_nh_base_st *nh; /* 56 */
} fib_subs_info_st;

/* A path list's 72-byte path entry (the array at word 64). */
#define FIB_PL_ENTRY_FLAG_NH 0x2u
typedef struct fib_pl_entry_st {
    uint8_t flags; /* 0 */
    uint8_t reserved1[7];
    fib_base_st *obj; /* 8 */
    uint8_t reserved16[56];
} fib_pl_entry_st;

/* Recursive next hop (type 12) as resolution reads it. */
typedef struct fib_rnh_st {
    fib_base_st base;
    uint8_t reserved24[8];
    fib_prefix_st pfx; /* 32 */
    uint8_t reserved48[8];
    fib_path_list_st *pl; /* 56 */
} fib_rnh_st;

/* Tunnel endpoint (type 13). Flags bits 3-5 equal to 3: it resolves through a leaf. */
#define FIB_TUNNEL_ENDPOINT_ENCAP_WORDS 14u
#define FIB_TUNNEL_ENDPOINT_ENCAP_ENTRY_SIZE 80u
#define FIB_TUNNEL_ENDPOINT_IP_PROTO 115u
typedef struct fib_tunnel_endpoint_st {
    fib_base_st base;
    fib_rnh_st *rnh; /* 24 */
    uint8_t reserved32[16];
    const uint8_t *src_obj;                          /* 48: address at 28 */
    uint64_t encap[FIB_TUNNEL_ENDPOINT_ENCAP_WORDS]; /* 56 */
    uint32_t encap_count;                            /* 168 */
    uint32_t reserved172;
    uint8_t *encap_entries; /* 176: encap_count entries of 80 bytes */
} fib_tunnel_endpoint_st;
#define FIB_TUNNEL_SRC_ADDR_OFFSET 28u

/* IP encapsulation, LISP RLOC (type 29, "flri"). Flags bits 3-4 equal to 1: it resolves
 * through a leaf. */
#define FIB_LISP_UDP_PORT 4341u
typedef struct fib_lisp_rloc_st {
    fib_base_st base;
    fib_rnh_st *rnh; /* 24 */
    uint8_t reserved32[32];
    uint16_t addr_proto; /* 64 */
    uint8_t reserved66[6];
    const uint8_t *src_addr; /* 72 */
    uint16_t src_port;       /* 80: written with the flow hash */
    uint8_t reserved82[38];
    void *encap_data; /* 120 */
    uint8_t reserved128[16];
    fib_base_st *terminal; /* 144 */
    uint8_t reserved152[24];
    fib_prefix_st dst; /* 176: address at 184 */
} fib_lisp_rloc_st;

/* Encapsulation (type 68): its target and its tunnel-endpoint descriptor (type 65). */
typedef struct fib_encap_st {
    fib_base_st base;
    uint8_t reserved24[8];
    fib_base_st *target; /* 32 */
    uint8_t reserved40[24];
    fib_base_st *tep; /* 64 */
} fib_encap_st;

/* Optional input of a resolution: `per_level` asks for the per-level index arrays. */
typedef struct fib_ldi_walk_info_st {
    uint32_t flags;
    uint32_t per_level;
} fib_ldi_walk_info_st;

/* Optional output of a resolution. */
typedef struct fib_ldi_walk_results_st {
    uint32_t levels; /* 0: recorded extension levels, at most 16 */
    uint32_t reserved4;
    fib_base_st *ext[FIB_LDI_MAX_DEPTH];   /* 8 */
    uint8_t path_index[FIB_LDI_MAX_DEPTH]; /* 136 */
    void *fldi_tep_enc;                    /* 152: chosen tunnel encapsulation entry */
    void *lisp_encap;                      /* 160 */
    uint64_t reserved168;                  /* 168 */
    fib_loadinfo_st *last_ldi;             /* 176 */
    uint8_t last_level;                    /* 184 */
    uint8_t first_path_index;              /* 185 */
    uint8_t last_path_index;               /* 186 */
    uint8_t reserved187[5];
    uint8_t *level_path_index;   /* 192: caller's array, survives the clearing */
    uint8_t *level_bucket_index; /* 200: caller's array, survives the clearing */
} fib_ldi_walk_results_st;

/* Load-balancing label stack; 0x100001 stands for no label. */
#define FIB_LB_LABELS 14u
typedef struct fib_lb_label_stack_st {
    uint32_t count;
    uint32_t labels[FIB_LB_LABELS];
} fib_lb_label_stack_st;

/* ---- resolution ---- */
FWD_EXPORT fib_base_st *fib_ldi_cl_lookup_fwd_elem(fib_protocol_type proto, fib_leaf_st *leaf,
                                                   const void *src, const void *dst, uint32_t hash_flags,
                                                   fib_lba_info_st *lba, uint8_t pbts_class,
                                                   fib_ldi_walk_info_st *info, fib_ldi_walk_results_st *res,
                                                   zerkno *err);
FWD_EXPORT uint32_t fib_ldi_cl_hash(fib_protocol_type proto, const void *src, const void *dst,
                                    fib_ldi_hash_ctx_st *ctx, uint32_t hash_flags, fib_lba_info_st *lba,
                                    uint32_t buckets, uint32_t depth, uint32_t mode, zerkno *err);
FWD_EXPORT zerkno fib_ldi_pwhe_get_lba_info(fib_protocol_type proto, fib_leaf_st *leaf, fib_lba_info_st *lba);
FWD_EXPORT bool fib_ldi_is_pwhe_imposition(const fib_leaf_st *leaf);
FWD_EXPORT fib_nh_base_st *fib_leaf_get_tx_nhinfo(const fib_leaf_st *leaf);
FWD_EXPORT fib_nh_base_st *fib_ldi_cl_lookup_needs_ip_nh(const fib_prefix_st *pfx, uint32_t nlabels,
                                                         const uint32_t labels[], fib_nh_base_st *nh);
FWD_EXPORT zerkno fib_lb_label_stack_init(fib_lb_label_stack_st *stack);
FWD_EXPORT zerkno fib_lba_info_init(fib_lba_info_st *lba);
FWD_EXPORT zerkno fib_lb_arg_init(fib_lb_arg_st *arg);
FWD_EXPORT zerkno fib_lookup_param_init(fib_lookup_param_st *param);

/* ---- walks ---- */
typedef zerkno (*fib_ldi_walk_cb_t)(fib_protocol_type proto, void *ctx, fib_loadinfo_st *parent,
                                    fib_base_st *obj, uint16_t index, uint8_t level, uint32_t *stop,
                                    void *arg);
typedef zerkno (*fib_pl_walk_cb_t)(fib_protocol_type proto, uint64_t owner, fib_path_base_st *path,
                                   fib_nh_base_st *nh, void *arg, uint32_t *stop);
typedef zerkno (*fib_pl_walk_obj_cb_t)(fib_protocol_type proto, fib_base_st *obj, void *arg, void *scratch,
                                       fib_pl_walk_cb_t cb, void *self);

FWD_EXPORT zerkno fib_ldi_walk(fib_protocol_type proto, void *ctx, fib_loadinfo_st *ldi, bool stop_on_error,
                               bool post_order, uint64_t unused, zerkno *err, fib_ldi_walk_cb_t cb,
                               void *arg);
FWD_EXPORT zerkno fib_pathlist_walk_nhinfo(fib_protocol_type proto, void *ctx, fib_path_list_st *pl,
                                           fib_pl_walk_cb_t cb, fib_pl_walk_obj_cb_t obj_cb, void *arg,
                                           zerkno *err, bool stop_on_error);
FWD_EXPORT bool fib_pathlist_cl_has_glean_path(const fib_path_list_st *pl, fib_nh_base_st **nh);
FWD_EXPORT ifhtype fib_pl_get_intf(const void *obj);
FWD_EXPORT fib_path_base_st *fib_proto_get_path_base_at_index(const fib_path_list_st *pl, int index);
FWD_EXPORT fib_path_base_st *fib_pl_get_path_at_index(const fib_path_list_st *pl, int index);
FWD_EXPORT uint64_t fib_path_get_encap_id(const fib_path_base_st *path);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_ldi_nh_entry_st) == 16 && offsetof(fib_ldi_nh_entry_st, path_index) == 8);
static_assert(offsetof(fib_ldi_nh_entry_st, ext_index) == 9);
static_assert(offsetof(fib_ldi_nh_array_st, nh_count) == 2 && offsetof(fib_ldi_nh_array_st, ext) == 8);
static_assert(offsetof(fib_ldi_nh_array_st, buckets) == 16 && sizeof(fib_ldi_nh_array_st) == 24);
static_assert(sizeof(fib_pbts_class_entry_st) == 11 && offsetof(fib_pbts_class_entry_st, values) == 4);
static_assert(sizeof(fib_pbts_class_tbl_st) == 99);
static_assert(offsetof(fib_loadinfo_st, pl) == 24 && offsetof(fib_loadinfo_st, nh_array) == 32);
static_assert(offsetof(fib_loadinfo_st, pbts) == 40 && offsetof(fib_loadinfo_st, kind) == 48);
static_assert(offsetof(fib_loadinfo_st, depth) == 49 && offsetof(fib_loadinfo_st, next) == 56);
static_assert(sizeof(fib_loadinfo_st) == 64);
static_assert(offsetof(fib_lbl_ext_st, count) == 24 && offsetof(fib_lbl_ext_st, entry_data) == 56);
static_assert(offsetof(fib_leaf_nh_ext_st, tx_nh) == 24 && offsetof(fib_subs_info_st, nh) == 56);
static_assert(sizeof(fib_pl_entry_st) == FIB_PATH_LIST_INFO_SIZE && offsetof(fib_pl_entry_st, obj) == 8);
static_assert(offsetof(fib_rnh_st, pfx) == 32 && offsetof(fib_rnh_st, pl) == 56);
static_assert(offsetof(fib_tunnel_endpoint_st, rnh) == 24 && offsetof(fib_tunnel_endpoint_st, src_obj) == 48);
static_assert(offsetof(fib_tunnel_endpoint_st, encap) == 56);
static_assert(offsetof(fib_tunnel_endpoint_st, encap_count) == 168);
static_assert(offsetof(fib_tunnel_endpoint_st, encap_entries) == 176);
static_assert(offsetof(fib_lisp_rloc_st, rnh) == 24 && offsetof(fib_lisp_rloc_st, addr_proto) == 64);
static_assert(offsetof(fib_lisp_rloc_st, src_addr) == 72 && offsetof(fib_lisp_rloc_st, src_port) == 80);
static_assert(offsetof(fib_lisp_rloc_st, encap_data) == 120 && offsetof(fib_lisp_rloc_st, terminal) == 144);
static_assert(offsetof(fib_lisp_rloc_st, dst) == 176 && offsetof(fib_lisp_rloc_st, dst.addr) == 184);
static_assert(offsetof(fib_encap_st, target) == 32 && offsetof(fib_encap_st, tep) == 64);
static_assert(offsetof(fib_ldi_walk_info_st, per_level) == 4);
static_assert(offsetof(fib_ldi_walk_results_st, ext) == 8 &&
              offsetof(fib_ldi_walk_results_st, path_index) == 136);
static_assert(offsetof(fib_ldi_walk_results_st, fldi_tep_enc) == 152);
static_assert(offsetof(fib_ldi_walk_results_st, last_ldi) == 176);
static_assert(offsetof(fib_ldi_walk_results_st, last_level) == 184);
static_assert(offsetof(fib_ldi_walk_results_st, level_path_index) == 192);
static_assert(offsetof(fib_ldi_walk_results_st, level_bucket_index) == 200);
static_assert(sizeof(fib_ldi_walk_results_st) == 208);
static_assert(sizeof(fib_lb_label_stack_st) == 60);
#endif

#endif
