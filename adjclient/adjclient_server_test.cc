// The server channel against a server process: binding, registration bytes, the notification
// handler's fetch loop, every request's bytes and reply handling, replies that are short or
// lie, and a server that dies in the middle of a request.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "adjclient.h"
#include "aib_internal.h"
#include "aibdb/aibsrv.h"
#include "fibdb/in_child.h"
#include "plat/evm.h"
#include "plat/testing.h"

namespace {

using aib::testing::AibDb;
using aib::testing::AibServer;
using aib::testing::bytes_of;
using aib::testing::ipv4_key;
using aib::testing::status_reply;
using fib::testing::in_child;
using Bytes = std::vector<std::uint8_t>;

template <class T>
T field(const Bytes &b, std::size_t at) {
    T v{};
    if (at + sizeof v <= b.size()) {
        std::memcpy(&v, b.data() + at, sizeof v);
    }
    return v;
}

// A bound client process against a fresh server; `setup` runs in the server.
void with_server(const std::function<void(AibServer &)> &body, const AibServer::Setup &setup = {}) {
    in_child([&] {
        signal(SIGPIPE, SIG_IGN);
        AibServer srv(setup);
        ASSERT_TRUE(srv.ok());
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        int id = 0;
        ASSERT_EQ(aib_server_bind(&id), 0u);
        EXPECT_GT(id, 0);
        body(srv);
    });
}

TEST(AibServerChannel, BindUnbindAndRegistrationBytes) {
    in_child([] {
        AibServer srv;
        ASSERT_TRUE(srv.ok());
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        event_manager_st *evm = event_manager_create();
        ASSERT_NE(evm, nullptr);
        aib_reg_info_st reg{};
        reg.table = 1;
        reg.flags = 0x22;
        reg.opaque = 0x7f;
        reg.proto = AIB_PROTO_MPLS;
        reg.nh_proto = 99;
        reg.filter[3] = 0xAB;
        reg.filter_value = 9;
        EXPECT_EQ(aib_server_unbind(), 22u);
        EXPECT_EQ(aib_register_callback("c1", evm, &reg), 22u);  // bind first
        int id = 0;
        // Without the node's name the connection is still tried, and fails: no such channel.
        plat::testing::fail_call("platform_get_node_name", 1, 5);
        EXPECT_NE(aib_server_bind(&id), 0u);
        ASSERT_EQ(aib_server_bind(&id), 0u);
        EXPECT_EQ(aib_server_bind(&id), 17u);
        EXPECT_EQ(aib_server_bind_no_retry(&id), 17u);

        srv.answer(status_reply(0));
        ASSERT_EQ(aib_register_callback("c1", evm, &reg), 0u);
        AibServer::Request r = srv.request();
        ASSERT_EQ(r.bytes.size(), 256u);
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 0), 0x01B08000u);
        EXPECT_EQ(r.type(), 0u);
        EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes.data() + 24), "c1");
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 56), 1u);
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 60), 13u);
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 64), 12u);  // MPLS registers next-hop IPv4
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 68), 0x22u);
        EXPECT_EQ(r.bytes[72], 0x7fu);
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 144 + 12), 0u);  // the filter is cleared
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 208), 9u);
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 212), 0u);
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 216), static_cast<std::uint32_t>(getpid()));
        EXPECT_EQ(r.peer, getpid());
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 220), adjclient_jid);
        EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes.data() + 224), adjclient_proc_name);
        const Bytes event(r.bytes.begin() + 80, r.bytes.begin() + 144);

        struct Case {
            zerkno (*fn)(const char *, event_manager_st *, const aib_reg_info_st *);
            std::uint32_t proto, filter_word, nh, flag;
        };
        const Case cases[] = {
            {aib_register_callback_v2, AIB_PROTO_LINK, 0, 0, 9},   // all-zero filter: the value
            {aib_register_callback_v2, AIB_PROTO_IPV6, 5, 19, 1},  // any filter word: 1
            {aib_register_callback_v3, AIB_PROTO_MPLS, 0, 99, 9},  // next hop as given
        };
        for (const Case &c : cases) {
            reg.proto = c.proto;
            std::memset(reg.filter, 0, sizeof reg.filter);
            reg.filter[15] = c.filter_word;
            srv.answer(status_reply(0));
            ASSERT_EQ(c.fn("c1", evm, &reg), 0u);
            r = srv.request();
            EXPECT_EQ(field<std::uint32_t>(r.bytes, 64), c.nh) << c.proto;
            EXPECT_EQ(field<std::uint32_t>(r.bytes, 212), c.flag) << c.proto;
            EXPECT_EQ(field<std::uint32_t>(r.bytes, 144 + 60), c.filter_word);
            // The same name keeps its client and event.
            EXPECT_EQ(Bytes(r.bytes.begin() + 80, r.bytes.begin() + 144), event);
        }
        // A refusing server: the status comes back and the new client is not kept.
        srv.answer(status_reply(1));
        EXPECT_EQ(aib_register_callback("c2", evm, &reg), 1u);
        srv.request();
        event_manager_st *got = nullptr;
        EXPECT_EQ(aib_get_client_evm(&got), 0u);
        EXPECT_EQ(got, evm);
        EXPECT_EQ(aib_get_client_evm(nullptr), 22u);
        EXPECT_EQ(aib_set_client_evm(nullptr), 22u);
        EXPECT_EQ(aib_set_keep_refcount_flag(), 0u);

        EXPECT_EQ(aib_server_unbind(), 0u);
        EXPECT_EQ(aib_server_unbind(), 22u);
        EXPECT_EQ(aib_server_bind(&id), 0u);
        event_manager_destroy(evm);
    });
}

