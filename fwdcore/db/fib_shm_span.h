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

// The byte just past the window of each slot as attached here; 0 while the slot is not attached.
extern std::atomic<std::uintptr_t> g_window_end[FIB_SHM_SLOTS];

// True when `bytes` at `p` lie whole inside the window of `slot`, whose header `ctx` is (its
// first byte), and p is aligned to `align` (a power of two).
inline bool window_holds(uint32_t slot, const fib_shm_ctx_st *ctx, const void *p, std::size_t bytes,
                         std::size_t align = alignof(std::uint64_t)) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto lo = reinterpret_cast<std::uintptr_t>(ctx);
    const std::uintptr_t hi = g_window_end[slot].load(std::memory_order_relaxed);
    return (at & (align - 1)) == 0 && ctx != nullptr && at >= lo && at < hi && bytes <= hi - at;
}

// The record of type T at `p`, when it lies whole and aligned inside the window of `slot`.
template <class T>
T *window_record(uint32_t slot, const fib_shm_ctx_st *ctx, void *p) {
    constexpr std::size_t kAlign = alignof(T) > alignof(std::uint64_t) ? alignof(T) : alignof(std::uint64_t);
    return window_holds(slot, ctx, p, sizeof(T), kAlign) ? static_cast<T *>(p) : nullptr;
}

// The record of type T at `p`, when it lies whole and aligned inside one of the FIB windows
// attached here (records that interfaces refer to may lie in any of them).
template <class T>
T *any_window_record(void *p) {
    for (uint32_t slot = 0; slot < FIB_SHM_SLOTS && p != nullptr; ++slot) {
        fib_shm_ctx_st *ctx = nullptr;
        fib_shm_get_ctx(slot, &ctx);
        if (T *r = window_record<T>(slot, ctx, p)) {
            return r;
        }
    }
    return nullptr;
}

}  // namespace fib::db
