// The window allocator with its caller killed at any instruction of an allocation or a free: the
// next taker of the allocator's lock finds the heap and every free list sound, the block wholly
// handed out or wholly not, and allocates and frees on its own. A writer killed for real under the
// window lock leaves it to be recovered through the kernel's record of its death.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "killpoint_gtest.h"
#include "plat/pagebay.h"
#include "plat/testing_shm.h"

namespace {

class PagebayKill : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(window_.status(), 0u);
        void *start = nullptr;
        ASSERT_EQ(pagebay_open_win(window_.name().c_str(), &start, &id_), 0u);
        header_ = static_cast<uint64_t *>(start);
    }
    void TearDown() override { pagebay_close(id_, 0); }

    // Sound, with `used` blocks in use (or the report's fault).
    std::string heap_fault(uint64_t *used) const {
        plat::testing::ShmHeapReport rep;
        if (plat::testing::shm_heap_check(id_, &rep) != 0) {
            return "the heap or a free list is damaged";
        }
        if (rep.unlisted_blocks != 0 || rep.pool_unlisted != 0) {
            return "free blocks on no list after the lock came back";
        }
        *used = rep.used_blocks;
        return "";
    }

    uint64_t lock_recoveries() const {
        plat::testing::ShmWindowInfo info;
        return plat::testing::shm_window_info(id_, &info) ? info.lock_recoveries : 0;
    }

    plat::testing::ShmWindow window_{"kp_heap", std::size_t{4} << 20};
    uint32_t id_ = 0;
    uint64_t *header_ = nullptr;
};

std::atomic<int> g_monitor_calls{0};
std::atomic<uint64_t> g_monitor_dead{0};
void count_recovery(uint32_t, uint64_t dead, void *) {
    g_monitor_calls.fetch_add(1);
    g_monitor_dead.store(dead);
}

