/* Wrappers of the platform plug-in's slots, the update path and its shared statistics.
 *
 * Every call from the library into the platform plug-in goes through the wrapper named after
 * its slot. A wrapper whose slot is empty (slot 8 has no default; every slot of a process
 * loaded with NO_DLLMAIN) answers 0x4ff40400 instead of calling it; one that answers a value
 * rather than a code answers 0. */
#ifndef FIB_PLAT_WRAPPERS_H
#define FIB_PLAT_WRAPPERS_H

#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

typedef struct fib_plat_api_ctx_st fib_plat_api_ctx_st;
typedef struct fib_platform_capabilities_st fib_platform_capabilities_st;
typedef struct fib_pd_pl_sharing_capab_st fib_pd_pl_sharing_capab_st;
typedef struct fib_table_st fib_table_st;
typedef struct fib_lb_tuple_st fib_lb_tuple_st;

/* ---- Update statistics (shared memory: one record per protocol slot) ---- */

#define FIB_PLATF_UPD_ACTIONS 26u    /* per-action entries of a per-type record */
#define FIB_PLATF_UPD_OBJ_TYPES 101u /* data types 0 to 100 */
#define FIB_PLAT_ACTION_COUNT 27u    /* fib_action_type: CREATE to FIB_LAST */

typedef struct fib_platf_upd_action_stats_st {
    uint64_t count;
    uint64_t time;
    uint64_t no_time; /* calls that took no measurable time */
    uint64_t successes;
    uint64_t failures;
    uint64_t retries;
    uint64_t longest;         /* longest time */
    uint64_t longest_wall_ns; /* wall clock (ns) when the longest time was seen */
} fib_platf_upd_action_stats_st;

typedef struct fib_platf_upd_type_stats_st {
    uint64_t updates;
    uint64_t time;
    uint64_t reserved16[3]; /* the FIB manager's */
    fib_platf_upd_action_stats_st actions[FIB_PLATF_UPD_ACTIONS];
} fib_platf_upd_type_stats_st;

typedef struct fib_platf_upd_stats_st {
    uint64_t successes;     /* successful updates */
    uint64_t failures;      /* failed updates */
    uint64_t retries;       /* updates answered with the retry code */
    uint64_t reserved24[3]; /* the FIB manager's */
    fib_platf_upd_type_stats_st types[FIB_PLATF_UPD_OBJ_TYPES];
    uint64_t total_time; /* of timed updates, in fast time-stamp units (ns) */
} fib_platf_upd_stats_st;

/* The FIB reset time in ms, taken from the common window on the first update; 0 until then. */
FWD_EXPORT extern uint64_t fib_reset_ms_ts;

/* ---- The update path ---- */

/* Stamps the object's age, gives it its object id, calls the update slot, counts the result
 * in the protocol's statistics and, while debug type 6 is on, times the call. Answers tolerated
 * by the system (0x8/0x9 codes, 11, 0x4ff40600) count as an action success but a failed update. */
FWD_EXPORT zerkno fib_platform_update_wrapper_internal(fib_plat_api_ctx_st *ctx, uint32_t obj_type,
                                                       uint32_t action);
/* End of download: an update of type 23 (all) with a zeroed context, counted as common. */
FWD_EXPORT zerkno fib_platform_update_eod(uint32_t action);
/* Direct calls of the update slot (no statistics) for debug enable/disable and retry
 * start/end; a protocol above 3 ends the process. */
FWD_EXPORT zerkno fib_platform_update_debug(uint32_t protocol, int enable);
FWD_EXPORT zerkno fib_platform_update_retry(uint32_t protocol, int start);
/* Stores the statistics record of `protocol` (3 and above: the common record) at its index of
 * `array`. 0x4ff40200 when the index is outside the array, 0x4ff41000 without the root. */
FWD_EXPORT zerkno fib_platform_update_wrapper_get_stats_root(fib_platf_upd_stats_st **array, uint32_t size,
                                                             uint32_t protocol);
FWD_EXPORT uint64_t get_fib_total_plat_upd_time(void);
FWD_EXPORT void init_fib_total_plat_upd_time(void);

/* ---- Wrappers with their own behaviour ---- */

/* Calls slot 0, prints the capability record it filled and validates it (label levels 1..16,
 * label paths 1..256, UCMP paths <= 256, stages 1 or 2, label split < 5, bucket table set):
 * an invalid record gives 0x4ff40200 whatever the slot answered. Caches the router type. */
