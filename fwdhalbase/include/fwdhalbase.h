/* libfwdhalbase: common helpers of the line-card forwarding HAL (the platform's FIB programming
 * engine, which loads this library):
 *   - the engine's global context and what is read from it, capability flags, window helpers,
 *     interface- and object-type tests, notices, the buffer-index table and the show buffer;
 *   - next-hop compression: 16-byte next-hop addresses replaced by shared 32-bit ids, kept in
 *     the HAL window "pd_fib_cdll";
 *   - accessors of the engine's attribute buffers;
 *   - HAL debug: debug events under "/debug/dyxplat/hal/", filters set by debug strings, thread
 *     roles, trace-buffer descriptors, prefix text and the message catalogue.
 * Every call returns a zerkno (0 on success) or a value; nothing is thrown. */
#ifndef FWDHALBASE_H
#define FWDHALBASE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "kex_msg.h"
#include "plat/dbgout.h"
#include "zerkno.h"

/* ---- HAL object types: the FIB data types (below 101) extended ---- */

typedef enum fib_hal_object_type {
#define FIB_HAL_OBJECT(number, name) FIB_HAL_OBJECT_##name = number,
#include "hal_object_types.def"
#undef FIB_HAL_OBJECT
} fib_hal_object_type;

/* Protocol index of the HAL: window ids, filters, attribute buffers. */
typedef enum fib_hal_proto_type {
    FIB_HAL_PROTO_IPV4 = 0,
    FIB_HAL_PROTO_IPV6 = 1,
    FIB_HAL_PROTO_MPLS = 2,
    FIB_HAL_PROTO_OTHER = 3,
} fib_hal_proto_type;

/* FIB thread roles. */
typedef enum fib_hal_thread_t {
    FIB_HAL_THREAD_MAIN = 1,
    FIB_HAL_THREAD_IPV4 = 2,
    FIB_HAL_THREAD_IPV6 = 3,
    FIB_HAL_THREAD_FRR = 4,
    FIB_HAL_THREAD_UNKNOWN = 5,
} fib_hal_thread_t;

/* ---- global context (the engine's; this library keeps its address and reads it) ---- */

typedef struct nh_compr_lib_client_st nh_compr_lib_client_st;

typedef zerkno (*fib_hal_nh_compr_lkup_fn)(nh_compr_lib_client_st *root, uint32_t enable,
                                           const uint8_t *address, uint32_t *id, uint32_t *count,
                                           uint32_t lookup_only);
typedef zerkno (*fib_hal_nh_uncompr_lkup_fn)(nh_compr_lib_client_st *root, uint32_t id, uint32_t *found,
                                             uint32_t *count, uint8_t *address);
typedef zerkno (*fib_hal_nh_compr_del_fn)(nh_compr_lib_client_st *root, uint32_t id);

/* Load-balance configuration: byte 1 hash fields, 2 L4 GTP, 3 IPv6 flow label control, 4 MPLS
 * entropy label control. */
typedef struct fib_hal_lba_cfg_st {
    uint8_t reserved0;
    uint8_t hash_fields;
    uint8_t l4_gtp;
    uint8_t ipv6_flow_label_control;
    uint8_t mpls_entropy_label_control;
} fib_hal_lba_cfg_st;

typedef struct fwdhalbase_global_ctx_st {
    uint8_t reserved0[28];
    uint32_t pagebay_id[4]; /* by fib_hal_proto_type; 0xFFFFFFFF = not set */
    uint8_t reserved44[76];
    fib_hal_nh_compr_lkup_fn nh_compr_lkup;
    fib_hal_nh_uncompr_lkup_fn nh_uncompr_lkup;
    fib_hal_nh_compr_del_fn nh_compr_del;
    uint8_t reserved144[4680];
    const fib_hal_lba_cfg_st *lba_cfg;
    uint8_t reserved4832[8];
    void *nhcompr_lib_hdl;
} fwdhalbase_global_ctx_st;

/* The 8-byte header of the HAL window "pd_fib_cdll": where the engine's global context lies. */
typedef struct fib_hal_shm_header_st {
    fwdhalbase_global_ctx_st *g_context;
} fib_hal_shm_header_st;

#define FIB_HAL_SHM_WINDOW "pd_fib_cdll"

/* ---- buffer-index table and show buffer ---- */

#define FIB_HAL_BUF_IDX_ENTRIES 33025 /* entry 0, 256 bucket entries, 256 x 128 element entries */
#define FIB_HAL_BUF_IDX_NONE 0xFFFFFFFFu

