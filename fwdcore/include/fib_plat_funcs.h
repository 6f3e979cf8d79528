/* The platform plug-in's slots (fib_plat_funcs) and the wrappers through which the library
 * calls them. The binding at load (fib_platform_funcs_init) fills the table from the update
 * plug-in libfwdplat_upd and the functions plug-in libfwdplat_funcs; until then, and for good
 * in a process loaded with NO_DLLMAIN, every slot is empty. One typedef per slot gives the
 * argument list the wrappers pass and the plug-in must accept. */
#ifndef FIB_PLAT_FUNCS_H
#define FIB_PLAT_FUNCS_H

#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

typedef struct fib_lb_tuple_st fib_lb_tuple_st;
typedef struct fib_plat_api_ctx_st fib_plat_api_ctx_st;
typedef struct fib_platform_capabilities_st fib_platform_capabilities_st;
typedef struct fib_gtrie_factory_st fib_gtrie_factory_st;

/* Answer record of the path-list sharing slot (16); field meaning is the FIB manager's. */
typedef struct fib_pd_pl_sharing_capab_st {
    uint64_t word0;
    uint32_t words[14]; /* the u32 at byte 8 + 4 x i */
} fib_pd_pl_sharing_capab_st;

/* 0: init (six arguments passed through; the second is the capability record to fill). */
typedef zerkno (*fib_plat_init_fn)(void *arg0, fib_platform_capabilities_st *caps, void *arg2, void *arg3,
                                   void *arg4, void *arg5);
/* 1: terminate (three event-manager handles: main, IPv4, IPv6). */
typedef zerkno (*fib_plat_terminate_fn)(uint64_t *evm_handles);
/* 2: platform data size of a data type. */
typedef uint32_t (*fib_plat_data_query_size_fn)(uint32_t data_type, uint32_t sub_type);
/* 3: object update (object type, action, context). */
typedef zerkno (*fib_plat_update_fn)(uint32_t obj_type, uint32_t action, fib_plat_api_ctx_st *ctx);
/* 4 to 6: attribute number maps (packet protocol id, number id, argument). */
typedef zerkno (*fib_plat_uncompress_asn_fn)(uint32_t pkt_proto_id, uint32_t num_id, void *arg);
typedef zerkno (*fib_plat_create_asn_map_fn)(uint32_t pkt_proto_id, uint32_t num_id, void *arg);
typedef zerkno (*fib_plat_delete_asn_map_fn)(uint32_t pkt_proto_id, uint32_t num_id, void *arg);
/* 7: bulk event notification (object type, event, count, context). */
typedef zerkno (*fib_plat_bulk_evt_notif_fn)(uint32_t obj_type, uint32_t evt, uint32_t count, void *ctx);
/* 8: platform data of a next hop (next hop, out data). */
typedef zerkno (*fib_plat_get_nh_pdinfo_fn)(void *nh, void *pdinfo);
/* 9: LDI bucket fill (next hops, next-hop count, weights, out buckets, bucket count). */
typedef zerkno (*fib_plat_ldi_fill_buckets_fn)(void **nhs, uint32_t nh_count, const uint8_t *weights,
                                               void **buckets, uint32_t bucket_count);
/* 10: ECD notification (ECD, load-info id, argument). */
typedef zerkno (*fib_plat_process_ecd_notification_fn)(uint64_t ecd, uint32_t loadinfo, void *arg);
/* 11: AIB connection notice (packet protocol id, two arguments). */
typedef zerkno (*fib_plat_notify_aib_conn_fn)(uint32_t pkt_proto_id, void *arg1, void *arg2);
/* 12 to 14: show data (object type, context, packet protocol id, egress, flags, text, size). */
typedef zerkno (*fib_plat_showdata_get_fn)(uint32_t obj_type, fib_plat_api_ctx_st *ctx, uint32_t pkt_proto_id,
                                           uint32_t egress, uint32_t flags, char **text, uint32_t *size);
typedef zerkno (*fib_plat_showdata_free_fn)(char *text);
typedef zerkno (*fib_plat_showdata_print_fn)(uint32_t obj_type, fib_plat_api_ctx_st *ctx,
                                             uint32_t pkt_proto_id, uint32_t egress, uint32_t flags,
                                             const char *text, uint32_t print);
/* 15: load balancing (packet protocol id, tuple, label type, label level, bucket count,
 * bucket index out). */
