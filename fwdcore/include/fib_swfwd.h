/* The software forwarding core of the packet path: forwarding start-up and the per-packet
 * state the FIB keeps with every packet (the `fib_hssd` area and the `fib_pkt_fsv` feature
 * data), table choice and the software FIB lookup, and the switching result codes.
 *
 * The lookup takes no lock of its own and allocates nothing: the trie and the interface lookups
 * take the global window lock themselves, everything else reads what the FIB manager publishes.
 * The per-packet accessors run on the packet threads and only touch the packet's own areas. */
#ifndef FIB_SWFWD_H
#define FIB_SWFWD_H

#include <stddef.h>
#include <stdint.h>

#include "fib_db_cl.h"
#include "fib_ldi.h"
#include "fib_objects.h"
#include "fib_proto_ops.h"
#include "fib_statistics_bags.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Codes of the forwarding path. */
#define FIB_SWFWD_ZERK_BAD_ARG 0x4ff40200u  /* missing or wrong argument, area not registered */
#define FIB_SWFWD_ZERK_DISABLED 0x4ff40e00u /* forwarding disabled */
#define FIB_SWFWD_ZERK_SHM_OPEN 0x4ff41000u /* a FIB window could not be opened */
#define FIB_SWFWD_AREA_UNSET 0xFFFFFFFFu    /* area id before registration */

/* The per-packet area "fib_hssd" (16 bytes). Both pointers point into the FIB windows; the
 * area owns nothing. */
typedef struct fib_hssd_st {
    fib_nh_base_st *nh_cookie; /* the next hop chosen for the packet (NHINFO), or NULL */
    const void *tunnel_encstr; /* the tunnel encapsulation string chosen, or NULL */
} fib_hssd_st;

/* Ids the packet library gave the two areas; FIB_SWFWD_AREA_UNSET until registered. */
FWD_EXPORT extern uint32_t fib_hssd_id;
FWD_EXPORT extern uint32_t fib_pkt_fsv_id;

/* Result of one software switching decision. */
typedef enum fib_switch_result_type {
    FIB_SWITCH_FORWARD = 0,           /* forward (also: a point-to-multipoint leaf, flp_p2mp) */
    FIB_SWITCH_RECEIVE = 1,           /* the packet is for the router */
    FIB_SWITCH_BROADCAST = 2,         /* send a copy up the stack */
    FIB_SWITCH_GLEAN = 3,             /* handed to glean, or a looping packet dropped */
    FIB_SWITCH_DROP = 5,              /* drop */
    FIB_SWITCH_NO_PATH = 6,           /* no path */
    FIB_SWITCH_SRV6_DATA_FAILED = 7,  /* the SRv6 data of the element cannot be built */
    FIB_SWITCH_INVALID_LOOKUP = 8,    /* invalid lookup type, or a GRE loop */
    FIB_SWITCH_NULL0 = 9,             /* drop at a null0 next hop */
    FIB_SWITCH_NO_TABLE = 10,         /* no table; for the for-us dispatch: not dispatched */
    FIB_SWITCH_LISP = 11,             /* LISP */
    FIB_SWITCH_NULL0_UNREACH = 13,    /* null0 next hop with "Send ICMP unreach" */
    FIB_SWITCH_DEAGG = 14,            /* look the payload up again in flp_table */
    FIB_SWITCH_PWHE_DISPOSITION = 15, /* pseudowire head-end disposition */
    FIB_SWITCH_MPLS_RPF_DROP = 16,    /* drop by MPLS RPF */
    FIB_SWITCH_MULTICAST = 201,       /* hand the packet to multicast switching */
    FIB_SWITCH_PREROUTED = 203,       /* pre-routed to a customer-facing card or the RP */
    FIB_SWITCH_NOT_SW = 204,          /* not for software switching */
    FIB_SWITCH_GRE_TO_IPSEC = 205,    /* the GRE step of a walk handed the packet to IPsec */
} fib_switch_result_type;

/* ---- Start-up and per-packet state ---- */

