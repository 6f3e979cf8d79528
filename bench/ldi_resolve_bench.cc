// Flow resolution (fib_ldi_cl_lookup_fwd_elem) on load-info graphs in a FIB window, one flow
// per iteration, beside the floor: the same flow hash over the same tuple plus a bucket pick,
// with nothing else around it. Both sides hash with lookup3's hashword (Bob Jenkins), written
// out below; resolution reaches it through the platform's load-balancing slot, as a platform
// plug-in would compute it.
//
//   Resolve/<levels>/<buckets>   a leaf over 1 or 2 LDI levels of 8 or 64 buckets
//   ResolvePbts/<buckets>        a class-based LDI: the flow's class picks one of 4 entries
//   Floor/<levels>/<buckets>     hashword + modulo, once per level
// time per iteration = ns per flow. 4096 flows of distinct addresses and ports rotate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fib_ldi.h"
#include "fib_plat_funcs.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "plat/testing_shm.h"

namespace {

// ---- lookup3 hashword ----
constexpr uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void mix(uint32_t &a, uint32_t &b, uint32_t &c) {
    a -= c;
    a ^= rot(c, 4);
    c += b;
    b -= a;
    b ^= rot(a, 6);
    a += c;
    c -= b;
    c ^= rot(b, 8);
    b += a;
    a -= c;
    a ^= rot(c, 16);
    c += b;
    b -= a;
    b ^= rot(a, 19);
    a += c;
    c -= b;
    c ^= rot(b, 4);
    b += a;
}

inline void final_mix(uint32_t &a, uint32_t &b, uint32_t &c) {
    c ^= b;
    c -= rot(b, 14);
    a ^= c;
    a -= rot(c, 11);
    b ^= a;
    b -= rot(a, 25);
    c ^= b;
    c -= rot(b, 16);
    a ^= c;
    a -= rot(c, 4);
    b ^= a;
    b -= rot(a, 14);
    c ^= b;
    c -= rot(b, 24);
}

uint32_t hashword(const uint32_t *k, size_t length, uint32_t initval) {
    uint32_t a = 0xdeadbeef + (static_cast<uint32_t>(length) << 2) + initval;
    uint32_t b = a, c = a;
    while (length > 3) {
        a += k[0];
        b += k[1];
        c += k[2];
        mix(a, b, c);
        length -= 3;
        k += 3;
    }
    switch (length) {
        case 3:
            c += k[2];
            [[fallthrough]];
        case 2:
            b += k[1];
            [[fallthrough]];
        case 1:
            a += k[0];
            final_mix(a, b, c);
            break;
        default:
            break;
    }
    return c;
}

// The flow tuple both sides hash: addresses, ports, protocol; the label level seeds it.
inline uint32_t flow_hash(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint32_t proto,
                          uint32_t seed) {
    const uint32_t words[4] = {src, dst, static_cast<uint32_t>(sport) << 16 | dport, proto};
    return hashword(words, 4, seed);
}

zerkno platform_lba(uint32_t, fib_lb_tuple_st *t, uint32_t, uint32_t lbl_lvl, uint32_t max_idx,
                    uint32_t *hash) {
    const uint32_t h =
        flow_hash(t->addr.v4.src, t->addr.v4.dst, t->flt_src_port, t->flt_dst_port, t->flt_protocol, lbl_lvl);
    *hash = max_idx != 0 ? h % max_idx : 0;
    return 0;
}

struct Flow {
    uint8_t src[4];
    uint8_t dst[4];
    uint16_t sport, dport;
};

constexpr size_t kFlows = 4096;
const plat::testing::ShmProcessScope g_shm_scope{"/ldi_resolve_bench_"};
std::unique_ptr<fib::testing::FibDb> g_db;
std::unique_ptr<fib::testing::LdiDb> g_ldi;
std::vector<Flow> g_flows;

std::vector<Flow> make_flows() {
    std::vector<Flow> flows(kFlows);
    uint32_t x = 0x12345678;
    for (Flow &f : flows) {
        for (uint8_t *a : {f.src, f.dst}) {
            x = x * 1664525 + 1013904223;
            a[0] = 10;
            a[1] = static_cast<uint8_t>(x >> 8);
            a[2] = static_cast<uint8_t>(x >> 16);
            a[3] = static_cast<uint8_t>(x >> 24);
        }
        x = x * 1664525 + 1013904223;
        f.sport = static_cast<uint16_t>(x);
        f.dport = static_cast<uint16_t>(x >> 16);
    }
    return flows;
}

// An LDI over `buckets` next hops.
fib_loadinfo_st *nh_ldi(uint32_t buckets) {
    fib::testing::LdiDb &g = *g_ldi;
    fib_loadinfo_st *ldi = g.ldi({});
    // Rebuild with `buckets` entries: the fixture takes a list, so grow one entry at a time.
    std::vector<fib_base_st *> nhs;
    for (uint32_t i = 0; i < buckets; ++i) {
        nhs.push_back(&g.nh(i + 1)->base);
    }
    auto *arr = static_cast<fib_ldi_nh_array_st *>(
        g_db->alloc(FIB_PROTOCOL_IPV4, sizeof(fib_ldi_nh_array_st) + sizeof(fib_ldi_nh_entry_st) * buckets));
    arr->nh_count = static_cast<uint16_t>(buckets);
    arr->bucket_count = static_cast<uint8_t>(buckets);
    arr->buckets =
        static_cast<fib_ldi_nh_entry_st **>(g_db->alloc(FIB_PROTOCOL_IPV4, sizeof(void *) * buckets));
    for (uint32_t i = 0; i < buckets; ++i) {
        fib_ldi_nh_entries(arr)[i].child = nhs[i];
        fib_ldi_nh_entries(arr)[i].path_index = static_cast<uint8_t>(i);
        arr->buckets[i] = fib_ldi_nh_entries(arr) + i;
    }
    ldi->nh_array = arr;
    return ldi;
}

fib_leaf_st *graph(uint32_t levels, uint32_t buckets) {
    fib::testing::LdiDb &g = *g_ldi;
    if (levels == 1) {
        return g.leaf(nh_ldi(buckets));
    }
    // The top LDI spreads over `buckets` leaves of their own LDI each.
    fib_loadinfo_st *top = nh_ldi(buckets);
    for (uint32_t i = 0; i < buckets; ++i) {
        fib_ldi_nh_entries(top->nh_array)[i].child = &g.leaf(nh_ldi(buckets))->base;
    }
    top->depth = 1;
    top->base.flags |= FIB_LDI_FLAG_RECURSIVE;
    return g.leaf(top);
}

void run_resolve(benchmark::State &state, fib_leaf_st *leaf, bool pbts) {
    size_t i = 0;
    fib_lba_info_st lba;
    fib_lba_info_init(&lba);
    lba.protocol = 6;
    for (auto _ : state) {
        const Flow &f = g_flows[i++ & (kFlows - 1)];
        lba.src_port = f.sport;
        lba.dst_port = f.dport;
        zerkno err = 0;
        const uint8_t cls = pbts ? static_cast<uint8_t>(1 + (f.sport & 3)) : 0;
        fib_base_st *elem = fib_ldi_cl_lookup_fwd_elem(FIB_PROTOCOL_IPV4, leaf, f.src, f.dst, 0, &lba, cls,
                                                       nullptr, nullptr, &err);
        benchmark::DoNotOptimize(elem);
        if (elem == nullptr) {
            state.SkipWithError("no element");
            break;
        }
    }
}

void BM_Resolve(benchmark::State &state) {
    fib_leaf_st *leaf = graph(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    run_resolve(state, leaf, false);
}
BENCHMARK(BM_Resolve)->Name("Resolve")->ArgNames({"levels", "buckets"})->ArgsProduct({{1, 2}, {8, 64}});

void BM_ResolvePbts(benchmark::State &state) {
    const auto buckets = static_cast<uint32_t>(state.range(0));
    fib_loadinfo_st *ldi = nh_ldi(buckets);
    const auto quarter = static_cast<uint8_t>(buckets / 4);
    g_ldi->pbts(ldi, {{0, quarter, true, 3, {1}},
                      {quarter, quarter, true, 3, {2}},
                      {static_cast<uint8_t>(2 * quarter), quarter, true, 3, {3}},
                      {static_cast<uint8_t>(3 * quarter), quarter, false, 0, {}}});
    run_resolve(state, g_ldi->leaf(ldi), true);
}
BENCHMARK(BM_ResolvePbts)->Name("ResolvePbts")->ArgNames({"buckets"})->Arg(8)->Arg(64);

void BM_Floor(benchmark::State &state) {
    const auto levels = static_cast<uint32_t>(state.range(0));
    const auto buckets = static_cast<uint32_t>(state.range(1));
    size_t i = 0;
    for (auto _ : state) {
        const Flow &f = g_flows[i++ & (kFlows - 1)];
        uint32_t src = 0, dst = 0;
        std::memcpy(&src, f.src, 4);
        std::memcpy(&dst, f.dst, 4);
        uint32_t pick = 0;
        for (uint32_t l = 0; l < levels; ++l) {
            pick += flow_hash(src, dst, f.sport, f.dport, 6, l) % buckets;
        }
        benchmark::DoNotOptimize(pick);
    }
}
BENCHMARK(BM_Floor)->Name("Floor")->ArgNames({"levels", "buckets"})->ArgsProduct({{1, 2}, {8, 64}});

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
    g_ldi = std::make_unique<fib::testing::LdiDb>(*g_db);
    g_flows = make_flows();
    fib_plat_funcs.fpf_lba_funcp = platform_lba;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_ldi.reset();
    g_db.reset();
    return 0;
}