// ---- Notifications ----

struct Seen {
    std::vector<std::pair<aib_entry_st *, std::uint32_t>> notified;
    int batches = 0;
    int eods = 0;
};
Seen *g_seen = nullptr;

Bytes fetch_reply(const std::vector<std::pair<aib_entry_st *, std::uint32_t>> &elements, std::uint32_t more,
                  std::uint32_t count_override = 0xFFFFFFFF) {
    auto reply = std::make_unique<aib_fetch_reply_st>();
    std::memset(reply.get(), 0, sizeof *reply);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        reply->elements[i].entry = elements[i].first;
        reply->elements[i].value = elements[i].second;
    }
    reply->count =
        count_override != 0xFFFFFFFF ? count_override : static_cast<std::uint32_t>(elements.size());
    reply->more_pending = more;
    return bytes_of(*reply);
}

void make_entries(AibDb &db, std::vector<aib_entry_st *> &out) {
    for (const char *a : {"10.5.0.1", "10.5.0.2", "10.5.0.3"}) {
        out.push_back(db.entry(db.tx(), 0x50, ipv4_key(a), 12, 0));
    }
}

aib_reg_info_st notify_reg(std::uint32_t batch_limit, std::uint32_t server_pulse) {
    aib_reg_info_st reg{};
    reg.notify = [](aib_adj_notif_st *n) { g_seen->notified.emplace_back(n->entry, n->value); };
    reg.batch_done = [](void *data) { ++static_cast<Seen *>(data)->batches; };
    reg.batch_done_data = g_seen;
    reg.eod = [](void *data) {
        ++static_cast<Seen *>(data)->eods;
        return 0;
    };
    reg.user_data = g_seen;
    reg.batch_limit = batch_limit;
    reg.server_pulse = server_pulse;
    reg.proto = AIB_PROTO_IPV4;
    return reg;
}

// Registers `name` and answers the event description it attached.
event_async_desc_st register_client(AibServer &srv, event_manager_st *evm, const char *name,
                                    const aib_reg_info_st &reg) {
    srv.answer(status_reply(0));
    EXPECT_EQ(aib_register_callback(name, evm, &reg), 0u);
    const AibServer::Request r = srv.request();
    event_async_desc_st desc{};
    std::memcpy(&desc, r.bytes.data() + 80, sizeof desc);
    return desc;
}

