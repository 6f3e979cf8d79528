// Longest match on Internet-like tables: the Patricia trie through the fib_gtrie_* front end (a
// lock-free trie in the shared-memory window of the IPv4 or IPv6 slot) beside DPDK's rte_rib /
// rte_rib6 (binary tries) and, for IPv4, rte_lpm (DIR-24-8, the practical floor), on the same
// prefixes and the same destinations, in the same run.
//
// Tables of 10k, 100k and 1M prefixes come from one deterministic sequence (about 60% /24, then
// /22, /23, /21, /20, /19, /16, the rest spread over /8../32; duplicates skipped). Per size:
//   Insert/<impl>/<n>   one build of the whole table, items_per_second = insert rate; the memory
//                       the structure took is reported per prefix (bytes_per_prefix);
//   Lookup/<impl>/<n>/<mode>  one destination per iteration, time = time per lookup; mode 0 draws
//                       destinations uniformly over the address space, mode 1 inside a random
//                       prefix of the table (every lookup finds a route, deeper paths).
// IPv6 (Insert6/..., Lookup6/...): tables of 50k and 500k prefixes in 2000::/3, mostly /48 and
// /64 (then /56, /40, /32, /44, the rest spread over /16../128); mode 0 draws destinations
// uniformly over 2000::/3, mode 1 inside a random prefix; beside rte_rib6.
// For the trie, bytes_per_prefix counts the live trie structures only (64-byte Patricia nodes,
// the radix nodes, the radix lookup table) from the radix root's counters;
// window_bytes_per_prefix is what the window grew by, the leaves and the lookup tables the trie
// outgrew included (their release is deferred to the FIB manager, which the fixture never does).
// rte_rib and rte_lpm are measured by their heap growth (rte_rib's node pool is sized for the
// table up front).
//
// The DPDK environment runs without huge pages: --no-huge --no-pci -m 4096.
#include <benchmark/benchmark.h>
#include <rte_eal.h>
#include <rte_lpm.h>
#include <rte_malloc.h>
#include <rte_rib.h>
#include <rte_rib6.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "fib_gtrie.h"
#include "fib_shm.h"
#include "fibdb/fibdb.h"
#include "lpm_peer.h"
#include "plat/radix.h"
#include "plat/testing_shm.h"