FWD_EXPORT zerkno fib_platform_init_wrapper(void *arg0, fib_platform_capabilities_st *caps, void *arg2,
                                            void *arg3, void *arg4, void *arg5);
FWD_EXPORT zerkno fib_platform_terminate_wrapper(uint64_t *evm_handles);
FWD_EXPORT zerkno fib_platform_thread_init_wrapper(uint8_t tid);
FWD_EXPORT int64_t fib_platform_get_fast_flow_ctx_size_wrapper(void);
FWD_EXPORT uint32_t fib_platform_get_li_prog_type_wrapper(uint32_t li_type);
FWD_EXPORT uint32_t fib_platform_is_intf_rp_mgmt(void *if_info);
FWD_EXPORT zerkno fib_platform_get_pl_sharing_wrapper(fib_table_st *table,
                                                      fib_pd_pl_sharing_capab_st *answer);
FWD_EXPORT zerkno fib_platform_showdata_get_wrapper(uint32_t obj_type, fib_plat_api_ctx_st *ctx,
                                                    uint32_t pkt_proto_id, uint32_t egress, uint32_t flags,
                                                    char **text, uint32_t *size);
FWD_EXPORT zerkno fib_platform_showdata_print_wrapper(uint32_t obj_type, fib_plat_api_ctx_st *ctx,
                                                      uint32_t pkt_proto_id, uint32_t egress, uint32_t flags,
                                                      const char *text, uint32_t print);
FWD_EXPORT zerkno fib_platform_dlb_check_wrapper(void *arg, uint32_t *dlb);
FWD_EXPORT uint32_t fib_platform_vtn_tbl_id_encode_wrapper(uint32_t table_id);
FWD_EXPORT zerkno fib_platform_lookup_v6_compressed_nh_wrapper(void *arg0, void *arg1);
FWD_EXPORT uint32_t fib_platform_bgp_collapse_support_wrapper(const void *path);
FWD_EXPORT uint32_t fib_platform_bgp_frr_support_wrapper(const void *path);
FWD_EXPORT zerkno fib_platform_encap_id_check_wrapper(void *arg0, void *arg1);
FWD_EXPORT zerkno fib_platform_consistency_check_wrapper(void *arg0, void *arg1, uint32_t *flag, void *arg3,
                                                         void *arg4, void *arg5);
FWD_EXPORT zerkno fib_platform_get_bm_wrapper(void *entry, uint32_t pkt_proto_id, void *hash_input,
                                              void *member);
FWD_EXPORT uint32_t fib_platform_are_loadinfos_non_preferred(void);
FWD_EXPORT zerkno fib_platform_feature_update_wrapper(uint32_t feature_type, uint32_t action, void *data);
FWD_EXPORT zerkno fib_platform_process_ecd_notification_wrapper(uint64_t ecd, uint32_t loadinfo, void *arg);
FWD_EXPORT zerkno fib_platform_notify_aib_conn_wrapper(uint32_t pkt_proto_id, void *arg1, void *arg2);
FWD_EXPORT zerkno fib_platform_uncompress_asn_wrapper(uint32_t pkt_proto_id, uint32_t num_id, void *arg);
FWD_EXPORT zerkno fib_platform_create_asn_map_wrapper(uint32_t pkt_proto_id, uint32_t num_id, void *arg);
FWD_EXPORT zerkno fib_platform_delete_asn_map_wrapper(uint32_t pkt_proto_id, uint32_t num_id, void *arg);
FWD_EXPORT zerkno fib_platform_bulk_evt_notif_wrapper_v2(uint32_t obj_type, uint32_t evt, uint32_t count,
                                                         void *ctx);

/* ---- Plain wrappers: call the slot, print and trace a failure, return it ---- */

/* Load balancing (slot 15): an empty slot leaves the hash alone. */
FWD_EXPORT zerkno fib_platform_lba_wrapper(uint32_t pkt_proto_id, fib_lb_tuple_st *tuple, uint32_t lbl_type,
                                           uint32_t lbl_lvl, uint32_t max_idx, uint32_t *hash);
FWD_EXPORT zerkno fib_platform_nh_get_pdinfo_wrapper(void *nh, void *pdinfo);
FWD_EXPORT zerkno fib_platform_ldi_fill_buckets_wrapper(void **nhs, uint32_t nh_count, const uint8_t *weights,
                                                        void **buckets, uint32_t bucket_count);
FWD_EXPORT zerkno fib_platform_check_incomp_nh_wrapper(fib_plat_api_ctx_st *ctx, void *nh, uint32_t flags,
                                                       uint32_t *incomp);
