// Test controls of the interface-manager client (plat/imc.h). testing::reset() forgets every
// interface, the counts and the delay.
#pragma once

#include <cstdint>

#include "fwd_export.h"
#include "zerkno.h"

namespace plat::testing {

// An interface the manager knows, with its flags (bit 24: physical).
FWD_EXPORT void imc_define_interface(std::uint32_t ifh, std::uint32_t flags);
// A u32 attribute of an interface (6: its node, 90: its physical node); defines it if needed.
FWD_EXPORT void imc_set_attr(std::uint32_t ifh, std::uint32_t attr, std::uint32_t value);
// The per-interface result imc_interface_get_flags gives for `ifh` (0 again: answered).
FWD_EXPORT void imc_set_flags_result(std::uint32_t ifh, zerkno result);
// imc_db_bind waits this long before answering (widens the window of racing first binds).
FWD_EXPORT void imc_set_bind_delay_ms(int ms);
// Calls since the last reset.
FWD_EXPORT int imc_bind_calls();
FWD_EXPORT int imc_flags_calls();
FWD_EXPORT int imc_attr_calls();

}  // namespace plat::testing
