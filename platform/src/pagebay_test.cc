#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/pagebay.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"

namespace {

using plat::testing::ShmWindow;

// A window created for the test and attached to this process.
struct Attached {
    explicit Attached(const std::string &name, std::size_t size = std::size_t{16} << 20)
        : window(name, size) {
        EXPECT_EQ(window.status(), 0u);
        EXPECT_EQ(pagebay_open_win(name.c_str(), &start, &id), 0u);
    }
    ~Attached() {
        if (id != 0) {
            pagebay_close(id, 0);
        }
    }
    std::uint64_t *words() const { return static_cast<std::uint64_t *>(start); }
    ShmWindow window;
    void *start = nullptr;
    std::uint32_t id = 0;
};

// Runs `body` in a child process; returns its exit status (or 128 + signal).
template <class Body>
int in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string run_helper(const std::string &args) {
    std::string out;
    FILE *p = popen((std::string(PAGEBAY_HELPER) + " " + args).c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    out += "exit " + std::to_string(WEXITSTATUS(pclose(p)));
    return out;
}

class Pagebay : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
};

TEST_F(Pagebay, OpenByNameAndStatuses) {
    pagebay_open_rec rec{};
    std::strcpy(rec.name, "ifc-ipv4");
    rec.word_2048 = 2048;
    rec.word_528 = 528;
    // Known names have a fixed slot even before the window exists; others have no information.
    ASSERT_EQ(pagebay_platform_info(&rec, &rec.base, &rec.size), 0u);
    EXPECT_GE(rec.base, 0x7e9000000000u);
    std::uint64_t base = 0, size = 0;
    EXPECT_EQ(pagebay_platform_info("no-such", &base, &size), PAGEBAY_E_NO_INFO);
    EXPECT_EQ(pagebay_platform_info("seventeen-chars-x", &base, &size), PAGEBAY_E_INVAL);

    void *start = nullptr;
    std::uint32_t id = 0;
    EXPECT_EQ(pagebay_open_win(&rec, &start, &id), PAGEBAY_E_NO_WINDOW);

    Attached w("ifc-ipv4", 1 << 20);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(w.start), rec.base);
    ASSERT_EQ(pagebay_platform_info(&rec, &rec.base, &rec.size), 0u);
    EXPECT_EQ(rec.size, 1u << 20);
    EXPECT_EQ(plat::testing::shm_window_create("ifc-ipv4", 1 << 20), PAGEBAY_E_REFUSED);

    // A second attachment shares the mapping; the window stays until the last close.
    void *again = nullptr;
    std::uint32_t id2 = 0;
    ASSERT_EQ(pagebay_open(rec.name, rec.base, rec.size, 0, 112, &again, &id2), 0u);
    EXPECT_EQ(again, w.start);
    EXPECT_EQ(id2, w.id);
    EXPECT_EQ(pagebay_close(id2, 1), 0u);
    w.words()[0] = 42;  // still mapped

    // A header larger than the window's header area is refused.
    EXPECT_EQ(pagebay_open(rec.name, 0, 0, 0, 8192, &again, &id2), PAGEBAY_E_REFUSED);

    // Injected failures come back unchanged.
    plat::testing::fail_call("pagebay_open_win", 1, PAGEBAY_E_REFUSED);
    EXPECT_EQ(pagebay_open_win(&rec, &start, &id), PAGEBAY_E_REFUSED);
    plat::testing::fail_call("pagebay_platform_info", 1, 5);
    EXPECT_EQ(pagebay_platform_info(&rec, &base, &size), 5u);
    plat::testing::fail_call("pagebay_lock", 2, 7);
    EXPECT_EQ(pagebay_lock(w.id), 0u);
    EXPECT_EQ(pagebay_lock(w.id), 7u);
    EXPECT_EQ(pagebay_unlock(w.id), 0u);

    EXPECT_EQ(pagebay_lock(999), PAGEBAY_E_BAD_ID);
    EXPECT_EQ(pagebay_unlock(w.id), PAGEBAY_E_LOCK);  // not held
    EXPECT_EQ(pagebay_close(999, 0), PAGEBAY_E_BAD_ID);
}

TEST_F(Pagebay, PointersAreValidInEveryProcess) {
    Attached w("ptrs");
    struct Link {
        Link *next;
        char text[24];
    };
    auto *b = static_cast<Link *>(pagebay_malloc(w.id, sizeof(Link)));
    auto *a = static_cast<Link *>(pagebay_malloc(w.id, sizeof(Link)));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    *b = {nullptr, "second"};
    *a = {b, "first"};
    w.words()[0] = reinterpret_cast<std::uint64_t>(a);

    // A forked child sees the same chain at the same address and can extend it.
    EXPECT_EQ(in_child([&] {
                  auto *c = static_cast<Link *>(pagebay_malloc(w.id, sizeof(Link)));
                  if (c == nullptr) {
                      return 1;
                  }
                  *c = {nullptr, "third"};
                  b->next = c;
                  return std::strcmp(a->next->text, "second") == 0 ? 0 : 2;
              }),
              0);

    // An unrelated program maps the window by name at the same base and follows the chain.
    char expect[64];
    std::snprintf(expect, sizeof expect, "base %p\nfirst\nsecond\nthird\nexit 0", w.start);
    EXPECT_EQ(run_helper("follow ptrs"), expect);
}

