// The switches of the packet path's prints: the debug types, read in place, and the
// platform-update failure monitor, bound when the library has it (print sites that show
// platform-update detail also write it to the monitor while it is active).
#pragma once

#include <cstdint>

#include "fib_debug.h"
#include "fib_types.h"

extern "C" {
__attribute__((weak, visibility("default"))) bool fib_dbg_pd_update_dbgout_is_enabled(void);
__attribute__((weak, visibility("default"))) void fib_dbgout_pd_update_wrapper(uint32_t protocol,
                                                                               const fib_table_st *table,
                                                                               const fib_prefix_st *prefix,
                                                                               uint32_t level,
                                                                               const char *format, ...);
}

namespace fib::db {

// fib_debug_enabled without the call through the export: a lookup tests a dozen types.
inline bool debug_on(uint32_t type) {
    return type < FIB_DLT_COUNT && debug_event_enabled(&fib_dbg_evts_array[type]);
}

inline bool pd_update_monitor_on() {
    return fib_dbg_pd_update_dbgout_is_enabled != nullptr && fib_dbgout_pd_update_wrapper != nullptr &&
           fib_dbg_pd_update_dbgout_is_enabled();
}

}  // namespace fib::db
