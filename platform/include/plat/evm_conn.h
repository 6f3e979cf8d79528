/* Event connections of the event manager: a library asks the host's event manager for a
 * connection and is called back on the manager's thread each time the connection comes up. */
#ifndef PLAT_EVM_CONN_H
#define PLAT_EVM_CONN_H

#include <stdint.h>

#include "fwd_export.h"
#include "plat/evm.h"
#include "zerkno.h"

FWD_BEGIN_C

typedef struct event_conn_st event_conn_st;
/* Called with the connection's context when the connection is up; its answer is kept. */
typedef int (*event_conn_up_fn)(void *ctx);

/* A connection of `evm` (flags kept): 0 and the connection; 22 for a missing argument. Can be
 * made to fail. The connection lives as long as the process. */
FWD_EXPORT zerkno event_conn_create(event_conn_st **conn, event_manager_st *evm, event_conn_up_fn up,
                                    void *ctx, uint32_t flags);
/* Opens it: the up callback runs at the manager's next dispatch. 0; EVENT_CONN_E_ALREADY_OPEN
 * when it is open already; 22 without connection. Can be made to fail. */
FWD_EXPORT zerkno event_conn_open(event_conn_st *conn);

FWD_END_C

#endif
