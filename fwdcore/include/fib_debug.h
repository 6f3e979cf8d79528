/* Debug events of the FIB library: one record per debug and trace type, switched on and off
 * by the platform debug framework; print sites test the record that fib_dbg_get_evt gives. */
#ifndef FIB_DEBUG_H
#define FIB_DEBUG_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#include "fib_types.h"
#include "fwd_export.h"
#include "plat/dbgout.h"
#include "zerkno.h"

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

/* Returns a heap string with the loading process's current debug-event context, or null;
 * the caller frees it. */
typedef char *(*fib_dbg_events_format_cb_t)(const void *arg);

FWD_EXPORT extern fib_dbg_evt_st fib_dbg_evts_array[FIB_DLT_COUNT];
FWD_EXPORT fib_dbg_evt_st *fib_dbg_evts_array_getfn(void);

/* The record to test and print with for debug type t (0..40). Out-of-range types get a
 * record that is never enabled. */
FWD_EXPORT fib_dbg_evt_st *fib_dbg_get_evt(uint32_t t);
FWD_EXPORT bool fib_debug_enabled(uint32_t t);
FWD_EXPORT bool fib_rcc_debug_enabled(void);

/* Reference-counted start and end of debug and trace: the debug records are given to the
 * framework under "/debug/dyx/" and the trace buffers opened. Each init that got its lock,
 * even one that failed, is matched by a term. */
FWD_EXPORT zerkno fib_dbg_ringlog_init(void *event_manager);
FWD_EXPORT void fib_dbg_ringlog_term(void);

/* The debug print: "[Th:<tid>, Pr:<protocol>] ~<file>,<line>~ " and the text, in pieces of
 * at most 312 characters. The caller has tested the enabled word of fib_dbg_get_evt(t). */
FWD_EXPORT void fib_dbgout_wrapper(uint32_t t, uint32_t protocol, const fib_table_st *table,
                                   const fib_prefix_st *prefix, uint32_t level, const char *path,
                                   unsigned line, const char *format, ...)
    __attribute__((format(printf, 8, 9)));
/* The error print: tests the enabled word itself; `err` is not printed by itself. */
FWD_EXPORT void fib_err_dbg(uint32_t t, uint32_t protocol, const fib_table_st *table,
                            const fib_prefix_st *prefix, uint32_t level, zerkno err, const char *path,
                            unsigned line, const char *format, ...) __attribute__((format(printf, 9, 10)));
FWD_EXPORT void fib_dbgout(const fib_dbg_evt_st *evt, const fib_dbg_filter_ctx_st *filter, uint32_t flags,
                           const char *prefix, const char *format, ...) __attribute__((format(printf, 5, 6)));
FWD_EXPORT void fib_dbgoutv(const fib_dbg_evt_st *evt, const fib_dbg_filter_ctx_st *filter, uint32_t flags,
                            const char *prefix, const char *format, va_list args);

FWD_EXPORT void fib_dbg_ringlog_set_dbg_events_format_cb(fib_dbg_events_format_cb_t callback);
FWD_EXPORT char *fib_dbg_ringlog_dbg_events_dump(const void *arg);

FWD_END_C

#endif
