/* The platform plug-in's slots (fib_plat_funcs) and the wrappers through which the library
 * calls them. The binding fills the table at load; until then every slot is empty. */
#ifndef FIB_PLAT_FUNCS_H
#define FIB_PLAT_FUNCS_H

#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

typedef struct fib_lb_tuple_st fib_lb_tuple_st;

/* Load balancing (slot 15): (packet protocol id, tuple, label type, label level, bucket count,
 * bucket index out). */
typedef zerkno (*fib_platform_lba_fn)(uint32_t pkt_proto_id, fib_lb_tuple_st *tuple, uint32_t lbl_type,
                                      uint32_t lbl_lvl, uint32_t max_idx, uint32_t *hash);
typedef void (*fib_plat_slot_fn)(void); /* a slot whose calls are typed by its wrapper */

#define FIB_PLAT_FUNCS_SLOTS 39u
typedef struct fib_plat_funcs_st {
    fib_plat_slot_fn fpf_init_funcp;         /* 0 */
    fib_plat_slot_fn fpf_term_funcp;         /* 1 */
    fib_plat_slot_fn fpf_datsz_query_funcp;  /* 2 */
    fib_plat_slot_fn fpf_upd_funcp;          /* 3 */
    fib_plat_slot_fn slots4_11[8];           /* 4 to 11 */
    fib_plat_slot_fn fpf_showdata_get_funcp; /* 12 */
    fib_plat_slot_fn fpf_showdata_free_funcp;
    fib_plat_slot_fn fpf_showdata_print_funcp;
    fib_platform_lba_fn fpf_lba_funcp; /* 15 */
    fib_plat_slot_fn slots16_38[23];   /* 16 to 38 */
} fib_plat_funcs_st;

FWD_EXPORT extern fib_plat_funcs_st fib_plat_funcs;

/* Calls slot 15; a failure is printed ("PlatfLba") and returned. An empty slot gives
 * 0xaff44400 and leaves the hash alone. */
FWD_EXPORT zerkno fib_platform_lba_wrapper(uint32_t pkt_proto_id, fib_lb_tuple_st *tuple, uint32_t lbl_type,
                                           uint32_t lbl_lvl, uint32_t max_idx, uint32_t *hash);

FWD_END_C

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(fib_plat_funcs_st) == 8 * FIB_PLAT_FUNCS_SLOTS);
static_assert(offsetof(fib_plat_funcs_st, fpf_showdata_get_funcp) == 8 * 12);
static_assert(offsetof(fib_plat_funcs_st, fpf_lba_funcp) == 8 * 15);
#endif

#endif
