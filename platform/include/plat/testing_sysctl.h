// Test controls of the system-control store, the thread names and the bag library.
#ifndef PLAT_TESTING_SYSCTL_H
#define PLAT_TESTING_SYSCTL_H

#include <cstdint>
#include <string>
#include <vector>

#include "fwd_export.h"

namespace plat::testing {

// Sets a boolean key (answered by zu_sysctl_get_bool); clear_sysctl() unsets every key.
FWD_EXPORT void set_sysctl_bool(const std::string &key, bool value);
FWD_EXPORT void clear_sysctl();
// zu_sysctl_get_bool calls for `key` since the last reset.
FWD_EXPORT std::uint64_t sysctl_reads(const std::string &key);

// The name set_thread_name last gave the calling thread (empty when none).
FWD_EXPORT std::string thread_name();
// Every set_thread_name call since the last reset, in order.
FWD_EXPORT std::vector<std::string> thread_names_set();

// Bag library: every call in order ("start", "register <name>", "abort", "end") and the bags
// whose batch ended successfully. Failures come from fail_call("bag_register_start" /
// "bag_register" / "bag_register_end", ...).
FWD_EXPORT std::vector<std::string> bag_calls();
FWD_EXPORT std::vector<std::string> bags_registered();

}  // namespace plat::testing

#endif
