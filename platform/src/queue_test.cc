// Limited ordered queues: order kept, a full queue takes nothing, unqueue anywhere, and a
// walker standing on an unqueued entry goes on into the queue.
#include "plat/queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "plat/ipv4_hdr.h"
#include "plat/pak.h"
#include "plat/testing.h"

namespace {

struct Entry {
    plat_queue_link_st link;
    int value;
};

std::vector<int> walk(const plat_queue_st &q) {
    std::vector<int> out;
    for (void *e = queue_first(&q); e != nullptr; e = queue_next(e)) {
        out.push_back(static_cast<Entry *>(e)->value);
    }
    return out;
}

TEST(Queue, OrderLimitAndUnqueue) {
    plat_queue_st q;
    queue_init(&q, 3);
    Entry e[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(queue_append(&q, &e[i]), 0);
    }
    EXPECT_NE(queue_full(&q), 0);
    EXPECT_EQ(queue_append(&q, &e[3]), ENOSPC);
    EXPECT_EQ(walk(q), (std::vector<int>{1, 2, 3})) << "a full queue keeps nothing of the refused entry";
    EXPECT_EQ(queue_count(&q), 3u);

    // Unqueue in the middle: a walker standing on it still reaches the rest.
    ASSERT_EQ(queue_unqueue(&q, &e[1]), 0);
    EXPECT_EQ(static_cast<Entry *>(queue_next(&e[1]))->value, 3);
    EXPECT_EQ(queue_unqueue(&q, &e[1]), ENOENT);
    EXPECT_EQ(walk(q), (std::vector<int>{1, 3}));
    // The tail moves back: an append after unqueueing the tail lands at the end.
    ASSERT_EQ(queue_unqueue(&q, &e[2]), 0);
    ASSERT_EQ(queue_append(&q, &e[3]), 0);
    ASSERT_EQ(queue_unqueue(&q, &e[0]), 0);
    ASSERT_EQ(queue_append(&q, &e[0]), 0);
    EXPECT_EQ(walk(q), (std::vector<int>{4, 1}));

    plat::testing::fail_call("queue_append", 1, 12);
    EXPECT_EQ(queue_append(&q, &e[1]), 12);
    EXPECT_EQ(walk(q), (std::vector<int>{4, 1}));
    EXPECT_EQ(queue_append(nullptr, &e[1]), EINVAL);
    EXPECT_EQ(queue_unqueue(&q, nullptr), EINVAL);
}

TEST(Ipv4Header, FieldsAndChecksum) {
    uint8_t h[24];
    const uint8_t opt[] = {1, 1};
    ASSERT_EQ(
        ipv4_construct_header(h, 24, 17, 0xb8, 1500, 0x1234, 0x4000, 255, 0x0100000a, 0x0200000a, opt, 2), 0);
    const uint8_t want[] = {0x46, 0xb8, 0x05, 0xdc, 0x12, 0x34, 0x40, 0x00, 255, 17};
    EXPECT_EQ(std::vector<uint8_t>(h, h + 10), std::vector<uint8_t>(want, want + 10));
    EXPECT_EQ(std::vector<uint8_t>(h + 12, h + 24),
              (std::vector<uint8_t>{10, 0, 0, 1, 10, 0, 0, 2, 1, 1, 0, 0}));
    EXPECT_EQ(ipv4_checksum(h, 24), 0) << "the stored checksum makes the header sum to 0";
    for (uint32_t bad_len : {16u, 22u, 64u}) {
        EXPECT_EQ(ipv4_construct_header(h, bad_len, 17, 0, 0, 0, 0, 64, 0, 0, nullptr, 0), EINVAL);
    }
    EXPECT_EQ(ipv4_construct_header(h, 20, 17, 0, 0, 0, 0, 64, 0, 0, opt, 2), EINVAL) << "options do not fit";
    EXPECT_EQ(ipv4_construct_header(nullptr, 20, 17, 0, 0, 0, 0, 64, 0, 0, nullptr, 0), EINVAL);
}

}  // namespace
