// Message channels over Unix SOCK_SEQPACKET sockets: one message per request and per reply, so
// lengths arrive as sent.
//
// Each message starts with the channel's head (msg_frame_head_st). A client's request carries a
// fresh id (one counter for the process, so no two requests share one) and whether its sender
// waits for a reply; the server's side of the connection keeps the id of the one request that
// awaits its reply, and msg_reply answers it once with that id, refusing (ESRCH) when none
// waits. The client sends one request at a time on a connection and takes only the reply that
// echoes its id: anything else on the socket (a second answer, an answer to a request whose
// sender stopped waiting, a message nobody asked for, bytes without the head) is dropped and
// leaves the caller's buffer as it was. So a reply can only ever reach the request it answers,
// whatever the server, or a peer writing the socket itself, sends.
#include "plat/msg.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/path.h"

namespace {

static_assert(sizeof(msg_frame_head_st) == 16);

constexpr int kPartsMax = 1024;

// What the process keeps for one connection descriptor. Records live as long as the process
// (a descriptor number comes back for a later connection), so a reference stays valid.
struct ConnState {
    std::mutex sending;                      // client side: one request in flight
    std::atomic<std::uint64_t> awaiting{0};  // server side: the id of the request awaiting its reply
};

std::mutex g_conns_mutex;
std::unordered_map<int, std::unique_ptr<ConnState>> g_conns;
std::atomic<std::uint64_t> g_next_id{1};

ConnState &state_of(int conn) {
    std::lock_guard lock(g_conns_mutex);
    std::unique_ptr<ConnState> &s = g_conns[conn];
    if (s == nullptr) {
        s = std::make_unique<ConnState>();
    }
    return *s;
}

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
// back when the message turns out not to be the reply, so nothing else reaches the caller.
int receive_reply(int conn, std::uint64_t id, const msg_iov_st *parts, int count) {
    iovec iov[kPartsMax + 1];
    msg_frame_head_st head{};
    iov[0] = {&head, sizeof head};
    std::size_t room = 0;
    for (int i = 0; i < count; ++i) {
        iov[i + 1] = {parts[i].base, parts[i].len};
        room += parts[i].len;
    }
    thread_local std::vector<std::uint8_t> kept;
    bool saved = false;
    for (;;) {
        if (!saved && room != 0) {
            kept.resize(room);
            std::size_t at = 0;
            for (int i = 0; i < count; ++i) {
                if (parts[i].len != 0) {
                    std::memcpy(kept.data() + at, parts[i].base, parts[i].len);
                    at += parts[i].len;
                }
            }
            saved = true;
        }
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
        std::size_t at = 0;
        for (int i = 0; i < count && at < got; ++i) {
            const std::size_t k = parts[i].len < got - at ? parts[i].len : got - at;
            if (k != 0) {
                std::memcpy(parts[i].base, kept.data() + at, k);
            }
            at += k;
        }
    }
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
    std::lock_guard one_at_a_time(state_of(conn).sending);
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
    unlink(a.sun_path);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    *listener = fd;
    return 0;
}

int msg_chan_destroy(int listener, const char *path) {
    sockaddr_un a{};
    if (socket_address(path, &a)) {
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
    // A new connection on a descriptor number used before: nothing of the old one awaits a reply.
    state_of(fd).awaiting.store(0);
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
    const std::uint64_t id = state_of(conn).awaiting.exchange(0);
    if (id == 0) {
        errno = ESRCH;
        return -1;
    }
    const msg_frame_head_st head{MSG_FRAME_REPLY, 0, id};
    iovec iov[2] = {{const_cast<msg_frame_head_st *>(&head), sizeof head}, {const_cast<void *>(reply), len}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = len != 0 ? 2 : 1;
    return retry_sendmsg(conn, &m) < 0 ? -1 : 0;
}

}  // extern "C"
