// Forwarding-element resolution in a client process over the fixture's database: the result of
// each kind of forwarding element (adjacency, result code, flp_result_nh), what it leaves in
// the packet (next-hop cookie, output and subscriber handles, next-hop id, tunnel encap
// string), the drops of objects that lead nowhere, broadcast and glean set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fib_fmt_obj.h"
#include "fib_mpls_li.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/in_child.h"
#include "packets.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"

namespace {

using fib::testing::FibDb;
using fib::testing::LdiDb;
using fib::testing::NhShape;

// Adjacency tags for the next hop under test, its receive-side companion and a competing next hop.
// They are far above the small numbers 0 to 9, which special next hops carry in the same field as
// their type.
constexpr uint64_t kAdj = 0xad0100, kRxAdj = 0xad0200, kOtherAdj = 0xad0300;
constexpr uint32_t kIfh = 0x100, kBmIfh = 0x180;
// The table id reported for a LISP punt when the lookup had no table.
constexpr uint32_t kNoTableId = 0xFFFFFFFFu;
// The addresses have static storage because the resolution keeps pointers to them in the key and
// the parameters, and the tests read those after the call has returned.
const uint8_t kSrc[4] = {10, 0, 0, 1};
const uint8_t kDst[4] = {10, 0, 0, 2};

// One call of the resolution with what it wrote.
struct Outcome {
    void *adj = nullptr;
    // Starts as forward, so each other code that a test expects must have been written by the
    // resolution.
    fib_switch_result_type result = FIB_SWITCH_FORWARD;
    fib_lookup_param_st param{};
    fib_prefix_st key{};
};

// Inputs of one call; the defaults are a plain IPv4 lookup on direction 0 without packet.
struct Call {
    // The tests fill these members with designated initialisers, which C++ accepts only in
    // declaration order. Moving a member here breaks the calls that name it together with another
    // one.
    fib_base_st *elem = nullptr;
    uint32_t dir = 0;
    fib_leaf_st *leaf = nullptr;
    fib_table_st *table = nullptr;
    pak_wirepath_type *pak = nullptr;
    // What the LDI walk would have collected on its way to the element: label objects by level,
    // encapsulation entries, and the last LDI with the path chosen in it. Empty by default, which
    // is the plain IP road.
    fib_ldi_walk_results_st walk{};
    uint32_t self_ping = 0;
    uint32_t input_ifh = 0;
};

// Calls the resolution directly, without a lookup before it, so element, leaf, table and walk
// results can be combined freely. The call is taken by value: the resolution may change the walk
// results without touching the caller's copy, which several tests use again.
Outcome decide(Call c) {
    Outcome o;
    fib_lookup_param_init(&o.param);
    o.param.flp_pak = c.pak;
    o.param.flp_dir = c.dir;
    o.param.flp_input_ifh = c.input_ifh;
    // Set to 1 beforehand so that a test can see the resolution clear it when no next-hop id
    // applies.
    o.param.flp_nhid_flag = 1;
    // The search key as a lookup would have left it, the destination as a /32. It is returned with
    // the outcome because a LISP encapsulation points it at another address.
    o.key = fib_prefix_st{FIB_PROTOCOL_IPV4, 32, 0, kDst};
    o.adj = fib_lookup_process_fwd_elem(FIB_PROTOCOL_IPV4, kSrc, kDst, c.dir, &o.result, 0, nullptr, &o.param,
                                        c.table, c.leaf, &o.key, c.elem, &c.walk, c.self_ping);
    return o;
}

// A default IPv4 header with eight bytes of payload. The caller has to give the buffer back.
pak_wirepath_type *ipv4_packet() {
    return plat::testing::pak_create(pkt::Builder().ipv4({}).payload(8).bytes(), FIB_PKT_PROTO_IPV4);
}

class Resolve : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(db_.status(), 0u);
        // Two forwarding stages are the default of this fixture, because next-hop ids are given
        // out only then; the single-stage test overrides it.
        db_.forwarding_stages(2);
    }
    // The child has to attach to the database as a forwarding client before the builder is made
    // and the scenario runs.
    void run(const std::function<void(LdiDb &)> &scenario) {
        fib::testing::in_child([&] {
            ASSERT_TRUE(fib::testing::attach_forwarding_client(db_));
            LdiDb g(db_, FIB_PROTOCOL_IPV4);
            scenario(g);
        });
    }
    fib_nh_base_st *nh(LdiDb &g, NhShape s) { return fib::testing::next_hop(g, s); }
    // Builds a replica that can lead to two next hops: the one it tracks, through the tracker's
    // back reference, and one of its own. The member interface handle is set for every kind. What
    // is returned is the base inside the tracker, since that is what the resolution takes as an
    // element.
    fib_base_st *repl(LdiDb &g, uint32_t kind, fib_base_st *tracked, fib_base_st *own) {
        auto *r = reinterpret_cast<fib_nh_repl_st *>(g.object(FIB_DATA_TYPE_NH_REPL, sizeof(fib_nh_repl_st)));
        r->trkr.ext.back_obj = tracked;
        r->type = kind;
        r->ifh = kBmIfh;
        r->ext = own;
        return &r->trkr.ext.base;
    }
    // An FRR next hop with its own references (first, second) and a partner with its own.
    fib_base_st *frr(LdiDb &g, fib_base_st *first, fib_base_st *second, fib_base_st *partner_first,
                     fib_base_st *partner_second, bool active, bool with_partner = true) {
        auto *f = reinterpret_cast<fib_frr_nhinfo_st *>(
            g.object(FIB_DATA_TYPE_FRR_NHINFO, sizeof(fib_frr_nhinfo_st)));
        // The active state is a flag on the partner, not on the element handed to the resolution.
        // Without it the partner's references are used in place of the element's own.
        auto *p = reinterpret_cast<fib_frr_nhinfo_st *>(
            g.object(FIB_DATA_TYPE_FRR_NHINFO, sizeof(fib_frr_nhinfo_st), active ? 0x20 : 0));
        // "First" is backup_child and "second" is child. With the active flag the second is
        // preferred and the first is used when the second is null.
        f->backup_child = first;
        f->child = second;
        p->backup_child = partner_first;
        p->child = partner_second;
        // The partner is built in any case and only the link to it is left out, so the case
        // without partner differs from the others in this one pointer.
        f->backup_obj = with_partner ? &p->base : nullptr;
        f->frr_type = 5;
        return &f->base;
    }
    // An encapsulation entry (80 bytes) linked to `owner`.
    void *encap_entry(LdiDb &g, const fib_base_st *owner) {
        // Only the link to the owner matters for these tests. The bytes of the pointer itself are
        // copied to the link offset, so a null owner gives an entry that names no endpoint.
        auto *e = static_cast<uint8_t *>(db_.alloc(FIB_PROTOCOL_IPV4, 80));
        std::memcpy(e + FIB_ENCAP_ENTRY_LINK_OFFSET, &owner, sizeof owner);
        return e;
    }
    FibDb db_;
};

