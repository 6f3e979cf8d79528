// The reads of the next-hop compression table that a HAL engine process makes per next hop,
// single thread, no writer at work: an uncompress of an id and a lookup-only compress of an
// address. Each runs on a list of one node and on a list of twelve (every next hop of the
// crowded list in turn, so the walk goes half the list on average).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fwdhalbase.h"
#include "nh_addrs.h"
#include "plat/pagebay.h"
#include "plat/testing_shm.h"

namespace {

const plat::testing::ShmProcessScope g_shm_scope{"/nh_compr_bench_"};

using nh_addrs::Addr;
using nh_addrs::addr;
using nh_addrs::hash_of;

struct Table {
    nh_compr_lib_client_st *root = nullptr;
    std::vector<Addr> alone;    // each the only next hop of its list
    std::vector<Addr> crowded;  // twelve next hops of one list
    std::vector<uint32_t> alone_ids;
    std::vector<uint32_t> crowded_ids;
};

Table &table() {
    static Table t = [] {
        static plat::testing::ShmWindow w(FIB_HAL_SHM_WINDOW, std::size_t{64} << 20, 4096);
        uint64_t base = 0;
        uint64_t size = 0;
        void *header = nullptr;
        uint32_t id = 0;
        Table t;
        if (w.status() != 0 || pagebay_platform_info(FIB_HAL_SHM_WINDOW, &base, &size) != 0 ||
            pagebay_open(FIB_HAL_SHM_WINDOW, base, size, 0, 8, &header, &id) != 0 ||
            nh_compr_lib_client_init(id, 0, &t.root) != 0) {
            std::fprintf(stderr, "nh_compr_bench: no window\n");
            std::exit(1);
        }
        // Twelve addresses of the first list that twelve reach; then addresses alone in theirs (the
        // first 0x10000 addresses fall in different lists).
        std::vector<uint8_t> hits(0x10000);
        uint32_t crowded = 0x10000;
        uint32_t counted = 1;
        for (; crowded == 0x10000; ++counted) {
            if (++hits[hash_of(addr(counted))] == 12) {
                crowded = hash_of(addr(counted));
            }
        }
        for (uint32_t i = 1; i < counted; ++i) {
            const Addr a = addr(i);
            const uint32_t h = hash_of(a);
            if (h == crowded && t.crowded.size() < 12) {
                t.crowded.push_back(a);
            } else if (i < 0x10000 && h != crowded && t.alone.size() < 64) {
                t.alone.push_back(a);
            }
        }
        for (auto [addrs, ids] : {std::pair{&t.alone, &t.alone_ids}, std::pair{&t.crowded, &t.crowded_ids}}) {
            for (const Addr &a : *addrs) {
                uint32_t nh = 0;
                uint32_t count = 0;
                if (nh_compr_lib_compress_nh(t.root, 1, a.data(), &nh, &count, 0) != 0) {
                    std::fprintf(stderr, "nh_compr_bench: compress failed\n");
                    std::exit(1);
                }
                ids->push_back(nh);
            }
        }
        return t;
    }();
    return t;
}

void BM_Uncompress(benchmark::State &state) {
    Table &t = table();
    const std::vector<uint32_t> &ids = state.range(0) == 1 ? t.alone_ids : t.crowded_ids;
    size_t i = 0;
    uint32_t found = 0;
    uint32_t count = 0;
    Addr out{};
    for (auto _ : state) {
        const zerkno rc = nh_compr_lib_uncompress_nh(t.root, ids[i], &found, &count, out.data());
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out);
        i = i + 1 == ids.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_Uncompress)->ArgName("list")->Arg(1)->Arg(12);

void BM_Lookup(benchmark::State &state) {
    Table &t = table();
    const std::vector<Addr> &addrs = state.range(0) == 1 ? t.alone : t.crowded;
    size_t i = 0;
    uint32_t id = 0;
    uint32_t count = 0;
    for (auto _ : state) {
        const zerkno rc = nh_compr_lib_compress_nh(t.root, 1, addrs[i].data(), &id, &count, 1);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(id);
        i = i + 1 == addrs.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_Lookup)->ArgName("list")->Arg(1)->Arg(12);

}  // namespace

BENCHMARK_MAIN();
