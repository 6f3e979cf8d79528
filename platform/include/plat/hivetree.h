/* The system database client: what a reader of published data needs. An item is a path and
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

FWD_END_C

#define HIVETREE_E_NO_MATCH 0x40818400u

#endif