TEST(AibServerChannel, FetchLoopWithBatchLimitAndDeferral) {
    with_server(
        [](AibServer &srv) {
            ASSERT_EQ(srv.entries().size(), 3u);
            aib_entry_st *e0 = srv.entries()[0];
            aib_entry_st *e1 = srv.entries()[1];
            aib_entry_st *e2 = srv.entries()[2];
            Seen seen;
            g_seen = &seen;
            event_manager_st *evm = event_manager_create();
            const event_async_desc_st desc = register_client(srv, evm, "nfn", notify_reg(2, 0));

            // Two fetches (the second empty, still more pending): the limit defers the rest.
            srv.answer(fetch_reply({{e0, 10}, {e1, 11}}, 1));
            srv.answer(fetch_reply({}, 1));
            ASSERT_EQ(event_send_async(nullptr, &desc, AIB_EVENT_UPDATE), 0);
            EXPECT_EQ(event_dispatch(evm, 2000), 1);
            for (int i = 0; i < 2; ++i) {
                const AibServer::Request r = srv.request();
                EXPECT_EQ(r.type(), 1u);
                EXPECT_EQ(r.bytes.size(), 56u);
                EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes.data() + 24), "nfn");
            }
            EXPECT_EQ(seen.notified,
                      (std::vector<std::pair<aib_entry_st *, std::uint32_t>>{{e0, 10}, {e1, 11}}));
            EXPECT_EQ(seen.batches, 1);  // the empty batch calls nothing
            // The deferred rest comes through the client's own event: a pointer outside the
            // window and one misaligned are skipped, the real entry is delivered.
            auto *outside = reinterpret_cast<aib_entry_st *>(0x1000);
            auto *misaligned = reinterpret_cast<aib_entry_st *>(reinterpret_cast<std::uintptr_t>(e2) + 4);
            srv.answer(fetch_reply({{outside, 1}, {misaligned, 2}, {e2, 12}}, 0));
            EXPECT_EQ(event_dispatch(evm, 2000), 1);
            EXPECT_EQ(srv.request().type(), 1u);
            ASSERT_EQ(seen.notified.size(), 3u);
            EXPECT_EQ(seen.notified[2], std::make_pair(e2, 12u));
            EXPECT_EQ(seen.batches, 2);
            // Each delivered entry has this process attached (and no reference of it).
            adj_bundle_st *b = adjclient_get_bundle();
            for (aib_entry_st *e : {e0, e1, e2}) {
                EXPECT_EQ(b->get_refcount(e), 0u);
            }

            // A count beyond the batch and a short reply end the handler; end of data calls
            // its callback.
            srv.answer(fetch_reply({{e0, 1}}, 1, 1025));
            ASSERT_EQ(event_send_async(nullptr, &desc, AIB_EVENT_UPDATE), 0);
            EXPECT_EQ(event_dispatch(evm, 2000), 1);
            srv.request();
            srv.answer(Bytes(100, 0));
            ASSERT_EQ(event_send_async(nullptr, &desc, AIB_EVENT_UPDATE), 0);
            EXPECT_EQ(event_dispatch(evm, 2000), 1);
            srv.request();
            EXPECT_EQ(seen.notified.size(), 3u);
            ASSERT_EQ(event_send_async(nullptr, &desc, AIB_EVENT_EOD), 0);
            ASSERT_EQ(event_send_async(nullptr, &desc, 9), 0);
            EXPECT_EQ(event_dispatch(evm, 2000), 2);
            EXPECT_EQ(seen.eods, 1);

            // With the server-pulse flag the deferral is a pulse request (no reply).
            const event_async_desc_st pulsed = register_client(srv, evm, "pulsed", notify_reg(1, 1));
            srv.answer(fetch_reply({{e0, 1}}, 1));
            ASSERT_EQ(event_send_async(nullptr, &pulsed, AIB_EVENT_UPDATE), 0);
            EXPECT_EQ(event_dispatch(evm, 2000), 1);
            EXPECT_EQ(srv.request().type(), 1u);
            const AibServer::Request pulse = srv.request();
            EXPECT_EQ(pulse.type(), 2u);
            EXPECT_EQ(pulse.bytes.size(), 56u);
            EXPECT_STREQ(reinterpret_cast<const char *>(pulse.bytes.data() + 24), "pulsed");
            EXPECT_EQ(event_dispatch(evm, 0), 0);  // nothing deferred to this process
            event_manager_destroy(evm);
            g_seen = nullptr;
        },
        make_entries);
}

// ---- Requests ----

