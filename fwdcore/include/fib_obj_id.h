/* Object-id allocator: 64-bit ids handed out from domains. An id packs, from bit 0, the slot
 * in a table (table offset), the table, a version (bumped by each update of the same object),
 * an instance (bumped each time the slot is given out again) and a user-data value, with four
 * reserved bits on top (bit 60 set while the id is allocated). Widths are fixed per domain when
 * it is created. The table and slot together are the base id: they name one entry for ever.
 *
 * A domain, its tables and entries live wherever the caller's memory callbacks put them; a
 * domain in shared memory is shared by every process that installs its callbacks with
 * fib_obj_id_domain_reinit. Each domain has one process-shared robust lock, taken by readers
 * and writers alike: a process that dies holding it leaves the domain to the next locker,
 * which repairs what the dead holder left half done before it goes on. */
#ifndef FIB_OBJ_ID_H
#define FIB_OBJ_ID_H

#include <stddef.h>
#include <stdint.h>

#include "fib_types.h"
#include "fwd_export.h"

FWD_BEGIN_C

#define FIB_OBJ_ID_RSVD_SHIFT 60u
#define FIB_OBJ_ID_RSVD_INUSE 0x1u /* reserved-field bit: the id is allocated */
#define FIB_OBJ_ID_RSVD_MAX 15u
#define FIB_OBJ_ID_MAX_BITS 60u
#define FIB_OBJ_ID_LIST_NULL 0xffffffffu

/* Reports of the allocator: calling function, line, printf format and arguments. */
typedef void (*fib_obj_id_dbg_fn_t)(const char *function, int line, const char *format, ...);
/* Memory of the tables and the table array. */
typedef void *(*fib_obj_id_mem_alloc_fn_t)(size_t count, size_t size);
typedef void (*fib_obj_id_mem_free_fn_t)(void *ptr);
/* Memory of the domain record. */
typedef void *(*fib_obj_id_domain_mem_alloc_fn_t)(size_t size);
typedef void (*fib_obj_id_domain_mem_free_fn_t)(void *ptr);

typedef struct fib_obj_id_params_t {
    fib_obj_id_dbg_fn_t dbg_fn;
    fib_obj_id_dbg_fn_t dbg_err_fn;
    fib_obj_id_mem_alloc_fn_t mem_alloc_fn;
    fib_obj_id_mem_free_fn_t mem_free_fn;
    uint64_t id_cnt;          /* MaximumIDs, default 65,535 */
    uint32_t id_min_free;     /* MinimumFreeIDs, default 0 (10% of a table) */
    uint32_t id_table_size;   /* IDtableSize, default 65,535 */
    uint32_t id_instance_cnt; /* IDinstances, default 4,095 */
    uint32_t id_userdata_cnt; /* IDuserdataSize, default 8 */
    uint32_t id_version_cnt;  /* IDversions, default 4,095 */
    uint32_t reserved60;
} fib_obj_id_params_t;

typedef struct fib_obj_id_domain_params_t {
    fib_obj_id_domain_mem_alloc_fn_t mem_alloc_fn;
    fib_obj_id_domain_mem_free_fn_t mem_free_fn;
} fib_obj_id_domain_params_t;

typedef struct fib_obj_id_domain_t fib_obj_id_domain_t;

/* Mask of a field that holds `count` values: the smallest all-ones value covering count - 1,
 * at least 1. A count of 0 ends the process. */
FWD_EXPORT uint64_t get_bitmask_from_count(uint64_t count);

/* Parameters. Setters return 22 for a null record or a value below the field's bound. */
FWD_EXPORT int fib_obj_id_params_init(fib_obj_id_params_t **params);
FWD_EXPORT int fib_obj_id_params_free(fib_obj_id_params_t *params);
FWD_EXPORT int fib_obj_id_params_set_dbg_fn(fib_obj_id_params_t *params, fib_obj_id_dbg_fn_t fn);
FWD_EXPORT int fib_obj_id_params_set_dbg_err_fn(fib_obj_id_params_t *params, fib_obj_id_dbg_fn_t fn);
FWD_EXPORT int fib_obj_id_params_set_mem_alloc_fn(fib_obj_id_params_t *params, fib_obj_id_mem_alloc_fn_t fn);
FWD_EXPORT int fib_obj_id_params_set_mem_free_fn(fib_obj_id_params_t *params, fib_obj_id_mem_free_fn_t fn);
FWD_EXPORT int fib_obj_id_params_set_id_cnt(fib_obj_id_params_t *params, uint64_t count);       /* >= 255 */
FWD_EXPORT int fib_obj_id_params_set_id_table_size(fib_obj_id_params_t *params, uint32_t size); /* >= 15 */
FWD_EXPORT int fib_obj_id_params_set_id_instance_cnt(fib_obj_id_params_t *params, uint32_t count); /* >= 15 */
FWD_EXPORT int fib_obj_id_params_set_id_userdata_cnt(fib_obj_id_params_t *params, uint32_t count); /* >= 8 */
FWD_EXPORT int fib_obj_id_params_set_id_version_cnt(fib_obj_id_params_t *params, uint32_t count);  /* >= 15 */
FWD_EXPORT int fib_obj_id_domain_params_init(fib_obj_id_domain_params_t **params,
                                             fib_obj_id_domain_mem_alloc_fn_t alloc_fn,
                                             fib_obj_id_domain_mem_free_fn_t free_fn);
