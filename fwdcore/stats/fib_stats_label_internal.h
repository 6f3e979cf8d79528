// What the label counters compute from data alone: the trie key of a local label and the
// platform area of a label info by its kind.
#pragma once

#include <array>
#include <cstdint>

#include "fib_mpls_li.h"
#include "fib_stats_label.h"

namespace fib::stats {

// label << 12 (+ 0x800 with the end-of-stack bit), big-endian; the first 21 bits are the key.
// Only for a label of at most 20 bits (FIB_STATS_LABEL_MAX): a wider one would alias another.
constexpr bool label_has_key(uint32_t label) { return label <= FIB_STATS_LABEL_MAX; }
constexpr std::array<uint8_t, 4> label_key(uint32_t label, bool eos) {
    const uint32_t v = (label << 12) | (eos ? FIB_STATS_LABEL_KEY_EOS : 0u);
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Offset of a label info's platform area by its fib_mpls_li_type (five bits): each group of
// kinds has its own area behind its own record; every other kind uses the common area.
constexpr std::array<uint8_t, 32> kLiPlatformArea = [] {
    std::array<uint8_t, 32> t{};
    for (auto &v : t) {
        v = FIB_MPLS_LI_SIZE_DEFAULT;  // common area
    }
    t[FIB_MPLS_LI_TYPE_TE_HEAD] = t[FIB_MPLS_LI_TYPE_TE_LL] = FIB_MPLS_LI_SIZE_TE;
    t[FIB_MPLS_LI_TYPE_VC] = FIB_MPLS_LI_SIZE_VC;
    t[FIB_MPLS_LI_TYPE_MTE_HEAD] = t[FIB_MPLS_LI_TYPE_MTE_MP] = t[FIB_MPLS_LI_TYPE_MTE_LL] =
        t[FIB_MPLS_LI_TYPE_LSM_ID] = FIB_MPLS_LI_SIZE_MTE;
    t[FIB_MPLS_LI_TYPE_SUBSCRIBER] = t[FIB_MPLS_LI_TYPE_PWHE_IMP] = t[FIB_MPLS_LI_TYPE_PWHE_DISP] =
        t[FIB_MPLS_LI_TYPE_PQ] = FIB_MPLS_LI_SIZE_SUBSCRIBER;
    t[FIB_MPLS_LI_TYPE_STACK] = FIB_MPLS_LI_SIZE_STACK;
    return t;
}();

constexpr uint32_t li_platform_area_offset(uint32_t kind) { return kLiPlatformArea[kind & 31u]; }

}  // namespace fib::stats

extern "C" {
// Binds the main entry points of the statistics plug-in; run once (std::call_once).
void fib_statistics_plat_init(void);
}
