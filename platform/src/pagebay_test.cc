#include "plat/pagebay.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plat/testing.h"
#include "plat/testing_shm.h"
#include "test_tmp.h"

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
    {
        const ShmWindow late("ifc-ipv4", 1 << 20);  // refused: it must not remove the window
        EXPECT_EQ(late.status(), PAGEBAY_E_REFUSED);
    }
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

// A prefix the system refuses as part of an object name ('/' inside, too long) is named as such,
// both where a window is created and where it is opened; nothing is created under it.
TEST_F(Pagebay, RefusedPrefixIsNamedAsSuch) {
    const char *saved = std::getenv("PLAT_SHM_PREFIX");
    const std::string keep = saved != nullptr ? saved : "";
    for (const std::string prefix : {std::string("/fwd/bad_"), "/" + std::string(300, 'p')}) {
        SCOPED_TRACE(prefix.substr(0, 12));
        ASSERT_EQ(setenv("PLAT_SHM_PREFIX", prefix.c_str(), 1), 0);
        EXPECT_EQ(plat::testing::shm_window_create("refused", 1 << 20), PAGEBAY_E_NAME);
        void *start = nullptr;
        std::uint32_t id = 0;
        EXPECT_EQ(pagebay_open("refused", 0, 0, 0, 0, &start, &id), PAGEBAY_E_NAME);
    }
    if (saved != nullptr) {
        setenv("PLAT_SHM_PREFIX", keep.c_str(), 1);
    } else {
        unsetenv("PLAT_SHM_PREFIX");
    }
    void *start = nullptr;
    std::uint32_t id = 0;
    EXPECT_EQ(pagebay_open("refused", 0, 0, 0, 0, &start, &id), PAGEBAY_E_NO_WINDOW);
}

// A huge-page directory that is not a hugetlbfs mount (or does not exist) leaves windows in
// shared memory on ordinary pages, exactly as large as asked, and puts nothing in the directory.
TEST_F(Pagebay, WindowsFallBackQuietlyWithoutAHugePageMount) {
    const std::string dir = fwd::testing::make_temp_dir("pagebay_huge_");
    ASSERT_NE(dir, "");
    for (const std::string &huge : {dir, dir + "/missing"}) {
        SCOPED_TRACE(huge);
        setenv("PLAT_HUGETLB_DIR", huge.c_str(), 1);
        {
            Attached w("hugefallback", 1 << 20);
            ASSERT_EQ(w.window.status(), 0u);
            std::uint64_t base = 0, size = 0;
            ASSERT_EQ(pagebay_platform_info("hugefallback", &base, &size), 0u);
            EXPECT_EQ(size, 1u << 20);
            w.words()[0] = 7;
            EXPECT_EQ(access(("/dev/shm" + plat::testing::shm_object_name("hugefallback")).c_str(), F_OK), 0);
            EXPECT_TRUE(std::filesystem::is_empty(dir));
        }
        EXPECT_NE(access(("/dev/shm" + plat::testing::shm_object_name("hugefallback")).c_str(), F_OK), 0);
    }
    unsetenv("PLAT_HUGETLB_DIR");
    EXPECT_EQ(rmdir(dir.c_str()), 0);  // nothing was left in it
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
            popen((std::string(PAGEBAY_HELPER) + " count lock " + std::to_string(kRounds)).c_str(), "r"));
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

