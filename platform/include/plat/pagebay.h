/* Shared-memory windows: named regions of POSIX shared memory that every process maps at the
 * same fixed address, so that plain pointers inside a window are valid everywhere.
 *
 * A window starts with the caller's header (its first bytes belong to the caller); the
 * service's own state (window lock, allocator, pools) lives in a control block in front of the
 * window. Windows are created and removed by the owner of the data (plat/testing_shm.h plays
 * that role in tests); everyone else opens them by name.
 *
 * Status codes: 0 success; the PAGEBAY_E_* values below otherwise. */
#ifndef PLAT_PAGEBAY_H
#define PLAT_PAGEBAY_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"

#define PAGEBAY_E_POOL_EXISTS 0x41d6cc00u /* the named pool exists; its handle is returned */
#define PAGEBAY_E_NO_WINDOW 0x41d6f000u   /* no window of that name */
#define PAGEBAY_E_REFUSED 0x41d6f200u     /* the window exists but cannot be attached */
#define PAGEBAY_E_INVAL 0x41d6f400u       /* bad argument */
#define PAGEBAY_E_NOMEM 0x41d6f600u       /* the window (or the process) is out of memory */
#define PAGEBAY_E_BAD_ID 0x41d6f800u      /* the window id is not attached in this process */
#define PAGEBAY_E_LOCK 0x41d6fa00u        /* the lock call failed (unlock without holding it), or \
                                             a window was closed while a lock in it is held */
#define PAGEBAY_E_ADDRESS 0x41d6fc00u     /* the window's fixed address is taken in this process */
#define PAGEBAY_E_NO_INFO 0x41d6fe00u     /* no platform information for that name */
#define PAGEBAY_E_NAME 0x41d6ec00u        /* the system refuses the window's object name \
                                             (PLAT_SHM_PREFIX + name) or the right to create it */
#define PAGEBAY_E_CORRUPT                                          \
    0x41d6ee00u /* a block or list in the window is damaged, or a  \
                   block is freed twice, or the window lock or the \
                   allocator's lock is damaged (cannot be taken,   \
                   made consistent or given back) */

#define PAGEBAY_NAME_MAX 16 /* characters of a window name, terminator excluded */

/* Window-open record of the FIB windows: name, then the base and size filled by
 * pagebay_platform_info, then two fixed words the caller sets (2048 and 528). */
typedef struct pagebay_open_rec {
    char name[16];
    uint64_t base;
    uint64_t size;
    uint64_t word_2048;
    uint64_t reserved;
    uint32_t word_528;
    uint8_t pad[20];
} pagebay_open_rec;
#ifdef __cplusplus
static_assert(sizeof(pagebay_open_rec) == 72);
static_assert(offsetof(pagebay_open_rec, base) == 16);
static_assert(offsetof(pagebay_open_rec, size) == 24);
static_assert(offsetof(pagebay_open_rec, word_2048) == 32);
static_assert(offsetof(pagebay_open_rec, word_528) == 48);
#endif

typedef uint64_t pagebay_pool_t; /* pool handle; nonzero */

/* Called in the process that recovers a window lock whose holder died:
 * (window id, process id of the dead holder, context). */
typedef void (*pagebay_lock_monitor_fn)(uint32_t window_id, uint64_t dead_holder, void *ctx);

FWD_BEGIN_C

/* Base address and size of the named window. `name` is either a NUL-terminated name or a
 * pagebay_open_rec (whose name comes first). Known names answer even before the window exists. */
FWD_EXPORT uint32_t pagebay_platform_info(const void *name, uint64_t *base, uint64_t *size);

/* Attaches the window named in the record; *start = its first byte, *id = its window id. */
FWD_EXPORT uint32_t pagebay_open_win(const void *rec, void **start, uint32_t *id);

/* Attaches a window by name with a user header of `header_size` bytes at its start
 * (refused when the window's header area is smaller). `base` and `size` are what
 * pagebay_platform_info answered (0 accepts whatever the window has). */
FWD_EXPORT uint32_t pagebay_open(const char *name, uint64_t base, uint64_t size, uint32_t flags,
                                 uint32_t header_size, void **header, uint32_t *id);
/* The same; the window stays attached until the process ends (pagebay_close does nothing). */
FWD_EXPORT uint32_t pagebay_open_persist(const char *name, uint64_t base, uint64_t size, uint32_t flags,
                                         uint32_t header_size, void **header, uint32_t *id);

/* Detaches one attachment of the window; the mapping goes with the last one. The last one is
 * refused (PAGEBAY_E_LOCK, the window stays attached) while a lock in the window is held in this
 * process (see platform/README.md). */
FWD_EXPORT uint32_t pagebay_close(uint32_t id, uint32_t flags);

