// Where the window that holds an address is mapped in this process: what a structure kept in a
// window may link to. The answer comes from this process's own record of its mappings, never from
// the window's contents, so a damaged window cannot widen it.
#pragma once

#include <atomic>
#include <cstdint>

namespace plat::detail {

// Window slots (see pagebay.cc): slot i is mapped from kWindowSlotBase + i * kWindowSlotBytes.
constexpr std::uintptr_t kWindowSlotBase = 0x7e9000000000ull;
constexpr std::uintptr_t kWindowSlotBytes = std::uintptr_t{1} << 30;
constexpr std::uint32_t kWindowSlots = 256;

// Bytes mapped at each slot in this process (control block and window), 0 when none.
extern std::atomic<std::uint64_t> g_window_mapped[kWindowSlots];
// The generation of each slot's mapping (pagebay_window_generation), set before its bytes.
extern std::atomic<std::uint64_t> g_window_generation[kWindowSlots];
// Gives the slot's new mapping a generation no mapping in this process had before.
void new_window_generation(std::uint32_t slot);

struct AddressSpan {
    std::uintptr_t lo;
    std::uintptr_t bytes;
};

// The mapping of the window that holds p; for memory in no window (the process's own), every
// address from the first page on.
inline AddressSpan window_span(const void *p) {
    const std::uintptr_t slot = (reinterpret_cast<std::uintptr_t>(p) - kWindowSlotBase) / kWindowSlotBytes;
    if (slot < kWindowSlots) {
        const std::uint64_t bytes = g_window_mapped[slot].load(std::memory_order_relaxed);
        if (bytes != 0) {
            return {kWindowSlotBase + slot * kWindowSlotBytes, bytes};
        }
    }
    return {4096, ~std::uintptr_t{0} - 4096};
}

// True when `need` bytes at p lie inside one window mapped in this process.
inline bool in_a_window(const void *p, std::uint64_t need) {
    const std::uintptr_t slot = (reinterpret_cast<std::uintptr_t>(p) - kWindowSlotBase) / kWindowSlotBytes;
    if (slot >= kWindowSlots) {
        return false;
    }
    const std::uint64_t bytes = g_window_mapped[slot].load(std::memory_order_relaxed);
    const std::uintptr_t off = reinterpret_cast<std::uintptr_t>(p) - (kWindowSlotBase + slot * kWindowSlotBytes);
    return need <= bytes && off <= bytes - need;
}

}  // namespace plat::detail
