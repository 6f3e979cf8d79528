// The non-blocking consumer connection against a server process (it owns the window) and the
// consumer service's server end: connecting, registering, updates, register replies and end of
// data applied, malformed messages dropped, refused connections retried on the fake clock, a
// server that goes away in the middle of a registration, and a user disconnect.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "adjclient.h"
#include "aib_internal.h"
#include "aib_nb.h"
#include "aibdb/aibsrv.h"
#include "aibdb/nbsvc.h"
#include "fibdb/in_child.h"
#include "plat/evm.h"
#include "plat/testing_evm.h"
#include "plat/testing_qmsg.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// In a scenario's process (which ends without the exit-time check): nothing unreachable.
#define EXPECT_NO_LEAKS() EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0)
#else
// Without the address sanitizer the check expands to nothing, so the tests that end with it then
// check behaviour but not leaks.
#define EXPECT_NO_LEAKS()
#endif

namespace {

using aib::testing::AibServer;
using aib::testing::ipv4_key;
using aib::testing::MsgBuilder;
using aib::testing::NbService;
using Bytes = std::vector<std::uint8_t>;
using aib::testing::pump;
using aib::testing::u32_at;
using fib::testing::in_child;

// What the callbacks saw (each scenario runs in a process of its own).
struct Seen {
    // Pairs of connection handle and status. The tests read status 1 as up and 0 as down; giving
    // up on a connection that never came up arrives as (0, 0).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> status;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> replies;
    // One inner vector per callback, holding only the elements that callback was given.
    std::vector<std::vector<aib_adj_notif_st>> updates;
    std::vector<std::uint32_t> eods;
    // Starts at 0, which is also what a successful unregister returns, so a test of a refused
    // reply has to look for the error code.
    std::uint32_t regs_after_reply = 0;  // unregister's result inside the reply callback
} g_seen;

void on_status(std::uint32_t handle, std::uint32_t status) { g_seen.status.emplace_back(handle, status); }
// On a refusal this calls back into the library for the same id, which shows whether the
// registration is already gone while the callback runs.
void on_reply(std::uint32_t id, std::uint32_t status) {
    g_seen.replies.emplace_back(id, status);
    if (status != 0) {
        g_seen.regs_after_reply = aib_cons_unregister_nb(id);
    }
}
// Copies the elements out, so the tests can read them after the callback has returned and whatever
// happens to its array.
void on_update(std::uint32_t count, aib_adj_notif_st *el) { g_seen.updates.emplace_back(el, el + count); }
void on_eod(std::uint32_t id) { g_seen.eods.push_back(id); }

// A window with two entries, a consumer service listening, and a connected consumer.
struct Scene {
    AibServer srv{[](aib::testing::AibDb &db, std::vector<aib_entry_st *> &out) {
        out.push_back(db.entry(db.rx(), 0x10, ipv4_key("10.0.0.1"), 12, AIB_FLAG_RX));
        out.push_back(db.entry(db.rx(), 0x11, ipv4_key("10.0.0.2"), 12, AIB_FLAG_RX));
    }};
    // Members are destroyed in reverse order after the destructor body, so the event manager goes
    // first, then the service, then the server that owns the window.
    NbService svc{AIB_NB_CONS_SERVICE};
    event_manager_st *evm = event_manager_create();
    std::uint32_t handle = 0;

    // Writing to a socket whose peer has closed would otherwise kill the process; ignored, the
    // write fails with an error that can be handled.
    Scene() { signal(SIGPIPE, SIG_IGN); }
    ~Scene() { event_manager_destroy(evm); }

