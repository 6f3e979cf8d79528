/* The AIB server's channel: binding, notification clients, the server-connection lock and the
 * requests a client sends (create and delete adjacencies, platform libraries, client data,
 * MTUs, destination-MAC accounting and statistics).
 *
 * One channel per process, "/dev/chan/aib.d/<node name>". Every request starts with the
 * 24-byte header aib_server_msg_hdr_st and is answered synchronously; the server signals
 * pending notifications through an asynchronous event on the client's event manager, whose
 * handler fetches them in batches of up to 1024. */
#ifndef AIB_SERVER_H
#define AIB_SERVER_H

#include <stdint.h>

#include "aib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AIB_SERVER_MSG_MAGIC 0x01B08000u
#define AIB_NOTIF_BATCH 1024u
#define AIB_CLIENT_NAME_MAX 32u
#define AIB_CLDATA_REQ_MAX 63u /* client-data bytes a create request carries */
#define AIB_SERVER_MSG_MAX 65536u

typedef enum aib_server_msg_type {
    AIB_MSG_REGISTER = 0,
    AIB_MSG_FETCH = 1,
    AIB_MSG_PULSE = 2,
    AIB_MSG_CREATE = 3,
    AIB_MSG_DELETE = 4,
    AIB_MSG_REG_DLLINFO = 5,
    AIB_MSG_UNREG_DLLINFO_ALL = 7,
    AIB_MSG_LINK = 8,
    AIB_MSG_LINK_MULTIPLE = 9,
    AIB_MSG_UNLINK = 10,
    AIB_MSG_UNLINK_MULTIPLE = 11,
    AIB_MSG_UPDATE_LINK_ADDR = 12,
    AIB_MSG_ADD_OWNER_DLL = 13,
    AIB_MSG_MTU_SET = 14,
    AIB_MSG_MAC_STATS = 15,
    AIB_MSG_DST_MAC_ACCT = 16
} aib_server_msg_type;

/* Kinds of the client's asynchronous event. */
#define AIB_EVENT_UPDATE 1
#define AIB_EVENT_EOD 2
#define AIB_EVENT_DEFERRED 3

typedef struct aib_server_msg_hdr_st {
    uint32_t magic; /* AIB_SERVER_MSG_MAGIC */
    uint8_t zero[16];
    uint32_t type; /* 20 */
} aib_server_msg_hdr_st;

typedef struct aib_register_msg_st {
    aib_server_msg_hdr_st hdr;
    char client_name[AIB_CLIENT_NAME_MAX]; /* 24 */
    uint32_t table;                        /* 56 */
    uint32_t proto;                        /* 60 */
    uint32_t nh_proto;                     /* 64 */
    uint32_t flags;                        /* 68 */
    uint8_t opaque;                        /* 72 */
    uint8_t reserved73[7];
    uint8_t event[64];     /* 80: the asynchronous event's description */
    uint8_t filter[64];    /* 144 */
    uint32_t filter_value; /* 208 */
    uint32_t filter_flag;  /* 212 */
    uint32_t pid;          /* 216 */
    uint32_t jid;          /* 220 */
    char proc_name[32];    /* 224 */
} aib_register_msg_st;

/* Fetch (type 1) and pulse (type 2). */
typedef struct aib_fetch_msg_st {
    aib_server_msg_hdr_st hdr;
    char client_name[AIB_CLIENT_NAME_MAX];
} aib_fetch_msg_st;

typedef struct aib_adj_notif_st {
    aib_entry_st *entry;
    uint32_t value;
    uint32_t reserved12;
} aib_adj_notif_st;

typedef struct aib_fetch_reply_st {
    aib_adj_notif_st elements[AIB_NOTIF_BATCH];
    uint32_t count;        /* 16,384 */
    uint32_t more_pending; /* 16,388 */
} aib_fetch_reply_st;

typedef void (*aib_notify_cb)(aib_adj_notif_st *notification);
typedef int (*aib_eod_cb)(void *user_data);
typedef void (*aib_batch_done_cb)(void *user_data);