TEST(AibServerRequests, EveryRequestsBytesAndReply) {
    with_server([](AibServer &srv) {
        const aib_l3addr_st key = ipv4_key("192.0.2.9");
        std::uint64_t handle = 0;
        std::uint32_t results[2] = {};
        std::uint8_t stats[64] = {};
        const std::uint8_t data[] = {1, 2, 3};
        const aib_link_elem_st links[2] = {{.ifh = 0x71, .data_len = 3, .data = data}, {.ifh = 0x72}};
        const aib_unlink_elem_st unlinks[2] = {{{0x71, 1, 2}}, {{0x72, 3, 4}}};
        const aib_mtu_elem_st mtus[2] = {{{0x71, 1500, 0}}, {{0x72, 9000, 0}}};
        const std::uint8_t owner[152] = {0xEE};
        const char *six[6] = {"s0", "s1", "s2", "s3", "s4", "s5"};
        aib_dllinfo_reg_st v3{};
        std::memcpy(v3.strings, six, sizeof six);
        v3.component = 44;
        v3.handle_out = &handle;

        struct Case {
            const char *name;
            std::function<zerkno()> call;
            Bytes reply;
            zerkno want;
            std::uint32_t type;
            std::size_t size;
            std::vector<std::pair<std::size_t, std::uint32_t>> words;  // u32 fields to check
        };
        std::uint32_t two[2] = {7, 8};
        const Case cases[] = {
            {"delete",
             [&] { return aib_delete_adjacency(0, 0x70, &key, 12, 0); },
             status_reply(0),
             0,
             4,
             60,
             {{24, 0}, {28, 0x70}, {32, 0x090200C0}, {48, 4}, {52, 12}, {56, 0}}},
            {"delete refused",
             [&] { return aib_delete_adjacency(1, 0x70, &key, 12, 2); },
             status_reply(2),
             2,
             4,
             60,
             {{24, 1}, {56, 2}}},
            {"dllinfo v1",
             [&] { return adjclient_register_dllinfo("a", "bb", "c", "d", &handle); },
             bytes_of(aib_dllinfo_reply_st{0, 0, 0x5555}),
             0,
             5,
             40 + 9,
             {{24, 0}, {28, 1}, {32, 9}, {40, 0x62620061}}},
            {"dllinfo v3",
             [&] { return adjclient_register_dllinfo_v3(&v3); },
             bytes_of(aib_dllinfo_reply_st{0, 0, 0x66}),
             0,
             5,
             40 + 18,
             {{24, 44}, {28, 3}, {32, 18}, {40 + 9, 0x73003473}}},
            {"unregister all",
             [&] { return adjclient_unregister_dllinfo_all(45); },
             status_reply(0),
             0,
             7,
             28,
             {{24, 45}}},
            {"link",
             [&] { return aib_link_adj(0x71, 2, 3, data, 3, 6, 0x99); },
             status_reply(0),
             0,
             8,
             64 + 3,
             {{24, 0x71}, {28, 2}, {32, 3}, {40, 6}, {48, 0x99}, {56, 3}, {63, 0x03020100}}},
            {"link multiple",
             [&] { return aib_link_multiple_adj(2, links, two, 5, 0x77); },
             Bytes{9, 0, 0, 0, 10, 0, 0, 0},
             0,
             9,
             40 + 80 + 8 + 3,
             {{24, 2},
              {28, 5},
              {32, 0x77},
              {40, 0x71},
              {40 + 16, 3},
              {80, 0x72},
              {120, 7},
              {124, 8},
              {127, 0x03020100}}},
            {"unlink",
             [&] { return aib_unlink_adj(0x71, 2, 3, 4); },
             status_reply(0),
             0,
             10,
             40,
             {{24, 0x71}, {28, 2}, {32, 3}, {36, 4}}},
            {"unlink multiple",
             [&] { return aib_unlink_multiple_adj(2, unlinks, results, 6); },
             Bytes{1, 0, 0, 0, 0, 0, 0, 0},
             0,
             11,
             32 + 24 + 8,
             {{24, 2}, {28, 6}, {32, 0x71}, {44, 0x72}}},
            {"update link addr",
             [&] { return adjclient_update_link_adj_addr(1, 2, 3, data, 3); },
             status_reply(0),
             0,
             12,
             48 + 3,
             {{24, 1}, {28, 2}, {32, 3}, {44, 3}, {47, 0x03020100}}},
            {"owner dll",
             [&] { return aib_add_adj_owner_dll(1, owner, 3); },
             status_reply(0),
             0,
             13,
             184,
             {{24, 1}, {28, 3}, {32, 0xEE}}},
            {"mtu",
             [&] { return aib_mtu_set(mtus, 2, results); },
             Bytes{0, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0},
             0,
             14,
             28 + 24,
             {{24, 2}, {28, 0x71}, {32, 1500}, {40, 0x72}, {44, 9000}}},
            {"mac stats",
             [&] { return adjclient_get_mac_stats(0x71, 4, sizeof stats, stats); },
             Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0xBB},
             0,
             15,
             32,
             {{24, 4}, {28, 0x71}}},
            // The server agrees; the interface is not in the window here: 2.
            {"mac acct intf",
             [&] { return adjclient_dst_mac_acct_intf(0x71, 12, 1); },
             status_reply(0),
             2,
             16,
             36,
             {{24, 0x71}, {28, 12}, {32, 1}}},
            {"mac acct refused",
             [&] { return adjclient_dst_mac_acct_intf(0x71, 12, 0); },
             status_reply(95),
             95,
             16,
             36,
             {{32, 0}}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            srv.answer(c.reply);
            EXPECT_EQ(c.call(), c.want);
            const AibServer::Request r = srv.request();
            EXPECT_EQ(r.type(), c.type);
            EXPECT_EQ(r.bytes.size(), c.size);
            EXPECT_EQ(field<std::uint32_t>(r.bytes, 0), 0x01B08000u);
            for (const auto &[at, want] : c.words) {
                EXPECT_EQ(field<std::uint32_t>(r.bytes, at), want) << "at " << at;
            }
            // Every request's bytes outside its fields are zero: the header's 16.
            EXPECT_EQ(Bytes(r.bytes.begin() + 4, r.bytes.begin() + 20), Bytes(16, 0));
        }
        // What the replies brought back.
        EXPECT_EQ(handle, 0x66u);
        EXPECT_EQ(two[0], 9u);
        EXPECT_EQ(two[1], 10u);
        EXPECT_EQ(results[0], 5u);
        EXPECT_EQ(results[1], 6u);
        EXPECT_EQ(stats[8], 0xAAu);
    });
}

