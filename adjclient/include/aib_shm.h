/* The AIB window "aib": set-up once per process, the adjacency-table list, the roots, the
 * allocators the AIB server builds the window with, the entry counter with its out-of-resource
 * state, the external-data mutex, lock revival and soft reset.
 *
 * Codes: 0 success; 2 table absent; 11 window not set up (or forgotten by aib_pagebay_unmap);
 * 17 table exists; 22 bad argument; 95 table operation not supported; otherwise the window
 * service's code. A set-up that fails raises SHM_FAIL and ends the process with exit(-1). */
#ifndef AIB_SHM_H
#define AIB_SHM_H

#include <stddef.h>
#include <stdint.h>

#include "aib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

/* Table operations of aib_table_oper. */
#define AIB_TABLE_OP_FIND_CREATE 0u
#define AIB_TABLE_OP_FIND 1u
#define AIB_TABLE_OP_DELETE 2u

/* Allocation kinds (even: allocate, odd: the matching free). */
typedef enum aib_alloc_func_type {
    AIB_ALLOC_ADJ_TABLE = 0,
    AIB_FREE_ADJ_TABLE = 1,
    AIB_ALLOC_ADJ_OWNER = 2,
    AIB_FREE_ADJ_OWNER = 3,
    AIB_ALLOC_DLLINFO_ROOT = 4,
    AIB_FREE_DLLINFO_ROOT = 5,
    AIB_ALLOC_IDB_ROOT = 6,
    AIB_FREE_IDB_ROOT = 7
} aib_alloc_func_type;

/* Chunk pools of the window. */
typedef enum aib_chunk_internal_pool_type_enum_td {
    AIB_POOL_ENTRY = 0,
    AIB_POOL_IDB = 1,
    AIB_POOL_JID_LIST = 2,
    AIB_POOL_COUNT = 3
} aib_chunk_internal_pool_type_enum_td;

#define AIB_SHM_HDR_SIZE 112u
#define AIB_ADJ_OWNER_SIZE 456u
#define AIB_ENTRY_POOL_MAX 0xFFFFFu
#define AIB_IDB_POOL_MAX 65536u
#define AIB_JID_POOL_MAX 65536u
#define AIB_OOR_WARN_COUNT 204800u /* above: state 1 */
#define AIB_OOR_FULL_COUNT 512000u /* from here on: state 2 */

/* Called when this process recovers the window lock from a dead holder; non-zero asks for the
 * window's kill-and-reset. */
typedef int (*aib_shm_lock_revival_cb)(uint64_t dead_holder, void *ctx);

FWD_BEGIN_C

FWD_EXPORT zerkno aib_shm_init(void);
FWD_EXPORT zerkno aib_shm_init_once(void);

/* op 0 find or create (17 when found), 1 find (2 and a null table when absent), 2 delete (2
 * when absent); 95 for another op; PAGEBAY_E_CORRUPT when the table list is damaged (a table
 * not wholly inside the window, misaligned, or more tables than the window holds), the list
 * left as it is. `persistent` chooses the window's open form when this call sets the window up. */
FWD_EXPORT zerkno aib_table_oper(uint32_t op, uint32_t table_type, aib_adj_tbl_st **out_table,
                                 uint32_t persistent);
/* The roots, created under the window lock on first demand. A failed allocation is returned
 * and leaves the root null; a later call tries again. */
FWD_EXPORT zerkno aib_interface_db_init(aib_idb_root_st **out_root);
FWD_EXPORT zerkno aib_dllinfo_db_init(aib_dllinfo_root_st **out_root);
FWD_EXPORT zerkno aib_adj_owner_init(void);
FWD_EXPORT zerkno aib_adj_owner_map(void **out_block);

FWD_EXPORT zerkno aib_pagebay_lock(void);
FWD_EXPORT zerkno aib_pagebay_unlock(void);
FWD_EXPORT zerkno aib_pagebay_unmap(void);
FWD_EXPORT zerkno aib_shm_get_shmid(uint32_t *out_id);
FWD_EXPORT uint32_t aib_get_pagebay_id(void);
FWD_EXPORT zerkno aib_shm_get_dll_head(aib_dllinfo_root_st **out_root);
FWD_EXPORT void aib_shm_set_platform_info(void *info);
FWD_EXPORT void *aib_shm_get_platform_info(void);
FWD_EXPORT uint32_t aib_get_shm_version(void);
FWD_EXPORT zerkno aib_shm_get_switch_to_rp_flag(uint32_t *out);
FWD_EXPORT zerkno aib_shm_set_switch_to_rp_flag(uint32_t value);
FWD_EXPORT void *aib_shm_get_walker_stats(void);

/* Allocators (no lock taken; callers hold the window lock where the structure needs it). */
FWD_EXPORT zerkno aib_entry_malloc(aib_entry_st **out);
FWD_EXPORT zerkno aib_entry_free(aib_entry_st *entry);
FWD_EXPORT zerkno aib_jid_malloc(void **out);
FWD_EXPORT zerkno aib_jid_free(void *node);
FWD_EXPORT zerkno aib_idb_malloc(void **out);
FWD_EXPORT zerkno aib_idb_free(void *object);
FWD_EXPORT zerkno aib_shm_malloc(size_t size, void **out);
FWD_EXPORT zerkno aib_shm_free(void *block);
FWD_EXPORT char *aib_shm_strdup(const char *text);
FWD_EXPORT zerkno aib_server_dllinfo_tree_malloc(void **new_mem, size_t size);
FWD_EXPORT zerkno aib_server_dllinfo_tree_free(void *node);

FWD_EXPORT uint32_t aib_entry_get_cnt(void);
FWD_EXPORT uint32_t aib_entry_get_oor_state(void);
FWD_EXPORT void aib_entry_set_oor_state(uint32_t state);
/* 0 up to 204,800 entries, 1 above that and below 512,000, 2 from 512,000 on. */
FWD_EXPORT uint32_t aib_entry_count_oor_state(uint32_t count);

FWD_EXPORT zerkno aib_init_ext_data_mutex(void);
FWD_EXPORT zerkno aib_init_revive_reg_ext_data_posix_robust_mutex(void);
/* 0 with the mutex held, also when its holder died (made consistent) or when it was no longer
 * usable (rebuilt, then taken). */
FWD_EXPORT zerkno aib_ext_data_lock(void);
FWD_EXPORT zerkno aib_ext_data_unlock(void);

FWD_EXPORT zerkno aib_shm_lock_revival_register(aib_shm_lock_revival_cb callback, void *ctx);
/* Empties the window (tables, roots, pools) under the packet-client mutex, stores `version`
 * and maps the tables anew. */
FWD_EXPORT zerkno aib_shm_reset(uint32_t version);

FWD_END_C

#endif
