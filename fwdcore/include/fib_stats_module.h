/* The statistics module: what a statistics host process loads the FIB library as.
 *
 * The host calls fib_statistics_dll_init once with its parameters and sixteen callbacks that
 * compute the counters (normally the getters and clearers of fib_stats.h and
 * fib_stats_label.h). Start-up connects to the FIB shared memory, builds the CPU-less node
 * inventory, registers the statistics bags, creates the event connection and, unless the host
 * has one, a packet-library client connection. When the host's event manager reports the
 * connection up, the module binds "/oper/fib-statistics/&&/" and one
 * "/oper/fib-statistics/node/%x/" per CPU-less node in the system database, registers itself as
 * their backend and starts the collector (fib_stats_coll.h).
 *
 * A query under those paths is parsed by the backend tables below and reaches one item handler,
 * which fills a request, calls the host's callback and answers the record encoded with its bag.
 * Everything runs on the host's event-manager thread; the module takes no lock of its own. */
#ifndef FIB_STATS_MODULE_H
#define FIB_STATS_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include "fib_ifh.h"
#include "fib_statistics_bags.h"
#include "fib_stats.h"
#include "fib_stats_coll.h"
#include "fib_stats_label.h"
#include "fwd_export.h"
#include "plat/evm.h"
#include "plat/hivetree.h"
#include "zerkno.h"

FWD_BEGIN_C

/* ---- Host parameters and callbacks ---- */

#define FIB_STATISTICS_CLIENT_NAME_SIZE 64u
typedef struct fib_statistics_dll_params_st {
    event_manager_st *evm;  /* the host's event manager */
    uint32_t pak_connected; /* non-zero: the host runs a packet-library client itself */
    uint32_t intf_accounting;
    uint32_t tunnel_accounting;
    char client_name[FIB_STATISTICS_CLIENT_NAME_SIZE]; /* NUL-terminated */
} fib_statistics_dll_params_st;

/* The slots of the callback table. */
typedef enum fib_statistics_dll_cb_slot {
    FIB_STATS_CB_GET_DROPS = 0,
    FIB_STATS_CB_CLEAR_DROPS = 1,
    FIB_STATS_CB_GET_EXCEPTIONS = 2,
    FIB_STATS_CB_CLEAR_EXCEPTIONS = 3,
    FIB_STATS_CB_GET_TRAFFIC = 4,
    FIB_STATS_CB_UNUSED5 = 5,
    FIB_STATS_CB_GET_BGP_PA = 6,
    FIB_STATS_CB_CLEAR_BGP_PA = 7,
    FIB_STATS_CB_GET_RPF = 8,
    FIB_STATS_CB_CLEAR_RPF = 9,
    FIB_STATS_CB_GET_MPLS_LABEL = 10,
    FIB_STATS_CB_CLEAR_LABELS = 11,
    FIB_STATS_CB_GET_MCAST_LABEL = 12,
    FIB_STATS_CB_GET_LABEL_AGG = 13,
    FIB_STATS_CB_GET_EXT = 14,
    FIB_STATS_CB_CLEAR_EXT = 15,
    FIB_STATS_CB_COUNT = 16
} fib_statistics_dll_cb_slot;

/* A host callback: one request record (slot 11: a u32 clear selector). Slot 12 is called as
 * fib_statistics_mcast_cb_fn. */
typedef zerkno (*fib_statistics_dll_cb_fn)(void *req);
typedef zerkno (*fib_statistics_mcast_cb_fn)(uint32_t label, fib_statistics_mcast_req_st *req);

/* Request of the global reads (slots 0, 2, 4): the bag record is zeroed before the call. */
typedef struct fib_statistics_global_bag_req_st {
    uint32_t protocol;
    uint32_t node_id;
    union {
        fib_statistics_bag_drops drops;
        fib_statistics_bag_exceptions exceptions;
        fib_statistics_bag_traffic traffic;
    } bag;
} fib_statistics_global_bag_req_st;

