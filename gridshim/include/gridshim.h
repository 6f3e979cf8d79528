/* libgridshim: the event-inheritance grid-id operations of the platform's forwarding
 * abstraction layer, over the resource-id client and the data-plane client. Only the bulk
 * allocation does work; the single-request operations are accepted and do nothing. */
#ifndef GRIDSHIM_H
#define GRIDSHIM_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* A grid id: the encoder's second argument in the high 32 bits, the first in the low 32. */
typedef uint64_t zol_evinh_grid_id_t;

#define ZOL_EVINH_KEY_AREA_SIZE 264u
/* Offset, in the object an entry points at, of the u16 index into the entry's key area. */
#define ZOL_EVINH_OBJ_KEY_INDEX_OFFSET 176u
/* The key byte each entry has set before it is added to a request. */
#define ZOL_EVINH_KEY_MARK 4u

/* One entry of a bulk allocation (the caller's array). */
typedef struct zol_evinh_bulk_entry_st {
    void *object;                              /* the object; its u16 at byte 176 is the key index */
    uint8_t key_area[ZOL_EVINH_KEY_AREA_SIZE]; /* handed to the resource-id client */
} zol_evinh_bulk_entry_st;

FWD_EXPORT zol_evinh_grid_id_t zol_evinh_grid_encode(uint32_t low, uint32_t high);
/* No effect: the outputs are left as they are. */
FWD_EXPORT void zol_evinh_grid_decode(zol_evinh_grid_id_t grid_id, uint32_t *low, uint32_t *high);

/* Accepted and nothing done: 0. */
FWD_EXPORT zerkno zol_evinh_grid_register_req(uint32_t res_type, void *ctx);
FWD_EXPORT zerkno zol_evinh_grid_alloc_req(uint32_t res_type, void *object, void *ctx);
FWD_EXPORT zerkno zol_evinh_grid_free_req(uint32_t res_type, zol_evinh_grid_id_t grid_id, void *ctx);

/* Allocates grid ids for `count` entries in one request: 0 (also for count 0), 22 (no entries,
 * an entry without object, or a key index outside the key area: that entry is not written),
 * 12 (no request could be made), or the resource-id client's code. */
FWD_EXPORT zerkno zol_evinh_grid_alloc_req_bulk(uint32_t res_type, uint32_t count,
                                                zol_evinh_bulk_entry_st *entries, void *ctx);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(zol_evinh_bulk_entry_st) == 272);
static_assert(offsetof(zol_evinh_bulk_entry_st, object) == 0);
static_assert(offsetof(zol_evinh_bulk_entry_st, key_area) == 8);
#else
_Static_assert(sizeof(zol_evinh_bulk_entry_st) == 272, "bulk entry is 272 bytes");
#endif

#endif
