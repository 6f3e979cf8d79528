// One request and its reply on the message channel, as every AIB server request makes it: the
// client's msg_send against a server thread in the same process that receives the request and
// replies. A 4-byte status reply (most requests) and a 16,392-byte reply (a notification fetch).
// The time is the whole round trip: two socket messages, two wake-ups, the channel's own work.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plat/msg.h"

namespace {

constexpr const char *kPath = "/dev/chan/bench.d/n0";

struct Channel {
    std::string root;
    int listener = -1;
    int conn = -1;
    std::thread server;

    explicit Channel(std::size_t reply_len) {
        signal(SIGPIPE, SIG_IGN);
        char dir[] = "/tmp/msg_channel_bench_XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::fprintf(stderr, "msg_channel_bench: no directory\n");
            std::exit(1);
        }
        root = dir;
        setenv("PLAT_ROOT", dir, 1);
        if (msg_chan_create(kPath, &listener) != 0) {
            std::fprintf(stderr, "msg_channel_bench: no channel\n");
            std::exit(1);
        }
        server = std::thread([this, reply_len] {
            int c = -1;
            if (msg_chan_accept(listener, &c, nullptr) != 0) {
                return;
            }
            std::vector<std::uint8_t> buf(70000);
            const std::vector<std::uint8_t> reply(reply_len, 0x5A);
            while (msg_receive(c, buf.data(), buf.size()) > 0) {
                msg_reply(c, reply.data(), reply.size());
            }
            close(c);
        });
        if (msg_chan_connect(kPath, 0, 0, &conn) != 0) {
            std::fprintf(stderr, "msg_channel_bench: no connection\n");
            std::exit(1);
        }
    }
    ~Channel() {
        msg_chan_disconnect(conn);
        server.join();
        msg_chan_destroy(listener, kPath);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void round_trip(benchmark::State &state, std::size_t request_len, std::size_t reply_len) {
    Channel ch(reply_len);
    std::vector<std::uint8_t> request(request_len, 0xA5);
    std::vector<std::uint8_t> reply(reply_len);
    for (auto _ : state) {
        if (msg_send(ch.conn, request.data(), request.size(), reply.data(), reply.size()) !=
            static_cast<int>(reply_len)) {
            state.SkipWithError("short reply");
            break;
        }
    }
}

void BM_RoundTripStatus(benchmark::State &state) { round_trip(state, 60, 4); }
void BM_RoundTripFetch(benchmark::State &state) { round_trip(state, 56, 16392); }

BENCHMARK(BM_RoundTripStatus)->UseRealTime();
BENCHMARK(BM_RoundTripFetch)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
