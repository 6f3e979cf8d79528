// Test view of the IP libraries' punt paths: every packet they took, with what it carried.
#ifndef PLAT_TESTING_IP_SW_H
#define PLAT_TESTING_IP_SW_H

#include <cstdint>
#include <string>
#include <vector>

#include "fwd_export.h"

namespace plat::testing {

struct IpPunt {
    std::string call;  // "ipv6_sw_pass_for_icmp", "ipv6_sw_deliver", "ipv6_sw_punt_for_ext_hdr",
                       // "ipv4_fib_punt_ttl" or "ip_punt"
    std::uint32_t type = 0, code = 0, parameter = 0;  // ICMPv6 arguments
    std::string node;                                 // the node of an extension-header punt
    std::vector<std::uint8_t> bytes;                  // from the network start
    std::vector<std::uint8_t> ipv4_area;              // first 20 bytes of the IPv4 area (ip_punt)
};
FWD_EXPORT std::vector<IpPunt> ip_punts();
FWD_EXPORT void ip_punts_clear();

}  // namespace plat::testing

#endif
