/* Client database lookups: the read side of the FIB database for objects found by key (tables
 * by id, interfaces by handle and their per-protocol extensions, attributes by id or local
 * index, interface lists by id, MPLS label leaves, the SRv6 internal SID leaf, the management
 * and customer-facing interfaces), and the interface-extension id mappings.
 * Interface lookups serialise on the global window lock (re-entrant per thread) because they
 * write the wanted handle into the shared search-key object; attribute lookups take their
 * protocol window's lock; table, label-leaf, local-index and customer-facing lookups take no
 * lock: they read what the FIB manager publishes. */
#ifndef FIB_DB_CL_H
#define FIB_DB_CL_H

#include <stdbool.h>
#include <stdint.h>

#include "fib_gtrie.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_TABLE_SET_BUCKETS 1021u
#define FIB_TABLE_NAME_SIZE 32u
#define FIB_TABLE_FLAG_GLOBAL 0x8u
#define FIB_TABLE_FLAG_DEFAULT 0x10u
#define FIB_LOCAL_INDEX_LIMIT 0x40000u
#define FIB_ZERK_NOT_FOUND 0x4ff43a00u /* no such leaf */
#define FIB_ZERK_NO_TABLE 0x4ff43c00u  /* no such table (or directory) */
#define FIB_MPLS_EOS_BIT 0x800u
#define FIB_IDB_EXT_COUNT 4u /* fib_idb_ext_id_t: 0 MPLS/IPv4, 1 IPv4, 2 MPLS/IPv6, 3 IPv6 */
#define FIB_IFTYPE_TUNNEL_GRE 37u
#define FIB_INTF_LIST_SIZE 280u         /* an interface list's record (its search object: 304 bytes) */
#define FIB_CUST_FACING_NO_PATH 0x2000u /* leaf flag: the leaf never names a customer interface */

typedef uint32_t ifhtype;       /* interface handle; 0 is no interface */
typedef uint32_t fib_link_type; /* 0 IPv4, 1 IPv6, 2 MPLS */

/* Per-protocol extension of an interface (data type 4). */
typedef struct fib_idb_ext_base_st {
    fib_base_st base;
    uint8_t reserved24[86];
    uint8_t ext_id; /* fib_idb_ext_id_t of this extension */
    uint8_t reserved111;
} fib_idb_ext_base_st;

/* An interface record (data type 3), one per handle in the interface tree. */
typedef struct fib_idb_st {
    fib_base_st base;
    uint32_t fi_if_handle;
    uint32_t if_type;      /* 37: Tunnel-GRE */
    uint32_t base_if_type; /* a VLAN sub-interface's base interface type */
    uint8_t reserved36[4];
    fib_idb_ext_base_st *ext[FIB_IDB_EXT_COUNT]; /* indexed by fib_idb_ext_id_t */
} fib_idb_st;

/* An interface list, found by its 16-bit id in the interface-list tree. */
#define FIB_INTF_LIST_MAX_ENTRIES 31u /* (L3, L2) handle pairs a list record holds */
typedef struct fib_intf_list_st {
    fib_base_st base;
    uint16_t id;
    uint16_t count;                                   /* 26: pairs in use */
    uint32_t ifh_pairs[FIB_INTF_LIST_MAX_ENTRIES][2]; /* 28: L3 handle, L2 handle */
    uint32_t reserved276;
} fib_intf_list_st;

/* An attribute record of a table's attribute tree; `data` is what the lookups hand out. The
 * search key object of the attribute trees has the same shape, its word at 24 pointing to the
 * u32 key storage. */
typedef struct fib_attribute_st {
    fib_base_st base;
    void *data;
} fib_attribute_st;

/* Customer-facing leaf set of a table: slots 0 to n - 2 are buckets of entries keyed by leaf
 * address, slot n - 1 holds the route processor's entry. */
typedef struct fib_cust_facing_entry_st {
    uint8_t reserved0[24];
    fib_leaf_st *leaf;
    struct fib_cust_facing_entry_st *next;
} fib_cust_facing_entry_st;

