// Message channels: connect under PLAT_ROOT, requests and replies keep their lengths, gathered
// parts, the peer's pid, a server that goes away; each request gets its own reply, whatever
// else a server sends.
#include "plat/msg.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_tmp.h"

namespace {

class MsgChannel : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fwd::testing::make_temp_dir("msgchan_");
        ASSERT_NE(root_, "");
        setenv("PLAT_ROOT", root_.c_str(), 1);
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        unsetenv("PLAT_ROOT");
        std::filesystem::remove_all(root_);
    }
    std::string root_;
};

TEST_F(MsgChannel, RequestsRepliesAndThePeer) {
    int listener = -1;
    ASSERT_EQ(msg_chan_create("/dev/chan/test.d/n0", &listener), 0);
    EXPECT_TRUE(std::filesystem::exists(root_ + "/dev/chan/test.d/n0"));
    pid_t peer = 0;
    std::thread server([&] {
        int conn = -1;
        ASSERT_EQ(msg_chan_accept(listener, &conn, &peer), 0);
        char buf[64];
        int n = msg_receive(conn, buf, sizeof buf);
        EXPECT_EQ(n, 5);
        EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);
        EXPECT_EQ(msg_reply(conn, "0123456789", 10), 0);
        n = msg_receive(conn, buf, sizeof buf);  // gathered: one message
        EXPECT_EQ(n, 6);
        EXPECT_EQ(std::memcmp(buf, "abcdef", 6), 0);
        EXPECT_EQ(msg_reply(conn, "xyz", 3), 0);
        EXPECT_EQ(msg_receive(conn, buf, sizeof buf), 4);
        close(conn);  // goes away without replying
    });
    int conn = 0;
    ASSERT_EQ(msg_chan_connect("/dev/chan/test.d/n0", 0xC02, 0, &conn), 0);
    int id = 0;
    EXPECT_EQ(msg_get_conn_connid(conn, &id), 0);
    EXPECT_EQ(id, conn);
    char reply[4] = {};
    EXPECT_EQ(msg_send(conn, "hello", 5, reply, sizeof reply), 4);  // cut to the buffer
    EXPECT_EQ(std::memcmp(reply, "0123", 4), 0);
    char a[] = "abc", b[] = "def", r1[2] = {}, r2[8] = {};
    const msg_iov_st parts[] = {{a, 3}, {b, 3}};
    const msg_iov_st replies[] = {{r1, 2}, {r2, 8}};
    EXPECT_EQ(msg_sendv(conn, parts, 2, replies, 2), 3);
    EXPECT_EQ(r1[0], 'x');
    EXPECT_EQ(r2[0], 'z');
    errno = 0;
    EXPECT_EQ(msg_send(conn, "last", 4, reply, sizeof reply), -1);
    EXPECT_EQ(errno, ECONNRESET);
    server.join();
    EXPECT_EQ(peer, getpid());
    EXPECT_EQ(msg_chan_disconnect(conn), 0);
    EXPECT_EQ(msg_chan_destroy(listener, "/dev/chan/test.d/n0"), 0);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/dev/chan/test.d/n0"));
}

