// Route decode and encode throughput of the wire codec, side by side with protobuf-c and
// libprotobuf (arena) on the same bytes: routes with 1, 8 and 64 paths, each path with a next
// hop, a label stack with label flags and two next-next hops, the route with label neighbours.
// Decoding is measured as the FIB manager does it: without copies, through the library's heap
// hooks, released after each message; and with a caller's bump arena as the hook, dropped whole
// like libprotobuf's arena. Encoding: into a buffer, and as scatter-gather output.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <memory>
#include <string>
#include <vector>

#include "fib_upd_msg.h"
#include "fib_upd_msg.pb-c.h"
#include "fib_upd_msg.pb.h"
#include "upd_route_inputs.h"

namespace {

// Times one route message going through three codecs, with every run starting from the same cached
// libprotobuf bytes. Each benchmark fetches those bytes by path count, prepares its objects
// outside the timed loop, and reports bytes and routes once the loop has ended. The decode runs
// include the cost of giving memory back or recycling it, because real decoding pays that for each
// message. The encode runs build the message once and time only the writing.
const std::string &input(int paths) { return upd_bench::route_input(paths); }

// Call it after the timed loop, when the iteration count is final. With 1000 iterations over a
// 400-byte route it reports 400000 bytes and 1000 items, so one item is one route whatever its
// number of paths.
void account(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// ---- decode ---------------------------------------------------------------------------------

void DecodeVexl(benchmark::State &state) {
    const std::string &in = input(int(state.range(0)));
    const auto *buf = reinterpret_cast<const uint8_t *>(in.data());
    // Zeroed once and then reused: every pass decodes into this struct and releases what hangs off
    // it before the next pass begins.
    vexl_fib_upd_msg_route r{};
    for (auto _ : state) {
        // The bytes in the cached input must stay in place while r is in use, since this flag asks
        // for a decode without copies. The cache is static, so they do.
        int rc = vexl_fib_upd_msg_route_decode_ext(&r, buf, in.size(), fib_upd_msg_decode_vexl_alloc, nullptr,
                                                   VEXL_FLAG_NO_COPY);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(r.paths);
        // Inside the timed loop on purpose, so that releasing counts as part of the cost. The flag
        // has to match the one given to the decode, as it tells which parts r owns.
        vexl_fib_upd_msg_route_free_ext(&r, fib_upd_msg_decode_vexl_free, nullptr, VEXL_FLAG_NO_COPY);
    }
    account(state, in.size());
}

// A caller's own arena behind the hook: a bump pointer, reset after each message (nothing is
// released one by one).
struct BumpArena {
    // 262144 bytes for one message. Since the start is aligned to 16, rounding the offset in alloc
    // is enough to align the returned pointers as well.
    alignas(16) uint8_t mem[256 << 10];
    size_t used = 0;
    // Has the shape of the codec's allocation hook; the arena itself travels in ctx, so no global
    // state is needed.
    static void *alloc(size_t n, void *ctx) {
        auto &a = *static_cast<BumpArena *>(ctx);
        // Rounds the next free offset up to a multiple of 16: with used at 20, (20 + 15) & ~15
        // gives 32, while 32 stays 32.
        const size_t at = (a.used + 15) & ~size_t(15);
        // When the block does not fit, used is left unchanged and the hook reports failure with a
        // null pointer.
        if (at + n > sizeof a.mem) return nullptr;
        a.used = at + n;
        return a.mem + at;
    }
};

void DecodeVexlBumpArena(benchmark::State &state) {
    const std::string &in = input(int(state.range(0)));
    const auto *buf = reinterpret_cast<const uint8_t *>(in.data());
    // Kept on the heap because of its size. make_unique also zeroes it, so its pages are touched
    // before timing starts.
    auto arena = std::make_unique<BumpArena>();
    vexl_fib_upd_msg_route r{};
    for (auto _ : state) {
        int rc = vexl_fib_upd_msg_route_decode_ext(&r, buf, in.size(), BumpArena::alloc, arena.get(),
                                                   VEXL_FLAG_NO_COPY);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(r.paths);
        // This single store stands in for the whole release step. The next decode hands out the
        // same memory again, so nothing reached through r may be kept past this point.
        arena->used = 0;
    }
    account(state, in.size());
}

// The same route as this system's encoders write it (fields in declaration order).
void DecodeVexlOwnEncoding(benchmark::State &state) {
    const std::string &in = input(int(state.range(0)));
    vexl_fib_upd_msg_route src{};
    // Decoded with flag 0 and freed below with flag 0; the two must agree.
    vexl_fib_upd_msg_route_decode_ext(&src, reinterpret_cast<const uint8_t *>(in.data()), in.size(),
                                      fib_upd_msg_decode_vexl_alloc, nullptr, 0);
    // A call with a null buffer only yields the encoded length, which sizes the vector; the second
    // call then writes the bytes.
    std::vector<uint8_t> own(vexl_fib_upd_msg_route_encode_ext(&src, nullptr, 0, nullptr, nullptr, 0));
    vexl_fib_upd_msg_route_encode_ext(&src, own.data(), own.size(), nullptr, nullptr, 0);
    // The source can go before the loop because own now holds a complete encoding by itself.
    vexl_fib_upd_msg_route_free_ext(&src, fib_upd_msg_decode_vexl_free, nullptr, 0);
    vexl_fib_upd_msg_route r{};
    for (auto _ : state) {
        int rc = vexl_fib_upd_msg_route_decode_ext(&r, own.data(), own.size(), fib_upd_msg_decode_vexl_alloc,
                                                   nullptr, VEXL_FLAG_NO_COPY);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(r.paths);
        vexl_fib_upd_msg_route_free_ext(&r, fib_upd_msg_decode_vexl_free, nullptr, VEXL_FLAG_NO_COPY);
    }
    // Uses the length of the re-encoded message, which is what this loop really read, not that of
    // the libprotobuf input.
    account(state, own.size());
}

void DecodeProtobufC(benchmark::State &state) {
    const std::string &in = input(int(state.range(0)));
    const auto *buf = reinterpret_cast<const uint8_t *>(in.data());
    for (auto _ : state) {
        // A null allocator selects protobuf-c's default, so the message tree comes from the heap
        // and is freed again in each pass.
        Wire__VexlFibUpdMsgRoute *r = wire__vexl_fib_upd_msg_route__unpack(nullptr, in.size(), buf);
        benchmark::DoNotOptimize(r);
        wire__vexl_fib_upd_msg_route__free_unpacked(r, nullptr);
    }
    account(state, in.size());
}

void DecodeLibprotobufArena(benchmark::State &state) {
    const std::string &in = input(int(state.range(0)));
    for (auto _ : state) {
        // Built and destroyed in every pass, so the arena's own set-up and its release of all
        // blocks are part of the measured time.
        google::protobuf::Arena arena;
        auto *r = google::protobuf::Arena::CreateMessage<wire::vexl_fib_upd_msg_route>(&arena);
        bool ok = r->ParseFromArray(in.data(), int(in.size()));
        benchmark::DoNotOptimize(ok);
    }
    account(state, in.size());
}

// libprotobuf at its best: one message object reused (cleared) for every parse.
void DecodeLibprotobufReused(benchmark::State &state) {
    const std::string &in = input(int(state.range(0)));
    wire::vexl_fib_upd_msg_route r;
    for (auto _ : state) {
        // Parsing clears the message first but keeps memory it already holds, so later passes can
        // largely do without the heap.
        bool ok = r.ParseFromArray(in.data(), int(in.size()));
        benchmark::DoNotOptimize(ok);
    }
    account(state, in.size());
}

// ---- encode ---------------------------------------------------------------------------------

void EncodeVexl(benchmark::State &state) {
    const std::string &in = input(int(state.range(0)));
    vexl_fib_upd_msg_route r{};
    vexl_fib_upd_msg_route_decode_ext(&r, reinterpret_cast<const uint8_t *>(in.data()), in.size(),
                                      fib_upd_msg_decode_vexl_alloc, nullptr, 0);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        size_t n = vexl_fib_upd_msg_route_encode_ext(&r, out.data(), out.size(), nullptr, nullptr, 0);
        benchmark::DoNotOptimize(n);
        // Makes the compiler treat the output buffer as observed, so the writes into it cannot be
        // dropped as dead stores.
        benchmark::ClobberMemory();
    }
    vexl_fib_upd_msg_route_free_ext(&r, fib_upd_msg_decode_vexl_free, nullptr, 0);
    account(state, in.size());
}

// Scatter-gather output (bytes by reference), as the stream builder sends a route.
void EncodeVexlScatterGather(benchmark::State &state) {
    const std::string &in = input(int(state.range(0)));
    vexl_fib_upd_msg_route r{};
    vexl_fib_upd_msg_route_decode_ext(&r, reinterpret_cast<const uint8_t *>(in.data()), in.size(),
                                      fib_upd_msg_decode_vexl_alloc, nullptr, 0);
    uint32_t entries = 0;
    // A sizing pass without output: it fills entries with the number of scatter-gather elements
    // this route needs.
    vexl_fib_upd_msg_route_encode_ext(&r, nullptr, 0, nullptr, &entries, VEXL_FLAG_NO_COPY);
    std::vector<vexl_iovec> iov(entries);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        // The encoder receives this count by pointer, so each pass gets a fresh copy and entries
        // keeps the full capacity.
        uint32_t n = entries;
        size_t len =
            vexl_fib_upd_msg_route_encode_ext(&r, out.data(), out.size(), iov.data(), &n, VEXL_FLAG_NO_COPY);
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    // Flag 0 belongs to the decode that filled r, not to the no-copy encodes in between.
    vexl_fib_upd_msg_route_free_ext(&r, fib_upd_msg_decode_vexl_free, nullptr, 0);
    account(state, in.size());
}

void EncodeProtobufC(benchmark::State &state) {
    const std::string &in = input(int(state.range(0)));
    Wire__VexlFibUpdMsgRoute *r = wire__vexl_fib_upd_msg_route__unpack(
        nullptr, in.size(), reinterpret_cast<const uint8_t *>(in.data()));
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        // pack takes no buffer length, so out must already be large enough; it is sized from the
        // bytes the message was unpacked from.
        size_t n = wire__vexl_fib_upd_msg_route__pack(r, out.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    wire__vexl_fib_upd_msg_route__free_unpacked(r, nullptr);
    account(state, in.size());
}

void EncodeLibprotobuf(benchmark::State &state) {
    const std::string &in = input(int(state.range(0)));
    wire::vexl_fib_upd_msg_route r;
    r.ParseFromString(in);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        // Receives the buffer length and returns false if the message would not fit.
        bool ok = r.SerializeToArray(out.data(), int(out.size()));
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    account(state, in.size());
}

}  // namespace

// The counts must agree with the cache slots in route_input, where every count other than 1 and 8
// shares the third slot. Adding 16 after 64 would hand the 64-path bytes to the 16-path run.
#define ROUTES ->Arg(1)->Arg(8)->Arg(64)
BENCHMARK(DecodeVexl) ROUTES;
BENCHMARK(DecodeVexlBumpArena) ROUTES;
BENCHMARK(DecodeVexlOwnEncoding) ROUTES;
BENCHMARK(DecodeProtobufC) ROUTES;
BENCHMARK(DecodeLibprotobufArena) ROUTES;
BENCHMARK(DecodeLibprotobufReused) ROUTES;
BENCHMARK(EncodeVexl) ROUTES;
BENCHMARK(EncodeVexlScatterGather) ROUTES;
BENCHMARK(EncodeProtobufC) ROUTES;
BENCHMARK(EncodeLibprotobuf) ROUTES;

BENCHMARK_MAIN();
