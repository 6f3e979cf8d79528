// WAVL trees in shared memory: the descriptor (process memory of the tree's user) carries the
// compare over nodes and the node-to-object function; the nodes and the root word are shared.
// Balancing is the engine's (avl_engine.h): its trees satisfy the WAVL rank rule.
//
// The calls answer a node or null; a damaged tree answers null with errno EUCLEAN. Callers step
// through a tree with shm_wavl_get_next one node at a time, so each step is bounded on its own
// and checked against the compare: the node it gives must sort after the one it was given,
// which no cycle can keep up.
#include <cerrno>

#include "avl_engine.h"
#include "plat/testing_shm.h"

using namespace plat::avl;

namespace {

shm_wavl_node_t *damaged() {
    errno = EUCLEAN;
    return nullptr;
}

}  // namespace

extern "C" {

shm_wavl_node_t *shm_wavl_search(const shm_wavl_desc_t *desc, const shm_wavl_root_t *root,
                                 const void *key_node, int mode) {
    if (desc == nullptr || desc->compare == nullptr || root == nullptr || key_node == nullptr ||
        mode != AVL_SEARCH_EXACT) {
        return nullptr;
    }
    std::uint32_t status = 0;
    avl_node_t *n = nullptr;
    const ReadSide side = read_side(root);
    read_settled(side.changes, [&](int) {
        n = search(
            load_link(&root->root), mode, [&](const avl_node_t *x) { return desc->compare(key_node, x); }, &status,
            side.height);
        return n != nullptr;
    });
    return status == AVL_E_CORRUPT ? damaged() : n;
}

shm_wavl_node_t *shm_wavl_get_first(const shm_wavl_desc_t *desc, const shm_wavl_root_t *root, uint32_t) {
    if (desc == nullptr || root == nullptr) {
        return nullptr;
    }
    bool bad = false;
    const avl_node_t *n = nullptr;
    const ReadSide side = read_side(root);
    read_settled(side.changes, [&](int) {
        bad = false;
        n = first(load_link(&root->root), side.height, &bad);
        return false;
    });
    return bad ? damaged() : const_cast<shm_wavl_node_t *>(n);
}

shm_wavl_node_t *shm_wavl_get_next(const shm_wavl_desc_t *desc, const shm_wavl_root_t *root,
                                   const shm_wavl_node_t *node, uint32_t) {
    if (desc == nullptr || root == nullptr || node == nullptr) {
        return nullptr;
    }
    bool bad = false;
    const avl_node_t *n = nullptr;
    const ReadSide side = read_side(root);
    read_settled(side.changes, [&](int) {
        const avl_node_t *top = load_link(&root->root);
        const int height = side.height;
        bad = false;
        if (node != top && node->parent_balance == 0 && node->left == nullptr && node->right == nullptr) {
            // The node left the tree while the caller stood on it: its successor by key.
            std::uint32_t status = 0;
            n = desc->compare == nullptr
                    ? nullptr
                    : search(
                          top, AVL_SEARCH_NEXT, [&](const avl_node_t *x) { return desc->compare(node, x); },
                          &status, height);
            bad = status == AVL_E_CORRUPT;
        } else {
            n = next(top, node, height, &bad);
        }
        return false;
    });
    if (bad || (n != nullptr && desc->compare != nullptr && desc->compare(node, n) != kBefore)) {
        return damaged();
    }
    return const_cast<shm_wavl_node_t *>(n);
}

}  // extern "C"

namespace plat::testing {

shm_wavl_node_t *wavl_insert(const shm_wavl_desc_t *desc, shm_wavl_root_t *root, shm_wavl_node_t *node) {
    return insert(&root->root, node,
                  [&](const avl_node_t *a, const avl_node_t *b) { return desc->compare(a, b); });
}

void wavl_remove(shm_wavl_root_t *root, shm_wavl_node_t *node) { erase(&root->root, node); }

}  // namespace plat::testing
