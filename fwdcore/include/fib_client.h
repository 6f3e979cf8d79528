/* Client start-up of the FIB library and the small helpers many modules share: the packet
 * lock, the external-client mutexes, time stamps, platform data sizes, protocol and link-type
 * conversions, the traceback print. */
#ifndef FIB_CLIENT_H
#define FIB_CLIENT_H

#include <stdbool.h>
#include <stdint.h>

#include "fib_plat_api_ctx.h"
#include "fib_shm.h"
#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

typedef struct fib_platform_capabilities_st fib_platform_capabilities_st;

/* Runs each start-up step not yet done (debug and traces, the four windows, the trie client,
 * the database client) and returns the first failure; a later call resumes there. */
FWD_EXPORT zerkno fib_client_init(void *event_manager);
FWD_EXPORT bool fib_cl_initialized(void);
FWD_EXPORT zerkno fib_db_cl_init(void *event_manager);
FWD_EXPORT zerkno fib_client_gtrie_module_init(void);
FWD_EXPORT void fib_set_unit_test_running(void);

/* The packet lock: bound on first use by process name; taken before the global window lock. */
FWD_EXPORT zerkno fib_pak_lock(void);
FWD_EXPORT zerkno fib_pak_unlock(void);

/* Registration and notification mutexes of external clients, per IP protocol. */
FWD_EXPORT zerkno fib_ext_cli_reg_mutex_init(fib_protocol_type protocol);
FWD_EXPORT zerkno fib_ext_cli_notif_mutex_init(fib_protocol_type protocol);
FWD_EXPORT void fib_ext_cli_reg_mutex_lock(fib_protocol_type protocol);
FWD_EXPORT void fib_ext_cli_reg_mutex_unlock(fib_protocol_type protocol);
FWD_EXPORT void fib_ext_cli_notif_mutex_lock(fib_protocol_type protocol);
FWD_EXPORT void fib_ext_cli_notif_mutex_unlock(fib_protocol_type protocol);

FWD_EXPORT fib_platform_capabilities_st *fib_cl_get_platform_capabilities(void);
FWD_EXPORT const char *fib_addr_tunnel_id_pretty_print(const uint8_t *addr, fib_protocol_type protocol,
                                                       uint32_t tunnel_id);
FWD_EXPORT uint64_t fib_get_epoch_ts(void);
FWD_EXPORT uint64_t fib_get_time(void);
FWD_EXPORT zerkno fib_get_pddata_size(fib_pddata_size_st *out);
FWD_EXPORT uint32_t fib_get_ip_ttl_expire_pop_cnt(fib_protocol_type protocol);
FWD_EXPORT int fib_protocol_type_to_af_inet(fib_protocol_type protocol);
FWD_EXPORT uint32_t fib_proto2linkt(fib_protocol_type protocol);
FWD_EXPORT fib_protocol_type fib_linkt2proto(uint32_t linktype);
FWD_EXPORT uint32_t fib_pfx2linkt(const fib_prefix_st *prefix);
/* Stores in the context's platform table the table of the leaf's forwarding object (its MPLS
 * output list's table, or the word at byte 24 of any other object). */
FWD_EXPORT void fib_leaf_plat_ctx_set_tablep(const fib_leaf_st *leaf, fib_plat_api_ctx_st *ctx);
/* The leaves of the route of `first` (a ring through each leaf's next_leaf): its IP leaf and up
 * to `capacity` label leaves. A leaf without a table, a full label array, a second IP leaf or a
 * ring longer than FIB_LEAF_LIST_MAX_LEAVES is reported and gives 0x4ff47200 (count 0). */
FWD_EXPORT zerkno fib_get_leaf_list(fib_leaf_st *first, fib_leaf_st **ip_leaf, fib_leaf_st **label_leaves,
                                    uint32_t capacity, uint32_t *count);
/* The calling thread's traceback into a static 4,096-byte buffer; printed when asked. */
FWD_EXPORT const char *fib_gen_tb(int print);

FWD_END_C

#endif
