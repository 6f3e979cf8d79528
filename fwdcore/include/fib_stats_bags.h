/* The descriptors of the fourteen FIB statistics bags (records in fib_statistics_bags.h), as
 * the bag library reads them, their getters and their registration with the bag library.
 * The descriptors, their strings and field information are constant for the life of the
 * process. */
#ifndef FIB_STATS_BAGS_H
#define FIB_STATS_BAGS_H

#include "fib_statistics_bags.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

typedef struct bag_desc_st bag_desc_st;

/* Descriptor library named by every statistics descriptor. */
#define FIB_STATS_BAG_DESC_LIBRARY "libfwdstats_bagdesc.dll"

/* The bags by number, in registration order: X(number, name). */
#define FIB_STATISTICS_BAGS(X) \
    X(1, exceptions)           \
    X(2, drops)                \
    X(3, traffic)              \
    X(4, mpls_lsp)             \
    X(5, counter)              \
    X(6, bgppa)                \
    X(7, bgp_pa_direction)     \
    X(8, bgp_pa)               \
    X(9, bgp_pa_single)        \
    X(10, rpf)                 \
    X(11, extended_rpf)        \
    X(12, ext_path)            \
    X(13, ext_inprot)          \
    X(14, ext)

/* fib_statistics_bag_<name>_bag: the descriptor; ..._getfn: its address. */
#define FIB_STATS_BAG_DECLARE(number, name)                              \
    FWD_EXPORT extern const bag_desc_st fib_statistics_bag_##name##_bag; \
    FWD_EXPORT const bag_desc_st *fib_statistics_bag_##name##_bag_getfn(void);
FIB_STATISTICS_BAGS(FIB_STATS_BAG_DECLARE)
#undef FIB_STATS_BAG_DECLARE

/* Registers the fourteen descriptors in one batch of the bag library, in bag-number order. The
 * first failing call's code is returned (a failed registration aborts the batch). */
FWD_EXPORT zerkno bag_register_all_fib_statistics_bags(void);

FWD_END_C

#endif
