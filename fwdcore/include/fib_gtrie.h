/* The generic trie (gtrie) front end: every prefix table of the FIB is a trie handle that names
 * an implementation by its gtrie id (0 to 15) and points to that implementation's root. All trie
 * operations pass through the fib_gtrie_* calls, which pick the implementation (a factory
 * record), load its library by name on the first use of an id, call the operation and, in the
 * FIB manager, time it. The default implementation is the Patricia trie kept in the shared
 * memory of the trie's protocol (fib_gtrie_rtree_*). */
#ifndef FIB_GTRIE_H
#define FIB_GTRIE_H

#include <stddef.h>
#include <stdint.h>

#include "fib_types.h"
#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C

#define FIB_GTRIE_IDS 16u
#define FIB_GTRIE_NO_FACTORY 0xaff44600u /* no usable factory for the handle */
#define FIB_GTRIE_NO_ROOT 0x4ff43e00u    /* the handle has no root */
#define FIB_GTRIE_TIMED_OPS 19u

typedef struct fib_gtrie_root_st fib_gtrie_root_st; /* the implementation's root */
typedef struct fib_gtrie_leaf_st fib_gtrie_leaf_st; /* the caller's leaf */

/* Embedded in tables and other shared-memory objects. */
typedef struct fib_gtrie_handle_st {
    fib_gtrie_root_st *root; /* 0: not initialised */
    uint32_t gtrie_id;
    uint32_t reserved;
} fib_gtrie_handle_st;

/* A leaf's key as get_leaf_prefix reports it. */
typedef struct fib_gtrie_leaf_key_st {
    uint32_t protocol; /* set by the caller */
    uint32_t reserved4;
    uint64_t key_len; /* bits */
    const uint8_t *key;
    uint8_t reserved24[24];
} fib_gtrie_leaf_key_st;

/* Built by the FIB manager; only the four named fields are read. */
typedef struct fib_gtrie_init_params_st {
    uint8_t reserved0[20];
    uint32_t window_id;    /* pagebay window of the trie */
    uint32_t max_key_bits; /* length given to longest-match lookups */
    uint32_t gtrie_id;
    uint8_t reserved32[8];
    uint32_t lock_free; /* nonzero: no window lock is taken for this trie */
    uint32_t reserved44;
} fib_gtrie_init_params_st;

typedef zerkno (*fib_gtrie_leaf_op_fn)(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf);
typedef fib_gtrie_leaf_st *(*fib_gtrie_lookup_fn)(fib_gtrie_root_st *root, const uint8_t *key, zerkno *err);
typedef fib_gtrie_leaf_st *(*fib_gtrie_exact_match_fn)(fib_gtrie_root_st *root, const uint8_t *key,
                                                       uint32_t len, zerkno *err);
typedef fib_gtrie_leaf_st *(*fib_gtrie_alloc_leaf_fn)(fib_gtrie_root_st *root, uint32_t size, zerkno *err);
typedef zerkno (*fib_gtrie_init_leaf_fn)(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf, const uint8_t *key,
                                         uint32_t len);
typedef zerkno (*fib_gtrie_leaf_lock_fn)(fib_gtrie_leaf_st *leaf);
typedef zerkno (*fib_gtrie_get_key_fn)(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf, const uint8_t **key,
                                       uint32_t *len);
typedef zerkno (*fib_gtrie_get_leaf_prefix_fn)(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf,
                                               fib_gtrie_leaf_key_st *rec);
typedef void (*fib_gtrie_set_leaf_size_fn)(fib_gtrie_root_st *root);
typedef uint32_t (*fib_gtrie_get_leaf_size_fn)(fib_gtrie_root_st *root);
typedef fib_gtrie_leaf_st *(*fib_gtrie_first_leaf_fn)(fib_gtrie_root_st *root, const uint8_t *key,
                                                      uint32_t len, void *state, zerkno *err);
typedef fib_gtrie_leaf_st *(*fib_gtrie_next_leaf_fn)(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf,
                                                     void *state, zerkno *err);
typedef fib_gtrie_leaf_st *(*fib_gtrie_less_specific_fn)(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf);
typedef fib_gtrie_root_st *(*fib_gtrie_init_fn)(const fib_gtrie_init_params_st *params, zerkno *err);
typedef zerkno (*fib_gtrie_re_init_fn)(const fib_gtrie_init_params_st *params, fib_gtrie_root_st *root);
typedef void (*fib_gtrie_cleanup_fn)(fib_gtrie_root_st *root);
typedef zerkno (*fib_gtrie_get_stats_fn)(fib_gtrie_root_st *root, void *arg);
typedef void (*fib_gtrie_display_stats_fn)(void *a, uint32_t b);

