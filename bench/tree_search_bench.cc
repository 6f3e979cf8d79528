// Tree searches that readers in other processes make without the window lock, on trees in a FIB
// window that the fixture builds as the FIB manager does; no writer runs beside them.
//
//   NhLookup/<n>      fib_nh_cl_lookup of one of n next hops of an interface (set-up included)
//   TreeSearch/<n>    avl_tree_search (exact) of one of n LSM ids in their tree object
//   WavlSearch/<n>    shm_wavl_search (exact) through the cofo lookup of one of n table ids
// time per iteration = ns per search; the keys rotate over all n.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "fib_mpls_li.h"
#include "fib_nh.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_mpls.h"
#include "fibdb/fibdb_nh.h"
#include "plat/avl.h"

namespace {

std::unique_ptr<fib::testing::FibDb> g_db;
constexpr std::uint32_t kMax = 4096;

void NhLookup(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    static std::uint32_t built = 0;
    fib_idb_st *idb = fib_cl_idb_lookup(0x100);
    for (; built < n; ++built) {
        const std::uint32_t a = 0x0a000000 + built;
        fib::testing::NextHop nh{.link = 0, .ifh = 0x100, .addr_proto = 0,
                                 .addr = {std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8),
                                          std::uint8_t(a)}};
        fib::testing::next_hop(*g_db, idb, 1, nh);
    }
    std::uint32_t i = 0;
    for (auto _ : state) {
        const std::uint32_t a = 0x0a000000 + (i++ * 2654435761u) % n;
        const std::uint8_t addr[4] = {std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8),
                                      std::uint8_t(a)};
        zerkno err = 0;
        benchmark::DoNotOptimize(fib_nh_cl_lookup(addr, 12, 0, 0x100, &err));
    }
}

void TreeSearch(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    static std::uint32_t built = 0;
    for (; built < n; ++built) {
        fib::testing::lsm_id(*g_db, built + 1);
    }
    std::uint32_t i = 0;
    for (auto _ : state) {
        fib_mpls_lsm_id_st *out = nullptr;
        benchmark::DoNotOptimize(fib_mpls_lsmid_find(1 + (i++ * 2654435761u) % n, &out));
    }
}

void WavlSearch(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    static std::uint32_t built = 0;
    for (; built < n; ++built) {
        fib::testing::cofo_entry(*g_db, built + 1, built);
    }
    std::uint32_t i = 0;
    for (auto _ : state) {
        std::uint32_t sdr = 0;
        benchmark::DoNotOptimize(fib_ti_cofo_cl_get_sdr_id_with_tbl_id(1 + (i++ * 2654435761u) % n, &sdr));
    }
}

BENCHMARK(NhLookup)->Arg(64)->Arg(kMax);
BENCHMARK(TreeSearch)->Arg(64)->Arg(kMax);
BENCHMARK(WavlSearch)->Arg(64)->Arg(kMax);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    g_db = std::make_unique<fib::testing::FibDb>(std::size_t{16} << 20);
    if (g_db->status() != 0 || g_db->enable_tries() != 0) {
        std::fprintf(stderr, "the FIB windows could not be made\n");
        return 1;
    }
    g_db->forwarding_stages(1);
    g_db->interface(0x100, 15);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_db.reset();
    return 0;
}
