/* The FIB windows: four shared-memory windows of the FIB manager, one per protocol slot
 * (IPv4, IPv6, MPLS, common), each starting with the window header fib_shm_ctx_st whose root
 * pointer leads to the slot's root record. Other processes attach them read-mostly. Only the
 * fields the library reads are named; the rest of each record is the FIB manager's. */
#ifndef FIB_SHM_H
#define FIB_SHM_H

#include <stddef.h>
#include <stdint.h>

#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_SHM_SLOTS 4u
#define FIB_SHM_COMMON FIB_PROTOCOL_COMMON

/* Window header at the start of every FIB window. */
typedef struct fib_shm_ctx_st {
    uint8_t reserved0[8];
    uint32_t protocol;  /* protocol slot of the window */
    uint32_t window_id; /* window id of the window */
    uint32_t open;      /* open flag */
    uint8_t reserved20[12];
    uint64_t reset_ts;       /* FIB reset time, fast time stamp in ns */
    uint64_t reset_epoch_ts; /* FIB reset time in epoch ns */
    uint8_t reserved48[16];
    void *root; /* fib_shm_proto_root_st or fib_shm_global_root_st */
    uint64_t platform_info;
    uint32_t platform_version; /* common window */
    uint32_t reserved84;
    void *ip_counters;         /* global IP packet counters */
    uint64_t ip_counters_size; /* 0: none */
    uint32_t ready;            /* 0 not ready, 1 ready */
    uint32_t router_id;        /* common window */
    uint32_t lba_cfg;          /* load-balancing hash-field configuration (common window) */
    uint32_t reserved116;
} fib_shm_ctx_st;

/* Platform-update statistics of one protocol slot (their fields come with the update path). */
#define FIB_PLATF_UPD_STATS_SIZE 172176u
#define FIB_PLATF_UPD_STATS_TOTAL_TIME 172152u

/* Root record of a protocol window (slots 0 to 2). */
typedef struct fib_shm_proto_root_st {
    void *table_set; /* 1021 hash buckets of FIB tables */
    void *default_table;
    void *mpls_root; /* MPLS window only */
    uint8_t reserved24[16];
    void *attribute_key; /* search key object of the attribute trees */
    uint8_t reserved48[16];
    void *local_tunnel; /* IPv4 window */
    uint8_t reserved72[48];
    uint8_t platf_upd_stats[FIB_PLATF_UPD_STATS_SIZE];
    void *trie_timing; /* its u64 word 97 is the total trie time */
    uint8_t reserved172304[32];
    void *lsm_id_tree;          /* MPLS window */
    void *evtmon_inconsistency; /* two 25-character names */
    void *swfwd_config;         /* first word: a mode compared with 2 */
    uint8_t reserved172360[32];
    void *nhid_tree; /* root node of the next-hop-id entries */
    uint8_t reserved172400[64];
    uint32_t p2mp_frr_active; /* IPv4 window */
    uint8_t reserved172468[116];
    void *feature_block_key;
    uint8_t reserved172592[32];
    void *srv6_global; /* IPv6 window; source address at its offset 32 */
} fib_shm_proto_root_st;

/* Platform data sizes kept by the FIB manager. */
typedef struct fib_pddata_size_st {
    uint32_t words[142];
} fib_pddata_size_st;
#define FIB_PDDATA_WORD_LABEL_INFO 3u /* the label info's platform data size */

/* An object-id domain of the common window and its two statistics records
 * (fib_object_ida_domain_stats_st, fib_object_ida_type_stats_st[101]). */
typedef struct fib_obj_id_domain_slot_st {
    void *domain; /* fib_obj_id_domain_t */
    void *stats;
    void *type_stats;
} fib_obj_id_domain_slot_st;