TEST(AibServerRequests, CreateGivesTheRequesterItsReference) {
    with_server([](AibServer &srv) {
        const aib_l3addr_st key = ipv4_key("198.51.100.1");
        const std::uint8_t cldata[63] = {1, 2, 3};
        std::uint32_t created = 9;
        srv.answer(AibServer::Kind::kCreate, Bytes(adjclient_proc_name, adjclient_proc_name + 32));
        aib_entry_st *e =
            adjclient_adj_tbl_lookup_or_create(aib_tx_table, 0x80, &key, cldata, 63, 12, &created, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(created, 1u);
        AibServer::Request r = srv.request();
        EXPECT_EQ(r.type(), 3u);
        ASSERT_EQ(r.bytes.size(), 124u);
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 24), 0u);
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 28), 0x80u);
        EXPECT_EQ(r.bytes[48], 4u);
        EXPECT_EQ(r.bytes[49], 1u);
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 112), 63u);
        EXPECT_EQ(field<std::uint32_t>(r.bytes, 116), 12u);
        // The creation reference was dropped again: the process is attached with no count.
        adj_bundle_st *b = adjclient_get_bundle();
        EXPECT_EQ(b->get_refcount(e), 0u);
        EXPECT_EQ(e->base_refcount, 0u);
        EXPECT_EQ(adjclient_can_delete_entry(e), 1);
        // A hit whose packet-path interface is not known yet asks the server again.
        srv.answer(AibServer::Kind::kCreate, Bytes(adjclient_proc_name, adjclient_proc_name + 32));
        aib_entry_st *again =
            adjclient_adj_tbl_lookup_or_create(aib_tx_table, 0x80, &key, nullptr, 0, 12, &created, 0);
        EXPECT_NE(again, nullptr);
        EXPECT_EQ(created, 1u);
        srv.request();
        // A usable hit is answered from the table.
        e->wirepath_idb = reinterpret_cast<void *>(0x10);
        EXPECT_EQ(adjclient_adj_tbl_lookup_or_create(aib_tx_table, 0x80, &key, nullptr, 0, 12, &created, 0),
                  e);
        EXPECT_EQ(created, 0u);

        // The locking form keeps the creation reference (and can-delete is clear).
        const aib_l3addr_st rx_key = ipv4_key("198.51.100.2");
        srv.answer(AibServer::Kind::kCreate, Bytes(adjclient_proc_name, adjclient_proc_name + 32));
        aib_entry_st *rx =
            adjclient_adj_tbl_lookup_or_create_and_lock(0x81, &rx_key, nullptr, 0, 12, &created, AIB_FLAG_RX);
        ASSERT_NE(rx, nullptr);
        EXPECT_EQ(field<std::uint32_t>(srv.request().bytes, 24), 1u);  // the RX table
        EXPECT_EQ(b->get_refcount(rx), 1u);
        EXPECT_EQ(rx->base_refcount, 1u);
        EXPECT_EQ(adjclient_can_delete_entry(rx), 0);
        rx->wirepath_idb = reinterpret_cast<void *>(0x10);
        EXPECT_EQ(
            adjclient_adj_tbl_lookup_or_create_and_lock(0x81, &rx_key, nullptr, 0, 12, &created, AIB_FLAG_RX),
            rx);
        EXPECT_EQ(b->get_refcount(rx), 2u);

        // Refused before anything is sent: too much client data, a table the flags do not fit.
        const std::uint8_t big[64] = {};
        errno = 0;
        EXPECT_EQ(adjclient_adj_tbl_lookup_or_create(aib_tx_table, 0x82, &key, big, 64, 12, &created, 0),
                  nullptr);
        EXPECT_EQ(errno, 22);
        EXPECT_EQ(adjclient_adj_tbl_lookup_or_create(aib_tx_table, 0x82, &key, nullptr, 0, 12, &created, 2),
                  nullptr);
        EXPECT_EQ(aib_delete_adjacency(0, 0x82, &key, 12, 2), 22u);
        // A reply whose entry lies outside the window gives nothing.
        srv.answer(bytes_of(aib_create_reply_st{0x1000, 0, 0}));
        EXPECT_EQ(adjclient_adj_tbl_lookup_or_create(aib_tx_table, 0x83, &key, nullptr, 0, 12, &created, 0),
                  nullptr);
        EXPECT_EQ(field<std::uint32_t>(srv.request().bytes, 28), 0x83u);  // the refused ones sent nothing
    });
}