typedef zerkno (*fib_platform_lba_fn)(uint32_t pkt_proto_id, fib_lb_tuple_st *tuple, uint32_t lbl_type,
                                      uint32_t lbl_lvl, uint32_t max_idx, uint32_t *hash);
typedef fib_platform_lba_fn fib_plat_lba_fn;
/* 16: path-list sharing answer (context, out answer). */
typedef zerkno (*fib_plat_get_pl_sharing_fn)(fib_plat_api_ctx_st *ctx, fib_pd_pl_sharing_capab_st *answer);
/* 17: management interface test (interface info whose first word is the handle). */
typedef uint32_t (*fib_plat_is_intf_rp_mgmt_fn)(void *if_info);
/* 18: incompatible next hop (context, next hop, flags, out answer). */
typedef zerkno (*fib_plat_check_incomp_nh_fn)(fib_plat_api_ctx_st *ctx, void *nh, uint32_t flags,
                                              uint32_t *incomp);
/* 19: version check (1: compatible). */
typedef uint32_t (*fib_plat_version_check_fn)(void);
/* 20: trie factory (trie id, support flag, factory record of 312 bytes). */
typedef zerkno (*fib_plat_get_gtrie_factory_fn)(uint32_t gtrie_id, uint32_t *supported,
                                                fib_gtrie_factory_st *factory);
/* 21, 22: IPv6 next-hop lookups (two arguments and a third the compressed wrapper passes null). */
typedef zerkno (*fib_plat_lookup_v6_compressed_nh_fn)(void *arg0, void *arg1, void *arg2);
typedef zerkno (*fib_plat_lookup_v6_uncompressed_nh_fn)(void *arg0, void *arg1, void *arg2);
/* 23: encoded table id of a table id (0: failure). */
typedef uint32_t (*fib_plat_vtn_tbl_id_encode_fn)(uint32_t table_id);
/* 24: fast-flow context size. */
typedef int64_t (*fib_plat_get_fast_flow_ctx_size_fn)(void);
/* 25: programming type of a label-info type. */
typedef uint32_t (*fib_plat_get_li_prog_type_fn)(uint32_t li_type);
/* 26: slice query (object type, node id, context, out answer). */
typedef zerkno (*fib_plat_slice_query_fn)(uint32_t obj_type, uint32_t node_id, fib_plat_api_ctx_st *ctx,
                                          uint32_t *answer);
/* 27: non-preferred load-info choice (interface handle, out answer). */
typedef zerkno (*fib_plat_filter_loadinfo_choice_fn)(uint32_t ifh, uint32_t *non_preferred);
/* 28, 29: encap-id requirement (1: required). */
typedef uint32_t (*fib_plat_label_info_require_encap_id_fn)(void);
typedef uint32_t (*fib_plat_require_encap_id_fn)(void);
/* 30: DLB check (argument, out answer). */
typedef zerkno (*fib_plat_dlb_check_fn)(void *arg, uint32_t *dlb);
/* 31: path-list sharing route check. */
typedef uint32_t (*fib_plat_pl_sharing_rt_check_fn)(void *arg);
/* 32: per-thread start (thread id). */
typedef zerkno (*fib_plat_thread_init_fn)(uint8_t tid);
/* 33: non-object feature update (feature type, action, data). */
typedef zerkno (*fib_plat_feature_update_fn)(uint32_t feature_type, uint32_t action, void *data);
/* 34: bundle member choice (entry, packet protocol id, hash input, out member). */
typedef zerkno (*fib_plat_get_bm_fn)(void *entry, uint32_t pkt_proto_id, void *hash_input, void *member);
/* 35, 36: BGP support (the 36-byte path summary record the wrappers build). */
typedef uint32_t (*fib_plat_bgp_collapse_support_fn)(const void *summary);
typedef uint32_t (*fib_plat_bgp_frr_support_fn)(const void *summary);
/* 37: encap-id check (two arguments). */
typedef zerkno (*fib_plat_encap_id_check_fn)(void *arg0, void *arg1);
/* 38: consistency check (two arguments, out flag, three more). */
typedef zerkno (*fib_plat_consistency_check_fn)(void *arg0, void *arg1, uint32_t *flag, void *arg3,
                                                void *arg4, void *arg5);

typedef void (*fib_plat_slot_fn)(void); /* one slot of either table, typed by its wrapper */