/* The caller's registration, copied into the client. */
typedef struct aib_reg_info_st {
    aib_notify_cb notify;         /* 0 */
    aib_eod_cb eod;               /* 8 */
    void *user_data;              /* 16 */
    aib_batch_done_cb batch_done; /* 24 */
    uint32_t table;               /* 32 */
    uint32_t flags;               /* 36 */
    uint8_t opaque;               /* 40 */
    uint8_t reserved41[7];
    void *batch_done_data; /* 48 */
    uint32_t proto;        /* 56 */
    uint32_t nh_proto;     /* 60 */
    uint32_t batch_limit;  /* 64 */
    uint32_t reserved68;
    uint32_t filter[16];   /* 72 */
    uint32_t filter_value; /* 136 */
    uint32_t server_pulse; /* 140 */
} aib_reg_info_st;

/* ---- Requests of the server (fields not named are zero) ---- */

typedef struct aib_create_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t table_type;                /* 24 */
    uint32_t ifh;                       /* 28 */
    uint8_t addr[16];                   /* 32 */
    uint8_t addr_len;                   /* 48 */
    uint8_t cldata[AIB_CLDATA_REQ_MAX]; /* 49 */
    uint32_t cldata_len;                /* 112 */
    uint32_t proto;                     /* 116 */
    uint32_t flags;                     /* 120 */
} aib_create_msg_st;

typedef struct aib_create_reply_st {
    uint64_t entry; /* the new entry's address in the window */
    uint32_t status;
    uint32_t reserved12;
} aib_create_reply_st;

typedef struct aib_delete_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t table_type; /* 24 */
    uint32_t ifh;        /* 28 */
    uint8_t addr[16];    /* 32 */
    uint8_t addr_len;    /* 48 */
    uint8_t reserved49[3];
    uint32_t proto; /* 52 */
    uint32_t flags; /* 56 */
} aib_delete_msg_st;

typedef struct aib_dllinfo_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t component;   /* 24 */
    uint32_t version;     /* 28 */
    uint64_t strings_len; /* 32 */
    /* 40: the strings, each with its NUL */
} aib_dllinfo_msg_st;

typedef struct aib_dllinfo_reply_st {
    uint32_t status;
    uint32_t reserved4;
    uint64_t handle; /* 8 */
} aib_dllinfo_reply_st;

/* The caller's record of adjclient_register_dllinfo_v2 / _v3. */
typedef struct aib_dllinfo_reg_st {
    const char *strings[6]; /* 0..40: v2 uses the first four */
    uint32_t component;     /* 48 */
    uint32_t reserved52;
    uint64_t *handle_out; /* 56 */
} aib_dllinfo_reg_st;

typedef struct aib_comp_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t component; /* 24 */
} aib_comp_msg_st;

typedef struct aib_link_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t ifh;  /* 24 */
    uint32_t arg2; /* 28 */
    uint32_t arg3; /* 32 */
    uint32_t reserved36;
    uint32_t arg6; /* 40 */
    uint32_t reserved44;
    uint64_t handle;   /* 48 */
    uint32_t data_len; /* 56 */
    uint32_t reserved60;
    /* 64: data */
} aib_link_msg_st;

typedef struct aib_link_multiple_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t count;  /* 24 */
    uint32_t value;  /* 28 */
    uint64_t handle; /* 32 */
} aib_link_multiple_msg_st;

/* One interface of a link-multiple request (the caller's; sent unchanged). */
typedef struct aib_link_elem_st {
    uint32_t ifh;
    uint8_t opaque4[12];
    uint32_t data_len; /* 16 */
    uint32_t opaque20;
    const uint8_t *data; /* 24 */
    uint64_t opaque32;
} aib_link_elem_st;

typedef struct aib_unlink_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t ifh;  /* 24 */
    uint32_t arg2; /* 28 */
    uint32_t arg3; /* 32 */
    uint32_t arg4; /* 36 */
} aib_unlink_msg_st;

typedef struct aib_unlink_multiple_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t count; /* 24 */
    uint32_t value; /* 28 */
} aib_unlink_multiple_msg_st;