/* Debug and trace set-up, the client database, the four FIB windows, both per-packet areas
 * and, for MPLS, the MPLS forwarding state. A failure closes every open window. */
FWD_EXPORT zerkno fib_fwding_init(void *event_manager, fib_protocol_type protocol);
/* fib_fwding_init and the lawful-intercept start-up; a failure raises INIT. */
FWD_EXPORT zerkno fib_fwding_wirepath_init(void *event_manager, fib_protocol_type protocol);
/* Drops one reference of the debug and trace set-up. */
FWD_EXPORT void fib_fwding_term(void);
/* 1 unless the common, IPv4 and IPv6 windows are all open and ready. */
FWD_EXPORT int fib_fwding_disabled(void);

FWD_EXPORT zerkno fib_set_nh_cookie_in_pak(void *pak, fib_nh_base_st *nh);
FWD_EXPORT zerkno fib_get_nh_cookie_from_pak(void *pak, fib_nh_base_st **nh);
FWD_EXPORT zerkno fib_reset_nh_cookie_in_pak(void *pak);
/* 1 for an incomplete NHINFO, else 0; FIB_SWFWD_ZERK_DISABLED while forwarding is disabled. */
FWD_EXPORT zerkno fib_nh_cookie_is_incomplete(const fib_nh_base_st *nh);
FWD_EXPORT zerkno fib_set_tunnel_encstr_in_pak(void *pak, const void *encstr);
FWD_EXPORT zerkno fib_get_tunnel_encstr_from_pak(void *pak, const void **encstr);
FWD_EXPORT zerkno fib_reset_tunnel_encstr_in_pak(void *pak);
FWD_EXPORT zerkno fib_pkt_register_fsv(void);
FWD_EXPORT void fib_pkt_set_nhid(void *pak, uint32_t nhid);
/* The packet's next-hop id, 0 when it carries none. */
FWD_EXPORT uint32_t fib_pkt_get_nhid(void *pak);

/* ---- Table choice and the software lookup ---- */

/* The adjacency to send on, or NULL; the result code is always written. `label_bytes` is the
 * byte size of `labels` (u32 labels, entry 0 innermost). */
FWD_EXPORT void *fib_lookup(fib_protocol_type protocol, const void *src, const void *dst, uint32_t dir,
                            fib_switch_result_type *result, uint32_t label_bytes, uint32_t *labels,
                            fib_lookup_param_st *param);
/* fib_lookup over the label stack of the packet in param->flp_pak. */
FWD_EXPORT void *fib_lookup_sw_fwd_switch(fib_protocol_type protocol, const void *src, const void *dst,
                                          uint32_t dir, fib_switch_result_type *result,
                                          fib_lookup_param_st *param);
/* The table to search for `addr` (also stored in flp_table) and the key; `key_buf` is 20 bytes
 * that the key may point to. The second argument is not used. */
FWD_EXPORT fib_table_st *fib_get_table(fib_protocol_type protocol, uint32_t unused, const void *addr,
                                       fib_lookup_param_st *param, fib_prefix_st *pfx, fib_prefix_st *key,
                                       uint8_t *key_buf, zerkno *err);
/* The table of a lookup object (type 38), or of the input interface when it asks for that. */
FWD_EXPORT fib_table_st *fib_lkup_get_table(const void *lookup, ifhtype ifh);
FWD_EXPORT fib_leaf_st *fib_find_fib(fib_protocol_type protocol, const fib_table_st *table, const void *key,
                                     fib_switch_result_type *result);
FWD_EXPORT fib_leaf_st *fib_find_fib_exact(fib_protocol_type protocol, const fib_table_st *table,
                                           const void *key, uint32_t key_bits,
                                           fib_switch_result_type *result);
FWD_EXPORT fib_table_st *fib_cl_default_table_get(fib_protocol_type protocol);
FWD_EXPORT fib_table_st *fib_cl_find_table(uint32_t pkt_proto_id, ifhtype ifh);
FWD_EXPORT uint32_t fib_cl_find_tableid(uint32_t pkt_proto_id, ifhtype ifh);
/* 0 (class written when the leaf's LDI has classes), or 22 for a missing or wrong leaf or LDI. */
FWD_EXPORT zerkno fib_find_lowest_pbts_forward_class(const fib_leaf_st *leaf, fib_protocol_type protocol,
                                                     uint8_t *fwd_class);