FWD_EXPORT int fib_obj_id_domain_params_free(fib_obj_id_domain_params_t *params);
FWD_EXPORT int fib_obj_id_domain_params_set_mem_alloc_fn(fib_obj_id_domain_params_t *params,
                                                         fib_obj_id_domain_mem_alloc_fn_t fn);
FWD_EXPORT int fib_obj_id_domain_params_set_mem_free_fn(fib_obj_id_domain_params_t *params,
                                                        fib_obj_id_domain_mem_free_fn_t fn);

/* Domains. reinit installs this process's six functions into an existing domain (null
 * arguments end the process). */
FWD_EXPORT int fib_obj_id_domain_init(const fib_obj_id_domain_params_t *domain_params,
                                      const fib_obj_id_params_t *params, fib_obj_id_domain_t **domain);
FWD_EXPORT void fib_obj_id_domain_reinit(const fib_obj_id_domain_params_t *domain_params,
                                         const fib_obj_id_params_t *params, fib_obj_id_domain_t *domain);
FWD_EXPORT int fib_obj_id_domain_free(fib_obj_id_domain_t *domain);
FWD_EXPORT int fib_obj_id_domain_set_min_free_id_cnt(fib_obj_id_domain_t *domain, uint32_t count);

/* Ids. */
FWD_EXPORT int fib_obj_id_alloc(fib_obj_id_domain_t *domain, fib_obj_id_t *id, void *object,
                                uint32_t user_data);
FWD_EXPORT int fib_obj_id_alloc_with_object_key(fib_obj_id_domain_t *domain, fib_obj_id_t key,
                                                uint32_t user_data, void *object, fib_obj_id_t *id);
FWD_EXPORT int fib_obj_id_update(fib_obj_id_domain_t *domain, fib_obj_id_t id, fib_obj_id_t *new_id);
FWD_EXPORT int fib_obj_id_update_ptr(fib_obj_id_domain_t *domain, fib_obj_id_t id, void *old_object,
                                     void *new_object);
FWD_EXPORT int fib_obj_id_free(fib_obj_id_domain_t *domain, fib_obj_id_t id);
FWD_EXPORT int fib_obj_id_encode(const fib_obj_id_domain_t *domain, fib_obj_id_t *id, uint32_t reserved,
                                 uint64_t user_data, uint64_t table, uint64_t instance, uint64_t version,
                                 uint64_t table_offset);
FWD_EXPORT int fib_obj_id_decode(const fib_obj_id_domain_t *domain, fib_obj_id_t id, uint32_t *reserved,
                                 uint64_t *user_data, uint64_t *instance, uint64_t *version, uint64_t *table,
                                 uint64_t *table_offset, fib_obj_id_t *base_id);
FWD_EXPORT int fib_obj_id_get_next(fib_obj_id_domain_t *domain, fib_obj_id_t *id);
FWD_EXPORT int fib_obj_id_get_object_from_id(fib_obj_id_domain_t *domain, fib_obj_id_t id, void **object,
                                             fib_obj_id_t *current_id);
FWD_EXPORT int fib_obj_id_get_object_from_base_id(fib_obj_id_domain_t *domain, fib_obj_id_t base_id,
                                                  void **object, fib_obj_id_t *current_id);
FWD_EXPORT int fib_obj_id_are_ids_same_object(const fib_obj_id_domain_t *domain, fib_obj_id_t a,
                                              fib_obj_id_t b, uint32_t *result);
FWD_EXPORT int fib_obj_id_are_ids_equal(const fib_obj_id_domain_t *domain, fib_obj_id_t a, fib_obj_id_t b,
                                        uint32_t *result);
