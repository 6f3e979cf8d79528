/* Message channels: a server creates a named channel, clients connect to it and send requests
 * that the server answers, one reply per request. Real Unix sockets (SOCK_SEQPACKET) at the
 * channel's path, which goes through the path mapper (PLAT_ROOT). A connection is a descriptor
 * (never 0); calls answer -1 with errno set on failure.
 *
 * Each reply is tied to the request it answers: every message on the socket starts with a
 * `msg_frame_head_st`; a request carries an id of its sender's, the reply echoes it, and a
 * sender takes only the reply with its own request's id. A second reply to one request, a
 * reply to a request whose sender stopped waiting, or a message nobody asked for is dropped
 * by the channel, never delivered to a later request. */
#ifndef PLAT_MSG_H
#define PLAT_MSG_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "fwd_export.h"

FWD_BEGIN_C

/* The channel's own framing, ahead of the caller's bytes in every message (a peer speaking the
 * socket itself writes it too). */
#define MSG_FRAME_REQUEST 0x5153474Du /* "MGSQ" */
#define MSG_FRAME_REPLY 0x5253474Du   /* "MGSR" */
#define MSG_FRAME_WANTS_REPLY 0x1u    /* request flag: the sender waits for a reply */
typedef struct msg_frame_head_st {
    uint32_t magic; /* MSG_FRAME_REQUEST or MSG_FRAME_REPLY */
    uint32_t flags; /* requests: MSG_FRAME_WANTS_REPLY or 0; replies: 0 */
    uint64_t id;    /* the request's id (never 0); a reply carries the id of the request it answers */
} msg_frame_head_st;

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
 * waits for no reply (the server cannot answer such a message). Requests on one connection go
 * one at a time: a second thread's request waits until the first one has its reply. A
 * connection belongs to the process that made it: on one inherited across fork the call answers
 * -1 with ENOTCONN at once (the child connects on its own). */
FWD_EXPORT int msg_send(int conn, const void *request, size_t request_len, void *reply, size_t reply_len);
/* The same with gathered request parts and scattered reply parts (at most 1024 of each; no
 * reply parts: no reply awaited). */
FWD_EXPORT int msg_sendv(int conn, const msg_iov_st *request, int request_parts, const msg_iov_st *reply,
                         int reply_parts);

/* Server side. */
/* Creates the channel at the path: -1 with EADDRINUSE when a server answers there or the path is
 * not a socket; a socket that no server answers (left by one that died) is replaced. */
FWD_EXPORT int msg_chan_create(const char *path, int *listener);
/* Closes the listener and removes the path only while it still names the socket this listener
 * bound. */
FWD_EXPORT int msg_chan_destroy(int listener, const char *path);
/* The next client's connection and its process id (from the socket's credentials). */
FWD_EXPORT int msg_chan_accept(int listener, int *conn, pid_t *peer_pid);
/* The next request (its length, cut to `len`; 0 when the client went away; -1 with EBADMSG
 * for a message that is not a request, which is dropped). It awaits a reply when its sender
 * waits for one; receiving the next message ends that. */
FWD_EXPORT int msg_receive(int conn, void *buf, size_t len);
/* Answers the request received last on the connection, once: 0, or -1 with ESRCH when no
 * request awaits a reply (none received, answered already, or its sender waits for none). A
 * reply the socket refuses (-1 with its errno, EMSGSIZE for one too large) leaves the request
 * awaiting its reply. */
FWD_EXPORT int msg_reply(int conn, const void *reply, size_t len);

FWD_END_C

#endif