    // The service listens before the client connects, so the first attempt is not refused, and the
    // accept comes before waiting for the status. A failed ASSERT leaves only this function: the
    // calling test goes on with handle 0.
    void connect() {
        ASSERT_TRUE(srv.ok());
        ASSERT_TRUE(svc.listen());
        aib_cons_conn_info_st req;
        ASSERT_EQ(aib_cons_conn_init_nb(&req), 0u);
        req.status = on_status;
        req.evm = evm;
        ASSERT_EQ(aib_cons_connect_nb(&req), 0u);
        ASSERT_TRUE(svc.accept());
        ASSERT_TRUE(pump(evm, [] { return !g_seen.status.empty(); }));
        ASSERT_EQ(g_seen.status.back().second, 1u);
        handle = g_seen.status.back().first;
        EXPECT_NE(handle, 0u);
    }
    // Builds a registration that is valid for the ids used here, for tests to send or to spoil. It
    // returns a value, so it has to use EXPECT: ASSERT compiles only in functions returning void.
    aib_cons_register_info_st reg(std::uint32_t id, std::uint32_t mode = 0) {
        aib_cons_register_info_st r;
        EXPECT_EQ(aib_cons_register_info_init_nb(&r, id), 0u);
        r.mode = mode;
        r.update = on_update;
        r.reg_reply = on_reply;
        r.end_of_data = on_eod;
        return r;
    }
    // Runs the client's loop until the service has received something. The result of the wait is
    // ignored: if nothing comes, the bytes are empty and the caller's size check fails.
    Bytes next_message() {
        Bytes b;
        pump(evm, [&] { return !(b = svc.receive()).empty(); });
        return b;
    }
};

// A register reply of four words, 16 bytes: type 2, version 1, consumer id, status. Status 0
// accepts the registration.
Bytes reply(std::uint32_t id, std::uint32_t status) { return MsgBuilder().u32(2).u32(1).u32(id).u32(status); }

TEST(AibConsNb, RegisterUpdateReplyEndOfDataUnregister) {
    in_child([] {
        Scene s;
        s.connect();
        aib_cons_register_info_st r = s.reg(3, 1);
        // The two values and the filter differ from one another, so fields swapped or shifted in
        // the message would show.
        r.value12 = 0x1234;
        r.value16 = 0x5678;
        std::memset(r.filter, 0xAB, sizeof r.filter);
        ASSERT_EQ(aib_cons_register_nb(s.handle, &r), 0u);
        const Bytes m = s.next_message();
        // Six words of 4 bytes make 24, and the filter fills bytes 24 to 87. Checking its first
        // and last byte shows that it was copied whole and in the right place.
        ASSERT_EQ(m.size(), 88u);
        EXPECT_EQ(u32_at(m, 0), 1u);
        EXPECT_EQ(u32_at(m, 4), 1u);
        EXPECT_EQ(u32_at(m, 8), 3u);
        EXPECT_EQ(u32_at(m, 12), 1u);
        EXPECT_EQ(u32_at(m, 16), 0x1234u);
        EXPECT_EQ(u32_at(m, 20), 0x5678u);
        EXPECT_EQ(m[24], 0xAB);
        EXPECT_EQ(m[87], 0xAB);

        ASSERT_TRUE(s.svc.send(reply(3, 0)));
        ASSERT_TRUE(pump(s.evm, [] { return !g_seen.replies.empty(); }));
        EXPECT_EQ(g_seen.replies[0], std::make_pair(3u, 0u));

        // Two entries of the window, then pointers that are not entries of it: outside it,
        // inside it but misaligned, and the window's last bytes (272 bytes would run past it).
        aib_entry_st *e0 = s.srv.entries()[0];
        aib_entry_st *e1 = s.srv.entries()[1];
        aib_entry_st outside{};
        // The second address leaves a remainder of 4 when divided by 8, so it fails the alignment
        // rule of entry_ok even though it points into a real entry.
        const std::uint64_t bad[] = {reinterpret_cast<std::uintptr_t>(&outside),
                                     reinterpret_cast<std::uintptr_t>(e0) + 4, 8};
        MsgBuilder up;
        // The count of 5 covers e0, the three bad pointers and e1. An element is 16 bytes
        // (pointer, value, a zero word), so the message is 16 + 5 * 16 = 96 bytes.
        up.u32(4).u32(1).u32(3).u32(5);
        up.u64(reinterpret_cast<std::uintptr_t>(e0)).u32(7).u32(0);
        for (std::uint64_t p : bad) {
            up.u64(p).u32(9).u32(0);
        }
        up.u64(reinterpret_cast<std::uintptr_t>(e1)).u32(8).u32(0);
        ASSERT_TRUE(s.svc.send(up));
        ASSERT_TRUE(pump(s.evm, [] { return !g_seen.updates.empty(); }));
        // Bad elements are left out one by one and the rest move up: e1 was sent fifth and arrives
        // at index 1. One bad pointer does not cost the whole update.
        ASSERT_EQ(g_seen.updates[0].size(), 2u);
        EXPECT_EQ(g_seen.updates[0][0].entry, e0);
        EXPECT_EQ(g_seen.updates[0][0].value, 7u);
        EXPECT_EQ(g_seen.updates[0][1].entry, e1);

        ASSERT_TRUE(s.svc.send(MsgBuilder().u32(5).u32(1).u32(3)));
        ASSERT_TRUE(pump(s.evm, [] { return !g_seen.eods.empty(); }));
        EXPECT_EQ(g_seen.eods[0], 3u);

        ASSERT_EQ(aib_cons_unregister_nb(3), 0u);
        const Bytes u = s.next_message();
        ASSERT_EQ(u.size(), 12u);
        EXPECT_EQ(u32_at(u, 0), 3u);
        EXPECT_EQ(u32_at(u, 8), 3u);
        // The first call already freed the id, without waiting for any answer from the service.
        EXPECT_EQ(aib_cons_unregister_nb(3), AIB_NB_ERR_INVALID);
        // Every send buffer went back, each with the size it was got with (12 and 88).
        EXPECT_TRUE(pump(s.evm, [] { return plat::testing::qmsg_buffers_outstanding() == 0; }));
        EXPECT_EQ(plat::testing::qmsg_size_mismatches(), 0u);
    });
}

TEST(AibConsNb, RegisterRulesAndRefusedReply) {
    in_child([] {
        Scene s;
        s.connect();
        // A case spoils one thing in an otherwise valid registration, so the refusal can be put
        // down to that alone. The connection handle is not part of the record, hence the separate
        // delta.
        struct Case {
            const char *what;
            std::function<void(aib_cons_register_info_st &)> edit;
            std::uint32_t handle_delta;
        } cases[] = {
            {"id 20", [](auto &r) { r.consumer_id = 20; }, 0},
            {"id 0", [](auto &r) { r.consumer_id = 0; }, 0},
            {"mode 2", [](auto &r) { r.mode = 2; }, 0},
            {"no update callback", [](auto &r) { r.update = nullptr; }, 0},
            {"wrong magic", [](auto &r) { r.magic = 0; }, 0},
            {"unknown connection", [](auto &) {}, 100},
        };
        for (const Case &c : cases) {
            aib_cons_register_info_st r = s.reg(4);
            c.edit(r);
            // Refused calls must not hold on to the id: the registration of id 4 further down
            // succeeds only if none of these left it taken.
            EXPECT_EQ(aib_cons_register_nb(s.handle + c.handle_delta, &r), AIB_NB_ERR_INVALID) << c.what;
        }
        EXPECT_EQ(aib_cons_register_nb(s.handle, nullptr), AIB_NB_ERR_INVALID);
        EXPECT_EQ(aib_cons_register_info_init_nb(nullptr, 1), AIB_NB_ERR_INVALID);
        EXPECT_EQ(aib_cons_conn_init_nb(nullptr), AIB_NB_ERR_INVALID);
        EXPECT_EQ(aib_cons_connect_nb(nullptr), AIB_NB_ERR_INVALID);
        EXPECT_EQ(aib_cons_unregister_nb(20), AIB_NB_ERR_INVALID);
        // Gives the loop a turn to write out anything queued; without it, an empty receive would
        // prove little.
        event_dispatch(s.evm, 20);
        EXPECT_TRUE(s.svc.receive().empty()) << "nothing was sent";

        aib_cons_register_info_st r = s.reg(4);
        ASSERT_EQ(aib_cons_register_nb(s.handle, &r), 0u);
        // The id counts as taken from the register call on, before the service has replied.
        EXPECT_EQ(aib_cons_register_nb(s.handle, &r), AIB_NB_ERR_INVALID) << "same id twice";
        EXPECT_EQ(s.next_message().size(), 88u);
        // A refusing reply removes the registration before its callback runs.
        ASSERT_TRUE(s.svc.send(reply(4, 9)));
        ASSERT_TRUE(pump(s.evm, [] { return !g_seen.replies.empty(); }));
        EXPECT_EQ(g_seen.replies[0], std::make_pair(4u, 9u));
        // The unregister made inside the callback found nothing to remove.
        EXPECT_EQ(g_seen.regs_after_reply, AIB_NB_ERR_INVALID);
        ASSERT_EQ(aib_cons_register_nb(s.handle, &r), 0u) << "the id is free again";
    });
}

TEST(AibConsNb, MalformedMessagesAreDropped) {
    in_child([] {
        Scene s;
        s.connect();
        aib_cons_register_info_st r = s.reg(2);
        ASSERT_EQ(aib_cons_register_nb(s.handle, &r), 0u);
        ASSERT_TRUE(s.svc.send(reply(2, 0)));
        ASSERT_TRUE(pump(s.evm, [] { return !g_seen.replies.empty(); }));
        const std::uintptr_t e0 = reinterpret_cast<std::uintptr_t>(s.srv.entries()[0]);
        // An update needs 16 + 16 * count bytes. Claiming 2 needs 48 where 32 are sent. With count
        // 0xFFFFFFFF the sum is 2^36, which is 0 in 32-bit arithmetic, so a size check done in 32
        // bits would let the 16-byte message through.
        const Bytes bad[] = {
            MsgBuilder().u32(4).u32(1),                                      // shorter than a header
            MsgBuilder().u32(4).u32(1).u32(2),                               // update without a count
            MsgBuilder().u32(4).u32(1).u32(2).u32(2).u64(e0).u32(0).u32(0),  // claims 2, holds 1
            MsgBuilder().u32(4).u32(1).u32(2).u32(0xFFFFFFFF),               // huge count
            MsgBuilder().u32(4).u32(2).u32(2).u32(0),                        // version 2
            MsgBuilder().u32(4).u32(1).u32(7).u32(0),                        // unknown consumer
            MsgBuilder().u32(2).u32(1).u32(2),                               // reply without a status
            MsgBuilder().u32(9).u32(1).u32(2).u32(0),                        // unknown type
        };
        for (const Bytes &b : bad) {
            ASSERT_TRUE(s.svc.send(b));
        }
        // A good update after them shows they were all consumed and dropped.
        ASSERT_TRUE(s.svc.send(MsgBuilder().u32(4).u32(1).u32(2).u32(1).u64(e0).u32(1).u32(0)));
        ASSERT_TRUE(pump(s.evm, [] { return !g_seen.updates.empty(); }));
        // Messages arrive in the order sent, so once the last one is delivered the bad ones have
        // been dealt with. Exactly one update means none of them reached the callback.
        ASSERT_EQ(g_seen.updates.size(), 1u);
        EXPECT_EQ(g_seen.updates[0].size(), 1u);
        EXPECT_EQ(g_seen.replies.size(), 1u);
        EXPECT_EQ(g_seen.status.size(), 1u) << "the connection stays up";
    });
}

TEST(AibConsNb, RefusedConnectRetriesFiveTimesThenGivesUp) {
    in_child([] {
        {
            // The inner block destroys the scene before the leak check, so what the library still
            // holds after that counts.
            Scene s;  // nobody listens on the service
            ASSERT_TRUE(s.srv.ok());
            aib_cons_conn_info_st req;
            aib_cons_conn_init_nb(&req);
            req.status = on_status;
            req.evm = s.evm;
            ASSERT_EQ(aib_cons_connect_nb(&req), 0u) << "a refused attempt is retried, not failed";
            for (int retry = 1; retry <= 5; ++retry) {
                // Lets the loop handle the previous refusal before the clock moves. The clock then
                // advances 999 ms and 1 ms, which pins a retry to the full second: retries fall at
                // 1000, 2000, 3000, 4000 and 5000 ms, and the fifth refusal is the one reported.
                event_dispatch(s.evm, 0);
                EXPECT_TRUE(g_seen.status.empty()) << retry;
                plat::testing::evm_clock_advance(999);
                event_dispatch(s.evm, 0);
                EXPECT_TRUE(g_seen.status.empty()) << "not before a second: " << retry;
                plat::testing::evm_clock_advance(1);
                event_dispatch(s.evm, 0);
            }
            ASSERT_EQ(g_seen.status.size(), 1u);
            // No connection ever came up, so there is no handle to name and the callback gets 0.
            EXPECT_EQ(g_seen.status[0], std::make_pair(0u, 0u));
            // The entry and its timer are gone: a listener now sees no attempt.
            ASSERT_TRUE(s.svc.listen());
            // Ten retry periods, enough for a timer left behind to fire and reach the new
            // listener.
            plat::testing::evm_clock_advance(10000);
            event_dispatch(s.evm, 0);
            EXPECT_FALSE(s.svc.accept());
            EXPECT_EQ(g_seen.status.size(), 1u);
        }
        EXPECT_NO_LEAKS();
    });
}

TEST(AibConsNb, ServerGoneMidRegistrationThenBack) {
    in_child([] {
        {
            Scene s;
            s.connect();
            aib_cons_register_info_st r = s.reg(5);
            ASSERT_EQ(aib_cons_register_nb(s.handle, &r), 0u);
            EXPECT_EQ(s.next_message().size(), 88u);
            s.svc.stop();  // no reply: the server went away
            ASSERT_TRUE(pump(s.evm, [] { return g_seen.status.size() == 2; }));
            // The loss is reported under the old handle, which the caller knows.
            EXPECT_EQ(g_seen.status[1], std::make_pair(s.handle, 0u));
            // A registration still waiting for its reply gets no reply callback when the
            // connection drops; the caller has to take the down status as its end.
            EXPECT_TRUE(g_seen.replies.empty());
            // The reconnection is refused and retried on the timer until the server is back.
            plat::testing::evm_clock_advance(1000);
            event_dispatch(s.evm, 0);
            ASSERT_TRUE(s.svc.listen());
            plat::testing::evm_clock_advance(1000);
            event_dispatch(s.evm, 0);
            ASSERT_TRUE(s.svc.accept());
            ASSERT_TRUE(pump(s.evm, [] { return g_seen.status.size() == 3; }));
            ASSERT_EQ(g_seen.status[2].second, 1u);
            const std::uint32_t h2 = g_seen.status[2].first;
            // A new connection gets a new handle, so a caller still using the old one is refused
            // instead of reaching the new connection by mistake.
            EXPECT_NE(h2, s.handle);
            // The registration died with the old connection; the id registers again on the new one.
            EXPECT_EQ(aib_cons_register_nb(s.handle, &r), AIB_NB_ERR_INVALID);
            ASSERT_EQ(aib_cons_register_nb(h2, &r), 0u);
            EXPECT_EQ(s.next_message().size(), 88u);
        }
        EXPECT_NO_LEAKS();
    });
}

TEST(AibConsNb, UserDisconnectDoesNotReconnect) {
    in_child([] {
        {
            Scene s;
            s.connect();
            // An unknown handle is refused and leaves the real connection up, as the successful
            // disconnect after it shows.
            EXPECT_EQ(aib_cons_disconnect_nb(s.handle + 1), AIB_NB_ERR_INVALID);
            ASSERT_EQ(aib_cons_disconnect_nb(s.handle), 0u);
            ASSERT_TRUE(pump(s.evm, [] { return g_seen.status.size() == 2; }));
            EXPECT_EQ(g_seen.status[1], std::make_pair(s.handle, 0u));
            // Five retry periods pass, in which a lost connection would have been tried again.
            plat::testing::evm_clock_advance(5000);
            event_dispatch(s.evm, 20);
            EXPECT_FALSE(s.svc.accept()) << "no new connection";
            EXPECT_EQ(aib_cons_disconnect_nb(s.handle), AIB_NB_ERR_INVALID);
        }
        EXPECT_NO_LEAKS();
    });
}

// Picks the element by its value, not its position, and counts its calls through the user pointer.
int stop_at_second(aib_entry_st *, std::uint32_t value, void *user) {
    ++*static_cast<int *>(user);
    return value == 2 ? 42 : 0;
}

TEST(AibConsNb, IterateStopsAtNonZeroAndRefusesNullEntries) {
    in_child([] {
        Scene s;
        s.connect();
        aib_entry_st *e0 = s.srv.entries()[0];
        aib_entry_st *e1 = s.srv.entries()[1];
        aib_adj_notif_st el[] = {{e0, 1, 0}, {e1, 2, 0}, {e0, 3, 0}};
        int calls = 0;
        // The first element answers 0 and the walk goes on; the second answers 42, which ends the
        // walk and becomes its result. The third is not visited, hence two calls.
        EXPECT_EQ(aib_cons_adj_iterate(3, el, stop_at_second, &calls), 42u);
        EXPECT_EQ(calls, 2);
        el[1].entry = nullptr;
        EXPECT_EQ(aib_cons_adj_iterate(3, el, stop_at_second, &calls), AIB_NB_ERR_NULL_ENTRY);
        EXPECT_EQ(aib_cons_adj_iterate(3, nullptr, stop_at_second, &calls), AIB_NB_ERR_INVALID);
        EXPECT_EQ(aib_cons_adj_iterate(3, el, nullptr, &calls), AIB_NB_ERR_INVALID);
        // A count of 0 succeeds even though the array still holds the null entry, because no
        // element is looked at.
        EXPECT_EQ(aib_cons_adj_iterate(0, el, stop_at_second, &calls), 0u);
    });
}

}  // namespace
