/* Per-label, per-multicast-path and SRv6 counters through the platform statistics plug-in.
 *
 * The platform keeps these counters itself; the plug-in libfwdplat_stats (loaded by name on the
 * first call that needs it, never closed) reads them. The label reads combine what the plug-in
 * returns with the software counters kept on the label's objects in the FIB shared memory, and
 * walk that memory under the statistics window gate (fib_stats.h). A missing plug-in or entry
 * point is not a failure: the reads return what shared memory holds, the SRv6 pair returns 0.
 *
 * Nothing here allocates: the local-label read keeps its per-path arrays in its frame, the
 * multicast read writes into the block its caller allocated. */
#ifndef FIB_STATS_LABEL_H
#define FIB_STATS_LABEL_H

#include <stddef.h>
#include <stdint.h>

#include "fib_db_cl.h"
#include "fib_mpls_li.h"
#include "fib_objects.h"
#include "fib_statistics_bags.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

/* Codes besides those of fib_stats.h. */
#define FIB_STATS_ZERK_NO_MPLS_TABLE 0x4ff43c00u /* no MPLS default table */
#define FIB_STATS_NO_LABEL_DATA 2u               /* no leaf, label-switched path array or output list */

#define FIB_STATS_LABEL_MAX_LI 256u     /* label infos of one label-switched path array */
#define FIB_STATS_MCAST_MAX_PATHS 1024u /* multicast paths of one output list */

/* The 21-bit trie key of a local label: label << 12, + 0x800 with the end-of-stack bit, stored
 * big-endian; the first 21 bits count. A label wider than 20 bits has no key (its high bits
 * would be shifted out onto another label's): every label read refuses it with "no data". */
#define FIB_STATS_LABEL_MAX 0xFFFFFu
#define FIB_STATS_LABEL_KEY_BITS 21u
#define FIB_STATS_LABEL_KEY_EOS 0x800u

/* ---- Requests ---- */

/* Read of one local label: the record is filled per path. */
typedef struct fib_statistics_mpls_req_st {
    uint32_t label;
    uint32_t node_id; /* the node the request is for; not read here */
    fib_statistics_bag_mpls_lsp bag;
} fib_statistics_mpls_req_st;

/* One multicast path's element descriptor: its 8-byte key, then its one counter record. */
typedef struct fib_scol_mcast_desc_st {
    uint32_t key_len; /* 8 */
    uint32_t reserved4;
    uint8_t *key;
    uint32_t blocks; /* 1 */
    uint32_t reserved20;
    void *counters;
} fib_scol_mcast_desc_st;

/* A path's counter record, filled by the platform plug-in (its layout is the plug-in's). */
#define FIB_SCOL_MCAST_COUNTER_SIZE 32u
typedef struct fib_scol_mcast_counters_st {
    uint8_t bytes[FIB_SCOL_MCAST_COUNTER_SIZE];
} fib_scol_mcast_counters_st;

/* The per-path arrays of a multicast read, allocated by the collector (up to 1024 paths). */
typedef struct fib_scol_mcast_block_st {
    fib_scol_mcast_desc_st *descs;
    uint8_t (*keys)[8]; /* first word of the next-hop address, then the discriminator (big-endian) */
    fib_scol_mcast_counters_st *counters;
    void **pd;          /* the path's platform data area, or null */
    uint32_t *li_types; /* fib_mpls_li_type, 0 without label info */
    uint32_t path_count;
    uint32_t reserved44;
} fib_scol_mcast_block_st;

/* Read of one multicast label. */
typedef struct fib_statistics_mcast_req_st {
    uint32_t reserved0; /* not read */
    uint32_t label;
    void *coll_req; /* the collector request it serves; not read */
    fib_scol_mcast_block_st *block;
} fib_statistics_mcast_req_st;

/* ---- The statistics fields of the shared-memory objects ---- */

/* Label info (data type 9): counters (the packet path adds to packets and bytes), the path key
 * and the backup chain. The platform area of a label info follows its kind's record
 * (fib_mpls_li_record_size). */
#define FIB_MPLS_LI_STATS_TM_VALID 0x1u
typedef struct fib_mpls_li_stats_st {
    uint8_t reserved0[32];
    uint16_t stats_flags; /* 32: FIB_MPLS_LI_STATS_TM_VALID */
    uint16_t type_bits;   /* 34: kind in bits 1-5 */
    uint32_t reserved36;
    uint64_t path_key; /* 40 */
    uint8_t reserved48[8];
    uint64_t packets;              /* 56 */
    uint64_t bytes;                /* 64 */
    uint64_t tm_packets;           /* 72 */
    uint64_t tm_bytes;             /* 80 */
    struct fib_mpls_li_st *backup; /* 88: the next label info of the same path */
} fib_mpls_li_stats_st;

/* Multicast path (data type 27). Bit 0x40 of the header's flag word: the label info has no
 * platform area to read. Its platform data follows the record. */
