/* Ordered queues with an entry limit, linked through the entries themselves.
 *
 * An entry's first word is its link (`plat_queue_link_st`); the queue record keeps the head,
 * the tail, the count and the limit. Changes (append, unqueue) are the caller's to serialise
 * (one writer at a time); walkers (`queue_first`, `queue_next`) may run beside a change: every
 * change publishes with one store of a link, so a walker sees the queue either before or after
 * it. An entry that was unqueued still leads a walker that stands on it back into the queue
 * (its own link is left as it was), so the caller frees it only once no walker can stand on it.
 *
 * Status convention: 0 on success, a positive errno value on failure. */
#ifndef PLAT_QUEUE_H
#define PLAT_QUEUE_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C

typedef struct plat_queue_link_st {
    struct plat_queue_link_st *next;
} plat_queue_link_st;

typedef struct plat_queue_st {
    plat_queue_link_st *head;
    plat_queue_link_st *tail;
    uint32_t count;
    uint32_t limit; /* 0: no limit */
} plat_queue_st;

/* An empty queue holding at most `limit` entries (0: no limit). */
FWD_EXPORT void queue_init(plat_queue_st *q, uint32_t limit);
/* Appends the entry at the tail: 0; ENOSPC when the queue holds `limit` entries (nothing
 * changes), EINVAL for a missing argument. Can be made to fail ("queue_append"). */
FWD_EXPORT int queue_append(plat_queue_st *q, void *entry);
/* Takes the entry out of the queue: 0; ENOENT when it is not queued, EINVAL for a missing
 * argument. */
FWD_EXPORT int queue_unqueue(plat_queue_st *q, void *entry);
/* The first entry, or NULL. */
FWD_EXPORT void *queue_first(const plat_queue_st *q);
/* The entry after `entry`, or NULL. */
FWD_EXPORT void *queue_next(const void *entry);
FWD_EXPORT uint32_t queue_count(const plat_queue_st *q);
/* Non-zero when the queue holds `limit` entries. */
FWD_EXPORT int queue_full(const plat_queue_st *q);

FWD_END_C

#endif
