// What the statistics module's start-up and its item handlers share.
#pragma once

#include <cstdint>

#include "fib_stats_module.h"

namespace fib::stats_module {

// The debug types the module prints with.
constexpr std::uint32_t kDltEvents = 0;
constexpr std::uint32_t kDltErrors = 1;

}  // namespace fib::stats_module

#define FIB_STATS_MODULE_SAY(t, proto, ...)                                                          \
    do {                                                                                             \
        if (fib_debug_enabled(t)) {                                                                  \
            fib_dbgout_wrapper(t, proto, nullptr, nullptr, 0, fib_path_copy, __LINE__, __VA_ARGS__); \
        }                                                                                            \
    } while (0)