/* One trie implementation. Platform plug-ins fill it and it is copied into shared memory: the
 * layout is fixed. An empty slot is an operation the implementation does not offer. */
typedef struct fib_gtrie_factory_st {
    uint32_t gtrie_id;
    uint32_t reserved4;
    fib_gtrie_leaf_op_fn insert;
    fib_gtrie_leaf_op_fn remove;
    fib_gtrie_lookup_fn lookup;
    fib_gtrie_leaf_op_fn modify;
    fib_gtrie_exact_match_fn exact_match;
    fib_gtrie_alloc_leaf_fn alloc_leaf;
    fib_gtrie_init_leaf_fn init_leaf;
    fib_gtrie_leaf_op_fn leaf_free;
    fib_gtrie_leaf_lock_fn leaf_lock;
    fib_gtrie_get_key_fn get_key;
    fib_gtrie_get_leaf_prefix_fn get_leaf_prefix;
    fib_gtrie_set_leaf_size_fn set_leaf_size;
    fib_gtrie_get_leaf_size_fn get_leaf_size;
    fib_gtrie_first_leaf_fn first_leaf;
    fib_gtrie_next_leaf_fn next_leaf;
    fib_gtrie_less_specific_fn less_specific;
    fib_gtrie_init_fn init;
    fib_gtrie_re_init_fn re_init;
    fib_gtrie_cleanup_fn cleanup;
    fib_gtrie_get_stats_fn get_stats;
    fib_gtrie_display_stats_fn display_stats;
    char component_name[64];
    char library_name[64]; /* loaded by name on the first use of the id */
    uint32_t valid;        /* nonzero: the factory may be used */
    uint32_t component_id;
} fib_gtrie_factory_st;

/* The FIB manager's copy of the factories in the common window. */
typedef struct fib_gtrie_shared_factories_st {
    fib_gtrie_factory_st factories[FIB_GTRIE_IDS];
    uint32_t ready;
    uint32_t reserved4996;
} fib_gtrie_shared_factories_st;

/* Operation row of the timing statistics. */
typedef struct fib_gtrie_timing_row_st {
    uint64_t count;
    uint64_t zero_count; /* runs of duration 0 */
    uint64_t total;
    uint64_t max;
    uint64_t max_epoch_ts; /* epoch time stamp of the maximum */
} fib_gtrie_timing_row_st;

/* Per-protocol timing statistics, written by the FIB manager only. */
typedef struct fib_gtrie_timing_stats_st {
    uint64_t successes;
    uint64_t failures;
    fib_gtrie_timing_row_st ops[FIB_GTRIE_TIMED_OPS];
    uint64_t total;
} fib_gtrie_timing_stats_st;

typedef void (*fib_gtrie_walk_cb)(fib_gtrie_leaf_st *leaf, void *ctx);
typedef void (*fib_bg_free_fn)(void *ptr);

FWD_EXPORT extern fib_gtrie_factory_st fib_gtrie_factory_st_array[FIB_GTRIE_IDS];
FWD_EXPORT extern fib_bg_free_fn fib_bg_free;

FWD_EXPORT zerkno fib_gtrie_insert(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf);
FWD_EXPORT zerkno fib_gtrie_remove(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf);
FWD_EXPORT zerkno fib_gtrie_modify(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf);
FWD_EXPORT fib_gtrie_leaf_st *fib_gtrie_lookup(const fib_gtrie_handle_st *h, const uint8_t *key, zerkno *err);
FWD_EXPORT fib_gtrie_leaf_st *fib_gtrie_exact_match(const fib_gtrie_handle_st *h, const uint8_t *key,
                                                    uint32_t len, zerkno *err);
FWD_EXPORT fib_gtrie_leaf_st *fib_gtrie_alloc_leaf(fib_gtrie_handle_st *h, uint32_t size, zerkno *err);
FWD_EXPORT zerkno fib_gtrie_init_leaf(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf, const uint8_t *key,
                                      uint32_t len);
FWD_EXPORT zerkno fib_gtrie_leaf_free(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf);
FWD_EXPORT zerkno fib_gtrie_leaf_lock(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf);
FWD_EXPORT zerkno fib_gtrie_get_key(const fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf,
                                    const uint8_t **key, uint32_t *len);
FWD_EXPORT fib_gtrie_leaf_st *fib_gtrie_first_leaf(const fib_gtrie_handle_st *h, const uint8_t *key,
                                                   uint32_t len, void *state, zerkno *err);
FWD_EXPORT fib_gtrie_leaf_st *fib_gtrie_next_leaf(const fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf,
                                                  void *state, zerkno *err);