/* Serial-number order of the versions of two ids of the same object (22 for other objects). */
FWD_EXPORT int fib_obj_id_is_id_version_greater_than_or_equal(const fib_obj_id_domain_t *domain,
                                                              fib_obj_id_t a, fib_obj_id_t b,
                                                              uint32_t *result);
FWD_EXPORT uint32_t fib_obj_id_is_reserved_bit_set(const fib_obj_id_domain_t *domain, fib_obj_id_t id,
                                                   uint32_t mask);

/* ---- Bags ---- */

typedef struct fib_obj_id_params_bag {
    uint64_t MaximumIDs;
    uint32_t MinimumFreeIDs;
    uint32_t IDtableSize;
    uint32_t IDuserdataSize;
    uint32_t IDinstances;
    uint32_t IDversions;
    uint32_t reserved28;
} fib_obj_id_params_bag;

typedef struct fib_obj_id_carve_info_bag {
    uint32_t IDtableOffsetMask, IDtableOffsetShift;
    uint32_t IDversionMask, IDversionShift;
    uint32_t IDinstanceMask, IDinstanceShift;
    uint32_t IDuserdataMask, IDuserdataShift;
    uint32_t IDtableMask, IDtableShift;
} fib_obj_id_carve_info_bag;

typedef struct fib_obj_id_counters_bag {
    uint64_t Allocated, Updated, PointerUpdated, Freed;
    uint32_t InUse, InUseHighWater;
} fib_obj_id_counters_bag;

typedef struct fib_obj_id_table_entry_bag {
    uint64_t ID;
} fib_obj_id_table_entry_bag;

typedef struct fib_obj_id_table_bag {
    uint32_t IDsInuse;
    uint32_t TableEntries_len; /* variable-length array */
    fib_obj_id_table_entry_bag *TableEntries_val;
} fib_obj_id_table_bag;

typedef struct fib_obj_id_domain_bag {
    uint32_t FreeIDs;
    uint32_t MinimumFreeIDs;
    fib_obj_id_params_bag Params;
    fib_obj_id_carve_info_bag CarveInfo;
    fib_obj_id_counters_bag Counters;
    uint32_t Tables_len; /* variable-length array, one element per table */
    uint32_t reserved124;
    fib_obj_id_table_bag *Tables_val;
} fib_obj_id_domain_bag;

typedef struct bag_desc_st bag_desc_st;

FWD_EXPORT int fib_obj_id_fill_bag(fib_obj_id_domain_bag *bag, size_t size, fib_obj_id_domain_t *domain);
FWD_EXPORT void fib_obj_id_print_bag(const fib_obj_id_domain_bag *bag, const char *prefix);
FWD_EXPORT void fib_obj_id_free_bag_indirections(fib_obj_id_domain_bag *bag);
FWD_EXPORT const bag_desc_st *fib_obj_id_params_bag_getfn(void);
FWD_EXPORT const bag_desc_st *fib_obj_id_carve_info_bag_getfn(void);
FWD_EXPORT const bag_desc_st *fib_obj_id_counters_bag_getfn(void);
FWD_EXPORT const bag_desc_st *fib_obj_id_table_entry_bag_getfn(void);
FWD_EXPORT const bag_desc_st *fib_obj_id_table_bag_getfn(void);
FWD_EXPORT const bag_desc_st *fib_obj_id_domain_bag_getfn(void);
FWD_EXPORT zerkno bag_register_all_fib_object_id_bags(void);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_obj_id_params_t) == 64);
static_assert(offsetof(fib_obj_id_params_t, id_cnt) == 32);
static_assert(offsetof(fib_obj_id_params_t, id_version_cnt) == 56);
static_assert(sizeof(fib_obj_id_domain_params_t) == 16);
static_assert(sizeof(fib_obj_id_params_bag) == 32);
static_assert(sizeof(fib_obj_id_carve_info_bag) == 40);
static_assert(sizeof(fib_obj_id_counters_bag) == 40);
static_assert(sizeof(fib_obj_id_table_bag) == 16);
static_assert(offsetof(fib_obj_id_domain_bag, Params) == 8);
static_assert(offsetof(fib_obj_id_domain_bag, CarveInfo) == 40);
static_assert(offsetof(fib_obj_id_domain_bag, Counters) == 80);
static_assert(offsetof(fib_obj_id_domain_bag, Tables_len) == 120);
static_assert(sizeof(fib_obj_id_domain_bag) == 136);
#endif

#endif