/* ---- Exported state ---- */

FWD_EXPORT extern fib_statistics_dll_cb_fn fib_statistics_dll_callbacks[FIB_STATS_CB_COUNT];
FWD_EXPORT extern event_manager_st *evm_fib;
FWD_EXPORT extern uint32_t fib_statistics_dll_pak_connected;
FWD_EXPORT extern uint32_t fib_statistics_interface_accounting; /* 1 until start-up */
FWD_EXPORT extern uint32_t fib_statistics_tunnel_accounting;    /* 1 until start-up */
FWD_EXPORT extern fib_cpuless_node_inventory_t fib_stats_node_inventory;

/* ---- The statistics view of a CPU-less node record ----
 * The fields the statistics module and the collector keep in each 616-byte node record of
 * fib_stats_node_inventory; they lie in the record's caller area and end before byte 592. The
 * collector's part (type ids and names) is fib_scol_node_types_st of fib_stats_coll.h. Get the
 * view with fib_stats_node_view. */

/* A registration context of the backend: the tables' descriptor and the node the queries are
 * for. The handlers find it in the information record (info_ctx). */
typedef struct fib_statistics_edm_ctx_st {
    const bgen_data_td *bgen; /* &fib_statistics_edm_bgen_data */
    uint32_t node_id;
    uint32_t reserved12;
} fib_statistics_edm_ctx_st;

typedef struct fib_cpuless_node_stats_st {
    nodeid_td nodeid; /* 0: the record's own node id */
    uint32_t reserved4;
    hivetree_handle_t *edm_handle; /* 8: the node's system-database binding */
    uint32_t edm_bound;            /* 16 */
    uint32_t reserved20;
    fib_statistics_edm_ctx_st edm_ctx; /* 24 */
    uint8_t reserved40[FIB_SCOL_NODE_FIELDS_OFFSET - 40];
    fib_scol_node_types_st scol; /* FIB_SCOL_NODE_FIELDS_OFFSET */
} fib_cpuless_node_stats_st;

static inline fib_cpuless_node_stats_st *fib_stats_node_view(fib_cpuless_node_st *node) {
    return (fib_cpuless_node_stats_st *)(void *)node;
}

/* ---- Backend tables (the system database's backend generator form) ---- */

#define FIB_STATISTICS_EDM_PARSE_COUNT 25u
#define FIB_STATISTICS_EDM_TERM_COUNT 10u
FWD_EXPORT extern const bgen_data_td fib_statistics_edm_bgen_data;
FWD_EXPORT extern const bgen_parse_entry_td fib_statistics_edm_parse_arr[FIB_STATISTICS_EDM_PARSE_COUNT];
FWD_EXPORT extern const bgen_term_entry_td fib_statistics_edm_term_arr[FIB_STATISTICS_EDM_TERM_COUNT];

/* ---- Entry and callbacks ---- */

FWD_EXPORT zerkno fib_statistics_dll_init(const fib_statistics_dll_params_st *params,
                                          const fib_statistics_dll_cb_fn *callbacks);

/* Given to the event manager (context: the event manager): the connection is up. The main
 * binding's connection id, or -1. */
FWD_EXPORT int fib_statistics_evm_conn_cb(void *evm);
/* Given to the packet library: always 1. */
FWD_EXPORT int fib_statistics_pak_client_cb(int event, void *arg1, void *arg2);
/* The backend entries of the handler record. */
FWD_EXPORT zerkno fib_statistics_edm_get_cb(hivetree_handle_t *handle, void *reg_ctx, const char *bound_path,
                                            const char *item_path, hivetree_edm_get_info_td *info,
                                            uint32_t flags);
FWD_EXPORT zerkno fib_statistics_edm_set_cb(hivetree_handle_t *handle, void *reg_ctx, const char *bound_path,
                                            const char *item_path, hivetree_edm_set_info_td *info,
                                            uint32_t flags);
