/* Adjacency tables of a client process: mapping, lookups by key and by interface, the walk in
 * hash order, client data of external adjacencies, incomplete marking.
 *
 * Lookups hash the key's address (or, for an all-zero address, the interface handle) with
 * FNV-1 into one of 16,361 buckets and walk that bucket's chain under the window lock. A
 * returned entry carries no reference. */
#ifndef AIB_ADJ_H
#define AIB_ADJ_H

#include <stdint.h>
#include <sys/types.h>

#include "aib_shm.h"
#include "aib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

#define AIB_MAP_TX 0
#define AIB_MAP_RX 1
#define AIB_MAP_BOTH 2

typedef int (*aib_idb_adj_walk_fn)(aib_entry_st *entry, aib_idb_st *idb, void *ctx);

FWD_BEGIN_C

FWD_EXPORT extern aib_adj_tbl_st *aib_tx_table;
FWD_EXPORT extern aib_adj_tbl_st *aib_rx_table;
FWD_EXPORT extern int adjclient_tables_mapped;
FWD_EXPORT extern pid_t adjclient_pid;
FWD_EXPORT extern uint32_t adjclient_jid;
FWD_EXPORT extern char adjclient_proc_name[32];

/* `which` 0 TX, 1 RX, 2 both: 0 (17 counts as success too), 22 for a bad `which` or a failed pid
 * or job-id query, else the failing step's code. */
FWD_EXPORT zerkno aib_map_table(int which);
FWD_EXPORT zerkno aib_map_table_nonpersistent(int which);
FWD_EXPORT zerkno aib_unmap_tables(void);
FWD_EXPORT int aib_shm_table_mapped(void);
FWD_EXPORT void aib_shm_table_set_unmapped(void);
FWD_EXPORT aib_adj_tbl_st *aib_get_shm_table(int which);

/* 12 for a 4-byte key, 19 for a 16-byte one, else 0. */
FWD_EXPORT uint32_t aib_l3addr_proto(const aib_l3addr_st *key);
/* 1 when the flags suit the table (bit 1 set exactly on RX), else 0 and a trace record. */
FWD_EXPORT int aib_table_flag_cross_check(uint32_t table_type, uint32_t flags);

FWD_EXPORT aib_entry_st *adjclient_adj_tbl_lookup(aib_adj_tbl_st *table, uint32_t ifh,
                                                  const aib_l3addr_st *key, uint32_t proto, uint32_t flags);
/* As adjclient_adj_tbl_lookup, refusing an entry with flags bit 16 or 18. */
FWD_EXPORT aib_entry_st *adjclient_adj_lookup(aib_adj_tbl_st *table, uint32_t ifh, const aib_l3addr_st *key,
                                              uint32_t proto, uint32_t flags);

/* Interface database: callers hold the window lock. */
FWD_EXPORT aib_idb_st *adjclient_idb_lookup(uint32_t ifh);
FWD_EXPORT void *adjclient_idb_lookup_init(const avl_tree_t *tree);
FWD_EXPORT void adjclient_idb_walk_adjs(aib_idb_st *idb, aib_idb_adj_walk_fn fn, void *ctx);
FWD_EXPORT aib_entry_st *adjclient_p2p_next_hop_lookup(uint32_t ifh, uint32_t proto);
FWD_EXPORT void adjclient_adjacencies_set_incomplete(uint32_t ifh, uint32_t proto);

/* The first entry after `entry` (or from row 0 when null) whose walk key is above `bound`, in
 * row order through row 16362; the caller holds the window lock. */
FWD_EXPORT aib_entry_st *adj_tbl_find_node(aib_adj_tbl_st *table, aib_entry_st *entry, uint64_t bound);
/* Order of an interface's adjacency tree over tree nodes: 0 a first, 1 equal, 2 b first. */
FWD_EXPORT int aib_idb_adj_avl_compare(const void *a, const void *b);

/* Copies the rewrite (at most 60 bytes) into `destination`; for an IPv4 query on an IPv6
 * adjacency a trailing 0x86DD becomes 0x0800. */
FWD_EXPORT void aib_get_mac_string_for_pnum(uint32_t proto, const aib_entry_st *adj, uint8_t *destination,
                                            uint32_t length);

/* Client data of external adjacencies. The copies come from calloc and go back through
 * aib_release_client_data; the transient forms answer the data in the window and leave the
 * external-data mutex held until aib_release_client_data_transient. */
FWD_EXPORT uint8_t *aib_adj_get_client_data(const aib_entry_st *entry, uint8_t *len);
FWD_EXPORT uint8_t *aib_adj_get_client_data_v2(const aib_entry_st *entry, uint16_t *len);
FWD_EXPORT uint8_t *aib_adj_get_client_data_transient(const aib_entry_st *entry, uint8_t *len);
FWD_EXPORT uint8_t *aib_intf_get_client_data(uint32_t ifh, uint8_t *len);
FWD_EXPORT uint8_t *aib_intf_get_client_data_v2(uint32_t ifh, uint16_t *len);
FWD_EXPORT uint8_t *aib_intf_get_client_data_transient(uint32_t ifh, uint8_t *len);
FWD_EXPORT void aib_release_client_data(uint8_t **copy);
FWD_EXPORT void aib_release_client_data_transient(uint8_t **data);

/* Debug registration and both tables mapped persistently, for the packet-switching process. */
FWD_EXPORT zerkno aib_wirepath_fast_client_init(void *event_manager);

FWD_END_C

#endif
