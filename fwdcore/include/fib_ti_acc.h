/* Accessor table of platform code: 16 slots per data type, reached through the fib_ti_acc_*
 * dispatchers. The library installs slot 0 (the address family of an object) itself; the
 * platform installs the others with fib_ti_acc_obj_api_init. An address family is given as a
 * protocol number: 0 IPv4, 1 IPv6, 3 none known. */
#ifndef FIB_TI_ACC_H
#define FIB_TI_ACC_H

#include <stddef.h>
#include <stdint.h>

#include "fib_plat_api_ctx.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

/* Lets common code ask questions about a FIB object without knowing its data type. A caller uses a
   dispatcher, which picks the table entry by data type, either passed in or carried by the object,
   and calls the function pointer in the matching slot. The table is shared state, so slots have to
   be installed before the dispatchers that rely on them are used. Family functions also receive
   the table itself, which lets one of them ask about a related object of another type. */
FWD_BEGIN_C

#define FIB_TI_AFI_NONE 3u
#define FIB_TI_ACC_MAX_FIELD 180u

typedef struct fib_ti_acc_obj_api_st fib_ti_acc_obj_api_st;

/* Address family of an object; `table` is the whole accessor table (entry 0 first). */
typedef uint32_t (*fib_ti_acc_afi_fn)(const fib_base_st *obj, uint32_t *out, void *arg,
                                      const fib_ti_acc_obj_api_st *table);
/* Slots reached by data type. */
typedef zerkno (*fib_ti_acc_type_fn)(uint32_t type, void *a1, void *a2, void *a3, void *a4);
/* Slots reached by object. */
typedef zerkno (*fib_ti_acc_obj_fn)(const fib_base_st *obj, void *a1, void *a2, void *a3);

/* One table entry, holding the function pointers of a single data type. The order of the members
   is the slot numbering, so a new accessor must take over an existing position rather than be
   inserted between two others. The typedef repeats the forward one above, which fib_ti_acc_afi_fn
   needs because its last parameter points to this struct. */
typedef struct fib_ti_acc_obj_api_st {
    fib_ti_acc_afi_fn ftoa_get_afi;
    /* No dispatcher below reaches this slot. It holds index 1, so that ftoa_get_parent stays at
       index 2 and everything after it keeps its place. */
    void (*ftoa_slot_1)(void);
    fib_ti_acc_type_fn ftoa_get_parent;
    fib_ti_acc_type_fn ftoa_get_child;
    fib_ti_acc_type_fn ftoa_walk_children;
    fib_ti_acc_obj_fn ftoa_get_hw_obj;
    fib_ti_acc_type_fn ftoa_get_extension_obj;
    /* The untyped `data` has to match what `field` selects; the compiler cannot check that. */
    zerkno (*ftoa_get_by_field)(uint32_t type, uint32_t field, const fib_plat_api_ctx_st *ctx, void *data);
    zerkno (*ftoa_get_cmn_fields)(const fib_base_st *obj, void *data);
    fib_ti_acc_type_fn ftoa_get_key;
    fib_ti_acc_type_fn ftoa_display_key;
    /* The two out-of-line arguments are both plain 32-bit numbers with the protocol first, so the
       data type that selects the entry is the second argument here. */
    zerkno (*ftoa_obj_notify_oor)(uint32_t protocol, uint32_t type, uint32_t mode);
    zerkno (*ftoa_obj_plat_upd_oor)(uint32_t protocol, uint32_t type, void *a1, void *a2);
    zerkno (*ftoa_obj_get_encap_id)(void *arg, const fib_base_st *obj, uint64_t *encap_id);
    zerkno (*ftoa_obj_get_leaf_ext_lwldi)(void *arg, const fib_base_st *obj, void *record56);
    zerkno (*ftoa_obj_skip)(const fib_base_st *obj);
} fib_ti_acc_obj_api_st;

/* Bytes a caller must provide behind `record56`, since the void pointer carries no size. */
#define FIB_TI_LEAF_EXT_LWLDI_REC_SIZE 56u

FWD_EXPORT void fib_ti_acc_init(void);
/* `slots` is a whole 16-slot entry for one data type, not a single function. */
FWD_EXPORT void fib_ti_acc_obj_api_init(uint32_t type, const fib_ti_acc_obj_api_st *slots);
FWD_EXPORT fib_ti_acc_obj_api_st *fib_ti_acc_obj_api_get(uint32_t type);

/* Families. */
FWD_EXPORT uint32_t fib_ti_get_obj_afi(const fib_base_st *obj, uint32_t *out, void *arg);
FWD_EXPORT uint32_t fib_ti_get_ctx_afi(const fib_plat_api_ctx_st *ctx, uint32_t *out, void *arg);
/* MPLS (2) is not among the family values, so a protocol number should pass through here before it
   is compared with a family. */
