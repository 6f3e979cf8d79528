// The server end of a non-blocking AIB service in a test: listens where the asynchronous
// message library looks for the service of the node's logical router, accepts, records the
// messages it receives and sends scripted ones. Closing it (and its listener) is the server
// going away; listen() again is the server coming back.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plat/evm.h"
#include "plat/nodeinfo.h"
#include "plat/testing_qmsg.h"
#include "plat/tqd.h"

namespace aib::testing {

class NbService {
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit NbService(const char *service) : service_(service) {}
    ~NbService() { stop(); }
    NbService(const NbService &) = delete;
    NbService &operator=(const NbService &) = delete;

    bool listen() {
        std::uint32_t lr = 0;
        tqd_query_lr_id(platform_get_my_nodeid(), &lr);
        path_ = plat::testing::qmsg_service_path(service_, lr);
        make_parents(path_);
        unlink(path_.c_str());
        listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        return listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
               ::listen(listener_, 8) == 0;
    }
    // Takes the next waiting client (true when one was there).
    bool accept() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return false;
        }
        if (conn_ >= 0) {
            close(conn_);
        }
        conn_ = fd;
        return true;
    }
    // The next message from the client, or empty when none is waiting.
    Bytes receive() {
        Bytes b(0x10000);
        const ssize_t n = recv(conn_, b.data(), b.size(), MSG_DONTWAIT);
        b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return b;
    }
    bool send(const Bytes &b) {
        return ::send(conn_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    // Drops the client's connection (the client sees a close).
    void hang_up() {
        if (conn_ >= 0) {
            close(conn_);
            conn_ = -1;
        }
    }
    // The server goes away: no connection, nobody listening.
    void stop() {
        hang_up();
        if (listener_ >= 0) {
            close(listener_);
            listener_ = -1;
            unlink(path_.c_str());
        }
    }

private:
    static void make_parents(const std::string &path) {
        for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
            mkdir(path.substr(0, at).c_str(), 0755);
        }
    }

    const char *service_;
    std::string path_;
    int listener_ = -1;
    int conn_ = -1;
};

// Little-endian words and raw bytes into a message.
class MsgBuilder {
public:
    MsgBuilder &u32(std::uint32_t v) { return raw(&v, sizeof v); }
    MsgBuilder &u64(std::uint64_t v) { return raw(&v, sizeof v); }
    MsgBuilder &raw(const void *p, std::size_t n) {
        const auto *b = static_cast<const std::uint8_t *>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
    MsgBuilder &zeros(std::size_t n) {
        bytes_.resize(bytes_.size() + n);
        return *this;
    }
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }
    operator const std::vector<std::uint8_t> &() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// The u32 at `at` of a message, 0 past its end.
inline std::uint32_t u32_at(const std::vector<std::uint8_t> &b, std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= b.size()) {
        std::memcpy(&v, b.data() + at, 4);
    }
    return v;
}

// Dispatches the event manager until `done` holds (at most ~2 s).
inline bool pump(event_manager_st *evm, const std::function<bool()> &done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) {
            return true;
        }
        event_dispatch(evm, 10);
    }
    return done();
}

}  // namespace aib::testing
