// Packets per second through the software lookup `fib_lookup` (the table given, as the packet
// path gives it) on an Internet-like IPv4 table of 1M routes, beside a DIR-24-8 lookup with a
// next-hop fetch written here (a 2^24-entry first-level table and 256-entry second-level groups,
// the layout of the practical floor for IPv4 longest match), on the same prefixes and the same
// destinations, in the same run.
//
// The routes come from the deterministic sequence of gtrie_bench (about 60% /24, then /22, /23,
// /21, /20, /19, /16, the rest over /8../32); every route's LDI is one of a few hundred shared
// LDIs, each naming its own next hop with an adjacency. Two copies of the table: one whose trie
// takes the global window lock for each search (the default), one set up lock-free.
//   Lookup/<impl>/<mode>   one destination per iteration, items_per_second = packets/s; mode 0
//                          draws destinations uniformly, mode 1 inside a random prefix of the
//                          table (every packet finds a route).
// Where the time goes: Part/<step>/<mode> times the steps of one lookup on their own: the
// parameter record's initialisation, the trie search (locked and lock-free) and the LDI
// resolution of the found leaf.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

#include "fib_gtrie.h"
#include "fib_ldi.h"
#include "fib_shm.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "plat/testing_shm.h"
#include "plat/vtn.h"

namespace {

constexpr std::size_t kRoutes = 1'000'000;
constexpr std::size_t kSharedLdis = 384;
constexpr std::size_t kDestinations = std::size_t{1} << 20;

struct Prefix {
    std::uint32_t addr;  // host order, masked
    std::uint8_t len;
};

std::uint32_t mask_of(std::uint32_t len) { return len == 0 ? 0 : ~std::uint32_t{0} << (32 - len); }

// The length mix and the sequence of gtrie_bench.
std::uint32_t draw_len(std::mt19937_64 &rng) {
    const std::uint32_t r = static_cast<std::uint32_t>(rng() % 1000);
    if (r < 600) return 24;
    if (r < 700) return 22;
    if (r < 780) return 23;
    if (r < 840) return 21;
    if (r < 890) return 20;
    if (r < 920) return 19;
    if (r < 950) return 16;
    return 8 + static_cast<std::uint32_t>(rng() % 25);  // /8../32
}

const std::vector<Prefix> &prefixes() {
    static const std::vector<Prefix> table = [] {
        std::vector<Prefix> out;
        std::unordered_set<std::uint64_t> seen;
        std::mt19937_64 rng(20240909);
        while (out.size() < kRoutes) {
            const std::uint32_t len = draw_len(rng);
            const std::uint32_t addr = static_cast<std::uint32_t>(rng()) & mask_of(len);
            if (seen.insert(std::uint64_t{addr} << 6 | len).second) {
                out.push_back({addr, static_cast<std::uint8_t>(len)});
            }
        }
        return out;
    }();
    return table;
}

const std::vector<std::uint32_t> &destinations(int mode) {
    static std::vector<std::uint32_t> cache[2];
    std::vector<std::uint32_t> &d = cache[mode];
    if (d.empty()) {
        const auto &p = prefixes();
        std::mt19937_64 rng(77 + kRoutes + static_cast<std::size_t>(mode));
        d.resize(kDestinations);
        for (auto &a : d) {
            const std::uint32_t r = static_cast<std::uint32_t>(rng());
            if (mode == 0) {
                a = r;
            } else {
                const Prefix &q = p[rng() % kRoutes];
                a = q.addr | (r & ~mask_of(q.len));
            }
        }
    }
    return d;
}

void be32(std::uint32_t v, std::uint8_t *out) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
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

// ---- DIR-24-8 with a next-hop fetch ----

struct Dir248 {
    static constexpr std::uint32_t kGroup = 0x80000000u;  // the entry names a second-level group
    static constexpr std::uint32_t kValid = 0x40000000u;  // the entry names a route's next hop
    static constexpr std::uint32_t kIndex = 0x3fffffffu;
    std::vector<std::uint32_t> tbl24 = std::vector<std::uint32_t>(std::size_t{1} << 24, 0);
    std::vector<std::uint32_t> tbl8;
    struct NextHop {
        std::uintptr_t adj;
        std::uint32_t ifh;
    };
    std::vector<NextHop> nhs;

    Dir248() {
        const auto &p = prefixes();
        std::vector<std::uint32_t> order(kRoutes);
        for (std::uint32_t i = 0; i < kRoutes; ++i) order[i] = i;
        // Shorter prefixes first: a longer one overwrites what it covers.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return p[a].len < p[b].len; });
        for (std::size_t i = 0; i < kSharedLdis; ++i)
            nhs.push_back({0x10000 + i, 0x1000 + static_cast<std::uint32_t>(i)});
        for (std::uint32_t i : order) {
            const std::uint32_t entry = kValid | static_cast<std::uint32_t>(i % kSharedLdis);
            const std::uint32_t addr = p[i].addr, len = p[i].len;
            if (len <= 24) {
                const std::uint32_t first = addr >> 8, count = 1u << (24 - len);
                std::fill(tbl24.begin() + first, tbl24.begin() + first + count, entry);
                continue;
            }
            std::uint32_t &slot = tbl24[addr >> 8];
            if ((slot & kGroup) == 0) {
                const std::uint32_t group = static_cast<std::uint32_t>(tbl8.size() / 256);
                tbl8.insert(tbl8.end(), 256, slot);
                slot = kGroup | group;
            }
            std::uint32_t *g = &tbl8[std::size_t{slot & kIndex} * 256];
            std::fill(g + (addr & 0xff), g + (addr & 0xff) + (1u << (32 - len)), entry);
        }
    }
    // The adjacency of the destination, or 0.
    std::uintptr_t lookup(std::uint32_t dst) const {
        std::uint32_t e = tbl24[dst >> 8];
        if ((e & kGroup) != 0) e = tbl8[std::size_t{e & kIndex} * 256 + (dst & 0xff)];
        return (e & kValid) != 0 ? nhs[e & kIndex].adj : 0;
    }
};

const Dir248 &dir248() {
    static const Dir248 d;
    return d;
}

// ---- Benchmarks ----

enum Impl { kLocked, kLockFree, kDir248 };

void BM_Lookup(benchmark::State &state, Impl impl) {
    const int mode = static_cast<int>(state.range(0));
    const auto &k = keys(mode);
    const auto &d = destinations(mode);
    std::size_t i = 0, found = 0;
    if (impl == kDir248) {
        const Dir248 &t = dir248();
        for (auto _ : state) {
            const std::uintptr_t adj = t.lookup(d[i]);
            benchmark::DoNotOptimize(adj);
            found += adj != 0;
            i = (i + 1) & (kDestinations - 1);
        }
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
        benchmark::RegisterBenchmark("Lookup/dir24_8", BM_Lookup, kDir248)->Arg(mode);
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
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
