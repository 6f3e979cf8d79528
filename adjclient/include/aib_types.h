/* Records of the AIB window "aib", shared by the AIB server (which writes them) and every
 * client process (which reads them and writes only the fields named as theirs).
 *
 *   window header aib_shm_hdr_st (112 bytes, the window's first bytes)
 *     tables ----> aib_adj_tbl_st (TX or RX) --next--> aib_adj_tbl_st --> null
 *                    rows 1..16361: first aib_entry_st of the bucket chain, largest walk key
 *                    aib_entry_st --next--> aib_entry_st --> ...
 *     idb_root --> aib_idb_root_st --> tree of aib_idb_st (by interface handle)
 *                                        adj_tree: the interface's entries, by address
 *
 * Pointers in the window are plain addresses: every process maps the window at one address. */
#ifndef AIB_TYPES_H
#define AIB_TYPES_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "plat/avl.h"

#ifdef __cplusplus
extern "C" {
#endif

struct aib_entry_st;

/* Table types. */
#define AIB_TABLE_TX 0u
#define AIB_TABLE_RX 1u

/* Protocols of entries and lookups; 0 in a query means any. */
#define AIB_PROTO_IPV4 12u
#define AIB_PROTO_IPV6 19u
#define AIB_PROTO_MPLS 13u
#define AIB_PROTO_LINK 6u

/* Adjacency id of an adjacency created on a client's request. */
#define ADJ_CLIENT_ID (-2)

/* Bits of aib_entry_st.flags. */
#define AIB_FLAGS_MATCH_MASK 0xFFFu      /* the filter of the match rule */
#define AIB_FLAG_RX (1u << 1)            /* set on receive-table entries */
#define AIB_FLAGS_P2P_SKIP 0x7u          /* entries the point-to-point next-hop lookup skips */
#define AIB_FLAG_DST_MAC_ACCT (1u << 13) /* destination-MAC accounting on */
#define AIB_FLAG_UNUSABLE (1u << 16)     /* skipped by lookups that need a usable adjacency */
#define AIB_FLAG_BASE_ZERO (1u << 17)    /* an unlock brought the base count to 0 */
#define AIB_FLAG_IGNORED (1u << 18)      /* skipped by adjclient_adj_lookup */
#define AIB_FLAG_CAN_DELETE (1u << 21)
#define AIB_FLAG_BUNDLE_LINK (1u << 28) /* link adjacency of a bundle interface */

/* Bit of aib_entry_st.state. */
#define AIB_STATE_INCOMPLETE 0x1u

#define AIB_REWRITE_MAX 60u /* bytes of the rewrite field */

/* Layer-3 key of a lookup: address bytes, then their count (4 IPv4 or a link key, 16 IPv6). */
typedef struct aib_l3addr_st {
    uint8_t addr[16];
    uint8_t length;
} aib_l3addr_st;

/* Client data that the server attaches to an external adjacency: stored length, a word, then
 * the data bytes (read under the external-data mutex). */
typedef struct aib_cldata_st {
    uint32_t length;
    uint32_t reserved4;
    /* data bytes follow */
} aib_cldata_st;
#define AIB_CLDATA_BYTES(cl) ((uint8_t *)(cl) + sizeof(aib_cldata_st))

/* Adjacency entry (pool "aib-entry-pool"). The second server-owned block at byte 132 is not
 * 8-byte aligned: read and write it with aib_entry_server_block2 / _set_server_block2. */
typedef struct aib_entry_st {
    uint8_t head0[16];
    void *wirepath_idb; /* 16: packet-path interface, written by clients */
    uint8_t reserved24[16];
    void *clients;          /* 40: first per-process client node */
    void *server_block;     /* 48: server-owned, freed with the entry */
    uint32_t base_refcount; /* 56 */
    uint8_t reserved60;
    uint8_t proto; /* 61 */
    uint8_t state; /* 62 */
    uint8_t reserved63;
    uint32_t ifh; /* 64 */
    uint16_t reserved68;
    uint16_t adj_mac_length;          /* 70: rewrite length (below 60 when sound) */
    uint8_t rewrite[AIB_REWRITE_MAX]; /* 72 */
    uint8_t server_block2[8];         /* 132: pointer, unaligned */
    uint8_t l3addr[16];               /* 140 */
    uint8_t l3addr_len;               /* 156 */
    uint8_t reserved157[3];
    uint64_t walk_key; /* 160 */
    int16_t adj_id;    /* 168 */
    uint16_t reserved170;
    uint32_t flags; /* 172 */
    uint8_t reserved176[24];
    void *dllinfo;              /* 200 */
    aib_cldata_st *client_data; /* 208 */
    struct aib_entry_st *next;  /* 216: next entry of the bucket chain */
    uint8_t reserved224[18];
    uint8_t ext_type; /* 242 */
    uint8_t reserved243[5];
    avl_node_t tree_node; /* 248: node in the interface's adjacency tree */
} aib_entry_st;

static inline void *aib_entry_server_block2(const aib_entry_st *e) {
    void *p;
    memcpy(&p, e->server_block2, sizeof p);
    return p;
}
static inline void aib_entry_set_server_block2(aib_entry_st *e, void *p) {
    memcpy(e->server_block2, &p, sizeof p);
}

/* Adjacency table: 16,367 rows of 16 bytes. */
#define AIB_TABLE_ROWS 16367u
#define AIB_TABLE_BUCKETS 16361u /* rows 1..16361 */
#define AIB_TABLE_LAST_WALK_ROW 16362u

typedef struct aib_adj_tbl_row_st {
    struct aib_entry_st *first;
    uint64_t max_walk_key; /* largest walk key in the chain, kept by the writer */
} aib_adj_tbl_row_st;

typedef struct aib_adj_tbl_st {
    aib_adj_tbl_row_st rows[16364]; /* 0: never a bucket; 1..16361 buckets; 16362, 16363 empty */
    uint64_t reserved_row16364;
    uint32_t type; /* 261,832: AIB_TABLE_TX or AIB_TABLE_RX */
    uint32_t reserved261836;
    struct aib_adj_tbl_st *next; /* 261,840 */
    uint64_t reserved261848;
    uint64_t reserved261856;
    struct aib_entry_st *extra; /* 261,864: an entry chain outside the buckets */
} aib_adj_tbl_st;

/* Root of the interface database (16 bytes). The shared tree's descriptor is larger than the
 * root, so the root holds its address (null until the server made the tree). */
typedef struct aib_idb_root_st {
    avl_tree_t *tree;
    uint64_t reserved8;
} aib_idb_root_st;

/* Root of the dllinfo database (16 bytes), kept by the server. */
typedef struct aib_dllinfo_root_st {
    void *words[2];
} aib_dllinfo_root_st;

/* Interface-database object: payload of an object of the interface tree. */
typedef struct aib_idb_st {
    uint32_t ifh; /* the tree key, compared unsigned */
    uint8_t reserved4[44];
    avl_node_t *adj_tree;       /* 48: root of the interface's adjacency tree */
    uint64_t dst_mac_acct_mask; /* 56: per-protocol destination-MAC accounting */
} aib_idb_st;

/* Window header (the window's first 112 bytes). */
typedef struct aib_shm_hdr_st {
    aib_adj_tbl_st *tables;            /* 0 */
    void *adj_owner;                   /* 8: 456-byte owner block */
    aib_idb_root_st *idb_root;         /* 16 */
    aib_dllinfo_root_st *dllinfo_root; /* 24 */
    void *platform_info;               /* 32 */
    uint32_t version;                  /* 40 */
    uint32_t switch_to_rp;             /* 44 */
    uint32_t ext_mutex_ready;          /* 48 */
    uint32_t reserved52;
    pthread_mutex_t ext_mutex; /* 56: robust, process-shared, error-checking */
    uint8_t walker_stats[8];   /* 96 */
    uint32_t entry_count;      /* 104: atomic */
    uint32_t oor_state;        /* 108 */
} aib_shm_hdr_st;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(aib_l3addr_st) == 17 && offsetof(aib_l3addr_st, length) == 16);
static_assert(sizeof(aib_cldata_st) == 8);
static_assert(sizeof(aib_entry_st) == 272);
static_assert(offsetof(aib_entry_st, wirepath_idb) == 16);
static_assert(offsetof(aib_entry_st, clients) == 40);
static_assert(offsetof(aib_entry_st, server_block) == 48);
static_assert(offsetof(aib_entry_st, base_refcount) == 56);
static_assert(offsetof(aib_entry_st, proto) == 61);
static_assert(offsetof(aib_entry_st, state) == 62);
static_assert(offsetof(aib_entry_st, ifh) == 64);
static_assert(offsetof(aib_entry_st, adj_mac_length) == 70);
static_assert(offsetof(aib_entry_st, rewrite) == 72);
static_assert(offsetof(aib_entry_st, server_block2) == 132);
static_assert(offsetof(aib_entry_st, l3addr) == 140);
static_assert(offsetof(aib_entry_st, l3addr_len) == 156);
static_assert(offsetof(aib_entry_st, walk_key) == 160);
static_assert(offsetof(aib_entry_st, adj_id) == 168);
static_assert(offsetof(aib_entry_st, flags) == 172);
static_assert(offsetof(aib_entry_st, dllinfo) == 200);
static_assert(offsetof(aib_entry_st, client_data) == 208);
static_assert(offsetof(aib_entry_st, next) == 216);
static_assert(offsetof(aib_entry_st, ext_type) == 242);
static_assert(offsetof(aib_entry_st, tree_node) == 248);
static_assert(sizeof(aib_adj_tbl_row_st) == 16);
static_assert(sizeof(aib_adj_tbl_st) == 261872);
static_assert(offsetof(aib_adj_tbl_st, type) == 261832);
static_assert(offsetof(aib_adj_tbl_st, next) == 261840);
static_assert(offsetof(aib_adj_tbl_st, extra) == 261864);
static_assert(sizeof(aib_idb_root_st) == 16 && sizeof(aib_dllinfo_root_st) == 16);
static_assert(offsetof(aib_idb_st, adj_tree) == 48);
static_assert(sizeof(pthread_mutex_t) == 40);
static_assert(sizeof(aib_shm_hdr_st) == 112);
static_assert(offsetof(aib_shm_hdr_st, adj_owner) == 8);
static_assert(offsetof(aib_shm_hdr_st, idb_root) == 16);
static_assert(offsetof(aib_shm_hdr_st, dllinfo_root) == 24);
static_assert(offsetof(aib_shm_hdr_st, platform_info) == 32);
static_assert(offsetof(aib_shm_hdr_st, version) == 40);
static_assert(offsetof(aib_shm_hdr_st, switch_to_rp) == 44);
static_assert(offsetof(aib_shm_hdr_st, ext_mutex_ready) == 48);
static_assert(offsetof(aib_shm_hdr_st, ext_mutex) == 56);
static_assert(offsetof(aib_shm_hdr_st, walker_stats) == 96);
static_assert(offsetof(aib_shm_hdr_st, entry_count) == 104);
static_assert(offsetof(aib_shm_hdr_st, oor_state) == 108);
#endif

#endif
