// Test controls of the event manager: the timers' clock is moved by hand.
#pragma once

#include <cstdint>

#include "fwd_export.h"

namespace plat::testing {

// Moves the timers' clock forward; due timers run at the next event_dispatch.
FWD_EXPORT void evm_clock_advance(std::uint64_t ms);

}  // namespace plat::testing
