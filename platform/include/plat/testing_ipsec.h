// Test controls of the IPsec calls: each answers what a test scripted (by default the tunnel
// needs no IPsec: 1, and nothing is taken: 0); calls are counted. testing::reset() clears both.
#ifndef PLAT_TESTING_IPSEC_H
#define PLAT_TESTING_IPSEC_H

#include "fwd_export.h"

namespace plat::testing {

struct IpsecCalls {
    int mark = 0;      // ipv4_wirepath_ipsec_mark_tunnel_processing_required
    int classify = 0;  // ipv4_wirepath_ipsec_classify
};

FWD_EXPORT void ipsec_answer(int mark, int classify);
FWD_EXPORT IpsecCalls ipsec_calls();

}  // namespace plat::testing

#endif