FWD_EXPORT fib_nh_base_st *fib_lookup_nh_entry(const uint8_t *addr, uint32_t pkt_proto_id, uint32_t link,
                                               ifhtype ifh);
FWD_EXPORT fib_idb_ext_base_st *fib_lookup_idb_ext(ifhtype ifh, fib_protocol_type protocol);
FWD_EXPORT int fib_wirepath_intf_fwdg_disabled(const fib_idb_ext_base_st *ext, void *pak);
FWD_EXPORT int fib_ifh_is_p2p(ifhtype ifh);

/* ---- Shared with the packet-path entries and the statistics ---- */

/* 1 on a platform that forwards in one stage (capability byte 10 read once it is non-zero). */
FWD_EXPORT int fib_platform_is_single_staged(void);
/* Adds 1 (relaxed atomic) to live global counter `index` of the IPv4 window (link 12 or 30) or
 * the IPv6 window (19 or 32); other links, an index of 54 or more and a window without its
 * live array are ignored. */
FWD_EXPORT void fib_statistics_upd_ip_glbl_stats(uint32_t link, uint32_t index);
#define FIB_IP_GLBL_STATS_COUNT 54u

/* Forwarding-element resolution: the last step of fib_lookup (built beside the resolution). */
FWD_EXPORT void *fib_lookup_process_fwd_elem(fib_protocol_type protocol, const void *src, const void *dst,
                                             uint32_t dir, fib_switch_result_type *result,
                                             uint32_t label_bytes, uint32_t *labels,
                                             fib_lookup_param_st *param, fib_table_st *table,
                                             fib_leaf_st *leaf, fib_prefix_st *key, fib_base_st *elem,
                                             fib_ldi_walk_results_st *walk, uint32_t self_ping);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_hssd_st) == 16);
static_assert(offsetof(fib_hssd_st, tunnel_encstr) == 8);
static_assert(sizeof(fib_switch_result_type) == 4);
#endif

/* ---- Resolution helpers of the packet path, unicast RPF, directly-connected checks ---- */

FWD_BEGIN_C

/* Link word of an encapsulation entry: a tunnel endpoint's entry (80 bytes) and a LISP RLOC's
 * encapsulation data carry, at this byte, the pointer to the record they belong to (the tunnel
 * endpoint, type 13, or the IP encapsulation, type 29). */
#define FIB_ENCAP_ENTRY_LINK_OFFSET 72u

/* Glean set-up of a next hop that needs address resolution: flp_nh_addr, flp_nh_proto and
 * flp_out_ifh. 0, FIB_SWFWD_ZERK_DISABLED, or FIB_SWFWD_ZERK_BAD_ARG without a next hop. */
FWD_EXPORT zerkno fib_wirepath_setup_packet_glean(fib_protocol_type protocol, const void *dst,
                                                  fib_nh_base_st *nh, fib_lookup_param_st *param);
/* A broadcast leaf: result 2 (copy up) or 5 (drop), and flp_out_ifh for a broadcast-forward
 * leaf that does not point back to the input interface. */
FWD_EXPORT void fib_wirepath_process_broadcast(fib_protocol_type protocol, const fib_leaf_st *leaf,
                                               fib_lookup_param_st *param, fib_switch_result_type *result);

/* The uRPF record of an interface (pointed to by its IPv4 or IPv6 extension). The FIB manager
 * writes it; the packet path only adds to `stats.fsbr_drops` (relaxed atomic add). Bytes 80 to 103 are a
 * ready uRPF statistics bag image. */
