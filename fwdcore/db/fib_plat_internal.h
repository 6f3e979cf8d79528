// What the plug-in binding and the wrappers of its slots share inside the library.
#pragma once

#include <atomic>
#include <cstdint>

#include "fib_plat_funcs.h"
#include "zerkno.h"

namespace fib::db {

// The router type (platform_get_router_type) cached by the init wrapper; 0 until then.
// Defined with the wrappers.
extern std::atomic<uint32_t> plat_router_type;

// The internal default of slot `slot_index` (0 to 38), null where the slot has none.
fib_plat_slot_fn plat_slot_default(uint32_t slot_index);

// The internal default of slot 27 (non-preferred load-info choice), defined with the
// defaults; fib_platform_are_loadinfos_non_preferred compares the slot with it. Weak so that
// the wrappers link before the defaults exist.
__attribute__((weak)) zerkno plat_filter_loadinfo_choice_default(uint32_t ifh, uint32_t *non_preferred);

}  // namespace fib::db