FWD_EXPORT zerkno fib_platform_lookup_v6_uncompressed_nh_wrapper(void *arg0, void *arg1, void *arg2);
FWD_EXPORT zerkno fib_platform_slice_query_wrapper(uint32_t obj_type, uint32_t node_id,
                                                   fib_plat_api_ctx_st *ctx, uint32_t *answer);
FWD_EXPORT zerkno fib_platform_non_preferred_loadinfo_choice_wrapper(uint32_t ifh, uint32_t *non_preferred);
FWD_EXPORT zerkno fib_platform_showdata_free_wrapper(char *text);

/* ---- Direct wrappers: the slot's result, nothing printed ---- */

FWD_EXPORT uint32_t fib_platform_version_check_wrapper(void);
FWD_EXPORT uint32_t fib_platform_data_query_size_wrapper(uint32_t data_type, uint32_t sub_type);
FWD_EXPORT uint32_t fib_platform_label_info_require_encap_id_wrapper(void);
FWD_EXPORT uint32_t fib_platform_require_encap_id_wrapper(void);
FWD_EXPORT uint32_t fib_platform_pl_sharing_rt_check_wrapper(void *arg);

/* ---- Test hooks of the update plug-in ---- */

FWD_EXPORT zerkno fib_test_platform_hw_snapshot_wrapper(void *arg); /* result ignored: 0 */
FWD_EXPORT zerkno fib_test_pd_fib_leaf_forwarding_wrapper(void *leaf, void *out);
FWD_EXPORT zerkno fib_test_platform_nhinfo_get_nhid_wrapper(void *nh, void *nhid);
FWD_EXPORT zerkno fib_test_pd_fib_global_config_wrapper(void *arg, void *out);
FWD_EXPORT zerkno fib_test_pd_fib_ltep_wrapper(void *ltep, void *out);
FWD_EXPORT void *fib_test_get_pd_fib_leaf_forwarding_func(void);
FWD_EXPORT void *fib_test_get_pd_fib_global_config_func(void);
FWD_EXPORT void *fib_test_get_pd_fib_ltep_func(void);

/* ---- The BGP support summary (36 bytes, little-endian, zeroed first) ---- */

/* Built from the caller's path record `p` (fields named by where they come from). */
typedef struct fib_plat_bgp_summary_st {
    uint32_t path_word12; /* 0: p's u32 at 12 */
    uint32_t obj_word36;  /* 4: u32 at 36 of the object p's word at 24 points to */
    uint32_t path_byte35; /* 8: p's byte 35, low 7 bits */
    uint16_t path_half32; /* 12: p's u16 at 32 */
    uint16_t reserved14;
    uint32_t flags39_bits4_6;   /* 16: bits 4..6 of p's u32 at 39 */
    uint32_t flags39_bits0_2;   /* 20: bits 0..2 of it */
    uint32_t flags39_bits8_23;  /* 24: bits 8..23 of it */
    uint32_t flags39_bits24_31; /* 28: bits 24..31 of it */
    uint32_t byte43_bits0_2;    /* 32: bits 0..2 of p's byte 43 */
} fib_plat_bgp_summary_st;

FWD_END_C

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(fib_platf_upd_action_stats_st) == 64);
static_assert(offsetof(fib_platf_upd_action_stats_st, successes) == 24);
static_assert(offsetof(fib_platf_upd_action_stats_st, longest_wall_ns) == 56);
static_assert(sizeof(fib_platf_upd_type_stats_st) == 1704);
static_assert(offsetof(fib_platf_upd_type_stats_st, time) == 8);
static_assert(offsetof(fib_platf_upd_type_stats_st, actions) == 40);
static_assert(offsetof(fib_platf_upd_stats_st, failures) == 8);
static_assert(offsetof(fib_platf_upd_stats_st, retries) == 16);
static_assert(offsetof(fib_platf_upd_stats_st, types) == 48);
static_assert(offsetof(fib_platf_upd_stats_st, total_time) == 172152);
static_assert(sizeof(fib_platf_upd_stats_st) == 172160);
static_assert(sizeof(fib_plat_bgp_summary_st) == 36);
static_assert(offsetof(fib_plat_bgp_summary_st, path_half32) == 12);
static_assert(offsetof(fib_plat_bgp_summary_st, flags39_bits4_6) == 16);
static_assert(offsetof(fib_plat_bgp_summary_st, flags39_bits24_31) == 28);
static_assert(offsetof(fib_plat_bgp_summary_st, byte43_bits0_2) == 32);
#endif

#endif