typedef struct fib_cust_facing_set_st {
    uint32_t count;
    uint32_t reserved4;
    uint32_t preferred;
    uint32_t reserved12;
    /* `count` slot pointers (fib_cust_facing_entry_st *) follow, from offset 16 */
} fib_cust_facing_set_st;

typedef void (*fib_idb_walk_cb_t)(fib_idb_st *idb, void *ctx);
/* Tree compares answer 0 (first sorts before), 1 (equal) or 2 (after). */
typedef int (*fib_avl_compare_t)(const void *first, const void *second);

/* A FIB table (data type 2); only the fields read by the library are named. */
struct fib_table_st {
    fib_base_st base;
    uint32_t protocol; /* fib_protocol_type */
    uint8_t reserved28[4];
    uint32_t vrf_id; /* 32: with table_id one 64-bit pair, copied together */
    uint32_t table_id;
    char name[FIB_TABLE_NAME_SIZE]; /* 40: NUL-terminated */
    uint8_t reserved72[8];
    fib_gtrie_handle_st trie;        /* main trie */
    fib_gtrie_handle_st second_trie; /* the MPLS label table's second trie */
    fib_base_st *children[2];        /* 112: objects the table refers to (shown by its formatter) */
    uint64_t preroute_pkts;          /* 128: packets pre-routed by the software lookup */
    uint8_t reserved136[296];
    fib_table_st *next; /* next table of the same bucket */
    uint8_t reserved440[128];
    void *attribute_root;
    uint8_t reserved576[8];
    void *local_index_dir; /* three-level local-index attribute directory */
    uint8_t reserved592[40];
    void *cust_facing_set;
    uint8_t reserved640[80];
    void *rloc_tbl; /* 720: LISP RLOC table */
};

/* The table set of a protocol: tables hang in bucket id % 1021, chained through `next`. */
typedef struct fib_table_set_st {
    uint8_t reserved0[32];
    fib_table_st *buckets[FIB_TABLE_SET_BUCKETS];
} fib_table_set_st;

/* A local-index attribute record (and the caller's copy of it). */
typedef struct fib_attr_local_index_st {
    uint32_t word0;
    uint32_t word4;
    uint8_t reserved8[12];
    uint32_t word20;
    uint32_t word24;
    uint32_t word28;
    char **names; /* two name strings (the caller's two buffers in a copy) */
    uint32_t word40;
    uint32_t word44;
} fib_attr_local_index_st;

/* Level-2 slot of the local-index directory. */
typedef struct fib_local_index_l2_st {
    uint64_t *slots; /* 256 words; a word whose low 32 bits exceed 256 is a record */
    uint64_t reserved;
} fib_local_index_l2_st;

FWD_EXPORT fib_table_st *fib_cl_table_get(fib_protocol_type proto, uint32_t table_id);
FWD_EXPORT fib_table_st *fib_cl_get_default_table(fib_protocol_type proto);
FWD_EXPORT bool fib_is_tbl_dflt(const fib_table_st *table);
FWD_EXPORT zerkno fib_cl_attribute_lookup_by_local_index(fib_protocol_type proto, uint32_t index,
                                                         fib_attr_local_index_st *out, uint32_t table_id,
                                                         uint32_t name1_size, uint32_t name2_size);
FWD_EXPORT zerkno fib_cl_attribute_lookup_next_by_local_index(fib_protocol_type proto, uint32_t index,
                                                              fib_attr_local_index_st *out, uint32_t *found,
                                                              uint32_t table_id, uint32_t name1_size,
                                                              uint32_t name2_size);
/* The label prefix {2, 21, label << 12 | eos bit, big-endian} over out's own storage; returns the
 * eos bit. A label wider than 20 bits has no key: out gets length 0 over zero bytes, and
 * fib_cl_leaf_get_label_leaf answers not found for it. */
FWD_EXPORT uint32_t fib_mpls_get_label_prefix(uint32_t label, bool eos, fib_prefix_st *out);
FWD_EXPORT fib_leaf_st *fib_cl_label_leaf_lookup(const fib_prefix_st *pfx, fib_table_st *tbl,
                                                 uint32_t *second);
