/* Out-of-resource monitor: the platform's notifications of hardware resources running short,
 * per data type, kept in the shared resource-monitor record of the common window; one overall
 * mode is derived from all types and the shared-memory pools, and each change is logged. */
#ifndef FIB_RSRC_MON_H
#define FIB_RSRC_MON_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Modes. */
#define FIB_RSRC_MON_GREEN 0u  /* normal */
#define FIB_RSRC_MON_YELLOW 1u /* low */
#define FIB_RSRC_MON_RED 2u    /* out of resource */

#define FIB_RSRC_MON_TYPES 101u /* indexed by data type 0 to 100 (0 unused) */

typedef struct fib_rsrc_mon_pool_st {
    uint32_t mode; /* mode of the slot's shared-memory pools */
    uint32_t reserved4;
    uint64_t memory; /* memory amount of the slot (pool sizing) */
    uint8_t reserved16[16];
} fib_rsrc_mon_pool_st;

/* The resource-monitor record (global root byte 232). */
typedef struct fib_rsrc_mon_st {
    uint32_t mode;       /* current overall mode */
    uint32_t green_mark; /* set to 1 each time the overall mode returns to GREEN */
    uint32_t green_mark2;
    uint8_t reserved12[12];
    fib_rsrc_mon_pool_st pool[4]; /* by protocol slot */
    uint32_t type_mode[FIB_RSRC_MON_TYPES];
    uint8_t reserved556[1632];
    uint8_t shm_entries;  /* entries into a constrained state caused by shared memory */
    uint8_t type_entries; /* ... caused by an object type */
    uint8_t reserved2190[2];
    uint64_t entry_ms; /* last entry into a constrained state, ms after the OOR base time */
    uint64_t exit_ms;  /* last return to GREEN, ms after the OOR base time */
} fib_rsrc_mon_st;

FWD_EXPORT zerkno fib_rsrc_mon_cl_notif_hdlr(uint32_t protocol, uint32_t type, uint32_t mode);
/* As above; then, on a single-stage platform, the type's accessor slot 11 when it is set. */
FWD_EXPORT zerkno fib_rsrc_mon_cl_notif_hdlr_ext(uint32_t protocol, uint32_t type, uint32_t mode);
FWD_EXPORT void fib_rsrc_mon_cl_update_mode(fib_rsrc_mon_st *record);
/* 1 on a single-stage platform. */
FWD_EXPORT int fib_rsrc_oor_handle_new(void);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_rsrc_mon_st, green_mark) == 4);
static_assert(offsetof(fib_rsrc_mon_st, green_mark2) == 8);
static_assert(offsetof(fib_rsrc_mon_st, pool) == 24);
static_assert(sizeof(fib_rsrc_mon_pool_st) == 32);
static_assert(offsetof(fib_rsrc_mon_st, pool[1].mode) == 24 + 32);
static_assert(offsetof(fib_rsrc_mon_st, pool[0].memory) == 32);
static_assert(offsetof(fib_rsrc_mon_st, pool[3].memory) == 32 + 3 * 32);
static_assert(offsetof(fib_rsrc_mon_st, type_mode) == 152);
static_assert(offsetof(fib_rsrc_mon_st, type_mode[100]) == 152 + 400);
static_assert(offsetof(fib_rsrc_mon_st, shm_entries) == 2188);
static_assert(offsetof(fib_rsrc_mon_st, type_entries) == 2189);
static_assert(offsetof(fib_rsrc_mon_st, entry_ms) == 2192);
static_assert(offsetof(fib_rsrc_mon_st, exit_ms) == 2200);
static_assert(sizeof(fib_rsrc_mon_st) == 2208);
#endif

#endif