FWD_EXPORT uint32_t fib_proto_2_afi(uint32_t protocol);
/* Has the fib_ti_acc_afi_fn signature, so it fits slot 0; fib_ti_get_obj_afi has no `table`
   parameter and is the form for ordinary callers. */
FWD_EXPORT uint32_t fib_ti_path_list_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                             const fib_ti_acc_obj_api_st *table);
FWD_EXPORT uint32_t fib_ti_mol_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                       const fib_ti_acc_obj_api_st *table);
FWD_EXPORT uint32_t fib_ti_pl_trkr_share_nh_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                                    const fib_ti_acc_obj_api_st *table);
FWD_EXPORT uint32_t fib_ti_lookup_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                          const fib_ti_acc_obj_api_st *table);
/* Types whose family is never known: 3. */
FWD_EXPORT uint32_t fib_ti_ipencap_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                           const fib_ti_acc_obj_api_st *table);
FWD_EXPORT uint32_t fib_ti_lsm_id_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                          const fib_ti_acc_obj_api_st *table);
FWD_EXPORT uint32_t fib_ti_intf_list_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                             const fib_ti_acc_obj_api_st *table);
FWD_EXPORT uint32_t fib_ti_tunnel_encap_str_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                                    const fib_ti_acc_obj_api_st *table);
FWD_EXPORT uint32_t fib_ti_label_rpf_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                             const fib_ti_acc_obj_api_st *table);
FWD_EXPORT uint32_t fib_ti_l2_subs_info_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                                const fib_ti_acc_obj_api_st *table);
FWD_EXPORT uint32_t fib_ti_lisp_iid_mapping_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                                    const fib_ti_acc_obj_api_st *table);
FWD_EXPORT uint32_t fib_ti_lisp_rloc_tbl_get_afi(const fib_base_st *obj, uint32_t *out, void *arg,
                                                 const fib_ti_acc_obj_api_st *table);

/* Dispatchers: a set slot is called with the same arguments and its result returned. */
FWD_EXPORT zerkno fib_ti_acc_get_parent(uint32_t type, void *a1, void *a2, void *a3, void *a4);
FWD_EXPORT zerkno fib_ti_acc_get_child(uint32_t type, void *a1, void *a2, void *a3, void *a4);
FWD_EXPORT zerkno fib_ti_acc_walk_children(uint32_t type, void *a1, void *a2, void *a3, void *a4);
/* There is no type argument, so the entry has to be chosen from the object's own header (fb_type),
   which must therefore be filled in. */
FWD_EXPORT zerkno fib_ti_acc_get_hw_obj(const fib_base_st *obj, void *a1, void *a2, void *a3);
FWD_EXPORT zerkno fib_ti_acc_get_extension_obj(uint32_t type, void *a1, void *a2, void *a3, void *a4);
FWD_EXPORT zerkno fib_ti_acc_get_by_field(uint32_t type, uint32_t field, const fib_plat_api_ctx_st *ctx,
                                          void *data);
FWD_EXPORT zerkno fib_ti_acc_get_cmn_fields(const fib_base_st *obj, void *data);
FWD_EXPORT zerkno fib_ti_acc_get_key(uint32_t type, void *a1, void *a2, void *a3, void *a4);
FWD_EXPORT zerkno fib_ti_acc_display_key(uint32_t type, void *a1, void *a2, void *a3, void *a4);
FWD_EXPORT zerkno fib_ti_acc_obj_notify_oor(uint32_t protocol, uint32_t type, uint32_t mode);
FWD_EXPORT zerkno fib_ti_acc_obj_plat_upd_oor(uint32_t protocol, uint32_t type, void *a1, void *a2);
/* The object that selects the entry is the second argument; the return value is the status and the
   64-bit id comes back through `encap_id`. */
FWD_EXPORT zerkno fib_ti_acc_obj_get_encap_id(void *arg, const fib_base_st *obj, uint64_t *encap_id);
FWD_EXPORT zerkno fib_ti_acc_obj_get_leaf_ext_lwldi(void *arg, const fib_base_st *obj, void *record56);
FWD_EXPORT zerkno fib_ti_acc_obj_skip(const fib_base_st *obj);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_ti_acc_obj_api_st) == 16 * sizeof(void *));
/* Pins the middle of the layout: with 8-byte pointers this slot is at byte 56, so a member added
   or removed before it fails the build. */
static_assert(offsetof(fib_ti_acc_obj_api_st, ftoa_get_by_field) == 7 * sizeof(void *));
static_assert(offsetof(fib_ti_acc_obj_api_st, ftoa_obj_skip) == 15 * sizeof(void *));
#endif

#endif