FWD_EXPORT fib_leaf_st *fib_cl_leaf_get_label_leaf(uint32_t label, bool eos, zerkno *err);
FWD_EXPORT fib_leaf_st *fib_leaf_get_internal_sid_leaf(const uint8_t sid[16], zerkno *err);
FWD_EXPORT uint32_t fib_cl_get_mgmt_ifh(void);
FWD_EXPORT uint32_t fib_idb_ext_id_to_thread_proto(uint8_t id);
FWD_EXPORT uint32_t fib_idb_ext_id_to_linktype(uint8_t id);
FWD_EXPORT bool fib_idb_ext_id_for_ip_protocol(fib_protocol_type proto, uint8_t *id);
FWD_EXPORT bool fib_idb_ext_id_for_link_and_thread_protos(uint32_t link, fib_protocol_type thread,
                                                          uint8_t *id);
FWD_EXPORT bool fib_idb_ext_id_for_protocol_and_afi(uint32_t link, fib_protocol_type afi, uint8_t *id);
FWD_EXPORT const char *fibidb_print_oper_names(int op);

/* Interfaces by handle. Failures of the tree set errno: the window error, or ENODEV while the
 * FIB manager has not made the tree ready. */
FWD_EXPORT zerkno fib_idb_lock(const char *caller);
FWD_EXPORT zerkno fib_idb_unlock(const char *caller);
FWD_EXPORT fib_idb_st *fib_cl_idb_lookup(ifhtype ifh);
FWD_EXPORT fib_idb_st *fib_wirepath_cl_idb_lookup(ifhtype ifh);
FWD_EXPORT fib_idb_st *fib_cl_idb_lookup_greater_or_equal(ifhtype ifh);
FWD_EXPORT fib_idb_st *fib_cl_idb_first_node(void);
FWD_EXPORT fib_idb_st *fib_cl_idb_next_node(const fib_idb_st *idb);
FWD_EXPORT ifhtype fib_idb_translate_handle(ifhtype ifh);
FWD_EXPORT zerkno fib_idb_tree_walk(fib_idb_walk_cb_t cb, void *ctx);
FWD_EXPORT int fib_idb_compare(const void *first, const void *second);
FWD_EXPORT fib_avl_compare_t get_fib_idb_compare(void);
FWD_EXPORT int fib_intf_list_compare(const void *first, const void *second);

/* Interface extensions. */
FWD_EXPORT fib_idb_ext_base_st *fib_cl_idb_ext_lookup_by_id(ifhtype ifh, uint8_t id);
FWD_EXPORT fib_idb_ext_base_st *fib_cl_idb_ext_lookup(ifhtype ifh, fib_protocol_type proto);
FWD_EXPORT fib_idb_ext_base_st *fib_wirepath_cl_idb_ext_lookup(ifhtype ifh, fib_protocol_type proto);
FWD_EXPORT fib_idb_ext_base_st *fib_idb_ext_find(ifhtype ifh, fib_link_type link);
FWD_EXPORT fib_idb_ext_base_st *fib_idb_ext_find_with_afi(ifhtype ifh, fib_link_type link,
                                                          fib_protocol_type afi);
FWD_EXPORT uint32_t fib_idb_ext_id_to_table_proto(uint8_t id);
FWD_EXPORT uint32_t fib_idb_ext_get_thread_proto(const fib_idb_ext_base_st *ext);
FWD_EXPORT uint32_t fib_idb_ext_get_linktype(const fib_idb_ext_base_st *ext);
FWD_EXPORT uint32_t fib_idb_ext_get_table_proto(const fib_idb_ext_base_st *ext);
FWD_EXPORT bool fib_idb_ext_id_for_protocol_and_thread(fib_link_type link, uint8_t *id);
FWD_EXPORT fib_idb_ext_base_st *fib_idb_ext_for_ip_protocol(fib_protocol_type proto, const fib_idb_st *idb);
FWD_EXPORT fib_idb_ext_base_st *fib_idb_ext_for_protocol_and_afi(fib_link_type link, fib_protocol_type afi,
                                                                 const fib_idb_st *idb);
