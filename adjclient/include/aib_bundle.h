/* Per-process references on adjacencies and the adjacency bundle.
 *
 * Every process that uses an entry keeps a client node (aib_jid_list_st) on it, with its own
 * reference count; the entry's base count sums the counts of all processes. A process attaches
 * to an entry (adj_own_bundle_from_base, adjclient_set_adj_bundle) before it locks it: `lock`
 * never creates a node.
 *
 * The bundle is one operation record per process: lock and unlock, the packet-path interface of
 * an entry, and the calls into the platform library that programs an external adjacency (the
 * library the entry's dllinfo names, loaded by name and resolved on first use per type). */
#ifndef AIB_BUNDLE_H
#define AIB_BUNDLE_H

#include <stdint.h>
#include <sys/types.h>

#include "aib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AIB_EXT_TYPE_COUNT 16u
#define AIB_REFCOUNT_NONE 0xFFFFFFFFu /* answer of the counting operations without a node */

struct adj_bundle_st;

/* Client node of one process on one entry (pool "aib-jid-list-pool"). */
typedef struct aib_jid_list_st {
    struct adj_bundle_st *bundle; /* 0: the process's bundle */
    uint32_t jid;                 /* 8 */
    uint32_t pid;                 /* 12 */
    uint32_t refcount;            /* 16 */
    uint32_t reserved20;
    aib_entry_st *entry;          /* 24 */
    char proc_name[32];           /* 32 */
    struct aib_jid_list_st *next; /* 64 */
    struct aib_jid_list_st *prev; /* 72 */
} aib_jid_list_st;

/* Platform library record of an external adjacency type (in the window, written by the
 * server); the strings lie in the window too. */
typedef struct aib_dllinfo_st {
    uint8_t reserved0[24];
    const char *path;              /* 24: library name, loaded by name */
    const char *program;           /* 32 */
    const char *program_rec;       /* 40 */
    const char *tunnel_read;       /* 48 */
    const char *tunnel_read_stats; /* 56 */
} aib_dllinfo_st;

/* The caller's record of a programming or tunnel-read call. */
typedef struct aib_ext_call_rec_st {
    uint64_t reserved0;
    aib_entry_st *entry; /* 8 */
    uint64_t arg64;      /* 16 */
    uint32_t arg32a;     /* 24 */
    uint32_t arg32b;     /* 28 */
    uint64_t reserved32;
    uint8_t *data;        /* 40: filled by the library: the entry's client data, or null */
    uint32_t data_length; /* 48: filled by the library: its stored length, 0 without data */
    uint32_t reserved52;
} aib_ext_call_rec_st;

/* Functions of a platform library. */
typedef zerkno (*aib_ext_program_fn)(aib_entry_st *entry, uint64_t a, uint32_t b, uint8_t *data,
                                     uint32_t length, uint32_t c);
typedef zerkno (*aib_ext_program_rec_fn)(aib_ext_call_rec_st *record);
typedef zerkno (*aib_tunnel_read_fn)(aib_ext_call_rec_st *record, uint64_t a, uint64_t b);
typedef zerkno (*aib_tunnel_read_stats_fn)(aib_ext_call_rec_st *record, uint64_t a, uint64_t b, uint64_t c,
                                           uint64_t d);
/* libnbrindex's aib_platform_program and libl2adj_path's aib_platform_get_wirepath_idb. */
typedef zerkno (*aib_platform_program_fn)(aib_ext_call_rec_st *record);
typedef zerkno (*aib_platform_get_wirepath_idb_fn)(aib_entry_st *entry, void **idb);

/* One external type's library: handle, then its resolved functions (null until first use). */
typedef struct aib_ext_type_st {
    void *handle;
    aib_ext_program_fn program;
    aib_ext_program_rec_fn program_rec;
    aib_tunnel_read_fn tunnel_read;
    aib_tunnel_read_stats_fn tunnel_read_stats;
} aib_ext_type_st;

