// Test controls of MPLS ingress switching: the node it answers and the calls it got.
#ifndef PLAT_TESTING_MPLS_SWITCH_H
#define PLAT_TESTING_MPLS_SWITCH_H

#include <cstdint>
#include <vector>

#include "fwd_export.h"
#include "plat/pak.h"

namespace plat::testing {

// The node mpls_switch_ingress answers (named "mpls-ingress", protocol id 13).
FWD_EXPORT wirepath_node_st *mpls_ingress_node();

struct MplsIngressCall {
    const wirepath_node_st *element;
    const pak_wirepath_type *pak;
};
// Calls since the last testing::reset(), in order.
FWD_EXPORT std::vector<MplsIngressCall> mpls_ingress_calls();

}  // namespace plat::testing

#endif
