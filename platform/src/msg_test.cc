// Message channels: connect under PLAT_ROOT, requests and replies keep their lengths, gathered
// parts, the peer's pid, a server that goes away.
#include "plat/msg.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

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

// A message the client did not wait for: taken without waiting, whatever its length, and the
// end of the connection told apart from an empty message.
TEST_F(MsgChannel, WaitingMessagesAreTakenWithoutWaiting) {
    int listener = -1;
    ASSERT_EQ(msg_chan_create("/dev/chan/test.d/n1", &listener), 0);
    int conn = 0;
    ASSERT_EQ(msg_chan_connect("/dev/chan/test.d/n1", 0, 0, &conn), 0);
    int served = -1;
    ASSERT_EQ(msg_chan_accept(listener, &served, nullptr), 0);
    char buf[4] = {};
    errno = 0;
    EXPECT_EQ(msg_receive_waiting(conn, buf, sizeof buf), -1);  // nothing waits: no wait either
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(msg_reply(served, "0123456789", 10), 0);
    ASSERT_EQ(msg_reply(served, "", 0), 0);
    EXPECT_EQ(msg_receive_waiting(conn, buf, sizeof buf), 10);  // the whole length, 4 bytes kept
    EXPECT_EQ(std::memcmp(buf, "0123", 4), 0);
    EXPECT_EQ(msg_receive_waiting(conn, buf, sizeof buf), 0);  // an empty message
    errno = 0;
    EXPECT_EQ(msg_receive_waiting(conn, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(served);
    errno = 0;
    EXPECT_EQ(msg_receive_waiting(conn, buf, sizeof buf), -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_EQ(msg_receive_waiting(0, buf, sizeof buf), -1);
    EXPECT_EQ(msg_chan_disconnect(conn), 0);
    EXPECT_EQ(msg_chan_destroy(listener, "/dev/chan/test.d/n1"), 0);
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

}  // namespace