// The noted forms: a block comes out zeroed and named by the note (pointer, or 32 bits relative to
// the note with the caller's mark) and goes back with the note cleared; a note the allocator
// cannot write leaves the heap and the note as they were.
TEST_F(Pagebay, NotedBlocksAreNamedFromTheAllocatorOn) {
    Attached w("noted", 1 << 20);
    auto *notes = static_cast<std::uint64_t *>(pagebay_malloc(w.id, 64));
    ASSERT_NE(notes, nullptr);
    void **pointer = reinterpret_cast<void **>(&notes[0]);
    auto *rel = reinterpret_cast<std::uint32_t *>(&notes[1]);
    const auto named = [&] {  // what the 32-bit note names
        const auto units = static_cast<std::int64_t>(static_cast<std::int32_t>(*rel) >> 1);
        return static_cast<void *>(reinterpret_cast<char *>(rel) + units * 4);
    };
    // A block with the old contents of a freed one comes out zeroed.
    void *dirty = pagebay_malloc(w.id, 200);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xa5, 200);
    ASSERT_EQ(pagebay_free(dirty), 0u);
    *pointer = reinterpret_cast<void *>(0x5a5a5a5a);
    void *a = pagebay_malloc_noted(w.id, 200, pointer, PAGEBAY_NOTE_POINTER);
    ASSERT_EQ(a, dirty);
    EXPECT_EQ(*pointer, a);
    EXPECT_EQ(std::count(static_cast<char *>(a), static_cast<char *>(a) + 200, 0), 200);
    for (std::uint32_t mark : {0u, 1u}) {
        void *b = pagebay_malloc_noted(w.id, 5000, rel, PAGEBAY_NOTE_REL32 | mark);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(*rel & 1, mark);
        EXPECT_EQ(named(), b);
        EXPECT_EQ(pagebay_free_noted(b, rel, PAGEBAY_NOTE_REL32 | mark), 0u);
        EXPECT_EQ(*rel, 0u);
    }
    EXPECT_EQ(pagebay_free_noted(a, pointer, PAGEBAY_NOTE_POINTER), 0u);
    EXPECT_EQ(*pointer, nullptr);

    plat::testing::ShmHeapReport before;
    ASSERT_EQ(plat::testing::shm_heap_check(w.id, &before), 0u);
    void *local = nullptr;
    struct Bad {
        const char *why;
        void *note;
        std::uint32_t how;
    };
    const Bad bad[] = {
        {"a note outside the window", &local, PAGEBAY_NOTE_POINTER},
        {"a misaligned pointer note", reinterpret_cast<char *>(pointer) + 4, PAGEBAY_NOTE_POINTER},
        {"a misaligned 32-bit note", reinterpret_cast<char *>(rel) + 2, PAGEBAY_NOTE_REL32},
        {"an unknown form", pointer, 4},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.why);
        *pointer = nullptr;
        EXPECT_EQ(pagebay_malloc_noted(w.id, 48, b.note, b.how), nullptr);
        EXPECT_EQ(*pointer, nullptr);
        void *blk = pagebay_malloc(w.id, 48);
        *pointer = blk;
        EXPECT_EQ(pagebay_free_noted(blk, b.note, b.how), PAGEBAY_E_INVAL);
        EXPECT_EQ(*pointer, blk);  // not freed, still named
        EXPECT_EQ(pagebay_free(blk), 0u);
    }
    // A block that is not one, or is freed twice: the note stays.
    void *c = pagebay_malloc_noted(w.id, 48, pointer, PAGEBAY_NOTE_POINTER);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pagebay_free_noted(static_cast<char *>(c) + 16, pointer, PAGEBAY_NOTE_POINTER), PAGEBAY_E_CORRUPT);
    EXPECT_EQ(*pointer, c);
    EXPECT_EQ(pagebay_free_noted(c, pointer, PAGEBAY_NOTE_POINTER), 0u);
    *pointer = c;
    EXPECT_EQ(pagebay_free_noted(c, pointer, PAGEBAY_NOTE_POINTER), PAGEBAY_E_CORRUPT);
    EXPECT_EQ(*pointer, c);
    plat::testing::ShmHeapReport after;
    ASSERT_EQ(plat::testing::shm_heap_check(w.id, &after), 0u);
    EXPECT_EQ(after.used_blocks, before.used_blocks);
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

// ---- Damaged free lists ----

// Window offset of a heap block's header, and its list link (the header's second word).
std::uint64_t header_offset(const Attached &w, void *block) {
    return reinterpret_cast<std::uintptr_t>(block) - 16 - reinterpret_cast<std::uintptr_t>(w.start);
}
std::uint64_t &heap_link(void *block) { return static_cast<std::uint64_t *>(block)[-1]; }
// A free pool block's link is its first word.
std::uint64_t pool_offset(const Attached &w, void *block) {
    return reinterpret_cast<std::uintptr_t>(block) - reinterpret_cast<std::uintptr_t>(w.start);
}
std::uint64_t &pool_link(void *block) { return static_cast<std::uint64_t *>(block)[0]; }

