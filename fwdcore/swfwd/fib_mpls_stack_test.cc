// The per-packet MPLS label stack: round trips of every storage shape (area only, area full,
// area and feature data, full stack), what is left in the packet's areas, stale feature data
// of a reused packet, marker values, refused sizes and broken feature data; the label key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fib_mpls_fwd.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"

namespace {

constexpr uint32_t kNone = FIB_MPLS_LABEL_STACK_NONE;
constexpr uint32_t kMax = FIB_MPLS_LABEL_STACK_MAX;

struct Pak {
    pak_wirepath_type *p = plat::testing::pak_create({0x45, 0, 0, 20}, 13);
    ~Pak() { pak_wirepath_return_buffer(p); }
    uint32_t *area() {
        void *a = nullptr;
        EXPECT_EQ(pak_wirepath_hssd_get_ptr(p, *get_mpls_hssd_id(), &a), 0);
        return static_cast<uint32_t *>(a);
    }
    // The feature-data block, empty when the packet has none.
    std::vector<uint32_t> fsv() {
        void *d = nullptr;
        uint32_t len = 0;
        if (pak_wirepath_fsv_get_data(p, *get_mpls_fsv_id(), &d, &len) != 0) {
            return {};
        }
        std::vector<uint32_t> words(len / 4);
        std::memcpy(words.data(), d, words.size() * 4);
        return words;
    }
};

// `n` labels 100, 101, ... in a 23-entry array, the rest kNone.
std::vector<uint32_t> stack_of(uint32_t n, uint32_t base = 100) {
    std::vector<uint32_t> labels(kMax, kNone);
    for (uint32_t i = 0; i < n; ++i) {
        labels[i] = base + i;
    }
    return labels;
}

std::vector<uint32_t> read_back(Pak &pak, uint32_t *count) {
    std::vector<uint32_t> out(kMax, 0xdead);
    EXPECT_EQ(fib_mpls_pak_get_label_stack(pak.p, out.data(), count), 0u);
    out.resize(*count);
    return out;
}

bool logged(const std::string &text) {
    for (const auto &line : plat::testing::syslog_lines()) {
        if (line.priority == 3 && line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class MplsLabelStack : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
};

TEST_F(MplsLabelStack, RoundTripsAndStorage) {
    for (const uint32_t n : {0u, 1u, 6u, 8u, 22u, 23u}) {
        SCOPED_TRACE(n);
        Pak pak;
        const std::vector<uint32_t> labels = stack_of(n);
        uint32_t written = 99;
        ASSERT_EQ(fib_mpls_pak_set_label_stack(pak.p, labels.data(), kMax, &written), 0u);
        EXPECT_EQ(written, n);

        // Labels 1 to 7 in words 4 to 10, ended there when fewer than 7; words 0 to 3 untouched.
        const uint32_t *area = pak.area();
        for (uint32_t w = 0; w < 4; ++w) {
            EXPECT_EQ(area[w], 0u);
        }
        for (uint32_t i = 0; i < 7 && i < n; ++i) {
            EXPECT_EQ(area[4 + i], 100 + i);
        }
        if (n < 7) {
            EXPECT_EQ(area[4 + n], kNone);
            EXPECT_TRUE(pak.fsv().empty());
        } else {
            const std::vector<uint32_t> block = pak.fsv();
            ASSERT_EQ(block.size(), 16u);
            for (uint32_t i = 7; i < n; ++i) {
                EXPECT_EQ(block[i - 7], 100 + i);
            }
            if (n < kMax) {
                EXPECT_EQ(block[n - 7], kNone);
            }
        }

        uint32_t count = 99;
        EXPECT_EQ(read_back(pak, &count), std::vector<uint32_t>(labels.begin(), labels.begin() + n));
        EXPECT_EQ(count, n);
    }
}

TEST_F(MplsLabelStack, SevenLabels) {
    // A fresh packet: the area is full, no end marker, and no feature data is made.
    Pak fresh;
    uint32_t count = 0;
    ASSERT_EQ(fib_mpls_pak_set_label_stack(fresh.p, stack_of(7).data(), kMax, &count), 0u);
    EXPECT_EQ(count, 7u);
    EXPECT_TRUE(fresh.fsv().empty());
    EXPECT_EQ(read_back(fresh, &count), std::vector<uint32_t>({100, 101, 102, 103, 104, 105, 106}));

    // A reused packet that carried ten labels must not read the old labels 8 to 10 back.
    Pak reused;
    ASSERT_EQ(fib_mpls_pak_set_label_stack(reused.p, stack_of(10, 500).data(), kMax, &count), 0u);
    ASSERT_EQ(fib_mpls_pak_set_label_stack(reused.p, stack_of(7).data(), kMax, &count), 0u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(read_back(reused, &count), std::vector<uint32_t>({100, 101, 102, 103, 104, 105, 106}));
    EXPECT_EQ(count, 7u);
}

TEST_F(MplsLabelStack, MarkerValues) {
    // The writer stops only at exactly 0x100001; the reader only above 0x100000.
    Pak pak;
    std::vector<uint32_t> labels(kMax, kNone);
    labels[0] = 16;
    labels[1] = 0x100000;
    labels[2] = 17;
    uint32_t count = 0;
    ASSERT_EQ(fib_mpls_pak_set_label_stack(pak.p, labels.data(), kMax, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(read_back(pak, &count), std::vector<uint32_t>({16, 0x100000, 17}));

    labels[1] = 0x100004;  // stored, but a reader ends the stack at it
    ASSERT_EQ(fib_mpls_pak_set_label_stack(pak.p, labels.data(), kMax, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(read_back(pak, &count), std::vector<uint32_t>({16}));

    // Set without a count pointer.
    EXPECT_EQ(fib_mpls_pak_set_label_stack(pak.p, stack_of(2).data(), kMax, nullptr), 0u);
    EXPECT_EQ(read_back(pak, &count), std::vector<uint32_t>({100, 101}));
}

TEST_F(MplsLabelStack, InitMarksEmpty) {
    Pak pak;
    uint32_t count = 0;
    ASSERT_EQ(fib_mpls_pak_set_label_stack(pak.p, stack_of(5).data(), kMax, &count), 0u);
    std::vector<uint32_t> labels(kMax + 2, 7);
    ASSERT_EQ(fib_mpls_pak_init_label_stack(pak.p, labels.data(), kMax + 2), 0u);
    for (uint32_t i = 0; i < kMax; ++i) {
        EXPECT_EQ(labels[i], kNone);
    }
    EXPECT_EQ(labels[kMax], 7u);  // only 23 entries are touched
    EXPECT_EQ(pak.area()[4], kNone);
    EXPECT_TRUE(read_back(pak, &count).empty());
}

TEST_F(MplsLabelStack, RefusedArguments) {
    Pak pak;
    std::vector<uint32_t> labels = stack_of(3);
    uint32_t count = 5;
    EXPECT_EQ(fib_mpls_pak_init_label_stack(pak.p, labels.data(), 22), 22u);
    EXPECT_EQ(fib_mpls_pak_init_label_stack(nullptr, labels.data(), kMax), 22u);
    EXPECT_EQ(fib_mpls_pak_init_label_stack(pak.p, nullptr, kMax), 22u);
    EXPECT_EQ(labels[0], 100u);
    EXPECT_EQ(fib_mpls_pak_set_label_stack(pak.p, labels.data(), 22, &count), 22u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(fib_mpls_pak_set_label_stack(nullptr, labels.data(), kMax, &count), 22u);
    EXPECT_EQ(fib_mpls_pak_set_label_stack(pak.p, nullptr, kMax, &count), 22u);
    EXPECT_EQ(pak.area()[4], 0u);  // nothing written
    EXPECT_EQ(fib_mpls_pak_get_label_stack(pak.p, nullptr, &count), 22u);
    EXPECT_EQ(fib_mpls_pak_get_label_stack(pak.p, labels.data(), nullptr), 22u);

    // A packet without its MPLS area is refused, not written through.
    plat::testing::pak_hssd_set_missing(*get_mpls_hssd_id(), true);
    EXPECT_EQ(fib_mpls_pak_init_label_stack(pak.p, labels.data(), kMax), 22u);
    EXPECT_EQ(fib_mpls_pak_set_label_stack(pak.p, labels.data(), kMax, &count), 22u);
    EXPECT_EQ(fib_mpls_pak_get_label_stack(pak.p, labels.data(), &count), 22u);
    plat::testing::pak_hssd_set_missing(*get_mpls_hssd_id(), false);
}

TEST_F(MplsLabelStack, PacketLibraryFailures) {
    Pak pak;
    std::vector<uint32_t> labels(kMax);
    uint32_t count = 5;
    // The area cannot be had: the library's status, logged by the reader.
    plat::testing::fail_call("pak_wirepath_hssd_get_ptr", 1, 12);
    EXPECT_EQ(fib_mpls_pak_get_label_stack(pak.p, labels.data(), &count), 12u);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(logged("MPLS HSSD get_ptr error: "));
    plat::testing::fail_call("pak_wirepath_hssd_get_ptr", 1, 12);
    EXPECT_EQ(fib_mpls_pak_init_label_stack(pak.p, labels.data(), kMax), 12u);

    // Storing the feature data fails: its status, nothing counted.
    plat::testing::fail_call("pak_wirepath_fsv_set_data", 1, 105);
    EXPECT_EQ(fib_mpls_pak_set_label_stack(pak.p, stack_of(9).data(), kMax, &count), 105u);
    EXPECT_EQ(count, 0u);

    // Reading it fails: the seven labels of the area.
    ASSERT_EQ(fib_mpls_pak_set_label_stack(pak.p, stack_of(9).data(), kMax, &count), 0u);
    plat::testing::fail_call("pak_wirepath_fsv_get_data", 1, 5);
    EXPECT_EQ(read_back(pak, &count).size(), 7u);
}

TEST_F(MplsLabelStack, FeatureDataOfAnotherLength) {
    Pak pak;
    uint32_t *area = pak.area();
    for (uint32_t i = 0; i < 7; ++i) {
        area[4 + i] = 30 + i;
    }
    const uint32_t short_block[8] = {40, 41, 42, 43, 44, 45, 46, 47};
    ASSERT_EQ(pak_wirepath_fsv_set_data(pak.p, *get_mpls_fsv_id(), short_block, sizeof short_block), 0);
    std::vector<uint32_t> labels(kMax, 0);
    uint32_t count = 9;
    EXPECT_EQ(fib_mpls_pak_get_label_stack(pak.p, labels.data(), &count), 22u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(labels[6], 36u);
    EXPECT_EQ(labels[7], 0u);
    EXPECT_TRUE(logged("MPLS FSV get_data error: bytes got 32, expected 64"));
}

TEST(MplsLabelKey, NetworkOrderWithEos) {
    struct Case {
        uint32_t label;
        int eos;
        uint8_t bytes[4];
    } cases[] = {
        {16, 1, {0x00, 0x01, 0x08, 0x00}},
        {16, 0, {0x00, 0x01, 0x00, 0x00}},
        {0xfffff, 1, {0xff, 0xff, 0xf8, 0x00}},
        {0x123456, 0, {0x23, 0x45, 0x60, 0x00}},  // only 20 bits of the label
    };
    for (const Case &c : cases) {
        const uint32_t key = fib_mpls_label_key(c.label, c.eos);
        EXPECT_EQ(std::memcmp(&key, c.bytes, 4), 0) << std::hex << c.label;
    }
    EXPECT_EQ(FIB_MPLS_LABEL_KEY_BITS, 21u);
}

}  // namespace
