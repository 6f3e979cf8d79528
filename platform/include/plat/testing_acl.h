// Test controls of the access lists: configure a named prefix list as an operator would.
#ifndef PLAT_TESTING_ACL_H
#define PLAT_TESTING_ACL_H

#include <string>
#include <vector>

#include "fwd_export.h"

namespace plat::testing {

// Entries are prefixes in text form ("10.0.0.0/8", "2001:db8::/32"); `ipv6` picks the family.
// Replaces the entries of a list that exists. False when an entry does not parse.
FWD_EXPORT bool acl_define(bool ipv6, const std::string &name, const std::vector<std::string> &entries);

}  // namespace plat::testing

#endif