typedef struct adj_bundle_st {
    uint32_t (*lock)(aib_entry_st *entry);
    uint32_t (*unlock)(aib_entry_st *entry);
    void (*unlock_all)(aib_entry_st *entry);
    const char *(*name)(aib_entry_st *entry); /* "Generic_Layer_2_Adj" */
    aib_entry_st *(*base_to_adj)(aib_entry_st *entry);
    zerkno (*set_idb)(aib_entry_st *entry, void *idb);
    void *(*get_wirepath_idb)(aib_entry_st *entry);
    void *reserved7; /* always null */
    uint32_t (*get_refcount)(aib_entry_st *entry);
    zerkno (*ext_program)(aib_entry_st *entry, uint64_t a, uint32_t b, uint32_t c);
    zerkno (*ext_program_rec)(aib_ext_call_rec_st *record);
    zerkno (*tunnel_read)(aib_ext_call_rec_st *record, uint64_t a, uint64_t b);
    zerkno (*tunnel_read_stats)(aib_ext_call_rec_st *record, uint64_t a, uint64_t b, uint64_t c, uint64_t d);
    aib_ext_type_st ext[AIB_EXT_TYPE_COUNT];
} adj_bundle_st;

/* The process's bundle, built on the first call; null when the allocation fails. */
FWD_EXPORT adj_bundle_st *adjclient_get_bundle(void);
FWD_EXPORT adj_bundle_st *adj_own_bundle_from_base(aib_entry_st *entry);
FWD_EXPORT adj_bundle_st *adjclient_get_bundle_from_base(aib_entry_st *entry);
FWD_EXPORT zerkno adjclient_set_adj_bundle(aib_entry_st *entry, adj_bundle_st *bundle, void *unused);
FWD_EXPORT zerkno adjclient_remove_adj_bundle(aib_entry_st *entry);
FWD_EXPORT zerkno adjclient_adj_lock_on_create_adj(aib_entry_st *entry, uint32_t jid, pid_t pid,
                                                   const char *proc_name);
/* The caller holds the window lock. */
FWD_EXPORT aib_jid_list_st *adjclient_find_create_jid_list_unsafe(aib_entry_st *entry, uint32_t jid,
                                                                  pid_t pid, const char *proc_name);
FWD_EXPORT aib_jid_list_st *adjclient_find_jid_list_by_proc_internal(aib_entry_st *entry,
                                                                     const char *proc_name);
FWD_EXPORT int adjclient_can_delete_entry(aib_entry_st *entry);
FWD_EXPORT zerkno aib_free_all_jid_list(aib_entry_st *entry);
/* Drops every reference of this process (by process name) on every entry of both tables. */
FWD_EXPORT zerkno aib_clear_refcounts(void);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(aib_jid_list_st) == 80);
static_assert(offsetof(aib_jid_list_st, jid) == 8 && offsetof(aib_jid_list_st, pid) == 12);
static_assert(offsetof(aib_jid_list_st, refcount) == 16 && offsetof(aib_jid_list_st, entry) == 24);
static_assert(offsetof(aib_jid_list_st, proc_name) == 32 && offsetof(aib_jid_list_st, next) == 64);
static_assert(offsetof(aib_jid_list_st, prev) == 72);
static_assert(sizeof(aib_dllinfo_st) == 64 && offsetof(aib_dllinfo_st, path) == 24);
static_assert(offsetof(aib_dllinfo_st, program) == 32 && offsetof(aib_dllinfo_st, program_rec) == 40);
static_assert(offsetof(aib_dllinfo_st, tunnel_read) == 48 &&
              offsetof(aib_dllinfo_st, tunnel_read_stats) == 56);
static_assert(offsetof(aib_ext_call_rec_st, entry) == 8 && offsetof(aib_ext_call_rec_st, arg64) == 16);
static_assert(offsetof(aib_ext_call_rec_st, arg32a) == 24 && offsetof(aib_ext_call_rec_st, arg32b) == 28);
static_assert(offsetof(aib_ext_call_rec_st, data) == 40 && offsetof(aib_ext_call_rec_st, data_length) == 48);
static_assert(sizeof(aib_ext_type_st) == 40);
static_assert(offsetof(adj_bundle_st, name) == 24 && offsetof(adj_bundle_st, get_wirepath_idb) == 48);
static_assert(offsetof(adj_bundle_st, get_refcount) == 64 &&
              offsetof(adj_bundle_st, tunnel_read_stats) == 96);
static_assert(offsetof(adj_bundle_st, ext) == 104 && sizeof(adj_bundle_st) == 744);
#endif

#endif
