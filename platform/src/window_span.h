// Where the window that holds an address is mapped in this process: what a structure kept in a
// window may link to. The answer comes from this process's own record of its mappings, never from
// the window's contents, so a damaged window cannot widen it.
#pragma once

#include <pthread.h>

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

// The platform's robust lock (plat/robust_lock.h) with or without the counts below: the window
// lock and the allocator's lock are not counted (the last close reads their words instead).
int robust_lock_as(pthread_mutex_t *mutex, bool counted);
int robust_lock_wait_as(pthread_mutex_t *mutex, int tried, bool counted);
int robust_unlock_as(pthread_mutex_t *mutex);  // uncounted

// Robust locks in each window slot held by the calling thread, counted by the platform's takes
// and give-backs (plat::robust_lock and robust_unlock: the AIB tables' external-data mutex, the
// object-id domains' lock, any other robust mutex kept in a window): a thread writes only
// its own counts (relaxed stores, no read-modify-write), and the last close of a window reads
// every thread's (held_by_any_thread) to refuse unmapping memory a lock is held in.
struct HeldCounts {
    std::uint16_t n[kWindowSlots];
    bool listed;  // on the process's list of threads' counts
};
extern thread_local constinit HeldCounts t_held [[gnu::tls_model("initial-exec")]];

// Puts the calling thread's counts on the process's list (once per thread).
void list_held_counts();

inline void held_add(std::uint32_t slot, unsigned add) {
    if (!t_held.listed) [[unlikely]] {
        list_held_counts();
    }
    std::atomic_ref<std::uint16_t> n(t_held.n[slot]);
    n.store(static_cast<std::uint16_t>(n.load(std::memory_order_relaxed) + add), std::memory_order_relaxed);
}
// A give-back: never below 0 (a lock taken outside the platform's calls was not counted).
inline void held_drop(std::uint32_t slot) {
    std::atomic_ref<std::uint16_t> n(t_held.n[slot]);
    const std::uint16_t was = n.load(std::memory_order_relaxed);
    n.store(static_cast<std::uint16_t>(was - (was != 0 ? 1 : 0)), std::memory_order_relaxed);
}
// The window slot of an address, kWindowSlots for none.
inline std::uint32_t slot_of(const void *p) {
    const std::uintptr_t slot = (reinterpret_cast<std::uintptr_t>(p) - kWindowSlotBase) / kWindowSlotBytes;
    return slot < kWindowSlots ? static_cast<std::uint32_t>(slot) : kWindowSlots;
}

// Whether a thread of this process holds a counted robust lock in `slot`.
bool held_by_any_thread(std::uint32_t slot);

}  // namespace plat::detail