FWD_EXPORT zerkno fib_statistics_edm_datalist_cb(hivetree_handle_t *handle, void *reg_ctx,
                                                 const char *bound_path, const char *item_path,
                                                 hivetree_edm_get_info_td *info, uint32_t flags);
/* Binds and registers one CPU-less node's path (called for each node of the inventory). */
FWD_EXPORT zerkno fib_statistics_edm_open_node(fib_cpuless_node_st *node);
FWD_EXPORT void *fib_statistics_node_alloc(size_t size);

/* The item handlers of the terminal table. */
FWD_EXPORT zerkno fib_statistics_edm_get_drops(hivetree_edm_get_info_td *info, bgen_args_td *args);
FWD_EXPORT zerkno fib_statistics_edm_clear_drops(hivetree_edm_set_info_td *info, bgen_args_td *args);
FWD_EXPORT zerkno fib_statistics_edm_get_exceptions(hivetree_edm_get_info_td *info, bgen_args_td *args);
FWD_EXPORT zerkno fib_statistics_edm_clear_exceptions(hivetree_edm_set_info_td *info, bgen_args_td *args);
FWD_EXPORT zerkno fib_statistics_edm_get_traffic(hivetree_edm_get_info_td *info, bgen_args_td *args);
FWD_EXPORT zerkno fib_statistics_edm_get_mpls_label(hivetree_edm_get_info_td *info, bgen_args_td *args);
FWD_EXPORT zerkno fib_statistics_edm_get_bgp_pa(hivetree_edm_get_info_td *info, bgen_args_td *args);
FWD_EXPORT zerkno fib_statistics_edm_interface_datalist_bgp_pa(hivetree_edm_get_info_td *info,
                                                               bgen_args_td *args);
FWD_EXPORT zerkno fib_statistics_edm_set_bgp_pa(hivetree_edm_set_info_td *info, bgen_args_td *args);
FWD_EXPORT zerkno fib_statistics_edm_get_rpf(hivetree_edm_get_info_td *info, bgen_args_td *args);
FWD_EXPORT zerkno fib_statistics_edm_set_rpf(hivetree_edm_set_info_td *info, bgen_args_td *args);

/* Codes of the item handlers. */
#define FIB_STATS_EDM_E_NOT_FOUND 0x40828600u   /* host result 2 */
#define FIB_STATS_EDM_E_UNSUPPORTED 0x40828400u /* host result 95, or no host callback */
#define FIB_STATS_EDM_E_NO_URPF 0x40829000u     /* host result 19 */
#define FIB_STATS_EDM_E_DATALIST 0x40818600u    /* a failed data-list backend call */
#define FIB_STATS_EDM_E_NO_MEMORY 0xcff40800u
#define FIB_STATS_E_NO_HIVETREE 0x8081c200u /* the system-database library is not readable */

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_statistics_dll_params_st) == 88);
static_assert(offsetof(fib_statistics_dll_params_st, pak_connected) == 8 &&
              offsetof(fib_statistics_dll_params_st, intf_accounting) == 12);
static_assert(offsetof(fib_statistics_dll_params_st, tunnel_accounting) == 16 &&
              offsetof(fib_statistics_dll_params_st, client_name) == 20);
static_assert(offsetof(fib_statistics_global_bag_req_st, bag) == 8);
static_assert(sizeof(fib_statistics_edm_ctx_st) == 16 && offsetof(fib_statistics_edm_ctx_st, node_id) == 8);
static_assert(offsetof(fib_cpuless_node_stats_st, edm_handle) == 8 &&
              offsetof(fib_cpuless_node_stats_st, edm_bound) == 16);
static_assert(offsetof(fib_cpuless_node_stats_st, edm_ctx) == 24 &&
              offsetof(fib_cpuless_node_stats_st, scol) == FIB_SCOL_NODE_FIELDS_OFFSET);
static_assert(sizeof(fib_cpuless_node_stats_st) == offsetof(fib_cpuless_node_st, idb_head));
#endif

#endif
