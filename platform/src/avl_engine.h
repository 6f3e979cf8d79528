// The balanced-tree engine shared by the AVL and WAVL services: nodes of 24 bytes (left, right,
// parent with the balance in its two low bits) embedded in the caller's objects. The trees keep
// the AVL rule (subtree heights differ by at most one), which also satisfies the WAVL rank rule.
//
// Readers are bounded: a descent stops after kMaxDepth levels and a walk after a step budget,
// and both report a damaged tree instead of looping.
#pragma once

#include <cstdint>
#include <string>

#include "plat/avl.h"

namespace plat::avl {

constexpr int kMaxDepth = 128;  // far above the height of any AVL tree that fits in memory
constexpr int kBefore = 0;      // compare results
constexpr int kEqual = 1;
constexpr int kAfter = 2;

inline avl_node_t *parent(const avl_node_t *n) {
    return reinterpret_cast<avl_node_t *>(n->parent_balance & ~std::uintptr_t{3});
}
inline int balance(const avl_node_t *n) {
    const unsigned b = n->parent_balance & 3u;
    return b == 1 ? -1 : (b == 2 ? 1 : 0);
}
inline void set_parent(avl_node_t *n, avl_node_t *p) {
    n->parent_balance = reinterpret_cast<std::uintptr_t>(p) | (n->parent_balance & 3u);
}
inline void set_balance(avl_node_t *n, int b) {
    n->parent_balance = (n->parent_balance & ~std::uintptr_t{3}) |
                        static_cast<std::uintptr_t>(b < 0 ? 1 : (b > 0 ? 2 : 0));
}

// Writers (the owner's side; single writer under the window lock).
void replace_child(avl_node_t **root, avl_node_t *p, avl_node_t *old, avl_node_t *now);
void insert_at(avl_node_t **root, avl_node_t *p, bool left, avl_node_t *node);
void erase(avl_node_t **root, avl_node_t *node);

// Insert with a compare over nodes (adapted by the caller): the equal node already present, or
// null once `node` is linked.
template <class Cmp>
avl_node_t *insert(avl_node_t **root, avl_node_t *node, Cmp &&cmp) {
    avl_node_t *p = nullptr;
    avl_node_t *n = *root;
    bool left = false;
    while (n != nullptr) {
        const int c = cmp(node, n);
        if (c == kEqual) {
            return n;
        }
        p = n;
        left = c == kBefore;
        n = left ? n->left : n->right;
    }
    insert_at(root, p, left, node);
    return nullptr;
}

// Search in one of the modes; *status 0, AVL_E_NOT_FOUND, AVL_E_INVAL or AVL_E_CORRUPT.
// `cmp(key, node)` compares the key with a node.
template <class Cmp>
avl_node_t *search(const avl_node_t *root, int mode, Cmp &&cmp, std::uint32_t *status) {
    const avl_node_t *n = root;
    const avl_node_t *found = nullptr;
    int depth = 0;
    if (mode != AVL_SEARCH_EXACT && mode != AVL_SEARCH_NEXT && mode != AVL_SEARCH_GE &&
        mode != AVL_SEARCH_FIRST) {
        *status = AVL_E_INVAL;
        return nullptr;
    }
    for (; n != nullptr; ++depth) {
        if (depth == kMaxDepth) {
            *status = AVL_E_CORRUPT;
            return nullptr;
        }
        if (mode == AVL_SEARCH_FIRST) {
            found = n;
            n = n->left;
            continue;
        }
        const int c = cmp(n);
        if (c == kEqual && mode != AVL_SEARCH_NEXT) {
            found = n;
            break;
        }
        if (c == kBefore) {
            if (mode != AVL_SEARCH_EXACT) {
                found = n;
            }
            n = n->left;
        } else {
            n = n->right;
        }
    }
    *status = found != nullptr ? 0 : AVL_E_NOT_FOUND;
    return const_cast<avl_node_t *>(found);
}

// In-order neighbours, with a bounded number of steps (*budget decreases; 0 means damaged).
const avl_node_t *first(const avl_node_t *root, long *budget);
const avl_node_t *next(const avl_node_t *n, long *budget);

// Walks in order, calling visit(node) until it returns nonzero.
template <class Visit>
std::uint32_t walk(const avl_node_t *root, long budget, Visit &&visit) {
    for (const avl_node_t *n = first(root, &budget); n != nullptr; n = next(n, &budget)) {
        if (visit(const_cast<avl_node_t *>(n)) != 0) {
            return 0;
        }
    }
    return budget > 0 ? 0 : AVL_E_CORRUPT;
}

// Default step budget of walks over a tree of unknown size.
constexpr long kWalkBudget = long{1} << 28;

}  // namespace plat::avl
