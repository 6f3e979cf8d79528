// The cost the update wrapper adds to a platform update: a no-op update slot called directly
// and through fib_platform_update_wrapper_internal, with object ids off and on and timing
// (debug type 6) off and on, on the fixture's windows.
//
// Object ids are enabled once per process, so the ids-on runs take place in a forked child
// (same program run, same windows) after the parent's ids-off runs; the child's results are
// printed after the parent's. The update's trace record goes to the stand-in platform's trace
// buffer, which keeps every record as strings under a lock and costs more than the wrapper
// itself; "trace:0" runs close that buffer's handle for the IPv4 events row to show the
// wrapper's own cost.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "fib_debug.h"
#include "fib_obj_api.h"
#include "fib_plat_api_ctx.h"
#include "fib_plat_funcs.h"
#include "fib_ringlog.h"
#include "fib_thread.h"
#include "fibdb/fibdb.h"
#include "plat/fts.h"
#include "plat/testing_shm.h"
#include "plat/testing_sysctl.h"

namespace {

constexpr uint32_t kNh = 8, kModify = 1, kIpv4 = 12, kDltTiming = 6;

const plat::testing::ShmProcessScope g_shm_scope{"/plat_update_bench_"};
std::unique_ptr<fib::testing::FibDb> g_db;

zerkno noop_update(uint32_t, uint32_t, fib_plat_api_ctx_st *) { return 0; }

struct Object {
    fib_base_st base{};
    uint64_t words[16] = {};
};

void set_timing(bool on) { fib_dbg_evts_array[kDltTiming].enabled = on ? 1 : 0; }

// The slot as the wrapper calls it: read from the table on every call.
void BM_DirectSlot(benchmark::State &state) {
    Object nh;
    nh.base.fb_type = kNh;
    fib_plat_api_ctx_st ctx{};
    ctx.pkt_proto_id = kIpv4;
    ctx.objs[kNh] = &nh;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fib_plat_funcs.fpf_upd_funcp(kNh, kModify, &ctx));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// One trace record like the wrapper's (5 words, events, IPv4) into the stand-in's buffer alone.
void BM_TraceRecordAlone(benchmark::State &state) {
    const ringlog_tp_t tp = FIB_RINGLOG_TP(0x150, 0, 5, 0);
    uint64_t i = 0;
    for (auto _ : state) {
        fib_ringlog_wrapper(nullptr, tp, FIB_PROTOCOL_IPV4, uint64_t{0}, uint64_t{kNh}, ++i, uint64_t{1},
                            uint64_t{kModify});
    }
    state.SetItemsProcessed(state.iterations());
}

void run_wrapper(benchmark::State &state, uint64_t first_id) {
    set_timing(state.range(0) != 0);
    ringlog_st *const events_buffer = fib_ringlog_bufs_array[FIB_PROTOCOL_IPV4][0];
    if (state.range(1) == 0) {
        fib_ringlog_bufs_array[FIB_PROTOCOL_IPV4][0] = nullptr;
    }
    Object nh;
    nh.base.fb_type = kNh;
    nh.base.obj_id = first_id;
    fib_plat_api_ctx_st ctx{};
    ctx.pkt_proto_id = kIpv4;
    ctx.objs[kNh] = &nh;
    for (auto _ : state) {
        if (fib_platform_update_wrapper_internal(&ctx, kNh, kModify) != 0) {
            state.SkipWithError("update failed");
            break;
        }
    }
    set_timing(false);
    fib_ringlog_bufs_array[FIB_PROTOCOL_IPV4][0] = events_buffer;
    state.SetItemsProcessed(state.iterations());
}

// Ids off: the object carries no id.
void BM_WrapperIdsOff(benchmark::State &state) { run_wrapper(state, FIB_OBJ_ID_NONE); }
// Ids on: the first update allocates the object's id, every later one renews it.
void BM_WrapperIdsOn(benchmark::State &state) { run_wrapper(state, FIB_OBJ_ID_INVALID); }

BENCHMARK(BM_DirectSlot);
BENCHMARK(BM_TraceRecordAlone);
BENCHMARK(BM_WrapperIdsOff)->ArgNames({"timing", "trace"})->ArgsProduct({{0, 1}, {1, 0}});
BENCHMARK(BM_WrapperIdsOn)->ArgNames({"timing", "trace"})->ArgsProduct({{0, 1}, {1, 0}});

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    g_db = std::make_unique<fib::testing::FibDb>(std::size_t{64} << 20);
    if (g_db->status() != 0 || g_db->enable_tries() != 0) {
        std::fprintf(stderr, "the FIB windows could not be made\n");
        return 1;
    }
    g_db->reset_stamps(fts_get_stamp_fast(), 0);  // as the FIB manager leaves it
    fib_plat_funcs.fpf_upd_funcp = noop_update;
    // The child is forked before any update, while ids are still undecided in both processes.
    int go[2];
    if (pipe(go) != 0) {
        return 1;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        return 1;
    }
    if (pid == 0) {
        close(go[1]);
        plat::testing::set_sysctl_bool("quillon.insight.enabled", true);
        if (g_db->obj_id_domains() != 0 || fib_mgr_set_thread_id(FIB_MGR_THREAD_ID_IPV4) != 0) {
            std::fprintf(stderr, "object ids could not be set up\n");
            _exit(1);
        }
        char byte = 0;
        while (read(go[0], &byte, 1) < 0) {
        }
        benchmark::RunSpecifiedBenchmarks("BM_WrapperIdsOn");
        std::fflush(stdout);
        _exit(0);  // the windows are the parent's to remove
    }
    close(go[0]);
    benchmark::RunSpecifiedBenchmarks("BM_DirectSlot|BM_TraceRecordAlone|BM_WrapperIdsOff");
    std::fflush(stdout);
    close(go[1]);  // the child's turn
    int status = 0;
    waitpid(pid, &status, 0);
    benchmark::Shutdown();
    g_db.reset();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
