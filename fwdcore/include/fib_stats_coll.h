/* The FIB's side of the statistics collector.
 *
 * Start-up (fib_stats_coll_init, run once by the statistics module when its event connection
 * comes up) binds to the collector and specifies three features: "fib_stats" with ten
 * statistics types (plus mpls_ln<node> and mpls_mcln<node> per CPU-less card), the per-interface
 * protocol statistics feature, and, with tunnel accounting, "ipt_stats" with "ipt_gl_stats".
 * The collector reports the type ids it assigned through registration callbacks; ids (labels,
 * node ids, tunnel endpoints) are then registered per type. A poll calls the feature's collect
 * callback, which asks the host (the module's callback table) for the counters, hangs typed
 * blocks or element lists on the request entries and hands back the release dispatcher, which
 * frees them per type.
 *
 * Everything runs on the host's event-manager thread; the collector state is process-local and
 * takes no lock. The two conversions between the per-label and the extended record are plain
 * functions of their arguments. */
#ifndef FIB_STATS_COLL_H
#define FIB_STATS_COLL_H

#include <stddef.h>
#include <stdint.h>

#include "fib_ifh.h"
#include "fib_statistics_bags.h"
#include "fwd_export.h"
#include "plat/scol.h"
#include "zerkno.h"

FWD_BEGIN_C

/* The ten collector types of "fib_stats". */
typedef enum fib_scol_stats_type {
    FIB_SCOL_MPLS_LABEL = 0,
    FIB_SCOL_MPLS_LN = 1, /* per node: "mpls_ln<node id in hex>" */
    FIB_SCOL_MPLS_LABEL_AGG = 2,
    FIB_SCOL_MPLS_EXT = 3,
    FIB_SCOL_MPLS_GLB = 4,
    FIB_SCOL_MPLS_MC_LABEL = 5,
    FIB_SCOL_MPLS_MCLN = 6, /* per node: "mpls_mcln<node id in hex>" */
    FIB_SCOL_MPLS_MC_GLB = 7,
    FIB_SCOL_LTEP_EXT = 8,
    FIB_SCOL_RTEP_EXT = 9,
} fib_scol_stats_type;
#define FIB_SCOL_STATS_MAX 10u

#define FIB_SCOL_TYPE_NAME_LEN 32u
#define FIB_SCOL_CPULESS_REG_MAX 200u  /* type records of all CPU-less cards */
#define FIB_SCOL_LABEL_CLEAR 0x100000u /* a label collect for this label clears the counters */
#define FIB_SCOL_SELECTOR_ALL 0xFFFFFFFFu
#define FIB_SCOL_EXT_KEY_LEN 11u
#define FIB_SCOL_MCAST_KEY_LEN 8u
#define FIB_SCOL_MCAST_MAX_PATHS 1024u

/* Codes. */
#define FIB_SCOL_ZERK_NO_MEMORY 0xcff40800u
#define FIB_SCOL_ZERK_BAD_ARG 0x4ff40200u
#define FIB_SCOL_ZERK_TOO_MANY_NODES 0x4ff40400u
#define FIB_SCOL_ZERK_NOT_READY 0x8ff40c00u
#define FIB_SCOL_ZERK_NO_AGG_API 0x4ff47a00u

/* The collector fields of a CPU-less node record (fib_cpuless_node_st): the type id and the
 * collector-side name of each type, indexed by fib_scol_stats_type. They sit at the end of the
 * statistics part of the record, which ends before byte 592. */
#define FIB_SCOL_NODE_FIELDS_OFFSET 232u
typedef struct fib_scol_node_types_st {
    uint32_t type_id[FIB_SCOL_STATS_MAX];
    char type_name[FIB_SCOL_STATS_MAX][FIB_SCOL_TYPE_NAME_LEN];
} fib_scol_node_types_st;

/* The 11-byte key of one extended element, packed, in the machine's byte order. */
typedef struct __attribute__((packed)) fib_scol_ext_key_st {
    uint8_t in_proto;  /* 0 IPv4, 1 IPv6, 2 MPLS */
    uint64_t path_key; /* 0xFFFFFFFFFFFFFFFF: the input protocol's summary */
    uint8_t out_proto; /* 0xFF: none */
    uint8_t feature;   /* 0xFF: none */
} fib_scol_ext_key_st;