// The decision for each kind of element: adjacency, result and the next hop it forwards with.
TEST_F(Resolve, ResultOfEachElement) {
    run([&](LdiDb &g) {
        // A bare object with nothing but a table id. The cases here need the table for its
        // identity and its id, not for a search.
        auto *table = reinterpret_cast<fib_table_st *>(g.object(2, sizeof(fib_table_st)));
        table->table_id = 0x42;
        fib_idb_st *eth = fib::testing::interface_with(db_, kIfh, 15);
        fib_idb_st *p2p = fib::testing::interface_with(db_, kIfh + 1, 15, FIB_IDB_FLAG_P2P);
        fib_idb_st *bfd = fib::testing::interface_with(db_, kIfh + 2, 97);
        fib_idb_st *te = fib::testing::interface_with(db_, kIfh + 3, 36);
        // The interface has an IPv4 extension with no flags set. The egress case of an incomplete
        // next hop depends on it and ends in no path, where ingress would glean.
        fib::testing::ip_ext(db_, eth, FIB_PROTOCOL_IPV4, nullptr)->base.flags = 0;  // protocol not enabled
        // For a next hop of kind 2 the adjacency field holds a type number instead of an
        // adjacency, 1 for null0 or 4 for glean, for example. The resolution must turn it into a
        // result code and not return it as a pointer.
        auto special = [&](uint64_t type, uint32_t flags = 0) {
            return &nh(g, {.ifh = kIfh, .idb = eth, .adj = type, .kind = 2, .flags = flags})->base;
        };
        // The plain next hop forwards by itself, the companion stands in for the receive side of
        // another one, and the third has its own interface and tag, so a wrong choice between two
        // references shows in the adjacency.
        fib_nh_base_st *plain = nh(g, {.ifh = kIfh, .idb = eth, .adj = kAdj});
        fib_nh_base_st *companion = nh(g, {.ifh = kIfh, .idb = eth, .adj = kRxAdj});
        fib_nh_base_st *other = nh(g, {.ifh = kIfh + 9, .adj = kOtherAdj});
        fib_base_st *bcast_leaf = &g.leaf(nullptr, 0x8000)->base;

        struct Case {
            std::string name;
            Call call;
            fib_switch_result_type result;
            uint64_t adj;               // 0: none
            const fib_nh_base_st *via;  // flp_result_nh with an adjacency
        };
        // Many rows come in pairs that differ in one input. A next hop with a companion gives the
        // companion's adjacency on direction 0 and its own on direction 1; a remote one forwards
        // on ingress and gleans on egress. An incomplete next hop on a point-to-point interface
        // has no path although its adjacency is set, unless a companion can take over. A bundle
        // member prefers its own next hop on ingress and the tracked one on egress.
        const std::vector<Case> cases = {
            {"no element", {.elem = nullptr}, FIB_SWITCH_NO_PATH, 0, nullptr},
            {"plain next hop", {.elem = &plain->base}, FIB_SWITCH_FORWARD, kAdj, plain},
            {"no adjacency",
             {.elem = &nh(g, {.ifh = kIfh, .idb = eth})->base},
             FIB_SWITCH_NO_PATH,
             0,
             nullptr},
            {"null0", {.elem = special(1)}, FIB_SWITCH_NULL0, 0, nullptr},
            {"null0 unreachable", {.elem = special(1, 0x400000)}, FIB_SWITCH_NULL0_UNREACH, 0, nullptr},
            {"not found", {.elem = special(0)}, FIB_SWITCH_DROP, 0, nullptr},
            {"punt", {.elem = special(2)}, FIB_SWITCH_DROP, 0, nullptr},
            {"drop", {.elem = special(3)}, FIB_SWITCH_DROP, 0, nullptr},
            {"receive", {.elem = special(5)}, FIB_SWITCH_DROP, 0, nullptr},
            {"external", {.elem = special(7)}, FIB_SWITCH_DROP, 0, nullptr},
            {"lookup", {.elem = special(9)}, FIB_SWITCH_DROP, 0, nullptr},
            {"broadcast leaf",
             {.elem = special(6), .leaf = reinterpret_cast<fib_leaf_st *>(bcast_leaf)},
             FIB_SWITCH_BROADCAST,
             0,
             nullptr},
            // The broadcast step drops a leaf without broadcast flags; the decision still copies up.
            {"broadcast, plain leaf",
             {.elem = special(6), .leaf = g.leaf(nullptr)},
             FIB_SWITCH_BROADCAST,
             0,
             nullptr},
            {"remote on egress",
             {.elem = &nh(g, {.ifh = kIfh, .idb = eth, .adj = kAdj, .kind = 1})->base, .dir = 1},
             FIB_SWITCH_GLEAN,
             0,
             nullptr},
            {"remote on ingress",
             {.elem = &nh(g, {.ifh = kIfh, .idb = eth, .adj = kAdj, .kind = 1})->base},
             FIB_SWITCH_FORWARD,
             kAdj,
             nullptr},
            {"local takes its companion",
             {.elem = &nh(g, {.ifh = kIfh, .idb = eth, .adj = kAdj, .rx = companion})->base},
             FIB_SWITCH_FORWARD,
             kRxAdj,
             companion},
            {"local on egress keeps itself",
             {.elem = &nh(g, {.ifh = kIfh, .idb = eth, .adj = kAdj, .rx = companion})->base, .dir = 1},
             FIB_SWITCH_FORWARD,
             kAdj,
             nullptr},
            {"incomplete on p2p",
             {.elem = &nh(g, {.ifh = kIfh + 1, .idb = p2p, .adj = kAdj, .flags = 0x40})->base},
             FIB_SWITCH_NO_PATH,
             0,
             nullptr},
            {"incomplete on p2p with companion",
             {.elem =
                  &nh(g, {.ifh = kIfh + 1, .idb = p2p, .adj = kAdj, .flags = 0x40, .rx = companion})->base},
             FIB_SWITCH_FORWARD,
             kRxAdj,
             companion},
            {"incomplete without interface",
             {.elem = &nh(g, {.ifh = kIfh, .flags = 0x40})->base},
             FIB_SWITCH_NO_PATH,
             0,
             nullptr},
            {"incomplete IP-less",
             {.elem = &nh(g, {.ifh = kIfh, .idb = eth, .flags = 0x40 | 0x100000})->base},
             FIB_SWITCH_NO_PATH,
             0,
             nullptr},
            {"incomplete on egress, protocol off",
             {.elem = &nh(g, {.ifh = kIfh, .idb = eth, .flags = 0x40})->base, .dir = 1},
             FIB_SWITCH_NO_PATH,
             0,
             nullptr},
            {"incomplete gleaned",
             {.elem = &nh(g, {.ifh = kIfh, .idb = eth, .flags = 0x40})->base},
             FIB_SWITCH_GLEAN,
             0,
             nullptr},
            {"glean special", {.elem = special(4)}, FIB_SWITCH_GLEAN, 0, nullptr},
            {"BFD-EINT ingress",
             {.elem = &nh(g, {.ifh = kIfh + 2, .idb = bfd, .adj = kAdj})->base},
             FIB_SWITCH_NOT_SW,
             0,
             nullptr},
            {"BFD-EINT egress",
             {.elem = &nh(g, {.ifh = kIfh + 2, .idb = bfd, .adj = kAdj})->base, .dir = 1},
             FIB_SWITCH_FORWARD,
             kAdj,
             nullptr},
            {"TE tunnel without TE next hop",
             {.elem = &nh(g, {.ifh = kIfh + 3, .idb = te, .adj = kAdj})->base},
             FIB_SWITCH_DROP,
             0,
             nullptr},
            {"replica tracking nothing",
             {.elem = repl(g, 0, nullptr, nullptr)},
             FIB_SWITCH_NO_PATH,
             0,
             nullptr},
            {"replica", {.elem = repl(g, 1, &plain->base, nullptr)}, FIB_SWITCH_FORWARD, kAdj, plain},
            {"bundle member, own next hop",
             {.elem = repl(g, 3, &other->base, &plain->base)},
             FIB_SWITCH_FORWARD,
             kAdj,
             plain},
            {"bundle member on egress",
             {.elem = repl(g, 3, &other->base, &plain->base), .dir = 1},
             FIB_SWITCH_FORWARD,
             kOtherAdj,
             other},
            {"FRR active: own second",
             {.elem = frr(g, &other->base, &plain->base, nullptr, nullptr, true)},
             FIB_SWITCH_FORWARD,
             kAdj,
             plain},
            {"FRR active: own first",
             {.elem = frr(g, &plain->base, nullptr, &other->base, nullptr, true)},
             FIB_SWITCH_FORWARD,
             kAdj,
             plain},
            {"FRR standby: partner's",
             {.elem = frr(g, &plain->base, nullptr, &other->base, nullptr, false)},
             FIB_SWITCH_FORWARD,
             kOtherAdj,
             other},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // Copied because the cases are constant and each of them gets the same table.
            Call call = c.call;
            call.table = table;
            const Outcome o = decide(call);
            EXPECT_EQ(o.result, c.result);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(o.adj), c.adj);
            // A row with an adjacency but no next hop to compare leaves flp_result_nh unchecked.
            if (c.via != nullptr) {
                EXPECT_EQ(o.param.flp_result_nh, c.via);
            }
            // Without an adjacency the parameters must not name a next hop either, or a caller
            // could forward with it.
            if (c.adj == 0) {
                EXPECT_EQ(o.param.flp_result_nh, nullptr);
            }
        }

        // A bundle member copies its member handle only when it takes the tracked next hop.
        EXPECT_EQ(decide({.elem = repl(g, 3, &other->base, &plain->base)}).param.flp_bm_ifh, 0u);
        // The same replica on egress takes the tracked next hop and so reports the member handle.
        // On ingress without a next hop of its own it falls back to the tracked one, with the same
        // effect.
        EXPECT_EQ(decide({.elem = repl(g, 3, &other->base, &plain->base), .dir = 1}).param.flp_bm_ifh,
                  kBmIfh);
        EXPECT_EQ(decide({.elem = repl(g, 3, &other->base, nullptr)}).param.flp_bm_ifh, kBmIfh);

        // LISP punt: the lookup's table for the punt, 0xFFFFFFFF without one.
        Outcome lisp = decide({.elem = special(8), .table = table});
        EXPECT_EQ(lisp.result, FIB_SWITCH_LISP);
        EXPECT_EQ(lisp.param.flp_table, table);
        EXPECT_EQ(lisp.param.flp_table_id, 0x42u);
        EXPECT_EQ(decide({.elem = special(8)}).param.flp_table_id, kNoTableId);

        // A glean set-up prepares the next hop's address and interface.
        const Outcome gl = decide({.elem = &nh(g, {.ifh = kIfh, .idb = eth, .flags = 0x40})->base});
        // Output interface and protocol are those of the next hop, not of a packet, since this
        // call has none.
        EXPECT_EQ(gl.param.flp_out_ifh, kIfh);
        EXPECT_EQ(gl.param.flp_nh_proto, FIB_PKT_PROTO_IPV4);
    });
}

