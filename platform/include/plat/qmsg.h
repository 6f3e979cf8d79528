/* The asynchronous message library: a client connects to a named service of a logical router
 * and exchanges whole messages with it, never blocking. Everything that happens on a connection
 * (connected, input, error, close, send status, send-queue full and drained below its low
 * watermark) is reported to the connection's notification function on the thread that
 * dispatches the connection's event manager.
 *
 * Real Unix sockets (SOCK_SEQPACKET) at "<service>.<logical router id>" through the path mapper
 * (PLAT_ROOT). A service nobody listens on is "not ready" (IPC_ERR_NOT_READY). Send buffers come
 * from ipc_get_buffer and go back with ipc_release_buffer with the size they were got with; a
 * buffer given to a successful ipc_send belongs to the library until its send-status event. */
#ifndef PLAT_QMSG_H
#define PLAT_QMSG_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "plat/evm.h"
#include "zerkno.h"

#define IPC_ERR_NOT_READY 0x875A8E00u  /* no listener on the service */
#define IPC_ERR_QUEUE_FULL 0x875A9000u /* the send queue holds its maximum */
#define IPC_ERR_CLOSING 0x275A9600u    /* the connection is closing already */
#define IPC_ERR_BAD_ARG 0xC75A0400u    /* null, unknown connection or buffer */
#define IPC_ERR_BAD_SIZE 0xC75A0800u   /* a buffer released with another size than it was got with */
#define IPC_ERR_NO_MEMORY 0x475A0200u
#define IPC_ERR_IO 0xC75A0A00u /* the socket failed */

/* Notification kinds. */
enum ipc_notify_type {
    IPC_NOTIFY_CONNECT = 0,
    IPC_NOTIFY_INPUT_DATA = 4,
    IPC_NOTIFY_ERROR = 6,
    IPC_NOTIFY_CLOSE = 8,
    IPC_NOTIFY_SENDSTATUS = 10,
    IPC_NOTIFY_Q_LOW_WATERMARK = 12,
    IPC_NOTIFY_Q_FULL = 14,
};

typedef struct ipc_conn_st ipc_conn_st;

/* One event: for CONNECT the connection's status and handle; for INPUT_DATA the message (valid
 * during the call); for SENDSTATUS the sent buffer and the send's status; for CLOSE the reason. */
typedef struct ipc_notify_info_st {
    uint32_t type;
    uint32_t status;
    uint32_t conn_handle;
    uint32_t reason;
    ipc_conn_st *conn;
    void *data;
    uint32_t length;
    uint32_t reserved;
} ipc_notify_info_st;

typedef void (*ipc_notify_fn)(ipc_conn_st *conn, zerkno status, ipc_notify_info_st *info, void *ctx);

typedef struct ipc_part_st {
    void *base;
    size_t len;
} ipc_part_st;

FWD_BEGIN_C
/* Once per process (again is 0); the sizing values are kept. */
FWD_EXPORT zerkno ipc_init(event_manager_st *evm, uint32_t in_msg_max, uint32_t in_q, uint32_t out_msg_max,
                           uint32_t out_q, uint32_t v5, uint32_t v6, uint32_t v7, uint32_t v8, uint32_t v9,
                           uint32_t v10, uint32_t v11);
/* Opens a connection: the call's result, and in `*status` the connection's (IPC_ERR_NOT_READY
 * while nobody listens). Both 0: `*conn` is set and a CONNECT event follows. `out_q` is the send
 * queue's depth (its low watermark is half of it). */
FWD_EXPORT zerkno ipc_connect(const char *service, uint32_t lr_id, ipc_notify_fn notify, void *ctx,
                              event_manager_st *evm, uint32_t in_msg_max, uint32_t in_q, uint32_t out_msg_max,
                              uint32_t out_q, uint32_t v5, uint32_t v6, ipc_conn_st **conn, zerkno *status);
/* Closes the connection; a CLOSE event follows (IPC_ERR_CLOSING when one is pending already). */
FWD_EXPORT zerkno ipc_disconnect(ipc_conn_st *conn, uint32_t how);
FWD_EXPORT zerkno ipc_get_buffer(size_t size, void **buffer);
FWD_EXPORT zerkno ipc_release_buffer(size_t size, void *buffer);
/* Queues one message made of `count` parts (the first part's buffer is the one handed over). */
FWD_EXPORT zerkno ipc_send(ipc_conn_st *conn, const ipc_part_st *parts, uint32_t count);
FWD_END_C

#endif
