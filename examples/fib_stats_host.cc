// A statistics host process: the FIB's statistics module answering the system database and the
// statistics collector from the host's counters.
//
//   1. the FIB manager's builder makes the FIB windows and sets some global IPv4 counters (live
//      and baseline arrays, as the packet path and a clear leave them);
//   2. the host starts the module with its event manager and a callback table whose entries
//      read the counters through the statistics API (fib_statistics_get_global);
//   3. the event connection comes up on the host's event loop: the module binds its paths in the
//      system database and registers with the statistics collector;
//   4. one query of the drops item is answered as a statistics bag, decoded and printed;
//   5. one poll of the collector's global type for the local node is answered as a block of the
//      54 global counters (the MPLS drops, failed lookups and fragments filled), printed, and
//      handed back.
//
// The system database, collector, event manager and node inventory are the platform stand-ins:
// the query and the poll are made through their test side, as the database and the collector
// would make them. The example works under a shared-memory prefix of its own process
// (PLAT_SHM_PREFIX, or "/fwd_stats_host_" when unset, plus its pid) and a temporary platform root
// under $TMPDIR (or /tmp), and removes both when it ends.
#include <stdlib.h>  // mkdtemp
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fib_stats.h"
#include "fib_stats_bags.h"
#include "fib_stats_coll.h"
#include "fib_stats_module.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_stats.h"
#include "plat/bag.h"
#include "plat/evm.h"
#include "plat/scol.h"
#include "plat/testing_cardinfo.h"
#include "plat/testing_hivetree.h"
#include "plat/testing_nodeinfo.h"
#include "plat/testing_platform.h"
#include "plat/testing_scol.h"
#include "plat/testing_shm.h"

namespace {

constexpr uint32_t kLocalNode = 0x100;  // 0/RP0/CPU0
constexpr uint32_t kCardNode = 0x2a0;   // a CPU-less line card

// ---- the host's callbacks: the statistics API over the FIB windows ----

zerkno read_global(uint32_t link, fib_ip_glbl_stats_st *block) {
    fib_statistics_req_st req{};
    req.link_type = link;
    req.size = sizeof *block;
    req.data = block;
    return fib_statistics_get_global(&req);
}

zerkno host_drops(void *p) {
    auto *req = static_cast<fib_statistics_global_bag_req_st *>(p);
    fib_ip_glbl_stats_st b{};
    if (const zerkno rc = read_global(req->protocol, &b); rc != 0) {
        return rc;
    }
    req->bag.drops.NoRoutePackets = b.no_route_drop;
    req->bag.drops.TTLExpired = b.ttl_expired_drop;
    req->bag.drops.DiscardPackets = b.discard_drop;
    // What an MPLS read fills (the collector asks for MPLS): failed lookups and drops.
    req->bag.drops.PuntUnreachablePackets = b.no_route;
    req->bag.drops.TotalNumberOfDropPackets = b.mpls_drop;
    return 0;
}

zerkno host_exceptions(void *p) {
    auto *req = static_cast<fib_statistics_global_bag_req_st *>(p);
    fib_ip_glbl_stats_st b{};
    if (const zerkno rc = read_global(req->protocol, &b); rc != 0) {
        return rc;
    }
    req->bag.exceptions.fsbe_switch = b.switched;
    req->bag.exceptions.fsbe_fragmented = b.fragmented;
    return 0;
}

// The platform root: a temporary directory under $TMPDIR (or /tmp), where the stand-in system
// database looks for its library before binding; removed with everything in it on every return.
class PlatformRoot {
public:
    PlatformRoot() {
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fib_stats_host_XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) {
            return;
        }
        path_ = dir;
        std::error_code ec;
        std::filesystem::create_directories(path_ + "/pkg/lib", ec);
        std::ofstream(path_ + "/pkg/lib/libhivetree.so") << "system database";
        setenv("PLAT_ROOT", path_.c_str(), 1);
    }
    ~PlatformRoot() {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    PlatformRoot(const PlatformRoot &) = delete;
    PlatformRoot &operator=(const PlatformRoot &) = delete;
    bool made() const { return !path_.empty(); }

private:
    std::string path_;
};

}  // namespace

