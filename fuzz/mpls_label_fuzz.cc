// Arbitrary packet bytes, head room, MPLS per-packet area words and feature data (any length,
// or none) through the label-stack operations: nothing read outside the packet's storage or
// past 23 entries, counts at most 23, and a stored stack reads back as the labels up to the
// first marker. Input: head room byte, 28 bytes of area words 4-10, feature-data length byte
// (above 64: none) and its bytes, 92 bytes of a label array to store, then the packet bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fib_mpls_fwd.h"
#include "plat/pak.h"
#include "plat/testing_pak.h"

namespace {

constexpr uint32_t kMax = FIB_MPLS_LABEL_STACK_MAX;

struct Input {
    const uint8_t *p;
    size_t left;
    // Up to `n` bytes; zeros past the end.
    void take(void *out, size_t n) {
        const size_t k = n < left ? n : left;
        std::memset(out, 0, n);
        std::memcpy(out, p, k);
        p += k;
        left -= k;
    }
};

void check_read(pak_wirepath_type *pak) {
    // Exactly 23 entries on the heap, so a write past them is caught.
    auto labels = std::make_unique<uint32_t[]>(kMax);
    uint32_t count = 0;
    if (fib_mpls_pak_get_label_stack(pak, labels.get(), &count) == 0) {
        if (count > kMax) {
            __builtin_trap();
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (labels[i] > FIB_MPLS_LABEL_MARKER_MIN) {
                __builtin_trap();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    uint8_t headroom = 0;
    in.take(&headroom, 1);
    uint32_t words[7];
    in.take(words, sizeof words);
    uint8_t fsv_len = 0;
    in.take(&fsv_len, 1);
    uint8_t fsv[64];
    in.take(fsv, fsv_len <= 64 ? fsv_len : 0);
    auto to_store = std::make_unique<uint32_t[]>(kMax);
    in.take(to_store.get(), kMax * sizeof(uint32_t));
    const std::vector<uint8_t> bytes(in.p, in.p + in.left);

    pak_wirepath_type *pak = plat::testing::pak_create(bytes, 13, headroom);
    if (pak == nullptr) {
        return 0;
    }
    void *area = nullptr;
    if (pak_wirepath_hssd_get_ptr(pak, *get_mpls_hssd_id(), &area) == 0 && area != nullptr) {
        std::memcpy(static_cast<uint32_t *>(area) + FIB_MPLS_PAK_AREA_FIRST_WORD, words, sizeof words);
    }
    if (fsv_len <= 64) {
        (void)pak_wirepath_fsv_set_data(pak, *get_mpls_fsv_id(), fsv, fsv_len);
    }
    check_read(pak);

    // Store the input's array; it reads back up to the first marker above 0x100000.
    uint32_t n = 0;
    if (fib_mpls_pak_set_label_stack(pak, to_store.get(), kMax, &n) == 0) {
        uint32_t expect = 0;
        while (expect < n && to_store[expect] <= FIB_MPLS_LABEL_MARKER_MIN) {
            ++expect;
        }
        auto back = std::make_unique<uint32_t[]>(kMax);
        uint32_t count = 0;
        if (n > kMax || fib_mpls_pak_get_label_stack(pak, back.get(), &count) != 0 || count != expect ||
            std::memcmp(back.get(), to_store.get(), count * sizeof(uint32_t)) != 0) {
            __builtin_trap();
        }
    }
    auto init = std::make_unique<uint32_t[]>(kMax);
    if (fib_mpls_pak_init_label_stack(pak, init.get(), kMax) == 0) {
        check_read(pak);
    }
    pak_wirepath_return_buffer(pak);
    return 0;
}
