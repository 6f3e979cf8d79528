// What the sources of the library share: debug lines, assertions, the error module, retired filters.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "fwdhalbase.h"
#include "plat/zu_thread.h"

namespace fwdhal {

// Debug events of the library's own lines.
enum DbgEvent : std::uint32_t {
    kHalEvents = 0,
    kHalErrors = 1,
    kFwdWlkFilter = 7,
    kTiming = 11,
};

// One debug line on the event, with a filter context whose values all mean "any"; nothing while
// the library is not loaded (or unloading).
void dbg_print(DbgEvent event, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A broken precondition of the caller: one system-log line, then the process ends.
[[noreturn]] void assert_fail(const char *function, int line, const char *what);

// The error module of the next-hop compression, made known to zerk_strerror.
void register_nh_compr_errors();

// Frees the filters retired by the debug-string handler (at unload).
void free_retired_filters();

}  // namespace fwdhal

#define HAL_DBG(event, format, ...)                                                                          \
    ::fwdhal::dbg_print(event, "%s():%d: tid %d " format, __func__, __LINE__, static_cast<int>(zu_gettid()), \
                        ##__VA_ARGS__)
#define HAL_ASSERT(cond, what)                               \
    do {                                                     \
        if (!(cond)) {                                       \
            ::fwdhal::assert_fail(__func__, __LINE__, what); \
        }                                                    \
    } while (0)