/* The counter record of one element: a kind-2 block header over its own two counters. */
typedef struct fib_scol_counter_rec_st {
    scol_block_st hdr;
    uint64_t packets;
    uint64_t bytes;
} fib_scol_counter_rec_st;

/* Host slots 14 and 15: extended counters of a label (kind 1) or a local (3) or remote (4)
 * tunnel endpoint. */
#define FIB_STATS_EXT_REQ_LABEL 1u
#define FIB_STATS_EXT_REQ_LTEP 3u
#define FIB_STATS_EXT_REQ_RTEP 4u
typedef struct fib_statistics_ext_req_st {
    uint32_t id; /* 0xFFFFFFFF in a clear: all */
    uint32_t kind;
    uint32_t node_selector; /* a node id, or 0xFFFFFFFF */
    uint32_t reserved12;
    fib_statistics_bag_ext ext;
} fib_statistics_ext_req_st;

/* Host slot 13: the aggregate counters of one label. */
typedef struct fib_statistics_label_agg_req_st {
    uint32_t version; /* 1 */
    uint32_t label;
    uint64_t packets;
    uint64_t bytes;
} fib_statistics_label_agg_req_st;

/* ---- State ---- */
FWD_EXPORT extern scol_conn_t *s_fib_scol_conn;
FWD_EXPORT extern scol_conn_t *fib_stats_coll_conn; /* exported for the host; not used here */
FWD_EXPORT extern uint32_t cpu_less_reg_count;
FWD_EXPORT extern uint32_t fib_proto_stats_types[5];
FWD_EXPORT extern uint32_t fib_proto_stats_num_types;

/* ---- Start-up and registration ---- */
FWD_EXPORT zerkno fib_stats_coll_init(void *event_manager, uint32_t intf_accounting,
                                      uint32_t tunnel_accounting);
FWD_EXPORT zerkno fib_scol_mpls_reg_id(uint32_t type, uint32_t id);
FWD_EXPORT zerkno fib_scol_tep_reg_id(uint32_t type, uint32_t id);
/* 1 when `type_id` is the local or some CPU-less node's id of `type`. */
FWD_EXPORT int fib_scol_find_stats_id(uint32_t type_id, uint32_t type);

/* ---- Per-interface protocol statistics ---- */
FWD_EXPORT int fib_scol_proto_stats_validate(uint32_t if_type);
FWD_EXPORT zerkno fib_scol_proto_stats_batch_start(uint32_t capacity);
FWD_EXPORT void fib_scol_proto_stats_batch_add(uint32_t ifh, uint32_t operation);
FWD_EXPORT void fib_scol_proto_stats_batch_stop(void);

/* ---- Tunnel interfaces ---- */
FWD_EXPORT zerkno fib_stats_scol_tunnel_register(void *ctx, uint32_t ifh, uint32_t do_register);

/* ---- Conversions ---- */
FWD_EXPORT zerkno fib_stats_bag_mpls_lsp_to_bag_ext(fib_statistics_bag_ext *fse,
                                                    const fib_statistics_bag_mpls_lsp *lsp);
FWD_EXPORT zerkno fib_stats_bag_ext_to_bag_mpls_lsp(fib_statistics_bag_mpls_lsp *lsp,
                                                    const fib_statistics_bag_ext *fse);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_scol_ext_key_st) == FIB_SCOL_EXT_KEY_LEN);
static_assert(offsetof(fib_scol_ext_key_st, path_key) == 1 && offsetof(fib_scol_ext_key_st, feature) == 10);
static_assert(sizeof(fib_scol_counter_rec_st) == 32 && offsetof(fib_scol_counter_rec_st, packets) == 16);
static_assert(sizeof(fib_scol_node_types_st) == 360);
static_assert(FIB_SCOL_NODE_FIELDS_OFFSET + sizeof(fib_scol_node_types_st) == 592);
static_assert(FIB_SCOL_NODE_FIELDS_OFFSET >= offsetof(fib_cpuless_node_st, caller_data));
static_assert(offsetof(fib_statistics_ext_req_st, ext) == 16);
static_assert(sizeof(fib_statistics_label_agg_req_st) == 24 &&
              offsetof(fib_statistics_label_agg_req_st, packets) == 8);
#endif

#endif