#define FIB_RPF_OPT_ALLOW_SELF_PING 0x1u
#define FIB_RPF_OPT_ALLOW_DEFAULT 0x2u
#define FIB_RPF_MODE_LOOSE 1u
typedef struct fib_rpf_info_st {
    uint32_t enabled; /* 0: 0 means no check */
    uint8_t options;  /* 4: FIB_RPF_OPT_* */
    uint8_t reserved5[3];
    uint32_t mode; /* 8: FIB_RPF_MODE_LOOSE, anything else strict */
    uint8_t reserved12[68];
    fib_statistics_bag_rpf stats; /* 80: the interface's uRPF bag (drops at 88, handle at 96) */
} fib_rpf_info_st;

/* Contexts of the uRPF path-list walk and of the directly-connected load-info walk. */
typedef struct fib_rpf_walk_ctx_st {
    uint32_t input_ifh;
    uint32_t found;
    fib_lookup_param_st *param; /* debug context only */
} fib_rpf_walk_ctx_st;
typedef struct fib_dc_walk_ctx_st {
    uint32_t ifh;
    uint32_t found;
} fib_dc_walk_ctx_st;

/* Global counter of unicast RPF drops. */
#define FIB_IP_GLBL_STATS_URPF_DROP 14u
/* Codes of the directly-connected check. */
#define FIB_DC_ZERK_BAD_PROTO 17u
#define FIB_DC_ZERK_NO_LDI 0x4ff47200u

/* 0 with *pass 1 (accept) or 0 (drop); FIB_SWFWD_ZERK_BAD_ARG with *pass 0 when forwarding is
 * disabled or the packet cannot be checked. */
FWD_EXPORT zerkno fib_rpf_check(uint32_t pkt_proto_id, void *pak, uint32_t *pass);
FWD_EXPORT zerkno fib_setup_rpf_args_from_pak(uint32_t pkt_proto_id, void *pak, fib_lookup_param_st *param,
                                              uint32_t *input_ifh, fib_idb_ext_base_st **ext,
                                              const void **src, const void **dst, uint32_t *src_buf,
                                              uint32_t *dst_buf);
/* 1 drop (counted unless the interface has no extension), 0 accept. */
FWD_EXPORT uint32_t fib_feature_rpf_drop(fib_lookup_param_st *param, uint32_t pkt_proto_id, ifhtype input_ifh,
                                         fib_idb_ext_base_st *ext, fib_table_st *table, const void *src,
                                         const void *dst);
FWD_EXPORT zerkno fib_rpf_loose_walk_cb(fib_protocol_type protocol, uint64_t table, fib_path_base_st *path,
                                        fib_nh_base_st *nh, void *ctx, uint32_t *stop);
FWD_EXPORT zerkno fib_rpf_strict_walk_cb(fib_protocol_type protocol, uint64_t table, fib_path_base_st *path,
                                         fib_nh_base_st *nh, void *ctx, uint32_t *stop);
/* The answer goes to param->flp_dc_result (flp_table_id and flp_input_ifh set by the caller). */
FWD_EXPORT zerkno fib_dc_check(uint32_t pkt_proto_id, const void *addr, fib_lookup_param_st *param);
FWD_EXPORT zerkno fib_dc_check_walk_cb(fib_protocol_type protocol, void *table, fib_loadinfo_st *ldi,
                                       fib_base_st *elem, uint16_t index, uint8_t level, uint32_t *stop,
                                       void *ctx);
/* The directly-connected answer for family 2 (IPv4) or 10 (IPv6); 0 on any failure. */
FWD_EXPORT uint32_t fib_dc_check_unicast_ifc(const void *addr, uint32_t table_id, uint32_t ifh,
                                             uint32_t family);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_rpf_info_st, enabled) == 0 && offsetof(fib_rpf_info_st, options) == 4);
static_assert(offsetof(fib_rpf_info_st, mode) == 8 && offsetof(fib_rpf_info_st, stats) == 80);
static_assert(offsetof(fib_rpf_info_st, stats.fsbr_enable) == 84 && offsetof(fib_rpf_info_st, stats.fsbr_drops) == 88);
static_assert(offsetof(fib_rpf_info_st, stats.fsbr_ifh) == 96 && sizeof(fib_rpf_info_st) == 104);
#endif

#endif
