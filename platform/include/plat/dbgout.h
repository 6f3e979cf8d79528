/* The debug framework's event record and the debug print call. */
#ifndef PLAT_DBGOUT_H
#define PLAT_DBGOUT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C

/* One debug event: 96 bytes in the framework's layout. The framework writes `enabled`;
 * callers test it before printing. */
typedef struct debug_event_st {
    struct debug_event_st *next;
    uint64_t enabled;
    uint32_t index;
    uint8_t pad20[12];
    const char *name;
    uint8_t pad40[16];
    uint32_t kind;
    uint8_t pad60[20];
    uint32_t value_size;
    uint8_t pad84[12];
} debug_event_st;

/* Whether the event is on. The framework switches the word while other threads test it, so it
 * is read as one relaxed atomic load (a plain load on x86): every check goes through here. */
static inline bool debug_event_enabled(const debug_event_st *event) {
    return __atomic_load_n(&event->enabled, __ATOMIC_RELAXED) != 0;
}

/* Prints one debug line for the event. `filter_ctx` is handed to the print filter installed
 * for the event, if any; `flags` is passed through. */
FWD_EXPORT void dbgout(const debug_event_st *event, const void *filter_ctx, uint32_t flags,
                       const char *format, ...) __attribute__((format(printf, 4, 5)));

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(debug_event_st) == 96);
static_assert(offsetof(debug_event_st, enabled) == 8);
static_assert(offsetof(debug_event_st, index) == 16);
static_assert(offsetof(debug_event_st, name) == 32);
static_assert(offsetof(debug_event_st, kind) == 56);
static_assert(offsetof(debug_event_st, value_size) == 80);
#endif

#endif