TEST(AibServerRequests, LimitsAndShortReplies) {
    with_server([](AibServer &srv) {
        std::uint32_t count = 0;
        EXPECT_EQ(aib_get_max_link_count_for_link_multiple_adj(0, &count), 0u);
        EXPECT_EQ(count, 1364u);
        EXPECT_EQ(aib_get_max_link_count_for_link_multiple_adj(16, &count), 0u);
        EXPECT_EQ(count, 1023u);
        EXPECT_EQ(aib_get_max_link_count_for_link_multiple_adj(-48, &count), 0u);
        EXPECT_EQ(count, 1364u);
        EXPECT_EQ(aib_get_max_link_count_for_link_multiple_adj(0, nullptr), 22u);
        EXPECT_EQ(aib_get_max_link_count_for_unlink_multiple_adj(&count), 0u);
        EXPECT_EQ(count, 3275u);
        EXPECT_EQ(aib_get_max_link_count_for_unlink_multiple_adj(nullptr), 22u);

        // Every count the library advertises is sent whole and byte for byte: the header, the
        // elements, the caller's result array, then each element's data; one more is refused
        // without sending anything (the next request the server sees is the advertised one).
        // A request must stay below 65,536 bytes: at the data sizes where the advertised count
        // would make it exactly 65,536 (48 + data bytes dividing 65,496), one element fewer.
        const struct {
            std::int32_t data_bytes;
            std::uint32_t count;
        } limits[] = {{0, 1364},  {16, 1023}, {2681, 23}, {5410, 11}, {8139, 7},
                      {10868, 5}, {16326, 3}, {21784, 2}, {32700, 1}, {65448, 0}};
        for (const auto &limit : limits) {
            const std::int32_t data_bytes = limit.data_bytes;
            SCOPED_TRACE(data_bytes);
            std::uint32_t max = 0;
            ASSERT_EQ(aib_get_max_link_count_for_link_multiple_adj(data_bytes, &max), 0u);
            EXPECT_EQ(max, limit.count);
            const std::size_t per = static_cast<std::size_t>(data_bytes);
            Bytes data((max + 1) * per);
            for (std::size_t i = 0; i < data.size(); ++i) {
                data[i] = static_cast<std::uint8_t>(i * 7 + 3);
            }
            std::vector<aib_link_elem_st> elems(max + 1);
            auto *raw = reinterpret_cast<std::uint8_t *>(elems.data());
            for (std::size_t i = 0; i < elems.size() * sizeof(aib_link_elem_st); ++i) {
                raw[i] = static_cast<std::uint8_t>(i * 13 + 5);
            }
            for (std::uint32_t i = 0; i <= max; ++i) {
                elems[i].ifh = 0x1000 + i;
                elems[i].data_len = static_cast<std::uint32_t>(per);
                elems[i].data = per != 0 ? data.data() + i * per : nullptr;
            }
            std::vector<std::uint32_t> res(max + 1);
            for (std::uint32_t i = 0; i <= max; ++i) {
                res[i] = 0xC0DE0000u + i;
            }
            EXPECT_EQ(aib_link_multiple_adj(max + 1, elems.data(), res.data(), 0x5A, 0x123456789), 22u);
            if (max == 0) {
                continue;  // not even one element fits
            }

            aib_link_multiple_msg_st head{};
            head.hdr.magic = 0x01B08000u;
            head.hdr.type = 9;
            head.count = max;
            head.value = 0x5A;
            head.handle = 0x123456789;
            Bytes want = bytes_of(head);
            want.insert(want.end(), raw, raw + max * sizeof(aib_link_elem_st));
            const auto *res_bytes = reinterpret_cast<const std::uint8_t *>(res.data());
            want.insert(want.end(), res_bytes, res_bytes + max * sizeof(std::uint32_t));
            want.insert(want.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(max * per));
            Bytes reply(max * sizeof(std::uint32_t));
            for (std::size_t i = 0; i < reply.size(); ++i) {
                reply[i] = static_cast<std::uint8_t>(i);
            }
            srv.answer(reply);
            EXPECT_EQ(aib_link_multiple_adj(max, elems.data(), res.data(), 0x5A, 0x123456789), 0u);
            const AibServer::Request r = srv.request();
            EXPECT_EQ(field<std::uint32_t>(r.bytes, 24), max);
            EXPECT_EQ(r.bytes.size(), want.size());
            EXPECT_TRUE(r.bytes == want);
            EXPECT_EQ(std::memcmp(res.data(), reply.data(), reply.size()), 0);  // the results came back
        }

        // Sizes in 64 bits: counts that would wrap 32-bit sizes are refused, nothing is sent.
        std::vector<aib_unlink_elem_st> unlinks(3276);
        std::vector<std::uint32_t> results(3276, 0xAB);
        EXPECT_EQ(aib_unlink_multiple_adj(3276, unlinks.data(), results.data(), 0), 22u);
        EXPECT_EQ(aib_unlink_multiple_adj(0x0CCCCCCD, unlinks.data(), results.data(), 0), 22u);
        std::vector<aib_link_elem_st> links(1365);
        EXPECT_EQ(aib_link_multiple_adj(1365, links.data(), results.data(), 0, 0), 22u);
        EXPECT_EQ(aib_link_multiple_adj(0x05555556, links.data(), results.data(), 0, 0), 22u);
        std::vector<std::uint8_t> block(65536);
        aib_link_elem_st fat{.ifh = 1, .data_len = 0xFFFFFFF0u, .data = block.data()};
        EXPECT_EQ(aib_link_multiple_adj(1, &fat, results.data(), 0, 0), 22u);
        std::vector<aib_mtu_elem_st> mtus(2);
        EXPECT_EQ(aib_mtu_set(mtus.data(), 0x15555556, nullptr), 22u);
        EXPECT_EQ(aib_mtu_set(mtus.data(), 0, results.data()), 22u);
        EXPECT_EQ(results[0], 0xABu);  // n = 0 writes no results
        EXPECT_EQ(aib_mtu_set(nullptr, 2, results.data()), 22u);
        EXPECT_EQ(results[1], 22u);
        EXPECT_EQ(adjclient_dst_mac_acct_intf(1, 64, 1), 22u);
        const std::uint8_t mac[6] = {};
        EXPECT_EQ(adjclient_dst_mac_acct(1, mac, 64, 1), 22u);
        std::uint64_t handle = 0;
        EXPECT_EQ(adjclient_register_dllinfo("a", nullptr, "c", "d", &handle), 22u);
        EXPECT_EQ(adjclient_register_dllinfo("a", "b", "c", "d", nullptr), 22u);

        // Replies too short for what they must hold are dropped.
        srv.answer(Bytes{0, 0});
        EXPECT_EQ(aib_unlink_adj(0x90, 0, 0, 0), 5u);
        EXPECT_EQ(field<std::uint32_t>(srv.request().bytes, 24), 0x90u);  // the first request sent
        srv.answer(Bytes{0, 0, 0, 0, 5, 0, 0, 0});                        // one of two results
        EXPECT_EQ(aib_mtu_set(mtus.data(), 2, results.data()), 5u);
        EXPECT_EQ(results[0], 5u);
        EXPECT_EQ(results[1], 5u);
        srv.request();
        std::uint8_t stats[16] = {};
        srv.answer(Bytes{0, 0, 0, 0, 9, 0, 0, 0});  // more statistics than asked for
        EXPECT_EQ(adjclient_get_mac_stats(0x90, 4, sizeof stats, stats), 5u);
        srv.request();
        srv.answer(Bytes{0, 0, 0, 0, 2, 0, 0, 0});  // two statistics of no bytes
        EXPECT_EQ(adjclient_get_mac_stats(0x90, 4, sizeof stats, stats), 5u);
        srv.request();
        srv.answer(Bytes{7, 0, 0, 0});  // one result of two
        std::uint32_t two[2] = {};
        const aib_unlink_elem_st pair[2] = {};
        EXPECT_EQ(aib_unlink_multiple_adj(2, pair, two, 0), 5u);
        srv.request();
        srv.answer(Bytes{1, 2, 3});  // no status
        std::uint32_t created = 0;
        const aib_l3addr_st key = ipv4_key("203.0.113.1");
        EXPECT_EQ(adjclient_adj_tbl_lookup_or_create(aib_tx_table, 0x91, &key, nullptr, 0, 12, &created, 0),
                  nullptr);
        srv.request();
    });
}

