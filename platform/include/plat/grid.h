/* The logical-router resource-id client (grid_client_res_id_*) and the data-plane abstraction
 * client's event-inheritance grid-id query (rud_srv_evinh_get_gid). */
#ifndef PLAT_GRID_H
#define PLAT_GRID_H

#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* A bulk request under construction, made by grid_client_res_id_alloc. */
typedef struct grid_client_req grid_client_req_t;

/* Creates a request for `count` ids of resource type `res_type`; null when it cannot be made. */
FWD_EXPORT grid_client_req_t *grid_client_res_id_alloc(uint16_t res_type, uint32_t count);

/* Adds entry `index` to the request: its grid id, flags, kind, options and key area (264 bytes). */
FWD_EXPORT zerkno grid_client_res_id_add(grid_client_req_t *req, uint32_t index, uint64_t grid_id,
                                         uint32_t flags, uint32_t kind, uint32_t options, const uint8_t *key);

/* Sends the request to the resource-id server; the server's answer. */
FWD_EXPORT zerkno grid_client_res_id_alloc_req_bulk(uint32_t flags, uint16_t res_type, uint32_t count,
                                                    grid_client_req_t *req, void *ctx);

/* Releases a request (null is ignored). */
FWD_EXPORT void grid_client_res_id_free(grid_client_req_t *req);

/* The event-inheritance grid id the data plane keeps for an object. */
FWD_EXPORT uint64_t rud_srv_evinh_get_gid(const void *object);

FWD_END_C

#define GRID_KEY_AREA_SIZE 264u

#endif
