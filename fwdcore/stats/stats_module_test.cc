// The statistics module in a statistics host process (a forked child over the fixture's
// windows): start-up, the event connection that binds the main and per-node paths in the system
// database, queries routed to the backend and answered with bags decoding to the fixture's
// counters, how host failures reach the database, and the packet client's events.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fib_catalogue.h"
#include "fib_client.h"
#include "fib_debug.h"
#include "fib_ldi.h"
#include "fib_mpls_li.h"
#include "fib_objects.h"
#include "fib_stats.h"
#include "fib_stats_bags.h"
#include "fib_stats_label.h"
#include "fib_stats_module.h"
#include "fibdb/client_db.h"
#include "fibdb/fibdb_mpls.h"
#include "fibdb/fibdb_stats.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "plat/bag.h"
#include "plat/evm.h"
#include "plat/testing.h"
#include "plat/testing_cardinfo.h"
#include "plat/testing_evm_conn.h"
#include "plat/testing_hivetree.h"
#include "plat/testing_nodeinfo.h"
#include "plat/testing_pak_client.h"
#include "plat/testing_platform.h"
#include "test_tmp.h"

namespace {

using fib::testing::StatsDb;
using plat::testing::hivetree_edm_datalist;
using plat::testing::hivetree_edm_get;
using plat::testing::hivetree_edm_set;

// Node and interface numbers are spelled in lower-case hexadecimal in the database paths, so 0x2a0
// is asked for as node/2a0 and interface 0x1000 as the argument 1000. Changing a constant here
// means changing the path strings in the tests as well.
constexpr uint32_t kLocalNode = 0x100;
constexpr uint32_t kNodeA = 0x2a0, kNodeB = 0x2b0;
constexpr uint32_t kIfA = 0x1000;
// Decimal, unlike the constants above: the label path names it as 3e8, which is 1000 in
// hexadecimal.
constexpr uint32_t kLabel = 1000;
// The third element accepts other words: the tests ask under "any" and "x", which have no binding
// of their own, and reach this one. Only the node/2a0 and node/2b0 paths are bound separately.
constexpr const char *kMain = "/oper/fib-statistics/&&/";
constexpr uint32_t kNoMatch = HIVETREE_E_NO_MATCH;

// ---- The host: callbacks over the getters and clearers, with scripted failures ----

struct Script {
    zerkno code = 0;      // what the callback returns (the getter is not called)
    uint32_t result = 0;  // a result word it writes instead of calling the getter
};
// Indexed by callback slot. An entry of zeros means "not scripted", so the callback falls through
// to the real getter or clearer; a script left behind would change later queries on the same slot.
Script g_script[FIB_STATS_CB_COUNT];
// The start value is neither a node nor a protocol used here, so a check on it cannot pass unless
// a callback has really run.
uint32_t g_seen_node = 0xdeadbeef;
uint32_t g_seen_protocol = 0xdeadbeef;
// Counts run on across a scenario and are not reset by host(), so a test has to compare the value
// before and after a query.
int g_calls[FIB_STATS_CB_COUNT];

// Counts the call, then tells the callback whether to skip the real function. With {0, 19} it
// writes 19 to the result word and the callback returns 0; with {5, 0} it leaves the results alone
// and the callback returns 5. These are the two separate ways in which a host can report failure.
bool scripted(int slot, uint32_t *results) {
    ++g_calls[slot];
    // A callback without result words passes null, and then a scripted result has no effect; only
    // a scripted code can make such a callback fail.
    if (g_script[slot].result != 0 && results != nullptr) {
        results[0] = g_script[slot].result;
        return true;
    }
    return g_script[slot].code != 0;
}

// The getter fills the caller's block through req.data, so the block must outlive the call, and
// req.size has to match its type.
zerkno global_block(uint32_t link, fib_ip_glbl_stats_st *block) {
    fib_statistics_req_st req{};
    req.link_type = link;
    req.size = sizeof *block;
    req.data = block;
    return fib_statistics_get_global(&req);
}

// The callback signature has only the request pointer, so the slot is a template argument: each
// instantiation is a distinct function that knows its own entry in the script table.
template <int Slot>
zerkno host_global(void *p) {
    auto *req = static_cast<fib_statistics_global_bag_req_st *>(p);
    // Node and protocol are noted before the script is looked at, so they can be checked for
    // scripted failures too.
    g_seen_node = req->node_id;
    g_seen_protocol = req->protocol;
    if (scripted(Slot, nullptr)) {
        return g_script[Slot].code;
    }
    fib_ip_glbl_stats_st b{};
    // A failed getter leaves the bag as the module handed it over, and the code goes straight
    // back.
    if (const zerkno rc = global_block(req->protocol, &b); rc != 0) {
        return rc;
    }
    // Only the fields that the tests read back are copied from the block; the others stay as they
    // came in the request.
    if (Slot == FIB_STATS_CB_GET_DROPS) {
        req->bag.drops.NoRoutePackets = b.no_route_drop;
        req->bag.drops.TTLExpired = b.ttl_expired_drop;
    } else if (Slot == FIB_STATS_CB_GET_EXCEPTIONS) {
        req->bag.exceptions.fsbe_switch = b.switched;
    } else {
        req->bag.traffic.fsbt_hop_count = b.hop_count;
        // A string literal has static storage, so the pointer is still valid after the callback
        // returns, unlike anything held in the local block.
        req->bag.traffic.fsbt_acl_name = "acl-one";
    }
    return 0;
}

template <int Slot>
zerkno host_clear_global(void *p) {
    auto *req = static_cast<fib_statistics_clear_global_req_st *>(p);
    g_seen_node = req->node_id;
    // A clear request carries its node only for the test to observe here; the same request is then
    // handed on unchanged to the real clearer.
    return scripted(Slot, nullptr) ? g_script[Slot].code : fib_statistics_clear_global(req);
}

zerkno host_bgp_pa(void *p) {
    auto *req = static_cast<fib_statistics_bgp_pa_req_st *>(p);
    // The result array goes to the script as well, because this request can fail through its
    // result word while the callback itself returns 0.
    return scripted(FIB_STATS_CB_GET_BGP_PA, req->results) ? g_script[FIB_STATS_CB_GET_BGP_PA].code
                                                           : fib_statistics_get_bgp_pa(req);
}
zerkno host_rpf(void *p) {
    auto *req = static_cast<fib_statistics_req_st *>(p);
    return scripted(FIB_STATS_CB_GET_RPF, req->results) ? g_script[FIB_STATS_CB_GET_RPF].code
                                                        : fib_statistics_get_ext_rpf(req);
}
template <int Slot>
zerkno host_clear(void *p) {
    auto *req = static_cast<fib_statistics_clear_req_st *>(p);
    if (scripted(Slot, req->results)) {
        return g_script[Slot].code;
    }
    // Instantiated for the RPF and BGP-PA clears only. Any slot other than the RPF clear would run
    // the BGP-PA clearer, so a third clear needs a branch of its own.
    return Slot == FIB_STATS_CB_CLEAR_RPF ? fib_statistics_clear_rpf(req) : fib_statistics_clear_bgp_pa(req);
}
zerkno host_mpls(void *p) {
    auto *req = static_cast<fib_statistics_mpls_req_st *>(p);
    // Null is passed for the results, so this slot can be scripted through its code only.
    return scripted(FIB_STATS_CB_GET_MPLS_LABEL, nullptr) ? g_script[FIB_STATS_CB_GET_MPLS_LABEL].code
                                                          : fib_statistics_get_mpls(req, nullptr);
}

// The table is indexed by slot number and sized to the full count. Slots not assigned here stay
// null, which the module treats as a callback the host does not offer.
std::vector<fib_statistics_dll_cb_fn> host_callbacks() {
    std::vector<fib_statistics_dll_cb_fn> cb(FIB_STATS_CB_COUNT, nullptr);
    cb[FIB_STATS_CB_GET_DROPS] = host_global<FIB_STATS_CB_GET_DROPS>;
    cb[FIB_STATS_CB_CLEAR_DROPS] = host_clear_global<FIB_STATS_CB_CLEAR_DROPS>;
    cb[FIB_STATS_CB_GET_EXCEPTIONS] = host_global<FIB_STATS_CB_GET_EXCEPTIONS>;
    cb[FIB_STATS_CB_CLEAR_EXCEPTIONS] = host_clear_global<FIB_STATS_CB_CLEAR_EXCEPTIONS>;
    cb[FIB_STATS_CB_GET_TRAFFIC] = host_global<FIB_STATS_CB_GET_TRAFFIC>;
    cb[FIB_STATS_CB_GET_BGP_PA] = host_bgp_pa;
    cb[FIB_STATS_CB_CLEAR_BGP_PA] = host_clear<FIB_STATS_CB_CLEAR_BGP_PA>;
    cb[FIB_STATS_CB_GET_RPF] = host_rpf;
    cb[FIB_STATS_CB_CLEAR_RPF] = host_clear<FIB_STATS_CB_CLEAR_RPF>;
    cb[FIB_STATS_CB_GET_MPLS_LABEL] = host_mpls;
    return cb;
}

// True when the debug output, its pieces joined, holds `text`.
bool printed(const std::string &text) {
    // One message may be printed in several pieces, so a search line by line could miss text that
    // crosses a piece boundary.
    std::string all;
    for (const auto &l : plat::testing::debug_lines()) {
        all += l.text;
    }
    return all.find(text) != std::string::npos;
}

// Starts from a zeroed record and uses a non-fatal check, so after a failed decode the test goes
// on and its field checks run on whatever was filled in. A record with strings owns memory after
// decoding, and the caller has to release it with bag_free_indirections.
template <typename Record>
Record decode(const bag_desc_st &desc, const std::vector<uint8_t> &bytes) {
    Record r{};
    EXPECT_EQ(bag_decode(&desc, reinterpret_cast<const char *>(bytes.data()),
                         static_cast<uint32_t>(bytes.size()), &r, sizeof r),
              0u);
    return r;
}

// The tests build their counters in the fixture's database, then call start(), or init() alone
// when start-up or the connection is what they examine, and query by path. The globals above
// belong to the host process, so scenarios must run inside host().
class StatsModule : public fib::testing::ClientDb {
protected:
    // The host's process: a root holding (or not) the system-database library, two CPU-less
    // cards, an event manager and the module started with the host's callbacks.
    void host(const std::function<void()> &scenario, bool library = true) {
        run([&] {
            root_ = fwd::testing::make_temp_dir("stats_module_");
            ASSERT_NE(root_, "");
            // The root has to be in the environment, and the library in place if wanted, before
            // the scenario starts the module and the connection comes up.
            setenv("PLAT_ROOT", root_.c_str(), 1);
            if (library) {
                make_library();
            }
            plat::testing::set_node("0/RP0/CPU0", kLocalNode);
            plat::testing::set_centralized(true);
            // The order of this list matters: node A is expected first in the module's inventory
            // and directly after the main path in the bindings.
            plat::testing::set_cpuless_cards({kNodeA, kNodeB});
            for (auto &s : g_script) {
                s = {};
            }
            evm_ = event_manager_create();
            ASSERT_NE(evm_, nullptr);
            callbacks_ = host_callbacks();
            params_.evm = evm_;
            params_.intf_accounting = 0;
            params_.tunnel_accounting = 0;
            std::snprintf(params_.client_name, sizeof params_.client_name, "%s", "stats_host");
            // A fatal assertion inside the scenario returns from its lambda only, so the event
            // manager and the temporary directory are still cleaned up afterwards.
            scenario();
            event_manager_destroy(evm_);
            std::string rm = "rm -rf " + root_;
            EXPECT_EQ(std::system(rm.c_str()), 0);
        });
    }
    void make_library() {
        // A plain text file is enough: the tests depend on the library being readable under the
        // root, not on its contents.
        ASSERT_EQ(std::system(("mkdir -p " + root_ + "/pkg/lib").c_str()), 0);
        std::ofstream(root_ + "/pkg/lib/libhivetree.so") << "lib";
    }
    // Local label 1000 (end of stack) with one path whose label info counted 10 packets.
    void label_with_counters() {
        const std::string dir = std::string(FWDPLAT_STATS_DIR) + "/fwdplat_stats_full";
        // Points the plug-in search at the build's statistics plug-in, through which the label's
        // counters are read.
        setenv("PLAT_PLUGIN_PATH", dir.c_str(), 1);
        fib_table_st *t = db_.table(FIB_PROTOCOL_MPLS, 0, 2, 21, true);
        ASSERT_NE(t, nullptr);
        // The key is the 20 label bits followed by one end-of-stack bit, which makes the 21-bit
        // prefix. For 1000 that is 0x3e8000 + 0x800 = 0x3e8800, stored high byte first as 00 3e 88
        // 00.
        const uint32_t key = kLabel * 4096 + 0x800;
        const uint8_t bytes[4] = {uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
        fib_leaf_st *leaf = db_.route(t, bytes, 21);
        ASSERT_NE(leaf, nullptr);
        auto *ext = static_cast<fib_lbl_ext_st *>(db_.alloc(FIB_PROTOCOL_MPLS, sizeof(fib_lbl_ext_st)));
        // Room for one pointer, which has to agree with the count of 1 set below; more paths need
        // both raised together.
        auto *entries = static_cast<fib_mpls_li_st **>(db_.alloc(FIB_PROTOCOL_MPLS, sizeof(fib_mpls_li_st *)));
        ext->base.fb_type = 17;
        ext->count = 1;
        ext->entry_data = reinterpret_cast<uint8_t *>(entries);
        leaf->lbl_ext = ext;
        fib_mpls_li_st *li = fib::testing::label_info(db_, FIB_MPLS_LI_TYPE_TE_HEAD);
        // The counters are written through a statistics view of the same label-info record, so no
        // second object has to be linked in.
        auto *s = reinterpret_cast<fib_mpls_li_stats_st *>(li);
        s->packets = 10;
        s->bytes = 1000;
        s->path_key = 0xa1;
        entries[0] = li;
    }
    // May be called repeatedly within one scenario; params_ and callbacks_ are members so that
    // both outlive the call.
    zerkno init() { return fib_statistics_dll_init(&params_, callbacks_.data()); }
    // Start-up and the connection coming up on the event manager's thread.
    void start() {
        ASSERT_EQ(init(), 0u);
        // Start-up alone binds nothing: the connection-up event has to be dispatched before any
        // path can be queried. The final check matters because the handler answers -1 on failure
        // and a value of 0 or more on success.
        ASSERT_GE(event_dispatch(evm_, 0), 1);
        const auto conns = plat::testing::evm_conns();
        ASSERT_EQ(conns.size(), 1u);
        ASSERT_EQ(conns[0].ups, 1);
        ASSERT_GE(conns[0].last_answer, 0);
    }

    std::string root_;
    event_manager_st *evm_ = nullptr;
    fib_statistics_dll_params_st params_{};
    // Also the master copy from which single slots are restored after a test has taken them out of
    // the module's table.
    std::vector<fib_statistics_dll_cb_fn> callbacks_;
};

// Connection-up binds the main path and one path per CPU-less node, each registered with a
// node-shaped context; a second connection-up binds them anew.
TEST_F(StatsModule, ConnectionUpBindsMainAndNodePaths) {
    host([&] {
        params_.intf_accounting = 0;
        // A value different from the interface setting, so that a mix-up of the two would show in
        // the checks below.
        params_.tunnel_accounting = 7;
        start();
        EXPECT_EQ(fib_statistics_interface_accounting, 0u);
        EXPECT_EQ(fib_statistics_tunnel_accounting, 7u);
        EXPECT_EQ(evm_fib, evm_);
        const auto conns = plat::testing::evm_conns();
        EXPECT_EQ(conns[0].evm, evm_);
        EXPECT_EQ(conns[0].ctx, evm_);
        EXPECT_EQ(conns[0].flags, 2u);

        // Run after the first and again after the second connection-up, so both must leave the
        // same three bindings in the same order.
        auto check = [&] {
            const auto b = plat::testing::hivetree_bindings();
            ASSERT_EQ(b.size(), 3u);
            const std::vector<std::pair<std::string, uint32_t>> want = {
                {kMain, 18}, {"/oper/fib-statistics/node/2a0/", 2}, {"/oper/fib-statistics/node/2b0/", 2}};
            const uint32_t nodes[] = {kLocalNode, kNodeA, kNodeB};
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(b[i].path, want[i].first);
                EXPECT_EQ(b[i].flags, want[i].second);
                EXPECT_TRUE(b[i].registered);
                EXPECT_EQ(b[i].name, "");
                EXPECT_EQ(b[i].evm, evm_);
                // All three registrations carry the same context type. Its node number is how a
                // handler shared by the paths knows which node was asked about.
                const auto *ctx = static_cast<const fib_statistics_edm_ctx_st *>(b[i].reg_ctx);
                ASSERT_NE(ctx, nullptr);
                EXPECT_EQ(ctx->bgen, &fib_statistics_edm_bgen_data);
                EXPECT_EQ(ctx->node_id, nodes[i]) << b[i].path;
            }
        };
        check();
        // The node records keep their binding.
        fib_cpuless_node_st *node = fib_stats_node_inventory.first;
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(fib_stats_node_view(node)->edm_bound, 1u);
        EXPECT_EQ(fib_stats_node_view(node)->edm_ctx.node_id, kNodeA);

        // This only queues the event; the dispatch after it runs the handler.
        plat::testing::evm_conn_reup(conns[0].conn);
        ASSERT_GE(event_dispatch(evm_, 0), 1);
        EXPECT_EQ(plat::testing::evm_conns()[0].ups, 2);
        // One unbind for each earlier binding. Without them the second check would find six
        // entries instead of three.
        EXPECT_EQ(plat::testing::hivetree_unbinds(), 3);
        check();

        // A packet client of the host's name.
        const auto pak = plat::testing::pak_client_conns();
        ASSERT_EQ(pak.size(), 1u);
        EXPECT_EQ(pak[0].name, "stats_host");
        EXPECT_EQ(pak[0].size, 128u);
        EXPECT_EQ(pak[0].flags, 1u);
        // The client exists, but it counts as connected only after a connect event, and none has
        // been sent.
        EXPECT_EQ(fib_statistics_dll_pak_connected, 0u);
    });
}

// Every item answers a bag that decodes to the fixture's counters; the global items pass the
// host the node of the path they were asked under.
TEST_F(StatsModule, ItemsAnswerTheFixturesCounters) {
    host([&] {
        StatsDb sdb(db_);
        const StatsDb::GlobalArrays v4 = sdb.global_counters(FIB_PROTOCOL_IPV4);
        ASSERT_NE(v4.live, nullptr);
        // The answer is live minus baseline: 50 - 8 gives the 42 expected below. The other
        // counters have no baseline set and come back as written.
        v4.live[FIB_GS_no_route_drop] = 50;
        v4.baseline[FIB_GS_no_route_drop] = 8;
        v4.live[FIB_GS_ttl_expired_drop] = 9;
        v4.live[FIB_GS_switched] = 300;
        v4.live[FIB_GS_hop_count] = 17;
        fib_idb_st *a = fib::testing::interface_with(db_, kIfA);
        fib_rpf_info_st *rec = fib::testing::rpf_record(db_, FIB_SHM_COMMON, 1, 0, 0);
        ASSERT_NE(rec, nullptr);
        rec->stats = {1, 1, 77, kIfA};
        fib_idb_ext_base_st *ext = fib::testing::ip_ext(db_, a, FIB_PROTOCOL_IPV4, nullptr, rec);
        ASSERT_NE(ext, nullptr);
        fib_bgp_pa_acct_st *in = sdb.bgp_pa(ext, false, true, true);
        ASSERT_NE(in, nullptr);
        // The starting values tell the tables apart: sources count from 100 packets and 1000
        // bytes, destinations from 200 and 2000, so one number shows both the table and the index
        // it came from.
        for (uint32_t i = 0; i < 64; ++i) {
            in->source->entry[i] = {100 + i, 1000 + i};
            in->destination->entry[i] = {200 + i, 2000 + i};
        }
        label_with_counters();
        start();

        // Global items: the main path passes the local node, a node path its node.
        auto drops = hivetree_edm_get("/oper/fib-statistics/any/drops/c");
        ASSERT_EQ(drops.code, 0u);
        EXPECT_EQ(drops.kind, HIVETREE_EDM_KIND_BAG);
        const auto d = decode<fib_statistics_bag_drops>(fib_statistics_bag_drops_bag, drops.data);
        EXPECT_EQ(d.NoRoutePackets, 42u);
        EXPECT_EQ(d.TTLExpired, 9u);
        EXPECT_EQ(g_seen_node, kLocalNode);
        EXPECT_EQ(g_seen_protocol, 12u);
        auto exc = hivetree_edm_get("/oper/fib-statistics/node/2b0/exceptions/c");
        ASSERT_EQ(exc.code, 0u);
        EXPECT_EQ(
            decode<fib_statistics_bag_exceptions>(fib_statistics_bag_exceptions_bag, exc.data).fsbe_switch,
            300u);
        EXPECT_EQ(g_seen_node, kNodeB);
        auto traffic = hivetree_edm_get("/oper/fib-statistics/any/traffic/c");
        ASSERT_EQ(traffic.code, 0u);
        auto t = decode<fib_statistics_bag_traffic>(fib_statistics_bag_traffic_bag, traffic.data);
        EXPECT_EQ(t.fsbt_hop_count, 17u);
        EXPECT_STREQ(t.fsbt_acl_name, "acl-one");
        // Decoding allocated the access-list name, so it is released once the string has been
        // compared.
        bag_free_indirections(&fib_statistics_bag_traffic_bag, &t);

        // Clears go to the host with the node; the next read starts from zero.
        EXPECT_EQ(hivetree_edm_set("/oper/fib-statistics/node/2a0/drops-clear/c"), 0u);
        EXPECT_EQ(g_seen_node, kNodeA);
        // The clear was asked under node A and the read goes through the main path, yet the count
        // is 0: this host keeps one set of counters, and the node is only passed along.
        drops = hivetree_edm_get("/oper/fib-statistics/any/drops/c");
        EXPECT_EQ(decode<fib_statistics_bag_drops>(fib_statistics_bag_drops_bag, drops.data).NoRoutePackets,
                  0u);

        // mpls_label: the label's counters through the platform's statistics plug-in.
        auto lsp = hivetree_edm_get("/oper/fib-statistics/any/mpls_label/3e8");
        ASSERT_EQ(lsp.code, 0u);
        const auto m = decode<fib_statistics_bag_mpls_lsp>(fib_statistics_bag_mpls_lsp_bag, lsp.data);
        EXPECT_EQ(m.fsm_label, kLabel);
        EXPECT_EQ(m.fsm_path_cnt, 1u);
        EXPECT_EQ(m.fsm_stats_pkts[0], 10u);
        EXPECT_EQ(m.fsm_stats_bytes[0], 1000u);
        EXPECT_EQ(m.fsm_stats_path_key[0], 0xa1u);
        // A label wider than 20 bits is no label: "no data", without asking the host, where its
        // low bits would have read label 1000's counters. 0xfffff is a label the host is asked
        // for (and has no data on).
        struct Wide {
            const char *hex;
            bool host_asked;
        } const wide[] = {
            {"fffff", true}, {"100000", false}, {"1003e8", false}, {"800003e8", false}, {"ffffffff", false}};
        for (const Wide &w : wide) {
            SCOPED_TRACE(w.hex);
            // Earlier queries have already raised the counter, so only the difference tells
            // whether this one reached the host.
            const int calls = g_calls[FIB_STATS_CB_GET_MPLS_LABEL];
            const auto refused =
                hivetree_edm_get(std::string("/oper/fib-statistics/any/mpls_label/") + w.hex);
            EXPECT_EQ(refused.code, FIB_STATS_NO_LABEL_DATA);
            EXPECT_TRUE(refused.data.empty());
            EXPECT_EQ(g_calls[FIB_STATS_CB_GET_MPLS_LABEL] - calls, w.host_asked ? 1 : 0);
        }

        // rpf: the plain record for IPv4 and for MPLS link 35, the extended one for 13.
        auto rpf = hivetree_edm_get("/oper/fib-statistics/any/rpf/c,1000");
        ASSERT_EQ(rpf.code, 0u);
        const auto r = decode<fib_statistics_bag_rpf>(fib_statistics_bag_rpf_bag, rpf.data);
        EXPECT_EQ(r.fsbr_drops, 77u);
        EXPECT_EQ(r.fsbr_ifh, kIfA);
        EXPECT_EQ(r.fsbr_enable, 1u);
        fib_statistics_bag_rpf other{};
        rpf = hivetree_edm_get("/oper/fib-statistics/any/rpf/23,1000");
        ASSERT_EQ(rpf.code, 0u);
        EXPECT_EQ(bag_decode(&fib_statistics_bag_rpf_bag, reinterpret_cast<const char *>(rpf.data.data()),
                             static_cast<uint32_t>(rpf.data.size()), &other, sizeof other),
                  0u);
        // Serves only as a zeroed buffer for the extended record. The test checks that decoding
        // succeeds and reads no field, so the type's own field names mean nothing here.
        fib_statistics_bag_mpls_lsp unused{};
        rpf = hivetree_edm_get("/oper/fib-statistics/any/rpf/d,1000");
        ASSERT_EQ(rpf.code, 0u);
        EXPECT_EQ(
            bag_decode(&fib_statistics_bag_extended_rpf_bag, reinterpret_cast<const char *>(rpf.data.data()),
                       static_cast<uint32_t>(rpf.data.size()), &unused, sizeof unused),
            0u);
        EXPECT_EQ(hivetree_edm_set("/oper/fib-statistics/any/rpf-clear/c,1000"), 0u);
        // Reads the fixture's record directly, which shows that the clear reached the counters
        // themselves and not just a copy in the answer.
        EXPECT_EQ(rec->stats.fsbr_drops, 0u);

        // bgp-pa: the whole entry; one index (destination wins); an index past 63 answers zeros.
        auto all = hivetree_edm_get("/oper/fib-statistics/any/bgp-pa/c,1000");
        ASSERT_EQ(all.code, 0u);
        const auto whole = decode<fib_statistics_bag_bgp_pa>(fib_statistics_bag_bgp_pa_bag, all.data);
        EXPECT_EQ(whole.fsbb_ifhandle, kIfA);
        EXPECT_EQ(whole.fsbb_input.fsbbd_source[3].fsc_packets, 103u);
        auto one = hivetree_edm_get("/oper/fib-statistics/any/bgp-pa/c,1000,5");
        ASSERT_EQ(one.code, 0u);
        auto s = decode<fib_statistics_bag_bgp_pa_single>(fib_statistics_bag_bgp_pa_single_bag, one.data);
        // Both tables have an entry 5, with 105 and 205 packets; the destination's 205 is the one
        // returned. The output side was never set up and stays 0.
        EXPECT_EQ(s.fsbbs_input_packets, 205u);
        EXPECT_EQ(s.fsbbs_input_bytes, 2005u);
        EXPECT_EQ(s.fsbbs_output_packets, 0u);
        // 46 is hexadecimal for 70, past the last index of 63. The query still succeeds, so a
        // caller cannot tell this case from the code.
        auto past = hivetree_edm_get("/oper/fib-statistics/any/bgp-pa/c,1000,46");
        ASSERT_EQ(past.code, 0u);
        s = decode<fib_statistics_bag_bgp_pa_single>(fib_statistics_bag_bgp_pa_single_bag, past.data);
        EXPECT_EQ(s.fsbbs_input_packets + s.fsbbs_input_bytes + s.fsbbs_output_packets + s.fsbbs_output_bytes,
                  0u);

        // The data list: 128 entries named by index in hexadecimal, destinations then sources.
        auto list = hivetree_edm_datalist("/oper/fib-statistics/any/bgp-pa/c,1000");
        ASSERT_EQ(list.code, 0u);
        ASSERT_TRUE(list.has_list);
        ASSERT_EQ(list.list.size(), 128u);
        for (uint32_t n = 0; n < 128; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "bgp-pa/c,1000,%x", n);
            ASSERT_EQ(list.list[n].path, name);
            ASSERT_TRUE(list.list[n].data.has_value());
            s = decode<fib_statistics_bag_bgp_pa_single>(fib_statistics_bag_bgp_pa_single_bag,
                                                         *list.list[n].data);
            // Entries 0 to 63 are destinations and 64 to 127 are sources 0 to 63: n = 70 is source
            // 6 with 106 packets. The entry named with index 46 therefore holds data here,
            // although the single query for 46 answers zeros.
            EXPECT_EQ(s.fsbbs_input_packets, n < 64 ? 200u + n : 100u + (n - 64)) << n;
        }
        // Nothing frees a list in this test, so a count of 0 shows that answering the query
        // released it.
        EXPECT_EQ(plat::testing::hivetree_lists_live(), 0);
        // With an index, one entry; the clear of BGP-PA reaches the counters.
        list = hivetree_edm_datalist("/oper/fib-statistics/any/bgp-pa/c,1000,2");
        ASSERT_EQ(list.list.size(), 1u);
        EXPECT_EQ(list.list[0].path, "bgp-pa/c,1000,2");
        EXPECT_EQ(hivetree_edm_set("/oper/fib-statistics/any/bgp-pa-clear/c,1000"), 0u);
        EXPECT_EQ(in->destination->entry[2].packets, 0u);
    });
}

