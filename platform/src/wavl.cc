// WAVL trees in shared memory: the descriptor (process memory of the tree's user) carries the
// compare over nodes and the node-to-object function; the nodes and the root word are shared.
// Balancing is the engine's (avl_engine.h): its trees satisfy the WAVL rank rule.
#include "avl_engine.h"
#include "plat/testing_shm.h"

using namespace plat::avl;

extern "C" {

shm_wavl_node_t *shm_wavl_search(const shm_wavl_desc_t *desc, const shm_wavl_root_t *root,
                                 const void *key_node, int mode) {
    if (desc == nullptr || desc->compare == nullptr || root == nullptr || key_node == nullptr ||
        mode != AVL_SEARCH_EXACT) {
        return nullptr;
    }
    std::uint32_t status = 0;
    return search(root->root, mode,
                  [&](const avl_node_t *n) { return desc->compare(key_node, n); }, &status);
}

shm_wavl_node_t *shm_wavl_get_first(const shm_wavl_desc_t *desc, const shm_wavl_root_t *root,
                                    uint32_t) {
    if (desc == nullptr || root == nullptr) {
        return nullptr;
    }
    long budget = kMaxDepth;
    return const_cast<shm_wavl_node_t *>(first(root->root, &budget));
}

shm_wavl_node_t *shm_wavl_get_next(const shm_wavl_desc_t *desc, const shm_wavl_root_t *root,
                                   const shm_wavl_node_t *node, uint32_t) {
    if (desc == nullptr || root == nullptr || node == nullptr) {
        return nullptr;
    }
    // One step climbs or descends at most a tree height.
    long budget = 2 * kMaxDepth;
    return const_cast<shm_wavl_node_t *>(next(node, &budget));
}

}  // extern "C"

namespace plat::testing {

shm_wavl_node_t *wavl_insert(const shm_wavl_desc_t *desc, shm_wavl_root_t *root,
                             shm_wavl_node_t *node) {
    return insert(&root->root, node, [&](const avl_node_t *a, const avl_node_t *b) {
        return desc->compare(a, b);
    });
}

void wavl_remove(shm_wavl_root_t *root, shm_wavl_node_t *node) { erase(&root->root, node); }

}  // namespace plat::testing
