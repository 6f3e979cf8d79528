// Calls of the forwarding core into the parts of the forwarding path that are not built yet
// (MPLS label stack and processing, TE, GRE nesting, SRv6, lawful intercept). Each answers
// what a packet without that feature gets: an unlabelled packet, no TE or SRv6 data, a neutral
// start-up. Their bodies live in fib_swfwd_seam.cc until the parts land.
#pragma once

#include <cstdint>

#include "fib_swfwd.h"

namespace fib::swfwd {

// Labels of a packet's label stack array; kNoLabel ends a shorter stack.
constexpr uint32_t kLabelStackMax = 23;
constexpr uint32_t kNoLabel = FIB_MPLS_NO_LABEL;

}  // namespace fib::swfwd

extern "C" {

// ---- MPLS (label stack, start-up, P2MP, label processing) ----
// Reads the packet's label stack into `labels` (`count` entries, entry 0 innermost); an
// unlabelled packet gives kNoLabel everywhere.
zerkno fib_mpls_pak_init_label_stack(void *pak, uint32_t *labels, uint32_t count);
// Writes `labels` back as the packet's stack; `written` gets the number of labels written.
zerkno fib_mpls_pak_set_label_stack(void *pak, const uint32_t *labels, uint32_t count, uint32_t *written);
// The MPLS forwarding state of the process; its result is not used.
zerkno fib_mpls_fwding_init(void *event_manager);
// Non-zero while point-to-multipoint FRR is active.
uint32_t fib_mpls_p2mp_is_frr_active(void);
// The next hop to continue with after the label processing, or NULL with the result written.
fib_nh_base_st *fib_mpls_fill_client_data(fib_leaf_st *leaf, fib_protocol_type protocol, const void *dst,
                                          uint32_t dir, fib_base_st *elem, fib_ldi_walk_results_st *walk,
                                          fib_lookup_param_st *param, uint32_t label_bytes, uint32_t *labels,
                                          fib_switch_result_type *result);

// ---- Lawful intercept ----
zerkno fib_li_wirepath_init(void *event_manager, uint32_t pkt_proto_id);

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
// Non-zero for a GRE tunnel next hop met inside a lookup with the caller's key.
uint32_t fib_encap_nh_gre_is_nested(fib_protocol_type protocol, const fib_lookup_param_st *param,
                                    const fib_base_st *elem);

}  // extern "C"

// ---- GRE step of the encapsulation walk ----
// Not built yet: a GRE tunnel next hop met by the walk, and the glean set-up of a GRE or
// glean-allowed outer destination whose lookup failed, end the walk with
// FIB_ENCAP_ZERK_UNSUPPORTED (the walk counts nothing more for them).
struct fib_encap_args_st;
struct fib_encap_walk_args_st;
extern "C" {
zerkno fib_encap_nh_gre(fib_encap_args_st *args, fib_encap_walk_args_st *cur, fib_encap_walk_args_st *next,
                        int *go_on);
zerkno fib_encap_nh_gre_glean_setup(fib_encap_args_st *args, fib_encap_walk_args_st *cur,
                                    fib_encap_walk_args_st *next, int *go_on);
}