/* Root record of the common window (slot 3). */
typedef struct fib_shm_global_root_st {
    uint8_t reserved0[16];
    void *trie_factories;    /* the FIB manager's copy of the trie factory records */
    void *idb_tree;          /* root of the interface tree */
    void *idb_key;           /* interface search key object */
    uint32_t idb_tree_ready; /* 0: interface lookups fail with ENODEV */
    uint8_t reserved44[180];
    void *capabilities; /* fib_platform_capabilities_st */
    void *rsrc_mon;     /* resource-monitor record */
    uint8_t reserved240[8];
    void *mgmt_intf; /* its word 6 is the interface handle */
    uint8_t reserved256[32];
    uint8_t platf_upd_stats[FIB_PLATF_UPD_STATS_SIZE];
    uint8_t reserved172464[1160];
    uint64_t oor_base_ms;
    fib_pddata_size_st pddata_size;
    void *intf_list_tree;
    uint8_t reserved174208[8];
    uint32_t ttl_expire_pop_cnt[2]; /* IPv4, IPv6 */
    uint8_t reserved174224[120];
    uint8_t cofo_root[8584]; /* embedded; its address is handed out */
    fib_obj_id_domain_slot_st obj_id_domains[2]; /* 0: every type but encap ids, 1: encap ids */
} fib_shm_global_root_st;

/* Per-thread record of a FIB manager thread; the library reads only the protocol slot. */
typedef struct fib_per_thread_data_st {
    uint8_t reserved0[40];
    uint32_t protocol;
    uint32_t reserved44;
} fib_per_thread_data_st;

FWD_EXPORT extern uint32_t fib_thread_key;

FWD_EXPORT zerkno fib_shm_open(uint32_t slot, fib_shm_ctx_st **ctx, uint32_t *window_id);
FWD_EXPORT zerkno fib_shm_client_open(uint32_t slot, fib_shm_ctx_st **ctx);
FWD_EXPORT void fib_shm_close(uint32_t slot);
FWD_EXPORT void fib_shm_get_ctx(uint32_t slot, fib_shm_ctx_st **ctx);
FWD_EXPORT uint32_t fib_shm_is_open(const fib_shm_ctx_st *ctx);
FWD_EXPORT void *fib_shm_get_protocol_data(uint32_t slot, zerkno *err);
FWD_EXPORT zerkno fib_shm_set_protocol_data(uint32_t slot, void *root);
FWD_EXPORT void *fib_shm_get_protocol_data_for_running_thread(void);
FWD_EXPORT uint32_t fib_shm_get_pagebay_id(uint32_t slot, zerkno *err);
FWD_EXPORT uint64_t fib_shm_get_platform_info_int(uint32_t slot);
FWD_EXPORT zerkno fib_shm_set_platform_info_int(uint32_t slot, uint64_t info);
FWD_EXPORT zerkno fib_shm_get_platform_version_info_int(uint32_t *version);
FWD_EXPORT zerkno fib_shm_set_platform_version_info_int(uint32_t version);
FWD_EXPORT void fib_shm_set_ready(int value);
FWD_EXPORT void fib_shm_proto_set_ready(uint32_t slot, int value);
FWD_EXPORT uint32_t fib_get_router_id(void);
FWD_EXPORT uint32_t fib_get_lba_cfg(void);
FWD_EXPORT zerkno fib_shm_lock_internal(void);
FWD_EXPORT zerkno fib_shm_unlock_internal(void);
FWD_EXPORT uint64_t fib_shm_get_reset_ts(void);
FWD_EXPORT uint64_t fib_shm_get_reset_epoch_ts(void);
FWD_EXPORT uint64_t fib_shm_get_abs_ts_since_reset(uint64_t stamp_ms);
FWD_EXPORT zerkno fib_shm_get_pool_entries_per_block(uint32_t pool, uint64_t entry_size, uint32_t *entries);
FWD_EXPORT uint32_t fib_get_thread_key(void);
FWD_EXPORT void fib_set_thread_key(uint32_t key);
FWD_EXPORT fib_per_thread_data_st *fib_get_per_thread_data(void);
FWD_EXPORT uint32_t fib_get_per_thread_protocol(void);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_shm_ctx_st, protocol) == 8);
static_assert(offsetof(fib_shm_ctx_st, window_id) == 12);
static_assert(offsetof(fib_shm_ctx_st, open) == 16);
static_assert(offsetof(fib_shm_ctx_st, reset_ts) == 32);
static_assert(offsetof(fib_shm_ctx_st, reset_epoch_ts) == 40);
static_assert(offsetof(fib_shm_ctx_st, root) == 64);
static_assert(offsetof(fib_shm_ctx_st, platform_info) == 72);
static_assert(offsetof(fib_shm_ctx_st, platform_version) == 80);
static_assert(offsetof(fib_shm_ctx_st, ip_counters) == 88);
static_assert(offsetof(fib_shm_ctx_st, ip_counters_size) == 96);
static_assert(offsetof(fib_shm_ctx_st, ready) == 104);
static_assert(offsetof(fib_shm_ctx_st, router_id) == 108);
static_assert(offsetof(fib_shm_ctx_st, lba_cfg) == 112);

