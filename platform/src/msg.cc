// Message channels over Unix SOCK_SEQPACKET sockets: one message per request and per reply, so
// lengths arrive as sent.
//
// Each message starts with the channel's head (msg_frame_head_st). A client's request carries a
// fresh id (one counter for the process, started from the process id, so no two requests of the
// process share one and a forked child's never repeat its parent's) and whether its sender
// waits for a reply; the server's side of the connection keeps the id of the one request that
// awaits its reply, and msg_reply answers it once with that id, refusing (ESRCH) when none
// waits. The client sends one request at a time on a connection and takes only the reply that
// echoes its id: anything else on the socket (a second answer, an answer to a request whose
// sender stopped waiting, a message nobody asked for, bytes without the head) is dropped and
// leaves the caller's buffer as it was. So a reply can only ever reach the request it answers,
// whatever the server, or a peer writing the socket itself, sends.
//
// A connection belongs to the process that made it: a forked child that sends on one it
// inherited is refused at once (ENOTCONN) and connects on its own; it never waits on its
// parent's replies nor on a lock a parent's thread held at the fork.
//
// A server's name is its own: msg_chan_create puts its socket at the path only when nothing is
// there or what is there answers no connection (left by a server that died), and
// msg_chan_destroy removes the path only while it still names the socket that server bound.
#include "plat/msg.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/path.h"

namespace {

static_assert(sizeof(msg_frame_head_st) == 16);

constexpr int kPartsMax = 1024;

// What the process keeps for one connection descriptor. Records live as long as the process
// (a descriptor number comes back for a later connection), so a reference stays valid; a forked
// child starts with fresh ones (below).
struct ConnState {
    std::mutex sending;                      // client side: one request in flight
    std::atomic<std::uint64_t> awaiting{0};  // server side: the id of the request awaiting its reply
    std::atomic<pid_t> owner{0};             // the process that made the connection
};

// The process id, read again by a forked child.
std::atomic<pid_t> g_pid{getpid()};

// Request ids: the process id in the high bits, a count below, never 0.
std::uint64_t first_id(pid_t pid) { return (static_cast<std::uint64_t>(pid) << 40) + 1; }
std::atomic<std::uint64_t> g_next_id{first_id(getpid())};

// Descriptors below kTable find their record without a lock; larger ones in a locked map.
constexpr int kTable = 1 << 16;
std::atomic<ConnState *> g_table[kTable];
std::atomic<int> g_table_top{0};  // one past the largest descriptor with a record
std::mutex g_conns_mutex;
std::unordered_map<int, ConnState *> g_conns;

ConnState &state_of(int conn) {
    if (conn >= 0 && conn < kTable) {
        ConnState *s = g_table[conn].load(std::memory_order_acquire);
        if (s != nullptr) {
            return *s;
        }
        auto *fresh = new ConnState;
        fresh->owner.store(g_pid.load(std::memory_order_relaxed), std::memory_order_relaxed);
        if (!g_table[conn].compare_exchange_strong(s, fresh, std::memory_order_acq_rel)) {
            delete fresh;
            return *s;
        }
        int top = g_table_top.load(std::memory_order_relaxed);
        while (top <= conn && !g_table_top.compare_exchange_weak(top, conn + 1)) {
        }
        return *fresh;
    }
    std::lock_guard lock(g_conns_mutex);
    ConnState *&s = g_conns[conn];
    if (s == nullptr) {
        s = new ConnState;
        s->owner.store(g_pid.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return *s;
}

// A new connection on a descriptor: made by this process, nothing of an old one awaits a reply.
void start_connection(int conn) {
    ConnState &s = state_of(conn);
    s.owner.store(g_pid.load(std::memory_order_relaxed), std::memory_order_relaxed);
    s.awaiting.store(0);
}

// A forked child: only the forking thread lives on, so the records are replaced by fresh ones
// (no lock a parent's thread held, no request awaiting a reply), each still naming the process
// that made its connection; ids start from the child's own process id.
ConnState *fresh_copy(ConnState *old) {
    auto *s = new ConnState;
    s->owner.store(old->owner.load(std::memory_order_relaxed), std::memory_order_relaxed);
    delete old;
    return s;
}

void after_fork_in_child() {
    const pid_t pid = getpid();
    g_pid.store(pid, std::memory_order_relaxed);
    g_next_id.store(first_id(pid), std::memory_order_relaxed);
    const int top = g_table_top.load(std::memory_order_relaxed);
    for (int fd = 0; fd < top; ++fd) {
        if (ConnState *old = g_table[fd].load(std::memory_order_relaxed); old != nullptr) {
            g_table[fd].store(fresh_copy(old), std::memory_order_relaxed);
        }
    }
    for (auto &[fd, s] : g_conns) {
        s = fresh_copy(s);
    }
    g_conns_mutex.unlock();
}

// The map's lock is held only for a lookup: taken across the fork so that the child finds it free.
[[maybe_unused]] const int g_msg_atfork = pthread_atfork([] { g_conns_mutex.lock(); },
                                                         [] { g_conns_mutex.unlock(); },
                                                         after_fork_in_child);

bool socket_address(const char *path, sockaddr_un *a) {
    char mapped[PATH_MAX];
    if (path == nullptr || plat_map_path(path, mapped, sizeof mapped) == nullptr ||
        std::strlen(mapped) >= sizeof a->sun_path) {
        return false;
    }
    *a = sockaddr_un{};
    a->sun_family = AF_UNIX;
    std::strcpy(a->sun_path, mapped);
    return true;
}

// Creates the directories above the socket's file.
void make_parents(const char *file) {
    std::string p(file);
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i] == '/') {
            mkdir(p.substr(0, i).c_str(), 0755);
        }
    }
}

