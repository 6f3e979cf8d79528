// The asynchronous message library on SOCK_SEQPACKET sockets. Each connection watches its socket
// on its event manager (input, peer close) and has an asynchronous event of its own that delivers
// the events the library makes itself (connect, send status, queue, close) in order. A
// connection lives until its CLOSE event has been delivered.
#include "plat/qmsg.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/path.h"
#include "plat/testing_qmsg.h"

namespace {

constexpr std::size_t kMaxMessage = 0x10000;

struct Queued {
    void *buffer;
    std::vector<ipc_part_st> parts;
    std::size_t length;
};

std::mutex g_mu;  // guards everything below and every connection's fields
std::unordered_map<void *, std::size_t> g_buffers;
std::size_t g_mismatches = 0;
std::set<ipc_conn_st *> g_conns;
std::uint32_t g_next_handle = 1;
bool g_hold = false;
std::atomic<std::size_t> g_attempts{0};

}  // namespace

// fd, notify, ctx, evm and out_q are set before the connection enters g_conns and stay as they
// are, which lets the callbacks read them without g_mu.
struct ipc_conn_st {
    int fd = -1;
    std::uint32_t handle = 0;
    ipc_notify_fn notify = nullptr;
    void *ctx = nullptr;
    event_manager_st *evm = nullptr;
    event_async_desc_st desc{};
    std::uint32_t out_q = 64;
    // Set when Q_FULL is posted and cleared when the low watermark is, so the two events
    // alternate.
    bool full = false;
    bool closing = false;
    std::deque<Queued> queue;
    std::deque<ipc_notify_info_st> events;
};

