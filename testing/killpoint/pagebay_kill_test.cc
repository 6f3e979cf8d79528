// The window allocator with its caller killed at any instruction of an allocation or a free: the
// next taker of the allocator's lock finds the heap and every free list sound, the block wholly
// handed out or wholly not, and allocates and frees on its own.
#include <gtest/gtest.h>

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

    plat::testing::ShmWindow window_{"kp_heap", std::size_t{4} << 20};
    uint32_t id_ = 0;
};

TEST_F(PagebayKill, EveryKillPointOfAnAllocationOrFreeLeavesTheHeapSound) {
    std::vector<void *> blocks;
    for (size_t size : {48, 200, 48, 1000, 64, 48, 4096, 100}) {
        blocks.push_back(pagebay_malloc(id_, size));
        ASSERT_NE(blocks.back(), nullptr);
    }
    // Gaps of several sizes: a free beside free neighbours merges them.
    pagebay_free(blocks[2]);
    pagebay_free(blocks[5]);
    struct Case {
        const char *name;
        size_t size;   // allocation of this size, or
        void *block;   // free of this block
    };
    const Case cases[] = {
        {"allocation that reuses a free block", 48, nullptr},
        {"allocation that splits a free block", 600, nullptr},
        {"allocation from the end of the heap", 20000, nullptr},
        {"free between used blocks", 0, blocks[7]},
        {"free beside free blocks", 0, blocks[1]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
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
            // A handed-out block nobody got back is the one the allocator may lose: the call had
            // not returned it.
            f.leaked = c.block == nullptr && f.applied && !finished ? 1 : 0;
            f.in_allocator_call = !finished;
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
            [&] { c.block == nullptr ? (void)pagebay_malloc(id_, c.size) : (void)pagebay_free(c.block); }, check,
            killpoint::slow_build_factor());
        KILLPOINT_EXPECT_SOUND(r, std::string("allocator kill points: ") + c.name);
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
