// Test controls of the IPv4 and IPv6 switching entries: every call is recorded, and each
// answers the node a test picked (NULL until one is picked; testing::reset() clears both).
#ifndef PLAT_TESTING_IPSWITCH_H
#define PLAT_TESTING_IPSWITCH_H

#include <cstdint>
#include <vector>

#include "fwd_export.h"
#include "plat/pak.h"

namespace plat::testing {

struct IpSwitchCall {
    enum Kind { kIpv4, kIpv6 } kind;
    pak_wirepath_type *pak;
    wirepath_input_block_st *input;
    std::uint32_t word;  // the direction (IPv4) or the flags word (IPv6)
};

// The node ipv4_fib_switch_direction (kIpv4) or ipv6_sw_switch_external (kIpv6) answers.
FWD_EXPORT void ip_switch_answer(IpSwitchCall::Kind kind, wirepath_node_st *node);
FWD_EXPORT std::vector<IpSwitchCall> ip_switch_calls();

}  // namespace plat::testing

#endif
