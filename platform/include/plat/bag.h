/* The bag marshalling library: records of fixed layout described by a descriptor, registered
 * in batches (start, one registration per descriptor, end; abort drops the batch), and encoded
 * into a self-describing byte string (the form is in platform/README.md). */
#ifndef PLAT_BAG_H
#define PLAT_BAG_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* One entry of a descriptor's field information: the bag's own record first (number = count
 * of nested types that follow), then one per nested type (number = its bag number). */
typedef struct bag_field_info_st {
    uint64_t number;
    uint64_t size;
    const uint64_t *offsets; /* one per top-level field, in schema order */
} bag_field_info_st;

/* The descriptor of one bag, as the bag library reads it. */
typedef struct bag_desc_st {
    uint64_t format;                     /* 1 */
    const char *name;                    /* the bag's name */
    uint32_t word0, word1;               /* 0, 3 */
    const char *desc_library;            /* descriptor library of the bag */
    const bag_field_info_st *field_info; /* own record, then nested types */
    const char *schema_long;             /* with field names */
    const char *schema;                  /* compact */
} bag_desc_st;

FWD_EXPORT zerkno bag_register_start(void);
FWD_EXPORT zerkno bag_register(const bag_desc_st *desc);
FWD_EXPORT void bag_register_abort(void);
FWD_EXPORT zerkno bag_register_end(void);

/* Encodes `record` as described by `desc` into a buffer from malloc: *buf is the buffer (one
 * handed in again, from an earlier call, is reused), *len its length. 0, EINVAL (no record or
 * descriptor, or a descriptor the library cannot read), EMSGSIZE (a string longer than its
 * bound), ENOMEM. The caller frees the buffer with free(). */
FWD_EXPORT zerkno bag_encode(char **buf, uint32_t *len, const void *record, const bag_desc_st *desc);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(bag_field_info_st) == 24);
static_assert(offsetof(bag_desc_st, name) == 8);
static_assert(offsetof(bag_desc_st, word0) == 16);
static_assert(offsetof(bag_desc_st, desc_library) == 24);
static_assert(offsetof(bag_desc_st, field_info) == 32);
static_assert(offsetof(bag_desc_st, schema_long) == 40);
static_assert(offsetof(bag_desc_st, schema) == 48);
#endif

#endif