namespace {

constexpr std::size_t kSizes[] = {10'000, 100'000, 1'000'000};
constexpr std::size_t kDestinations = std::size_t{1} << 20;
constexpr std::uint32_t kLeafUserBytes = 16;
constexpr std::uint32_t kNodeBytes = 64;       // the Patricia trie's node per prefix
constexpr std::size_t kRadixRootOffset = 112;  // of the radix root in the Patricia root (its
                                               // settings, with the node bytes, at 0)

using lpm_peer::be32;
using lpm_peer::Prefix;

// The first n prefixes of one deterministic sequence: smaller tables are part of larger ones.
const std::vector<Prefix> &all_prefixes() {
    static const std::vector<Prefix> table = lpm_peer::prefixes(kSizes[std::size(kSizes) - 1]);
    return table;
}

// Destinations of a table size and mode (0 uniform, 1 inside a prefix of the table).
const std::vector<std::uint32_t> &destinations(std::size_t n, int mode) {
    static std::vector<std::uint32_t> cache[std::size(kSizes)][2];
    std::size_t s = 0;
    while (kSizes[s] != n) ++s;
    std::vector<std::uint32_t> &d = cache[s][mode];
    if (d.empty()) d = lpm_peer::destinations(all_prefixes(), n, mode, kDestinations);
    return d;
}

// ---- the Patricia trie through the front end ----

// The program's windows live under a prefix of its own process ("/gtrie_bench_<pid>_" unless
// PLAT_SHM_PREFIX is set); what a killed run left goes at start, the rest at exit.
const plat::testing::ShmProcessScope g_shm_scope{"/gtrie_bench_"};

std::unique_ptr<fib::testing::FibDb> g_db;

fib::testing::FibDb &fib_db() {
    if (g_db == nullptr) {
        g_db = std::make_unique<fib::testing::FibDb>(std::size_t{1000} << 20);
        if (g_db->status() != 0 || g_db->enable_tries() != 0) {
            std::fprintf(stderr, "cannot create the FIB windows\n");
            std::exit(1);
        }
    }
    return *g_db;
}

std::uint64_t window_bytes() {
    plat::testing::ShmWindowInfo info;
    plat::testing::shm_window_info(fib_db().window_id(FIB_PROTOCOL_IPV4), &info);
    return info.bytes_in_use;
}

struct Built {
    fib_gtrie_handle_st *trie = nullptr;
    rte_rib *rib = nullptr;
    rte_lpm *lpm = nullptr;
};
Built g_built[std::size(kSizes)];

std::size_t size_index(std::size_t n) {
    std::size_t s = 0;
    while (kSizes[s] != n) ++s;
    return s;
}

// Builds the trie of the first n prefixes; the window bytes it took go to *bytes.
fib_gtrie_handle_st *build_trie(std::size_t n, std::uint64_t *bytes) {
    fib::testing::FibDb &db = fib_db();
    const std::uint64_t before = window_bytes();
    fib_gtrie_handle_st *h = db.trie(FIB_PROTOCOL_IPV4, 0, 32, /*lock_free=*/true);
    const auto &p = all_prefixes();
    for (std::size_t i = 0; i < n && h != nullptr; ++i) {
        std::uint8_t key[4];
        be32(p[i].addr, key);
        if (db.leaf(h, key, p[i].len, static_cast<std::uint32_t>(i), kLeafUserBytes) == nullptr) {
            std::fprintf(stderr, "trie insert %zu failed\n", i);
            std::abort();
        }
    }
    *bytes = window_bytes() - before;
    return h;
}

rte_rib *build_rib(std::size_t n, std::uint64_t *bytes) {
    rte_malloc_socket_stats before{}, after{};
    rte_malloc_get_socket_stats(0, &before);
    rte_rib_conf conf{};
    conf.ext_sz = 0;
    conf.max_nodes = static_cast<int>(2 * n + 1024);
    const std::string name = "rib" + std::to_string(n);
    rte_rib *rib = rte_rib_create(name.c_str(), 0, &conf);
    if (rib == nullptr) {
        std::fprintf(stderr, "rte_rib_create failed\n");
        std::abort();
    }
    const auto &p = all_prefixes();
    for (std::size_t i = 0; i < n; ++i) {
        rte_rib_node *node = rte_rib_insert(rib, p[i].addr, p[i].len);
        if (node == nullptr) {
            std::fprintf(stderr, "rte_rib_insert %zu failed\n", i);
            std::abort();
        }
        rte_rib_set_nh(node, i);
    }
    rte_malloc_get_socket_stats(0, &after);
    *bytes = after.heap_allocsz_bytes - before.heap_allocsz_bytes;
    return rib;
}

rte_lpm *build_lpm(std::size_t n, std::uint64_t *bytes) {
    rte_malloc_socket_stats before{}, after{};
    rte_malloc_get_socket_stats(0, &before);
    const std::string name = "lpm" + std::to_string(n);
    rte_lpm *lpm = lpm_peer::build_lpm(name.c_str(), all_prefixes(), n, [](std::size_t i) { return i; });
    if (lpm == nullptr) std::abort();
    rte_malloc_get_socket_stats(0, &after);
    *bytes = after.heap_allocsz_bytes - before.heap_allocsz_bytes;
    return lpm;
}

// The structures of the other sizes go before a size is built (the trie's stay in the window:
// its frees are deferred to the FIB manager, which the fixture only records).
void release_others(std::size_t keep) {
    for (std::size_t s = 0; s < std::size(kSizes); ++s) {
        if (s == keep) continue;
        if (g_built[s].rib != nullptr) rte_rib_free(g_built[s].rib);
        if (g_built[s].lpm != nullptr) rte_lpm_free(g_built[s].lpm);
        g_built[s].rib = nullptr;
        g_built[s].lpm = nullptr;
        g_built[s].trie = nullptr;
    }
}

// The trie's live structures: Patricia nodes, radix nodes and lookup table, per prefix.
void trie_counters(benchmark::State &state, const fib_gtrie_handle_st *trie, std::size_t n,
                   std::uint64_t bytes) {
    const auto *aux = reinterpret_cast<const rt_aux_t *>(trie->root);
    const auto *radix =
        reinterpret_cast<const rt_root_t *>(reinterpret_cast<const char *>(trie->root) + kRadixRootOffset);
    const double table = radix->accel == 0 ? 0.0 : 8.0 * static_cast<double>(1ull << (radix->accel >> 56));
    const double nodes = static_cast<double>(aux->node_bytes);
    const double live = static_cast<double>(radix->entries) * kNodeBytes + nodes + table;
    const double per = static_cast<double>(n);
    state.counters["bytes_per_prefix"] = live / per;
    state.counters["radix_bytes_per_prefix"] = nodes / per;
    state.counters["inodes_per_prefix"] = static_cast<double>(radix->inodes) / per;
    state.counters["table_bytes_per_prefix"] = table / per;
    state.counters["window_bytes_per_prefix"] = static_cast<double>(bytes) / per;
}

enum Impl { kTrie, kRib, kLpm };

void BM_Insert(benchmark::State &state, Impl impl) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::size_t s = size_index(n);
    release_others(s);
    all_prefixes();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        switch (impl) {
            case kTrie:
                g_built[s].trie = build_trie(n, &bytes);
                break;
            case kRib:
                if (g_built[s].rib != nullptr) rte_rib_free(g_built[s].rib);
                g_built[s].rib = build_rib(n, &bytes);
                break;
            case kLpm:
                if (g_built[s].lpm != nullptr) rte_lpm_free(g_built[s].lpm);
                g_built[s].lpm = build_lpm(n, &bytes);
                break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    if (impl == kTrie) {
        trie_counters(state, g_built[s].trie, n, bytes);
    } else {
        state.counters["bytes_per_prefix"] = static_cast<double>(bytes) / static_cast<double>(n);
    }
}

void BM_Lookup(benchmark::State &state, Impl impl) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const std::size_t s = size_index(n);
    release_others(s);
    std::uint64_t bytes = 0;
    Built &b = g_built[s];
    if (impl == kTrie && b.trie == nullptr) b.trie = build_trie(n, &bytes);
    if (impl == kRib && b.rib == nullptr) b.rib = build_rib(n, &bytes);
    if (impl == kLpm && b.lpm == nullptr) b.lpm = build_lpm(n, &bytes);
    const std::vector<std::uint32_t> &dst = destinations(n, mode);
    std::vector<std::uint8_t> keys(4 * dst.size());
    for (std::size_t i = 0; i < dst.size(); ++i) be32(dst[i], &keys[4 * i]);
    std::size_t i = 0;
    std::size_t found = 0;
    switch (impl) {
        case kTrie:
            for (auto _ : state) {
                zerkno err = 0;
                fib_gtrie_leaf_st *leaf = fib_gtrie_lookup(b.trie, &keys[4 * i], &err);
                benchmark::DoNotOptimize(leaf);
                found += leaf != nullptr;
                i = (i + 1) & (kDestinations - 1);
            }
            break;
        case kRib:
            for (auto _ : state) {
                rte_rib_node *node = rte_rib_lookup(b.rib, dst[i]);
                std::uint64_t nh = 0;
                if (node != nullptr) rte_rib_get_nh(node, &nh);
                benchmark::DoNotOptimize(nh);
                found += node != nullptr;
                i = (i + 1) & (kDestinations - 1);
            }
            break;
        case kLpm:
            for (auto _ : state) {
                std::uint32_t nh = 0;
                const int rc = rte_lpm_lookup(b.lpm, dst[i], &nh);
                benchmark::DoNotOptimize(nh);
                found += rc == 0;
                i = (i + 1) & (kDestinations - 1);
            }
            break;
    }
    state.counters["hit_ratio"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

// ---- IPv6 ----

constexpr std::size_t kSizes6[] = {50'000, 500'000};

struct Prefix6 {
    std::uint8_t addr[16];  // masked
    std::uint8_t len;
};

std::uint32_t draw_len6(std::mt19937_64 &rng) {
    const std::uint32_t r = static_cast<std::uint32_t>(rng() % 1000);
    if (r < 350) return 48;
    if (r < 600) return 64;
    if (r < 700) return 56;
    if (r < 760) return 40;
    if (r < 820) return 32;
    if (r < 870) return 44;
    return 16 + static_cast<std::uint32_t>(rng() % 113);  // /16../128
}

void mask6(std::uint8_t *a, std::uint32_t len) {
    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint32_t keep = len >= 8 * (i + 1) ? 8 : (len > 8 * i ? len - 8 * i : 0);
        a[i] &= static_cast<std::uint8_t>(0xff00u >> keep);
    }
}

// A random address of 2000::/3.
void random6(std::mt19937_64 &rng, std::uint8_t *a) {
    const std::uint64_t hi = rng();
    const std::uint64_t lo = rng();
    for (int i = 0; i < 8; ++i) {
        a[i] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
        a[8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
    }
    a[0] = static_cast<std::uint8_t>(0x20 | (a[0] & 0x1f));
}

const std::vector<Prefix6> &all_prefixes6() {
    static const std::vector<Prefix6> table = [] {
        std::vector<Prefix6> out;
        std::unordered_set<std::string> seen;
        std::mt19937_64 rng(20240910);
        while (out.size() < kSizes6[std::size(kSizes6) - 1]) {
            Prefix6 p{};
            p.len = static_cast<std::uint8_t>(draw_len6(rng));
            random6(rng, p.addr);
            mask6(p.addr, p.len);
            if (seen.insert(std::string(reinterpret_cast<const char *>(p.addr), 16) + char(p.len)).second) {
                out.push_back(p);
            }
        }
        return out;
    }();
    return table;
}

// 16-byte destinations of a table size and mode, one after another.
const std::vector<std::uint8_t> &destinations6(std::size_t n, int mode) {
    static std::vector<std::uint8_t> cache[std::size(kSizes6)][2];
    std::size_t s = 0;
    while (kSizes6[s] != n) ++s;
    std::vector<std::uint8_t> &d = cache[s][mode];
    if (d.empty()) {
        const auto &p = all_prefixes6();
        std::mt19937_64 rng(99 + n + static_cast<std::size_t>(mode));
        d.resize(16 * kDestinations);
        for (std::size_t i = 0; i < kDestinations; ++i) {
            std::uint8_t *a = &d[16 * i];
            random6(rng, a);
            if (mode == 1) {
                const Prefix6 &q = p[rng() % n];
                for (std::uint32_t b = 0; b < q.len; ++b) {  // the prefix's bits, then the random rest
                    const auto m = static_cast<std::uint8_t>(0x80u >> (b % 8));
                    a[b / 8] = static_cast<std::uint8_t>((a[b / 8] & ~m) | (q.addr[b / 8] & m));
                }
            }
        }
    }
    return d;
}

std::uint64_t window_bytes6() {
    plat::testing::ShmWindowInfo info;
    plat::testing::shm_window_info(fib_db().window_id(FIB_PROTOCOL_IPV6), &info);
    return info.bytes_in_use;
}

struct Built6 {
    fib_gtrie_handle_st *trie = nullptr;
    rte_rib6 *rib = nullptr;
};
Built6 g_built6[std::size(kSizes6)];

fib_gtrie_handle_st *build_trie6(std::size_t n, std::uint64_t *bytes) {
    fib::testing::FibDb &db = fib_db();
    const std::uint64_t before = window_bytes6();
    fib_gtrie_handle_st *h = db.trie(FIB_PROTOCOL_IPV6, 1, 128, /*lock_free=*/true);
    const auto &p = all_prefixes6();
    for (std::size_t i = 0; i < n && h != nullptr; ++i) {
        if (db.leaf(h, p[i].addr, p[i].len, static_cast<std::uint32_t>(i), kLeafUserBytes) == nullptr) {
            std::fprintf(stderr, "trie6 insert %zu failed\n", i);
            std::abort();
        }
    }
    *bytes = window_bytes6() - before;
    return h;
}

rte_rib6 *build_rib6(std::size_t n, std::uint64_t *bytes) {
    rte_malloc_socket_stats before{}, after{};
    rte_malloc_get_socket_stats(0, &before);
    rte_rib6_conf conf{};
    conf.ext_sz = 0;
    conf.max_nodes = static_cast<int>(2 * n + 1024);
    const std::string name = "rib6_" + std::to_string(n);
    rte_rib6 *rib = rte_rib6_create(name.c_str(), 0, &conf);
    if (rib == nullptr) {
        std::fprintf(stderr, "rte_rib6_create failed\n");
        std::abort();
    }
    const auto &p = all_prefixes6();
    for (std::size_t i = 0; i < n; ++i) {
        rte_rib6_node *node = rte_rib6_insert(rib, p[i].addr, p[i].len);
        if (node == nullptr) {
            std::fprintf(stderr, "rte_rib6_insert %zu failed\n", i);
            std::abort();
        }
        rte_rib6_set_nh(node, i);
    }
    rte_malloc_get_socket_stats(0, &after);
    *bytes = after.heap_allocsz_bytes - before.heap_allocsz_bytes;
    return rib;
}

std::size_t size_index6(std::size_t n) {
    std::size_t s = 0;
    while (kSizes6[s] != n) ++s;
    return s;
}

void release_others6(std::size_t keep) {
    for (std::size_t s = 0; s < std::size(kSizes6); ++s) {
        if (s == keep) continue;
        if (g_built6[s].rib != nullptr) rte_rib6_free(g_built6[s].rib);
        g_built6[s].rib = nullptr;
        g_built6[s].trie = nullptr;
    }
}

void BM_Insert6(benchmark::State &state, Impl impl) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::size_t s = size_index6(n);
    release_others(std::size(kSizes));  // the IPv4 structures go
    release_others6(s);
    all_prefixes6();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        if (impl == kTrie) {
            g_built6[s].trie = build_trie6(n, &bytes);
        } else {
            if (g_built6[s].rib != nullptr) rte_rib6_free(g_built6[s].rib);
            g_built6[s].rib = build_rib6(n, &bytes);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    if (impl == kTrie) {
        trie_counters(state, g_built6[s].trie, n, bytes);
    } else {
        state.counters["bytes_per_prefix"] = static_cast<double>(bytes) / static_cast<double>(n);
    }
}

void BM_Lookup6(benchmark::State &state, Impl impl) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const std::size_t s = size_index6(n);
    release_others6(s);
    std::uint64_t bytes = 0;
    Built6 &b = g_built6[s];
    if (impl == kTrie && b.trie == nullptr) b.trie = build_trie6(n, &bytes);
    if (impl == kRib && b.rib == nullptr) b.rib = build_rib6(n, &bytes);
    const std::vector<std::uint8_t> &dst = destinations6(n, mode);
    std::size_t i = 0;
    std::size_t found = 0;
    if (impl == kTrie) {
        for (auto _ : state) {
            zerkno err = 0;
            fib_gtrie_leaf_st *leaf = fib_gtrie_lookup(b.trie, &dst[16 * i], &err);
            benchmark::DoNotOptimize(leaf);
            found += leaf != nullptr;
            i = (i + 1) & (kDestinations - 1);
        }
    } else {
        for (auto _ : state) {
            rte_rib6_node *node = rte_rib6_lookup(b.rib, &dst[16 * i]);
            std::uint64_t nh = 0;
            if (node != nullptr) rte_rib6_get_nh(node, &nh);
            benchmark::DoNotOptimize(nh);
            found += node != nullptr;
            i = (i + 1) & (kDestinations - 1);
        }
    }
    state.counters["hit_ratio"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void register_all() {
    const char *names[] = {"Trie", "Rib", "Lpm"};
    for (std::size_t n : kSizes) {
        for (Impl impl : {kTrie, kRib, kLpm}) {
            benchmark::RegisterBenchmark((std::string("Insert/") + names[impl]).c_str(), BM_Insert, impl)
                ->Arg(static_cast<std::int64_t>(n))
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        for (int mode : {0, 1}) {
            for (Impl impl : {kTrie, kRib, kLpm}) {
                benchmark::RegisterBenchmark((std::string("Lookup/") + names[impl]).c_str(), BM_Lookup, impl)
                    ->Args({static_cast<std::int64_t>(n), mode});
            }
        }
    }
    const char *names6[] = {"Trie", "Rib6"};
    for (std::size_t n : kSizes6) {
        for (Impl impl : {kTrie, kRib}) {
            benchmark::RegisterBenchmark((std::string("Insert6/") + names6[impl]).c_str(), BM_Insert6, impl)
                ->Arg(static_cast<std::int64_t>(n))
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        for (int mode : {0, 1}) {
            for (Impl impl : {kTrie, kRib}) {
                benchmark::RegisterBenchmark((std::string("Lookup6/") + names6[impl]).c_str(), BM_Lookup6,
                                             impl)
                    ->Args({static_cast<std::int64_t>(n), mode});
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (!lpm_peer::eal_start("gtrie_bench")) return 1;
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_db.reset();  // removes the four windows
    rte_eal_cleanup();
    return 0;
}