// Every object that leads nowhere is dropped: a NULL adjacency never comes back with result 0.
TEST_F(Resolve, ObjectsLeadingNowhereAreDropped) {
    run([&](LdiDb &g) {
        fib_nh_base_st *plain = nh(g, {.ifh = kIfh, .adj = kAdj});
        // An object of a type that cannot be forwarded to, used as an FRR reference: the
        // resolution has to check the type and report no path.
        fib_base_st *wrong = g.object(FIB_DATA_TYPE_LOADINFO, 64);
        // The two endpoints differ only in the state held from bit 3 upwards: with 3 (flags 0x18)
        // the endpoint resolves, with 1 (flags 0x08) the packet is dropped.
        fib_base_st *tep_ok = g.object(FIB_DATA_TYPE_TUNNEL_ENDPOINT, 184, 3u << 3);
        fib_base_st *tep_bad = g.object(FIB_DATA_TYPE_TUNNEL_ENDPOINT, 184, 1u << 3);
        // The element is a next hop that forwards, so a drop in these cases can come only from the
        // tunnel entry.
        auto with_tep = [&](void *entry) {
            Call c{.elem = &plain->base};
            c.walk.fldi_tep_enc = entry;
            return c;
        };
        // A walk that collected exactly one label object. Its type decides whether the MPLS or the
        // SRv6 step takes over from the plain next hop.
        auto label_walk = [&](uint8_t type) {
            Call c{.elem = &plain->base};
            c.walk.levels = 1;
            c.walk.ext[0] = &g.label_ext(type, 1)->base;
            return c;
        };
        struct Case {
            std::string name;
            Call call;
            fib_switch_result_type result;
        };
        // An entry that names no endpoint ends in no path, an endpoint that does not resolve ends
        // in a drop. The FRR rows fail at successive steps: no partner, no reference, a reference
        // of the wrong type, and a replica that itself leads nowhere.
        const std::vector<Case> cases = {
            {"FRR without partner",
             {.elem = frr(g, &plain->base, nullptr, nullptr, nullptr, false, false)},
             FIB_SWITCH_NO_PATH},
            {"FRR without references",
             {.elem = frr(g, nullptr, nullptr, nullptr, nullptr, true)},
             FIB_SWITCH_NO_PATH},
            {"FRR reference of another type",
             {.elem = frr(g, nullptr, wrong, nullptr, nullptr, true)},
             FIB_SWITCH_NO_PATH},
            {"FRR replica tracking nothing",
             {.elem = frr(g, nullptr, repl(g, 1, nullptr, nullptr), nullptr, nullptr, true)},
             FIB_SWITCH_NO_PATH},
            {"tunnel entry without its endpoint", with_tep(encap_entry(g, nullptr)), FIB_SWITCH_NO_PATH},
            {"tunnel endpoint not resolving", with_tep(encap_entry(g, tep_bad)), FIB_SWITCH_DROP},
            {"tunnel endpoint, no packet", with_tep(encap_entry(g, tep_ok)), FIB_SWITCH_FORWARD},
            // The label processing drops a route whose leaf names no table.
            {"MPLS step on a leaf without a table", label_walk(FIB_DATA_TYPE_LSPA), FIB_SWITCH_DROP},
            // Without SRv6 data storage and without a packet the SRv6 step goes on through the
            // next hop.
            {"SRv6 step without data storage or packet", label_walk(FIB_DATA_TYPE_SR6A), FIB_SWITCH_FORWARD},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const Outcome o = decide(c.call);
            EXPECT_EQ(o.result, c.result);
            // The rule of this test for every row: a null adjacency comes with a result other than
            // forward, and an adjacency comes with forward.
            EXPECT_EQ(o.adj == nullptr, c.result != FIB_SWITCH_FORWARD);
        }
        // Without a packet the tunnel encapsulation is not noted.
        EXPECT_EQ(decide(with_tep(encap_entry(g, tep_ok))).param.flp_tunnel_encap, 0u);
    });
}