#define FIB_MPI_FLAG_NO_PD 0x40u
typedef struct fib_mcast_path_stats_st {
    fib_base_st base;
    fib_nh_base_st *nh; /* 24 */
    uint8_t reserved32[16];
    fib_mpls_li_st *li;     /* 48 */
    uint32_t discriminator; /* 56 */
} fib_mcast_path_stats_st;
#define FIB_MPI_PD_OFFSET 304u /* sizeof(fib_mcast_path_st) */

/* MPLS output list (data type 26): the protocol in the low three bits of the u16 at 40 (above
 * them the route source), the count of its output interfaces at 32. */
typedef struct fib_mpls_mol_stats_st {
    fib_base_st base;
    uint8_t reserved24[8];
    uint16_t moi_count; /* 32 */
    uint8_t reserved34[6];
    uint16_t proto_source; /* 40 */
} fib_mpls_mol_stats_st;

/* A leaf's platform data area follows the leaf record. */
#define FIB_LEAF_PD_OFFSET 136u

/* ---- The plug-in's entry points ---- */
typedef zerkno (*fib_platform_get_li_stats_info_fn)(void **areas, uint32_t *types, uint32_t count, void *ctx);
typedef zerkno (*fib_platform_get_label_stats_info_fn)(void *leaf_pd, void *ctx);
typedef zerkno (*fib_platform_get_srv6_stats_info_fn)(void *leaf_pd, void *ctx);
typedef zerkno (*fib_platform_clear_srv6_stats_fn)(void);
typedef zerkno (*fib_platform_prepare_mcast_li_stats_data_fn)(void **pd, uint32_t *types, void *counters,
                                                              uint32_t count, void *ctx,
                                                              uint32_t *unlock_early);
typedef zerkno (*fib_platform_get_mcast_li_stats_info_fn)(void **pd, uint32_t *types, void *counters,
                                                          uint32_t count, void *ctx);

/* ---- Operations ---- */
FWD_EXPORT zerkno fib_statistics_get_mpls(fib_statistics_mpls_req_st *req, void *ctx);
FWD_EXPORT zerkno fib_statistics_get_mpls_mcast(fib_statistics_mcast_req_st *req, void *ctx);
FWD_EXPORT zerkno fib_statistics_get_srv6_stats(fib_leaf_st *leaf, void *ctx);
FWD_EXPORT zerkno fib_statistics_clear_srv6_stats(void);

FWD_END_C

#ifdef __cplusplus
static_assert(offsetof(fib_statistics_mpls_req_st, node_id) == 4 &&
              offsetof(fib_statistics_mpls_req_st, bag) == 8);
static_assert(sizeof(fib_scol_mcast_desc_st) == 32 && offsetof(fib_scol_mcast_desc_st, key) == 8);
static_assert(offsetof(fib_scol_mcast_desc_st, blocks) == 16 &&
              offsetof(fib_scol_mcast_desc_st, counters) == 24);
static_assert(offsetof(fib_scol_mcast_block_st, keys) == 8 &&
              offsetof(fib_scol_mcast_block_st, counters) == 16);
static_assert(offsetof(fib_scol_mcast_block_st, pd) == 24 &&
              offsetof(fib_scol_mcast_block_st, li_types) == 32);
static_assert(offsetof(fib_scol_mcast_block_st, path_count) == 40 && sizeof(fib_scol_mcast_block_st) == 48);
static_assert(offsetof(fib_statistics_mcast_req_st, label) == 4 &&
              offsetof(fib_statistics_mcast_req_st, coll_req) == 8);
static_assert(offsetof(fib_statistics_mcast_req_st, block) == 16 &&
              sizeof(fib_statistics_mcast_req_st) == 24);
static_assert(offsetof(fib_mpls_li_stats_st, type_bits) == offsetof(fib_mpls_li_st, type_bits));
static_assert(offsetof(fib_mpls_li_stats_st, path_key) == 40 &&
              offsetof(fib_mpls_li_stats_st, packets) == 56);
static_assert(offsetof(fib_mpls_li_stats_st, tm_bytes) == 80 && offsetof(fib_mpls_li_stats_st, backup) == 88);
static_assert(sizeof(fib_mpls_li_stats_st) <= FIB_MPLS_LI_SIZE_DEFAULT);
static_assert(offsetof(fib_mcast_path_stats_st, nh) == 24 && offsetof(fib_mcast_path_stats_st, li) == 48);
static_assert(offsetof(fib_mcast_path_stats_st, discriminator) == 56 &&
              sizeof(fib_mcast_path_stats_st) <= offsetof(fib_mcast_path_st, order));
static_assert(FIB_MPI_PD_OFFSET == sizeof(fib_mcast_path_st));
static_assert(offsetof(fib_mpls_mol_stats_st, moi_count) == 32 &&
              offsetof(fib_mpls_mol_stats_st, proto_source) == 40);
static_assert(FIB_LEAF_PD_OFFSET == sizeof(fib_leaf_st));
#endif

#endif