// Free lists live in the window, where another process may have damaged them. A walk over a
// damaged list ends with an error, and no allocation hands a block out twice or loops: the list
// is rebuilt from the heap.
TEST_F(Pagebay, DamagedFreeListsEndWithAnErrorAndAreRebuilt) {
    alarm(60);  // a walk that goes round ends the program instead of the test run
    struct Damage {
        const char *name;
        int from, to;  // blocks 0, 1, 2 were freed in that order: the list is 2, 1, 0
    };
    const Damage damages[] = {
        {"link to itself", 1, 1}, {"two-node cycle", 0, 1}, {"link back to the head", 0, 2}};
    for (bool pooled : {false, true}) {
        for (const Damage &d : damages) {
            const std::string what = std::string(pooled ? "pool: " : "heap: ") + d.name;
            Attached w(std::string(pooled ? "dmgp" : "dmgh") + std::to_string(&d - damages));
            pagebay_pool_t pool = 0;
            ASSERT_EQ(pagebay_pool_create_v2(w.id, "p", 40, 3, &pool), 0u);
            void *b[3];
            for (void *&p : b) {
                p = pooled ? pagebay_pool_malloc(w.id, pool) : pagebay_malloc(w.id, 100);
                ASSERT_NE(p, nullptr);
            }
            for (void *p : b) {
                ASSERT_EQ(pooled ? pagebay_pool_free(w.id, pool, p) : pagebay_free(p), 0u);
            }
            if (pooled) {
                pool_link(b[d.from]) = pool_offset(w, b[d.to]);
            } else {
                heap_link(b[d.from]) = header_offset(w, b[d.to]);
            }
            plat::testing::ShmHeapReport r;
            EXPECT_EQ(plat::testing::shm_heap_check(w.id, &r), PAGEBAY_E_CORRUPT) << what;

            // Six blocks, all different: the damaged list is rebuilt, not followed.
            std::set<void *> got;
            for (int i = 0; i < 6; ++i) {
                void *p = pooled ? pagebay_pool_malloc(w.id, pool) : pagebay_malloc(w.id, 100);
                ASSERT_NE(p, nullptr) << what;
                EXPECT_TRUE(got.insert(p).second) << what << ": handed out twice";
            }
            EXPECT_EQ(plat::testing::shm_heap_check(w.id, &r), 0u) << what;
            EXPECT_EQ(r.repairs, 1u) << what;
            EXPECT_EQ(r.unlisted_blocks + r.pool_unlisted, 0u) << what;
            if (pooled) {  // and a pool block freed twice is refused
                void *p = *got.begin();
                EXPECT_EQ(pagebay_pool_free(w.id, pool, p), 0u);
                EXPECT_EQ(pagebay_pool_free(w.id, pool, p), PAGEBAY_E_CORRUPT);
            }
        }
    }
    alarm(0);
}

// ---- Writers killed at any instruction ----

// Runs `ops` in a child that this process single-steps, calling `check` after every instruction
// (the state a kill at that instruction would leave). The number of steps, or -1 when this
// machine refuses tracing, or -2 when `check` failed.
long single_step(const std::function<void()> &ops, const std::function<bool()> &check) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(90);
        }
        raise(SIGSTOP);
        ops();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status)) {
        return -1;
    }
    long steps = 0;
    int signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, reinterpret_cast<void *>(long{signal})) != 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? steps : -2;
        }
        signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        ++steps;
        if (!check()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -2;
        }
    }
}