TEST_F(PagebayKill, EveryKillPointOfAnAllocationOrFreeLeavesTheHeapSound) {
    std::vector<void *> blocks;
    for (size_t size : {48, 200, 48, 1000, 64, 48, 4096, 100}) {
        blocks.push_back(pagebay_malloc(id_, size));
        ASSERT_NE(blocks.back(), nullptr);
    }
    // Gaps of several sizes: a free beside free neighbours merges them.
    pagebay_free(blocks[2]);
    pagebay_free(blocks[5]);
    // The caller's in-flight notes, words of the window (a pointer, and the 32-bit form).
    auto *notes = static_cast<uint64_t *>(pagebay_malloc(id_, 64));
    ASSERT_NE(notes, nullptr);
    void **pointer_note = reinterpret_cast<void **>(&notes[0]);
    auto *rel_note = reinterpret_cast<uint32_t *>(&notes[1]);
    struct Case {
        const char *name;
        size_t size;       // allocation of this size, or
        void *block;       // free of this block
        int note;          // 0 the plain call; else the noted one, in this form + 1
    };
    const int kPointer = PAGEBAY_NOTE_POINTER + 1;
    const int kRel32 = PAGEBAY_NOTE_REL32 + 1 + 1;  // with the caller's mark
    const Case cases[] = {
        {"allocation that reuses a free block", 48, nullptr, 0},
        {"allocation that splits a free block", 600, nullptr, 0},
        {"allocation from the end of the heap", 20000, nullptr, 0},
        {"free between used blocks", 0, blocks[7], 0},
        {"free beside free blocks", 0, blocks[1], 0},
        {"noted allocation from a free list", 48, nullptr, kPointer},
        {"noted allocation from the end of the heap", 2000, nullptr, kRel32},
        {"noted free", 0, blocks[3], kPointer},
        {"noted free, 32-bit note", 0, blocks[6], kRel32},
    };
    // What a note names (null: nothing).
    const auto named = [&](const Case &c) -> void * {
        if (c.note == kPointer) {
            return *pointer_note;
        }
        const auto units = static_cast<int64_t>(static_cast<int32_t>(*rel_note) >> 1);
        return *rel_note == 0 ? nullptr : reinterpret_cast<char *>(rel_note) + units * 4;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t how = c.note == kRel32 ? PAGEBAY_NOTE_REL32 | 1 : PAGEBAY_NOTE_POINTER;
        void *const note = c.note == kRel32 ? static_cast<void *>(rel_note) : static_cast<void *>(pointer_note);
        *pointer_note = nullptr;
        *rel_note = 0;
        if (c.note != 0 && c.block != nullptr) {
            // The block to free is named first, as its writer named it.
            if (c.note == kPointer) {
                *pointer_note = c.block;
            } else {
                const int64_t units = (static_cast<char *>(c.block) - reinterpret_cast<char *>(rel_note)) / 4;
                *rel_note = static_cast<uint32_t>(static_cast<int32_t>(units * 2 + 1));
            }
            ASSERT_EQ(named(c), c.block);
        }
        uint64_t before = 0;
        ASSERT_EQ(heap_fault(&before), "");
        const auto check = [&](bool finished) {
            killpoint::Found f;
            uint64_t used = 0;
            if (f.fault = heap_fault(&used); !f.fault.empty()) {
                return f;
            }
            f.applied = c.block == nullptr ? used == before + 1 : used + 1 == before;
            if (!f.applied && used != before) {
                f.fault = "blocks in use " + std::to_string(used) + " for " + std::to_string(before);
                return f;
            }
            if (c.note == 0) {
                // The plain calls hand the block over after the allocator's lock: a caller that
                // must not lose it uses the noted ones (the cases below).
                f.leaked = 0;
            } else if (c.block == nullptr) {
                f.leaked = f.applied && named(c) == nullptr ? 1 : 0;  // handed out, named by no one
                if (!f.applied && named(c) != nullptr) {
                    f.fault = "the note names a block not handed out";
                    return f;
                }
            } else {
                f.leaked = !f.applied && named(c) == nullptr ? 1 : 0;  // not free, named by no one
                if (f.applied && named(c) != nullptr) {
                    f.fault = "the note names a free block";
                    return f;
                }
            }
            if (finished && !f.applied) {
                f.fault = "the call returned but did not take effect";
                return f;
            }
            // The next caller.
            void *a = pagebay_malloc(id_, 48);
            void *b = pagebay_malloc(id_, 3000);
            if (a == nullptr || b == nullptr || pagebay_free(a) != 0 || pagebay_free(b) != 0) {
                f.fault = "the next caller's allocation or free failed";
                return f;
            }
            f.fault = heap_fault(&used);
            return f;
        };
        const killpoint::KillPointReport r = killpoint::kill_points(
            [&] {
                if (c.note == 0) {
                    c.block == nullptr ? (void)pagebay_malloc(id_, c.size) : (void)pagebay_free(c.block);
                } else {
                    c.block == nullptr ? (void)pagebay_malloc_noted(id_, c.size, note, how)
                                       : (void)pagebay_free_noted(c.block, note, how);
                }
            },
            check, killpoint::slow_build_factor());
        KILLPOINT_EXPECT_SOUND(r, std::string("allocator kill points: ") + c.name);
    }
}

