/* The interface-manager client: a process binds to the interface-manager database once, then
 * asks for interfaces' flags and attributes through the handle it got. */
#ifndef PLAT_IMC_H
#define PLAT_IMC_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

#define IMC_DB_BIND_REQUEST 10u /* the request word of a database bind */
#define IMC_IF_FLAG_PHYSICAL (1u << 24)
#define IMC_ATTR_NODE 6u           /* the node an interface lives on (u32) */
#define IMC_ATTR_PHYSICAL_NODE 90u /* the node of a physical interface (u32) */

typedef uint64_t imc_handle_t;

/* Binds: `handle` (of `size` bytes, 8) gets the handle. 0; 22 for another request word, size or
 * no output. Can be made to fail. */
FWD_EXPORT zerkno imc_db_bind(uint32_t request, void *handle, size_t size);
/* The flags of `count` interfaces: flags[i] and results[i] (0, or 2 for an interface the
 * manager does not know) per interface. 0; 9 for a handle no bind gave; 22 for missing arrays.
 * Can be made to fail as a whole. */
FWD_EXPORT zerkno imc_interface_get_flags(imc_handle_t handle, uint32_t count, const uint32_t *ifhs,
                                          uint32_t *flags, zerkno *results);
/* One attribute of an interface into `value` (`size` bytes, the attribute's own size): 0; 2 when
 * the interface or attribute is unknown; 9 bad handle; 22 wrong size or no output. Can be made
 * to fail. */
FWD_EXPORT zerkno imc_attr_query(imc_handle_t handle, uint32_t ifh, uint32_t attr, void *value, size_t size);

FWD_END_C

#endif