#define FIB_HAL_SHBUF_MAGIC_HEAD 0xCEEBABBAu
#define FIB_HAL_SHBUF_MAGIC_TAIL 0xDABBADEEu
#define FIB_HAL_SHBUF_PREFIX 16      /* bytes in front of the data, same allocation */
#define FIB_HAL_SHBUF_GROWTH 100000u /* bytes added when a text does not fit */

typedef struct fib_hal_shbuf_st {
    uint32_t magic_head;
    uint32_t reserved4;
    char *data; /* malloc'd block + FIB_HAL_SHBUF_PREFIX */
    uint32_t magic_tail;
    uint32_t reserved20;
    uint64_t written;
    uint64_t total;
} fib_hal_shbuf_st;

/* ---- next-hop compression (records in the window, allocated zeroed) ---- */

#define NH_COMPR_LISTS 0x20000u

typedef struct nh_compr_entry_st {
    uint8_t address[16];
    uint16_t slot;
    uint16_t reserved18;
    uint32_t refcount;
} nh_compr_entry_st;

typedef struct nh_compr_node_st {
    struct nh_compr_node_st *next;
    struct nh_compr_node_st *prev;
    nh_compr_entry_st *entry;
} nh_compr_node_st;

typedef struct nh_compr_list_st {
    uint32_t count;
    uint32_t reserved4; /* padding; the list's change word: a change count, or a change's in-flight note */
    nh_compr_node_st *first;
    nh_compr_node_st *last;
} nh_compr_list_st;

struct nh_compr_lib_client_st {
    uint32_t mode;
    uint32_t pagebay_id;
    nh_compr_list_st *lists[NH_COMPR_LISTS]; /* by hash */
};

/* Error module "nh_compr" (0x1054). */
#define NH_COMPR_OK 0u
#define NH_COMPR_E_INVALID 0xA82A0200u
#define NH_COMPR_E_NOMEM 0xA82A0400u
#define NH_COMPR_E_NOSPACE 0xA82A0600u
#define NH_COMPR_E_NOT_FOUND 0xA82A0800u
#define NH_COMPR_E_AVL 0xA82A0A00u
#define NH_COMPR_E_AVL_INCONSISTENT 0xA82A0C00u

typedef int (*nh_compr_walk_fn)(uint32_t id, void *user_data);

/* ---- attribute buffers (the engine's) ---- */

typedef struct fib_hal_obj_buf_st {
    uint32_t type;
    uint32_t reserved4;
    const uint8_t *in_use; /* one byte per index */
    uint8_t *elements;
} fib_hal_obj_buf_st;

typedef struct fib_hal_attr_t {
    uint8_t reserved0;
    uint8_t flags; /* bit 0: in use */
    uint8_t reserved2[6];
    fib_hal_obj_buf_st *obj_buf[153]; /* positions 1..153 */
    uint8_t reserved1232[624];
    uint32_t thread; /* fib_hal_thread_t */
    uint32_t reserved1860;
} fib_hal_attr_t;

/* ---- debug ---- */

#define FIB_HAL_DBG_EVENTS 13
#define FIB_HAL_ANY_THREAD 5u
#define FIB_HAL_ANY_PROTO 4u
#define FIB_HAL_ANY_OBJECT 153u
#define FIB_HAL_ANY_TABLE 0xFFFFu

/* A prefix as traces and filters see it. */
typedef struct fib_hal_prefix_st {
    uint32_t protocol; /* 12/30 IPv4, 19/32 IPv6, 13/35 MPLS */
    uint32_t reserved4;
    int64_t length;
    uint8_t address[16];
} fib_hal_prefix_st;

/* What a trace tells the filter check. */
typedef struct fib_hal_trace_ctx_st {
    uint32_t thread;   /* fib_hal_thread_t, 5 = any */
    uint32_t proto;    /* fib_hal_proto_type, 4 = any */
    uint32_t obj_type; /* 153 = any */
    uint32_t table_id; /* 0xFFFF = any */
    const fib_hal_prefix_st *prefix;
    uint32_t level;
    uint32_t value; /* 0xFFFFFFFF = any */
} fib_hal_trace_ctx_st;

typedef struct acl_list_st acl_list_st;

/* The engine's forward-walk filter (64 bytes). */
typedef struct fib_hal_fwdwlk_filter_st {
    uint32_t proto;
    uint32_t table_id;
    uint64_t u64_values[3];
    uint32_t u32_values[6];
    const acl_list_st *acl;
} fib_hal_fwdwlk_filter_st;

