/* The statistics collector client: a process binds to the collector, specifies the callbacks
 * of a feature, registers statistics types (the collector assigns each a type id and reports it
 * through a registration callback) and registers ids per type. The collector then polls: it
 * calls the feature's collect callback with an array of request entries, takes what the
 * callback hung on them and hands the entries back to the release function the callback named.
 *
 * Records are those the callers fill; their layouts are fixed. */
#ifndef PLAT_SCOL_H
#define PLAT_SCOL_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

typedef struct scol_conn scol_conn_t;       /* a binding to the collector */
typedef struct scol_feature scol_feature_t; /* a feature whose callbacks were specified */

#define SCOL_NAME_LEN 32u
/* scol_register_id: the id is already registered (callers count it as success). */
#define SCOL_E_ALREADY_REGISTERED 0x42c4a600u

/* Id kinds and data formats the FIB passes. */
#define SCOL_ID_KIND_IFH 1u
#define SCOL_ID_KIND_NODE 3u
#define SCOL_ID_KIND_OTHER 4u
#define SCOL_FORMAT_BLOCK 100u    /* the entry's data is one typed block */
#define SCOL_FORMAT_ELEMENTS 101u /* the entry's data is an array of element descriptors */

/* The bind record: a version word (1) and the caller's event manager. */
typedef struct scol_bind_params_st {
    uint32_t version;
    uint32_t reserved4;
    void *event_manager;
} scol_bind_params_st;

/* A statistics type (72 bytes): given to scol_register_stats_type and returned to the
 * registration callback with the id the collector assigned. Names are NUL-padded. */
typedef struct scol_stats_type_st {
    char feature_name[SCOL_NAME_LEN];
    char type_name[SCOL_NAME_LEN];
    uint32_t reserved64; /* 0 */
    uint32_t type_id;
} scol_stats_type_st;

/* One request entry of a collect call (32 bytes). The callback fills count, format and data. */
typedef struct scol_req_entry_st {
    uint32_t type_id;
    uint32_t id_kind;
    uint32_t id;
    uint32_t count;
    uint32_t format;
    uint32_t reserved20;
    void *data;
} scol_req_entry_st;

/* A typed data block: kind (2 u64 counters, 1 u32 values, 4 an interface record), element
 * count, and a pointer to the data, which follows the header in the same allocation. */
typedef struct scol_block_st {
    uint32_t kind;
    uint32_t count;
    void *data;
} scol_block_st;

/* One element of a format-101 list (32 bytes): its key, then its block(s). */
typedef struct scol_element_st {
    uint32_t key_len;
    uint32_t reserved4;
    uint8_t *key;
    uint32_t block_count;
    uint32_t reserved20;
    scol_block_st *blocks;
} scol_element_st;

typedef void (*scol_start_cb_t)(void *ctx, scol_feature_t *feature, uint32_t *status, uint64_t *out1,
                                uint64_t *out2, uint64_t *out3, uint64_t *out4);
typedef zerkno (*scol_release_cb_t)(void *ctx, uint32_t count, scol_req_entry_st *entries);
typedef zerkno (*scol_collect_cb_t)(void *ctx, scol_feature_t *feature, uint32_t *status, uint32_t count,
                                    scol_req_entry_st *entries, scol_release_cb_t *release,
                                    void **release_ctx);
typedef void (*scol_reg_cb_t)(void *ctx, uint32_t count, scol_stats_type_st *types);

/* The callback record (seven 64-bit words): start at word 0, collect at word 3, a number at 6. */
typedef struct scol_callbacks_st {
    scol_start_cb_t start;
    uint64_t reserved1;
    uint64_t reserved2;
    scol_collect_cb_t collect;
    uint64_t reserved4;
    uint64_t reserved5;
    uint64_t number;
} scol_callbacks_st;

/* Each call: 0 or the collector's code; all can be made to fail. */
FWD_EXPORT zerkno scol_bind(const scol_bind_params_st *params, uint32_t flags, scol_conn_t **conn);
FWD_EXPORT zerkno scol_specify_callback(scol_conn_t *conn, const scol_callbacks_st *callbacks, uint32_t flags,
                                        scol_feature_t **feature);
/* The collector keeps a copy of the records and answers later through `cb`. */
FWD_EXPORT zerkno scol_register_stats_type(scol_conn_t *conn, uint32_t count, const scol_stats_type_st *types,
                                           scol_reg_cb_t cb, void *ctx, uint32_t flags);
FWD_EXPORT zerkno scol_register_id(scol_conn_t *conn, scol_feature_t *feature, uint32_t type_count,
                                   const uint32_t *type_ids, uint32_t id_kind, uint32_t id_count,
                                   const uint32_t *ids, uint32_t operation);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(scol_stats_type_st) == 72 && offsetof(scol_stats_type_st, type_name) == 32);
static_assert(offsetof(scol_stats_type_st, reserved64) == 64 && offsetof(scol_stats_type_st, type_id) == 68);
static_assert(sizeof(scol_req_entry_st) == 32 && offsetof(scol_req_entry_st, count) == 12);
static_assert(offsetof(scol_req_entry_st, format) == 16 && offsetof(scol_req_entry_st, data) == 24);
static_assert(sizeof(scol_block_st) == 16 && offsetof(scol_block_st, data) == 8);
static_assert(sizeof(scol_element_st) == 32 && offsetof(scol_element_st, key) == 8);
static_assert(offsetof(scol_element_st, block_count) == 16 && offsetof(scol_element_st, blocks) == 24);
static_assert(sizeof(scol_callbacks_st) == 56 && offsetof(scol_callbacks_st, collect) == 24);
static_assert(offsetof(scol_callbacks_st, number) == 48);
static_assert(sizeof(scol_bind_params_st) == 16);
#endif

#endif
