/* The packet library's client connection: a process that is not the packet-switching process
 * connects as a client and receives the library's events (16: clean up, 80: connected) on its
 * event manager's thread. */
#ifndef PLAT_PAK_CLIENT_H
#define PLAT_PAK_CLIENT_H

#include <stdint.h>

#include "fwd_export.h"
#include "plat/evm.h"
#include "zerkno.h"

FWD_BEGIN_C

#define PAK_CLIENT_EVENT_CLEANUP 16
#define PAK_CLIENT_EVENT_CONNECTED 80

/* An event of the library with its two arguments; the answer is not read. */
typedef int (*pak_client_event_fn)(int event, void *arg1, void *arg2);

/* Connects `client_name` (size and flags kept): 0; 22 for a missing callback or name. Can be
 * made to fail. */
FWD_EXPORT zerkno pak_client_conn_v2(pak_client_event_fn cb, event_manager_st *evm, uint32_t size,
                                     const char *client_name, uint32_t flags);
/* The client has cleaned up after event 16 (the event's arguments): 0, or a negated code. Can be
 * made to fail (the status is negated). */
FWD_EXPORT int pak_client_cleanup_done(void *arg1, void *arg2);

FWD_END_C

#endif
