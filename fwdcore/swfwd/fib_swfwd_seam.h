// Calls of the forwarding core into the parts of the forwarding path that are not built yet
// (MPLS label stack and processing, TE, GRE nesting, SRv6). Each answers
// what a packet without that feature gets: an unlabelled packet, no TE or SRv6 data, a neutral
// start-up. Their bodies live in fib_swfwd_seam.cc until the parts land.
#pragma once

#include <cstdint>

#include "fib_mpls_fwd.h"
#include "fib_li.h"  // the lawful-intercept start-up (fib_li_wirepath_init)
#include "fib_swfwd.h"

namespace fib::swfwd {

// Labels of a packet's label stack array; kNoLabel ends a shorter stack.
constexpr uint32_t kLabelStackMax = 23;
constexpr uint32_t kNoLabel = FIB_MPLS_NO_LABEL;

}  // namespace fib::swfwd

extern "C" {

// ---- MPLS label processing ----
// The next hop to continue with after the label processing, or NULL with the result written.
fib_nh_base_st *fib_mpls_fill_client_data(fib_leaf_st *leaf, fib_protocol_type protocol, const void *dst,
                                          uint32_t dir, fib_base_st *elem, fib_ldi_walk_results_st *walk,
                                          fib_lookup_param_st *param, uint32_t label_bytes, uint32_t *labels,
                                          fib_switch_result_type *result);

// ---- SRv6 ----
// Writes the leaf's SRv6 data into the caller's data area; 0 when there is none to write.
zerkno fib_encap_srv6_fill_leaf_data(void *srv6_data, const fib_leaf_st *leaf);
// The element to continue with, or NULL with the result written.
fib_base_st *fib_encap_srv6_fill_data(fib_lookup_param_st *param, fib_base_st *elem,
                                      fib_ldi_walk_results_st *walk, fib_switch_result_type *result);

// ---- TE and GRE ----
// The TE head next hop to continue with, or NULL.
fib_nh_base_st *fib_encap_nh_te(fib_nh_base_st *nh, fib_lookup_param_st *param, uint32_t *labels,
                                uint32_t label_bytes, zerkno *err);

}  // extern "C"

// The GRE step, its glean set-up and the nesting test.
#include "fib_gre.h"
