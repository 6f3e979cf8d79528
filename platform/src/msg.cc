// Message channels over Unix SOCK_SEQPACKET sockets: one message per request and per reply, so
// lengths arrive as sent.
#include "plat/msg.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "plat/path.h"

namespace {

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

int receive_reply(int conn, const msg_iov_st *parts, int count) {
    if (count == 0) {
        return 0;
    }
    iovec iov[64];
    if (count < 0 || count > 64) {
        errno = EINVAL;
        return -1;
    }
    std::size_t room = 0;
    for (int i = 0; i < count; ++i) {
        iov[i] = {parts[i].base, parts[i].len};
        room += parts[i].len;
    }
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n;
    do {
        n = recvmsg(conn, &m, MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        errno = ECONNRESET;
        return -1;
    }
    if (n < 0) {
        return -1;
    }
    return static_cast<int>(static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room);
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
    if (conn <= 0 || request_parts <= 0 || request_parts > 1024) {
        errno = EINVAL;
        return -1;
    }
    iovec iov[1024];
    for (int i = 0; i < request_parts; ++i) {
        iov[i] = {request[i].base, request[i].len};
    }
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<std::size_t>(request_parts);
    ssize_t n;
    do {
        n = sendmsg(conn, &m, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return -1;
    }
    return receive_reply(conn, reply, reply_parts);
}

int msg_receive_waiting(int conn, void *buf, size_t len) {
    if (conn <= 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t n;
    do {
        n = recv(conn, buf, len, MSG_DONTWAIT | MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        // Either an empty message or the end of the connection: only a hang-up tells them apart.
        pollfd p{conn, POLLRDHUP, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) != 0) {
            errno = ECONNRESET;
            return -1;
        }
    }
    return n < 0 ? -1 : static_cast<int>(n);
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
    *conn = fd;
    return 0;
}

int msg_receive(int conn, void *buf, size_t len) {
    ssize_t n;
    do {
        n = recv(conn, buf, len, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int msg_reply(int conn, const void *reply, size_t len) {
    ssize_t n;
    do {
        n = send(conn, reply, len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : 0;
}

}  // extern "C"
