/* Trace buffers of the FIB library.
 *
 * A trace point is one call of fib_ringlog_wrapper with a constant descriptor (ringlog_tp_t):
 *   bits 0-22 point number, 23-24 protocol (set by the wrapper), 25 rare, 26-31 debug type,
 *   32-35 argument count, 36-39 passed through, 40-47 string mask, 48-55 passed through.
 * Each debug type maps to one of 29 buffers, opened as fib/common/<name> (per-protocol rows
 * share the handles). Integer arguments are packed into at most seven 64-bit words; points
 * with strings or no arguments are stored formatted. Integer arguments are passed as 64-bit
 * values, strings as const char *. */
#ifndef FIB_RINGLOG_H
#define FIB_RINGLOG_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fib_debug.h"
#include "fwd_export.h"
#include "plat/ringlog.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_RINGLOG_BUFFER_COUNT 29u
#define FIB_RINGLOG_PROTOCOLS 4u
#define FIB_DLT_RARE 32u
#define FIB_DLT_INITIAL_RETRY 35u
#define FIB_DLT_REPEATED_RETRY 36u

/* Descriptor of a trace point: number, debug type, argument count, string mask. */
#define FIB_RINGLOG_TP(point, dlt, nargs, strmask)                                         \
    ((ringlog_tp_t)(point) | ((ringlog_tp_t)(dlt) << 26) | ((ringlog_tp_t)(nargs) << 32) | \
     ((ringlog_tp_t)(strmask) << 40))

/* Configuration tables. */
FWD_EXPORT extern const uint32_t fib_dbg_ringlog_dlt2buffer[FIB_DLT_COUNT];
/* [buffer][0 wrapping, 1 unique][IPv4, IPv6, MPLS, common] */
FWD_EXPORT extern const uint32_t fib_dbg_ringlog_buffer2entry_cnt[FIB_RINGLOG_BUFFER_COUNT][2]
                                                                 [FIB_RINGLOG_PROTOCOLS];
FWD_EXPORT extern const uint32_t fib_dbg_ringlog_buffer_per_protocol[FIB_RINGLOG_BUFFER_COUNT];
FWD_EXPORT extern const uint8_t fib_dbg_ringlog_buffer_string_ratio[FIB_RINGLOG_BUFFER_COUNT];
FWD_EXPORT extern const uint16_t fib_dbg_ringlog_buffer_wrapping_string_count[FIB_RINGLOG_BUFFER_COUNT];
FWD_EXPORT extern const uint16_t fib_dbg_ringlog_buffer_unique_string_count[FIB_RINGLOG_BUFFER_COUNT];
FWD_EXPORT extern const uint8_t fib_dbg_ringlog_buffer_string_average_length[FIB_RINGLOG_BUFFER_COUNT];
FWD_EXPORT extern const uint8_t fib_dbg_ringlog_buffer_args_count[FIB_RINGLOG_BUFFER_COUNT];

/* The handles by protocol row and debug type; null where a type has no buffer. */
FWD_EXPORT extern ringlog_st *fib_ringlog_bufs_array[FIB_RINGLOG_PROTOCOLS][FIB_DLT_COUNT];
FWD_EXPORT ringlog_st *(*fib_ringlog_bufs_array_getfn(void))[FIB_DLT_COUNT];

FWD_EXPORT void fib_ringlog_wrapper(ringlog_st *buffer, ringlog_tp_t tp, unsigned protocol, ...);
/* Turns a packed record back into its argument words, in place; returns event << 8 | sequence. */
FWD_EXPORT uint16_t fib_ringlog_unpack(ringlog_entry_st *entry);
FWD_EXPORT void fib_ringlog_evt_num_inc(void);
FWD_EXPORT void fib_dbg_ringlog_retry_start(void);
FWD_EXPORT void fib_dbg_ringlog_retry_end(void);
FWD_EXPORT void fib_dbg_ringlog_retry_cnt(uint32_t count);

FWD_EXPORT zerkno fib_ringlog_init(int read_saved);
FWD_EXPORT void fib_ringlog_term(void);
FWD_EXPORT uint32_t fib_ringlog_multiplier_get(void);
FWD_EXPORT void fib_ringlog_multiplier_set(uint32_t multiplier);

FWD_EXPORT uint32_t fib_dbg_ringlog_buffer_id_from_dlt_type(uint32_t dlt);
FWD_EXPORT bool fib_dbg_ringlog_debug_only(uint32_t dlt);
FWD_EXPORT size_t fib_dbg_ringlog_get_buffer_path(uint32_t protocol, uint32_t buffer_id, char *buf,
                                                  size_t size);

FWD_END_C

#endif
