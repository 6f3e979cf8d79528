// The library's heap hooks: the C heap behind a per-thread cache of freed blocks. Blocks cross
// threads, mix with plain malloc and free, and what a thread caches goes back when it exits.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "fib_upd_msg.h"

namespace {

void *take(size_t n) { return fib_upd_msg_decode_vexl_alloc(n, nullptr); }
void give(void *p) { fib_upd_msg_decode_vexl_free(p, nullptr); }

// Every size, around each class boundary and beyond the cached ones, gets a block of at least
// that size; a block freed and asked for again holds what is written into it.
TEST(FibUpdMsgHeap, BlocksHoldTheirSizeAcrossReuse) {
    std::vector<size_t> sizes = {0, 1, 8, 31, 32, 33, 100, 1000, 4096, 65535, 65536, 65537, 200000};
    for (size_t k = 5; k <= 17; k++)
        sizes.insert(sizes.end(), {(size_t(1) << k) - 1, size_t(1) << k, (size_t(1) << k) + 1});
    for (int round = 0; round < 3; round++) {
        std::vector<void *> blocks;
        for (size_t n : sizes) {
            void *p = take(n);
            ASSERT_NE(p, nullptr) << n;
            EXPECT_GE(malloc_usable_size(p), n);
            std::memset(p, 0x5a, n);
            blocks.push_back(p);
        }
        for (size_t i = 0; i < blocks.size(); i++) {
            const auto *b = static_cast<const uint8_t *>(blocks[i]);
            for (size_t j = 0; j < sizes[i]; j += 61) ASSERT_EQ(b[j], 0x5a) << sizes[i];
        }
        for (void *p : blocks) give(p);
    }
    give(nullptr);
}

// The hooks' blocks are plain heap blocks both ways.
TEST(FibUpdMsgHeap, MixesWithMallocAndFree) {
    for (size_t n : {size_t(5), size_t(48), size_t(777), size_t(5000)}) {
        void *m = std::malloc(n);
        std::memset(m, 1, n);
        give(m);
        void *h = take(n);
        std::memset(h, 2, n);
        std::free(h);
    }
}

// Blocks allocated on one thread and released on another (which then exits) stay sound, and a
// third thread's blocks come from a clean heap.
TEST(FibUpdMsgHeap, BlocksFreedOnAnotherThread) {
    constexpr int kBlocks = 2000;
    std::vector<void *> blocks(kBlocks);
    std::thread maker([&] {
        for (int i = 0; i < kBlocks; i++) {
            blocks[i] = take(size_t(16 + (i % 300) * 7));
            std::memset(blocks[i], i & 0xff, 16);
        }
    });
    maker.join();
    std::thread releaser([&] {
        for (int i = 0; i < kBlocks; i++) {
            ASSERT_EQ(static_cast<uint8_t *>(blocks[i])[15], i & 0xff);
            give(blocks[i]);
        }
        // Reused here, on the thread that holds them now.
        for (int i = 0; i < kBlocks; i++) blocks[i] = take(size_t(16 + (i % 300) * 7));
        for (int i = kBlocks - 1; i >= 0; i--) give(blocks[i]);
    });
    releaser.join();
    std::thread user([&] {
        for (int i = 0; i < kBlocks; i++) blocks[i] = take(64);
        for (void *p : blocks) give(p);
    });
    user.join();
}

// Threads that cache blocks and exit give them back: the heap in use does not grow with the
// number of such threads.
TEST(FibUpdMsgHeap, ThreadExitReturnsTheCache) {
    auto churn = [] {
        std::vector<void *> blocks;
        for (size_t n = 1; n <= 60000; n = n * 5 / 4 + 1) blocks.push_back(take(n));
        for (void *p : blocks) give(p);
    };
    std::thread(churn).join();
    const size_t before = mallinfo2().uordblks;
    for (int t = 0; t < 50; t++) std::thread(churn).join();
    const size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + (256u << 10)) << "before " << before << " after " << after;
}

}  // namespace