typedef struct aib_unlink_elem_st {
    uint32_t words[3];
} aib_unlink_elem_st;

typedef struct aib_update_link_addr_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t arg1; /* 24 */
    uint32_t arg2; /* 28 */
    uint32_t arg3; /* 32 */
    uint32_t reserved36[2];
    uint32_t data_len; /* 44 */
    /* 48: data */
} aib_update_link_addr_msg_st;

#define AIB_OWNER_REC_SIZE 152u
typedef struct aib_owner_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t arg1;                     /* 24 */
    uint32_t arg3;                     /* 28 */
    uint8_t owner[AIB_OWNER_REC_SIZE]; /* 32 */
} aib_owner_msg_st;

typedef struct aib_mtu_elem_st {
    uint32_t words[3];
} aib_mtu_elem_st;

typedef struct aib_mtu_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t count; /* 24 */
    /* 28: count elements of 12 bytes */
} aib_mtu_msg_st;

typedef struct aib_mac_stats_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t max_count; /* 24 */
    uint32_t ifh;       /* 28 */
} aib_mac_stats_msg_st;

typedef struct aib_dst_mac_acct_msg_st {
    aib_server_msg_hdr_st hdr;
    uint32_t ifh;    /* 24 */
    uint32_t proto;  /* 28 */
    uint32_t enable; /* 32 */
} aib_dst_mac_acct_msg_st;

struct event_manager_st;

/* ---- Binding and notification clients ---- */

/* 0, or 17 when this process is bound already; channel failures give errno. */
FWD_EXPORT zerkno aib_server_bind(int *connid);
FWD_EXPORT zerkno aib_server_bind_no_retry(int *connid);
/* 22 when not bound. */
FWD_EXPORT zerkno aib_server_unbind(void);
/* Registers (or re-registers) the named client: 0, 22 without a bound channel, 12 for an
 * allocation failure, errno of the event manager or the channel, or the server's status.
 * _v2 sends the filter, _v3 leaves the next-hop protocol as given. */
FWD_EXPORT zerkno aib_register_callback(const char *name, struct event_manager_st *evm,
                                        const aib_reg_info_st *reg);
FWD_EXPORT zerkno aib_register_callback_v2(const char *name, struct event_manager_st *evm,
                                           const aib_reg_info_st *reg);
FWD_EXPORT zerkno aib_register_callback_v3(const char *name, struct event_manager_st *evm,
                                           const aib_reg_info_st *reg);
FWD_EXPORT zerkno aib_set_keep_refcount_flag(void);
FWD_EXPORT zerkno aib_get_client_evm(struct event_manager_st **out);
FWD_EXPORT zerkno aib_set_client_evm(struct event_manager_st *evm);

/* ---- Requests ---- */

struct aib_adj_tbl_st;

/* The entry of the key, or one the server creates (the created flag tells); the entry carries
 * no reference of the caller. Null on failure. Client data above 63 bytes is refused. */
FWD_EXPORT aib_entry_st *adjclient_adj_tbl_lookup_or_create(aib_adj_tbl_st *table, uint32_t ifh,
                                                            const aib_l3addr_st *key, const uint8_t *cldata,
                                                            uint32_t cldata_len, uint32_t proto,
                                                            uint32_t *created, uint32_t flags);
/* As above on the TX table (RX when flags bit 1 is set), with one reference of the caller. */
FWD_EXPORT aib_entry_st *adjclient_adj_tbl_lookup_or_create_and_lock(uint32_t ifh, const aib_l3addr_st *key,
                                                                     const uint8_t *cldata,
                                                                     uint32_t cldata_len, uint32_t proto,
                                                                     uint32_t *created, uint32_t flags);
FWD_EXPORT zerkno aib_delete_adjacency(uint32_t table_type, uint32_t ifh, const aib_l3addr_st *key,
                                       uint32_t proto, uint32_t flags);
FWD_EXPORT zerkno adjclient_register_dllinfo(const char *s1, const char *s2, const char *s3, const char *s4,
                                             uint64_t *handle_out);