// Random words of the heap (block headers, free-list and pool links, the blocks themselves; the
// control block with the locks spared) overwritten with block addresses, misaligned, wild and
// self addresses and huge counts: allocations, frees, pool calls and the heap walk end with a
// code, never a crash or a hang.
TEST_F(PagebayKill, RandomWordDamageOfTheHeapNeitherCrashesNorHangs) {
    pagebay_pool_t pool = 0;
    ASSERT_EQ(pagebay_pool_create_v2(id_, "kp_pool", 48, 16, &pool), 0u);
    std::vector<void *> blocks;
    std::vector<uintptr_t> addresses;
    for (size_t size : {48, 200, 48, 1000, 64, 48, 4096, 100, 24, 3000}) {
        blocks.push_back(pagebay_malloc(id_, size));
        ASSERT_NE(blocks.back(), nullptr);
        addresses.push_back(reinterpret_cast<uintptr_t>(blocks.back()));
    }
    std::vector<void *> items;
    for (int i = 0; i < 20; ++i) {
        items.push_back(pagebay_pool_malloc(id_, pool));
        ASSERT_NE(items.back(), nullptr);
        addresses.push_back(reinterpret_cast<uintptr_t>(items.back()));
    }
    for (size_t i = 0; i < blocks.size(); i += 2) {
        ASSERT_EQ(pagebay_free(blocks[i]), 0u);
    }
    for (size_t i = 0; i < items.size(); i += 3) {
        ASSERT_EQ(pagebay_pool_free(id_, pool, items[i]), 0u);
    }
    plat::testing::ShmWindowInfo info;
    ASSERT_TRUE(plat::testing::shm_window_info(id_, &info));
    // The heap from the window's start to past its last block.
    uintptr_t end = 0;
    for (uintptr_t a : addresses) {
        end = std::max(end, a + 4096);
    }
    const std::vector<killpoint::Block> heap = {{reinterpret_cast<void *>(info.base), end - info.base}};
    const int trials = 1000 / killpoint::slow_build_factor();
    const killpoint::DamageReport r = killpoint::damage(
        heap, addresses,
        [&] {
            plat::testing::ShmHeapReport rep;
            plat::testing::shm_heap_check(id_, &rep);
            for (size_t i = 1; i < blocks.size(); i += 2) {
                pagebay_free(blocks[i]);
            }
            for (size_t i = 1; i < items.size(); i += 3) {
                pagebay_pool_free(id_, pool, items[i]);
            }
            for (size_t size : {48, 300, 2000, 48, 64}) {
                if (void *p = pagebay_malloc(id_, size)) {
                    pagebay_free(p);
                }
                if (void *p = pagebay_pool_malloc(id_, pool)) {
                    pagebay_pool_free(id_, pool, p);
                }
            }
            plat::testing::shm_heap_check(id_, &rep);
        },
        trials, 3, 17);
    std::printf("allocator damage: %ld trials, %ld crashed, %ld hung\n", r.trials, r.crashed, r.hung);
    EXPECT_EQ(r.crashed + r.hung, 0) << r.first_fault;
}