// What the database gets back when the host fails, a slot is missing or a path names nothing.
TEST_F(StatsModule, HostResultsAndBackendCodes) {
    host([&] {
        start();
        enum Op { get, set, list };
        // A row scripts one slot or removes it, makes one request and gives the code the database
        // should see. No counters are set up, because a scripted or missing callback never reaches
        // the real getter.
        struct Case {
            const char *what;
            int slot;  // -1: none scripted
            Script script;
            bool drop_slot;
            Op op;
            const char *path;
            zerkno want;
        };
        // Global items and the label pass the host's code through unchanged. The rpf and bgp-pa
        // items translate some: 2 becomes 0x40828600, and 95 becomes 0x40828400, the same answer
        // as for a missing slot. 19 is translated for rpf-clear only, so an rpf read hands it back
        // as it is. The rows with slot -1 fail on the path itself.
        const Case cases[] = {
            {"drops: host code returned", FIB_STATS_CB_GET_DROPS, {5, 0}, false, get, "drops/c", 5},
            {"traffic: host code returned",
             FIB_STATS_CB_GET_TRAFFIC,
             {0x4ff40200, 0},
             false,
             get,
             "traffic",
             0x4ff40200},
            {"drops-clear: host code returned",
             FIB_STATS_CB_CLEAR_DROPS,
             {7, 0},
             false,
             set,
             "drops-clear/c",
             7},
            {"exceptions-clear: host code returned",
             FIB_STATS_CB_CLEAR_EXCEPTIONS,
             {9, 0},
             false,
             set,
             "exceptions-clear/c",
             9},
            {"mpls_label: host code returned",
             FIB_STATS_CB_GET_MPLS_LABEL,
             {2, 0},
             false,
             get,
             "mpls_label/10",
             2},
            {"rpf: 95", FIB_STATS_CB_GET_RPF, {95, 0}, false, get, "rpf/c,1000", 0x40828400},
            {"rpf: 2", FIB_STATS_CB_GET_RPF, {2, 0}, false, get, "rpf/c,1000", 0x40828600},
            {"rpf: result word 2", FIB_STATS_CB_GET_RPF, {0, 2}, false, get, "rpf/c,1000", 0x40828600},
            {"rpf: result word 19 unmapped", FIB_STATS_CB_GET_RPF, {0, 19}, false, get, "rpf/c,1000", 19},
            {"rpf-clear: 19", FIB_STATS_CB_CLEAR_RPF, {0, 19}, false, set, "rpf-clear/c,1000", 0x40829000},
            {"rpf-clear: 2", FIB_STATS_CB_CLEAR_RPF, {0, 2}, false, set, "rpf-clear/c,1000", 0x40828600},
            {"rpf-clear: other", FIB_STATS_CB_CLEAR_RPF, {0, 33}, false, set, "rpf-clear/c,1000", 33},
            {"bgp-pa-clear: 2",
             FIB_STATS_CB_CLEAR_BGP_PA,
             {0, 2},
             false,
             set,
             "bgp-pa-clear/c,1000",
             0x40828600},
            {"bgp-pa get: result word 2",
             FIB_STATS_CB_GET_BGP_PA,
             {0, 2},
             false,
             get,
             "bgp-pa/c,1000",
             0x40828600},
            {"bgp-pa list: result word 2",
             FIB_STATS_CB_GET_BGP_PA,
             {0, 2},
             false,
             list,
             "bgp-pa/c,1000",
             FIB_STATS_EDM_E_DATALIST},
            {"no drops slot", FIB_STATS_CB_GET_DROPS, {}, true, get, "drops/c", 0x40828400},
            {"no rpf-clear slot", FIB_STATS_CB_CLEAR_RPF, {}, true, set, "rpf-clear/c,1", 0x40828400},
            {"unknown item", -1, {}, false, get, "dropz/c", kNoMatch},
            {"argument not a number", -1, {}, false, get, "drops/zz", kNoMatch},
            {"too many arguments", -1, {}, false, get, "rpf/c,1,2", kNoMatch},
            {"get of a clear", -1, {}, false, get, "drops-clear/c", kNoMatch},
            {"set of a read", -1, {}, false, set, "drops/c", kNoMatch},
            {"list of an item without one", -1, {}, false, list, "drops/c", kNoMatch},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            if (c.slot >= 0) {
                g_script[c.slot] = c.script;
                // Writes to the running module's table, so no new start-up is needed. This works
                // only while that table is separate from callbacks_; if both were one array, the
                // null would also overwrite the value used to restore the slot.
                fib_statistics_dll_callbacks[c.slot] = c.drop_slot ? nullptr : callbacks_[c.slot];
            }
            const std::string path = std::string("/oper/fib-statistics/x/") + c.path;
            zerkno got = 0;
            if (c.op == get) {
                got = hivetree_edm_get(path).code;
            } else if (c.op == set) {
                got = hivetree_edm_set(path);
            } else {
                got = hivetree_edm_datalist(path).code;
            }
            EXPECT_EQ(got, c.want);
            if (c.slot >= 0) {
                // Undone after each row, because several rows share a slot and a leftover script
                // or null entry would decide the next result.
                g_script[c.slot] = {};
                fib_statistics_dll_callbacks[c.slot] = callbacks_[c.slot];
            }
        }
        // Covers the failed list request among the rows: a list must not outlive a query that
        // ended in an error.
        EXPECT_EQ(plat::testing::hivetree_lists_live(), 0);
        // A path under no binding.
        EXPECT_EQ(hivetree_edm_get("/oper/other/drops/c").code, kNoMatch);
    });
}

