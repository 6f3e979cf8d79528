/* libstatsfetch: batched reads of the extended per-object FIB statistics that the FIB's
 * statistics part publishes in the system database, and the statistics daemon's bag
 * descriptors. A caller fills a batch with object ids, reads one statistics type for all of
 * them at once, then walks one fib_statistics_bag_ext record per object. */
#ifndef STATSFETCH_H
#define STATSFETCH_H

#include <stddef.h>
#include <stdint.h>

#include "fib_statistics_bags.h"
#include "fwd_export.h"
#include "plat/bag.h"
#include "plat/hivetree.h"
#include "zerkno.h"

FWD_BEGIN_C

/* One object of a batch: its id and its statistics once read. */
typedef struct fib_ext_stats_entry_st {
    uint32_t obj_id;
    uint32_t pad;
    fib_statistics_bag_ext stats;
} fib_ext_stats_entry_st;

/* A batch, allocated in one zeroed block: this header, then `capacity` entries. */
typedef struct fib_ext_stats_batch_st {
    uint32_t capacity;
    uint32_t added;
    uint32_t cursor;
    uint32_t collected;
    fib_ext_stats_entry_st *entries; /* the byte after the header */
} fib_ext_stats_batch_st;

/* Codes. */
#define FIB_EXT_STATS_E_INVALID 0x4FF40200u   /* bad argument, not collected, unexpected reply */
#define FIB_EXT_STATS_E_FULL 0xCFF40800u      /* batch full */
#define FIB_EXT_STATS_E_COLLECTED 0x4FF40A00u /* already collected */
#define FIB_EXT_STATS_E_END 0x4FF40600u       /* no more entries */
/* At most this many ids go into one query. */
#define FIB_EXT_STATS_CHUNK 200u

FWD_EXPORT fib_ext_stats_batch_st *fib_ext_stats_batch_alloc(uint32_t capacity);
FWD_EXPORT void fib_ext_stats_batch_free(fib_ext_stats_batch_st **batch);
FWD_EXPORT zerkno fib_ext_stats_batch_add_entry(fib_ext_stats_batch_st *batch, uint32_t obj_id);
/* Reads `stats_type` for every entry. The type is one path segment: null, empty, or holding
 * '/' or '|' is refused (0x4FF40200) before anything is asked. */
FWD_EXPORT zerkno fib_ext_stats_batch_get(hivetree_handle_t *handle, fib_ext_stats_batch_st *batch,
                                          const char *stats_type);
FWD_EXPORT zerkno fib_ext_stats_batch_get_single_stat(hivetree_handle_t *handle,
                                                      fib_ext_stats_entry_st *entry, const char *stats_type);
FWD_EXPORT zerkno fib_ext_stats_batch_get_entry(fib_ext_stats_batch_st *batch, uint32_t index,
                                                fib_ext_stats_entry_st **entry);
FWD_EXPORT zerkno fib_ext_stats_batch_get_first_entry(fib_ext_stats_batch_st *batch,
                                                      fib_ext_stats_entry_st **entry);
FWD_EXPORT zerkno fib_ext_stats_batch_get_next_entry(fib_ext_stats_batch_st *batch,
                                                     fib_ext_stats_entry_st **entry);

/* The statistics daemon's bag descriptors and their getters. */
FWD_EXPORT extern const bag_desc_st stats_data_bag;
FWD_EXPORT extern const bag_desc_st ifstatsbag_generic_bag;
FWD_EXPORT extern const bag_desc_st ifstatsbag_basic_bag;
FWD_EXPORT extern const bag_desc_st statsdbag_datarate_bag;
FWD_EXPORT extern const bag_desc_st ifstatsbag_proto_bag;
FWD_EXPORT extern const bag_desc_st statsbag_accounting_bag;
FWD_EXPORT extern const bag_desc_st statsbag_flow_bag;
FWD_EXPORT extern const bag_desc_st ifstatsbag_srp_bag;
FWD_EXPORT extern const bag_desc_st statsbag_ethernet_l1_bag;
FWD_EXPORT extern const bag_desc_st statsbag_ethernet_l2_bag;
FWD_EXPORT const bag_desc_st *stats_data_bag_getfn(void);
FWD_EXPORT const bag_desc_st *ifstatsbag_generic_bag_getfn(void);
FWD_EXPORT const bag_desc_st *ifstatsbag_basic_bag_getfn(void);
FWD_EXPORT const bag_desc_st *statsdbag_datarate_bag_getfn(void);
FWD_EXPORT const bag_desc_st *ifstatsbag_proto_bag_getfn(void);
FWD_EXPORT const bag_desc_st *statsbag_accounting_bag_getfn(void);
FWD_EXPORT const bag_desc_st *statsbag_flow_bag_getfn(void);
FWD_EXPORT const bag_desc_st *ifstatsbag_srp_bag_getfn(void);
FWD_EXPORT const bag_desc_st *statsbag_ethernet_l1_bag_getfn(void);
FWD_EXPORT const bag_desc_st *statsbag_ethernet_l2_bag_getfn(void);

/* Registers "stats_data"; and the nine interface bags. The first failure aborts the batch and
 * is returned. */
FWD_EXPORT zerkno bag_register_all_statsd_types_bags(void);
FWD_EXPORT zerkno bag_register_all_statsd_bags(void);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_ext_stats_entry_st) == 67688);
static_assert(offsetof(fib_ext_stats_entry_st, obj_id) == 0);
static_assert(offsetof(fib_ext_stats_entry_st, stats) == 8);
static_assert(sizeof(fib_ext_stats_batch_st) == 24);
static_assert(offsetof(fib_ext_stats_batch_st, added) == 4);
static_assert(offsetof(fib_ext_stats_batch_st, cursor) == 8);
static_assert(offsetof(fib_ext_stats_batch_st, collected) == 12);
static_assert(offsetof(fib_ext_stats_batch_st, entries) == 16);
#endif

#endif
