// Test controls of the named fault points (plat/fault.h).
#ifndef PLAT_TESTING_FAULT_H
#define PLAT_TESTING_FAULT_H

#include <string>

#include "fwd_export.h"

namespace plat::testing {

// The nth passage (1-based) of `site` from now on fails, once.
FWD_EXPORT void fail_fault(const std::string &site, int nth = 1);
// Faults armed and not reached yet; passages of `site` seen while some fault was armed.
FWD_EXPORT int pending_faults();
FWD_EXPORT long fault_passes(const std::string &site);
// Drops the armed faults and the pass counts (also done by plat::testing::reset()).
FWD_EXPORT void reset_faults();

}  // namespace plat::testing

#endif
