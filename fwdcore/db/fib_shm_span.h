// Where each FIB window lies in this process, for readers that follow a pointer the FIB manager
// wrote into a window: the answer comes from this process's own record of the attach (the
// window's first byte and its size as the window service gave them), never from the window's
// contents, so a damaged word cannot widen it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "fib_shm.h"

namespace fib::db {

// Where the window of each slot lies as attached here: its first byte (its header) and the byte
// just past it; both 0 while the slot is not attached.
struct WindowSpan {
    std::atomic<std::uintptr_t> lo{0};
    std::atomic<std::uintptr_t> hi{0};
};
extern WindowSpan g_window_span[FIB_SHM_SLOTS];

// The header of the window of `slot` (its first byte), null while the slot is not attached: what
// fib_shm_get_ctx answers, without the call.
inline fib_shm_ctx_st *window_header(uint32_t slot) {
    return reinterpret_cast<fib_shm_ctx_st *>(g_window_span[slot].lo.load(std::memory_order_relaxed));
}

// True when `bytes` at `p` lie whole inside the window of `slot` and p is aligned to `align` (a
// power of two).
inline bool window_holds(uint32_t slot, const void *p, std::size_t bytes,
                         std::size_t align = alignof(std::uint64_t)) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t lo = g_window_span[slot].lo.load(std::memory_order_relaxed);
    const std::uintptr_t hi = g_window_span[slot].hi.load(std::memory_order_relaxed);
    return (at & (align - 1)) == 0 && at >= lo && at < hi && bytes <= hi - at;
}

// The record of type T at `p`, when it lies whole and aligned inside the window of `slot`.
template <class T>
T *window_record(uint32_t slot, void *p) {
    constexpr std::size_t kAlign = alignof(T) > alignof(std::uint64_t) ? alignof(T) : alignof(std::uint64_t);
    return window_holds(slot, p, sizeof(T), kAlign) ? static_cast<T *>(p) : nullptr;
}

// The record of type T at `p`, when it lies whole and aligned inside one of the FIB windows
// attached here (records that interfaces refer to may lie in any of them).
template <class T>
T *any_window_record(void *p) {
    for (uint32_t slot = 0; slot < FIB_SHM_SLOTS && p != nullptr; ++slot) {
        if (T *r = window_record<T>(slot, p)) {
            return r;
        }
    }
    return nullptr;
}

}  // namespace fib::db
