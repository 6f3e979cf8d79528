// The non-blocking producer against the producer service's server end: backoff on the fake
// clock, registration and every bulk kind with its reply, buffer sizing and the checks of sizes,
// the queue's full and low-watermark events, a server that goes away, disconnect and uninit.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "aib_nb.h"
#include "aibdb/nbsvc.h"
#include "fibdb/in_child.h"
#include "plat/evm.h"
#include "plat/testing_evm.h"
#include "plat/testing_qmsg.h"
#include "test_tmp.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// In a scenario's process (which ends without the exit-time check): nothing unreachable.
#define EXPECT_NO_LEAKS() EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0)
#else
// Without the address sanitizer there is no leak checker to ask, so the check expands to nothing.
#define EXPECT_NO_LEAKS()
#endif

namespace {

using aib::testing::MsgBuilder;
using aib::testing::NbService;
using Bytes = std::vector<std::uint8_t>;
using aib::testing::pump;
using aib::testing::u32_at;
using fib::testing::in_child;

// Copies what a bulk callback was given. The element pointer leads into the received message, so a
// test must not keep it until its checks run.
struct Bulk {
    std::uint32_t w8;
    std::uint32_t w12;
    std::uint32_t first;  // first word of the elements
};

// The producer's callbacks take no context argument, so what they report has to be collected in a
// global. The scenarios that use it run through in_child(), each in its own process, and so start
// with it empty.
struct Seen {
    std::vector<std::pair<std::uint32_t, zerkno>> status;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reg;
    std::vector<Bulk> update, del, flush, mtu;
    int full = 0;
    int resume = 0;
} g_seen;

void on_status(std::uint32_t c, zerkno s) { g_seen.status.emplace_back(c, s); }
void on_reg(std::uint32_t w8, std::uint32_t s) { g_seen.reg.emplace_back(w8, s); }
// Reads 4 bytes without asking for the count, so the replies the tests expect to be delivered
// carry at least one element.
Bulk bulk(std::uint32_t w8, std::uint32_t w12, void *el) {
    std::uint32_t first = 0;
    std::memcpy(&first, el, 4);
    return {w8, w12, first};
}
void on_update(std::uint32_t a, std::uint32_t b, void *el) { g_seen.update.push_back(bulk(a, b, el)); }
void on_del(std::uint32_t a, std::uint32_t b, void *el) { g_seen.del.push_back(bulk(a, b, el)); }
void on_flush(std::uint32_t a, std::uint32_t b, void *el) { g_seen.flush.push_back(bulk(a, b, el)); }
void on_mtu(std::uint32_t a, std::uint32_t b, void *el) { g_seen.mtu.push_back(bulk(a, b, el)); }
void on_full() { ++g_seen.full; }
void on_resume() { ++g_seen.resume; }

// One producer scenario: a server end, an event manager and a private directory. A test calls
// connect(), then register_as(), and then uses next() to see what the server received.
struct Scene {
    std::string root;  // PLAT_ROOT of the scene
    NbService svc{AIB_NB_PROD_SERVICE};
    event_manager_st *evm = nullptr;

    Scene() {
        // A write to a peer that has hung up would otherwise end the process instead of returning
        // an error.
        signal(SIGPIPE, SIG_IGN);
        root = fwd::testing::make_temp_dir("aibprod");
        // EXPECT, because the ASSERT macros return from the function and can't be used in a
        // constructor.
        EXPECT_NE(root, "");
        // Set before the event manager is made and before listen() or init() run, so that both
        // ends work under the same root.
        setenv("PLAT_ROOT", root.c_str(), 1);
        evm = event_manager_create();
    }
    ~Scene() {
        event_manager_destroy(evm);
        std::error_code ec;
        // The error_code form doesn't throw, which matters inside a destructor.
        std::filesystem::remove_all(root, ec);
    }