FWD_EXPORT fib_gtrie_leaf_st *fib_gtrie_less_specific(const fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf);
FWD_EXPORT uint32_t fib_gtrie_get_leaf_size(const fib_gtrie_handle_st *h);
FWD_EXPORT void fib_gtrie_set_leaf_size(fib_gtrie_handle_st *h);
FWD_EXPORT zerkno fib_gtrie_init(const fib_gtrie_init_params_st *params, fib_gtrie_handle_st *h);
FWD_EXPORT zerkno fib_gtrie_re_init(const fib_gtrie_init_params_st *params, fib_gtrie_handle_st *h);
FWD_EXPORT void fib_gtrie_cleanup(fib_gtrie_handle_st *h);
FWD_EXPORT zerkno fib_gtrie_get_stats(const fib_gtrie_handle_st *h, void *arg);
FWD_EXPORT zerkno fib_gtrie_get_leaf_prefix(const fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf,
                                            fib_gtrie_leaf_key_st *rec);
FWD_EXPORT zerkno fib_gtrie_get_prefix(const fib_gtrie_handle_st *h, const fib_leaf_st *leaf,
                                       fib_gtrie_leaf_key_st *rec, fib_prefix_st *pfx);
FWD_EXPORT zerkno fib_gtrie_walk_leaves_safe(const fib_gtrie_handle_st *h, fib_gtrie_walk_cb cb, void *ctx);
FWD_EXPORT zerkno fib_gtrie_walk_subtrie(const fib_gtrie_handle_st *h, const fib_prefix_st *pfx,
                                         fib_gtrie_walk_cb cb, void *ctx);
FWD_EXPORT uint64_t fib_gtrie_get_total_gtrie_time(void);
FWD_EXPORT void fib_gtrie_display_stats(uint32_t id, void *a, uint32_t b);
FWD_EXPORT int fib_gtrie_background_free(uint32_t proto, void *ptr);
FWD_EXPORT zerkno fib_gtrie_module_init(fib_bg_free_fn bg_free);
FWD_EXPORT zerkno fib_gtrie_platform_init_done(void);
FWD_EXPORT void fib_gtrie_set_fib_running(void);
FWD_EXPORT void fib_gtrie_reset_fib_running(void);
FWD_EXPORT zerkno fib_gtrie_reg_impl_internal(const fib_gtrie_factory_st *f);

/* The Patricia trie: the default implementation. Leaves carry a 48-byte header in front. */
FWD_EXPORT extern const uint32_t gtrie_leaf_size;
FWD_EXPORT extern uint32_t winidtouse[3];
FWD_EXPORT extern uint32_t fib_hemlo_proto[4];
FWD_EXPORT void fib_gtrie_rtree_init_factory(fib_gtrie_factory_st *f, uint32_t id);
FWD_EXPORT zerkno fib_gtrie_rtree_register(uint32_t id);

FWD_END_C

#ifdef __cplusplus
static_assert(sizeof(fib_gtrie_handle_st) == 16);
static_assert(offsetof(fib_gtrie_handle_st, gtrie_id) == 8);
static_assert(sizeof(fib_gtrie_leaf_key_st) == 48);
static_assert(offsetof(fib_gtrie_leaf_key_st, key_len) == 8);
static_assert(offsetof(fib_gtrie_leaf_key_st, key) == 16);
static_assert(offsetof(fib_gtrie_init_params_st, window_id) == 20);
static_assert(offsetof(fib_gtrie_init_params_st, max_key_bits) == 24);
static_assert(offsetof(fib_gtrie_init_params_st, gtrie_id) == 28);
static_assert(offsetof(fib_gtrie_init_params_st, lock_free) == 40);
static_assert(sizeof(fib_gtrie_factory_st) == 312);
static_assert(offsetof(fib_gtrie_factory_st, insert) == 8);
static_assert(offsetof(fib_gtrie_factory_st, lookup) == 24);
static_assert(offsetof(fib_gtrie_factory_st, get_leaf_prefix) == 88);
static_assert(offsetof(fib_gtrie_factory_st, init) == 136);
static_assert(offsetof(fib_gtrie_factory_st, display_stats) == 168);
static_assert(offsetof(fib_gtrie_factory_st, component_name) == 176);
static_assert(offsetof(fib_gtrie_factory_st, library_name) == 240);
static_assert(offsetof(fib_gtrie_factory_st, valid) == 304);
static_assert(offsetof(fib_gtrie_factory_st, component_id) == 308);
static_assert(offsetof(fib_gtrie_shared_factories_st, ready) == 4992);
static_assert(sizeof(fib_gtrie_timing_stats_st) == 784);
static_assert(offsetof(fib_gtrie_timing_stats_st, ops) == 16);
static_assert(offsetof(fib_gtrie_timing_stats_st, total) == 776);
#endif

#endif
