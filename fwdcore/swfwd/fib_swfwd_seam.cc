// The parts of the forwarding path that are not built yet, answering as for a packet that does
// not use them: an unlabelled packet, no TE head, no SRv6 data, no nested GRE tunnel, neutral
// start-ups. Where an answer ends the decision, it is a drop with "no path" (6).
#include "swfwd/fib_swfwd_seam.h"

extern "C" {

zerkno fib_mpls_pak_init_label_stack(void *pak, uint32_t *labels, uint32_t count) {
    if (pak == nullptr || labels == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    for (uint32_t i = 0; i < count; ++i) {
        labels[i] = fib::swfwd::kNoLabel;
    }
    return 0;
}

zerkno fib_mpls_pak_set_label_stack(void *pak, const uint32_t *labels, uint32_t count, uint32_t *written) {
    (void)count;
    if (pak == nullptr || labels == nullptr || written == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    *written = 0;
    return 0;
}

zerkno fib_mpls_fwding_init(void *event_manager) {
    (void)event_manager;
    return 0;
}

uint32_t fib_mpls_p2mp_is_frr_active(void) { return 0; }

fib_nh_base_st *fib_mpls_fill_client_data(fib_leaf_st *, fib_protocol_type, const void *, uint32_t,
                                          fib_base_st *, fib_ldi_walk_results_st *, fib_lookup_param_st *,
                                          uint32_t, uint32_t *, fib_switch_result_type *result) {
    if (result != nullptr) {
        *result = FIB_SWITCH_NO_PATH;
    }
    return nullptr;
}

zerkno fib_li_wirepath_init(void *event_manager, uint32_t pkt_proto_id) {
    (void)event_manager;
    (void)pkt_proto_id;
    return 0;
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

uint32_t fib_encap_nh_gre_is_nested(fib_protocol_type, const fib_lookup_param_st *, const fib_base_st *) {
    return 0;
}

}  // extern "C"

extern "C" {

zerkno fib_encap_nh_gre(fib_encap_args_st *, fib_encap_walk_args_st *, fib_encap_walk_args_st *, int *go_on) {
    if (go_on != nullptr) {
        *go_on = 0;
    }
    return 0x4ff40400u;
}

zerkno fib_encap_nh_gre_glean_setup(fib_encap_args_st *, fib_encap_walk_args_st *, fib_encap_walk_args_st *,
                                    int *go_on) {
    if (go_on != nullptr) {
        *go_on = 0;
    }
    return 0x4ff40400u;
}

}  // extern "C"
