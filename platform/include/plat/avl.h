/* Balanced trees in shared memory: the tree-object AVL family (avl_tree_*, shm_avl_tree_*), the
 * plain AVL family over a root word with nodes embedded in the caller's objects (avl_search,
 * avl_walk) and WAVL trees (shm_wavl_*).
 *
 * Every node is 24 bytes and sits inside its object at the offset the object's owner chose.
 * Compare functions answer 0 when the first operand sorts before the second, 1 when they are
 * equal and 2 when it sorts after. No function pointer is kept in shared memory for another
 * process to call: a tree-object tree keeps a compare id, which each process resolves through
 * its own registry (avl_compare_register) or, failing that, by the compare's exported name.
 *
 * Status codes: 0 success, AVL_E_NOT_FOUND, and the AVL_E_* failures below. Trees in a window
 * are written by another process, so readers never trust them: a descent stops at the height
 * limit of a balanced tree that fits in the window, a walk charges every node it visits to the
 * tree's count (with slack; a tree without one: the most nodes the window holds), and every
 * link followed is checked against its other end (a root has no parent, a child's parent is the
 * node above it). A damaged tree thus gives AVL_E_CORRUPT, never a walk that goes round; the
 * calls that answer a node (avl_search, shm_wavl_*) answer null, and the WAVL ones set errno to
 * EUCLEAN. shm_wavl_get_next also checks that the node it answers sorts after the one given,
 * so stepping through a damaged WAVL tree ends too. */
#ifndef PLAT_AVL_H
#define PLAT_AVL_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"

#define AVL_E_NOT_FOUND 0x44024600u
#define AVL_E_INVAL 0x44024800u
#define AVL_E_CORRUPT 0x44024a00u    /* a tree in shared memory is damaged (a cycle, a bad link) */
#define AVL_E_NO_COMPARE 0x44024c00u /* the tree's compare id is unknown in this process */
#define AVL_E_EXISTS 0x44024e00u     /* insert of a key already present */
#define AVL_E_NOMEM 0x44025000u

/* Search modes. */
#define AVL_SEARCH_EXACT 1
#define AVL_SEARCH_NEXT 4 /* first node after the key */
#define AVL_SEARCH_GE 5   /* first node equal to or after the key */
#define AVL_SEARCH_FIRST 6

typedef struct avl_node {
    struct avl_node *left;
    struct avl_node *right;
    uintptr_t parent_balance; /* parent address | balance (0 even, 1 left high, 2 right high) */
} avl_node_t;

typedef int (*avl_compare_fn)(const void *first, const void *second);
typedef int (*avl_walk_fn)(void *node, void *ctx); /* nonzero ends the walk */

/* Tree of the tree-object family, in shared memory (64 bytes). Objects are
 * [payload][24-byte node at node_offset]; searches and walks hand out object addresses, and
 * the compare receives object addresses, so a key object has the records' own layout. */
typedef struct avl_tree {
    avl_node_t *root;
    uint64_t count;
    uint32_t magic;
    uint32_t node_offset; /* payload size rounded up to 8 */
    uint32_t payload_size;
    uint32_t compare_id;
    char compare_name[32]; /* exported compare to resolve when the id is not registered */
} avl_tree_t;

/* The 40-byte search context of shm_avl_tree_search: zeroed, compare in the last word. */
typedef struct shm_avl_search_ctx {
    uint64_t reserved[4];
    avl_compare_fn compare;
} shm_avl_search_ctx_t;

/* Where shm_avl_tree_allocate_object takes memory: alloc (arg, size); a null context (or a null
 * alloc) means the process heap. */
typedef struct shm_avl_alloc_ctx {
    void *(*alloc)(void *arg, size_t size);
    void *arg;
} shm_avl_alloc_ctx_t;

/* WAVL trees: same node layout; the descriptor is process memory of the tree's user. */
typedef avl_node_t shm_wavl_node_t;
typedef struct shm_wavl_root {
    shm_wavl_node_t *root;
} shm_wavl_root_t;
typedef struct shm_wavl_desc {
    avl_compare_fn compare;         /* over nodes */
    void *(*findblock)(void *node); /* node to object */
} shm_wavl_desc_t;

#ifdef __cplusplus
static_assert(sizeof(avl_node_t) == 24);
static_assert(sizeof(avl_tree_t) == 64);
static_assert(sizeof(shm_avl_search_ctx_t) == 40);
static_assert(offsetof(shm_avl_search_ctx_t, compare) == 32);
#endif

FWD_BEGIN_C

/* Registers this process's compare function under an id (ids below 1024). */
FWD_EXPORT uint32_t avl_compare_register(uint32_t compare_id, avl_compare_fn compare);

FWD_EXPORT size_t avl_tree_object_size(size_t payload_size);
FWD_EXPORT uint32_t avl_tree_init_object(const avl_tree_t *tree, void *object);
FWD_EXPORT uint32_t avl_tree_search(const avl_tree_t *tree, int mode, const void *key, void **out,
                                    uint32_t flags);
FWD_EXPORT uint32_t shm_avl_tree_search(const void *search_ctx, const avl_tree_t *tree, int mode,
                                        const void *key, void **out, uint32_t flags);
FWD_EXPORT uint32_t shm_avl_tree_allocate_object(const avl_tree_t *tree, const shm_avl_alloc_ctx_t *alloc,
                                                 void **holder, size_t payload_size);
FWD_EXPORT uint32_t avl_tree_walk(const avl_tree_t *tree, avl_walk_fn callback, void *ctx);

/* Plain family: `root` is the tree's root node (the word the owner keeps), nodes are handed out
 * as they are; the caller subtracts the node's offset. */
FWD_EXPORT avl_node_t *avl_search(const avl_node_t *root, const void *key_node, avl_compare_fn compare);
FWD_EXPORT uint32_t avl_walk(const avl_node_t *root, avl_walk_fn callback, void *ctx);

/* WAVL: search (exact, mode 1), first and next in tree order; null at the end. */
FWD_EXPORT shm_wavl_node_t *shm_wavl_search(const shm_wavl_desc_t *desc, const shm_wavl_root_t *root,
                                            const void *key_node, int mode);
FWD_EXPORT shm_wavl_node_t *shm_wavl_get_first(const shm_wavl_desc_t *desc, const shm_wavl_root_t *root,
                                               uint32_t flags);
FWD_EXPORT shm_wavl_node_t *shm_wavl_get_next(const shm_wavl_desc_t *desc, const shm_wavl_root_t *root,
                                              const shm_wavl_node_t *node, uint32_t flags);

FWD_END_C

#endif