// A data list stops at the first failed addition and answers its code (through the backend,
// which turns it into the data-list failure); what was added stays in the list.
TEST_F(StatsModule, DataListStopsAtFirstFailedAddition) {
    host([&] {
        StatsDb sdb(db_);
        fib_idb_st *a = fib::testing::interface_with(db_, kIfA);
        fib_idb_ext_base_st *ext = fib::testing::ip_ext(db_, a, FIB_PROTOCOL_IPV4, nullptr, nullptr);
        ASSERT_NE(sdb.bgp_pa(ext, true, true, false), nullptr);
        start();
        // The third addition from here on fails, so exactly two entries are in the list when the
        // handler stops.
        plat::testing::fail_call("hivetree_edm_datalist_add", 3, 0x1234);
        const auto list = hivetree_edm_datalist("/oper/fib-statistics/x/bgp-pa/c,1000");
        EXPECT_EQ(list.code, FIB_STATS_EDM_E_DATALIST);
        EXPECT_TRUE(list.has_list);
        EXPECT_EQ(list.list.size(), 2u);
        // Called directly, the handler answers the addition's own code.
        plat::testing::fail_call("hivetree_edm_datalist_add", 1, 0x1234);
        hivetree_edm_get_info_td info{};
        const uint32_t values[2] = {0xc, kIfA};
        // The pointers are protocol, interface and index. The null third one means that no index
        // was given, which asks for the whole list.
        bgen_args_td args{0x4, 3, {&values[0], &values[1], nullptr}};
        EXPECT_EQ(fib_statistics_edm_interface_datalist_bgp_pa(&info, &args), 0x1234u);
        ASSERT_NE(info.datalist, nullptr);
        // In a direct call there is no backend to take the list over, so the test frees it, even
        // though the handler reported a failure.
        hivetree_datalist_free(info.datalist);
        // Neither direction configured: an empty list.
        const auto empty = hivetree_edm_datalist("/oper/fib-statistics/x/bgp-pa/c,7777");
        EXPECT_EQ(empty.code, 0x40818600u);  // the host's "not found" (2) is mapped, then turned
    });
}

