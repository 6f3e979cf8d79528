// The window lock taken and given back by one thread with nobody else near it (what every
// locked trie search pays), beside a bare robust, recursive, process-shared pthread mutex in
// shared memory: the wrapper's own cost is the difference. A nested take is timed too, and an
// allocation with its free (each takes and gives back the allocator's lock once). The window
// lock and the bare plain mutex are timed again while the thread holds a robust mutex of its own
// memory (taken before: the lock's entry is then not the only one on the thread's robust list).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "plat/pagebay.h"
#include "plat/testing_shm.h"

namespace {

// The window lives under a prefix of this process: what a killed run left goes at start, the
// rest at exit.
const plat::testing::ShmProcessScope g_shm_scope{"/window_lock_bench_"};

std::uint32_t window() {
    static const std::uint32_t id = [] {
        static plat::testing::ShmWindow w("lockbench", std::size_t{1} << 20);
        void *start = nullptr;
        std::uint32_t got = 0;
        if (w.status() != 0 || pagebay_open_win("lockbench", &start, &got) != 0) {
            std::fprintf(stderr, "window_lock_bench: no window\n");
            std::exit(1);
        }
        return got;
    }();
    return id;
}

// A robust, process-shared mutex of `type` in shared memory.
pthread_mutex_t *bare_mutex(int type) {
    void *p = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto *mu = static_cast<pthread_mutex_t *>(p);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, type);
    pthread_mutex_init(mu, &attr);
    pthread_mutexattr_destroy(&attr);
    return mu;
}

void BM_WindowLock(benchmark::State &state) {
    const std::uint32_t id = window();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pagebay_lock(id));
        benchmark::DoNotOptimize(pagebay_unlock(id));
    }
}

void BM_WindowLockNested(benchmark::State &state) {
    const std::uint32_t id = window();
    pagebay_lock(id);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pagebay_lock(id));
        benchmark::DoNotOptimize(pagebay_unlock(id));
    }
    pagebay_unlock(id);
}

void BM_AllocateAndFree(benchmark::State &state) {
    const std::uint32_t id = window();
    for (auto _ : state) {
        void *block = pagebay_malloc(id, 64);
        benchmark::DoNotOptimize(block);
        benchmark::DoNotOptimize(pagebay_free(block));
    }
}

// Recursive: what the window lock was before, and what the system's callers expect of it.
void BM_BareRobustMutex(benchmark::State &state) {
    static pthread_mutex_t *m = bare_mutex(PTHREAD_MUTEX_RECURSIVE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pthread_mutex_lock(m));
        benchmark::DoNotOptimize(pthread_mutex_unlock(m));
    }
}

// The plain kind the window lock is built on.
void BM_BareRobustPlainMutex(benchmark::State &state) {
    static pthread_mutex_t *m = bare_mutex(PTHREAD_MUTEX_NORMAL);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pthread_mutex_lock(m));
        benchmark::DoNotOptimize(pthread_mutex_unlock(m));
    }
}

// A robust mutex of the process's own memory, held by the calling thread for the rest of the run.
void hold_own_robust_mutex() {
    static pthread_mutex_t *own = [] {
        auto *m = new pthread_mutex_t;
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(m, &attr);
        pthread_mutexattr_destroy(&attr);
        pthread_mutex_lock(m);
        return m;
    }();
    benchmark::DoNotOptimize(own);
}

void BM_WindowLockWithAPrivateRobustMutexHeld(benchmark::State &state) {
    const std::uint32_t id = window();
    hold_own_robust_mutex();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pagebay_lock(id));
        benchmark::DoNotOptimize(pagebay_unlock(id));
    }
}

void BM_BareRobustPlainMutexWithAPrivateRobustMutexHeld(benchmark::State &state) {
    static pthread_mutex_t *m = bare_mutex(PTHREAD_MUTEX_NORMAL);
    hold_own_robust_mutex();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pthread_mutex_lock(m));
        benchmark::DoNotOptimize(pthread_mutex_unlock(m));
    }
}

BENCHMARK(BM_WindowLock);
BENCHMARK(BM_WindowLockNested);
BENCHMARK(BM_AllocateAndFree);
BENCHMARK(BM_BareRobustMutex);
BENCHMARK(BM_BareRobustPlainMutex);
// Last: the mutex of its own stays held once taken.
BENCHMARK(BM_WindowLockWithAPrivateRobustMutexHeld);
BENCHMARK(BM_BareRobustPlainMutexWithAPrivateRobustMutexHeld);

}  // namespace

BENCHMARK_MAIN();
