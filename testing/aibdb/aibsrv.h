// The AIB server of the channel tests: a forked process that owns the window through AibDb,
// listens on the node's AIB channel (under a temporary PLAT_ROOT), knows each requester by its
// socket credentials, records every request's bytes and answers from a script the test feeds.
//
//   AibServer srv([](AibDb &db, std::vector<aib_entry_st *> &out) { out.push_back(db.entry(...)); });
//   srv.answer(status_reply(0));
//   EXPECT_EQ(aib_unlink_adj(...), 0u);
//   AibServer::Request r = srv.request();   // the bytes the server received
//   srv.answer(AibServer::Kind::kEcho, {}, {AibServer::Extra::kCopy, true});  // plus a late copy
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "aibdb/aibdb.h"

namespace aib::testing {

class AibServer {
public:
    enum class Kind : std::uint32_t {
        kBytes = 1,   // reply with the bytes
        kCreate = 2,  // create the requested entry, give the requester its creation reference
                      // (process name = the bytes) and reply with its address
        kDie = 3,     // the server process ends without replying
        kHangUp = 4,  // the connection is closed without a reply
        kEcho = 5,    // reply with a status: the request's u32 at byte 24 (a request that
                      // carries its own status, so that each request knows its answer)
    };
    // What the server sends on the connection besides the answer: a server that answers one
    // request twice or sends what no request asked for, through the channel's own reply call
    // or by writing the socket itself. `late`: sent once the next request has arrived (so the
    // client is waiting for that request's reply); else right after the answer.
    struct Extra {
        enum How : std::uint32_t {
            kNone = 0,
            kCopy = 1,         // the answer again, through msg_reply
            kUnasked = 2,      // the extra bytes through msg_reply, no request waiting
            kRawCopy = 3,      // the answer's very message again, its request's id included
            kRawOtherId = 4,   // a reply message with the extra bytes and an id no request carried
            kRawUnframed = 5,  // the extra bytes alone, without the channel's framing
        };
        How how = kNone;
        bool late = false;
        std::vector<std::uint8_t> bytes;  // for kUnasked, kRawOtherId, kRawUnframed
    };
    struct Request {
        pid_t peer = -1;
        std::vector<std::uint8_t> bytes;
        std::uint32_t type() const;
    };
    using Setup = std::function<void(AibDb &, std::vector<aib_entry_st *> &)>;

    // Forks the server and waits until it listens; the window is then mapped by name in this
    // process (PLAT_SHM_PREFIX and PLAT_ROOT are set to the server's).
    explicit AibServer(const Setup &setup = {});
    ~AibServer();
    AibServer(const AibServer &) = delete;
    AibServer &operator=(const AibServer &) = delete;

    bool ok() const { return ok_; }
    // Why the server did not start (the window's status or the channel's errno).
    std::uint32_t status() const { return status_; }
    pid_t pid() const { return pid_; }
    // Points this process at this server again (PLAT_ROOT, PLAT_SHM_PREFIX), after another
    // server was started.
    void use() const;
    // The entries the set-up reported.
    const std::vector<aib_entry_st *> &entries() const { return entries_; }

    // Queues the answer to the next request that expects one (pulses get none).
    void answer(Kind kind, const std::vector<std::uint8_t> &bytes = {});
    void answer(Kind kind, const std::vector<std::uint8_t> &bytes, const Extra &extra);
    void answer(const std::vector<std::uint8_t> &bytes) { answer(Kind::kBytes, bytes); }
    // The next request the server received (waits up to 5 s; an empty request when none came).
    Request request();
    // Ends the server at once (SIGKILL) and waits for it.
    void kill();

private:
    bool ok_ = false;
    std::uint32_t status_ = 0;
    pid_t pid_ = -1;
    int ctl_ = -1;  // script to the server
    int rec_ = -1;  // requests from the server
    std::string root_;
    std::string prefix_;
    std::vector<aib_entry_st *> entries_;
};

// Reply helpers.
std::vector<std::uint8_t> status_reply(std::uint32_t status);
template <class T>
std::vector<std::uint8_t> bytes_of(const T &value) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(&value);
    return {p, p + sizeof value};
}

}  // namespace aib::testing