/* The generation of this process's mappings of the window slot that holds `p`: a word that takes
 * a value it never had before each time a window is mapped at the slot here (closed and opened
 * again, also at the same address). Null for an address outside every slot. Read it with an
 * atomic load: what a process learned of a window's contents (a pointer found sound, say) holds
 * only while the word keeps the value it was learned under. */
FWD_EXPORT const uint64_t *pagebay_window_generation(const void *p);

/* Accepts the arena and band settings of the window (this service keeps one allocator). */
FWD_EXPORT uint32_t pagebay_configure(uint32_t what, uint32_t id, uint64_t value, uint64_t extra);

/* The window lock: process-shared, recursive per thread, robust (see platform/README.md). */
FWD_EXPORT uint32_t pagebay_lock(uint32_t id);
FWD_EXPORT uint32_t pagebay_unlock(uint32_t id);
/* Registers this process's callback for lock recoveries of the window. */
FWD_EXPORT uint32_t pagebay_monitor_lock(uint32_t id, pagebay_lock_monitor_fn monitor, void *ctx);
/* Records `reason` as the window's last reset reason (testing_shm.h reads it back); nothing else
 * changes: the window lock comes back from a dead holder on its own (its next taker recovers it). */
FWD_EXPORT uint32_t pagebay_kill_and_reset(uint32_t id, uint32_t reason);
/* Empties the window's allocator and pools (the header stays): the window starts over. */
FWD_EXPORT uint32_t pagebay_soft_reset(uint32_t id);

/* Blocks of the window; pagebay_malloc takes the allocator's own lock, never the window lock.
 * A writer killed at any instruction leaves the allocator sound: the next taker of its lock
 * rebuilds the free lists from the heap, so at worst the block the dead writer was handed (or
 * was giving back) is lost. A damaged free list is rebuilt the same way, never followed. An
 * allocator lock that cannot be taken (not recoverable, damaged) refuses every call: null from the
 * allocations, PAGEBAY_E_CORRUPT from the others; nothing runs without the lock. */
FWD_EXPORT void *pagebay_malloc(uint32_t id, size_t size);
FWD_EXPORT uint32_t pagebay_free(void *block);

/* In-flight notes. A writer that notes the block it takes from the allocator (or gives back), so
 * that the next writer can reclaim it after a kill, has the note written under the allocator's
 * lock by these forms: from the instant the block leaves the free lists until the instant it
 * returns to them it is named by the note, so no kill leaves it held by no one (a kill inside
 * the allocator's lock excepted). The note is a word of the block's window, in one of two forms: */
#define PAGEBAY_NOTE_POINTER 0u /* a pointer: the block's address; null when cleared */
#define PAGEBAY_NOTE_REL32 2u   /* 32 bits: the block's distance from the word in 4-byte units,   \
                                   doubled, plus the caller's mark (bit 0 of `how`); 0 when cleared */
/* A zeroed block named by the note before the allocator's lock is given back. Null (the note
 * untouched) when out of memory, or the note is not an aligned word of the window or cannot name
 * the block. */
FWD_EXPORT void *pagebay_malloc_noted(uint32_t id, size_t size, void *note, uint32_t how);
/* Frees the block and clears the note (before the block is free) under the allocator's lock. */
FWD_EXPORT uint32_t pagebay_free_noted(void *block, void *note, uint32_t how);

/* Pools of fixed-size blocks inside the window, named; creating an existing name answers
 * PAGEBAY_E_POOL_EXISTS with the existing pool. */
FWD_EXPORT uint32_t pagebay_pool_create_v2(uint32_t id, const char *name, uint32_t block_size,
                                           uint32_t entries_per_block, pagebay_pool_t *pool);
FWD_EXPORT uint32_t pagebay_pool_get_id(uint32_t id, const char *name, pagebay_pool_t *pool);
/* Entries per block of a pool of `max_items` items of `item_size` bytes. */
FWD_EXPORT uint32_t pagebay_get_epb_val(uint32_t max_items, uint32_t item_size, uint32_t *entries_per_block);
/* The most blocks the pool hands out at once (0: as many as the window holds); past it
 * pagebay_pool_malloc answers PAGEBAY_E_NOMEM. Kept in the window's pool record, for every
 * process. */
FWD_EXPORT uint32_t pagebay_pool_set_max(uint32_t id, pagebay_pool_t pool, uint32_t max_items);
/* One block of the pool in *block. `flags` is reserved (0). */
FWD_EXPORT uint32_t pagebay_pool_malloc(uint32_t id, pagebay_pool_t pool, void **block, uint32_t flags);
FWD_EXPORT uint32_t pagebay_pool_free(uint32_t id, pagebay_pool_t pool, void *block);

FWD_END_C

#ifdef __cplusplus
/* The two-argument form: the block, or null. */
inline void *pagebay_pool_malloc(uint32_t id, pagebay_pool_t pool) {
    void *block = nullptr;
    return pagebay_pool_malloc(id, pool, &block, 0) == 0 ? block : nullptr;
}
#endif

#endif