#define FIB_PLAT_FUNCS_SLOTS 39u
typedef struct fib_plat_funcs_st {
    fib_plat_init_fn fpf_init_funcp;                                           /* 0 */
    fib_plat_terminate_fn fpf_term_funcp;                                      /* 1 */
    fib_plat_data_query_size_fn fpf_datsz_query_funcp;                         /* 2 */
    fib_plat_update_fn fpf_upd_funcp;                                          /* 3 */
    fib_plat_uncompress_asn_fn uncompress_asn_funcp;                           /* 4 */
    fib_plat_create_asn_map_fn create_asn_map_funcp;                           /* 5 */
    fib_plat_delete_asn_map_fn delete_asn_map_funcp;                           /* 6 */
    fib_plat_bulk_evt_notif_fn bulk_evt_notif_funcp;                           /* 7 */
    fib_plat_get_nh_pdinfo_fn get_nh_pdinfo_funcp;                             /* 8 */
    fib_plat_ldi_fill_buckets_fn ldi_fill_buckets_funcp;                       /* 9 */
    fib_plat_process_ecd_notification_fn process_ecd_notification_funcp;       /* 10 */
    fib_plat_notify_aib_conn_fn notify_aib_conn_funcp;                         /* 11 */
    fib_plat_showdata_get_fn fpf_showdata_get_funcp;                           /* 12 */
    fib_plat_showdata_free_fn fpf_showdata_free_funcp;                         /* 13 */
    fib_plat_showdata_print_fn fpf_showdata_print_funcp;                       /* 14 */
    fib_platform_lba_fn fpf_lba_funcp;                                         /* 15 */
    fib_plat_get_pl_sharing_fn get_pl_sharing_funcp;                           /* 16 */
    fib_plat_is_intf_rp_mgmt_fn is_intf_rp_mgmt_funcp;                         /* 17 */
    fib_plat_check_incomp_nh_fn check_incomp_nh_funcp;                         /* 18 */
    fib_plat_version_check_fn version_check_funcp;                             /* 19 */
    fib_plat_get_gtrie_factory_fn get_gtrie_factory_funcp;                     /* 20 */
    fib_plat_lookup_v6_compressed_nh_fn lookup_v6_compressed_nh_funcp;         /* 21 */
    fib_plat_lookup_v6_uncompressed_nh_fn lookup_v6_uncompressed_nh_funcp;     /* 22 */
    fib_plat_vtn_tbl_id_encode_fn vtn_tbl_id_encode_funcp;                     /* 23 */
    fib_plat_get_fast_flow_ctx_size_fn get_fast_flow_ctx_size_funcp;           /* 24 */
    fib_plat_get_li_prog_type_fn get_li_prog_type_funcp;                       /* 25 */
    fib_plat_slice_query_fn slice_query_funcp;                                 /* 26 */
    fib_plat_filter_loadinfo_choice_fn filter_loadinfo_choice_funcp;           /* 27 */
    fib_plat_label_info_require_encap_id_fn label_info_require_encap_id_funcp; /* 28 */
    fib_plat_require_encap_id_fn require_encap_id_funcp;                       /* 29 */
    fib_plat_dlb_check_fn dlb_check_funcp;                                     /* 30 */
    fib_plat_pl_sharing_rt_check_fn pl_sharing_rt_check_funcp;                 /* 31 */
    fib_plat_thread_init_fn thread_init_funcp;                                 /* 32 */
    fib_plat_feature_update_fn feature_update_funcp;                           /* 33 */
    fib_plat_get_bm_fn get_bm_funcp;                                           /* 34 */
    fib_plat_bgp_collapse_support_fn bgp_collapse_support_funcp;               /* 35 */
    fib_plat_bgp_frr_support_fn bgp_frr_support_funcp;                         /* 36 */
    fib_plat_encap_id_check_fn encap_id_check_funcp;                           /* 37 */
    fib_plat_consistency_check_fn consistency_check_funcp;                     /* 38 */
} fib_plat_funcs_st;

FWD_EXPORT extern fib_plat_funcs_st fib_plat_funcs;

/* Test hooks of the update plug-in; slot 3 is never bound. */
typedef zerkno (*fib_test_platform_hw_snapshot_fn)(void *arg);
typedef zerkno (*fib_test_pd_fib_leaf_forwarding_fn)(void *leaf, void *out);
typedef zerkno (*fib_test_platform_nhinfo_get_nhid_fn)(void *nh, void *nhid);
typedef zerkno (*fib_test_pd_fib_global_config_fn)(void *arg, void *out);
typedef zerkno (*fib_test_pd_fib_ltep_fn)(void *ltep, void *out);

