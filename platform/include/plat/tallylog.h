/* The event-count histogram service: arrays of counted entries, each with a trace-point id. */
#ifndef PLAT_TALLYLOG_H
#define PLAT_TALLYLOG_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "plat/ringlog.h"

FWD_BEGIN_C

typedef struct ec_entry_st {
    uint32_t tp_id;       /* the entry's id word */
    uint32_t tp_id_saved; /* the same, kept for the summary */
    ringlog_st *ringlog;  /* the buffer the entry's summary is written to */
    uint64_t count;
} ec_entry_st;

typedef struct ec_array_st {
    uint32_t count;
    uint32_t reserved;
    ec_entry_st entries[];
} ec_array_st;

/* A zeroed array of `count` entries, or null. Freed with ec_array_free. */
FWD_EXPORT ec_array_st *ec_array_alloc(uint32_t count);
FWD_EXPORT void ec_array_free(ec_array_st *array);
/* Writes the summary line of a stored entry under `name`; returns the characters written. */
FWD_EXPORT int tally_log_print_sum(const ringlog_entry_st *entry, const char *name, char *out, size_t size);

FWD_END_C

#endif