// Start-up failures are returned and roll nothing back: a later start-up repeats only the
// steps not yet done. An open that finds the connection open is a success.
TEST_F(StatsModule, StartupFailuresAreReturned) {
    host([&] {
        struct Case {
            const char *service;
            uint32_t status;
            zerkno want;
        };
        // Each row fails one service and lets the others succeed, so a start-up gets past the
        // steps of the rows above it. The "already open" row returns 0, and the last row shows
        // that the packet client is then requested again.
        const Case cases[] = {
            {"bag_register_start", 0x77, 0x77}, {"event_conn_create", 0x78, 0x78},
            {"event_conn_open", 0x79, 0x79},    {"event_conn_open", EVENT_CONN_E_ALREADY_OPEN, 0},
            {"pak_client_conn_v2", 0x7a, 0x7a},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.service);
            plat::testing::fail_call(c.service, 1, c.status);
            EXPECT_EQ(init(), c.want);
            // Removes a failure that was not used up, so that it cannot strike in a later
            // start-up.
            plat::testing::clear_failures();
        }
        // The inventory was built once, by the first start-up.
        EXPECT_EQ(plat::testing::cpuless_list_calls(), 2);  // count, then list
        EXPECT_EQ(fib_stats_node_inventory.count, 2u);
        // A host with its own packet client gets none.
        params_.pak_connected = 1;
        // The rows above may already have created clients, so the number is compared before and
        // after, not with zero.
        const size_t clients = plat::testing::pak_client_conns().size();
        EXPECT_EQ(init(), 0u);
        EXPECT_EQ(plat::testing::pak_client_conns().size(), clients);
        EXPECT_EQ(fib_statistics_dll_pak_connected, 1u);
    });
}

