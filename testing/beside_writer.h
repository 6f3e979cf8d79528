// Readers in other processes beside one writer: the shape of every test of a structure that
// processes read without a lock while its writer changes it.
//
//   auto *sync = ...;  // a ReaderSync in memory mapped MAP_SHARED before the call
//   readers_beside_writer(sync, 2, [&](std::mt19937 &rng) { /* one round of reads, counted */ },
//                         [&] { /* the writer's changes, bounded in count and time */ });
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace fwd::testing {

// What the writer and its readers share (in memory that the forks share).
struct ReaderSync {
    std::atomic<std::uint32_t> ready;
    std::atomic<std::uint32_t> stop;
};

// Forks `readers` processes that call `read` (a generator seeded per reader) round after round
// until the writer is done, runs `write` in this process once they all read, then stops and
// collects them: a reader that crashed, or still ran two minutes on, fails the test. What the
// readers found goes through the caller's shared counters.
inline void readers_beside_writer(ReaderSync *sync, int readers, const std::function<void(std::mt19937 &)> &read,
                                  const std::function<void()> &write) {
    std::vector<pid_t> pids;
    for (int i = 0; i < readers; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(120);
            std::mt19937 rng(100 + static_cast<unsigned>(i));
            sync->ready.fetch_add(1);
            while (sync->stop.load() == 0) {
                read(rng);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    while (sync->ready.load() < static_cast<std::uint32_t>(readers)) {
        usleep(100);
    }
    write();
    sync->stop.store(1);
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader ended with status " << status;
    }
}

}  // namespace fwd::testing
