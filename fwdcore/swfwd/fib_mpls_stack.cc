// The per-packet MPLS label stack: labels 1 to 7 in words 4 to 10 of the packet's MPLS
// per-packet area, labels 8 to 23 in one 64-byte block of MPLS feature data. The area and the
// feature data are the packet's; what a previous use of the packet left in them is outside
// input, so every read stops at 23 labels and at the storage's end.
#include <cstring>

#include "fib_mpls_fwd.h"
#include "plat/pak.h"
#include "plat/zerk.h"
#include "plat/zu_syslog.h"

namespace {

constexpr zerkno kBadArg = 22;

// Words 4 to 10 of the packet's MPLS per-packet area, or the packet library's error. A packet
// without the area (NULL with success) is refused rather than written through.
zerkno label_area(void *pak, uint32_t **words) {
    void *area = nullptr;
    const int rc =
        pak_wirepath_hssd_get_ptr(static_cast<pak_wirepath_type *>(pak), *get_mpls_hssd_id(), &area);
    if (rc != 0) {
        return static_cast<zerkno>(rc);
    }
    if (area == nullptr) {
        return kBadArg;
    }
    *words = static_cast<uint32_t *>(area) + FIB_MPLS_PAK_AREA_FIRST_WORD;
    return 0;
}

// Stores one feature-data block: `labels` (at most 16) and, when they do not fill it, the end
// marker behind them.
zerkno store_block(void *pak, const uint32_t *labels, uint32_t n) {
    uint32_t block[FIB_MPLS_PAK_FSV_LABELS];
    for (uint32_t &word : block) {
        word = FIB_MPLS_LABEL_STACK_NONE;
    }
    if (n > 0) {
        std::memcpy(block, labels, n * sizeof(uint32_t));
    }
    return static_cast<zerkno>(pak_wirepath_fsv_set_data(static_cast<pak_wirepath_type *>(pak),
                                                         *get_mpls_fsv_id(), block, sizeof block));
}

}  // namespace

static_assert(FIB_MPLS_PAK_AREA_LABELS + FIB_MPLS_PAK_FSV_LABELS == FIB_MPLS_LABEL_STACK_MAX);
static_assert(FIB_MPLS_PAK_FSV_LABELS * sizeof(uint32_t) == FIB_MPLS_PAK_FSV_BYTES);
static_assert(FIB_MPLS_PAK_FSV_BYTES <= PAK_FSV_MAX_BYTES);

extern "C" {

zerkno fib_mpls_pak_init_label_stack(void *pak, uint32_t *labels, uint32_t count) {
    if (pak == nullptr || labels == nullptr || count < FIB_MPLS_LABEL_STACK_MAX) {
        return kBadArg;
    }
    for (uint32_t i = 0; i < FIB_MPLS_LABEL_STACK_MAX; ++i) {
        labels[i] = FIB_MPLS_LABEL_STACK_NONE;
    }
    uint32_t *words = nullptr;
    if (const zerkno err = label_area(pak, &words); err != 0) {
        return err;
    }
    words[0] = FIB_MPLS_LABEL_STACK_NONE;
    return 0;
}

zerkno fib_mpls_pak_set_label_stack(void *pak, const uint32_t *labels, uint32_t count, uint32_t *written) {
    if (written != nullptr) {
        *written = 0;
    }
    if (pak == nullptr || labels == nullptr || count < FIB_MPLS_LABEL_STACK_MAX) {
        return kBadArg;
    }
    uint32_t *words = nullptr;
    if (const zerkno err = label_area(pak, &words); err != 0) {
        return err;
    }
    uint32_t n = 0;
    while (n < FIB_MPLS_LABEL_STACK_MAX && labels[n] != FIB_MPLS_LABEL_STACK_NONE) {
        ++n;
    }
    const uint32_t in_area = n < FIB_MPLS_PAK_AREA_LABELS ? n : FIB_MPLS_PAK_AREA_LABELS;
    std::memcpy(words, labels, in_area * sizeof(uint32_t));
    if (n < FIB_MPLS_PAK_AREA_LABELS) {
        words[n] = FIB_MPLS_LABEL_STACK_NONE;
    } else if (n == FIB_MPLS_PAK_AREA_LABELS) {
        // Seven labels fill the area and leave no room for the end marker: a reader goes on
        // into the feature data, so feature data left from a longer stack must be ended too.
        auto *p = static_cast<pak_wirepath_type *>(pak);
        if (pak_wirepath_fsv_data_is_set(p, *get_mpls_fsv_id()) == 0) {
            if (const zerkno err = store_block(pak, nullptr, 0); err != 0) {
                return err;
            }
        }
    } else if (const zerkno err =
                   store_block(pak, labels + FIB_MPLS_PAK_AREA_LABELS, n - FIB_MPLS_PAK_AREA_LABELS);
               err != 0) {
        return err;
    }
    if (written != nullptr) {
        *written = n;
    }
    return 0;
}

zerkno fib_mpls_pak_get_label_stack(void *pak, uint32_t *labels, uint32_t *count) {
    if (count != nullptr) {
        *count = 0;
    }
    if (labels == nullptr || count == nullptr) {
        return kBadArg;
    }
    uint32_t *words = nullptr;
    if (const zerkno err = label_area(pak, &words); err != 0) {
        zu_syslog(3, "MPLS HSSD get_ptr error: %s", zerk_strerror(err));
        return err;
    }
    uint32_t n = 0;
    while (n < FIB_MPLS_PAK_AREA_LABELS && words[n] <= FIB_MPLS_LABEL_MARKER_MIN) {
        labels[n] = words[n];
        ++n;
    }
    if (n < FIB_MPLS_PAK_AREA_LABELS) {
        *count = n;
        return 0;
    }
    void *data = nullptr;
    uint32_t len = 0;
    if (pak_wirepath_fsv_get_data(static_cast<pak_wirepath_type *>(pak), *get_mpls_fsv_id(), &data, &len) !=
        0) {
        *count = n;
        return 0;
    }
    if (len != FIB_MPLS_PAK_FSV_BYTES || data == nullptr) {
        zu_syslog(3, "MPLS FSV get_data error: bytes got %d, expected %d", static_cast<int>(len),
                  static_cast<int>(FIB_MPLS_PAK_FSV_BYTES));
        return kBadArg;
    }
    uint32_t block[FIB_MPLS_PAK_FSV_LABELS];
    std::memcpy(block, data, sizeof block);  // the slot's bytes need not be aligned
    for (uint32_t i = 0; i < FIB_MPLS_PAK_FSV_LABELS && block[i] <= FIB_MPLS_LABEL_MARKER_MIN; ++i) {
        labels[n++] = block[i];
    }
    *count = n;
    return 0;
}

}  // extern "C"