// Each request gets its own reply, whatever else the server sends on the connection: a second
// answer to one request (at once, or once the next request waits for its reply), a reply when
// no request waits, a copy of an answer's very message, a message with an id no request
// carried, bytes without the channel's framing; from one thread and from several at once.
// Every request carries its own status (the server echoes it), so any reply taken by the wrong
// request shows.
TEST(AibServerRequests, EveryRequestGetsItsOwnReply) {
    using Extra = AibServer::Extra;
    struct Row {
        const char *name;
        Extra::How how;
        bool late;
        int threads;
    };
    const Row rows[] = {
        {"answered twice, the copy late", Extra::kCopy, true, 1},
        {"a reply with no request waiting", Extra::kUnasked, true, 1},
        {"the answer's message written again", Extra::kRawCopy, true, 1},
        {"the answer's message written again at once", Extra::kRawCopy, false, 1},
        {"a reply with an id no request carried", Extra::kRawOtherId, true, 1},
        {"bytes without framing", Extra::kRawUnframed, true, 1},
        {"answered twice at once, four threads", Extra::kCopy, false, 4},
        {"answered twice late, four threads", Extra::kCopy, true, 4},
        {"written again late, four threads", Extra::kRawCopy, true, 4},
    };
    constexpr int kPerThread = 60;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        with_server([&](AibServer &srv) {
            const int total = kPerThread * row.threads;
            // Every third request gets the extra; the extras are statuses of their own.
            for (int i = 0; i < total; ++i) {
                const Extra extra{i % 3 == 0 ? row.how : Extra::kNone, row.late,
                                  status_reply(0xBAD00000u + static_cast<std::uint32_t>(i))};
                srv.answer(AibServer::Kind::kEcho, {}, extra);
            }
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < row.threads; ++t) {
                threads.emplace_back([&, t] {
                    for (int i = 0; i < kPerThread; ++i) {
                        const std::uint32_t own =
                            0x10000u * static_cast<std::uint32_t>(t + 1) + static_cast<std::uint32_t>(i) + 1;
                        if (aib_unlink_adj(own, 0, 0, 0) != own) {
                            ++wrong;
                        }
                    }
                });
            }
            for (std::thread &t : threads) {
                t.join();
            }
            EXPECT_EQ(wrong.load(), 0) << "of " << total;
        });
    }
}