int main() {
    // Shared-memory objects go under the user's PLAT_SHM_PREFIX, or the example's own prefix when
    // none is set, plus this process's id; what dead runs left there goes now, the rest at the end.
    setenv("PLAT_SHM_PREFIX", "/fwd_stats_host_", 0);
    plat::testing::ShmProcessScope shm_scope("/fwd_stats_host_");
    const PlatformRoot root;
    if (!root.made()) {
        std::printf("cannot make a platform root\n");
        return 1;
    }
    plat::testing::set_node("0/RP0/CPU0", kLocalNode);
    plat::testing::set_centralized(true);
    plat::testing::set_cpuless_cards({kCardNode});

    int rc = 1;
    {
        fib::testing::FibDb db;
        if (db.status() != 0 || db.enable_tries() != 0) {
            std::printf("FIB windows: %#x\n", db.status());
            return 1;
        }
        // What the packet path counted, and what a clear left as the baseline.
        fib::testing::StatsDb sdb(db);
        const auto v4 = sdb.global_counters(FIB_PROTOCOL_IPV4);
        v4.live[FIB_GS_no_route_drop] = 50;
        v4.baseline[FIB_GS_no_route_drop] = 8;
        v4.live[FIB_GS_ttl_expired_drop] = 9;
        v4.live[FIB_GS_discard_drop] = 4;
        v4.live[FIB_GS_switched] = 300;
        fib_mpls_root_st *mpls = sdb.mpls_root();
        mpls->drops = 7;
        mpls->failed_lookups = 3;
        mpls->fragments = 2;

        event_manager_st *evm = event_manager_create();
        std::vector<fib_statistics_dll_cb_fn> callbacks(FIB_STATS_CB_COUNT, nullptr);
        callbacks[FIB_STATS_CB_GET_DROPS] = host_drops;
        callbacks[FIB_STATS_CB_GET_EXCEPTIONS] = host_exceptions;
        fib_statistics_dll_params_st params{};
        params.evm = evm;
        std::snprintf(params.client_name, sizeof params.client_name, "%s", "fib_stats_host");
        if (const zerkno err = fib_statistics_dll_init(&params, callbacks.data()); err != 0) {
            std::printf("start-up failed: %#x\n", err);
            return 1;
        }
        event_dispatch(evm, 0);  // the connection comes up
        std::printf("system database paths bound:\n");
        for (const auto &b : plat::testing::hivetree_bindings()) {
            std::printf("  %s%s\n", b.path.c_str(), b.registered ? " (backend registered)" : "");
        }

        // One query, as a reader of the database makes it.
        const std::string path = "/oper/fib-statistics/any/drops/c";
        const auto reply = plat::testing::hivetree_edm_get(path);
        fib_statistics_bag_drops drops{};
        if (reply.code != 0 ||
            bag_decode(&fib_statistics_bag_drops_bag, reinterpret_cast<const char *>(reply.data.data()),
                       static_cast<uint32_t>(reply.data.size()), &drops, sizeof drops) != 0) {
            std::printf("query %s failed: %#x\n", path.c_str(), reply.code);
        } else {
            std::printf("query %s: %zu bag bytes\n", path.c_str(), reply.data.size());
            std::printf("  NoRoutePackets %llu, TTLExpired %llu, DiscardPackets %llu\n",
                        static_cast<unsigned long long>(drops.NoRoutePackets),
                        static_cast<unsigned long long>(drops.TTLExpired),
                        static_cast<unsigned long long>(drops.DiscardPackets));
        }

        // One poll, as the collector makes it: the global type for the local node.
        plat::testing::scol_assign_ids(0);
        const auto features = plat::testing::scol_features();
        if (features.empty()) {
            std::printf("no collector feature registered\n");
        } else {
            std::vector<scol_req_entry_st> entries = {
                {plat::testing::scol_type_id("mpls_glb"), SCOL_ID_KIND_NODE, kLocalNode, 0, 0, 0, nullptr}};
            const auto poll = plat::testing::scol_poll(
                features[0].handle, entries, [](std::vector<scol_req_entry_st> &got) {
                    const auto *block = static_cast<const scol_block_st *>(got[0].data);
                    if (got[0].format != SCOL_FORMAT_BLOCK || block == nullptr) {
                        std::printf("poll mpls_glb: no block\n");
                        return;
                    }
                    const auto *c = static_cast<const uint64_t *>(block->data);
                    std::printf("poll fib_stats/mpls_glb node %#x: %u counters, non-zero:\n", kLocalNode,
                                block->count);
                    for (uint32_t i = 0; i < block->count; ++i) {
                        if (c[i] != 0) {
                            std::printf("  [%2u] %llu\n", i, static_cast<unsigned long long>(c[i]));
                        }
                    }
                });
            std::printf("poll answered %#x, block %s\n", poll.rc, poll.released ? "handed back" : "kept");
            rc = reply.code == 0 && poll.rc == 0 && poll.released ? 0 : 1;
        }
        event_manager_destroy(evm);
    }
    return rc;
}