TEST_F(Pagebay, LockExcludesAcrossProcessesAndRecursesPerThread) {
    Attached w("lock");
    constexpr int kRounds = 3000;
    std::vector<FILE *> helpers;
    for (int i = 0; i < 2; ++i) {
        helpers.push_back(
            popen((std::string(PAGEBAY_HELPER) + " count lock " + std::to_string(kRounds)).c_str(),
                  "r"));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(pagebay_lock(w.id), 0u);
                ASSERT_EQ(pagebay_lock(w.id), 0u);  // an interface lookup inside a locked walk
                const std::uint64_t v = w.words()[1];
                std::atomic_signal_fence(std::memory_order_seq_cst);
                w.words()[1] = v + 1;
                ASSERT_EQ(pagebay_unlock(w.id), 0u);
                ASSERT_EQ(pagebay_unlock(w.id), 0u);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (FILE *h : helpers) {
        EXPECT_EQ(WEXITSTATUS(pclose(h)), 0);
    }
    ASSERT_EQ(pagebay_lock(w.id), 0u);
    EXPECT_EQ(w.words()[1], 4u * kRounds);
    EXPECT_EQ(pagebay_unlock(w.id), 0u);
}

std::atomic<int> monitor_calls{0};
std::atomic<std::uint64_t> monitor_dead{0};

void monitor(std::uint32_t, std::uint64_t dead, void *) {
    monitor_calls.fetch_add(1);
    monitor_dead.store(dead);
}

TEST_F(Pagebay, KilledHolderIsRecoveredByTheNextLocker) {
    Attached w("robust");
    ASSERT_EQ(pagebay_monitor_lock(w.id, monitor, nullptr), 0u);
    monitor_calls = 0;
    constexpr int kLoops = 60;
    for (int i = 0; i < kLoops; ++i) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            // Dies holding the lock twice, half-way through an update.
            if (pagebay_lock(w.id) != 0 || pagebay_lock(w.id) != 0) {
                _exit(1);
            }
            w.words()[2] = static_cast<std::uint64_t>(getpid());
            if (write(ready[1], "x", 1) != 1) {
                _exit(1);
            }
            pause();
            _exit(0);
        }
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        close(ready[1]);
        // The recovered lock is an ordinary recursive lock again, held once by the recoverer.
        auto recover = [&] {
            EXPECT_EQ(pagebay_lock(w.id), 0u) << "loop " << i;
            EXPECT_EQ(pagebay_lock(w.id), 0u);
            EXPECT_EQ(pagebay_unlock(w.id), 0u);
            EXPECT_EQ(pagebay_unlock(w.id), 0u);
            EXPECT_EQ(pagebay_unlock(w.id), PAGEBAY_E_LOCK);
        };
        if (i % 2 == 0) {
            // The next locker is already waiting when the holder dies.
            std::thread waiter(recover);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            waiter.join();
        } else {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            recover();
        }
        EXPECT_EQ(monitor_dead.load(), static_cast<std::uint64_t>(pid));
        if (HasFailure()) {
            break;
        }
    }
    plat::testing::ShmWindowInfo info;
    ASSERT_TRUE(plat::testing::shm_window_info(w.id, &info));
    EXPECT_EQ(info.lock_recoveries, static_cast<std::uint64_t>(kLoops));
    EXPECT_EQ(monitor_calls.load(), kLoops);
}