ssize_t retry_recvmsg(int conn, msghdr *m, int flags) {
    ssize_t n;
    do {
        n = recvmsg(conn, m, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t retry_sendmsg(int conn, const msghdr *m) {
    ssize_t n;
    do {
        n = sendmsg(conn, m, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

// A read of no bytes is either an empty message or the end of the connection: only a hang-up
// tells them apart.
bool hung_up(int conn) {
    pollfd p{conn, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
}

// Waits for the reply that echoes `id` and scatters its bytes into the parts: their length
// (cut to the room), or -1 (ECONNRESET when the server went away). Each message is read straight
// into the head and the parts (one system call); the parts' bytes are kept aside first and put
// back when the message turns out not to be the reply, so nothing else stays in the parts.
int receive_reply(int conn, std::uint64_t id, const msg_iov_st *parts, int count) {
    iovec iov[kPartsMax + 1];
    msg_frame_head_st head{};
    iov[0] = {&head, sizeof head};
    std::size_t room = 0;
    for (int i = 0; i < count; ++i) {
        iov[i + 1] = {parts[i].base, parts[i].len};
        room += parts[i].len;
    }
    // Small buffers are kept on the stack, larger ones in a buffer of the thread's.
    constexpr std::size_t kOnStack = 512;
    unsigned char small[kOnStack];
    unsigned char *kept = small;
    if (room > kOnStack) {
        thread_local std::vector<unsigned char> large;
        if (large.size() < room) {
            large.resize(room);
        }
        kept = large.data();
    }
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (parts[i].len != 0) {
            std::memcpy(kept + at, parts[i].base, parts[i].len);
            at += parts[i].len;
        }
    }
    for (;;) {
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = static_cast<std::size_t>(count) + 1;
        const ssize_t n = retry_recvmsg(conn, &m, MSG_TRUNC);
        if (n < 0) {
            return -1;
        }
        if (n == 0 && hung_up(conn)) {
            errno = ECONNRESET;
            return -1;
        }
        const std::size_t body =
            static_cast<std::size_t>(n) > sizeof head ? static_cast<std::size_t>(n) - sizeof head : 0;
        const std::size_t got = body < room ? body : room;
        if (static_cast<std::size_t>(n) >= sizeof head && head.magic == MSG_FRAME_REPLY && head.id == id) {
            return static_cast<int>(got);
        }
        // Not ours: dropped, and what it wrote is undone.
        at = 0;
        for (int i = 0; i < count && at < got; ++i) {
            const std::size_t k = parts[i].len < got - at ? parts[i].len : got - at;
            if (k != 0) {
                std::memcpy(parts[i].base, kept + at, k);
            }
            at += k;
        }
    }
}

// The identity of the socket file a server bound, kept per listener: its name is removed only
// while it still names that file.
struct Bound {
    dev_t dev;
    ino_t ino;
};
std::mutex g_bound_mutex;
std::unordered_map<int, Bound> g_bound;

bool same_file(const char *path, const Bound &b) {
    struct stat st{};
    return lstat(path, &st) == 0 && st.st_dev == b.dev && st.st_ino == b.ino;
}

// Whether a server answers at the path (a connection is taken at once, or its queue is full).
bool answers(const sockaddr_un &a) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return true;  // cannot tell: taken as live
    }
    const bool live = connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 ||
                      errno == EAGAIN || errno == EINPROGRESS;
    close(fd);
    return live;
}

// Puts the listening socket bound at `temp` at the path: at once when the path is free; in
// place of a socket that no server answers any more; never in place of anything else.
bool take_name(const char *temp, const char *path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (link(temp, path) == 0) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
        struct stat before{};
        if (lstat(path, &before) != 0) {
            continue;  // gone meanwhile
        }
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path);
        if (!S_ISSOCK(before.st_mode) || answers(a)) {
            errno = EADDRINUSE;
            return false;
        }
        // Left by a server that died: removed only while the path still names that file.
        if (same_file(path, Bound{before.st_dev, before.st_ino})) {
            unlink(path);
        }
    }
    errno = EADDRINUSE;
    return false;
}

}  // namespace

extern "C" {

int msg_chan_connect(const char *path, uint32_t, int, int *conn) {
    sockaddr_un a{};
    if (conn == nullptr || !socket_address(path, &a)) {
        errno = EINVAL;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    start_connection(fd);
    *conn = fd;
    return 0;
}

int msg_get_conn_connid(int conn, int *connid) {
    if (conn <= 0 || connid == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *connid = conn;
    return 0;
}

int msg_chan_disconnect(int conn) {
    if (conn <= 0) {
        errno = EBADF;
        return -1;
    }
    return close(conn);
}

int msg_send(int conn, const void *request, size_t request_len, void *reply, size_t reply_len) {
    const msg_iov_st req{const_cast<void *>(request), request_len};
    const msg_iov_st rep{reply, reply_len};
    return msg_sendv(conn, &req, 1, &rep, reply != nullptr || reply_len != 0 ? 1 : 0);
}

int msg_sendv(int conn, const msg_iov_st *request, int request_parts, const msg_iov_st *reply,
              int reply_parts) {
    if (conn <= 0 || request_parts <= 0 || request_parts > kPartsMax || reply_parts < 0 ||
        reply_parts > kPartsMax) {
        errno = EINVAL;
        return -1;
    }
    ConnState &state = state_of(conn);
    if (state.owner.load(std::memory_order_relaxed) != g_pid.load(std::memory_order_relaxed)) {
        errno = ENOTCONN;  // inherited across fork: the replies on it are the parent's
        return -1;
    }
    const bool wants_reply = reply_parts > 0;
    const msg_frame_head_st head{MSG_FRAME_REQUEST, wants_reply ? MSG_FRAME_WANTS_REPLY : 0u,
                                 g_next_id.fetch_add(1, std::memory_order_relaxed)};
    iovec iov[kPartsMax + 1];
    iov[0] = {const_cast<msg_frame_head_st *>(&head), sizeof head};
    for (int i = 0; i < request_parts; ++i) {
        iov[i + 1] = {request[i].base, request[i].len};
    }
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<std::size_t>(request_parts) + 1;
    // The request and the wait for its reply are one step on the connection: a reply on the
    // socket is always for the one request in flight or for none.
    std::lock_guard one_at_a_time(state.sending);
    if (retry_sendmsg(conn, &m) < 0) {
        return -1;
    }
    return wants_reply ? receive_reply(conn, head.id, reply, reply_parts) : 0;
}

int msg_chan_create(const char *path, int *listener) {
    sockaddr_un a{};
    if (listener == nullptr || !socket_address(path, &a)) {
        errno = EINVAL;
        return -1;
    }
    make_parents(a.sun_path);
    // Bound and listening under a name of its own first, so that the path never names a socket
    // that does not answer yet; then linked to the path.
    static std::atomic<unsigned> serial{0};
    sockaddr_un temp = a;
    const char *slash = std::strrchr(a.sun_path, '/');
    const int dir_len = slash != nullptr ? static_cast<int>(slash - a.sun_path) : 1;
    if (std::snprintf(temp.sun_path, sizeof temp.sun_path, "%.*s/.chan.%d.%u", dir_len,
                      slash != nullptr ? a.sun_path : ".", static_cast<int>(getpid()),
                      serial.fetch_add(1)) >= static_cast<int>(sizeof temp.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    unlink(temp.sun_path);  // a name of this process id's, left by a process that died
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    struct stat st{};
    if (bind(fd, reinterpret_cast<const sockaddr *>(&temp), sizeof temp) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    const bool up = listen(fd, 16) == 0 && lstat(temp.sun_path, &st) == 0 && take_name(temp.sun_path, a.sun_path);
    const int e = errno;
    unlink(temp.sun_path);
    if (!up) {
        close(fd);
        errno = e;
        return -1;
    }
    {
        std::lock_guard lock(g_bound_mutex);
        g_bound[fd] = Bound{st.st_dev, st.st_ino};
    }
    *listener = fd;
    return 0;
}

int msg_chan_destroy(int listener, const char *path) {
    Bound own{};
    bool bound = false;
    {
        std::lock_guard lock(g_bound_mutex);
        if (auto it = g_bound.find(listener); it != g_bound.end()) {
            own = it->second;
            bound = true;
            g_bound.erase(it);
        }
    }
    sockaddr_un a{};
    if (bound && socket_address(path, &a) && same_file(a.sun_path, own)) {
        unlink(a.sun_path);
    }
    return listener > 0 ? close(listener) : 0;
}

int msg_chan_accept(int listener, int *conn, pid_t *peer_pid) {
    if (conn == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    if (peer_pid != nullptr) {
        ucred cred{};
        socklen_t len = sizeof cred;
        *peer_pid = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : -1;
    }
    start_connection(fd);
    *conn = fd;
    return 0;
}

int msg_receive(int conn, void *buf, size_t len) {
    msg_frame_head_st head{};
    iovec iov[2] = {{&head, sizeof head}, {buf, len}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    const ssize_t n = retry_recvmsg(conn, &m, MSG_TRUNC);
    if (n < 0) {
        return -1;
    }
    ConnState &s = state_of(conn);
    // A new message ends the wait of whatever was received before.
    s.awaiting.store(0);
    if (n == 0 && hung_up(conn)) {
        return 0;
    }
    if (static_cast<std::size_t>(n) < sizeof head || head.magic != MSG_FRAME_REQUEST || head.id == 0) {
        errno = EBADMSG;
        return -1;
    }
    if ((head.flags & MSG_FRAME_WANTS_REPLY) != 0) {
        s.awaiting.store(head.id);
    }
    const std::size_t got = static_cast<std::size_t>(n) - sizeof head;
    return static_cast<int>(got < len ? got : len);
}

int msg_reply(int conn, const void *reply, size_t len) {
    if (conn <= 0) {
        errno = EBADF;
        return -1;
    }
    ConnState &s = state_of(conn);
    const std::uint64_t id = s.awaiting.exchange(0);
    if (id == 0) {
        errno = ESRCH;
        return -1;
    }
    const msg_frame_head_st head{MSG_FRAME_REPLY, 0, id};
    iovec iov[2] = {{const_cast<msg_frame_head_st *>(&head), sizeof head}, {const_cast<void *>(reply), len}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = len != 0 ? 2 : 1;
    if (retry_sendmsg(conn, &m) < 0) {
        // Not sent (too large for the socket, say): the request still awaits its reply, unless
        // the next message has been received meanwhile.
        const int e = errno;
        std::uint64_t none = 0;
        s.awaiting.compare_exchange_strong(none, id);
        errno = e;
        return -1;
    }
    return 0;
}

}  // extern "C"
