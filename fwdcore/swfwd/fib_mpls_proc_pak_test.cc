// Labels written in front of packets: the label-stack writer with and without room in front of
// the network start (in place, from the buffer's head room, on a duplicate), its failures, and
// the TE pre-route of IPv4 packets on single- and two-stage platforms. What the writers leave
// is read back by an independent dissector from a pcap file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fib_debug.h"
#include "fib_mpls_proc.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_stats.h"
#include "fibdb/fibdb_te.h"
#include "packets.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"
#include "tshark.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fib::testing::TeNet;
using plat::testing::pak_counts;
using plat::testing::pak_create;

constexpr uint32_t kNone = FIB_MPLS_LABEL_STACK_NONE;

struct Entry {
    uint32_t label;
    uint32_t exp;
    bool bottom;
    uint32_t ttl;
};

// The label entries at the packet's network start, outermost first.
std::vector<Entry> entries(const pak_wirepath_type *pak, uint32_t n) {
    std::vector<Entry> out;
    const uint8_t *p = pak->network_start;
    for (uint32_t i = 0; i < n; ++i, p += 4) {
        const uint32_t w = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        out.push_back({w >> 12, (w >> 9) & 7u, (w & 0x100u) != 0, w & 0xffu});
    }
    return out;
}

fib_mpls_label_hdr_tmpl tmpl(uint8_t tos, uint8_t ttl) {
    fib_mpls_label_hdr_tmpl t{};
    t.tos = tos;
    t.ttl = ttl;
    t.eos = 1;
    return t;
}

Bytes ipv4(uint8_t tos = 0xa0, uint8_t ttl = 9) {
    return pkt::Builder().ipv4({.dst = "198.51.100.7", .tos = tos, .ttl = ttl}).udp().payload(8).bytes();
}

// Values that do not fit a label entry's 20 bits: the first wider value, the label arrays' own
// "no label", and all bits set. Masked, they would leave as IPv4 explicit null, router alert and
// the largest label.
constexpr uint32_t kWide[] = {0x100000, 0x100001, 0xffffffff};

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// Whether a debug line with `text` was printed (the packet and drop types on).
bool printed(const std::string &text) {
    for (const auto &l : plat::testing::debug_lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}
void debug_on() {
    for (uint32_t t : {3u, 4u}) {
        fib_dbg_evts_array[t].enabled = 1;
    }
}

// A packet as a writer got it: where its data and network starts are, its length and every
// byte of its buffer from the data start.
struct PakState {
    const uint8_t *data_start, *network_start;
    uint32_t length, proto_id;
    Bytes bytes;
    explicit PakState(const pak_wirepath_type *p)
        : data_start(p->data_start),
          network_start(p->network_start),
          length(p->length),
          proto_id(p->proto_id),
          bytes(plat::testing::pak_bytes(p)) {}
    bool operator==(const PakState &) const = default;
};

// Entry 0 innermost next to the payload with the end-of-stack bit, the others above it, all
// with the template's EXP and TTL; the payload untouched behind them; the packet now MPLS.
TEST(MplsAddLabelStack, WritesInPlaceFromHeadRoomOrOnADuplicate) {
    struct Case {
        const char *name;
        uint32_t count;
        uint32_t network_offset;  // room in front of the network start
        uint32_t headroom;        // room in front of the data start
        bool duplicate;
    };
    const Case cases[] = {
        {"one label in the room in front of the network start", 1, 4, 0, false},
        {"three labels in the room in front of the network start", 3, 14, 0, false},
        {"three labels from the buffer's head room", 3, 0, 64, false},
        {"three labels, too little room: trimmed, then from the head room", 3, 8, 16, false},
        {"three labels without any room: on a duplicate", 3, 0, 0, true},
    };
    const uint32_t labels[3] = {100, 200, 0xfffff};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plat::testing::reset();
        const Bytes payload = ipv4();
        Bytes frame(c.network_offset, 0xee);
        frame.insert(frame.end(), payload.begin(), payload.end());
        pak_wirepath_type *pak = pak_create(frame, 12, c.headroom, c.network_offset);
        auto t = tmpl(0xa0, 33);
        const auto before = pak_counts();
        pak_wirepath_type *out = fib_mpls_add_label_stack(pak, labels, c.count, &t);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out != pak, c.duplicate);
        EXPECT_EQ(pak_counts().returned - before.returned, c.duplicate ? 1u : 0u);  // the caller's packet
        EXPECT_EQ(out->proto_id, FIB_PKT_PROTO_MPLS);
        EXPECT_EQ(out->pkt_type, 3u);
        EXPECT_EQ(out->network_offset, static_cast<uint32_t>(out->network_start - out->data_start));
        const auto got = entries(out, c.count);
        for (uint32_t i = 0; i < c.count; ++i) {
            const Entry &e = got[c.count - 1 - i];  // entry i of the array
            EXPECT_EQ(e.label, labels[i]);
            EXPECT_EQ(e.exp, 5u);
            EXPECT_EQ(e.bottom, i == 0);
            EXPECT_EQ(e.ttl, 33u);
        }
        const Bytes after = plat::testing::pak_bytes(out, true);
        ASSERT_EQ(after.size(), 4 * c.count + payload.size());
        EXPECT_EQ(Bytes(after.begin() + 4 * c.count, after.end()), payload);
        EXPECT_EQ(t.eos, 0u);  // only the first entry carried it
        pak_wirepath_return_buffer(out);
    }
}

