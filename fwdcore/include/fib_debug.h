/* Debug events of the FIB library: one record per debug and trace type, switched on and off
 * by the platform debug framework; print sites test the record that fib_dbg_get_evt gives. */
#ifndef FIB_DEBUG_H
#define FIB_DEBUG_H

#include <stdbool.h>
#include <stdint.h>

#include "fib_types.h"
#include "fwd_export.h"
#include "plat/dbgout.h"

FWD_BEGIN_C

typedef debug_event_st fib_dbg_evt_st;

#define FIB_DLT_COUNT 41u
#define FIB_DLT_ERRORS 1u
#define FIB_DLT_TEST 21u
#define FIB_DLT_ASSERT 22u
#define FIB_DLT_EVENT_MONITOR 30u
#define FIB_DLT_OC_AFT 33u

/* What a debug print hands to the platform's print filter. */
typedef struct fib_dbg_filter_ctx_st {
    uint32_t protocol;
    const fib_table_st *table;
    const fib_prefix_st *prefix;
    uint32_t level; /* 0..2 */
    const void *packet;
} fib_dbg_filter_ctx_st;

/* Where fib_multi_line_print sends its pieces when it prints to the debug output. */
typedef struct fib_dbgout_print_ctx {
    const fib_dbg_evt_st *evt;
    const fib_dbg_filter_ctx_st *filter_ctx;
    uint32_t flags;
    const char *format; /* always "%s" */
} fib_dbgout_print_ctx;

FWD_EXPORT extern fib_dbg_evt_st fib_dbg_evts_array[FIB_DLT_COUNT];
FWD_EXPORT fib_dbg_evt_st *fib_dbg_evts_array_getfn(void);

/* The record to test and print with for debug type t (0..40). Out-of-range types get a
 * record that is never enabled. */
FWD_EXPORT fib_dbg_evt_st *fib_dbg_get_evt(uint32_t t);
FWD_EXPORT bool fib_debug_enabled(uint32_t t);
FWD_EXPORT bool fib_rcc_debug_enabled(void);

FWD_END_C

#endif