FWD_EXPORT zerkno adjclient_register_dllinfo_v2(const aib_dllinfo_reg_st *reg);
FWD_EXPORT zerkno adjclient_register_dllinfo_v3(const aib_dllinfo_reg_st *reg);
FWD_EXPORT zerkno adjclient_unregister_dllinfo(void);
FWD_EXPORT zerkno adjclient_unregister_dllinfo_all(uint32_t component);
FWD_EXPORT zerkno aib_link_adj(uint32_t ifh, uint32_t arg2, uint32_t arg3, const uint8_t *data,
                               uint32_t data_len, uint32_t arg6, uint64_t handle);
FWD_EXPORT zerkno aib_get_max_link_count_for_link_multiple_adj(int32_t data_bytes, uint32_t *count_out);
FWD_EXPORT zerkno aib_link_multiple_adj(uint32_t count, const aib_link_elem_st *elements, uint32_t *results,
                                        uint32_t value, uint64_t handle);
FWD_EXPORT zerkno aib_get_max_link_count_for_unlink_multiple_adj(uint32_t *count_out);
FWD_EXPORT zerkno aib_unlink_multiple_adj(uint32_t count, const aib_unlink_elem_st *elements,
                                          uint32_t *results, uint32_t value);
FWD_EXPORT zerkno aib_unlink_adj(uint32_t ifh, uint32_t arg2, uint32_t arg3, uint32_t arg4);
FWD_EXPORT zerkno adjclient_update_link_adj_addr(uint32_t arg1, uint32_t arg2, uint32_t arg3,
                                                 const uint8_t *data, uint32_t data_len);
FWD_EXPORT zerkno aib_add_adj_owner_dll(uint32_t arg1, const uint8_t *owner, uint32_t arg3);
FWD_EXPORT zerkno aib_mtu_set(const aib_mtu_elem_st *elements, uint32_t count, uint32_t *results);
/* Destination-MAC accounting: per adjacency (the rewrite starts with `mac`) or, in the _intf
 * form, per interface (also asked of the server). Protocols above 63 give 22. */
FWD_EXPORT zerkno adjclient_dst_mac_acct(uint32_t ifh, const uint8_t *mac, uint32_t proto, uint32_t enable);
FWD_EXPORT zerkno adjclient_dst_mac_acct_intf(uint32_t ifh, uint32_t proto, uint32_t enable);
/* The reply (u32 status, u32 number of statistics, the statistics) lands in `reply`. */
FWD_EXPORT zerkno adjclient_get_mac_stats(uint32_t ifh, uint32_t max_count, uint32_t reply_size, void *reply);