FWD_EXPORT fib_idb_ext_base_st *fib_idb_ext_for_protocol_and_thread(fib_link_type link,
                                                                    const fib_idb_st *idb);

/* Attributes by id: the table's attribute tree under the protocol window's lock. */
FWD_EXPORT void *fib_cl_attribute_tree_root_lookup(fib_protocol_type proto, uint32_t table_id);
FWD_EXPORT fib_attribute_st *fib_cl_attribute_base_lookup(fib_protocol_type proto, uint32_t attribute_id,
                                                          uint32_t table_id);
FWD_EXPORT void *fib_cl_attribute_lookup(fib_protocol_type proto, uint32_t attribute_id, uint32_t table_id);
FWD_EXPORT zerkno fib_cl_attribute_lookup_by_attribute_id(fib_protocol_type proto, uint32_t attribute_id,
                                                          void **data, fib_attribute_st **rec,
                                                          uint32_t table_id);

/* Interface lists and customer-facing interfaces. */
FWD_EXPORT zerkno fib_intf_list_cl_lookup(uint16_t id, fib_intf_list_st **out);
FWD_EXPORT ifhtype fib_cl_get_cust_facing_ifh(const fib_table_st *table);
FWD_EXPORT ifhtype fib_cl_get_cust_facing_ifh_from_leaf(const fib_table_st *table, const fib_leaf_st *leaf);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_table_st, base) == 0);
static_assert(offsetof(fib_table_st, protocol) == 24);
static_assert(offsetof(fib_table_st, table_id) == 36);
static_assert(offsetof(fib_table_st, trie) == 80);
static_assert(offsetof(fib_table_st, second_trie) == 96);
static_assert(offsetof(fib_table_st, name) == 40 && offsetof(fib_table_st, children) == 112);
static_assert(offsetof(fib_table_st, next) == 432);
static_assert(offsetof(fib_table_st, attribute_root) == 568);
static_assert(offsetof(fib_table_st, local_index_dir) == 584);
static_assert(offsetof(fib_table_st, cust_facing_set) == 632);
static_assert(offsetof(fib_table_st, vrf_id) == 32 && offsetof(fib_table_st, table_id) == 36);
static_assert(offsetof(fib_table_st, preroute_pkts) == 128);
static_assert(offsetof(fib_table_st, rloc_tbl) == 720);
static_assert(offsetof(fib_table_set_st, buckets) == 32);
static_assert(sizeof(fib_attr_local_index_st) == 48);
static_assert(offsetof(fib_attr_local_index_st, word20) == 20);
static_assert(offsetof(fib_attr_local_index_st, names) == 32);
static_assert(offsetof(fib_attr_local_index_st, word44) == 44);
static_assert(sizeof(fib_local_index_l2_st) == 16);
static_assert(offsetof(fib_idb_st, fi_if_handle) == 24);
static_assert(offsetof(fib_idb_st, if_type) == 28);
static_assert(offsetof(fib_idb_st, base_if_type) == 32);
static_assert(offsetof(fib_idb_st, ext) == 40);
static_assert(offsetof(fib_idb_ext_base_st, ext_id) == 110);
static_assert(offsetof(fib_intf_list_st, id) == 24);
static_assert(offsetof(fib_intf_list_st, count) == 26 && offsetof(fib_intf_list_st, ifh_pairs) == 28);
static_assert(sizeof(fib_intf_list_st) == FIB_INTF_LIST_SIZE);
static_assert(offsetof(fib_attribute_st, data) == 24);
static_assert(offsetof(fib_cust_facing_entry_st, leaf) == 24);
static_assert(offsetof(fib_cust_facing_entry_st, next) == 32);
static_assert(offsetof(fib_cust_facing_set_st, preferred) == 8);
static_assert(sizeof(fib_cust_facing_set_st) == 16);
#endif

#endif