// Without the system-database library the connection fails (-1, code 0x8081c200 printed); once
// the library is readable the next connection binds and registers.
TEST_F(StatsModule, LibraryUnreadableThenBound) {
    host(
        [&] {
            fib_dbg_evts_array[1].enabled = 1;  // errors
            ASSERT_EQ(init(), 0u);
            ASSERT_GE(event_dispatch(evm_, 0), 1);
            auto conns = plat::testing::evm_conns();
            ASSERT_EQ(conns.size(), 1u);
            EXPECT_EQ(conns[0].last_answer, -1);
            // The code is printed as a signed decimal, so 0x8081c200 appears as -2138979840. The
            // text ends before the closing bracket, leaving whatever follows the number unchecked.
            EXPECT_TRUE(printed("FIB-STATISTICS: Fail: hivetree bind (" +
                                std::to_string(static_cast<int>(FIB_STATS_E_NO_HIVETREE))));
            EXPECT_TRUE(plat::testing::hivetree_bindings().empty());
            make_library();
            // The library alone changes nothing; the module tries to bind again only when the
            // connection next comes up.
            plat::testing::evm_conn_reup(conns[0].conn);
            ASSERT_GE(event_dispatch(evm_, 0), 1);
            EXPECT_GE(plat::testing::evm_conns()[0].last_answer, 0);
            EXPECT_EQ(plat::testing::hivetree_bindings().size(), 3u);
            fib_dbg_evts_array[1].enabled = 0;
        },
        false);
}

