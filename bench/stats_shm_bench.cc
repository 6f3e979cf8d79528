// Cost of the statistics calls over the FIB windows' counters, in a client process of the test
// database (the counters, the L2TPv3 tunnel and the MPLS root record in their windows):
//   Increment            the packet path's add to one IPv4 global counter
//   TunnelIncrement      the packet path's add to one L2TPv3 tunnel counter
//   GetGlobal/<link>     one global read (12 IPv4, 13 MPLS) under the window gate
//   ClearGlobal          one clear of all 54 IPv4 counters
//   TunnelRead           one L2TPv3 read of all six counters
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "fib_stats.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_stats.h"
#include "plat/testing_shm.h"

namespace {

using fib::testing::FibDb;
using fib::testing::StatsDb;

constexpr uint32_t kTunnel = 0x7700;

struct World {
    plat::testing::ShmProcessScope scope{"/stats_shm_bench_"};
    FibDb db;
    bool ok = false;
    World() {
        if (db.status() != 0 || db.enable_tries() != 0) {
            return;
        }
        StatsDb sdb(db);
        ok = sdb.global_counters(FIB_PROTOCOL_IPV4).live != nullptr && sdb.l2tpv3_tunnel(kTunnel) != nullptr &&
             sdb.mpls_root() != nullptr;
    }
};

World &world() {
    static World w;
    return w;
}

bool ready(benchmark::State &state) {
    if (!world().ok) {
        state.SkipWithError("the test database could not be built");
        return false;
    }
    return true;
}

void Increment(benchmark::State &state) {
    if (!ready(state)) {
        return;
    }
    for (auto _ : state) {
        fib_statistics_upd_ip_glbl_stats(12, FIB_GS_switched);
    }
}
BENCHMARK(Increment);

void TunnelIncrement(benchmark::State &state) {
    if (!ready(state)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(fib_statistics_incr_l2tpv3_stat(12, kTunnel, 0, 1));
    }
}
BENCHMARK(TunnelIncrement);

void GetGlobal(benchmark::State &state) {
    if (!ready(state)) {
        return;
    }
    std::array<uint64_t, FIB_IP_GLBL_STATS_COUNT> block{};
    fib_statistics_req_st req{};
    req.link_type = static_cast<uint32_t>(state.range(0));
    req.size = FIB_IP_GLBL_STATS_BLOCK_SIZE;
    req.data = block.data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(fib_statistics_get_global(&req));
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(GetGlobal)->Arg(12)->Arg(13);

void ClearGlobal(benchmark::State &state) {
    if (!ready(state)) {
        return;
    }
    const fib_statistics_clear_global_req_st req{12, 0, 9};
    for (auto _ : state) {
        benchmark::DoNotOptimize(fib_statistics_clear_global(&req));
    }
}
BENCHMARK(ClearGlobal);

void TunnelRead(benchmark::State &state) {
    if (!ready(state)) {
        return;
    }
    uint64_t data[6] = {};
    ifhtype ifhs[1] = {kTunnel};
    uint32_t results[1] = {0};
    fib_statistics_l2tpv3_req_st req{12, 1, 15, 48, ifhs, data, results};
    for (auto _ : state) {
        benchmark::DoNotOptimize(fib_statistics_get_l2tpv3_tunnel(&req));
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(TunnelRead);

}  // namespace

BENCHMARK_MAIN();