// What the decision leaves in the packet and in the parameters beside the adjacency.
TEST_F(Resolve, PacketNotes) {
    run([&](LdiDb &g) {
        fib_idb_st *eth = fib::testing::interface_with(db_, kIfh, 15);
        fib_idb_st *bvi = fib::testing::interface_with(db_, kIfh + 1, 78);
        fib_nh_base_st *companion = nh(g, {.ifh = kIfh, .idb = eth, .adj = kRxAdj});
        // The local and the GRE next hop share the companion and differ in flag 0x4000 only, so a
        // different cookie comes from that flag.
        fib_nh_base_st *local = nh(g, {.ifh = kIfh, .idb = eth, .adj = kAdj, .rx = companion});
        fib_nh_base_st *gre = nh(g, {.ifh = kIfh, .idb = eth, .adj = kAdj, .flags = 0x4000, .rx = companion});
        // Reads the next hop back from the packet. If nothing can be read the check fails and null
        // is returned, so the comparison at the caller fails too.
        auto cookie = [](pak_wirepath_type *pak) {
            fib_nh_base_st *c = nullptr;
            EXPECT_EQ(fib_get_nh_cookie_from_pak(pak, &c), 0u);
            return c;
        };

        // The cookie is the receive-side companion on direction 0, unless the next hop is a GRE
        // tunnel; the output handle is the next hop's.
        pak_wirepath_type *pak = ipv4_packet();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(decide({.elem = &local->base, .pak = pak}).adj), kRxAdj);
        EXPECT_EQ(cookie(pak), companion);
        EXPECT_EQ(pak->output_ifh, kIfh);
        decide({.elem = &gre->base, .pak = pak});
        EXPECT_EQ(cookie(pak), gre);
        decide({.elem = &local->base, .dir = 1, .pak = pak});
        EXPECT_EQ(cookie(pak), local);

        // A glean keeps the next hop itself as the cookie.
        fib_nh_base_st *incomplete = nh(g, {.ifh = kIfh, .idb = eth, .flags = 0x40});
        EXPECT_EQ(decide({.elem = &incomplete->base, .pak = pak}).result, FIB_SWITCH_GLEAN);
        EXPECT_EQ(cookie(pak), incomplete);

        // Subscriber next hop: the packet's subscriber handle is its interface's.
        decide({.elem = &nh(g, {.ifh = kIfh, .idb = eth, .adj = kAdj, .flags = 0x80000})->base, .pak = pak});
        EXPECT_EQ(pak->subscriber_ifh, kIfh);

        // Self-ping over a GRE tunnel next hop is received, after setting the output interface.
        wirepath_idb_st *widb = plat::testing::wirepath_idb_define(kIfh + 5, "tunnel-ip5", {12});
        fib_nh_base_st *tunnel = nh(g, {.ifh = kIfh + 5, .idb = eth, .adj = kAdj, .iftype = 5});
        const Outcome sp = decide({.elem = &tunnel->base, .pak = pak, .self_ping = 1});
        EXPECT_EQ(sp.result, FIB_SWITCH_RECEIVE);
        EXPECT_EQ(sp.adj, nullptr);
        EXPECT_EQ(pak->output_idb, widb);
        EXPECT_EQ(pak->output_ifh, kIfh + 5);

        // The packet area cannot be reached: forwarding drops (5), glean only traces.
        plat::testing::pak_hssd_set_missing(fib_hssd_id, true);
        EXPECT_EQ(decide({.elem = &local->base, .pak = pak}).result, FIB_SWITCH_DROP);
        EXPECT_EQ(decide({.elem = &incomplete->base, .pak = pak}).result, FIB_SWITCH_GLEAN);
        // The steps below read values back from the packet's area, so it has to be available
        // again.
        plat::testing::pak_hssd_set_missing(fib_hssd_id, false);

        // Tunnel-endpoint and LISP encapsulations go to the packet as its tunnel encap string.
        fib_base_st *tep = g.object(FIB_DATA_TYPE_TUNNEL_ENDPOINT, 184, 3u << 3);
        Call with_tep{.elem = &local->base, .pak = pak};
        with_tep.walk.fldi_tep_enc = encap_entry(g, tep);
        EXPECT_EQ(decide(with_tep).param.flp_tunnel_encap, 1u);
        const void *encstr = nullptr;
        EXPECT_EQ(fib_get_tunnel_encstr_from_pak(pak, &encstr), 0u);
        // The packet refers to the entry itself and holds no copy, so the entry has to live as
        // long as the packet may use it.
        EXPECT_EQ(encstr, with_tep.walk.fldi_tep_enc);

        const uint8_t rloc_dst[4] = {192, 0, 2, 9};
        // State 1 in the bits from 3 upwards is one that resolves. The object below has state 2
        // and ends in a drop.
        auto *rloc = reinterpret_cast<fib_lisp_rloc_st *>(
            g.object(FIB_DATA_TYPE_IPENCAP, sizeof(fib_lisp_rloc_st), 1u << 3));
        rloc->dst = fib_prefix_st{FIB_PROTOCOL_IPV4, 32, 0, rloc_dst};
        auto *bad_rloc = g.object(FIB_DATA_TYPE_IPENCAP, sizeof(fib_lisp_rloc_st), 2u << 3);
        Call lisp{.elem = &local->base, .pak = pak};
        lisp.walk.lisp_encap = encap_entry(g, &rloc->base);
        const Outcome lo = decide(lisp);
        EXPECT_EQ(lo.param.flp_lisp_encap, 1u);
        // The key now points at the rloc object's destination instead of the original one. The
        // pointers are compared, not the address bytes.
        EXPECT_EQ(lo.key.addr, rloc_dst);
        EXPECT_EQ(fib_get_tunnel_encstr_from_pak(pak, &encstr), 0u);
        EXPECT_EQ(encstr, lisp.walk.lisp_encap);
        // A LISP encapsulation without a packet has no path, whereas a tunnel endpoint without a
        // packet still forwards.
        lisp.pak = nullptr;
        EXPECT_EQ(decide(lisp).result, FIB_SWITCH_NO_PATH);
        lisp.pak = pak;
        lisp.walk.lisp_encap = encap_entry(g, bad_rloc);
        EXPECT_EQ(decide(lisp).result, FIB_SWITCH_DROP);
        lisp.walk.lisp_encap = encap_entry(g, nullptr);
        EXPECT_EQ(decide(lisp).result, FIB_SWITCH_NO_PATH);

        // The next-hop id of the chosen path goes with the packet only on the plain IP road.
        fib_nh_base_st *l2 = nh(g, {.ifh = kIfh, .idb = eth, .adj = kAdj});
        fib_path_list_st *pl = g.path_list({&l2->base, &l2->base});
        // Paths lie one after another at the byte distance fpl_per_path_size, so this is the path
        // with index 1. Only it gets an id; index 0 stays without one and serves as a case below.
        reinterpret_cast<fib_path_base_st *>(pl->fpl_paths + pl->fpl_per_path_size)->nhid = 0x77;
        fib_loadinfo_st *ldi = g.ldi({&l2->base});
        // The id is found through the walk's last LDI: from there to the path list, and then to
        // the path by its index.
        ldi->pl = pl;
        auto *li =
            reinterpret_cast<fib_mpls_li_st *>(g.object(FIB_DATA_TYPE_LABEL_INFO, sizeof(fib_mpls_li_st)));
        fib_lbl_ext_st *lspa = g.label_ext(FIB_DATA_TYPE_LSPA, 1);
        // For this kind of label object the entry data is an array of pointers to label infos,
        // here with a single element.
        auto **lis = static_cast<fib_mpls_li_st **>(db_.alloc(FIB_PROTOCOL_IPV4, sizeof(void *)));
        lis[0] = li;
        lspa->entry_data = reinterpret_cast<uint8_t *>(lis);
        // Describes a walk that ended in the LDI above at the given path. Next hop, direction and
        // index are the inputs that decide whether the id is used.
        auto with_path = [&](fib_nh_base_st *n, uint32_t dir, uint8_t index) {
            Call c{.elem = &n->base, .dir = dir, .pak = pak};
            c.walk.last_ldi = ldi;
            c.walk.last_path_index = index;
            return c;
        };
        // Direction 0, an ordinary interface and the path with index 1: the id 0x77 reaches both
        // the parameters and the packet.
        const Outcome id = decide(with_path(l2, 0, 1));
        EXPECT_EQ(id.param.flp_nhid, 0x77u);
        EXPECT_EQ(id.param.flp_nhid_flag, 1u);
        EXPECT_EQ(fib_pkt_get_nhid(pak), 0x77u);
        struct NoId {
            std::string name;
            Call call;
        };
        // The same call with one label object collected, so the result below depends on the type
        // in the label info.
        Call labelled = with_path(l2, 0, 1);
        labelled.walk.levels = 1;
        labelled.walk.ext[0] = &lspa->base;
        // Each row changes one input of the call that gave 0x77: the direction, the path index,
        // the interface type or the kind of next hop. Index 7 lies beyond the two paths of the
        // list and must give no id instead of a read past its end.
        const std::vector<NoId> no_id = {
            {"egress", with_path(l2, 1, 1)},
            {"path without id", with_path(l2, 0, 0)},
            {"index beyond the list", with_path(l2, 0, 7)},
            {"BVI", with_path(nh(g, {.ifh = kIfh + 1, .idb = bvi, .adj = kAdj}), 0, 1)},
            {"TE tunnel kind", with_path(nh(g, {.ifh = kIfh, .idb = eth, .adj = kAdj, .iftype = 1}), 0, 1)},
        };
        for (const NoId &c : no_id) {
            SCOPED_TRACE(c.name);
            const Outcome o = decide(c.call);
            EXPECT_EQ(o.param.flp_nhid, 0u);
            // The flag was 1 before the call, so 0 here means that the resolution cleared it.
            EXPECT_EQ(o.param.flp_nhid_flag, 0u);
        }
        // A default label info keeps the id in the parameters, a TE head one does not.
        EXPECT_EQ(decide(labelled).param.flp_nhid, 0x77u);
        // The type is stored above the lowest bit, hence the shift. The label object refers to
        // this label info, so the call prepared earlier sees the change without being rebuilt.
        li->type_bits = FIB_MPLS_LI_TYPE_TE_HEAD << 1;
        EXPECT_EQ(decide(labelled).param.flp_nhid, 0u);
        pak_wirepath_return_buffer(pak);
    });
}

