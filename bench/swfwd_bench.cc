// Packets per second through the software lookup `fib_lookup` (the table given, as the packet
// path gives it) on an Internet-like IPv4 table of 1M routes, beside DPDK's rte_lpm (DIR-24-8,
// the practical floor for IPv4 longest match) with a next-hop fetch, on the same prefixes and the
// same destinations, in the same run.
//
// The routes and destinations are gtrie_bench's (lpm_peer.h: about 60% /24, then /22, /23, /21,
// /20, /19, /16, the rest over /8../32); every route's LDI is one of a few hundred shared LDIs,
// each naming its own next hop with an adjacency. Two copies of the table: one whose trie takes
// the global window lock for each search (the default), one set up lock-free. rte_lpm holds the
// same routes, each with the index of the same shared next hop; its packet reads the adjacency
// from that next-hop record, as fib_lookup does.
//   Lookup/<impl>/<mode>   one destination per iteration, items_per_second = packets/s; mode 0
//                          draws destinations uniformly, mode 1 inside a random prefix of the
//                          table (every packet finds a route).
// Where the time goes: Part/<step>/<mode> times the steps of one lookup on their own: the
// parameter record's initialisation, the trie search (locked and lock-free) and the LDI
// resolution of the found leaf.
//
// The DPDK environment runs without huge pages (--no-huge --no-pci -m 4096) unless PLAT_HUGETLB_DIR
// names a hugetlbfs mount: then the FIB windows and rte_lpm both live on 2 MiB pages.
#include <benchmark/benchmark.h>
#include <rte_eal.h>
#include <rte_lpm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fib_gtrie.h"
#include "fib_ldi.h"
#include "fib_shm.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "lpm_peer.h"
#include "plat/testing_shm.h"
#include "plat/vtn.h"

