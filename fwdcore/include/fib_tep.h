/* Tunnel endpoints: the TEP record (data type 65), an extension of a next hop (NHINFO) that
 * the FIB manager hangs first in the next hop's extension ring, its configuration record, and
 * the encapsulation-string holder that names a TEP. The client accessors read them without
 * locks; only the FIB manager writes them. */
#ifndef FIB_TEP_H
#define FIB_TEP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fib_obj_api.h"
#include "fib_objects.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* fib_tep_flags, in the header's flags word. */
#define FIB_TEP_FLAG_RESOLVED 0x100u
#define FIB_TEP_FLAG_MPLS_EXT 0x200u
#define FIB_TEP_FLAG_TO_BE_DELETED 0x1000u

/* Byte 52 of a TEP: bits 0-2 the type of its encapsulation string, bits 3-5 its kind. */
#define FIB_TEP_STR_TYPE(b) ((uint32_t)(b)&7u)
#define FIB_TEP_KIND(b) (((uint32_t)(b) >> 3) & 7u)

/* Encapsulation types (u32 at 124) that the accessors single out. */
#define FIB_TEP_ENCAP_GRE 2u
#define FIB_TEP_ENCAP_4 4u
#define FIB_TEP_ENCAP_5 5u
#define FIB_TEP_ENCAP_6 6u
#define FIB_TEP_ENCAP_7 7u
#define FIB_TEP_ENCAP_9 9u
#define FIB_TEP_ENCAP_11 11u

/* Configuration of a TEP. */
#define FIB_TEP_CFG_PROPAGATE_TOS 0x4u                        /* byte 114 */
#define FIB_TEP_CFG_PROPAGATE_DF 0x2u                         /* byte 114 */
#define FIB_TEP_CFG_BACKUP_RES(b) (((uint32_t)(b) >> 3) & 7u) /* byte 60: backup resolution */
typedef struct fib_tep_cfg_st {
    uint8_t reserved0[60];
    uint8_t res_flags; /* 60 */
    uint8_t reserved61[53];
    uint8_t propagate; /* 114 */
    uint8_t reserved115[13];
} fib_tep_cfg_st;

typedef struct fib_tep_st {
    fib_ext_base_st ext; /* flags at 12: fib_tep_flags; owner (the next hop) at 40 */
    uint8_t reserved48[4];
    uint8_t type_kind; /* 52: string type bits 0-2, kind bits 3-5 */
    uint8_t reserved53[7];
    uint32_t single_pass; /* 60 */
    uint8_t reserved64[60];
    uint32_t encap_type; /* 124 */
    uint32_t transport_tbl_id;             /* 128: table of the outer destination */
    uint32_t ll_egress_ifh;                /* 132: egress of an IPv6 link-local outer destination */
    uint32_t dir0_ifh;                     /* 136: interface a direction-0 link-local walk takes */
    uint32_t reserved140;
    struct fib_tep_encap_str_st *encap_str; /* 144: the encapsulation string */
    uint8_t reserved152[104];
    fib_tep_cfg_st *cfg; /* 256 */
    uint8_t reserved264[24];
    fib_base_st *parent; /* 288: path list (type 7) or recursive next hop (type 12) */
} fib_tep_st;

/* An encapsulation string and the TEP it belongs to. */
#define FIB_TEP_ENCAP_STR_MAX 60u
typedef struct fib_tep_encap_str_st {
    fib_base_st base;
    uint8_t str[FIB_TEP_ENCAP_STR_MAX]; /* 24 */
    uint8_t len;                        /* 84 */
    uint8_t reserved85[3];
    fib_tep_st *tep; /* 88 */
} fib_tep_encap_str_st;

FWD_EXPORT fib_tep_st *fib_ti_tep_cl_lookup(const fib_nh_base_st *nh);
FWD_EXPORT fib_base_st *fib_ti_tep_cl_get_resolving_parent(const fib_tep_st *tep);
FWD_EXPORT fib_leaf_st *fib_ti_tep_cl_get_resolving_leaf(const fib_tep_st *tep);
FWD_EXPORT fib_table_st *fib_ti_tep_cl_get_resolving_table(const fib_tep_st *tep);
FWD_EXPORT bool fib_ti_tep_cl_is_single_pass(const fib_tep_st *tep);
FWD_EXPORT bool fib_ti_tep_cl_is_recursive(const fib_tep_st *tep, const fib_path_base_st *path);
FWD_EXPORT zerkno fib_ti_tep_cl_get_fwding_elem(fib_base_st **obj, fib_leaf_st **leaf);
FWD_EXPORT zerkno fib_ti_tep_cl_get_encap_str(const fib_tep_encap_str_st *holder, const uint8_t **str,
                                              uint8_t *len, uint32_t *type);
FWD_EXPORT zerkno fib_ti_tep_cl_get_tos_propagate(const fib_tep_encap_str_st *holder, uint32_t *on);
FWD_EXPORT zerkno fib_ti_tep_cl_get_df_propagate(const fib_tep_encap_str_st *holder, uint32_t *on);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_tep_cfg_st, res_flags) == 60 && offsetof(fib_tep_cfg_st, propagate) == 114);
static_assert(offsetof(fib_tep_st, ext.base.flags) == 12 && offsetof(fib_tep_st, ext.back_obj) == 40);
static_assert(offsetof(fib_tep_st, type_kind) == 52 && offsetof(fib_tep_st, single_pass) == 60);
static_assert(offsetof(fib_tep_st, encap_type) == 124 && offsetof(fib_tep_st, cfg) == 256);
static_assert(offsetof(fib_tep_st, parent) == 288 && sizeof(fib_tep_st) == 296);
static_assert(offsetof(fib_tep_st, transport_tbl_id) == 128 && offsetof(fib_tep_st, dir0_ifh) == 136);
static_assert(offsetof(fib_tep_st, encap_str) == 144);
static_assert(offsetof(fib_tep_encap_str_st, str) == 24 && offsetof(fib_tep_encap_str_st, len) == 84);
static_assert(offsetof(fib_tep_encap_str_st, tep) == 88 && sizeof(fib_tep_encap_str_st) == 96);
#endif

#endif