TEST(MplsAddLabelStack, NoLabelsLeaveThePacketAlone) {
    const Bytes payload = ipv4();
    pak_wirepath_type *pak = pak_create(payload, 12);
    auto t = tmpl(0, 1);
    EXPECT_EQ(fib_mpls_add_label_stack(pak, nullptr, 0, &t), pak);
    EXPECT_EQ(pak->proto_id, 12u);
    EXPECT_EQ(plat::testing::pak_bytes(pak, true), payload);
    pak_wirepath_return_buffer(pak);
}

// Failures return what was made to the pool and never the caller's packet.
TEST(MplsAddLabelStack, FailuresKeepTheCallersPacket) {
    const uint32_t labels[2] = {100, 200};
    struct Case {
        const char *name;
        const char *fail;
        int nth;
        uint32_t headroom;
    };
    const Case cases[] = {
        {"trim refused", "pak_wirepath_trim_head", 1, 0},
        {"no duplicate", "pak_wirepath_duplicate", 1, 0},
        {"the duplicate cannot grow either", "pak_wirepath_add_head", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plat::testing::reset();
        pak_wirepath_type *pak = pak_create(ipv4(), 12, c.headroom, 0);
        plat::testing::fail_call(c.fail, c.nth, 12);
        auto t = tmpl(0, 1);
        const auto before = pak_counts();
        EXPECT_EQ(fib_mpls_add_label_stack(pak, labels, 2, &t), nullptr);
        const auto after = pak_counts();
        EXPECT_EQ(after.live, before.live);  // a duplicate made went back
        EXPECT_EQ(pak->proto_id, 12u);
        pak_wirepath_return_buffer(pak);
    }
    // More labels than any label array holds are not written.
    uint32_t many[24] = {};
    pak_wirepath_type *pak = pak_create(ipv4(), 12);
    auto t = tmpl(0, 1);
    EXPECT_EQ(fib_mpls_add_label_stack(pak, many, 24, &t), nullptr);
    EXPECT_EQ(fib_mpls_add_label_stack(pak, many, 23, &t), pak);
    pak_wirepath_return_buffer(pak);
}

// A value wider than a label's 20 bits is refused before anything is written, wherever it
// stands in the stack: no room made, no duplicate, the template's bottom-of-stack flag unused.
TEST(MplsAddLabelStack, ValuesWiderThanALabelAreRefused) {
    debug_on();
    for (const uint32_t wide : kWide) {
        for (const uint32_t at : {0u, 2u}) {  // innermost, outermost of three
            for (const uint32_t network_offset : {12u, 0u}) {
                SCOPED_TRACE("value " + hex(wide) + " at entry " + std::to_string(at) +
                             ", room " + std::to_string(network_offset));
                plat::testing::reset();
                uint32_t labels[3] = {100, 200, 300};
                labels[at] = wide;
                Bytes frame(network_offset, 0xee);
                const Bytes payload = ipv4();
                frame.insert(frame.end(), payload.begin(), payload.end());
                pak_wirepath_type *pak = pak_create(frame, 12, 0, network_offset);
                const PakState before(pak);
                const auto counts = pak_counts();
                auto t = tmpl(0xa0, 33);
                EXPECT_EQ(fib_mpls_add_label_stack(pak, labels, 3, &t), nullptr);
                EXPECT_TRUE(PakState(pak) == before) << "the packet changed";
                EXPECT_EQ(pak_counts().live, counts.live);
                EXPECT_EQ(pak_counts().returned, counts.returned);
                EXPECT_EQ(t.eos, 1u);
                EXPECT_TRUE(printed("does not fit a label entry"));
                pak_wirepath_return_buffer(pak);
            }
        }
    }
}

// ---- TE pre-route ----

constexpr uint32_t kTun = 0x700, kInner = 0x710, kOutIfh = 0x300, kAssoc = 0x7777, kInnerAssoc = 0x7778;
constexpr uint64_t kAdj = 0xadadad0;

// `scenario` on a database of its own, in a child attached as a forwarding client, on a platform
// of `stages` stages and label split mode `split` (both cached per process).
void run_te(uint8_t stages, uint32_t split, const std::function<void(TeNet &)> &scenario) {
    fib::testing::FibDb db;
    ASSERT_EQ(db.status(), 0u);
    fib::testing::in_child([&] {
        TeNet net(db);
        net.platform(stages, split);
        ASSERT_TRUE(fib::testing::attach_forwarding_client(db));
        scenario(net);
    });
}

struct PreRoute {
    TeNet &net;
    pak_wirepath_type *pak = nullptr;
    uint32_t addr = 0x07643300;  // the destination word; gets the TE tunnel handle
    void *adj = nullptr;
    fib_nh_base_st *nh = nullptr;
    fib_nh_base_st *out_nh = nullptr;

    // A tunnel with out label 16001 leaving by a next hop with an adjacency; `te_over_te` puts a
    // second tunnel (out label 17500) between them.
    PreRoute(TeNet &n, bool te_over_te) : net(n) {
        nh = net.nh(kOutIfh, 0, kAdj);
        fib_base_st *first = &nh->base;
        if (te_over_te) {
            auto inner = net.tunnel(kInner, 17500, 27500, &nh->base);
            const uint32_t assoc = kInnerAssoc;
            std::memcpy(reinterpret_cast<uint8_t *>(inner.idb->ext[0]) + FIB_IDB_EXT_MPLS_ASSOC_TUNNEL_OFFSET,
                        &assoc, 4);
            first = &net.nh_on(inner.idb, kAdj)->base;
        }
        auto t = net.tunnel(kTun, 16001, 26001, first);
        auto *ext = reinterpret_cast<uint8_t *>(t.idb->ext[0]);
        std::memcpy(ext + FIB_IDB_EXT_MPLS_ASSOC_TUNNEL_OFFSET, &kAssoc, 4);
    }
    pak_wirepath_type *run(uint32_t network_offset, uint32_t headroom, uint8_t tos = 0xa0, uint8_t ttl = 9,
                           uint32_t input_ifh = 0) {
        Bytes frame(network_offset, 0xee);
        const Bytes p = ipv4(tos, ttl);
        frame.insert(frame.end(), p.begin(), p.end());
        pak = pak_create(frame, 12, headroom, network_offset);
        pak->input_ifh = input_ifh;
        return fib_mpls_preroute_setup_te_pak(pak, kTun, &addr, &adj, &out_nh);
    }
    uint32_t *slots() const {
        void *area = nullptr;
        EXPECT_EQ(pak_wirepath_hssd_get_ptr(pak, *get_mpls_hssd_id(), &area), 0);
        return static_cast<uint32_t *>(area) + FIB_MPLS_PAK_AREA_FIRST_WORD;
    }
};

// Single stage: every TE label in front of the packet (one per tunnel level), EXP from the TOS,
// the TTL as the root's flag says; the adjacency and the tunnel handle handed back.
TEST(MplsPreRoute, SingleStageWritesTheTunnelLabels) {
    struct Case {
        const char *name;
        bool te_over_te;
        uint32_t network_offset, headroom;
        bool duplicate;
        std::vector<uint32_t> want;  // entry 0 first
    };
    const Case cases[] = {
        {"one label, room in front of the network start", false, 4, 0, false, {16001}},
        {"one label from the buffer's head room", false, 0, 32, false, {16001}},
        {"two labels need eight bytes: a duplicate without room", true, 4, 0, true, {16001, 17500}},
        {"two labels, room for both", true, 8, 0, false, {16001, 17500}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run_te(1, 0, [&](TeNet &net) {
            fib::testing::StatsDb(net.db).mpls_root()->flags = FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE_PREROUTE;
            PreRoute pr(net, c.te_over_te);
            pak_wirepath_type *dup = pr.run(c.network_offset, c.headroom);
            EXPECT_EQ(dup != nullptr, c.duplicate);
            EXPECT_EQ(pr.adj, reinterpret_cast<void *>(kAdj));
            EXPECT_EQ(pr.addr, c.te_over_te ? kInnerAssoc : kAssoc);  // the last tunnel looked up
            pak_wirepath_type *carrier = dup != nullptr ? dup : pr.pak;
            EXPECT_EQ(carrier->proto_id, FIB_PKT_PROTO_MPLS);
            const uint32_t n = static_cast<uint32_t>(c.want.size());
            const auto got = entries(carrier, n);
            for (uint32_t i = 0; i < n; ++i) {
                const Entry &e = got[n - 1 - i];
                EXPECT_EQ(e.label, c.want[i]);
                EXPECT_EQ(e.exp, 5u);
                EXPECT_EQ(e.bottom, i == 0);
                EXPECT_EQ(e.ttl, 9u);
            }
            EXPECT_EQ(plat::testing::pak_bytes(carrier, true).size(), 4 * n + ipv4().size());
            if (dup != nullptr) {
                pak_wirepath_return_buffer(dup);
            }
            pak_wirepath_return_buffer(pr.pak);
        });
    }
}

// The TTL written into the labels: the IP TTL, 255 for 0, and 255 for the router's own packets
// unless the root asks to propagate.
TEST(MplsPreRoute, LabelTtl) {
    struct Case {
        const char *name;
        uint8_t ip_ttl;
        uint32_t root_flags;
        uint32_t want;
    };
    const Case cases[] = {
        {"own packet, propagation on", 9, FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE_PREROUTE, 9},
        {"own packet, propagation off", 9, 0, 255},
        {"IP TTL 0", 0, FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE_PREROUTE, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run_te(1, 0, [&](TeNet &net) {
            fib::testing::StatsDb(net.db).mpls_root()->flags = c.root_flags;
            PreRoute pr(net, false);
            EXPECT_EQ(pr.run(4, 0, 0, c.ip_ttl), nullptr);
            EXPECT_EQ(entries(pr.pak, 1)[0].ttl, c.want);
            pak_wirepath_return_buffer(pr.pak);
        });
    }
}

// Two stages: the labels stay in the per-packet stack for the next stage, which finds the
// template in the IPv4 area; nothing is written in front of the packet.
TEST(MplsPreRoute, TwoStagesHandTheLabelsOn) {
    run_te(2, 0, [](TeNet &net) {
        PreRoute pr(net, false);
        EXPECT_EQ(pr.run(4, 0, 0xe0, 7, 0x55), nullptr);
        EXPECT_EQ(pr.adj, reinterpret_cast<void *>(kAdj));
        EXPECT_EQ(pr.pak->proto_id, 12u);
        EXPECT_EQ(pr.pak->adjacency, reinterpret_cast<void *>(kAdj));
        EXPECT_EQ(pr.slots()[0], 26001u);  // the tunnel's local label on two-stage ingress
        EXPECT_EQ(pr.slots()[1], kNone);
        void *v4 = nullptr;
        ASSERT_EQ(pak_wirepath_hssd_get_ptr(pr.pak, *get_ipv4_hssd_id(), &v4), 0);
        fib_mpls_label_hdr_tmpl t{};
        std::memcpy(&t, v4, sizeof t);
        EXPECT_EQ(t.tos, 0xe0);
        EXPECT_EQ(t.eos, 1);
        pak_wirepath_return_buffer(pr.pak);
    });
}

TEST(MplsPreRoute, NoTunnelNoAdjacency) {
    run_te(1, 0, [](TeNet &net) {
        PreRoute pr(net, false);
        pak_wirepath_type *pak = pak_create(ipv4(), 12);
        void *adj = reinterpret_cast<void *>(1);
        uint32_t addr = 0;
        fib_nh_base_st *nh = nullptr;
        EXPECT_EQ(fib_mpls_preroute_setup_te_pak(pak, 0x999, &addr, &adj, &nh), nullptr);
        EXPECT_EQ(adj, nullptr);
        EXPECT_EQ(nh, nullptr);
        adj = reinterpret_cast<void *>(1);
        EXPECT_EQ(fib_mpls_preroute_setup_te_pak(pak, 0, &addr, &adj, &nh), nullptr);
        EXPECT_EQ(adj, nullptr);
        pak_wirepath_return_buffer(pak);
    });
}

// An SR-TE tunnel whose binding label's route imposes a stack of three labels (two stack entries
// below its out label); the pre-route writes all three.
constexpr uint32_t kBinding = 30001;
pak_wirepath_type *srte_preroute(TeNet &net, pak_wirepath_type *pak, uint32_t *addr, void **adj,
                                 uint32_t inner_entry = 1001) {
    fib::testing::LdiDb ldb(net.db, FIB_PROTOCOL_MPLS);
    EXPECT_EQ(net.db.enable_tries(), 0u);
    fib_nh_base_st *out = net.nh(kOutIfh, 0, kAdj);
    fib_table_st *table = fib_cl_default_table_get(FIB_PROTOCOL_MPLS);
    if (table == nullptr) {
        table = net.db.table(FIB_PROTOCOL_MPLS, 0, 2, 21, true);
    }
    const uint32_t key = fib_mpls_label_key(kBinding, 1);
    fib_leaf_st *leaf = net.db.route(table, reinterpret_cast<const uint8_t *>(&key), 21);
    EXPECT_NE(leaf, nullptr);
    fib_loadinfo_st *ldi = ldb.ldi({&out->base});
    fib_path_list_st *pl = ldb.path_list({&out->base});
    std::memcpy(reinterpret_cast<uint8_t *>(pl) + 24, &table, sizeof table);
    leaf->ldi = ldi;
    leaf->pl = pl;
    auto *li =
        reinterpret_cast<fib_mpls_li_proc_st *>(fib::testing::label_info(net.db, FIB_MPLS_LI_TYPE_STACK));
    auto *ents = static_cast<fib_mpls_li_stack_ent_st *>(net.db.alloc(FIB_PROTOCOL_MPLS, 16));
    ents[0].label = inner_entry;
    ents[1].label = 1002;
    li->out_label = 1003;
    li->u.stack.count = 2;
    li->u.stack.entries = ents;
    fib_lbl_ext_st *lspa = ldb.label_ext(FIB_DATA_TYPE_LSPA, 1);
    std::memcpy(lspa->entry_data, &li, sizeof li);
    ldi->nh_array->ext = &lspa->base;
    TeNet::Tunnel t = net.tunnel(kTun, 16001, kBinding, nullptr);
    t.li->base.flags |= FIB_MPLS_LI_FLAG_SRTE;
    fib_nh_base_st *nh = nullptr;
    return fib_mpls_preroute_setup_te_pak(pak, kTun, addr, adj, &nh);
}

TEST(MplsPreRoute, SrTeWritesAllThreeLabels) {
    struct Case {
        const char *name;
        uint32_t network_offset, headroom;
        bool duplicate;
    };
    const Case cases[] = {
        {"twelve bytes of room", 12, 0, false},
        {"eight bytes are not enough: a duplicate", 8, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run_te(1, 0, [&](TeNet &net) {
            fib::testing::StatsDb(net.db).mpls_root()->flags = FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE_PREROUTE;
            Bytes frame(c.network_offset, 0xee);
            const Bytes p = ipv4();
            frame.insert(frame.end(), p.begin(), p.end());
            pak_wirepath_type *pak = pak_create(frame, 12, c.headroom, c.network_offset);
            uint32_t addr = 0;
            void *adj = nullptr;
            pak_wirepath_type *dup = srte_preroute(net, pak, &addr, &adj);
            ASSERT_EQ(adj, reinterpret_cast<void *>(kAdj));
            EXPECT_EQ(dup != nullptr, c.duplicate);
            EXPECT_EQ(adj, reinterpret_cast<void *>(kAdj));
            pak_wirepath_type *carrier = dup != nullptr ? dup : pak;
            const auto got = entries(carrier, 3);
            EXPECT_EQ(got[0].label, 1003u);
            EXPECT_EQ(got[1].label, 1001u);
            EXPECT_EQ(got[2].label, 1002u);
            EXPECT_TRUE(got[2].bottom);
            EXPECT_FALSE(got[0].bottom || got[1].bottom);
            const Bytes sent = plat::testing::pak_bytes(carrier, true);
            ASSERT_EQ(sent.size(), 12 + p.size());
            EXPECT_EQ(Bytes(sent.begin() + 12, sent.end()), p);
            if (dup != nullptr) {
                pak_wirepath_return_buffer(dup);
            }
            pak_wirepath_return_buffer(pak);
        });
    }
}

// An SR-TE stack entry read from shared memory that does not fit a label: the pre-route writes
// nothing, hands back no adjacency and leaves the caller's packet as it was.
TEST(MplsPreRoute, StackEntryWiderThanALabelIsRefused) {
    // ("No label", 0x100001, ends the label array where it stands: not a value to write.)
    for (const uint32_t wide : {0x100000u, 0x100010u, 0xffffffffu}) {
        SCOPED_TRACE("entry " + hex(wide));
        run_te(1, 0, [&](TeNet &net) {
            debug_on();
            Bytes frame(4, 0xee);
            const Bytes p = ipv4();
            frame.insert(frame.end(), p.begin(), p.end());
            pak_wirepath_type *pak = pak_create(frame, 12, 0, 4);
            const PakState before(pak);
            const uint64_t live = pak_counts().live;
            uint32_t addr = 0;
            void *adj = reinterpret_cast<void *>(1);
            EXPECT_EQ(srte_preroute(net, pak, &addr, &adj, wide), nullptr);
            EXPECT_EQ(adj, nullptr);
            EXPECT_TRUE(PakState(pak) == before) << "the packet changed";
            EXPECT_EQ(pak_counts().live, live);
            EXPECT_TRUE(printed("does not fit a label entry"));
            pak_wirepath_return_buffer(pak);
        });
    }
}

// What the writers leave, as a dissector reads it: the label writer with one and three labels,
// the pre-route with one (RSVP-TE), two (TE over TE) and three (SR-TE) labels.
TEST(MplsLabelsOnTheWire, TsharkReadsTheEntries) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string pcap = ::testing::TempDir() + "mpls_proc_test_" + std::to_string(getpid()) + ".pcap";
    const std::vector<std::string> fields = {"mpls.label", "mpls.exp", "mpls.bottom", "mpls.ttl", "ip.dst"};
    const auto dissect = [&](const pak_wirepath_type *carrier) {
        const bool written = plat::testing::pcap_write(
            pcap, std::vector<plat::testing::PcapFrame>{
                      {carrier->proto_id, plat::testing::pak_bytes(carrier, true)}});
        EXPECT_TRUE(written);
        const auto rows = pkt::tshark_fields(pcap, fields);
        std::remove(pcap.c_str());
        return rows.size() == 1 ? rows[0] : std::vector<std::string>{};
    };
    using Row = std::vector<std::string>;
    const uint32_t labels[3] = {100, 200, 300};
    for (uint32_t count : {1u, 3u}) {
        pak_wirepath_type *pak = pak_create(ipv4(), 12, 0, 0);
        auto t = tmpl(0x60, 40);
        pak_wirepath_type *out = fib_mpls_add_label_stack(pak, labels, count, &t);
        ASSERT_NE(out, nullptr);
        const Row want = count == 1 ? Row{"100", "3", "1", "40", "198.51.100.7"}
                                    : Row{"300,200,100", "3,3,3", "0,0,1", "40,40,40", "198.51.100.7"};
        EXPECT_EQ(dissect(out), want);
        pak_wirepath_return_buffer(out);
    }
    {
        SCOPED_TRACE("the largest label, innermost and outermost");
        const uint32_t largest[2] = {0xfffff, 0xfffff};
        pak_wirepath_type *pak = pak_create(ipv4(), 12, 0, 0);
        auto t = tmpl(0x60, 40);
        pak_wirepath_type *out = fib_mpls_add_label_stack(pak, largest, 2, &t);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(dissect(out), (Row{"1048575,1048575", "3,3", "0,1", "40,40", "198.51.100.7"}));
        pak_wirepath_return_buffer(out);
    }
    for (bool te_over_te : {false, true}) {
        run_te(1, 0, [&](TeNet &net) {
            fib::testing::StatsDb(net.db).mpls_root()->flags = FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE_PREROUTE;
            PreRoute pr(net, te_over_te);
            ASSERT_EQ(pr.run(8, 0, 0xa0, 9), nullptr);
            const Row want = te_over_te ? Row{"17500,16001", "5,5", "0,1", "9,9", "198.51.100.7"}
                                        : Row{"16001", "5", "1", "9", "198.51.100.7"};
            EXPECT_EQ(dissect(pr.pak), want);
            pak_wirepath_return_buffer(pr.pak);
        });
    }
    run_te(1, 0, [&](TeNet &net) {
        Bytes frame(12, 0xee);
        const Bytes p = ipv4(0x20, 0);
        frame.insert(frame.end(), p.begin(), p.end());
        pak_wirepath_type *pak = pak_create(frame, 12, 0, 12);
        uint32_t addr = 0;
        void *adj = nullptr;
        ASSERT_EQ(srte_preroute(net, pak, &addr, &adj), nullptr);
        // No MPLS root: the IP TTL of 0 goes out as 255.
        EXPECT_EQ(dissect(pak), (Row{"1003,1001,1002", "1,1,1", "0,0,1", "255,255,255", "198.51.100.7"}));
        pak_wirepath_return_buffer(pak);
    });
}

}  // namespace
