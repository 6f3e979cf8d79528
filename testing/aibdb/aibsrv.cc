/*
 * Runs a scripted server in a forked child and drives it from the parent over two pipes, both
 * carrying a FrameHead followed by bytes. The child builds the window, listens on the channel and
 * reports its start in a hello frame. For each request it writes a record to one pipe, reads a
 * script frame from the other and replies as told. A request other than a pulse blocks the child
 * until its script arrives, so answer() has to be called before the client call that waits for the
 * reply. request() then reads the records in the order they came in.
 */
#include "aibdb/aibsrv.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "aib_server.h"
#include "plat/msg.h"
#include "plat/nodeinfo.h"
#include "plat/testing_shm.h"
#include "test_tmp.h"

namespace aib::testing {

namespace {

constexpr std::uint32_t kReady = 0x52454459;
// Size of the receive buffer. A record of that size takes 70012 bytes with its 12-byte head, more
// than the 65536 a Linux pipe holds by default, hence the enlarged record pipe in the constructor.
constexpr std::size_t kRequestMax = 70000;

// Head of the frames on both pipes. `pid` changes meaning with the direction: the requester in a
// record, the server's pid or an error code in the hello, the answer's length in a script.
struct FrameHead {
    std::uint32_t kind;
    std::int32_t pid;
    std::uint32_t len;
};

bool write_all(int fd, const void *p, std::size_t n) {
    const auto *b = static_cast<const std::uint8_t *>(p);
    while (n > 0) {
        const ssize_t w = write(fd, b, n);
        if (w <= 0) {
            return false;
        }
        b += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The timeout covers each wait for more data, not the whole read, and a negative one blocks
// without polling. End of file counts as failure.
bool read_all(int fd, void *p, std::size_t n, int timeout_ms = -1) {
    auto *b = static_cast<std::uint8_t *>(p);
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (timeout_ms >= 0 && poll(&pfd, 1, timeout_ms) <= 0) {
            return false;
        }
        const ssize_t r = read(fd, b, n);
        if (r <= 0) {
            return false;
        }
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool write_frame(int fd, std::uint32_t kind, pid_t pid, const void *bytes, std::size_t len) {
    const FrameHead h{kind, pid, static_cast<std::uint32_t>(len)};
    return write_all(fd, &h, sizeof h) && write_all(fd, bytes, len);
}

bool read_frame(int fd, FrameHead *h, std::vector<std::uint8_t> *bytes, int timeout_ms = -1) {
    if (!read_all(fd, h, sizeof *h, timeout_ms)) {
        return false;
    }
    bytes->resize(h->len);
    return read_all(fd, bytes->data(), h->len, timeout_ms);
}

std::string channel_path() {
    char node[32] = {};
    platform_get_node_name(node, sizeof node);
    return std::string("/dev/chan/aib.d/") + node;
}

// Writes a reply message on the socket itself: the channel's head (`framed`) with `id`, then
// the bytes.
void send_raw(int conn, bool framed, std::uint64_t id, const std::vector<std::uint8_t> &bytes) {
    // Head and bytes are gathered in one buffer so that a single send carries them as one message.
    std::vector<std::uint8_t> m;
    if (framed) {
        const msg_frame_head_st head{MSG_FRAME_REPLY, 0, id};
        m.assign(reinterpret_cast<const std::uint8_t *>(&head),
                 reinterpret_cast<const std::uint8_t *>(&head) + sizeof head);
    }
    m.insert(m.end(), bytes.begin(), bytes.end());
    send(conn, m.data(), m.size(), MSG_NOSIGNAL);
}

// An extra message waiting to go out (a late one waits for the next request).
struct Pending {
    AibServer::Extra::How how = AibServer::Extra::kNone;
    std::uint64_t id = 0;  // of the answered request
    std::vector<std::uint8_t> bytes;
};

void send_extra(int conn, const Pending &p) {
    switch (p.how) {
        case AibServer::Extra::kNone:
            break;
        // Both go out by the same call and differ only in their bytes: serve() fills in the answer
        // for kCopy, while kUnasked keeps those from the script.
        case AibServer::Extra::kCopy:
        case AibServer::Extra::kUnasked:
            msg_reply(conn, p.bytes.data(), p.bytes.size());
            break;
        case AibServer::Extra::kRawCopy:
            send_raw(conn, true, p.id, p.bytes);
            break;
        case AibServer::Extra::kRawOtherId:
            // Request 7, for example, gets an extra reply with id 65543.
            send_raw(conn, true, p.id + 0x10000, p.bytes);
            break;
        case AibServer::Extra::kRawUnframed:
            send_raw(conn, false, 0, p.bytes);
            break;
    }
}

// Creates the entry a create request asks for and gives the requester its first reference.
std::vector<std::uint8_t> create_entry(AibDb &db, const std::vector<std::uint8_t> &req, pid_t peer,
                                       const std::vector<std::uint8_t> &process) {
    const std::string name(process.begin(), process.end());
    aib_create_msg_st m{};
    // A short request leaves the remaining fields zero, and a long one is cut at the struct's
    // size.
    std::memcpy(&m, req.data(), std::min(req.size(), sizeof m));
    aib_l3addr_st key{};
    std::memcpy(key.addr, m.addr, sizeof key.addr);
    key.length = m.addr_len;
    aib_entry_st *e = db.entry(db.table(m.table_type), m.ifh, key, static_cast<std::uint8_t>(m.proto),
                               m.flags, {.adj_id = ADJ_CLIENT_ID});
    aib_create_reply_st reply{};
    if (e == nullptr) {
        reply.status = 12;
    } else {
        reply.entry = reinterpret_cast<std::uintptr_t>(e);
        reply.status = adjclient_adj_lock_on_create_adj(e, static_cast<std::uint32_t>(peer) + 1000000u, peer,
                                                        name.c_str());
    }
    return bytes_of(reply);
}

[[noreturn]] void serve(int ctl, int rec, const AibServer::Setup &setup) {
    // Writing to a pipe or socket whose other end is gone then returns an error instead of ending
    // the server.
    signal(SIGPIPE, SIG_IGN);
    AibDb db;
    std::vector<aib_entry_st *> entries;
    if (db.status() == 0 && setup) {
        setup(db, entries);
    }
    int listener = -1;
    const std::string path = channel_path();
    const bool up = db.status() == 0 && msg_chan_create(path.c_str(), &listener) == 0;
    // The hello's payload is the prefix, a zero byte and the raw entry pointers: a 10-character
    // prefix and two entries make 27 bytes with 8-byte pointers.
    std::string hello = std::getenv("PLAT_SHM_PREFIX");
    hello.push_back('\0');
    for (aib_entry_st *e : entries) {
        hello.append(reinterpret_cast<const char *>(&e), sizeof e);
    }
    // A failed start tells why: the window's status, or the channel's errno.
    const std::int32_t why = up                 ? getpid()
                             : db.status() != 0 ? static_cast<std::int32_t>(db.status())
                                                : errno;
    write_frame(rec, up ? kReady : 0, why, hello.data(), hello.size());
    if (!up) {
        _exit(1);
    }
    int conn = -1;
    pid_t peer = -1;
    std::vector<std::uint8_t> buf(kRequestMax);
    Pending late;
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {conn, POLLIN, 0}};
        if (poll(fds, conn >= 0 ? 2 : 1, -1) < 0) {
            continue;
        }
        // One client is served at a time: a new connection replaces the old one, and a late extra
        // meant for the old one is dropped.
        if ((fds[0].revents & POLLIN) != 0) {
            if (conn >= 0) {
                close(conn);
            }
            msg_chan_accept(listener, &conn, &peer);
            late = {};
            continue;
        }
        // Any event on the connection goes on from here, a hang-up included; msg_receive returning
        // 0 or less then closes it.
        if (conn < 0 || fds[1].revents == 0) {
            continue;
        }
        // The next request has arrived: a late extra goes out first.
        send_extra(conn, late);
        late = {};
        // Peeked before msg_receive takes the message, because a raw copy needs the request's id.
        // If nothing can be read, the id stays 0.
        msg_frame_head_st head{};
        recv(conn, &head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        const int n = msg_receive(conn, buf.data(), buf.size());
        if (n <= 0) {
            close(conn);
            conn = -1;
            continue;
        }
        write_frame(rec, 0, peer, buf.data(), static_cast<std::size_t>(n));
        aib_server_msg_hdr_st hdr{};
        std::memcpy(&hdr, buf.data(), std::min<std::size_t>(n, sizeof hdr));
        // A pulse is recorded but uses up no script; otherwise each later answer would go to the
        // wrong request.
        if (hdr.type == AIB_MSG_PULSE) {
            continue;
        }
        FrameHead h{};
        std::vector<std::uint8_t> script;
        if (!read_frame(ctl, &h, &script)) {
            _exit(0);
        }
        // The script frame: the kind in the low byte, the extra's kind and lateness above it;
        // the answer's bytes, then the extra's (`pid` holds the answer's length).
        const auto kind = static_cast<AibServer::Kind>(h.kind & 0xFF);
        // With 10 script bytes and h.pid 4, bytes 0 to 3 are the answer and 4 to 9 the extra. The
        // limit keeps the split inside the script.
        const std::size_t split = std::min<std::size_t>(static_cast<std::uint32_t>(h.pid), script.size());
        std::vector<std::uint8_t> answer(script.begin(), script.begin() + split);
        Pending extra{static_cast<AibServer::Extra::How>((h.kind >> 8) & 0xFF),
                      head.id,
                      {script.begin() + split, script.end()}};
        switch (kind) {
            case AibServer::Kind::kBytes:
                break;
            case AibServer::Kind::kEcho: {
                std::uint32_t status = 0;
                // The field ends at byte 28, so a shorter request copies nothing and is answered
                // with status 0.
                std::memcpy(&status, buf.data() + 24, n >= 28 ? sizeof status : 0);
                answer = status_reply(status);
                break;
            }
            case AibServer::Kind::kCreate:
                // For this kind the script's bytes are the process name; the reply built from them
                // takes their place.
                answer = create_entry(db, {buf.begin(), buf.begin() + n}, peer, answer);
                break;
            case AibServer::Kind::kDie:
                _exit(3);
            case AibServer::Kind::kHangUp:
                close(conn);
                conn = -1;
                // Continues the outer loop, so neither a reply nor an extra is sent, and the
                // server goes on to accept a new connection.
                continue;
        }
        msg_reply(conn, answer.data(), answer.size());
        // Filled in only now, since kEcho and kCreate have just worked out their answer.
        if (extra.how == AibServer::Extra::kCopy || extra.how == AibServer::Extra::kRawCopy) {
            extra.bytes = answer;
        }
        if (((h.kind >> 16) & 1) != 0) {
            late = extra;
        } else {
            send_extra(conn, extra);
        }
    }
}

}  // namespace

std::uint32_t AibServer::Request::type() const {
    aib_server_msg_hdr_st h{};
    std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
    // The empty request that request() returns on a timeout gives 0xFFFFFFFF here too.
    return bytes.size() >= sizeof h ? h.type : 0xFFFFFFFFu;
}

AibServer::AibServer(const Setup &setup) {
    root_ = fwd::testing::make_temp_dir("aibsrv_");
    if (root_.empty()) {
        return;
    }
    setenv("PLAT_ROOT", root_.c_str(), 1);
    int to_server[2];
    int from_server[2];
    if (pipe(to_server) != 0 || pipe(from_server) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(to_server[1]);
        close(from_server[0]);
        serve(to_server[0], from_server[1], setup);
    }
    // With the child's ends closed here, a child that dies early ends the hello read at once
    // instead of after the full 10 seconds.
    close(to_server[0]);
    close(from_server[1]);
    // Room for a whole request of the largest size: the server records it before it replies,
    // and the test reads the record only after the reply.
    fcntl(from_server[0], F_SETPIPE_SZ, 1 << 20);
    ctl_ = to_server[1];
    rec_ = from_server[0];
    FrameHead h{};
    std::vector<std::uint8_t> hello;
    if (pid_ < 0 || !read_frame(rec_, &h, &hello, 10000) || h.kind != kReady) {
        // If no frame came, h is still zero and so is status(); ok() is what tells whether the
        // server started.
        status_ = static_cast<std::uint32_t>(h.pid);
        return;
    }
    const auto *nul = static_cast<const std::uint8_t *>(std::memchr(hello.data(), 0, hello.size()));
    prefix_.assign(reinterpret_cast<const char *>(hello.data()), reinterpret_cast<const char *>(nul));
    // The pointers follow a string of any length and may be unaligned, so they are copied out with
    // memcpy.
    for (const std::uint8_t *p = nul + 1; p + sizeof(void *) <= hello.data() + hello.size();
         p += sizeof(void *)) {
        aib_entry_st *e = nullptr;
        std::memcpy(&e, p, sizeof e);
        entries_.push_back(e);
    }
    setenv("PLAT_SHM_PREFIX", prefix_.c_str(), 1);
    ok_ = true;
}

// The server ends by a signal or _exit, which run no AibDb destructor, so the window's objects are
// removed here, after the process is gone.
AibServer::~AibServer() {
    kill();
    if (ctl_ >= 0) {
        close(ctl_);
    }
    if (rec_ >= 0) {
        close(rec_);
    }
    if (!prefix_.empty()) {
        plat::testing::shm_remove_prefix(prefix_.c_str());
    }
    if (!root_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

void AibServer::use() const {
    setenv("PLAT_ROOT", root_.c_str(), 1);
    setenv("PLAT_SHM_PREFIX", prefix_.c_str(), 1);
}

void AibServer::answer(Kind kind, const std::vector<std::uint8_t> &bytes) { answer(kind, bytes, Extra{}); }

void AibServer::answer(Kind kind, const std::vector<std::uint8_t> &bytes, const Extra &extra) {
    std::vector<std::uint8_t> script = bytes;
    script.insert(script.end(), extra.bytes.begin(), extra.bytes.end());
    // kEcho with a late kCopy gives 5 + 0x100 + 0x10000 = 0x10105, which serve() takes apart with
    // the same shifts.
    const std::uint32_t code = static_cast<std::uint32_t>(kind) |
                               (static_cast<std::uint32_t>(extra.how) << 8) | (extra.late ? 1u << 16 : 0u);
    write_frame(ctl_, code, static_cast<pid_t>(bytes.size()), script.data(), script.size());
}

AibServer::Request AibServer::request() {
    FrameHead h{};
    Request r;
    if (read_frame(rec_, &h, &r.bytes, 5000)) {
        r.peer = h.pid;
    } else {
        r.bytes.clear();
    }
    return r;
}

void AibServer::kill() {
    // The test also makes a second call harmless, such as the destructor's after an explicit
    // kill(): with pid_ at -1, the system call would signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::vector<std::uint8_t> status_reply(std::uint32_t status) { return bytes_of(status); }

}  // namespace aib::testing
