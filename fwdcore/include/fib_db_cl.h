/* Client database lookups: the read side of the FIB database for objects found by key (tables
 * by id, MPLS label leaves, the SRv6 internal SID leaf, attributes by local index, the
 * management interface), and the interface-extension id mappings. Table, label-leaf and
 * local-index lookups take no lock: they read what the FIB manager publishes. */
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
#define FIB_TABLE_FLAG_GLOBAL 0x8u
#define FIB_TABLE_FLAG_DEFAULT 0x10u
#define FIB_LOCAL_INDEX_LIMIT 0x40000u
#define FIB_ZERK_NOT_FOUND 0x4ff43a00u /* no such leaf */
#define FIB_ZERK_NO_TABLE 0x4ff43c00u  /* no such table (or directory) */
#define FIB_MPLS_EOS_BIT 0x800u

/* A FIB table (data type 2); only the fields read by the library are named. */
struct fib_table_st {
    fib_base_st base;
    uint32_t protocol; /* fib_protocol_type */
    uint8_t reserved28[8];
    uint32_t table_id;
    uint8_t reserved40[40];
    fib_gtrie_handle_st trie;        /* main trie */
    fib_gtrie_handle_st second_trie; /* the MPLS label table's second trie */
    uint8_t reserved112[320];
    fib_table_st *next; /* next table of the same bucket */
    uint8_t reserved440[128];
    void *attribute_root;
    uint8_t reserved576[8];
    void *local_index_dir; /* three-level local-index attribute directory */
    uint8_t reserved592[40];
    void *cust_facing_set;
    uint8_t reserved640[8];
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

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_table_st, base) == 0);
static_assert(offsetof(fib_table_st, protocol) == 24);
static_assert(offsetof(fib_table_st, table_id) == 36);
static_assert(offsetof(fib_table_st, trie) == 80);
static_assert(offsetof(fib_table_st, second_trie) == 96);
static_assert(offsetof(fib_table_st, next) == 432);
static_assert(offsetof(fib_table_st, attribute_root) == 568);
static_assert(offsetof(fib_table_st, local_index_dir) == 584);
static_assert(offsetof(fib_table_st, cust_facing_set) == 632);
static_assert(offsetof(fib_table_set_st, buckets) == 32);
static_assert(sizeof(fib_attr_local_index_st) == 48);
static_assert(offsetof(fib_attr_local_index_st, word20) == 20);
static_assert(offsetof(fib_attr_local_index_st, names) == 32);
static_assert(offsetof(fib_attr_local_index_st, word44) == 44);
static_assert(sizeof(fib_local_index_l2_st) == 16);
#endif

#endif
