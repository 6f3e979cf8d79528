/* Prefix filters: a prefix-filter table (data type 40) is a radix tree of filters (data type 39),
 * each a prefix with an action. The FIB manager builds the tables in shared memory and changes
 * them under the lock pair below (packet lock, then the global window lock); clients read them
 * and add to the counters only. The records and the action query are in fib_mpls_li.h.
 *
 * Getters answer 0 or 0x4ff40200 (a missing object is reported). The lookup and the pre-order
 * walk take no lock: a caller that needs one state of the tree holds the lock pair around them
 * (fib_prefix_filter_tbl_mutex_lock / _unlock). */
#ifndef FIB_PREFIX_FILTER_H
#define FIB_PREFIX_FILTER_H

#include <stdint.h>

#include "fib_mpls_li.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* flags of a table (byte 233) and of a filter (byte 89) */
#define FIB_PREFIX_FILTER_TBL_FLAG_PLAT_SPACE 0x01u
#define FIB_PREFIX_FILTER_FLAG_PLAT_SPACE 0x02u

/* The object itself when it has the type, else null (another type is reported). */
FWD_EXPORT fib_prefix_filter_tbl_st *fib_prefix_filter_tbl_from_base(fib_base_st *obj);
FWD_EXPORT fib_prefix_filter_st *fib_prefix_filter_from_base(fib_base_st *obj);
FWD_EXPORT fib_base_st *fib_prefix_filter_tbl_to_base(fib_prefix_filter_tbl_st *tbl);

/* The value is written whenever the object is there; the answer says whether it is valid. */
FWD_EXPORT zerkno fib_prefix_filter_tbl_get_type(const fib_prefix_filter_tbl_st *tbl, uint8_t *type);
FWD_EXPORT zerkno fib_prefix_filter_tbl_get_proto(const fib_prefix_filter_tbl_st *tbl, uint32_t *proto);
FWD_EXPORT zerkno fib_prefix_filter_tbl_get_platform_handle(fib_prefix_filter_tbl_st *tbl, void **handle);
FWD_EXPORT zerkno fib_prefix_filter_get_prefix(fib_prefix_filter_st *filter, fib_prefix_st **pfx);
FWD_EXPORT zerkno fib_prefix_filter_get_action(const fib_prefix_filter_st *filter, uint8_t *action);
FWD_EXPORT zerkno fib_prefix_filter_get_owner_tbl(const fib_prefix_filter_st *filter,
                                                  fib_prefix_filter_tbl_st **tbl);
FWD_EXPORT zerkno fib_prefix_filter_get_platform_handle(fib_prefix_filter_st *filter, void **handle);

/* The lock pair needs no set-up: both do nothing. */
FWD_EXPORT void fib_prefix_filter_tbl_mutex_init(void);
FWD_EXPORT void fib_prefix_filter_tbl_mutex_destroy(void);

/* Pre-order walk (shorter prefixes first, then 0 before 1): *out is the filter or null at the
 * end; 0. A null table or out gives 0x4ff40200. A walk ends after at most as many steps as the
 * tree has entries, whatever the shared memory holds. */
FWD_EXPORT zerkno fib_prefix_filter_tbl_get_first_filter(const fib_prefix_filter_tbl_st *tbl,
                                                         fib_prefix_filter_st **out);
FWD_EXPORT zerkno fib_prefix_filter_tbl_get_next_filter(const fib_prefix_filter_tbl_st *tbl,
                                                        const fib_prefix_filter_st *filter,
                                                        fib_prefix_filter_st **out);

FWD_END_C

#endif
