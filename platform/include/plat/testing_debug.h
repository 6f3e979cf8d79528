// Test controls of the debug framework: string values as an operator sets them.
#ifndef PLAT_TESTING_DEBUG_H
#define PLAT_TESTING_DEBUG_H

#include <cstdint>
#include <string>

#include "fwd_export.h"
#include "plat/debug.h"

namespace plat::testing {

// Sets (text non-null) or clears (text null) the string value of the registered event of that
// name whose value type is DEBUG_VALUE_STRING, and hands it to its root's configuration
// callback (operation 1 with the text, 2 with the value being cleared). The callback's result;
// 2 when no registered string event has the name.
FWD_EXPORT zerkno debug_set_string(const std::string &name, const char *text);
// The same with the value answered by debug_get_type_value as being of `type` (an operator who
// set a number, not a string, on the record).
FWD_EXPORT zerkno debug_set_typed_value(const std::string &name, std::uint32_t type, const char *text);
// Calls of debug_dll_hook and debug_events_evh since the last reset.
FWD_EXPORT std::uint64_t debug_dll_hook_calls();
FWD_EXPORT std::uint64_t debug_events_evh_calls();

}  // namespace plat::testing

#endif