// Every allocator step, stopped after each instruction: the heap walks cleanly and the lists are
// sound at every point, and at most the one block in flight is on no list.
TEST_F(Pagebay, AllocatorIsSoundAfterEveryInstruction) {
    Attached w("steps", 1 << 20);
    constexpr std::uint32_t kPerChunk = 4;
    plat::testing::ShmHeapReport r;
    std::uint64_t worst_unlisted = 0, worst_pool_unlisted = 0;
    std::string fault;
    auto check = [&] {
        const std::uint32_t st = plat::testing::shm_heap_check(w.id, &r, false);
        worst_unlisted = std::max(worst_unlisted, r.unlisted_blocks);
        worst_pool_unlisted = std::max(worst_pool_unlisted, r.pool_unlisted);
        if (st != 0 || r.unlisted_blocks > 1 || r.pool_unlisted > kPerChunk) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%#x", st);
            fault = std::string("status ") + hex + ", unlisted " + std::to_string(r.unlisted_blocks) +
                    ", pool unlisted " + std::to_string(r.pool_unlisted);
            return false;
        }
        return true;
    };
    const long steps = single_step(
        [&] {
            void *a = pagebay_malloc(w.id, 100);   // the heap grows
            void *b = pagebay_malloc(w.id, 9000);  // by a large block
            pagebay_free(a);                       // a push
            a = pagebay_malloc(w.id, 100);         // a pop
            pagebay_free(b);
            pagebay_pool_t pool = 0;  // a pool is made and named
            pagebay_pool_create_v2(w.id, "stepped", 40, kPerChunk, &pool);
            void *p[kPerChunk + 1];
            for (void *&x : p) {  // two chunks are carved
                x = pagebay_pool_malloc(w.id, pool);
            }
            pagebay_pool_free(w.id, pool, p[1]);
            pagebay_pool_free(w.id, pool, p[4]);
            p[1] = pagebay_pool_malloc(w.id, pool);
        },
        check);
    if (steps == -1) {
        GTEST_SKIP() << "tracing is refused here";
    }
    ASSERT_GT(steps, 0) << "at an instruction: " << fault;
    ASSERT_EQ(plat::testing::shm_heap_check(w.id, &r), 0u);
    EXPECT_EQ(r.unlisted_blocks + r.pool_unlisted, 0u);
    EXPECT_EQ(r.used_blocks, 3u);  // the 100-byte block and two chunks
    EXPECT_EQ(r.pool_blocks - r.pool_listed, 4u);
    std::printf(
        "single-stepped %ld instructions; at most %llu heap block(s) and %llu pool "
        "block(s) on no list at any of them\n",
        steps, static_cast<unsigned long long>(worst_unlisted),
        static_cast<unsigned long long>(worst_pool_unlisted));
}

