/* Radix tree over bit-string keys (up to RT_MAX_KEY_BITS bits), kept in shared memory.
 *
 * The caller owns the entry nodes (rt_node_t, 40 bytes: the library's 24 bytes, a key pointer at 24
 * and an info pointer at 32; 8-byte aligned). An entry's handle (the word 8 bytes into it) names
 * the entry from its insert on, and still after its delete (which keeps its root and key too),
 * so that a lock-free walk standing on an entry that a writer takes out goes on from it with
 * rt_preorder_successor to the entries that follow its key (an entry is not inserted again or
 * freed while such a walk may still stand on it: the free function defers). The
 * library allocates its nodes (multibit nodes of 48 to 1584 bytes, multiples of 16) through the
 * allocator given with rt_mem_allocation_ext, and, once the tree holds 512 entries or more, one
 * lookup table of 32 KiB or 2 MiB through the same allocator (its size is the argument; it must
 * lie, like the nodes and entry nodes, within 16 GiB of them, as in one window; else the tree
 * works without it). A tree whose root lies in a window keeps its nodes, table, entry nodes and
 * keys in windows too (normally the root's): readers follow no address outside the windows this
 * process maps (a damaged tree answers "not found", writers refuse it with 22), and an entry node
 * outside them is refused. Every insert and delete changes one link to new nodes it builds first (at
 * most two blocks; 12 when they cannot be had) and frees the nodes it replaced (at most two)
 * through the free function, which must defer the release while
 * lock-free readers may still read it. Readers (lookup, search, successor, parent) never
 * allocate and never write. The allocator and destructor are this process's
 * functions: only the writer that stored them calls them, and a writer that takes over a tree
 * stores its own again (rt_aux_init, rt_mem_allocation_ext). */
#ifndef PLAT_RADIX_H
#define PLAT_RADIX_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"

#define RT_MAX_KEY_BITS 192u

typedef void *(*rt_alloc_fn)(size_t size);
typedef void (*rt_free_fn)(void *block);
/* Called by rt_clear for every entry node: (node, context given to rt_aux_init). */
typedef void (*rt_destructor_fn)(void *node, void *ctx);

struct rt_inode;

/* Entry node: the first 24 bytes belong to the library. */
typedef struct rt_node {
    struct rt_root *root;   /* the tree the entry is in, else null */
    struct rt_node *handle; /* 8: the entry itself once inserted (kept by a delete); null after a clear */
    uint32_t key_bits;
    uint32_t magic;
    const uint8_t *key; /* 24: the entry's key bytes, set by the caller */
    void *info;         /* 32: the caller's */
} rt_node_t;

/* Auxiliary and allocator settings (112 bytes). */
typedef struct rt_aux {
    rt_destructor_fn destructor;
    void *destructor_ctx;
    rt_alloc_fn alloc;
    rt_free_fn free;
    uint64_t magic;
    /* Blocks of the writer operation in progress, for the next writer when this one dies:
     * [0] allocated and not yet linked, [1] unlinked and not yet freed (a detached tree while
     * emptying). The library's. */
    void *pending[2];
    uint64_t node_bytes; /* bytes of the tree's nodes (the library's) */
    uint64_t reserved[6];
} rt_aux_t;

/* Root (56 bytes). */
typedef struct rt_root {
    struct rt_inode *top;
    rt_aux_t *aux;
    uint64_t entries;
    uint64_t inodes; /* nodes of the tree */
    uint64_t magic;
    uint64_t accel;       /* the lookup table: its address | its index bits << 56; 0: none */
    uint32_t accel_tried; /* the index bits last tried for it */
    uint32_t op;          /* the writer operation in progress (0: none); a writer that finds one
                           * left by a dead writer repairs the tree before its own change */
} rt_root_t;

#ifdef __cplusplus
static_assert(sizeof(rt_node_t) == 40);
static_assert(offsetof(rt_node_t, handle) == 8);
static_assert(offsetof(rt_node_t, key) == 24);
static_assert(offsetof(rt_node_t, info) == 32);
static_assert(sizeof(rt_aux_t) == 112);
static_assert(offsetof(rt_aux_t, pending) == 40);
static_assert(sizeof(rt_root_t) == 56);
#endif

FWD_BEGIN_C

FWD_EXPORT void rt_aux_init(rt_aux_t *aux, rt_destructor_fn destructor, void *ctx);
FWD_EXPORT void rt_mem_allocation_ext(rt_aux_t *aux, rt_alloc_fn alloc, rt_free_fn free);
FWD_EXPORT void rt_root_init(rt_root_t *root, rt_aux_t *aux);

/* Writers (insert, delete, clear) run under the caller's lock and may die at any instruction:
 * the next writer finds the tree sound (see radix.cc). Readers need no lock.
 * Inserts the entry node with the first `bits` bits of node->key. 0 when accepted; 17 for a key
 * already present, 22 for a bad node or length or a damaged tree, 12 when no internal node could
 * be had. */
FWD_EXPORT int rt_insert(rt_root_t *root, rt_node_t *node, uint32_t bits);
/* Takes the entry out of its tree; nodes no longer needed go to the free function. 22 when the
 * entry is not in a tree, 12 when no block for the changed node could be had. */
FWD_EXPORT int rt_delete(rt_node_t *node);
/* Longest match: the entry with the longest key that is a prefix of the `bits`-bit key. */
FWD_EXPORT rt_node_t *rt_lookup(const rt_root_t *root, const void *key, uint32_t bits);
/* Exact match of key and length. */
FWD_EXPORT rt_node_t *rt_search(const rt_root_t *root, const void *key, uint32_t bits);
/* The entry after (key, bits) in pre-order (shorter prefixes first, then 0 before 1), whether
 * or not (key, bits) itself is in the tree. */
FWD_EXPORT rt_node_t *rt_preorder_key_successor(const rt_root_t *root, const void *key, uint32_t bits);
/* Pre-order walk by entry: the first entry of the tree, and the entry after the one whose handle
 * is given, in the tree or taken out of it by a delete (null at the end, and for a handle that
 * names no entry of this tree: foreign, forged or cleared). Like every
 * reader they take no lock: a walk that must see one state of the tree runs under the writers'
 * lock. A walk ends after at most as many steps as the tree has entries, even on a damaged tree. */
FWD_EXPORT rt_node_t *rt_preorder_firstnode(const rt_root_t *root);
FWD_EXPORT rt_node_t *rt_preorder_successor(const rt_root_t *root, const void *handle);
/* The nearest less specific entry of an entry in the tree. */
FWD_EXPORT rt_node_t *rt_parent_node(const rt_node_t *node);
/* Empties the tree: internal nodes to the free function, entries to the destructor. */
FWD_EXPORT void rt_clear(rt_root_t *root);
/* Nonzero when the first `bits` bits of the two keys agree (always for 0 bits), else 0. */
FWD_EXPORT int rn_key_cmp(const void *a, const void *b, uint32_t bits);
/* Nonzero when `bytes` bytes at p are 8-byte aligned and lie inside one window this process
 * maps (its own record of its mappings, never a window's contents): the check every link of a
 * tree in a window gets, for callers that keep their own records there (a root named by a
 * record another process writes). */
FWD_EXPORT int rt_window_holds(const void *p, size_t bytes);

FWD_END_C

#endif