typedef zerkno (*fib_hal_fwdwlk_install_flt_fn)(const fib_hal_fwdwlk_filter_st *filter);

/* Trace-buffer descriptor (80 bytes) and the marker records around each table. */
typedef struct fib_hal_ringlog_desc_st {
    const char *component; /* first record only */
    uint32_t count;        /* first record only: 25 */
    uint32_t reserved12;
    uint64_t reserved16;
    const char *buffer_name;
    uint32_t entries; /* 1000 */
    uint8_t reserved36[44];
} fib_hal_ringlog_desc_st;

typedef struct fib_hal_ringlog_marker_st {
    const char *component;
    const fib_hal_ringlog_desc_st *table; /* the component's descriptors, null in perf markers */
    uint32_t count;
    uint32_t record_size;
    uint64_t reserved24;
} fib_hal_ringlog_marker_st;

#define FIB_HAL_RINGLOG_BUFS 25

FWD_BEGIN_C

/* Global context, capabilities, configuration */
FWD_EXPORT void fwdhalbase_init_global_ctx(fwdhalbase_global_ctx_st *ctx);
FWD_EXPORT extern uint32_t engine_supports_cfg_hash_fields;
FWD_EXPORT extern uint32_t engine_hash_fields_l4_gtp_supported;
FWD_EXPORT extern uint32_t engine_hash_fields_ipv6_flow_label_control_supported;
FWD_EXPORT extern uint32_t engine_hash_fields_mpls_entropy_label_control_supported;
FWD_EXPORT void fib_hal_engine_cap_update(uint32_t supported);
FWD_EXPORT uint32_t fib_hal_engine_cfg_hash_fields_supported(void);
FWD_EXPORT void fib_hal_engine_hash_l4_gtp_cap_update(uint32_t supported);
FWD_EXPORT uint32_t fib_hal_engine_hash_l4_gtp_supported(void);
FWD_EXPORT void fib_hal_engine_hash_ipv6_flow_label_control_cap_update(uint32_t supported);
FWD_EXPORT uint32_t fib_hal_engine_ipv6_flow_label_control_hash_supported(void);
FWD_EXPORT void fib_hal_engine_hash_mpls_entropy_label_control_cap_update(uint32_t supported);
FWD_EXPORT uint32_t fib_hal_engine_mpls_entropy_label_control_hash_supported(void);
FWD_EXPORT uint8_t fib_hal_get_cfg_hash_fields(void);
FWD_EXPORT uint8_t fib_hal_get_cfg_hash_fields_l4_gtp(void);
FWD_EXPORT uint8_t fib_hal_get_cfg_hash_fields_ipv6_flow_label_control(void);
FWD_EXPORT uint8_t fib_hal_get_cfg_hash_fields_mpls_entropy_label_control(void);
FWD_EXPORT fib_hal_nh_compr_lkup_fn fib_hal_get_nh_compr_lkup_fn(void);
FWD_EXPORT fib_hal_nh_uncompr_lkup_fn fib_hal_get_nh_uncompr_lkup_fn(void);
FWD_EXPORT fib_hal_nh_compr_del_fn fib_hal_get_nh_compr_del_fn(void);
FWD_EXPORT void *fib_hal_shm_get_nh_compr_handle(uint32_t flag);
/* The compression handle: from the global context, the cache, or the window's header (retries
 * sleep: meant for start-up). Null when it cannot be found. */
FWD_EXPORT void *fib_hal_get_nhcompr_lib_hdl(void);

/* Windows */
FWD_EXPORT uint32_t fib_hal_shm_get_pagebay_id(uint32_t proto, zerkno *code);
FWD_EXPORT void *fib_hal_shm_alloc(uint32_t window, size_t size);
FWD_EXPORT uint32_t fib_hal_shm_free(void *block);
FWD_EXPORT uint32_t fib_hal_shm_free_v2(void *block);
FWD_EXPORT uint32_t fib_hal_shm_pool_create(uint32_t window, const char *name, uint32_t item_size,
                                            uint32_t items, uint64_t *pool);
FWD_EXPORT void *fib_hal_shm_pool_alloc(uint32_t window, uint64_t pool, size_t size);

/* Type tests */
FWD_EXPORT zerkno fib_hal_valid_iftype(uint32_t iftype);
FWD_EXPORT int fib_hal_object_in_list(const uint32_t *list, uint32_t type, uint32_t *position);
FWD_EXPORT uint32_t fib_hal_get_current_thread_from_attr_buf(const fib_hal_attr_t *attr_buf);