// A connected client and its server end, without a listening thread.
struct Pair {
    int listener = -1;
    int client = -1;
    int server = -1;
    explicit Pair(const char *path) {
        EXPECT_EQ(msg_chan_create(path, &listener), 0);
        EXPECT_EQ(msg_chan_connect(path, 0, 0, &client), 0);
        EXPECT_EQ(msg_chan_accept(listener, &server, nullptr), 0);
        // Replies taken by the wrong request leave another one waiting, or fill the socket, for
        // ever: the client gives up instead.
        const timeval limit{5, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    ~Pair() {
        close(server);
        msg_chan_disconnect(client);
        close(listener);
    }
};

// The reply call answers a request the server received and that waits for its reply, once;
// a message that is not a request is not taken as one; an empty reply is a reply.
TEST_F(MsgChannel, AReplyAnswersOneWaitingRequestOnce) {
    Pair p("/dev/chan/test.d/once");
    char buf[8] = {};
    errno = 0;
    EXPECT_EQ(msg_reply(p.server, "x", 1), -1);  // nothing received yet
    EXPECT_EQ(errno, ESRCH);
    std::thread client([&] {
        char reply[8] = {};
        EXPECT_EQ(msg_send(p.client, "ask", 3, reply, sizeof reply), 2);
        EXPECT_EQ(std::memcmp(reply, "ok", 2), 0);
        EXPECT_EQ(msg_send(p.client, "tell", 4, nullptr, 0), 0);  // wants no reply
        EXPECT_EQ(msg_send(p.client, "empty", 5, reply, sizeof reply), 0);
    });
    EXPECT_EQ(msg_receive(p.server, buf, sizeof buf), 3);
    EXPECT_EQ(msg_reply(p.server, "ok", 2), 0);
    errno = 0;
    EXPECT_EQ(msg_reply(p.server, "ok", 2), -1);  // answered already
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(msg_receive(p.server, buf, sizeof buf), 4);
    errno = 0;
    EXPECT_EQ(msg_reply(p.server, "no", 2), -1);  // its sender waits for nothing
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(msg_receive(p.server, buf, sizeof buf), 5);
    EXPECT_EQ(msg_reply(p.server, "", 0), 0);
    client.join();
    // Bytes without the channel's framing, from a peer writing the socket itself.
    int raw = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_GE(raw, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/dev/chan/test.d/once", root_.c_str());
    ASSERT_EQ(connect(raw, reinterpret_cast<const sockaddr *>(&a), sizeof a), 0);
    int served = -1;
    ASSERT_EQ(msg_chan_accept(p.listener, &served, nullptr), 0);
    ASSERT_EQ(send(raw, "0123456789abcdefXYZ", 19, 0), 19);
    errno = 0;
    EXPECT_EQ(msg_receive(served, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EBADMSG);
    EXPECT_EQ(msg_reply(served, "x", 1), -1);
    close(raw);
    EXPECT_EQ(msg_receive(served, buf, sizeof buf), 0);  // the client went away
    close(served);
}

// What a server sends besides the answer, in the channel's own calls or on the socket itself,
// at once or once the next request waits for its reply.
enum class Extra { kNone, kCopy, kUnasked, kRawCopy, kRawOtherId, kRawUnframed };

void write_raw(int conn, bool framed, std::uint64_t id, std::uint32_t value) {
    std::uint8_t m[sizeof(msg_frame_head_st) + 4];
    const msg_frame_head_st head{MSG_FRAME_REPLY, 0, id};
    std::memcpy(m, &head, sizeof head);
    std::memcpy(m + sizeof head, &value, 4);
    if (framed) {
        send(conn, m, sizeof m, MSG_NOSIGNAL);
    } else {
        send(conn, &value, 4, MSG_NOSIGNAL);
    }
}

void send_extra(int conn, Extra how, std::uint64_t id, std::uint32_t answer) {
    const std::uint32_t other = answer ^ 0xBAD00000u;
    switch (how) {
        case Extra::kNone:
            break;
        case Extra::kCopy:
            msg_reply(conn, &answer, 4);
            break;
        case Extra::kUnasked:
            msg_reply(conn, &other, 4);
            break;
        case Extra::kRawCopy:
            write_raw(conn, true, id, answer);
            break;
        case Extra::kRawOtherId:
            write_raw(conn, true, id + 0x10000, other);
            break;
        case Extra::kRawUnframed:
            write_raw(conn, false, 0, other);
            break;
    }
}

// A server that echoes every message it receives (also one that wants no reply), with the
// row's extra after every third answer.
void echo_server(int conn, Extra how, bool late) {
    Extra pending = Extra::kNone;
    std::uint64_t pending_id = 0;
    std::uint32_t pending_answer = 0;
    for (int i = 0;; ++i) {
        pollfd pfd{conn, POLLIN, 0};
        poll(&pfd, 1, -1);
        send_extra(conn, pending, pending_id, pending_answer);  // the next request has come
        pending = Extra::kNone;
        msg_frame_head_st head{};
        recv(conn, &head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        std::uint32_t value = 0;
        if (msg_receive(conn, &value, sizeof value) <= 0) {
            return;
        }
        msg_reply(conn, &value, sizeof value);
        const Extra extra = i % 3 == 0 ? how : Extra::kNone;
        if (late) {
            pending = extra;
            pending_id = head.id;
            pending_answer = value;
        } else {
            send_extra(conn, extra, head.id, value);
        }
    }
}

TEST_F(MsgChannel, EveryRequestGetsItsOwnReply) {
    struct Row {
        const char *name;
        Extra how;
        bool late;
        int threads;
        bool pulses;  // every fourth message of a client wants no reply (and is answered)
    };
    const Row rows[] = {
        {"answered twice at once", Extra::kCopy, false, 1, false},
        {"answered twice, the copy late", Extra::kCopy, true, 1, false},
        {"a reply with no request waiting", Extra::kUnasked, true, 1, false},
        {"a reply to a message that wants none", Extra::kNone, false, 1, true},
        {"the answer's message written again", Extra::kRawCopy, true, 1, false},
        {"a reply with an id no request carried", Extra::kRawOtherId, true, 1, false},
        {"bytes without framing", Extra::kRawUnframed, true, 1, false},
        {"four threads on one connection", Extra::kNone, false, 4, false},
        {"four threads, answered twice late", Extra::kCopy, true, 4, true},
        {"four threads, written again at once", Extra::kRawCopy, false, 4, false},
    };
    constexpr int kPerThread = 300;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Pair p("/dev/chan/test.d/own");
        std::thread server(echo_server, p.server, row.how, row.late);
        std::atomic<int> wrong{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < row.threads; ++t) {
            clients.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    const std::uint32_t own =
                        0x10000u * static_cast<std::uint32_t>(t + 1) + static_cast<std::uint32_t>(i);
                    if (row.pulses && i % 4 == 0) {
                        if (msg_send(p.client, &own, sizeof own, nullptr, 0) != 0) {
                            wrong += kPerThread - i;
                            break;
                        }
                        continue;
                    }
                    std::uint32_t reply = 0;
                    const int n = msg_send(p.client, &own, sizeof own, &reply, sizeof reply);
                    if (n < 0) {  // gave up waiting: this one and the rest
                        wrong += kPerThread - i;
                        break;
                    }
                    if (n != 4 || reply != own) {
                        ++wrong;
                    }
                }
            });
        }
        for (std::thread &c : clients) {
            c.join();
        }
        msg_chan_disconnect(p.client);  // also frees a server blocked on replies nobody reads
        p.client = -1;
        server.join();
        EXPECT_EQ(wrong.load(), 0) << "of " << kPerThread * row.threads;
    }
}

TEST_F(MsgChannel, ConnectFailures) {
    int conn = 0;
    errno = 0;
    EXPECT_EQ(msg_chan_connect("/dev/chan/none.d/n0", 0, 0, &conn), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(msg_chan_connect(nullptr, 0, 0, &conn), -1);
    EXPECT_EQ(msg_send(0, "x", 1, nullptr, 0), -1);
    EXPECT_EQ(msg_chan_disconnect(0), -1);
    const std::string long_path = "/dev/chan/" + std::string(200, 'x');
    EXPECT_EQ(msg_chan_connect(long_path.c_str(), 0, 0, &conn), -1);
}


// A server thread that answers every request on every connection with the request's bytes,
// holding its answers while `hold` is set; it stops when `stop` is called.
class EchoServer {
public:
    explicit EchoServer(const char *path) : path_(path) {
        EXPECT_EQ(msg_chan_create(path, &listener_), 0);
        EXPECT_EQ(pipe(wake_), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~EchoServer() { stop(); }
    void stop() {
        if (thread_.joinable()) {
            EXPECT_EQ(write(wake_[1], "x", 1), 1);
            thread_.join();
            msg_chan_destroy(listener_, path_);
            close(wake_[0]);
            close(wake_[1]);
        }
    }
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};  // a request arrived while answers were held

private:
    void run() {
        std::vector<int> conns;
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (int c : conns) {
                fds.push_back({c, POLLIN, 0});
            }
            poll(fds.data(), fds.size(), 20);
            if (fds[0].revents != 0) {
                break;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                int c = -1;
                if (msg_chan_accept(listener_, &c, nullptr) == 0) {
                    conns.push_back(c);
                }
            }
            if (hold) {  // requests stay unread
                held = std::any_of(fds.begin() + 2, fds.end(), [](const pollfd &f) { return f.revents != 0; });
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) {
                    continue;
                }
                char buf[256];
                const int n = msg_receive(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    msg_reply(fds[i].fd, buf, static_cast<std::size_t>(n));
                } else if (n == 0) {
                    close(fds[i].fd);
                    std::erase(conns, fds[i].fd);
                }
            }
        }
        for (int c : conns) {
            close(c);
        }
    }
    const char *path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

bool echoes(int conn, std::uint32_t value) {
    std::uint32_t reply = 0;
    return msg_send(conn, &value, sizeof value, &reply, sizeof reply) == 4 && reply == value;
}

void give_up_after(int conn, int seconds) {
    const timeval limit{seconds, 0};
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// A connection to the path whose sends give up waiting for a reply after `seconds`.
int connect_giving_up(const char *path, int seconds) {
    int conn = -1;
    EXPECT_EQ(msg_chan_connect(path, 0, 0, &conn), 0);
    give_up_after(conn, seconds);
    return conn;
}

// A second server on a live server's name is refused and leaves it alone; a server ends by
// removing its own name only; a name left by a server that died is taken over.
TEST_F(MsgChannel, TwoServersOnOneName) {
    const char *path = "/dev/chan/test.d/twice";
    const std::string file = root_ + path;
    EchoServer first(path);
    int second = -1;
    errno = 0;
    EXPECT_EQ(msg_chan_create(path, &second), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    int conn = -1;
    ASSERT_EQ(msg_chan_connect(path, 0, 0, &conn), 0);  // still the first one's
    give_up_after(conn, 5);
    EXPECT_TRUE(echoes(conn, 1));
    msg_chan_disconnect(conn);

    // The first one's name removed by someone else: a second server takes the free name, and
    // the first one ending leaves it there.
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(msg_chan_create(path, &second), 0);
    first.stop();
    ASSERT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(msg_chan_connect(path, 0, 0, &conn), 0);
    msg_chan_disconnect(conn);
    EXPECT_EQ(msg_chan_destroy(second, path), 0);
    EXPECT_FALSE(std::filesystem::exists(file));

    // A server that died without ending: its name answers nobody and is taken over.
    const pid_t dead = fork();
    if (dead == 0) {
        int l = -1;
        _exit(msg_chan_create(path, &l) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(dead, &status, 0), dead);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(std::filesystem::exists(file));
    errno = 0;
    EXPECT_EQ(msg_chan_connect(path, 0, 0, &conn), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EchoServer again(path);
    ASSERT_EQ(msg_chan_connect(path, 0, 0, &conn), 0);
    give_up_after(conn, 5);
    EXPECT_TRUE(echoes(conn, 2));
    msg_chan_disconnect(conn);
    // Something that is not a socket is never removed.
    again.stop();
    ASSERT_FALSE(std::filesystem::exists(file));
    { std::FILE *f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    errno = 0;
    EXPECT_EQ(msg_chan_create(path, &second), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

// A reply the socket refuses (larger than it takes) leaves the request waiting: the server's
// next reply answers it.
TEST_F(MsgChannel, AReplyTheSocketRefusesLeavesTheRequestWaiting) {
    Pair p("/dev/chan/test.d/refused");
    int sndbuf = 0;
    socklen_t optlen = sizeof sndbuf;
    ASSERT_EQ(getsockopt(p.server, SOL_SOCKET, SO_SNDBUF, &sndbuf, &optlen), 0);
    const std::vector<char> huge(static_cast<std::size_t>(sndbuf) + 1, 'h');  // more than it takes
    std::thread client([&] {
        char reply[8] = {};
        EXPECT_EQ(msg_send(p.client, "ask", 3, reply, sizeof reply), 4);
        EXPECT_EQ(std::memcmp(reply, "fail", 4), 0);
    });
    char buf[8];
    EXPECT_EQ(msg_receive(p.server, buf, sizeof buf), 3);
    errno = 0;
    EXPECT_EQ(msg_reply(p.server, huge.data(), huge.size()), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_EQ(msg_reply(p.server, "fail", 4), 0);
    errno = 0;
    EXPECT_EQ(msg_reply(p.server, "fail", 4), -1);  // answered now
    EXPECT_EQ(errno, ESRCH);
    client.join();
}

// A connection made before a fork stays the parent's: the child's send on it is refused at once
// (it never takes the parent's replies nor waits on them), the child connects on its own, and
// the parent goes on, also while the child sends.
TEST_F(MsgChannel, AForkedChildSendsOnAConnectionOfItsOwn) {
    const char *path = "/dev/chan/test.d/fork";
    EchoServer server(path);
    const int conn = connect_giving_up(path, 5);
    ASSERT_TRUE(echoes(conn, 7));
    constexpr int kRounds = 300;
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        int code = 0;
        for (int i = 0; i < kRounds && code == 0; ++i) {
            std::uint32_t reply = 0;
            const std::uint32_t mine = 0x20000u + static_cast<std::uint32_t>(i);
            errno = 0;
            if (msg_send(conn, &mine, sizeof mine, &reply, sizeof reply) != -1 || errno != ENOTCONN) {
                code = 1;
            }
        }
        int own = -1;
        if (code == 0 && (msg_chan_connect(path, 0, 0, &own) != 0 || !echoes(own, 0x30000u))) {
            code = 2;
        }
        _exit(code);
    }
    int wrong = 0;
    for (int i = 0; i < kRounds; ++i) {
        wrong += echoes(conn, 0x10000u + static_cast<std::uint32_t>(i)) ? 0 : 1;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "child killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(wrong, 0);
    msg_chan_disconnect(conn);
}

// A fork while another thread waits in msg_send for its reply: the child does not hang on the
// connection the waiting thread holds, and the waiting thread gets its reply.
TEST_F(MsgChannel, AForkWhileASendWaits) {
    const char *path = "/dev/chan/test.d/forkwait";
    EchoServer server(path);
    const int conn = connect_giving_up(path, 10);
    server.hold = true;
    std::atomic<bool> answered{false};
    std::thread waiting([&] { answered = echoes(conn, 42); });
    // The request has reached the server: its sender waits for the reply inside msg_send.
    while (!server.held.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        std::uint32_t reply = 0;
        errno = 0;
        if (msg_send(conn, "x", 1, &reply, sizeof reply) != -1 || errno != ENOTCONN) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "child killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    server.hold = false;
    waiting.join();
    EXPECT_TRUE(answered.load());
    msg_chan_disconnect(conn);
}

}  // namespace
