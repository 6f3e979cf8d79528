// The object-id operations a FIB writer and its readers pay per object, single thread, nobody
// else on the domain: an allocation with its free, a lookup by id, a lookup by base id and an
// update. Each runs on a domain whose tables lie in a shared-memory window (as the FIB keeps
// its domains) and on one in process memory. The domain holds kLive ids spread over its tables
// before timing starts; every operation works on one of them in turn.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fib_obj_id.h"
#include "plat/pagebay.h"
#include "plat/testing_shm.h"

namespace {

const plat::testing::ShmProcessScope g_shm_scope{"/obj_id_bench_"};

constexpr uint32_t kTableSize = 4095;  // 4,096 slots a table
constexpr uint64_t kIds = 65535;       // 16 tables
constexpr size_t kLive = 1024;

void quiet(const char *, int, const char *, ...) {}

uint32_t g_window = 0;

uint32_t window() {
    static const uint32_t id = [] {
        static plat::testing::ShmWindow w("objidbench", std::size_t{32} << 20);
        void *start = nullptr;
        uint32_t got = 0;
        if (w.status() != 0 || pagebay_open_win("objidbench", &start, &got) != 0) {
            std::fprintf(stderr, "obj_id_bench: no window\n");
            std::exit(1);
        }
        return got;
    }();
    return id;
}

void *window_alloc(size_t count, size_t size) {
    void *p = pagebay_malloc(g_window, count * size);
    if (p != nullptr) {
        std::memset(p, 0, count * size);
    }
    return p;
}
void *window_alloc_one(size_t size) { return window_alloc(1, size); }
void window_free(void *p) { pagebay_free(p); }

void *heap_alloc(size_t count, size_t size) { return std::calloc(count, size); }
void *heap_alloc_one(size_t size) { return std::calloc(1, size); }
void heap_free(void *p) { std::free(p); }

// A domain with kLive ids in use, in the window (in_window) or in process memory.
struct Domain {
    fib_obj_id_domain_t *d = nullptr;
    std::vector<fib_obj_id_t> ids;
    std::vector<fib_obj_id_t> bases;
};

Domain &domain(bool in_window) {
    static Domain domains[2];
    Domain &dom = domains[in_window ? 1 : 0];
    if (dom.d != nullptr) {
        return dom;
    }
    if (in_window) {
        g_window = window();
    }
    fib_obj_id_params_t *p = nullptr;
    fib_obj_id_params_init(&p);
    fib_obj_id_params_set_dbg_fn(p, quiet);
    fib_obj_id_params_set_dbg_err_fn(p, quiet);
    fib_obj_id_params_set_mem_alloc_fn(p, in_window ? window_alloc : heap_alloc);
    fib_obj_id_params_set_mem_free_fn(p, in_window ? window_free : heap_free);
    fib_obj_id_params_set_id_cnt(p, kIds);
    fib_obj_id_params_set_id_table_size(p, kTableSize);
    fib_obj_id_domain_params_t *dp = nullptr;
    fib_obj_id_domain_params_init(&dp, in_window ? window_alloc_one : heap_alloc_one,
                                  in_window ? window_free : heap_free);
    if (fib_obj_id_domain_init(dp, p, &dom.d) != 0) {
        std::fprintf(stderr, "obj_id_bench: no domain\n");
        std::exit(1);
    }
    fib_obj_id_params_free(p);
    fib_obj_id_domain_params_free(dp);
    static int objects[kLive];
    for (size_t i = 0; i < kLive; ++i) {
        fib_obj_id_t id = 0;
        fib_obj_id_t base = 0;
        if (fib_obj_id_alloc(dom.d, &id, &objects[i], static_cast<uint32_t>(i % 8)) != 0 ||
            fib_obj_id_decode(dom.d, id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &base) != 0) {
            std::fprintf(stderr, "obj_id_bench: allocation failed\n");
            std::exit(1);
        }
        dom.ids.push_back(id);
        dom.bases.push_back(base);
    }
    return dom;
}

void BM_AllocFree(benchmark::State &state) {
    Domain &dom = domain(state.range(0) != 0);
    static int object;
    for (auto _ : state) {
        fib_obj_id_t id = 0;
        benchmark::DoNotOptimize(fib_obj_id_alloc(dom.d, &id, &object, 1));
        benchmark::DoNotOptimize(fib_obj_id_free(dom.d, id));
    }
}

void BM_LookupById(benchmark::State &state) {
    Domain &dom = domain(state.range(0) != 0);
    size_t i = 0;
    for (auto _ : state) {
        void *object = nullptr;
        fib_obj_id_t current = 0;
        benchmark::DoNotOptimize(fib_obj_id_get_object_from_id(dom.d, dom.ids[i], &object, &current));
        benchmark::DoNotOptimize(object);
        i = i + 1 == kLive ? 0 : i + 1;
    }
}

void BM_LookupByBaseId(benchmark::State &state) {
    Domain &dom = domain(state.range(0) != 0);
    size_t i = 0;
    for (auto _ : state) {
        void *object = nullptr;
        fib_obj_id_t current = 0;
        benchmark::DoNotOptimize(fib_obj_id_get_object_from_base_id(dom.d, dom.bases[i], &object, &current));
        benchmark::DoNotOptimize(object);
        i = i + 1 == kLive ? 0 : i + 1;
    }
}

void BM_Update(benchmark::State &state) {
    Domain &dom = domain(state.range(0) != 0);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fib_obj_id_update(dom.d, dom.ids[i], &dom.ids[i]));
        i = i + 1 == kLive ? 0 : i + 1;
    }
}

// Argument: 1 for the domain in a window, 0 for the one in process memory.
BENCHMARK(BM_AllocFree)->ArgName("window")->Arg(1)->Arg(0);
BENCHMARK(BM_LookupById)->ArgName("window")->Arg(1)->Arg(0);
BENCHMARK(BM_LookupByBaseId)->ArgName("window")->Arg(1)->Arg(0);
BENCHMARK(BM_Update)->ArgName("window")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