// A single-staged platform gives no next-hop id.
TEST_F(Resolve, NoNextHopIdOnSingleStage) {
    // Replaces the two stages from the set-up, and has to come before the child attaches to the
    // database.
    db_.forwarding_stages(1);
    run([&](LdiDb &g) {
        fib_nh_base_st *l2 = nh(g, {.ifh = kIfh, .adj = kAdj});
        fib_path_list_st *pl = g.path_list({&l2->base});
        reinterpret_cast<fib_path_base_st *>(pl->fpl_paths)->nhid = 0x77;
        fib_loadinfo_st *ldi = g.ldi({&l2->base});
        ldi->pl = pl;
        // Direction 0 and path index 0, the path that does have an id. With two stages a path like
        // this gives its id, so the 0 expected comes from the single stage.
        Call c{.elem = &l2->base};
        c.walk.last_ldi = ldi;
        EXPECT_EQ(decide(c).param.flp_nhid, 0u);
    });
}

TEST_F(Resolve, Broadcast) {
    run([&](LdiDb &g) {
        auto leaf = [&](uint32_t flags, fib_path_list_st *pl = nullptr) {
            return g.leaf(nullptr, flags, pl);
        };
        // Two paths with different interfaces: 0x11 is the output expected for the first, and 0x22
        // serves as an input that matches the second.
        fib_path_list_st *two = g.path_list({nullptr, nullptr}, 0, {0x11, 0x22});
        fib_path_list_st *no_size = g.path_list({nullptr}, 0, {0x11});
        // With a path size of 0 the paths cannot be stepped through. The broadcast result stays,
        // but no output interface is given.
        no_size->fpl_per_path_size = 0;
        struct Case {
            std::string name;
            const fib_leaf_st *leaf;
            uint32_t input_ifh;
            fib_switch_result_type result;
            uint32_t out_ifh;
        };
        // With input 0x33, which is on neither path, the output is the first path's 0x11. With
        // input 0x22 it is 0: a match on the second path is enough to withhold the output, so all
        // paths have to be compared and not just the first. The result stays broadcast in both
        // rows.
        const std::vector<Case> cases = {
            {"no leaf", nullptr, 0, FIB_SWITCH_DROP, 0},
            {"broadcast", leaf(0x8000, two), 0, FIB_SWITCH_BROADCAST, 0},
            {"neither flag", leaf(0, two), 0, FIB_SWITCH_DROP, 0},
            {"forward, no paths", leaf(0x10000), 0x33, FIB_SWITCH_BROADCAST, 0},
            {"forward out of the first path", leaf(0x10000, two), 0x33, FIB_SWITCH_BROADCAST, 0x11},
            {"forward back to the input", leaf(0x10000, two), 0x22, FIB_SWITCH_BROADCAST, 0},
            {"forward, paths of size 0", leaf(0x10000, no_size), 0x33, FIB_SWITCH_BROADCAST, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            fib_lookup_param_st p;
            fib_lookup_param_init(&p);
            p.flp_input_ifh = c.input_ifh;
            // Neither 0 nor a path's interface, so an expected 0 shows that the step cleared the
            // output handle, also in the rows that drop.
            p.flp_out_ifh = 0x99;
            fib_switch_result_type result = FIB_SWITCH_FORWARD;
            fib_wirepath_process_broadcast(FIB_PROTOCOL_IPV4, c.leaf, &p, &result);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(p.flp_out_ifh, c.out_ifh);
        }
    });
}

TEST_F(Resolve, GleanSetUp) {
    run([&](LdiDb &g) {
        fib_lookup_param_st p;
        fib_lookup_param_init(&p);
        // A glean special next hop resolves the destination itself.
        fib_nh_base_st *glean = nh(g, {.ifh = kIfh, .adj = 4, .kind = 2});
        const uint8_t v6dst[16] = {0x20, 0x01, 0x0d, 0xb8};
        ASSERT_EQ(fib_wirepath_setup_packet_glean(FIB_PROTOCOL_IPV6, v6dst, glean, &p), 0u);
        // The parameters hold the caller's pointer and not a copy, so the destination must stay
        // valid for as long as they are used.
        EXPECT_EQ(p.flp_nh_addr, v6dst);
        EXPECT_EQ(p.flp_nh_proto, FIB_PKT_PROTO_IPV6);
        EXPECT_EQ(p.flp_out_ifh, kIfh);
        // For MPLS, and for any other next hop, the next hop's own address and protocol.
        ASSERT_EQ(fib_wirepath_setup_packet_glean(FIB_PROTOCOL_MPLS, v6dst, glean, &p), 0u);
        EXPECT_EQ(p.flp_nh_addr, glean->nh_addr);
        EXPECT_EQ(p.flp_nh_proto, FIB_PKT_PROTO_IPV4);
        // A next hop with the MPLS protocol and an incomplete flag. It has no address to offer, so
        // the parameters get null while interface and protocol are still filled in.
        fib_nh_base_st *mpls = nh(g, {.ifh = kIfh + 1, .addr_proto = 2, .link = 2, .flags = 0x40});
        ASSERT_EQ(fib_wirepath_setup_packet_glean(FIB_PROTOCOL_IPV4, kDst, mpls, &p), 0u);
        EXPECT_EQ(p.flp_nh_addr, nullptr);
        EXPECT_EQ(p.flp_nh_proto, FIB_PKT_PROTO_MPLS);
        EXPECT_EQ(p.flp_out_ifh, kIfh + 1);
        // Forwarding disabled.
        db_.ready(FIB_PROTOCOL_IPV6, false);
        EXPECT_EQ(fib_wirepath_setup_packet_glean(FIB_PROTOCOL_IPV4, kDst, mpls, &p),
                  FIB_SWFWD_ZERK_DISABLED);
        db_.ready(FIB_PROTOCOL_IPV6, true);
    });
}

}  // namespace