// Writers killed at random instants of an allocate/free churn, several hundred times
// (PAGEBAY_KILLS sets how many): after each, the next locker finds a sound heap with nothing on
// no list; at the end, once the blocks the children recorded are freed, no more is lost than the
// one block per kill that a child had taken (or was giving back) but not recorded.
TEST_F(Pagebay, AllocatorSurvivesWritersKilledAtRandomInstants) {
    const char *env = std::getenv("PAGEBAY_KILLS");
    const int kills = env != nullptr ? std::atoi(env) : 300;
    Attached w("killed", std::size_t{8} << 20);
    constexpr int kLive = 256;
    constexpr std::size_t kSizes[] = {20000, 5000, 700, 100, 24};
    constexpr std::uint32_t kPools = 4, kPoolBlock = 40;
    // The children's live blocks, recorded in the window header after each allocation and
    // cleared before each free. Pool blocks: bit 0 set, the pool's number in bits 1 and 2.
    std::uint64_t *live = w.words() + 8;
    auto record = [&](int slot, std::uint64_t value) {
        std::atomic_ref<std::uint64_t>(live[slot]).store(value, std::memory_order_release);
    };
    auto pool_handle = [&](std::uint32_t n, pagebay_pool_t *pool) {
        const std::string name = "churn" + std::to_string(n);
        const std::uint32_t st = pagebay_pool_create_v2(w.id, name.c_str(), kPoolBlock, 16, pool);
        return st == 0 || st == PAGEBAY_E_POOL_EXISTS;
    };
    auto give_back = [&](std::uint64_t v) {
        if ((v & 1) == 0) {
            return pagebay_free(reinterpret_cast<void *>(v));
        }
        pagebay_pool_t pool = 0;
        return pool_handle((v >> 1) & 3, &pool)
                   ? pagebay_pool_free(w.id, pool, reinterpret_cast<void *>(v & ~std::uint64_t{7}))
                   : PAGEBAY_E_INVAL;
    };
    std::mt19937 rng(99);
    plat::testing::ShmHeapReport r;
    for (int k = 0; k < kills; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::mt19937 mine(static_cast<unsigned>(k));
            for (;; std::atomic_ref<std::uint64_t>(w.words()[1]).fetch_add(1)) {
                const int slot = static_cast<int>(mine() % kLive);
                if (const std::uint64_t v = live[slot]; v != 0) {
                    record(slot, 0);
                    if (give_back(v) != 0) {
                        _exit(3);
                    }
                    continue;
                }
                std::uint64_t v = 0;
                if (mine() % 3 == 0) {
                    const std::uint32_t n = mine() % kPools;
                    pagebay_pool_t pool = 0;
                    void *p = pool_handle(n, &pool) ? pagebay_pool_malloc(w.id, pool) : nullptr;
                    v = p != nullptr ? reinterpret_cast<std::uint64_t>(p) | 1 | n << 1 : 0;
                } else {
                    const std::size_t size = kSizes[mine() % std::size(kSizes)];
                    if (void *p = pagebay_malloc(w.id, size)) {
                        record(slot, reinterpret_cast<std::uint64_t>(p));
                        std::memset(p, slot, size);
                    }
                }
                if (v != 0) {
                    record(slot, v);
                }
            }
        }
        // Once the child churns (a sanitizer's fork can take a while), at a random instant.
        const std::uint64_t before = std::atomic_ref<std::uint64_t>(w.words()[1]).load();
        for (int wait = 0; wait < 100000 && std::atomic_ref<std::uint64_t>(w.words()[1]).load() == before;
             ++wait) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "kill " << k << ": the child failed on its own";
        ASSERT_EQ(plat::testing::shm_heap_check(w.id, &r), 0u) << "after kill " << k;
        ASSERT_EQ(r.unlisted_blocks + r.pool_unlisted, 0u) << "after kill " << k;
    }
    const std::uint64_t recoveries = r.recoveries;

    // Everything recorded goes back; what stays in use is what the children lost in flight.
    for (int slot = 0; slot < kLive; ++slot) {
        if (live[slot] != 0) {
            ASSERT_EQ(give_back(live[slot]), 0u) << "slot " << slot;
            live[slot] = 0;
        }
    }
    ASSERT_EQ(plat::testing::shm_heap_check(w.id, &r), 0u);
    const std::uint64_t lost_heap = r.used_blocks - r.chunk_blocks;
    const std::uint64_t lost_pool = r.pool_blocks - r.pool_listed;
    EXPECT_LE(lost_heap + lost_pool, static_cast<std::uint64_t>(kills));
    const std::uint64_t lost_bytes = r.used_bytes - r.chunk_bytes;

    // The parent takes every byte it can, largest blocks first: the whole heap but for what is
    // in use (chunks and the lost blocks) and a tail smaller than the smallest block.
    plat::testing::ShmWindowInfo info;
    ASSERT_TRUE(plat::testing::shm_window_info(w.id, &info));
    std::vector<std::pair<std::uintptr_t, std::size_t>> taken;
    std::uint64_t taken_bytes = 0;
    for (std::size_t size : kSizes) {
        while (void *p = pagebay_malloc(w.id, size)) {
            taken.emplace_back(reinterpret_cast<std::uintptr_t>(p), size);
            taken_bytes += size <= 4096 ? 16 + (size + 15) / 16 * 16 : 16 + std::bit_ceil(size);
        }
    }
    const std::uint64_t capacity = info.size - 4096;
    EXPECT_GE(taken_bytes + r.used_bytes, capacity - 48);
    std::sort(taken.begin(), taken.end());
    for (std::size_t i = 1; i < taken.size(); ++i) {
        ASSERT_LE(taken[i - 1].first + taken[i - 1].second, taken[i].first) << "overlap";
    }
    for (const auto &t : taken) {
        ASSERT_EQ(pagebay_free(reinterpret_cast<void *>(t.first)), 0u);
    }
    plat::testing::ShmHeapReport end;
    ASSERT_EQ(plat::testing::shm_heap_check(w.id, &end), 0u);
    EXPECT_EQ(end.used_blocks, r.used_blocks);
    EXPECT_EQ(end.unlisted_blocks, 0u);
    std::printf(
        "%d kills, %llu inside the allocator (lock recovered, lists rebuilt); lost in "
        "flight: %llu heap blocks (%llu bytes) and %llu pool blocks, %.2f per kill; the "
        "parent then took %llu of the %llu heap bytes\n",
        kills, static_cast<unsigned long long>(recoveries), static_cast<unsigned long long>(lost_heap),
        static_cast<unsigned long long>(lost_bytes), static_cast<unsigned long long>(lost_pool),
        kills != 0 ? double(lost_heap + lost_pool) / kills : 0.0,
        static_cast<unsigned long long>(taken_bytes), static_cast<unsigned long long>(capacity));
}

}  // namespace