namespace {

bool service_address(const char *service, std::uint32_t lr_id, sockaddr_un *a) {
    const std::string path = std::string(service) + "." + std::to_string(lr_id);
    // Larger than sun_path, so a long mapped path is measured below and refused there; that check
    // also bounds the strcpy.
    char mapped[sizeof a->sun_path + 64];
    if (plat_map_path(path.c_str(), mapped, sizeof mapped) == nullptr ||
        std::strlen(mapped) >= sizeof a->sun_path) {
        return false;
    }
    *a = sockaddr_un{};
    a->sun_family = AF_UNIX;
    std::strcpy(a->sun_path, mapped);
    return true;
}

ipc_notify_info_st event_of(ipc_conn_st *c, std::uint32_t type, std::uint32_t status) {
    ipc_notify_info_st e{};
    e.type = type;
    e.status = status;
    e.conn_handle = c->handle;
    e.conn = c;
    return e;
}

// Queues an event for delivery on the connection's manager (g_mu held).
void post(ipc_conn_st *c, const ipc_notify_info_st &e) {
    c->events.push_back(e);
    event_send_async(c->evm, &c->desc, 1);
}

void free_buffer(void *buffer) {
    g_buffers.erase(buffer);
    std::free(buffer);
}

// Writes what the queue holds while the socket takes it (g_mu held).
void flush(ipc_conn_st *c) {
    while (!g_hold && !c->closing && !c->queue.empty()) {
        Queued &q = c->queue.front();
        std::vector<iovec> iov;
        for (const ipc_part_st &p : q.parts) {
            iov.push_back({p.base, p.len});
        }
        msghdr m{};
        m.msg_iov = iov.data();
        m.msg_iovlen = iov.size();
        const ssize_t n = sendmsg(c->fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        // The socket is full: the message stays at the front, which keeps the order. It is tried
        // again at the next flush, from ipc_send, from on_readable after a message, or when a hold
        // ends.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // A failed write takes the message off the queue too, with IPC_ERR_IO in the status. The
        // buffer is not freed here: its address goes out in the event and it stays in g_buffers
        // until it is released.
        ipc_notify_info_st e = event_of(c, IPC_NOTIFY_SENDSTATUS, n < 0 ? IPC_ERR_IO : 0);
        e.data = q.buffer;
        e.length = static_cast<std::uint32_t>(q.length);
        c->queue.pop_front();
        post(c, e);
    }
    // Low means under half: with out_q 64 the event comes at 31 messages. For out_q 1 the half is
    // 0, which no size is below, so 1 is added and an empty queue counts as low.
    if (c->full && c->queue.size() < c->out_q / 2 + (c->out_q == 1 ? 1 : 0)) {
        c->full = false;
        post(c, event_of(c, IPC_NOTIFY_Q_LOW_WATERMARK, 0));
    }
}

// Starts the close: no more input or sends, queued buffers go back, CLOSE follows (g_mu held).
void begin_close(ipc_conn_st *c, std::uint32_t reason) {
    c->closing = true;
    event_fd_detach(c->evm, c->fd);
    shutdown(c->fd, SHUT_RDWR);
    // These messages get no send status: their buffers are freed here, so their sender must not
    // release them again.
    for (Queued &q : c->queue) {
        free_buffer(q.buffer);
    }
    c->queue.clear();
    ipc_notify_info_st e = event_of(c, IPC_NOTIFY_CLOSE, 0);
    e.reason = reason;
    post(c, e);
}

// Called with g_mu held, from on_events once the CLOSE callback has returned; afterwards c is just
// an address that g_conns no longer knows.
void destroy(ipc_conn_st *c) {
    event_async_detach_event(c->evm, &c->desc);
    close(c->fd);
    g_conns.erase(c);
    delete c;
}

// Delivers the library's own events, one at a time, without the lock.
void on_events(event_manager_st *, int, void *ctx) {
    auto *c = static_cast<ipc_conn_st *>(ctx);
    for (;;) {
        ipc_notify_info_st e{};
        {
            std::lock_guard lock(g_mu);
            // Membership is tested first because c may already be deleted, and then it must not be
            // read.
            if (g_conns.count(c) == 0 || c->events.empty()) {
                return;
            }
            e = c->events.front();
            c->events.pop_front();
        }
        // Called without g_mu, which is not recursive, so the callback may itself call ipc_send,
        // ipc_disconnect or ipc_release_buffer.
        c->notify(c, 0, &e, c->ctx);
        if (e.type == IPC_NOTIFY_CLOSE) {
            std::lock_guard lock(g_mu);
            destroy(c);
            return;
        }
    }
}

void on_readable(event_manager_st *, int, void *ctx) {
    auto *c = static_cast<ipc_conn_st *>(ctx);
    std::vector<std::uint8_t> buf(kMaxMessage);
    for (;;) {
        const ssize_t n = recv(c->fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            // An end of stream (0) or a reset counts as an ordinary close with reason 0; other
            // errors give IPC_ERR_IO.
            const std::uint32_t reason = n == 0 || errno == ECONNRESET ? 0 : IPC_ERR_IO;
            std::lock_guard lock(g_mu);
            if (!c->closing) {
                begin_close(c, reason);
            }
            return;
        }
        // The message in a buffer of its own size, so a reader that runs past it is caught.
        std::vector<std::uint8_t> msg(buf.begin(), buf.begin() + n);
        ipc_notify_info_st e = event_of(c, IPC_NOTIFY_INPUT_DATA, 0);
        e.data = msg.data();
        e.length = static_cast<std::uint32_t>(n);
        c->notify(c, 0, &e, c->ctx);
        std::lock_guard lock(g_mu);
        // The callback may have called ipc_disconnect; the descriptor is then detached and shut
        // down, so reading stops.
        if (c->closing) {
            return;
        }
        flush(c);
    }
}

}  // namespace

extern "C" {

zerkno ipc_init(event_manager_st *evm, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                uint32_t, uint32_t, uint32_t, uint32_t) {
    return evm == nullptr ? IPC_ERR_BAD_ARG : 0;
}

// A peer that is not there yet is no failure: the call returns 0 with *conn null and *status
// IPC_ERR_NOT_READY, so a caller must look at both results. On success the CONNECT event follows
// through the event manager.
zerkno ipc_connect(const char *service, uint32_t lr_id, ipc_notify_fn notify, void *ctx,
                   event_manager_st *evm, uint32_t, uint32_t, uint32_t, uint32_t out_q, uint32_t, uint32_t,
                   ipc_conn_st **conn, zerkno *status) {
    sockaddr_un a{};
    if (service == nullptr || notify == nullptr || evm == nullptr || conn == nullptr || status == nullptr ||
        !service_address(service, lr_id, &a)) {
        return IPC_ERR_BAD_ARG;
    }
    *conn = nullptr;
    *status = 0;
    g_attempts.fetch_add(1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return IPC_ERR_IO;
    }
    if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        // Saved before close, which may change errno.
        const int e = errno;
        close(fd);
        if (e == ENOENT || e == ECONNREFUSED || e == EAGAIN) {
            *status = IPC_ERR_NOT_READY;
            return 0;
        }
        *status = IPC_ERR_IO;
        return IPC_ERR_IO;
    }
    auto *c = new ipc_conn_st;
    c->fd = fd;
    c->notify = notify;
    c->ctx = ctx;
    c->evm = evm;
    // With 0 every send would find the queue full.
    c->out_q = out_q == 0 ? 1 : out_q;
    if (event_async_attach_event(evm, 0, on_events, c, &c->desc) != 0) {
        close(fd);
        delete c;
        return IPC_ERR_NO_MEMORY;
    }
    if (event_fd_attach(evm, fd, on_readable, c) != 0) {
        event_async_detach_event(evm, &c->desc);
        close(fd);
        delete c;
        return IPC_ERR_NO_MEMORY;
    }
    // Held to the end of the function: on_events needs g_mu to take the CONNECT event, so *conn is
    // set before that callback runs.
    std::lock_guard lock(g_mu);
    c->handle = g_next_handle++;
    g_conns.insert(c);
    ipc_notify_info_st e = event_of(c, IPC_NOTIFY_CONNECT, 0);
    post(c, e);
    *conn = c;
    return 0;
}

// how is passed on as the reason of the CLOSE event. An unknown pointer is only compared with
// g_conns, not read; a second call before CLOSE is delivered gives IPC_ERR_CLOSING.
zerkno ipc_disconnect(ipc_conn_st *conn, uint32_t how) {
    std::lock_guard lock(g_mu);
    if (g_conns.count(conn) == 0) {
        return IPC_ERR_BAD_ARG;
    }
    if (conn->closing) {
        return IPC_ERR_CLOSING;
    }
    begin_close(conn, how);
    return 0;
}

zerkno ipc_get_buffer(size_t size, void **buffer) {
    if (buffer == nullptr || size == 0 || size > kMaxMessage) {
        return IPC_ERR_BAD_ARG;
    }
    void *b = std::calloc(1, size);
    if (b == nullptr) {
        return IPC_ERR_NO_MEMORY;
    }
    std::lock_guard lock(g_mu);
    g_buffers[b] = size;
    *buffer = b;
    return 0;
}

zerkno ipc_release_buffer(size_t size, void *buffer) {
    std::lock_guard lock(g_mu);
    const auto it = g_buffers.find(buffer);
    if (it == g_buffers.end()) {
        return IPC_ERR_BAD_ARG;
    }
    // Freed either way (the caller gave it back); a wrong size is the caller's fault, reported.
    const bool same = it->second == size;
    free_buffer(buffer);
    if (!same) {
        ++g_mismatches;
        return IPC_ERR_BAD_SIZE;
    }
    return 0;
}

// On success the first part's buffer, which must come from ipc_get_buffer, passes to the library;
// on an error return it stays with the caller. The part descriptors are copied but not the bytes,
// so the memory of all parts must stay valid until the message is written. A failed write still
// returns 0 here and shows in the send status.
zerkno ipc_send(ipc_conn_st *conn, const ipc_part_st *parts, uint32_t count) {
    if (parts == nullptr || count == 0 || parts[0].base == nullptr) {
        return IPC_ERR_BAD_ARG;
    }
    std::lock_guard lock(g_mu);
    if (g_conns.count(conn) == 0 || g_buffers.count(parts[0].base) == 0) {
        return IPC_ERR_BAD_ARG;
    }
    if (conn->closing) {
        return IPC_ERR_CLOSING;
    }
    if (conn->queue.size() >= conn->out_q) {
        return IPC_ERR_QUEUE_FULL;
    }
    Queued q{parts[0].base, {parts, parts + count}, 0};
    for (const ipc_part_st &p : q.parts) {
        q.length += p.len;
    }
    if (q.length > kMaxMessage || q.parts[0].len > g_buffers[parts[0].base]) {
        return IPC_ERR_BAD_ARG;
    }
    conn->queue.push_back(std::move(q));
    if (conn->queue.size() >= conn->out_q && !conn->full) {
        conn->full = true;
        post(conn, event_of(conn, IPC_NOTIFY_Q_FULL, 0));
    }
    // With out_q 1 and a socket that takes the message, one send posts Q_FULL, the send status and
    // the low watermark, in that order.
    flush(conn);
    return 0;
}

}  // extern "C"