// The window lock's own death detection at work, nothing marked for the taker-over: a writer
// linking a new block into a list under the window lock is SIGKILLed at a kill point (the kernel
// marks the locks it held), and the taker-over, then this process, get the lock back as a dead
// holder's: status 0, counted, the monitor told; the list and the heap sound.
TEST_F(PagebayKill, AWriterKilledForRealUnderTheWindowLockIsRecoveredByTheNextTaker) {
    ASSERT_EQ(pagebay_monitor_lock(id_, count_recovery, nullptr), 0u);
    // header_[0]: the writer's pid, noted under the lock; header_[1]: the list's first block.
    const auto list_length = [&] {
        long n = 0;
        for (auto *b = reinterpret_cast<uint64_t *>(header_[1]); b != nullptr && n < 1000;
             b = reinterpret_cast<uint64_t *>(b[0])) {
            ++n;
        }
        return n;
    };
    const auto op = [&] {
        pagebay_lock(id_);
        header_[0] = static_cast<uint64_t>(getpid());
        auto *block = static_cast<uint64_t *>(pagebay_malloc(id_, 32));
        block[0] = header_[1];
        std::atomic_ref<uint64_t>(header_[1]).store(reinterpret_cast<uint64_t>(block), std::memory_order_release);
        pagebay_unlock(id_);
    };
    long before = 0;
    const auto check = [&](bool) {
        killpoint::Found f;
        const uint64_t recovered = lock_recoveries();
        const int calls = g_monitor_calls.load();
        if (pagebay_lock(id_) != 0) {
            f.fault = "the window lock did not come back";
            return f;
        }
        const bool was_held = lock_recoveries() != recovered;
        uint64_t used = 0;
        const long n = list_length();
        f.applied = n == before + 1;
        if (g_monitor_calls.load() - calls != (was_held ? 1 : 0)) {
            f.fault = "the monitor was not told of the recovery exactly once";
        } else if (n != before && !f.applied) {
            f.fault = "the list holds " + std::to_string(n) + " blocks for " + std::to_string(before);
        } else if (f.fault = heap_fault(&used); f.fault.empty() && pagebay_unlock(id_) != 0) {
            f.fault = "the recovered lock could not be given back";
        } else if (f.fault.empty() && (pagebay_lock(id_) != 0 || lock_recoveries() != recovered + was_held ||
                                       pagebay_unlock(id_) != 0)) {
            f.fault = "the lock is not an ordinary lock again after the recovery";
        }
        return f;
    };
    // The kill points with the writer stopped (a stride of them), to count those under a lock;
    // then real kills at the first, the middle and the last of those.
    const long stride = 4 * killpoint::slow_build_factor();
    op();  // once here first: every run's writer then finds its calls bound and runs as long
    before = list_length();
    const killpoint::KillPointReport all = killpoint::kill_points(op, check, stride);
    KILLPOINT_EXPECT_SOUND(all, "window lock kill points (marked)");
    std::printf("window lock kill points under a lock: %ld\n", all.holding);
    ASSERT_GT(all.holding, 2);
    before = list_length();  // the marked run's writer ran its operation to the end
    for (const long at : {1L, all.holding / 2, all.holding - 1}) {
        SCOPED_TRACE("real kill at the writer's kill point " + std::to_string(at) + " of " +
                     std::to_string(all.holding) + " under a lock");
        header_[0] = 0;
        const killpoint::KillPointReport r = killpoint::kill_points(op, check, stride, {}, at);
        ASSERT_TRUE(r.killed) << r.holding << " kill points under a lock this time";
        EXPECT_EQ(r.broken, 0) << r.first_fault;
        // This process is the next taker of the real lock.
        const uint64_t recovered = lock_recoveries();
        const int calls = g_monitor_calls.load();
        ASSERT_EQ(pagebay_lock(id_), 0u);
        EXPECT_EQ(lock_recoveries(), recovered + 1) << "the dead writer's lock was not recovered";
        EXPECT_EQ(g_monitor_calls.load(), calls + 1);
        if (header_[0] != 0) {  // the writer had taken the lock and noted its pid
            EXPECT_EQ(g_monitor_dead.load(), header_[0]);
        }
        uint64_t used = 0;
        EXPECT_EQ(heap_fault(&used), "");
        EXPECT_EQ(pagebay_unlock(id_), 0u);
        before = list_length();
    }
}

TEST_F(PagebayKill, RandomKillsLeaveTheHeapSound) {
    const int rounds = 300 / killpoint::slow_build_factor();
    const killpoint::StressReport r = killpoint::random_kills(
        rounds,
        [&](killpoint::Churn &churn) {
            std::vector<void *> mine;
            for (uint32_t n = 1;; ++n) {
                churn.begin();
                if (mine.size() < 40 && (n * 2654435761u >> 9) % 3 != 0) {
                    if (void *p = pagebay_malloc(id_, 16 + (n * 40503u) % 3000); p != nullptr) {
                        mine.push_back(p);
                    }
                } else if (!mine.empty()) {
                    const size_t i = (n * 7919u) % mine.size();
                    pagebay_free(mine[i]);
                    mine[i] = mine.back();
                    mine.pop_back();
                }
                churn.end();
            }
        },
        [&](killpoint::Churn &, bool) -> std::string {
            uint64_t used = 0;
            std::string why = heap_fault(&used);
            void *a = pagebay_malloc(id_, 100);
            if (why.empty() && (a == nullptr || pagebay_free(a) != 0)) {
                why = "the next caller's allocation failed";
            }
            // What the dead churn held stays held: take the window over afresh.
            pagebay_soft_reset(id_);
            return why;
        },
        200, 13);
    std::printf("allocator random kills: %ld kills, %ld inside an operation, %ld operations, %ld broken\n", r.kills,
                r.in_op, r.ops, r.broken);
    EXPECT_EQ(r.broken, 0) << r.first_fault;
    EXPECT_GT(r.in_op, 0);
}

}  // namespace