namespace {

constexpr std::size_t kRoutes = 1'000'000;
constexpr std::size_t kSharedLdis = 384;
constexpr std::size_t kDestinations = std::size_t{1} << 20;

using lpm_peer::be32;
using lpm_peer::Prefix;

const std::vector<Prefix> &prefixes() {
    static const std::vector<Prefix> table = lpm_peer::prefixes(kRoutes);
    return table;
}

// Destinations of a mode: 0 uniform, 1 inside a random prefix of the table.
const std::vector<std::uint32_t> &destinations(int mode) {
    static std::vector<std::uint32_t> cache[2];
    std::vector<std::uint32_t> &d = cache[mode];
    if (d.empty()) d = lpm_peer::destinations(prefixes(), kRoutes, mode, kDestinations);
    return d;
}

// Network-order keys of the destinations of a mode.
const std::vector<std::uint8_t> &keys(int mode) {
    static std::vector<std::uint8_t> cache[2];
    std::vector<std::uint8_t> &k = cache[mode];
    if (k.empty()) {
        const auto &d = destinations(mode);
        k.resize(4 * d.size());
        for (std::size_t i = 0; i < d.size(); ++i) be32(d[i], &k[4 * i]);
    }
    return k;
}

// ---- The FIB database: two tables over the same routes ----

const plat::testing::ShmProcessScope g_shm_scope{"/swfwd_bench_"};

struct Fib {
    std::unique_ptr<fib::testing::FibDb> db;
    fib_table_st *locked = nullptr;
    fib_table_st *lock_free = nullptr;
    std::vector<fib_nh_base_st *> nhs;
};

Fib &fib() {
    static Fib f = [] {
        Fib out;
        out.db = std::make_unique<fib::testing::FibDb>(std::size_t{1000} << 20);
        fib::testing::FibDb &db = *out.db;
        if (db.status() != 0 || fib::testing::start_forwarding(db) != 0) {
            std::fprintf(stderr, "cannot create the FIB windows or start forwarding\n");
            std::exit(1);
        }
        fib::testing::LdiDb ldb(db);
        std::vector<fib_loadinfo_st *> ldis;
        for (std::size_t i = 0; i < kSharedLdis; ++i) {
            fib_nh_base_st *nh = ldb.nh(0x1000 + static_cast<std::uint32_t>(i));
            nh->adj = 0x10000 + i;  // the adjacency the packet leaves with
            out.nhs.push_back(nh);
            ldis.push_back(ldb.ldi({&nh->base}));
        }
        out.locked = db.table(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_ipv4_ucast_dflt(), 0, 32, true);
        out.lock_free = db.table(FIB_PROTOCOL_IPV4, 0x20, 0, 32);
        fib_gtrie_handle_st *lf = db.trie(FIB_PROTOCOL_IPV4, 0, 32, /*lock_free=*/true);
        if (out.locked == nullptr || out.lock_free == nullptr || lf == nullptr) {
            std::fprintf(stderr, "cannot create the tables\n");
            std::exit(1);
        }
        out.lock_free->trie = *lf;
        const auto &p = prefixes();
        for (fib_table_st *t : {out.locked, out.lock_free}) {
            for (std::size_t i = 0; i < kRoutes; ++i) {
                std::uint8_t key[4];
                be32(p[i].addr, key);
                fib_leaf_st *leaf = db.route(t, key, p[i].len);
                if (leaf == nullptr) {
                    std::fprintf(stderr, "route %zu failed\n", i);
                    std::exit(1);
                }
                leaf->ldi = ldis[i % kSharedLdis];
            }
        }
        return out;
    }();
    return f;
}

// ---- rte_lpm with a next-hop fetch ----

// Route i's next hop is shared next hop i % kSharedLdis, as in the FIB tables.
rte_lpm *lpm() {
    static rte_lpm *const table = [] {
        rte_lpm *t = lpm_peer::build_lpm("swfwd_lpm", prefixes(), kRoutes,
                                         [](std::size_t i) { return i % kSharedLdis; });
        if (t == nullptr) std::exit(1);
        return t;
    }();
    return table;
}

// ---- Benchmarks ----

enum Impl { kLocked, kLockFree, kLpm };

// The adjacency fib_lookup gives a destination in a table.
std::uintptr_t fib_adj(fib_table_st *table, const std::uint8_t *key) {
    const std::uint8_t src[4] = {192, 0, 2, 1};
    std::uint32_t labels[23];
    std::fill(std::begin(labels), std::end(labels), FIB_MPLS_NO_LABEL);
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_table = table;
    fib_switch_result_type result;
    return reinterpret_cast<std::uintptr_t>(
        fib_lookup(FIB_PROTOCOL_IPV4, src, key, 0, &result, sizeof labels, labels, &param));
}

// The share of the first destinations of a mode on which rte_lpm's packet leaves with the
// adjacency fib_lookup gives: 1 when the peer does the same work.
double lpm_agreement(int mode) {
    constexpr std::size_t kChecked = 4096;
    const auto &k = keys(mode);
    const auto &d = destinations(mode);
    Fib &f = fib();
    std::size_t same = 0;
    for (std::size_t i = 0; i < kChecked; ++i) {
        std::uint32_t nh = 0;
        const std::uintptr_t adj = rte_lpm_lookup(lpm(), d[i], &nh) == 0 ? f.nhs[nh]->adj : 0;
        same += adj == fib_adj(f.lock_free, &k[4 * i]);
    }
    return static_cast<double>(same) / kChecked;
}

void BM_Lookup(benchmark::State &state, Impl impl) {
    const int mode = static_cast<int>(state.range(0));
    const auto &k = keys(mode);
    const auto &d = destinations(mode);
    std::size_t i = 0, found = 0;
    if (impl == kLpm) {
        const rte_lpm *t = lpm();
        fib_nh_base_st *const *nhs = fib().nhs.data();
        for (auto _ : state) {
            std::uint32_t nh = 0;
            const std::uintptr_t adj = rte_lpm_lookup(t, d[i], &nh) == 0 ? nhs[nh]->adj : 0;
            benchmark::DoNotOptimize(adj);
            found += adj != 0;
            i = (i + 1) & (kDestinations - 1);
        }
        state.counters["agree"] = lpm_agreement(mode);
    } else {
        Fib &f = fib();
        fib_table_st *table = impl == kLocked ? f.locked : f.lock_free;
        const std::uint8_t src[4] = {192, 0, 2, 1};
        std::uint32_t labels[23];
        std::fill(std::begin(labels), std::end(labels), FIB_MPLS_NO_LABEL);
        fib_lookup_param_st param;
        for (auto _ : state) {
            fib_lookup_param_init(&param);
            param.flp_table = table;
            fib_switch_result_type result;
            void *adj =
                fib_lookup(FIB_PROTOCOL_IPV4, src, &k[4 * i], 0, &result, sizeof labels, labels, &param);
            benchmark::DoNotOptimize(adj);
            found += adj != nullptr;
            i = (i + 1) & (kDestinations - 1);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

enum Part { kParamInit, kTrieLocked, kTrieLockFree, kLdi };

void BM_Part(benchmark::State &state, Part part) {
    const int mode = static_cast<int>(state.range(0));
    const auto &k = keys(mode);
    Fib &f = fib();
    std::size_t i = 0;
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    // The leaves of the destinations, for the resolution on its own.
    static std::vector<fib_gtrie_leaf_st *> leaves[2];
    if (part == kLdi && leaves[mode].empty()) {
        leaves[mode].resize(kDestinations);
        for (std::size_t j = 0; j < kDestinations; ++j) {
            zerkno err = 0;
            leaves[mode][j] = fib_gtrie_lookup(&f.lock_free->trie, &k[4 * j], &err);
        }
    }
    const std::uint8_t src[4] = {192, 0, 2, 1};
    const std::uint32_t router_id = fib_get_router_id();
    for (auto _ : state) {
        switch (part) {
            case kParamInit:
                fib_lookup_param_init(&param);
                benchmark::DoNotOptimize(param);
                break;
            case kTrieLocked:
            case kTrieLockFree: {
                zerkno err = 0;
                fib_gtrie_leaf_st *leaf = fib_gtrie_lookup(
                    part == kTrieLocked ? &f.locked->trie : &f.lock_free->trie, &k[4 * i], &err);
                benchmark::DoNotOptimize(leaf);
                break;
            }
            case kLdi: {
                auto *leaf = reinterpret_cast<fib_leaf_st *>(leaves[mode][i]);
                if (leaf != nullptr) {
                    fib_ldi_walk_results_st walk;
                    std::memset(&walk, 0, sizeof walk);
                    zerkno err = 0;
                    fib_base_st *elem =
                        fib_ldi_cl_lookup_fwd_elem(FIB_PROTOCOL_IPV4, leaf, src, &k[4 * i], router_id,
                                                   &param.flp_lb_args.info, 0, nullptr, &walk, &err);
                    benchmark::DoNotOptimize(elem);
                }
                break;
            }
        }
        i = (i + 1) & (kDestinations - 1);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void register_all() {
    for (int mode : {0, 1}) {
        benchmark::RegisterBenchmark("Lookup/rte_lpm", BM_Lookup, kLpm)->Arg(mode);
        benchmark::RegisterBenchmark("Lookup/fib_lookup_lock_free", BM_Lookup, kLockFree)->Arg(mode);
        benchmark::RegisterBenchmark("Lookup/fib_lookup_locked", BM_Lookup, kLocked)->Arg(mode);
        benchmark::RegisterBenchmark("Part/param_init", BM_Part, kParamInit)->Arg(mode);
        benchmark::RegisterBenchmark("Part/trie_locked", BM_Part, kTrieLocked)->Arg(mode);
        benchmark::RegisterBenchmark("Part/trie_lock_free", BM_Part, kTrieLockFree)->Arg(mode);
        benchmark::RegisterBenchmark("Part/ldi_resolution", BM_Part, kLdi)->Arg(mode);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (!lpm_peer::eal_start("swfwd_bench")) return 1;
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rte_eal_cleanup();
    return 0;
}