/* ---- The server-connection lock (process-local; read and write forms are one mutex) ---- */
FWD_EXPORT zerkno adjclient_conn_rdlock(void);
FWD_EXPORT zerkno adjclient_conn_wrlock(void);
FWD_EXPORT zerkno adjclient_conn_rdunlock(void);
FWD_EXPORT zerkno adjclient_conn_wrunlock(void);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(aib_server_msg_hdr_st) == 24 && offsetof(aib_server_msg_hdr_st, type) == 20);
static_assert(sizeof(aib_register_msg_st) == 256);
static_assert(offsetof(aib_register_msg_st, client_name) == 24 && offsetof(aib_register_msg_st, table) == 56);
static_assert(offsetof(aib_register_msg_st, proto) == 60 && offsetof(aib_register_msg_st, nh_proto) == 64);
static_assert(offsetof(aib_register_msg_st, flags) == 68 && offsetof(aib_register_msg_st, opaque) == 72);
static_assert(offsetof(aib_register_msg_st, event) == 80 && offsetof(aib_register_msg_st, filter) == 144);
static_assert(offsetof(aib_register_msg_st, filter_value) == 208);
static_assert(offsetof(aib_register_msg_st, filter_flag) == 212 && offsetof(aib_register_msg_st, pid) == 216);
static_assert(offsetof(aib_register_msg_st, jid) == 220 && offsetof(aib_register_msg_st, proc_name) == 224);
static_assert(sizeof(aib_fetch_msg_st) == 56);
static_assert(sizeof(aib_adj_notif_st) == 16 && offsetof(aib_adj_notif_st, value) == 8);
static_assert(sizeof(aib_fetch_reply_st) == 16392 && offsetof(aib_fetch_reply_st, count) == 16384);
static_assert(offsetof(aib_fetch_reply_st, more_pending) == 16388);
static_assert(sizeof(aib_reg_info_st) == 144);
static_assert(offsetof(aib_reg_info_st, eod) == 8 && offsetof(aib_reg_info_st, user_data) == 16);
static_assert(offsetof(aib_reg_info_st, batch_done) == 24 && offsetof(aib_reg_info_st, table) == 32);
static_assert(offsetof(aib_reg_info_st, flags) == 36 && offsetof(aib_reg_info_st, opaque) == 40);
static_assert(offsetof(aib_reg_info_st, batch_done_data) == 48 && offsetof(aib_reg_info_st, proto) == 56);
static_assert(offsetof(aib_reg_info_st, nh_proto) == 60 && offsetof(aib_reg_info_st, batch_limit) == 64);
static_assert(offsetof(aib_reg_info_st, filter) == 72 && offsetof(aib_reg_info_st, filter_value) == 136);
static_assert(offsetof(aib_reg_info_st, server_pulse) == 140);
static_assert(sizeof(aib_create_msg_st) == 124 && offsetof(aib_create_msg_st, addr_len) == 48);
static_assert(offsetof(aib_create_msg_st, cldata) == 49 && offsetof(aib_create_msg_st, cldata_len) == 112);
static_assert(offsetof(aib_create_msg_st, proto) == 116 && offsetof(aib_create_msg_st, flags) == 120);
static_assert(sizeof(aib_create_reply_st) == 16 && offsetof(aib_create_reply_st, status) == 8);
static_assert(sizeof(aib_delete_msg_st) == 60 && offsetof(aib_delete_msg_st, proto) == 52);
static_assert(offsetof(aib_delete_msg_st, flags) == 56);
static_assert(sizeof(aib_dllinfo_msg_st) == 40 && offsetof(aib_dllinfo_msg_st, strings_len) == 32);
static_assert(sizeof(aib_dllinfo_reply_st) == 16 && offsetof(aib_dllinfo_reply_st, handle) == 8);
static_assert(offsetof(aib_dllinfo_reg_st, component) == 48 &&
              offsetof(aib_dllinfo_reg_st, handle_out) == 56);
static_assert(sizeof(aib_comp_msg_st) == 28);
static_assert(sizeof(aib_link_msg_st) == 64 && offsetof(aib_link_msg_st, arg6) == 40);
static_assert(offsetof(aib_link_msg_st, handle) == 48 && offsetof(aib_link_msg_st, data_len) == 56);
static_assert(sizeof(aib_link_multiple_msg_st) == 40 && offsetof(aib_link_multiple_msg_st, handle) == 32);
static_assert(sizeof(aib_link_elem_st) == 40 && offsetof(aib_link_elem_st, data_len) == 16);
static_assert(offsetof(aib_link_elem_st, data) == 24);
static_assert(sizeof(aib_unlink_msg_st) == 40);
static_assert(sizeof(aib_unlink_multiple_msg_st) == 32 && sizeof(aib_unlink_elem_st) == 12);
static_assert(sizeof(aib_update_link_addr_msg_st) == 48 &&
              offsetof(aib_update_link_addr_msg_st, data_len) == 44);
static_assert(sizeof(aib_owner_msg_st) == 184 && offsetof(aib_owner_msg_st, owner) == 32);
static_assert(sizeof(aib_mtu_elem_st) == 12 && offsetof(aib_mtu_msg_st, count) == 24);
static_assert(sizeof(aib_mac_stats_msg_st) == 32 && sizeof(aib_dst_mac_acct_msg_st) == 36);
#endif

#endif