/* Notices to the FIB accessor library */
FWD_EXPORT zerkno fib_hal_catastrophic_recovery(void);
FWD_EXPORT zerkno fib_hal_notify_oor(uint32_t protocol, uint32_t resource, uint32_t in_oor);
FWD_EXPORT zerkno fib_hal_access_get_platf_gbl_cfg(void *cfg, size_t size);

/* Buffer-index table (FIB_HAL_BUF_IDX_ENTRIES u16) */
FWD_EXPORT zerkno fib_hal_save_buf_idx(int32_t level, int32_t bucket, int32_t index, uint16_t *table,
                                       uint16_t value);
FWD_EXPORT uint32_t fib_hal_get_buf_idx(int32_t level, int32_t bucket, int32_t index, const uint16_t *table);
/* `object` is an NRLWLDI element (at least 258 bytes) for type 109, `second` a REC_SHLDI element
 * (at least 802 bytes) for type 116. */
FWD_EXPORT zerkno fib_hal_init_buf_idx(uint32_t type, const void *object, const void *second,
                                       uint16_t *table);

/* Show buffer */
FWD_EXPORT void fib_hal_print_to_shbuf(fib_hal_shbuf_st *handle, const char *text, size_t max_len,
                                       zerkno *code);

/* Next-hop compression */
FWD_EXPORT uint32_t hash_func(const uint32_t words[4]);
FWD_EXPORT zerkno nh_compr_lib_client_init(uint32_t window, uint32_t mode, nh_compr_lib_client_st **root);
FWD_EXPORT zerkno nh_compr_lib_compress_nh(nh_compr_lib_client_st *root, uint32_t enable,
                                           const uint8_t *address, uint32_t *id, uint32_t *count,
                                           uint32_t lookup_only);
FWD_EXPORT zerkno nh_compr_lib_uncompress_nh(nh_compr_lib_client_st *root, uint32_t id, uint32_t *found,
                                             uint32_t *count, uint8_t *address);
FWD_EXPORT zerkno nh_compr_lib_delete_nh(nh_compr_lib_client_st *root, uint32_t id);
FWD_EXPORT zerkno List_push_node(nh_compr_lib_client_st *root, nh_compr_list_st *list,
                                 nh_compr_entry_st *entry, uint16_t *slot);
FWD_EXPORT void List_remove(nh_compr_list_st *list, nh_compr_node_st *node);
FWD_EXPORT zerkno nh_compr_lib_index_walk(nh_compr_lib_client_st *root, nh_compr_walk_fn function,
                                          void *user_data);

/* Attribute buffers */
FWD_EXPORT extern uint32_t fib_hal_max_indexes;
FWD_EXPORT uint32_t fib_hal_init_max_indexes(void);
FWD_EXPORT uint32_t fib_hal_get_max_indexes(void);
FWD_EXPORT zerkno fib_hal_get_proto_from_attr_buf(const fib_hal_attr_t *attr_buf, uint32_t *proto);
FWD_EXPORT void *fib_hal_get_object_buffer(const uint32_t *list, uint32_t type, uint32_t index,
                                           uint32_t *type_out, const fib_hal_attr_t *attr_buf);
FWD_EXPORT void *fib_hal_get_helper_te_nh_object_buffer(uint32_t index, uint32_t *type_out,
                                                        const fib_hal_attr_t *attr_buf);
FWD_EXPORT void *fib_hal_get_helper_nh_all_object_buffer(uint32_t index, uint32_t *type_out,
                                                         const fib_hal_attr_t *attr_buf);

