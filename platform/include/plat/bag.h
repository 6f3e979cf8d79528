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

/* Decoding. Beside the fixed-size types, a record the library decodes into holds, for a byte
 * string (y), a bag_bytes_st; for a variable-length array (a(X)), a bag_array_st whose elements
 * lie one after the other; for a union (?(...)), a u32 discriminator followed by the chosen
 * arm's value (aligned to the largest arm). Their memory comes from the library and is
 * released by bag_free_indirections. */
typedef struct bag_bytes_st {
    uint32_t len;
    uint8_t *data;
} bag_bytes_st;

typedef struct bag_array_st {
    uint32_t count;
    void *elems;
} bag_array_st;

/* The generic statistics bag "stats_data" in its decoded form (the descriptor that describes
 * it is the statistics daemon's, exported by libstatsfetch). */
typedef struct stats_data_block_st {
    uint32_t type;     /* stats_counter_type_enum */
    uint32_t count;
    bag_bytes_st data;
} stats_data_block_st;

typedef struct stats_data_element_st {
    bag_bytes_st key;
    bag_array_st block_array; /* of stats_data_block_st */
} stats_data_element_st;

typedef struct stats_data_id_st {
    uint32_t id_type; /* 0 Unused, 1 InterfaceHandle, 3 NodeID, 5 Feature_ID, 4 ID */
    uint32_t value;
} stats_data_id_st;

typedef struct stats_data_st {
    uint32_t stats_type;
    stats_data_id_st stats_id;
    uint32_t contents;          /* stats_type_contents_enum */
    bag_array_st block_array;   /* of stats_data_block_st */
    bag_array_st element_array; /* of stats_data_element_st */
} stats_data_st;

/* Decodes what bag_encode made from a record described by `desc` into `record` (`size` bytes,
 * at least the descriptor's record size; zeroed first). 0, EINVAL (bad arguments, unreadable
 * descriptor, record too small), EBADMSG (bytes that are not an encoding of this bag), ENOMEM.
 * On failure nothing stays allocated. */
FWD_EXPORT zerkno bag_decode(const bag_desc_st *desc, const char *buf, uint32_t len, void *record, uint32_t size);
/* Releases what a decode allocated into `record` (strings, byte strings, arrays) and clears
 * those fields. */
FWD_EXPORT void bag_free_indirections(const bag_desc_st *desc, void *record);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(bag_bytes_st) == 16 && offsetof(bag_bytes_st, data) == 8);
static_assert(sizeof(bag_array_st) == 16 && offsetof(bag_array_st, elems) == 8);
static_assert(sizeof(stats_data_block_st) == 24 && offsetof(stats_data_block_st, data) == 8);
static_assert(sizeof(stats_data_element_st) == 32 && offsetof(stats_data_element_st, block_array) == 16);
static_assert(sizeof(stats_data_st) == 48);
static_assert(offsetof(stats_data_st, stats_id) == 4 && offsetof(stats_data_st, contents) == 12);
static_assert(offsetof(stats_data_st, block_array) == 16 && offsetof(stats_data_st, element_array) == 32);
static_assert(sizeof(bag_field_info_st) == 24);
static_assert(offsetof(bag_desc_st, name) == 8);
static_assert(offsetof(bag_desc_st, word0) == 16);
static_assert(offsetof(bag_desc_st, desc_library) == 24);
static_assert(offsetof(bag_desc_st, field_info) == 32);
static_assert(offsetof(bag_desc_st, schema_long) == 40);
static_assert(offsetof(bag_desc_st, schema) == 48);
#endif

#endif
