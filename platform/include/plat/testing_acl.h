// Test controls of the access lists: configure a named prefix list as an operator would.
#ifndef PLAT_TESTING_ACL_H
#define PLAT_TESTING_ACL_H

#include <cstdint>
#include <string>
#include <vector>

#include "fwd_export.h"

namespace plat::testing {

// Entries are prefixes in text form ("10.0.0.0/8", "2001:db8::/32"); `ipv6` picks the family.
// Replaces the entries of a list that exists. False when an entry does not parse.
FWD_EXPORT bool acl_define(bool ipv6, const std::string &name, const std::vector<std::string> &entries);
// References held on the list (referenced lookups minus releases); -1 for an unknown list.
FWD_EXPORT int acl_references(bool ipv6, const std::string &name);
// Match calls (prefix or packet) that were given a list of the other family, since the last reset.
FWD_EXPORT std::uint64_t acl_foreign_calls();
// Match calls of either family since the last reset.
FWD_EXPORT std::uint64_t acl_match_calls();
// The next match calls answer these values in order (then the lists answer again).
FWD_EXPORT void acl_script_matches(const std::vector<int> &answers);

}  // namespace plat::testing

#endif