    zerkno init() {
        // The info is a local on purpose or not, but it may be: init copies it.
        aib_prod_init_info_st info{on_status, evm};
        return aib_prod_init_nb(&info);
    }
    // Listening starts before init so that the first attempt succeeds. Otherwise the producer
    // would wait on its retry timer, which runs on the fake clock. A failed ASSERT in this helper
    // leaves only the helper, not the calling test.
    void connect() {
        ASSERT_TRUE(svc.listen());
        ASSERT_EQ(init(), 0u);
        ASSERT_TRUE(svc.accept());
        ASSERT_TRUE(pump(evm, [] { return !g_seen.status.empty(); }));
        ASSERT_EQ(g_seen.status.back(), std::make_pair(1u, zerkno{0}));
    }
    // Plays both sides of a registration: sends the request, checks what the server received,
    // answers with status 0 and waits until the callback has run.
    void register_as(std::uint32_t id) {
        aib_prod_register_info_st r;
        // Has to come first: it zeroes the struct, so callbacks set before it would be lost.
        ASSERT_EQ(aib_prod_init_register_nb(id, &r), 0u);
        r.reg_reply = on_reg;
        r.update = on_update;
        r.del = on_del;
        r.flush = on_flush;
        r.set_mtu = on_mtu;
        r.queue_full = on_full;
        r.queue_resume = on_resume;
        ASSERT_EQ(aib_prod_register_nb(&r), 0u);
        const Bytes m = next();
        // Four words: zero, the type, the producer id and the job id. The job id depends on the
        // process, so it isn't compared.
        ASSERT_EQ(m.size(), 16u);
        EXPECT_EQ(u32_at(m, 4), 1u);
        EXPECT_EQ(u32_at(m, 8), id);
        ASSERT_TRUE(svc.send(MsgBuilder().u32(0).u32(9).u32(id).u32(0)));
        ASSERT_TRUE(pump(evm, [] { return !g_seen.reg.empty(); }));
        EXPECT_EQ(g_seen.reg.back(), std::make_pair(id, 0u));
    }
    // Runs the client's events while it polls the server end, as the client may need its loop to
    // get the message out. The result is empty when nothing arrived.
    Bytes next() {
        Bytes b;
        pump(evm, [&] { return !(b = svc.receive()).empty(); });
        return b;
    }
};

TEST(AibProdNb, RefusedConnectBacksOffAndSaturates) {
    in_child([] {
        {
            Scene s;  // nobody listens
            ASSERT_EQ(s.init(), 0u);
            EXPECT_EQ(plat::testing::qmsg_connect_attempts(), 1u);
            std::size_t attempts = 1;
            // Each wait is the previous one shifted by the retry count: 1, 1<<1 = 2, 2<<2 = 8,
            // 8<<3 = 64, then the cap of 300. Forty rounds go well past 16 retries, where the
            // shift is no longer done at all.
            const std::uint64_t waits[] = {1,   2,   8,   64,  300, 300, 300, 300, 300, 300,
                                           300, 300, 300, 300, 300, 300, 300, 300, 300, 300,
                                           300, 300, 300, 300, 300, 300, 300, 300, 300, 300,
                                           300, 300, 300, 300, 300, 300, 300, 300, 300, 300};
            for (std::uint64_t w : waits) {
                // Stops one millisecond short of the wait, then takes the last one, so a timer
                // that fires too early and one that fires too late both fail.
                plat::testing::evm_clock_advance(w * 1000 - 1);
                event_dispatch(s.evm, 0);
                ASSERT_EQ(plat::testing::qmsg_connect_attempts(), attempts) << "early, wait " << w;
                plat::testing::evm_clock_advance(1);
                event_dispatch(s.evm, 0);
                ASSERT_EQ(plat::testing::qmsg_connect_attempts(), ++attempts) << "wait " << w;
            }
            EXPECT_TRUE(g_seen.status.empty()) << "not ready is no news to the user";
            // The call succeeds without a new attempt, which the unchanged counter on the next
            // line shows.
            EXPECT_EQ(aib_prod_connect_nb(), 0u) << "nothing while the timer runs";
            EXPECT_EQ(plat::testing::qmsg_connect_attempts(), attempts);
            ASSERT_TRUE(s.svc.listen());
            // The wait armed by the last round is 300 seconds as well, so this fires exactly one
            // more attempt, now with a listener.
            plat::testing::evm_clock_advance(300 * 1000);
            event_dispatch(s.evm, 0);
            ASSERT_TRUE(pump(s.evm, [] { return !g_seen.status.empty(); }));
            EXPECT_EQ(g_seen.status[0], std::make_pair(1u, zerkno{0}));
            ASSERT_TRUE(s.svc.accept());
            // Not connected: uninit frees everything at once.
            EXPECT_EQ(aib_prod_uninit_nb(), 0u);
            // The connection came up above, so uninit only asked for a disconnect. The second
            // status call comes with the close event, after the producer has been freed.
            ASSERT_TRUE(pump(s.evm, [] { return g_seen.status.size() == 2; }));
        }
        // Placed after the inner block, so the scene and its event manager are gone before the
        // check.
        EXPECT_NO_LEAKS();
    });
}

TEST(AibProdNb, RegisterAndEveryBulkWithItsReply) {
    in_child([] {
        Scene s;
        s.connect();
        s.register_as(3);

        std::uint32_t n = 0;
        void *data = nullptr;
        void *buf = aib_prod_allocate_adj_udpate_buff_nb(1000, 0, &n, &data);
        ASSERT_NE(buf, nullptr);
        // The request for 1000 entries is cut to what one message can hold: 24 + 597 * 108 = 64500
        // bytes, while one more entry would make 64608.
        EXPECT_EQ(n, 597u);
        EXPECT_EQ(static_cast<std::uint8_t *>(data) - static_cast<std::uint8_t *>(buf), 24);
        std::memset(data, 0x5A, 3 * 108);
        // The last argument works out to 0, so x is read from the buffer at byte 128, which the
        // memset has just covered. The refusal leaves the buffer with the caller, so the same one
        // is used again below.
        ASSERT_EQ(aib_prod_adj_update_nb_with_aai(3, 77, buf, 0x5A5A5A5A - 0x5A5A5A5A + 0),
                  AIB_NB_ERR_INVALID)
            << "x read from the first entry (0x5A5A5A5A) makes the message larger than the buffer";
        // Puts x = 0 in the first entry, which makes each entry 108 bytes and the message 24 + 3 *
        // 108 = 348.
        std::memset(static_cast<std::uint8_t *>(buf) + 128, 0, 4);
        ASSERT_EQ(aib_prod_adj_update_nb(3, 77, buf), 0u);
        Bytes m = s.next();
        ASSERT_EQ(m.size(), 24u + 3 * 108);
        EXPECT_EQ(u32_at(m, 0), 0u);
        EXPECT_EQ(u32_at(m, 4), 3u);
        EXPECT_EQ(u32_at(m, 8), 3u);
        EXPECT_EQ(u32_at(m, 12), 77u);
        EXPECT_EQ(u32_at(m, 20), 0u);
        // An update reply has a 20-byte header and 12-byte elements: two of them are the 4-byte
        // marker and the 20 zero bytes.
        ASSERT_TRUE(s.svc.send(MsgBuilder().u32(0).u32(11).u32(2).u32(9).u32(0).u32(0xE1).zeros(20)));
        ASSERT_TRUE(pump(s.evm, [] { return !g_seen.update.empty(); }));
        EXPECT_EQ(g_seen.update[0].w8, 2u);
        EXPECT_EQ(g_seen.update[0].w12, 9u);
        EXPECT_EQ(g_seen.update[0].first, 0xE1u);

        // Forced update: x from byte 128 (byte 104 of the first entry).
        buf = aib_prod_allocate_adj_udpate_buff_nb(2, 8, &n, &data);
        ASSERT_EQ(n, 2u);
        const std::uint32_t x = 8;
        // The same x the buffer was allocated with. The forced update has no x argument, so the
        // library can learn it only from here.
        std::memcpy(static_cast<std::uint8_t *>(buf) + 128, &x, 4);
        ASSERT_EQ(aib_prod_adj_forced_update_nb(2, 5, buf), 0u);
        m = s.next();
        // Each entry is 108 + 8 = 116 bytes, so the message has 24 + 232 = 256.
        ASSERT_EQ(m.size(), 24u + 2 * 116);
        EXPECT_EQ(u32_at(m, 4), 4u);
        EXPECT_EQ(u32_at(m, 20), 8u);

        buf = aib_prod_allocate_adj_delete_buffs_nb(2000, &n, &data);
        // 20 + 1791 * 36 = 64496 bytes; one more entry would make 64532.
        EXPECT_EQ(n, 1791u);
        ASSERT_EQ(aib_prod_adj_delete_nb(2, 6, buf), 0u);
        m = s.next();
        ASSERT_EQ(m.size(), 20u + 72);
        EXPECT_EQ(u32_at(m, 4), 5u);
        // One delete element of 36 bytes: the marker and 32 zero bytes, after a 20-byte header.
        ASSERT_TRUE(s.svc.send(MsgBuilder().u32(0).u32(13).u32(1).u32(6).u32(0).u32(0xD1).zeros(32)));
        ASSERT_TRUE(pump(s.evm, [] { return !g_seen.del.empty(); }));
        EXPECT_EQ(g_seen.del[0].first, 0xD1u);

        buf = aib_prod_allocate_adj_flush_buffs_nb(9000, &n, &data);
        // 16 + 5374 * 12 = 64504 bytes; one more entry would make 64516.
        EXPECT_EQ(n, 5374u);
        ASSERT_EQ(aib_prod_adj_flush_nb(4, 7, buf), 0u);
        m = s.next();
        ASSERT_EQ(m.size(), 16u + 48);
        EXPECT_EQ(u32_at(m, 4), 6u);
        buf = aib_prod_allocate_adj_set_mtu_buffs_nb(1, &n, &data);
        ASSERT_EQ(aib_prod_adj_set_mtu_nb(1, 8, buf), 0u);
        m = s.next();
        ASSERT_EQ(m.size(), 28u);
        EXPECT_EQ(u32_at(m, 4), 7u);
        // Flush and MTU replies have a header of only 16 bytes, so the marker follows the fourth
        // word directly. A wrong offset in the library would show up as a wrong first word.
        ASSERT_TRUE(s.svc.send(MsgBuilder().u32(0).u32(14).u32(1).u32(7).u32(0xF1).zeros(8)));
        ASSERT_TRUE(s.svc.send(MsgBuilder().u32(0).u32(15).u32(1).u32(8).u32(0xA1).zeros(8)));
        ASSERT_TRUE(pump(s.evm, [] { return !g_seen.flush.empty() && !g_seen.mtu.empty(); }));
        EXPECT_EQ(g_seen.flush[0].first, 0xF1u);
        EXPECT_EQ(g_seen.mtu[0].first, 0xA1u);

        ASSERT_EQ(aib_nb_prod_resync_end(3), 0u);
        m = s.next();
        ASSERT_EQ(m.size(), 8u);
        EXPECT_EQ(u32_at(m, 4), 8u);
        ASSERT_EQ(aib_prod_unregister_nb(3), 0u);
        m = s.next();
        ASSERT_EQ(m.size(), 12u);
        EXPECT_EQ(u32_at(m, 4), 2u);
        // The first call dropped the registration as soon as its message was sent, without waiting
        // for an answer.
        EXPECT_EQ(aib_prod_unregister_nb(3), AIB_NB_ERR_NOT_REG);
        // Every buffer went back with the size it was got with, though fewer bytes were sent.
        EXPECT_TRUE(pump(s.evm, [] { return plat::testing::qmsg_buffers_outstanding() == 0; }))
            << plat::testing::qmsg_buffers_outstanding();
        // The fake transport compares the size at each release with the size at allocation.
        EXPECT_EQ(plat::testing::qmsg_size_mismatches(), 0u);
    });
}

TEST(AibProdNb, SizesAndRepliesAreChecked) {
    in_child([] {
        Scene s;
        s.connect();
        s.register_as(1);
        std::uint32_t n = 0;
        void *data = nullptr;
        void *buf = aib_prod_allocate_adj_udpate_buff_nb(2, 0, &n, &data);
        ASSERT_NE(buf, nullptr);
        // Extra bytes beyond what the buffer was got with, and a size that wraps 32 bits.
        EXPECT_EQ(aib_prod_adj_update_nb_with_aai(2, 0, buf, 1), AIB_NB_ERR_INVALID);
        // 108 + 0xFFFFFF94 is exactly 2^32, so in 32 bits each entry would have size 0 and the
        // message only 24 bytes. In 64 bits it is far too large.
        EXPECT_EQ(aib_prod_adj_update_nb_with_aai(0x100000, 0, buf, 0xFFFFFF94u), AIB_NB_ERR_INVALID);
        // x is read from the buffer here, but its value doesn't matter: three entries need at
        // least 24 + 3 * 108 = 348 bytes.
        EXPECT_EQ(aib_prod_adj_update_nb_with_aai(3, 0, buf, 0), AIB_NB_ERR_INVALID);
        EXPECT_EQ(aib_prod_adj_delete_nb(0, 0, buf), AIB_NB_ERR_INVALID);
        EXPECT_EQ(aib_prod_adj_flush_nb(1, 0, nullptr), AIB_NB_ERR_INVALID);
        // One entry alone is larger than a message, so the limit is 0 and no buffer is handed out.
        EXPECT_EQ(aib_prod_allocate_adj_udpate_buff_nb(1, 0xFFFFFFFFu, &n, &data), nullptr);
        EXPECT_EQ(aib_prod_allocate_adj_delete_buffs_nb(0, &n, &data), nullptr);
        EXPECT_EQ(aib_prod_allocate_adj_flush_buffs_nb(1, &n, nullptr), nullptr);
        // The refused sends above didn't release the buffer, so it is still the caller's to free.
        EXPECT_EQ(aib_prod_free_buff_nb(buf), 0u);
        EXPECT_EQ(aib_prod_free_buff_nb(nullptr), AIB_NB_ERR_INVALID);
        event_dispatch(s.evm, 20);
        EXPECT_TRUE(s.svc.receive().empty()) << "nothing was sent";

        // Replies whose count runs past what arrived are dropped; a good one shows the rest went.
        const Bytes bad[] = {
            MsgBuilder().u32(0).u32(11).u32(1000).u32(0).u32(0).zeros(12),
            MsgBuilder().u32(0).u32(13).u32(2).u32(0).u32(0).zeros(36),
            MsgBuilder().u32(0).u32(14).u32(0xFFFFFFFF).u32(0),
            MsgBuilder().u32(0).u32(15),
            MsgBuilder().u32(0).u32(9).u32(1),
            MsgBuilder().u32(0).u32(77).u32(0).u32(0),
            MsgBuilder().u32(0),
        };
        // The first claims 1000 elements, 20 + 1000 * 12 = 12020 bytes, but has 32. The delete
        // reply needs 92 and has 56. The next would wrap in 32-bit arithmetic, and the others are
        // cut before a needed word or have an unknown type.
        for (const Bytes &b : bad) {
            ASSERT_TRUE(s.svc.send(b));
        }
        ASSERT_TRUE(s.svc.send(MsgBuilder().u32(0).u32(14).u32(1).u32(0).u32(0xF1).zeros(8)));
        ASSERT_TRUE(pump(s.evm, [] { return !g_seen.flush.empty(); }));
        EXPECT_TRUE(g_seen.update.empty());
        EXPECT_TRUE(g_seen.del.empty());
        EXPECT_TRUE(g_seen.mtu.empty());
        // Still only the reply from register_as(): the 12-byte register reply lacks its status
        // word and was dropped.
        EXPECT_EQ(g_seen.reg.size(), 1u);
        EXPECT_EQ(g_seen.flush.size(), 1u);

        // Argument rules.
        aib_prod_register_info_st r;
        EXPECT_EQ(aib_prod_init_register_nb(9, &r), AIB_NB_ERR_INVALID);
        EXPECT_EQ(aib_prod_init_register_nb(0, &r), AIB_NB_ERR_INVALID);
        EXPECT_EQ(aib_prod_init_register_nb(2, nullptr), AIB_NB_ERR_INVALID);
        ASSERT_EQ(aib_prod_init_register_nb(2, &r), 0u);
        EXPECT_EQ(aib_prod_register_nb(&r), AIB_NB_ERR_INVALID) << "callbacks missing";
        EXPECT_EQ(aib_prod_unregister_nb(2), AIB_NB_ERR_INVALID) << "another id";
        EXPECT_EQ(aib_nb_prod_resync_end(2), AIB_NB_ERR_INVALID);
        auto one = [](void *, void *) { return 0; };
        // The buffer behind data was freed above. That does no harm because both calls fail on
        // their arguments before an element is visited.
        EXPECT_EQ(aib_prod_bulk_iterate(10, 1, 0, data, one, nullptr), AIB_NB_ERR_INVALID);
        EXPECT_EQ(aib_prod_bulk_iterate(1, 1, 0, data, nullptr, nullptr), AIB_NB_ERR_INVALID);
    });
}

// Handed to the iteration through user_data, as the lambda captures nothing so that it can convert
// to a plain function pointer.
struct Walk {
    std::vector<std::uint8_t *> seen;
    std::size_t stop_at;
};

// Needs no scene and no process of its own, because the iteration uses no producer state.
TEST(AibProdNb, BulkIterateStridesByType) {
    std::vector<std::uint8_t> el(4096);
    const struct {
        std::uint32_t type, x;
        std::size_t stride;
    } cases[] = {{0, 0, 108}, {1, 4, 112}, {2, 0, 36}, {3, 0, 12},
                 {5, 0, 40},  {7, 0, 40},  {8, 0, 16}, {9, 0, 12}};
    for (const auto &c : cases) {
        // 99 is more than the three elements visited, so this walk never stops early.
        Walk w{{}, 99};
        auto fn = [](void *e, void *u) {
            auto *walk = static_cast<Walk *>(u);
            walk->seen.push_back(static_cast<std::uint8_t *>(e));
            return walk->seen.size() == walk->stop_at ? 7 : 0;
        };
        EXPECT_EQ(aib_prod_bulk_iterate(c.type, 3, c.x, el.data(), fn, &w), 0u);
        ASSERT_EQ(w.seen.size(), 3u);
        // The third element starts two strides in, so a wrong element size for the type shows
        // here.
        EXPECT_EQ(w.seen[2] - el.data(), static_cast<std::ptrdiff_t>(2 * c.stride)) << c.type;
        Walk stop{{}, 2};
        // The 7 from the callback comes back unchanged, and the third element isn't visited.
        EXPECT_EQ(aib_prod_bulk_iterate(c.type, 3, c.x, el.data(), fn, &stop), 7u);
        EXPECT_EQ(stop.seen.size(), 2u);
    }
}

TEST(AibProdNb, QueueFullUntilLowWatermark) {
    in_child([] {
        Scene s;
        s.connect();
        s.register_as(2);
        // Sends now stay in the queue, which fills up until the full event is raised.
        plat::testing::qmsg_hold_sends(true);
        int sent = 0;
        // The bound of 200 ends the loop if the full event never comes. The flag changes only when
        // the event is dispatched, hence the dispatch after every send.
        while (g_seen.full == 0 && sent < 200) {
            ASSERT_EQ(aib_nb_prod_resync_end(2), 0u);
            ++sent;
            event_dispatch(s.evm, 0);
        }
        EXPECT_EQ(sent, 64);
        ASSERT_EQ(g_seen.full, 1);
        std::uint32_t n = 0;
        void *data = nullptr;
        // Allocation doesn't look at the queue state, so a buffer can be prepared while sends are
        // refused.
        void *buf = aib_prod_allocate_adj_flush_buffs_nb(1, &n, &data);
        EXPECT_EQ(aib_nb_prod_resync_end(2), AIB_NB_ERR_QUEUE_FULL);
        // A refusal for a full queue keeps the buffer with the caller; the same one is sent once
        // the queue has drained.
        EXPECT_EQ(aib_prod_adj_flush_nb(1, 0, buf), AIB_NB_ERR_QUEUE_FULL);
        EXPECT_EQ(aib_prod_unregister_nb(2), AIB_NB_ERR_QUEUE_FULL);
        EXPECT_EQ(g_seen.resume, 0);
        // Lets the queue drain to its low watermark. Until that event the callback must not have
        // run, as checked just above.
        plat::testing::qmsg_hold_sends(false);
        ASSERT_TRUE(pump(s.evm, [] { return g_seen.resume == 1; }));
        EXPECT_EQ(aib_prod_adj_flush_nb(1, 0, buf), 0u);
        EXPECT_EQ(g_seen.full, 1);
    });
}

TEST(AibProdNb, ServerGoneReconnectDisconnectUninit) {
    in_child([] {
        {
            Scene s;
            s.connect();
            s.register_as(4);
            s.svc.hang_up();  // the server drops the connection: reconnected at once
            // Three calls in all: the first connect, the close, and the reconnect that on_close()
            // starts without the retry timer, so the fake clock needn't move.
            ASSERT_TRUE(pump(s.evm, [] { return g_seen.status.size() == 3; }));
            EXPECT_EQ(g_seen.status[1], std::make_pair(0u, zerkno{0}));
            EXPECT_EQ(g_seen.status[2], std::make_pair(1u, zerkno{0}));
            ASSERT_TRUE(s.svc.accept());
            EXPECT_EQ(aib_prod_unregister_nb(4), AIB_NB_ERR_NOT_REG)
                << "the registration went with the connection";

            // A disconnect is not reconnected; connect brings it back.
            ASSERT_EQ(aib_prod_disconnect_nb(), 0u);
            // The connection is held until its close event is dispatched, so a connect in between
            // is put off.
            EXPECT_EQ(aib_prod_connect_nb(), AIB_NB_ERR_PENDING);
            ASSERT_TRUE(pump(s.evm, [] { return g_seen.status.size() == 4; }));
            EXPECT_EQ(g_seen.status[3], std::make_pair(0u, zerkno{0}));
            // Now the close has been handled and there is nothing left to disconnect.
            EXPECT_EQ(aib_prod_disconnect_nb(), AIB_NB_ERR_INVALID);
            // Twice the longest backoff. A retry timer still armed would fire here and bring a
            // fifth status call.
            plat::testing::evm_clock_advance(600000);
            event_dispatch(s.evm, 20);
            EXPECT_EQ(g_seen.status.size(), 4u);
            ASSERT_EQ(aib_prod_connect_nb(), 0u);
            ASSERT_TRUE(pump(s.evm, [] { return g_seen.status.size() == 5; }));
            EXPECT_EQ(g_seen.status[4], std::make_pair(1u, zerkno{0}));

            // Uninit with a connection completes on the close event.
            ASSERT_EQ(aib_prod_uninit_nb(), 0u);
            // The producer still exists until the close event, so a new init can't start yet.
            EXPECT_EQ(s.init(), AIB_NB_ERR_PENDING);
            ASSERT_TRUE(pump(s.evm, [] { return g_seen.status.size() == 6; }));
            EXPECT_EQ(g_seen.status[5], std::make_pair(0u, zerkno{0}));
            // The final status call came after the producer was freed, so the library is already
            // uninitialised here.
            EXPECT_EQ(aib_prod_uninit_nb(), AIB_NB_ERR_INVALID);
            EXPECT_EQ(aib_prod_connect_nb(), AIB_NB_ERR_INVALID);
            EXPECT_EQ(plat::testing::qmsg_buffers_outstanding(), 0u);
        }
        EXPECT_NO_LEAKS();
    });
}

}  // namespace