/* Debug */
FWD_EXPORT extern debug_event_st fib_hal_dbg_evts_array[FIB_HAL_DBG_EVENTS];
FWD_EXPORT extern debug_event_st *fib_hal_dbg_evts;
FWD_EXPORT extern pthread_key_t fib_hal_key_tid;
FWD_EXPORT extern fib_hal_fwdwlk_install_flt_fn fib_hal_fwdwlk_install_flt_func;
FWD_EXPORT extern void *fib_hal_ringlog_bufs[FIB_HAL_RINGLOG_BUFS];
FWD_EXPORT extern uint32_t fib_hal_ringlog_idx[FIB_HAL_RINGLOG_BUFS];
FWD_EXPORT extern const fib_hal_ringlog_marker_st ed_dummy_libfwdhalbase;
FWD_EXPORT extern const fib_hal_ringlog_marker_st ed_perf_dummy_libfwdhalbase;
FWD_EXPORT extern const fib_hal_ringlog_marker_st ed_dummy_libfwdhaldbg;
FWD_EXPORT extern const fib_hal_ringlog_marker_st ed_perf_dummy_libfwdhaldbg;
FWD_EXPORT zerkno fib_hal_debug_init(void *event_manager);
FWD_EXPORT uint32_t fib_hal_findtid(void);
FWD_EXPORT uint32_t fib_hal_set_tid(void);
FWD_EXPORT uint32_t fib_hal_get_tid(void);
FWD_EXPORT void fib_hal_update_tid_key(pthread_key_t key);
FWD_EXPORT uint32_t fib_hal_debug_gettid(void);
FWD_EXPORT uint32_t *fib_hal_get_event_trace_auto_enable_buffer(void);
FWD_EXPORT uint32_t *debug_fib_hal_event_get_timingcfgptr(void);
FWD_EXPORT zerkno fib_hal_fwdwlk_install_func_init(fib_hal_fwdwlk_install_flt_fn installer);
FWD_EXPORT int fib_hal_fwdwlk_pfxmatch(const fib_hal_prefix_st *prefix, const acl_list_st *acl,
                                       const void *unused, uint32_t value);
FWD_EXPORT char *fib_hal_prfx_2_str(const fib_hal_prefix_st *prefix, char *buffer, size_t size);

FWD_END_C

#define KEX_CATALOGUE_DEF "hal_catalogue.def"
#include "kex_catalogue_decl.h"
#undef KEX_CATALOGUE_DEF

#ifdef __cplusplus
static_assert(offsetof(fwdhalbase_global_ctx_st, pagebay_id) == 28);
static_assert(offsetof(fwdhalbase_global_ctx_st, nh_compr_lkup) == 120);
static_assert(offsetof(fwdhalbase_global_ctx_st, nh_uncompr_lkup) == 128);
static_assert(offsetof(fwdhalbase_global_ctx_st, nh_compr_del) == 136);
static_assert(offsetof(fwdhalbase_global_ctx_st, lba_cfg) == 4824);
static_assert(offsetof(fwdhalbase_global_ctx_st, nhcompr_lib_hdl) == 4840);
static_assert(sizeof(fib_hal_shm_header_st) == 8);
static_assert(offsetof(fib_hal_shbuf_st, data) == 8);
static_assert(offsetof(fib_hal_shbuf_st, magic_tail) == 16);
static_assert(offsetof(fib_hal_shbuf_st, written) == 24);
static_assert(offsetof(fib_hal_shbuf_st, total) == 32);
static_assert(sizeof(nh_compr_lib_client_st) == 0x100008);
static_assert(offsetof(nh_compr_lib_client_st, lists) == 8);
static_assert(sizeof(nh_compr_list_st) == 24);
static_assert(offsetof(nh_compr_list_st, first) == 8);
static_assert(offsetof(nh_compr_list_st, last) == 16);
static_assert(sizeof(nh_compr_node_st) == 24);
static_assert(offsetof(nh_compr_node_st, entry) == 16);
static_assert(sizeof(nh_compr_entry_st) == 24);
static_assert(offsetof(nh_compr_entry_st, slot) == 16);
static_assert(offsetof(nh_compr_entry_st, refcount) == 20);
static_assert(offsetof(fib_hal_obj_buf_st, in_use) == 8);
static_assert(offsetof(fib_hal_obj_buf_st, elements) == 16);
static_assert(offsetof(fib_hal_attr_t, flags) == 1);
static_assert(offsetof(fib_hal_attr_t, obj_buf) == 8);
static_assert(offsetof(fib_hal_attr_t, thread) == 1856);
static_assert(offsetof(fib_hal_prefix_st, length) == 8);
static_assert(offsetof(fib_hal_prefix_st, address) == 16);
static_assert(sizeof(fib_hal_fwdwlk_filter_st) == 64);
static_assert(offsetof(fib_hal_fwdwlk_filter_st, u64_values) == 8);
static_assert(offsetof(fib_hal_fwdwlk_filter_st, u32_values) == 32);
static_assert(offsetof(fib_hal_fwdwlk_filter_st, acl) == 56);
static_assert(sizeof(fib_hal_ringlog_desc_st) == 80);
static_assert(offsetof(fib_hal_ringlog_desc_st, buffer_name) == 24);
static_assert(offsetof(fib_hal_ringlog_desc_st, entries) == 32);
static_assert(sizeof(fib_hal_ringlog_marker_st) == 32);
#endif

#endif