TEST_F(Pagebay, AllocatorBlocksAndPools) {
    Attached w("alloc", 1 << 20);
    plat::testing::ShmWindowInfo info;
    ASSERT_TRUE(plat::testing::shm_window_info(w.id, &info));
    const auto lo = reinterpret_cast<std::uintptr_t>(w.start) + 4096;  // past the header
    const auto hi = reinterpret_cast<std::uintptr_t>(w.start) + info.size;

    void *a = pagebay_malloc(w.id, 100);
    void *b = pagebay_malloc(w.id, 100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_GE(reinterpret_cast<std::uintptr_t>(a), lo);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(b), hi);
    EXPECT_EQ(pagebay_free(a), 0u);
    EXPECT_EQ(pagebay_malloc(w.id, 110), a);  // same size class: reused
    EXPECT_EQ(pagebay_free(b), 0u);
    EXPECT_EQ(pagebay_free(b), PAGEBAY_E_CORRUPT);  // twice
    int local = 0;
    EXPECT_EQ(pagebay_free(&local), PAGEBAY_E_INVAL);
    EXPECT_EQ(pagebay_free(static_cast<char *>(a) + 8), PAGEBAY_E_INVAL);
    EXPECT_EQ(pagebay_free(static_cast<char *>(a) + 16), PAGEBAY_E_CORRUPT);
    EXPECT_EQ(pagebay_malloc(w.id, 2 << 20), nullptr);  // larger than the window
    EXPECT_EQ(pagebay_malloc(w.id, 0), nullptr);
    EXPECT_EQ(pagebay_malloc(77, 8), nullptr);

    pagebay_pool_t pool = 0, same = 0;
    ASSERT_EQ(pagebay_pool_create_v2(w.id, "nodes", 56, 32, &pool), 0u);
    EXPECT_EQ(pagebay_pool_create_v2(w.id, "nodes", 56, 32, &same), PAGEBAY_E_POOL_EXISTS);
    EXPECT_EQ(same, pool);
    EXPECT_EQ(pagebay_pool_get_id(w.id, "nodes", &same), 0u);
    EXPECT_EQ(same, pool);
    std::set<void *> blocks;
    for (int i = 0; i < 100; ++i) {  // crosses several chunks
        void *p = i % 2 ? pagebay_pool_malloc(w.id, pool) : nullptr;
        if (p == nullptr) {
            ASSERT_EQ(pagebay_pool_malloc(w.id, pool, &p, 0), 0u);
        }
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
        EXPECT_TRUE(blocks.insert(p).second);
    }
    // Every block goes back and comes out again: nothing is dropped or handed out twice.
    for (void *p : blocks) {
        EXPECT_EQ(pagebay_pool_free(w.id, pool, p), 0u);
    }
    std::set<void *> again;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        again.insert(pagebay_pool_malloc(w.id, pool));
    }
    EXPECT_EQ(again, blocks);
    void *none = &local;
    EXPECT_EQ(pagebay_pool_malloc(w.id, pool + 5, &none, 0), PAGEBAY_E_INVAL);
    EXPECT_EQ(none, nullptr);
    plat::testing::fail_call("pagebay_pool_create_v2", 1, PAGEBAY_E_POOL_EXISTS);
    EXPECT_EQ(pagebay_pool_create_v2(w.id, "other", 8, 8, &same), PAGEBAY_E_POOL_EXISTS);
    plat::testing::fail_call("pagebay_malloc");
    EXPECT_EQ(pagebay_malloc(w.id, 8), nullptr);

    // The window runs out cleanly.
    int got = 0;
    while (pagebay_malloc(w.id, 60000) != nullptr) {
        ++got;
    }
    EXPECT_GT(got, 5);
    EXPECT_LT(got, 20);

    // A soft reset starts the heap over; the header stays.
    w.words()[0] = 7;
    EXPECT_EQ(pagebay_soft_reset(w.id), 0u);
    EXPECT_EQ(w.words()[0], 7u);
    EXPECT_EQ(pagebay_pool_get_id(w.id, "nodes", &same), PAGEBAY_E_NO_WINDOW);
    EXPECT_NE(pagebay_malloc(w.id, 60000), nullptr);
}

TEST_F(Pagebay, TwoProcessesAllocateWhileTheWindowLockIsHeld) {
    Attached w("share");
    pagebay_pool_t pool = 0;
    ASSERT_EQ(pagebay_pool_create_v2(w.id, "p", 40, 64, &pool), 0u);
    // The parent holds the window lock throughout: the allocator has a lock of its own.
    ASSERT_EQ(pagebay_lock(w.id), 0u);
    constexpr int kBlocks = 3000;
    auto *slots = static_cast<std::uint64_t *>(pagebay_malloc(w.id, 2 * kBlocks * 8));
    ASSERT_NE(slots, nullptr);
    std::vector<pid_t> kids;
    for (int k = 0; k < 2; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < kBlocks; ++i) {
                const std::size_t size = 8 + (i * 37) % 300;
                void *p = i % 3 == 0 ? pagebay_pool_malloc(w.id, pool) : pagebay_malloc(w.id, size);
                if (p == nullptr) {
                    _exit(1);
                }
                std::memset(p, 'a' + k, i % 3 == 0 ? 40 : size);
                slots[k * kBlocks + i] = reinterpret_cast<std::uint64_t>(p);
                if (i % 5 == 4) {  // return some, so free lists are shared too
                    const auto old = reinterpret_cast<void *>(slots[k * kBlocks + i - 1]);
                    const bool pooled = (i - 1) % 3 == 0;
                    if ((pooled ? pagebay_pool_free(w.id, pool, old) : pagebay_free(old)) != 0) {
                        _exit(2);
                    }
                    slots[k * kBlocks + i - 1] = 0;
                }
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(pagebay_unlock(w.id), 0u);
    // Every live block still holds what its owner wrote: no block was handed out twice.
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < kBlocks; ++i) {
            const auto *p = reinterpret_cast<const char *>(slots[k * kBlocks + i]);
            if (p == nullptr) {
                continue;
            }
            const std::size_t size = i % 3 == 0 ? 40 : 8 + (i * 37) % 300;
            for (std::size_t j = 0; j < size; ++j) {
                ASSERT_EQ(p[j], 'a' + k) << "block " << i << " of process " << k;
            }
        }
    }
}

}  // namespace
