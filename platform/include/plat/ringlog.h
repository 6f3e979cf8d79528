/* The ring trace-buffer service: named ring buffers of binary trace records. */
#ifndef PLAT_RINGLOG_H
#define PLAT_RINGLOG_H

#include <stdarg.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* A trace-point descriptor: point number, protocol, debug type, argument count, string mask. */
typedef uint64_t ringlog_tp_t;

typedef struct ringlog_st ringlog_st; /* one open buffer */

/* One stored record as decoders see it: the descriptor and seven data words. */
typedef struct ringlog_entry_st {
    ringlog_tp_t tp;
    uint64_t data[7];
    uint64_t timestamp_ns;
} ringlog_entry_st;

/* What a decoder is given besides the entry. */
typedef struct ringlog_decode_st {
    const ringlog_st *buffer;
    const char *path;
} ringlog_decode_st;

#define RINGLOG_TP_ARGS_SHIFT 32
#define RINGLOG_TP_STRMASK_SHIFT 40

/* Opens (creates) the buffer at `path`: `unique_entries` records kept from the start plus a
 * ring of `wrap_entries`; string space in bytes for each; `args` words per record. */
FWD_EXPORT zerkno ringlog_init4(const char *path, uint32_t unique_entries, uint32_t unique_str_bytes,
                                uint32_t wrap_entries, uint32_t wrap_str_bytes, uint32_t flags,
                                ringlog_st **handle, uint32_t args);
FWD_EXPORT void ringlog_close(ringlog_st *handle);
/* Stores a packed record: the descriptor and seven words as they are. */
FWD_EXPORT void _ringstr(ringlog_st *handle, ringlog_tp_t tp, uint64_t w0, uint64_t w1, uint64_t w2,
                         uint64_t w3, uint64_t w4, uint64_t w5, uint64_t w6);
/* Stores a formatted record: the arguments are read by the descriptor's count (bits 32-35)
 * and string mask (bits 40-47: a set bit i means argument i is a string). */
FWD_EXPORT void vringstr(ringlog_st *handle, ringlog_tp_t tp, va_list args);

FWD_END_C

#endif