TEST(AibMacAccounting, SwitchesTheMatchingAdjacenciesOfAnInterface) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        const std::uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
        const std::vector<std::uint8_t> rewrite = {0, 1, 2, 3, 4, 5, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf, 8, 0};
        const std::vector<std::uint8_t> other = {9, 1, 2, 3, 4, 5, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf, 8, 0};
        aib_entry_st *v4 =
            db.entry(db.tx(), 0x60, ipv4_key("10.6.6.1"), 12, 0, {.rewrite = rewrite, .on_interface = true});
        aib_entry_st *v6 =
            db.entry(db.tx(), 0x60, ipv4_key("10.6.6.2"), 19, 0, {.rewrite = rewrite, .on_interface = true});
        aib_entry_st *elsewhere =
            db.entry(db.tx(), 0x60, ipv4_key("10.6.6.3"), 12, 0, {.rewrite = other, .on_interface = true});
        aib_entry_st *rx = db.entry(db.rx(), 0x60, ipv4_key("10.6.6.4"), 12, AIB_FLAG_RX,
                                    {.rewrite = rewrite, .on_interface = true});
        ASSERT_NE(rx, nullptr);
        EXPECT_EQ(adjclient_dst_mac_acct(0x60, mac, 12, 1), 0u);
        EXPECT_NE(v4->flags & AIB_FLAG_DST_MAC_ACCT, 0u);
        EXPECT_EQ(v6->flags & AIB_FLAG_DST_MAC_ACCT, 0u);
        EXPECT_EQ(elsewhere->flags & AIB_FLAG_DST_MAC_ACCT, 0u);
        EXPECT_EQ(rx->flags & AIB_FLAG_DST_MAC_ACCT, 0u);
        EXPECT_EQ(adjclient_dst_mac_acct(0x60, mac, 12, 0), 0u);
        EXPECT_EQ(v4->flags & AIB_FLAG_DST_MAC_ACCT, 0u);
        const std::uint8_t unknown[6] = {7, 7, 7, 7, 7, 7};
        EXPECT_EQ(adjclient_dst_mac_acct(0x60, unknown, 12, 1), 2u);
        EXPECT_EQ(adjclient_dst_mac_acct(0x61, mac, 12, 1), 2u);  // no such interface
        // The interface accounts the protocol already: nothing changes.
        db.interface(0x60)->dst_mac_acct_mask = std::uint64_t{1} << 12;
        EXPECT_EQ(adjclient_dst_mac_acct(0x60, mac, 12, 1), 17u);
        EXPECT_EQ(adjclient_dst_mac_acct(0x60, mac, 12, 0), 22u);
        EXPECT_EQ(v4->flags & AIB_FLAG_DST_MAC_ACCT, 0u);
        // Protocols beyond the 64-bit mask are refused, not shifted past it.
        db.interface(0x60)->dst_mac_acct_mask = 1;
        EXPECT_EQ(adjclient_dst_mac_acct(0x60, mac, 64, 1), 22u);
        EXPECT_EQ(adjclient_dst_mac_acct(0x60, mac, 0xFFFFFFFFu, 1), 22u);
    });
}

TEST(AibServerRequests, ServerKilledInTheMiddleOfARequest) {
    in_child([] {
        signal(SIGPIPE, SIG_IGN);
        // The replacement starts first: a process that has the window mapped cannot fork a
        // server that makes its own at the same address.
        AibServer again;
        ASSERT_TRUE(again.ok()) << again.status();
        {
            AibServer srv;
            ASSERT_TRUE(srv.ok()) << srv.status();
            ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
            ASSERT_EQ(aib_server_bind(nullptr), 0u);
            srv.answer(AibServer::Kind::kDie);
            EXPECT_EQ(aib_unlink_adj(1, 2, 3, 4), static_cast<zerkno>(ECONNRESET));
            // No lock is left held, and the channel is gone for good.
            EXPECT_EQ(adjclient_conn_wrlock(), 0u);
            EXPECT_EQ(adjclient_conn_wrunlock(), 0u);
            EXPECT_NE(aib_unlink_adj(1, 2, 3, 4), 0u);
            EXPECT_EQ(aib_server_unbind(), 0u);
        }
        again.use();
        ASSERT_EQ(aib_server_bind(nullptr), 0u);
        again.answer(status_reply(0));
        EXPECT_EQ(aib_unlink_adj(1, 2, 3, 4), 0u);
        EXPECT_EQ(again.request().type(), 10u);
    });
}

// A process forked while another thread holds the server-connection lock (as a send waiting
// for its reply does): the child does not hang on that lock, its send on the parent's
// connection is refused at once, and its bind makes a connection of its own.
TEST(AibServerChannel, AForkedChildBindsOnItsOwn) {
    with_server([](AibServer &) {
        std::atomic<bool> holding{false}, release{false};
        std::thread holder([&] {
            ASSERT_EQ(adjclient_conn_wrlock(), 0u);
            holding = true;
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            adjclient_conn_wrunlock();
        });
        while (!holding) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const pid_t child = fork();
        if (child == 0) {
            alarm(10);
            int code = aib_unlink_adj(1, 2, 3, 4) == static_cast<zerkno>(ENOTCONN) ? 0 : 1;
            const zerkno bound = code == 0 ? aib_server_bind(nullptr) : 0;
            if (bound != 0u) {
                std::fprintf(stderr, "child bind: %u\n", bound);
                code = 2;
            }
            _exit(code);
        }
        int status = 0;
        release = true;
        holder.join();
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    });
}

}  // namespace
