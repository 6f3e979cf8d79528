// What the forwarding core calls beyond its own lookup and resolution: the MPLS label stack,
// label processing and TE head end, lawful intercept, GRE and SRv6.
#pragma once

#include <cstdint>

#include "fib_gre.h"        // the GRE step, its glean set-up and the nesting test
#include "fib_li.h"         // the lawful-intercept start-up (fib_li_wirepath_init)
#include "fib_mpls_fwd.h"   // label stack, TE head end, MPLS start-up
#include "fib_mpls_proc.h"  // label processing (fib_mpls_fill_client_data)
#include "fib_srv6.h"       // the SRv6 leaf note and fill step
#include "fib_swfwd.h"

namespace fib::swfwd {

// Labels of a packet's label stack array; kNoLabel ends a shorter stack.
constexpr uint32_t kLabelStackMax = 23;
constexpr uint32_t kNoLabel = FIB_MPLS_NO_LABEL;

}  // namespace fib::swfwd