static_assert(offsetof(fib_shm_proto_root_st, default_table) == 8);
static_assert(offsetof(fib_shm_proto_root_st, mpls_root) == 16);
static_assert(offsetof(fib_shm_proto_root_st, attribute_key) == 40);
static_assert(offsetof(fib_shm_proto_root_st, local_tunnel) == 64);
static_assert(offsetof(fib_shm_proto_root_st, platf_upd_stats) == 120);
static_assert(offsetof(fib_shm_proto_root_st, platf_upd_stats) + FIB_PLATF_UPD_STATS_TOTAL_TIME == 172272);
static_assert(offsetof(fib_shm_proto_root_st, trie_timing) == 172296);
static_assert(offsetof(fib_shm_proto_root_st, lsm_id_tree) == 172336);
static_assert(offsetof(fib_shm_proto_root_st, evtmon_inconsistency) == 172344);
static_assert(offsetof(fib_shm_proto_root_st, swfwd_config) == 172352);
static_assert(offsetof(fib_shm_proto_root_st, nhid_tree) == 172392);
static_assert(offsetof(fib_shm_proto_root_st, p2mp_frr_active) == 172464);
static_assert(offsetof(fib_shm_proto_root_st, feature_block_key) == 172584);
static_assert(offsetof(fib_shm_proto_root_st, srv6_global) == 172624);

static_assert(sizeof(fib_pddata_size_st) == 568);
static_assert(offsetof(fib_shm_global_root_st, trie_factories) == 16);
static_assert(offsetof(fib_shm_global_root_st, idb_tree) == 24);
static_assert(offsetof(fib_shm_global_root_st, idb_key) == 32);
static_assert(offsetof(fib_shm_global_root_st, idb_tree_ready) == 40);
static_assert(offsetof(fib_shm_global_root_st, capabilities) == 224);
static_assert(offsetof(fib_shm_global_root_st, rsrc_mon) == 232);
static_assert(offsetof(fib_shm_global_root_st, mgmt_intf) == 248);
static_assert(offsetof(fib_shm_global_root_st, platf_upd_stats) == 288);
static_assert(offsetof(fib_shm_global_root_st, platf_upd_stats) + FIB_PLATF_UPD_STATS_TOTAL_TIME == 172440);
static_assert(offsetof(fib_shm_global_root_st, oor_base_ms) == 173624);
static_assert(offsetof(fib_shm_global_root_st, pddata_size) == 173632);
static_assert(offsetof(fib_shm_global_root_st, pddata_size) + 4 * FIB_PDDATA_WORD_LABEL_INFO == 173644);
static_assert(offsetof(fib_shm_global_root_st, intf_list_tree) == 174200);
static_assert(offsetof(fib_shm_global_root_st, ttl_expire_pop_cnt) == 174216);
static_assert(offsetof(fib_shm_global_root_st, cofo_root) == 174344);
static_assert(offsetof(fib_shm_global_root_st, obj_id_domains) == 182928);
static_assert(sizeof(fib_obj_id_domain_slot_st) == 24);

static_assert(offsetof(fib_per_thread_data_st, protocol) == 40);
#endif

#endif