// Connection failures: each answers -1 and leaves the rest to the next connection.
TEST_F(StatsModule, ConnectionFailures) {
    // The rows run in sequence on one module, each starting from the bindings the previous one
    // left. The counts do not pile up, because every connection-up starts again from the main
    // path.
    host([&] {
        ASSERT_EQ(init(), 0u);
        struct Case {
            const char *service;
            // Counts calls within one connection-up: 1 is the main path, 2 is node A and 3 is node
            // B. Failing the second bind leaves only the main binding, so node B is not tried
            // after node A has failed; failing the third registration leaves all three bound.
            int nth;
            int want;
            size_t bindings;
        };
        const Case cases[] = {
            {"_hivetree_bind", 1, -1, 0},         // the main binding
            {"hivetree_register_edm", 1, -1, 1},  // bound, not registered
            {"_hivetree_bind", 2, -1, 1},         // the first node
            {"hivetree_register_edm", 3, -1, 3},  // the second node's registration
            {"hivetree_conn_to_coid", 1, -1, 3},  // no id, all registered
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.nth));
            plat::testing::fail_call(c.service, c.nth, 0x55);
            // Called directly and not through the event manager, so that its return value can be
            // checked for each row.
            const int answer = fib_statistics_evm_conn_cb(evm_);
            plat::testing::clear_failures();
            EXPECT_EQ(answer, c.want);
            EXPECT_EQ(plat::testing::hivetree_bindings().size(), c.bindings);
        }
        // With no failure injected the same call succeeds, so none of the partial states above
        // blocks recovery.
        EXPECT_GE(fib_statistics_evm_conn_cb(evm_), 0);
        EXPECT_EQ(plat::testing::hivetree_bindings().size(), 3u);
    });
}

// Packet client events: 80 connects, 16 cleans up; a failed clean-up ends the process with 1.
TEST_F(StatsModule, PacketClientEvents) {
    host([&] {
        ASSERT_EQ(init(), 0u);
        EXPECT_EQ(plat::testing::pak_client_send_event(80), 1);
        EXPECT_EQ(fib_statistics_dll_pak_connected, 1u);
        // An event with no handling of its own is still answered with 1 and leaves the connected
        // flag as it was.
        EXPECT_EQ(plat::testing::pak_client_send_event(3), 1);
        EXPECT_EQ(fib_statistics_dll_pak_connected, 1u);
        EXPECT_EQ(plat::testing::pak_client_send_event(16), 1);
        EXPECT_EQ(fib_statistics_dll_pak_connected, 0u);
        EXPECT_EQ(plat::testing::pak_client_cleanups(), 1);
        // The statement runs in a child process of its own, so the exit does not end the scenario.
        // The failure is injected inside it and therefore stays out of this process.
        EXPECT_EXIT(
            {
                plat::testing::fail_call("pak_client_cleanup_done", 1, 5);
                fib_statistics_pak_client_cb(16, nullptr, nullptr);
            },
            ::testing::ExitedWithCode(1), "");
    });
}

}  // namespace