namespace plat::testing {

std::string qmsg_service_path(const char *service, std::uint32_t lr_id) {
    sockaddr_un a{};
    return service_address(service, lr_id, &a) ? std::string(a.sun_path) : std::string();
}

// While sends are held, messages stay queued up to out_q, and then ipc_send refuses. Ending the
// hold flushes each connection under the one lock.
void qmsg_hold_sends(bool hold) {
    std::lock_guard lock(g_mu);
    g_hold = hold;
    if (!hold) {
        for (ipc_conn_st *c : g_conns) {
            flush(c);
        }
    }
}

std::size_t qmsg_connect_attempts() { return g_attempts.load(); }

std::size_t qmsg_buffers_outstanding() {
    std::lock_guard lock(g_mu);
    return g_buffers.size();
}

std::size_t qmsg_size_mismatches() {
    std::lock_guard lock(g_mu);
    return g_mismatches;
}

void qmsg_inject(ipc_conn_st *conn, std::uint32_t type, std::uint32_t status, const void *data,
                 std::size_t len) {
    {
        std::lock_guard lock(g_mu);
        if (g_conns.count(conn) == 0) {
            return;
        }
    }
    // Runs the callback at once in the calling thread, past the event queue and without g_mu; even
    // a CLOSE type injected here destroys nothing.
    ipc_notify_info_st e = event_of(conn, type, status);
    e.data = const_cast<void *>(data);
    e.length = static_cast<std::uint32_t>(len);
    conn->notify(conn, 0, &e, conn->ctx);
}

}  // namespace plat::testing
