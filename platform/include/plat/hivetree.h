/* The system database: what a reader of published data needs, and the registration side of a
 * process that publishes data as an external data manager (below). An item is a path and
 * a byte string; a query path matches an item path segment by segment, where a query segment
 * may list alternatives joined by "|". */
#ifndef PLAT_HIVETREE_H
#define PLAT_HIVETREE_H

#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* A connection to the system database. */
typedef struct hivetree_handle hivetree_handle_t;
/* The items a query found, in the database's order. */
typedef struct hivetree_datalist hivetree_datalist_t;

/* One item of a data list: its path, and its data (null when the item has none). */
typedef struct hivetree_data_st {
    const char *path;
    const void *data;
    uint32_t len;
} hivetree_data_st;

/* Finds the items under `path` (`filter`: "" for all). *count: the number asked for in, the
 * number found out; *list: the data list (free with hivetree_datalist_free). `flags` and
 * `options` are passed as the caller's convention has them (4, 0). 0, or the database's code
 * (0x40818400: nothing matches). */
FWD_EXPORT zerkno hivetree_find_data(hivetree_handle_t *handle, const char *path, const char *filter,
                                     uint32_t *count, hivetree_datalist_t **list, uint32_t flags,
                                     uint32_t options);
/* The next item of a list (the first on the first call); null at its end. */
FWD_EXPORT const hivetree_data_st *hivetree_datalist_next(hivetree_datalist_t *list);
FWD_EXPORT void hivetree_datalist_free(hivetree_datalist_t *list);

/* ---- Registration side: bindings and external data managers ----
 * A process binds a path and registers itself as the external data manager (backend) of what
 * lies below it. A query is routed to the registered binding with the longest bound path that
 * is a prefix of the query (a bound segment "&&" stands for any one segment); the handler
 * record's entry for the operation gets the rest of the path as the item path. The backend
 * calls (backend_edm_*) parse an item path with generated tables and run the item's handler.
 *
 * Item paths: segments joined by "/"; a segment may carry several arguments joined by ",".
 * Arguments are hexadecimal; an empty one, "*" or one left out at the end is absent. */

/* Generated backend tables. A parse entry is a fixed name (kind 1) or an argument (kind 5);
 * entries are linked by index (BGEN_NONE: no link). */
#define BGEN_NONE 0xFFFFFFFFu
#define BGEN_KIND_NAME 1u
#define BGEN_KIND_ARG 5u
#define BGEN_MAX_ARGS 8u

typedef struct bgen_parse_entry_td {
    const char *name; /* kind 1; null for an argument */
    uint32_t reserved8;
    uint32_t kind;
    uint32_t child;    /* first entry of the next level */
    uint32_t sibling;  /* next entry of this level */
    uint32_t terminal; /* the item ending here */
    uint32_t reserved28;
    uint32_t position; /* 1 a name, 2 an argument followed by another, 0 the last argument */
    uint32_t reserved36;
    uint8_t reserved40[8];
} bgen_parse_entry_td;

/* The parsed arguments of an item: bit n of `absent` set when argument n is absent; value[n]
 * points at argument n's value (null when absent). */
typedef struct bgen_args_td {
    uint32_t absent;
    uint32_t count;
    const uint32_t *value[BGEN_MAX_ARGS];
} bgen_args_td;

/* What a get or data-list handler receives and fills. */
#define HIVETREE_EDM_KIND_BAG 7u
typedef struct hivetree_edm_get_info_td {
    void *info_ctx;                /* the registration context */
    uint32_t data_kind;            /* out: HIVETREE_EDM_KIND_BAG */
    uint32_t data_len;             /* out */
    const void *data;              /* out: stays the handler's; the database copies it */
    hivetree_datalist_t *datalist; /* out (data list): the database frees it */
} hivetree_edm_get_info_td;

typedef struct hivetree_edm_set_info_td {
    void *info_ctx;
    const void *data; /* the value set (may be null) */
    uint32_t data_len;
    uint32_t reserved20;
} hivetree_edm_set_info_td;

typedef zerkno (*bgen_get_handler_fn)(hivetree_edm_get_info_td *info, bgen_args_td *args);
typedef zerkno (*bgen_set_handler_fn)(hivetree_edm_set_info_td *info, bgen_args_td *args);

/* A terminal entry: thirteen pointer slots; 6 get, 7 set, 12 data list. */
typedef struct bgen_term_entry_td {
    const void *slot0[6];
    bgen_get_handler_fn get;
    bgen_set_handler_fn set;
    const void *slot8[4];
    bgen_get_handler_fn datalist;
} bgen_term_entry_td;

