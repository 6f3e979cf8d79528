/* Message channels: a server creates a named channel, clients connect to it and send requests
 * that the server answers, one reply per request. Real Unix sockets (SOCK_SEQPACKET) at the
 * channel's path, which goes through the path mapper (PLAT_ROOT). A connection is a descriptor
 * (never 0); calls answer -1 with errno set on failure. */
#ifndef PLAT_MSG_H
#define PLAT_MSG_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "fwd_export.h"

FWD_BEGIN_C

typedef struct msg_iov_st {
    void *base;
    size_t len;
} msg_iov_st;

/* Client side. `flags` (retry and blocking choices of the caller) are accepted as given. */
FWD_EXPORT int msg_chan_connect(const char *path, uint32_t flags, int reserved, int *conn);
FWD_EXPORT int msg_get_conn_connid(int conn, int *connid);
FWD_EXPORT int msg_chan_disconnect(int conn);
/* Sends one request and waits for its reply: the reply's length (cut to `reply_len`), or -1
 * (ECONNRESET when the server went away before replying). A null reply buffer of length 0
 * waits for no reply. */
FWD_EXPORT int msg_send(int conn, const void *request, size_t request_len, void *reply, size_t reply_len);
/* The same with gathered request parts and scattered reply parts. */
FWD_EXPORT int msg_sendv(int conn, const msg_iov_st *request, int request_parts, const msg_iov_st *reply,
                         int reply_parts);
/* Takes one message that already waits on the connection (a reply that answers no request in
 * flight), without waiting: its whole length (at most `len` bytes of it stored), or -1 with
 * EAGAIN when none waits, ECONNRESET when the server went away. */
FWD_EXPORT int msg_receive_waiting(int conn, void *buf, size_t len);

/* Server side. */
FWD_EXPORT int msg_chan_create(const char *path, int *listener);
FWD_EXPORT int msg_chan_destroy(int listener, const char *path);
/* The next client's connection and its process id (from the socket's credentials). */
FWD_EXPORT int msg_chan_accept(int listener, int *conn, pid_t *peer_pid);
/* The next request (its length, cut to `len`; 0 when the client went away). */
FWD_EXPORT int msg_receive(int conn, void *buf, size_t len);
FWD_EXPORT int msg_reply(int conn, const void *reply, size_t len);

FWD_END_C

#endif
