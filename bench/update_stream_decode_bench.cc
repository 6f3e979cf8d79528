// Routes per second through the FIB manager's route decode: the route element decoded into one
// reused decoded-route record (paths, labels, next hops, next-next hops, label neighbours and
// the summary derived) and cleaned up, beside protobuf-c unpacking and freeing the same bytes
// into its own message tree. Reported as items (routes) per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "fib_upd_msg.pb-c.h"
#include "fib_upd_msg_decode.h"
#include "upd_route_inputs.h"

namespace {

void account(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

struct FudrDeleter {
    void operator()(fudr *r) const { std::free(r); }
};

void DecodeRouteIntoFudr(benchmark::State &state) {
    const std::string &in = upd_bench::route_input(int(state.range(0)));
    const auto *buf = reinterpret_cast<const uint8_t *>(in.data());
    std::unique_ptr<fudr, FudrDeleter> r(static_cast<fudr *>(std::calloc(1, sizeof(fudr))));
    fudt ctx{};
    ctx.table_id = 0xe0000000u;
    ctx.route_source = 7;
    for (auto _ : state) {
        const zerkno rc = fib_upd_msg_decode_route_into_fudr(&ctx, buf, in.size(), r.get());
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(r->paths[0].next_hop.addr);
        fib_upd_msg_decode_route_fudr_cleanup(r.get());
    }
    if (fib_upd_msg_decode_route_into_fudr(&ctx, buf, in.size(), r.get()) != 0 ||
        fib_upd_msg_decode_route_get_path_count(r.get()) != state.range(0)) {
        state.SkipWithError("route did not decode whole");
    }
    fib_upd_msg_decode_route_fudr_cleanup(r.get());
    account(state, in.size());
}

void DecodeProtobufC(benchmark::State &state) {
    const std::string &in = upd_bench::route_input(int(state.range(0)));
    const auto *buf = reinterpret_cast<const uint8_t *>(in.data());
    for (auto _ : state) {
        Wire__VexlFibUpdMsgRoute *r = wire__vexl_fib_upd_msg_route__unpack(nullptr, in.size(), buf);
        benchmark::DoNotOptimize(r);
        wire__vexl_fib_upd_msg_route__free_unpacked(r, nullptr);
    }
    account(state, in.size());
}

}  // namespace

#define ROUTES ->Arg(1)->Arg(8)->Arg(64)
BENCHMARK(DecodeRouteIntoFudr) ROUTES;
BENCHMARK(DecodeProtobufC) ROUTES;

BENCHMARK_MAIN();
