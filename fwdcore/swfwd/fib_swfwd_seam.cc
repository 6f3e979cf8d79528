// The parts of the forwarding path that are not built yet, answering as for a packet that does
// not use them: an unlabelled packet, no TE head, no SRv6 data, no nested GRE tunnel, neutral
// start-ups. Where an answer ends the decision, it is a drop with "no path" (6).
#include "swfwd/fib_swfwd_seam.h"

extern "C" {

fib_nh_base_st *fib_mpls_fill_client_data(fib_leaf_st *, fib_protocol_type, const void *, uint32_t,
                                          fib_base_st *, fib_ldi_walk_results_st *, fib_lookup_param_st *,
                                          uint32_t, uint32_t *, fib_switch_result_type *result) {
    if (result != nullptr) {
        *result = FIB_SWITCH_NO_PATH;
    }
    return nullptr;
}

zerkno fib_encap_srv6_fill_leaf_data(void *srv6_data, const fib_leaf_st *leaf) {
    (void)srv6_data;
    (void)leaf;
    return 0;
}

fib_base_st *fib_encap_srv6_fill_data(fib_lookup_param_st *, fib_base_st *, fib_ldi_walk_results_st *,
                                      fib_switch_result_type *result) {
    if (result != nullptr) {
        *result = FIB_SWITCH_NO_PATH;
    }
    return nullptr;
}

fib_nh_base_st *fib_encap_nh_te(fib_nh_base_st *, fib_lookup_param_st *, uint32_t *, uint32_t, zerkno *) {
    return nullptr;
}

}  // extern "C"
