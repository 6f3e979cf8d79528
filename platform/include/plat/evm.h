/* The event manager: a process's event loop. Asynchronous events can be sent to it from any
 * process through their 64-byte description (a datagram to the manager's socket); managed
 * timers run on a clock that tests move by hand (plat/testing_evm.h). Handlers run on the
 * thread that calls event_dispatch. */
#ifndef PLAT_EVM_H
#define PLAT_EVM_H

#include <stdint.h>

#include "fwd_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct event_manager_st event_manager_st;
typedef struct event_timer_st event_timer_st;

/* Where an asynchronous event is delivered: the manager's socket name and the event's id. */
typedef struct event_async_desc_st {
    uint32_t magic;
    uint32_t id;
    char address[56]; /* abstract socket name, NUL-padded */
} event_async_desc_st;

typedef void (*event_async_handler)(event_manager_st *evm, int kind, void *ctx);
typedef void (*event_timer_handler)(event_timer_st *timer, void *ctx);
typedef void (*event_fd_handler)(event_manager_st *evm, int fd, void *ctx);

/* A new manager, or null with errno set. */
FWD_EXPORT event_manager_st *event_manager_create(void);
FWD_EXPORT void event_manager_destroy(event_manager_st *evm);
/* Attaches an event: 0 and its description, or -1 with errno set. `priority` is kept. */
FWD_EXPORT int event_async_attach_event(event_manager_st *evm, int priority, event_async_handler handler,
                                        void *ctx, event_async_desc_st *desc);
FWD_EXPORT int event_async_detach_event(event_manager_st *evm, const event_async_desc_st *desc);
/* Sends kind `kind` to the event `desc` names (of any process); `evm` may be null. 0 or -1 with
 * errno set. */
FWD_EXPORT int event_send_async(event_manager_st *evm, const event_async_desc_st *desc, int kind);
/* Waits up to `timeout_ms` (0: no wait) for events, then runs the handlers of the events that
 * arrived and of the timers that are due; the number run, or -1 with errno set. */
FWD_EXPORT int event_dispatch(event_manager_st *evm, int timeout_ms);

/* Watches a descriptor: `handler` runs at each dispatch that finds it readable (or hung up).
 * 0, or -1 with errno set; one watch per descriptor. */
FWD_EXPORT int event_fd_attach(event_manager_st *evm, int fd, event_fd_handler handler, void *ctx);
FWD_EXPORT int event_fd_detach(event_manager_st *evm, int fd);

/* Managed timers on the manager's clock. */
FWD_EXPORT event_timer_st *event_timer_create(event_manager_st *evm, event_timer_handler handler, void *ctx);
FWD_EXPORT void event_timer_start(event_timer_st *timer, uint64_t after_ms);
FWD_EXPORT void event_timer_stop(event_timer_st *timer);
FWD_EXPORT void event_timer_destroy(event_timer_st *timer);
/* The clock of the timers, in milliseconds. */
FWD_EXPORT uint64_t event_clock_ms(void);

/* A thread's own event loop over a manager: the thread opens the manager's connection (the
 * connection of a manager is the manager itself), then blocks until something is ready and
 * dispatches it, over and over. */
#define EVENT_CONN_OP_OPEN 1
#define EVENT_CONN_OP_CLOSE 2
#define EVENT_CONN_E_ALREADY_OPEN 0x21200e00u /* an open of a connection that is open */

/* What a loop blocks on: its connection and a receive buffer. */
typedef struct event_block_st {
    event_manager_st *conn;
    uint32_t flags;
    void *buffer;
    uint32_t size;
    uint32_t received;
    uint8_t reserved[16];
} event_block_st;

/* Opens (1) or closes (2) the connection: 0; EVENT_CONN_E_ALREADY_OPEN for a second open;
 * 22 for a missing connection or another op. Can be made to fail. */
FWD_EXPORT uint32_t event_conn_op(event_manager_st *conn, int op);
/* Waits until an event, a due timer or a watched descriptor is ready: 0, or -1 with errno set
 * (made to fail, errno is the status). A test can end the loop's thread here
 * (evm_end_blocking in plat/testing_evm.h): the thread exits, unwinding its frames. */
FWD_EXPORT int event_block(event_block_st *block);
/* Runs what is ready (event_dispatch without waiting): the number run, or -1 with errno. */
FWD_EXPORT int zu_event_dispatch(event_block_st *block, int flags);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(event_async_desc_st) == 64);
static_assert(sizeof(event_block_st) == 48);
#endif

#endif
