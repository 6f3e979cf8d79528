/* FIB object ids: when the platform asks for them, every FIB object sent to the platform
 * carries an object id in its header (data type << 50 | allocator id), given on its first
 * platform update, renewed (a new version) on each later update except a delete, and freed
 * with the object. Two domains in the common window: 1 for encap ids (type 72), 0 for every
 * other type, each with its statistics records. */
#ifndef FIB_OBJECT_IDA_H
#define FIB_OBJECT_IDA_H

#include <stddef.h>
#include <stdint.h>

#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_OBJECT_IDA_TYPE_SHIFT 50u
#define FIB_OBJECT_IDA_TYPE_MASK 0x7full
#define FIB_OBJ_ID_INVALID 0xffffffffffffffffull /* no id yet, or a failed allocation */
/* FIB_OBJ_ID_NONE (fib_obj_api.h): all ones but bit 0, no id */

typedef struct fib_object_ida_stats_st {
    uint64_t allocs;
    uint64_t renewals;
    uint64_t frees;
    uint32_t inuse;
    uint32_t inuse_high_water;
} fib_object_ida_stats_st;

/* Domain statistics: one record; per-type statistics: FIB_DATA_TYPE_COUNT records. */
typedef fib_object_ida_stats_st fib_object_ida_domain_stats_st;
typedef fib_object_ida_stats_st fib_object_ida_type_stats_st;

FWD_EXPORT uint32_t fib_object_ida_get_domain_id_from_object_type(uint32_t type);
FWD_EXPORT uint32_t fib_object_ida_get_domain_id_from_id(fib_obj_id_t id);

FWD_EXPORT int fib_object_ida_alloc(fib_base_st *obj);
FWD_EXPORT int fib_object_ida_alloc_with_key(fib_base_st *obj, uint32_t key);
FWD_EXPORT zerkno fib_object_ida_update(fib_base_st *obj, uint32_t action);
FWD_EXPORT int fib_object_ida_free(fib_base_st *obj);
FWD_EXPORT int fib_object_ida_obj_id_decode(fib_obj_id_t id, uint32_t *reserved, uint64_t *user_data,
                                            uint64_t *instance, uint64_t *version, uint64_t *table,
                                            uint64_t *table_offset, fib_obj_id_t *base_id);
FWD_EXPORT zerkno fib_object_ida_get_object_key_from_id(fib_obj_id_t id, uint32_t *key);

FWD_EXPORT void fib_object_ida_stats_alloc(uint32_t type);
FWD_EXPORT void fib_object_ida_stats_update(uint32_t type);
FWD_EXPORT void fib_object_ida_stats_free(uint32_t type);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_object_ida_stats_st) == 32);
static_assert(offsetof(fib_object_ida_stats_st, inuse) == 24);
#endif

#endif