#define FIB_TEST_PLATFORM_FUNCS_SLOTS 6u
typedef struct fib_test_platform_funcs_st {
    fib_test_platform_hw_snapshot_fn hw_snapshot_funcp;         /* 0 */
    fib_test_pd_fib_leaf_forwarding_fn leaf_forwarding_funcp;   /* 1 */
    fib_test_platform_nhinfo_get_nhid_fn nhinfo_get_nhid_funcp; /* 2 */
    fib_plat_slot_fn unbound3;                                  /* 3 */
    fib_test_pd_fib_global_config_fn global_config_funcp;       /* 4 */
    fib_test_pd_fib_ltep_fn ltep_funcp;                         /* 5 */
} fib_test_platform_funcs_st;

FWD_EXPORT extern fib_test_platform_funcs_st fib_test_platform_funcs;

/* The tables as arrays of untyped slots, in slot order (the binding fills them by index). */
static inline fib_plat_slot_fn *fib_plat_funcs_slots(void) {
    return (fib_plat_slot_fn *)(void *)&fib_plat_funcs;
}
static inline fib_plat_slot_fn *fib_test_platform_funcs_slots(void) {
    return (fib_plat_slot_fn *)(void *)&fib_test_platform_funcs;
}

/* Binds every slot from the two plug-ins (libfwdplat_upd, libfwdplat_funcs), the internal
 * defaults where a plug-in offers nothing, then registers the trie implementations. Runs in the
 * library constructor; a missing required slot or a failed trie registration ends the process. */
FWD_EXPORT void fib_platform_funcs_init(void);
/* Fills fib_gtrie_factory_st_array for the 16 trie ids from the trie factory slot (20), the
 * Patricia factory for every id the platform does not support. A nonzero answer of the slot
 * ends the process with exit code 1. The support flag is cleared once, not per id. */
FWD_EXPORT void fib_platform_register_gtrie_implementation(void);

/* Default load-balancing hash (slot 15 without libfwdplat_funcs): the final lookup3 mix of the
 * IPv4 addresses or the MPLS label with the router id, an exclusive-or fold for IPv6; the
 * bucket index is the hash modulo `max_idx`. 0x4ff40200 for another protocol id, 22 (index 0)
 * for a bucket count of 0. */
FWD_EXPORT zerkno fib_platform_lba_def_func(uint32_t pkt_proto_id, fib_lb_tuple_st *tuple, uint32_t lbl_type,
                                            uint32_t lbl_lvl, uint32_t max_idx, uint32_t *hash);
FWD_EXPORT uint32_t fib_platform_require_encap_id_def_func(void);
/* Default slice query (slot 26): 1 on a distributed platform; on a centralized one, for a next
 * hop (type 8), whether its interface sits on `node_id`. */
FWD_EXPORT zerkno fib_platform_slice_query_def_func(uint32_t obj_type, uint32_t node_id,
                                                    fib_plat_api_ctx_st *ctx, uint32_t *answer);

/* The library's load-time initialiser and finaliser; both do nothing under NO_DLLMAIN. */
FWD_EXPORT void fib_cl_lib_init(void);
FWD_EXPORT void fib_cl_lib_fini(void);

FWD_END_C

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(fib_plat_funcs_st) == 8 * FIB_PLAT_FUNCS_SLOTS);
static_assert(offsetof(fib_plat_funcs_st, fpf_showdata_get_funcp) == 8 * 12);
static_assert(offsetof(fib_plat_funcs_st, fpf_lba_funcp) == 8 * 15);
static_assert(offsetof(fib_plat_funcs_st, get_gtrie_factory_funcp) == 8 * 20);
static_assert(offsetof(fib_plat_funcs_st, consistency_check_funcp) == 8 * 38);
static_assert(sizeof(fib_test_platform_funcs_st) == 8 * FIB_TEST_PLATFORM_FUNCS_SLOTS);
static_assert(offsetof(fib_test_platform_funcs_st, global_config_funcp) == 8 * 4);
static_assert(sizeof(fib_pd_pl_sharing_capab_st) == 64);
#endif

#include "fib_plat_wrappers.h"

#endif