typedef struct bgen_data_td {
    const bgen_parse_entry_td *parse;
    const bgen_term_entry_td *terms;
    uint32_t term_count;
    uint32_t reserved20;
    uint8_t reserved24[8];
} bgen_data_td;

/* The backend entries a registration gives: (binding, registration context, bound path, item
 * path, information record, flags). */
typedef zerkno (*hivetree_edm_get_fn)(hivetree_handle_t *handle, void *reg_ctx, const char *bound_path,
                                      const char *item_path, hivetree_edm_get_info_td *info, uint32_t flags);
typedef zerkno (*hivetree_edm_set_fn)(hivetree_handle_t *handle, void *reg_ctx, const char *bound_path,
                                      const char *item_path, hivetree_edm_set_info_td *info, uint32_t flags);

/* The handler record of a registration: nine pointer slots; 1 get, 2 set, 8 data list. */
typedef struct hivetree_edm_handlers_td {
    const void *slot0;
    hivetree_edm_get_fn get;
    hivetree_edm_set_fn set;
    const void *slot3[5];
    hivetree_edm_get_fn datalist;
} hivetree_edm_handlers_td;

/* Binds `path` (flags kept): 0 and the handle; 22 for a missing argument. Can be made to fail. */
FWD_EXPORT zerkno _hivetree_bind(hivetree_handle_t **handle, const char *path, uint32_t flags);
/* Drops the binding and its registration. */
FWD_EXPORT void _hivetree_unbind(hivetree_handle_t *handle);
/* Registers the handler record (copied) as the backend of the binding; `reg_ctx` reaches every
 * handler as info_ctx; *reg_word gets the registration's number. 22 for a missing handle or
 * record. Can be made to fail. */
FWD_EXPORT zerkno hivetree_register_edm(hivetree_handle_t *handle, const char *name,
                                        const hivetree_edm_handlers_td *handlers, void *evm, uint32_t arg5,
                                        uint32_t arg6, void *reg_ctx, uint32_t arg8, uint32_t *reg_word);
/* The binding's connection id. Can be made to fail. */
FWD_EXPORT zerkno hivetree_conn_to_coid(hivetree_handle_t *handle, int *coid);

/* Parses `item_path` with `bgen` and runs the item's get, set or data-list handler: its code,
 * HIVETREE_E_NO_MATCH when the path names no item or the item has no such handler, 22 for
 * missing arguments. */
FWD_EXPORT zerkno backend_edm_get(const bgen_data_td *bgen, hivetree_handle_t *handle, const char *bound_path,
                                  const char *item_path, hivetree_edm_get_info_td *info, uint32_t flags);
FWD_EXPORT zerkno backend_edm_set(const bgen_data_td *bgen, hivetree_handle_t *handle, const char *bound_path,
                                  const char *item_path, hivetree_edm_set_info_td *info, uint32_t flags);
FWD_EXPORT zerkno backend_edm_datalist(const bgen_data_td *bgen, hivetree_handle_t *handle,
                                       const char *bound_path, const char *item_path,
                                       hivetree_edm_get_info_td *info, uint32_t flags);

/* An empty data list (freed with hivetree_datalist_free). Can be made to fail. */
FWD_EXPORT zerkno hivetree_edm_datalist_create(hivetree_datalist_t **list);
/* Appends a copy of the entry (name, data); `kind` and `flags` are kept. 22 for a missing list
 * or name. Can be made to fail. */
FWD_EXPORT zerkno hivetree_edm_datalist_add(hivetree_datalist_t *list, const char *name, uint32_t kind,
                                            uint32_t flags, const void *data, uint32_t len);

FWD_END_C

#define HIVETREE_E_NO_MATCH 0x40818400u

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(bgen_parse_entry_td) == 48 && offsetof(bgen_parse_entry_td, kind) == 12);
static_assert(offsetof(bgen_parse_entry_td, child) == 16 && offsetof(bgen_parse_entry_td, sibling) == 20);
static_assert(offsetof(bgen_parse_entry_td, terminal) == 24 && offsetof(bgen_parse_entry_td, position) == 32);
static_assert(sizeof(bgen_term_entry_td) == 104 && offsetof(bgen_term_entry_td, get) == 48);
static_assert(offsetof(bgen_term_entry_td, set) == 56 && offsetof(bgen_term_entry_td, datalist) == 96);
static_assert(sizeof(bgen_data_td) == 32 && offsetof(bgen_data_td, term_count) == 16);
static_assert(sizeof(hivetree_edm_handlers_td) == 72 && offsetof(hivetree_edm_handlers_td, get) == 8);
static_assert(offsetof(hivetree_edm_handlers_td, set) == 16 &&
              offsetof(hivetree_edm_handlers_td, datalist) == 64);
#endif

#endif
