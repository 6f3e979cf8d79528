// AVL trees in shared memory: the engine (avl_engine.h), the tree-object family and the plain
// family over a root word.
#include "plat/avl.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "avl_engine.h"
#include "plat/testing_shm.h"
#include "state.h"

namespace plat::avl {

// Points the link that held `old` (the root word when p is null) at `now`, and turns now's parent
// link to p while keeping its balance bits. `old` must still be a child of p: when it is not the
// left one, the right link is overwritten. A null `now` just empties the link, as when a leaf is
// erased.
void replace_child(avl_node_t **root, avl_node_t *p, avl_node_t *old, avl_node_t *now) {
    if (p == nullptr) {
        *root = now;
    } else if (p->left == old) {
        p->left = now;
    } else {
        p->right = now;
    }
    if (now != nullptr) {
        set_parent(now, p);
    }
}

namespace {

// Rotations; each returns the new subtree root and fixes the balances of the nodes it moves.
avl_node_t *rotate_left(avl_node_t *x, avl_node_t *z) {
    avl_node_t *t = z->left;
    x->right = t;
    if (t != nullptr) {
        set_parent(t, x);
    }
    z->left = x;
    set_parent(x, z);
    // Say x's left subtree has height h and both of z's have h + 1. Then x ends with h and h + 1
    // (balance 1), z with h + 2 and h + 1 (balance -1), and the whole keeps its height of h + 3.
    // In the other case both end even and the subtree is one level lower.
    if (balance(z) == 0) {  // only in deletions
        set_balance(x, 1);
        set_balance(z, -1);
    } else {
        set_balance(x, 0);
        set_balance(z, 0);
    }
    // z's parent link still names x here; the caller's replace_child hooks z under x's former
    // parent.
    return z;
}

avl_node_t *rotate_right(avl_node_t *x, avl_node_t *z) {
    avl_node_t *t = z->right;
    x->left = t;
    if (t != nullptr) {
        set_parent(t, x);
    }
    z->right = x;
    set_parent(x, z);
    if (balance(z) == 0) {
        set_balance(x, -1);
        set_balance(z, 1);
    } else {
        set_balance(x, 0);
        set_balance(z, 0);
    }
    return z;
}

// The inner grandchild y comes out on top, with x on its left and z on its right. Its left subtree
// t2 goes to x and its right subtree t3 to z, which keeps the order x, t2, y, t3, z. y exists
// because z leans left.
avl_node_t *rotate_right_left(avl_node_t *x, avl_node_t *z) {
    avl_node_t *y = z->left;
    avl_node_t *t3 = y->right;
    z->left = t3;
    if (t3 != nullptr) {
        set_parent(t3, z);
    }
    y->right = z;
    set_parent(z, y);
    avl_node_t *t2 = y->left;
    x->right = t2;
    if (t2 != nullptr) {
        set_parent(t2, x);
    }
    y->left = x;
    set_parent(x, y);
    // Whoever receives y's shorter subtree is left leaning away from it. With by = 1 that is x,
    // which gets t2 on its right and becomes -1; with by = -1 it is z, which gets t3 on its left
    // and becomes 1.
    const int by = balance(y);
    set_balance(x, by > 0 ? -1 : 0);
    set_balance(z, by < 0 ? 1 : 0);
    set_balance(y, 0);
    return y;
}

avl_node_t *rotate_left_right(avl_node_t *x, avl_node_t *z) {
    avl_node_t *y = z->right;
    avl_node_t *t3 = y->left;
    z->right = t3;
    if (t3 != nullptr) {
        set_parent(t3, z);
    }
    y->left = z;
    set_parent(z, y);
    avl_node_t *t2 = y->right;
    x->left = t2;
    if (t2 != nullptr) {
        set_parent(t2, x);
    }
    y->right = x;
    set_parent(x, y);
    // Mirrored: with by = -1 the shorter t2 lands on x's left, so x becomes 1; with by = 1 the
    // shorter t3 lands on z's right, so z becomes -1.
    const int by = balance(y);
    set_balance(x, by < 0 ? 1 : 0);
    set_balance(z, by > 0 ? -1 : 0);
    set_balance(y, 0);
    return y;
}

// Rebalances n, whose balance has reached +-2; returns the subtree's new root.
avl_node_t *rebalance(avl_node_t *n, int b, bool *height_kept) {
    // b comes as an argument because a node's balance bits hold just -1, 0 and 1. A child that
    // leans the other way from n needs the double rotation. An even child takes the single one and
    // leaves the subtree as high as it was, which tells retrace_erase to stop.
    if (b > 0) {
        avl_node_t *z = n->right;
        const int bz = balance(z);
        *height_kept = bz == 0;
        return bz < 0 ? rotate_right_left(n, z) : rotate_left(n, z);
    }
    avl_node_t *z = n->left;
    const int bz = balance(z);
    *height_kept = bz == 0;
    return bz > 0 ? rotate_left_right(n, z) : rotate_right(n, z);
}

// After the `left` subtree of n lost one level of height.
void retrace_erase(avl_node_t **root, avl_node_t *n, bool left) {
    while (n != nullptr) {
        // Read before rebalance, which gives n a new parent.
        avl_node_t *g = parent(n);
        const int b = balance(n) + (left ? 1 : -1);
        avl_node_t *sub = n;
        // n was even, so its other side still gives it the old height and nothing above it
        // changes.
        if (b == 1 || b == -1) {
            set_balance(n, b);
            return;
        }
        // n leaned to the side that shrank: it is even now but one level lower, so the climb goes
        // on.
        if (b == 0) {
            set_balance(n, 0);
        } else {
            bool kept = false;
            sub = rebalance(n, b, &kept);
            replace_child(root, g, n, sub);
            if (kept) {
                return;
            }
        }
        if (g == nullptr) {
            return;
        }
        // replace_child has already put sub in n's place, so g's links are compared with sub to
        // tell which side of g shrank.
        left = g->left == sub;
        n = g;
    }
}

// The writer's descent: n must not be null, and the links are followed without the reader's
// checks.
avl_node_t *leftmost_of(avl_node_t *n) {
    while (n->left != nullptr) {
        n = n->left;
    }
    return n;
}

// Reader's descent to the leftmost node under n, checking each child's parent link. Each link
// is read once: a writer may be changing it.
const avl_node_t *leftmost(const avl_node_t *n, int height, bool *damaged) {
    for (int depth = 0;; ++depth) {
        const avl_node_t *l = load_link(&n->left);
        if (l == nullptr) {
            return n;
        }
        if (depth >= height || !linked_below(l, n)) {
            *damaged = true;
            return nullptr;
        }
        n = l;
    }
}

// Height limit of a balanced tree of at most `nodes` nodes: an AVL tree stays below
// 1.45 log2(n + 2), a WAVL tree below 2 log2(n + 1).
int height_limit(std::uint64_t nodes) {
    // For 1000 nodes bit_width is 10, which gives a limit of 21 levels, above both bounds (about
    // 14.5 and 19.9).
    return std::min(kMaxDepth, 2 * static_cast<int>(std::bit_width(nodes)) + 1);
}

}  // namespace

void insert_at(avl_node_t **root, avl_node_t *p, bool left, avl_node_t *node) {
    // Lives until the function returns, so every store below falls between the begun and the ended
    // count that readers compare.
    const Change change(root, node);
    node->left = nullptr;
    node->right = nullptr;
    // p is aligned, so its two low bits are clear and the new leaf starts with balance 0.
    node->parent_balance = reinterpret_cast<std::uintptr_t>(p);
    if (p == nullptr) {
        *root = node;
        return;
    }
    (left ? p->left : p->right) = node;
    // Climbs while the subtree under n has grown by a level. Inserting 1, 2, 3 in order: node 3
    // makes 2's balance 1, so the climb goes on; 1 then reaches 2 and is rotated, leaving 2 on top
    // and all three even.
    for (avl_node_t *n = node; (p = parent(n)) != nullptr; n = p) {
        const int b = balance(p) + (p->left == n ? -1 : 1);
        // The new level filled the shorter side, so p is no higher than before and its ancestors
        // keep their balances.
        if (b == 0) {
            set_balance(p, 0);
            return;
        }
        if (b == 1 || b == -1) {
            set_balance(p, b);
            continue;
        }
        avl_node_t *g = parent(p);
        // Not looked at afterwards: the child that grew leans to one side, so the rotation brings
        // the subtree back to its height before the insert, and one rotation is enough.
        bool kept = false;
        replace_child(root, g, p, rebalance(p, b, &kept));
        return;
    }
}

// `node` must be linked in the tree under *root; nothing here searches for it. A node with at most
// one child is replaced by that child, one with two by its successor, and retrace_erase then
// starts from the lowest node that lost a level.
void erase(avl_node_t **root, avl_node_t *node) {
    const Change change(root, node);
    avl_node_t *p = parent(node);
    if (node->left != nullptr && node->right != nullptr) {
        // The in-order successor s takes node's place, its balance and its children.
        avl_node_t *s = leftmost_of(node->right);
        avl_node_t *from = nullptr;
        bool from_left = false;
        if (s == node->right) {
            from = s;  // s keeps its right subtree, which is one level shorter than node's
            from_left = false;
        } else {
            // s lies deeper: its right subtree fills its place under sp, and s then takes over
            // node's whole right subtree. The lost level is on sp's left, so the retrace starts
            // there.
            avl_node_t *sp = parent(s);
            sp->left = s->right;
            if (s->right != nullptr) {
                set_parent(s->right, sp);
            }
            s->right = node->right;
            set_parent(s->right, s);
            from = sp;
            from_left = true;
        }
        s->left = node->left;
        set_parent(s->left, s);
        // s now stands at node's height, so it starts from node's balance; the retrace corrects it
        // if the lost level reaches that far up.
        set_balance(s, balance(node));
        replace_child(root, p, node, s);
        retrace_erase(root, from, from_left);
    } else {
        avl_node_t *child = node->left != nullptr ? node->left : node->right;
        // Taken before replace_child, after which p no longer links to node and its side could not
        // be told.
        const bool was_left = p != nullptr && p->left == node;
        replace_child(root, p, node, child);
        retrace_erase(root, p, was_left);
    }
    // Null links with a zero parent word are how avl_search recognises a root node that has left
    // the tree.
    node->left = node->right = nullptr;
    node->parent_balance = 0;
}

Limits limits_for(const void *root, long long count) {
    return limits_in(plat::detail::window_size_holding(root), count);
}

// The -1 says that no node count is known; the height limit depends on the window's size alone.
ReadSide read_side(const void *where) {
    std::uint64_t window = 0;
    std::atomic<std::uint64_t> *changes = plat::detail::tree_changes_holding(where, &window);
    return {changes, limits_in(window, -1).height};
}

Limits limits_in(std::uint64_t window, long long count) {
    // Nodes are 24 bytes; memory outside the windows is bounded by the 47-bit address space.
    const std::uint64_t most = (window != 0 ? window : std::uint64_t{1} << 47) / sizeof(avl_node_t);
    Limits l{height_limit(most), kWalkBudget};
    // A count is believed only when that many nodes could fit. In a window of 24000 bytes at most
    // 1000 fit: a count of 10 allows 138 visits, while a count of 5000 is ignored and allows 1000.
    // Outside the windows an unusable count leaves kWalkBudget.
    if (count >= 0 && static_cast<std::uint64_t>(count) < most) {
        l.visits = static_cast<long>(count) + kCountSlack;
    } else if (window != 0) {
        l.visits = static_cast<long>(most);
    }
    return l;
}

const avl_node_t *first(const avl_node_t *root, int height, bool *damaged) {
    // An empty tree is no damage: the flag stays as it was.
    if (root == nullptr) {
        return nullptr;
    }
    if (!linked_below(root, nullptr)) {  // a root under a node: the walk could come back to it
        *damaged = true;
        return nullptr;
    }
    return leftmost(root, height, damaged);
}

const avl_node_t *next(const avl_node_t *root, const avl_node_t *n, int height, bool *damaged) {
    // The successor is the leftmost node of the right subtree, if there is one.
    if (const avl_node_t *r = load_link(&n->right); r != nullptr) {
        if (!linked_below(r, n)) {
            *damaged = true;
            return nullptr;
        }
        return leftmost(r, height, damaged);
    }
    // Up while n is a right child; the parent of a left child is the successor.
    for (int up = 0; n != root; ++up) {
        const avl_node_t *p = parent(n);
        // Alignment is tested before p's links are read. The climb is bounded by the height limit,
        // as a descent is.
        if (p == nullptr || (reinterpret_cast<std::uintptr_t>(p) & 7u) != 0 || up >= height ||
            (p->left == n) == (p->right == n)) {
            *damaged = true;  // n is not under root, or its parent knows it never or twice
            return nullptr;
        }
        if (p->left == n) {
            return p;
        }
        n = p;
    }
    // The climb reached root from its right side, so n was the last node.
    return nullptr;
}

}  // namespace plat::avl

namespace {

using namespace plat::avl;

constexpr std::uint32_t kTreeMagic = 0x41564c54;  // "AVLT"
constexpr std::uint32_t kMaxCompareIds = 1024;

// Created on first use and not deleted, so look-ups during process exit still find it. The slots
// start out null, meaning not registered.
std::array<std::atomic<avl_compare_fn>, kMaxCompareIds> &registry() {
    static auto *r = new std::array<std::atomic<avl_compare_fn>, kMaxCompareIds>{};
    return *r;
}

// Callers test the result for nonzero, so a planned failure with status 0 lets the call go on.
std::uint32_t fail_status(const char *service) {
    std::uint32_t status = 0;
    return plat::detail::should_fail(service, &status) ? status : 0;
}

// An offset that is a multiple of 8 keeps the nodes of aligned objects aligned, which parent()
// relies on for its two spare bits.
bool tree_ok(const avl_tree_t *tree) {
    return tree != nullptr && tree->magic == kTreeMagic && tree->node_offset % 8 == 0;
}

// The tree's compare in this process: the registered one, else the exported name.
avl_compare_fn resolve(const avl_tree_t *tree) {
    // The id is read from the tree and indexes the registry, so it is checked first. Function
    // addresses differ between processes, which is why the tree carries an id and a name.
    if (tree->compare_id >= kMaxCompareIds) {
        return nullptr;
    }
    auto &slot = registry()[tree->compare_id];
    avl_compare_fn fn = slot.load(std::memory_order_acquire);
    if (fn == nullptr && tree->compare_name[0] != '\0') {
        // One byte longer than the field, so the copy is terminated even when the name fills it.
        char name[sizeof tree->compare_name + 1] = {};
        std::memcpy(name, tree->compare_name, sizeof tree->compare_name);
        fn = reinterpret_cast<avl_compare_fn>(dlsym(RTLD_DEFAULT, name));
        // A name that is found is kept for every tree with this id; one that is not found is
        // looked up again next time.
        if (fn != nullptr) {
            slot.store(fn, std::memory_order_release);
        }
    }
    return fn;
}

avl_node_t *node_of(const avl_tree_t *tree, const void *object) {
    return reinterpret_cast<avl_node_t *>(static_cast<char *>(const_cast<void *>(object)) +
                                          tree->node_offset);
}

// The inverse of node_of; null stays null, so a failed search yields a null object.
void *object_of(const avl_tree_t *tree, const avl_node_t *node) {
    return node == nullptr ? nullptr
                           : reinterpret_cast<char *>(const_cast<avl_node_t *>(node)) - tree->node_offset;
}

std::uint32_t object_search(const avl_tree_t *tree, avl_compare_fn cmp, int mode, const void *key,
                            void **out) {
    // These refusals leave *out untouched; later failures leave it null.
    if (out == nullptr || !tree_ok(tree) || (key == nullptr && mode != AVL_SEARCH_FIRST)) {
        return AVL_E_INVAL;
    }
    *out = nullptr;
    if (cmp == nullptr) {
        return AVL_E_NO_COMPARE;
    }
    std::uint32_t status = 0;
    avl_node_t *n = nullptr;
    const ReadSide side = read_side(&tree->root);
    // Each try loads the root again and overwrites n and status. An exact match holds whatever the
    // writer did meanwhile; other answers count only once read_settled accepts the try.
    read_settled(side.changes, [&](int) {
        n = search(
            load_link(&tree->root), mode, [&](const avl_node_t *node) { return cmp(key, object_of(tree, node)); },
            &status, side.height);
        return mode == AVL_SEARCH_EXACT && status == 0;
    });
    *out = object_of(tree, n);
    return status;
}

}  // namespace

extern "C" {

uint32_t avl_compare_register(uint32_t compare_id, avl_compare_fn compare) {
    if (compare_id >= kMaxCompareIds) {
        return AVL_E_INVAL;
    }
    // Replaces an earlier function. Registering null clears the slot, and resolve then goes back
    // to the exported name.
    registry()[compare_id].store(compare, std::memory_order_release);
    return 0;
}

size_t avl_tree_object_size(size_t payload_size) {
    // The payload is rounded up to 8 and followed by the node: 20 bytes become 24, plus 24 for the
    // node, 48 in all.
    return ((payload_size + 7) & ~size_t{7}) + sizeof(avl_node_t);
}

uint32_t avl_tree_init_object(const avl_tree_t *tree, void *object) {
    if (const std::uint32_t st = fail_status("avl_tree_init_object")) {
        return st;
    }
    if (!tree_ok(tree) || object == nullptr) {
        return AVL_E_INVAL;
    }
    // Clears the node and not the payload. The object must not be linked in a tree, whose links
    // would be lost.
    std::memset(node_of(tree, object), 0, sizeof(avl_node_t));
    return 0;
}

uint32_t avl_tree_search(const avl_tree_t *tree, int mode, const void *key, void **out, uint32_t) {
    if (const std::uint32_t st = fail_status("avl_tree_search")) {
        return st;
    }
    // resolve reads the tree, so it is skipped for a bad one; object_search then reports
    // AVL_E_INVAL rather than a missing compare.
    return object_search(tree, tree_ok(tree) ? resolve(tree) : nullptr, mode, key, out);
}

uint32_t shm_avl_tree_search(const void *search_ctx, const avl_tree_t *tree, int mode, const void *key,
                             void **out, uint32_t) {
    if (const std::uint32_t st = fail_status("shm_avl_tree_search")) {
        return st;
    }
    const auto *ctx = static_cast<const shm_avl_search_ctx_t *>(search_ctx);
    // The context's compare wins; the registry and the exported name are asked when it gives none.
    avl_compare_fn cmp = ctx != nullptr ? ctx->compare : nullptr;
    if (cmp == nullptr && tree_ok(tree)) {
        cmp = resolve(tree);
    }
    return object_search(tree, cmp, mode, key, out);
}

uint32_t shm_avl_tree_allocate_object(const avl_tree_t *tree, const shm_avl_alloc_ctx_t *alloc, void **holder,
                                      size_t payload_size) {
    if (const std::uint32_t st = fail_status("shm_avl_tree_allocate_object")) {
        return st;
    }
    // The requested payload must end before the node: with a tree payload of 20 the node lies at
    // 24, so 24 passes and 25 is refused.
    if (!tree_ok(tree) || holder == nullptr || payload_size > tree->node_offset) {
        return AVL_E_INVAL;
    }
    // Objects of a tree all have the tree's layout, whatever part of the payload a key uses.
    const size_t size = avl_tree_object_size(tree->payload_size);
    void *object =
        alloc != nullptr && alloc->alloc != nullptr ? alloc->alloc(alloc->arg, size) : std::malloc(size);
    if (object == nullptr) {
        return AVL_E_NOMEM;
    }
    // Also leaves the node cleared, as avl_tree_init_object would. *holder is written on success
    // alone.
    std::memset(object, 0, size);
    *holder = object;
    return 0;
}

uint32_t avl_tree_walk(const avl_tree_t *tree, avl_walk_fn callback, void *ctx) {
    if (const std::uint32_t st = fail_status("avl_tree_walk")) {
        return st;
    }
    if (!tree_ok(tree) || callback == nullptr) {
        return AVL_E_INVAL;
    }
    const std::uint64_t count = tree->count;  // outside input: limits_for caps it
    // The cast would turn a huge count negative, so anything above 2^62 is passed as "no count".
    const long long known = count > (std::uint64_t{1} << 62) ? -1 : static_cast<long long>(count);
    // The callback must leave the node it is given linked, since the next step starts from its
    // links. A nonzero answer ends the walk early, still with status 0.
    return walk(tree->root, limits_for(tree->root, known),
                [&](avl_node_t *n) { return callback(object_of(tree, n), ctx); });
}

// Null stands for not found, bad arguments and damage alike, as the status stays inside. compare
// gets key_node first and the tree's node second.
avl_node_t *avl_search(const avl_node_t *root, const void *key_node, avl_compare_fn compare) {
    if (key_node == nullptr || compare == nullptr) {
        return nullptr;
    }
    std::uint32_t status = 0;
    avl_node_t *found = nullptr;
    const ReadSide side = read_side(root);
    read_settled(side.changes, [&](int again) {
        // Only the root node is given: after a change a rotation may have moved it down, and
        // the tree's root is then above it. A root node that left the tree leads nowhere: the
        // caller's root word has moved on, and its next read finds the tree.
        const avl_node_t *top = root;
        if (again != 0 && root != nullptr && root->parent_balance == 0 && load_link(&root->left) == nullptr &&
            load_link(&root->right) == nullptr) {
            found = nullptr;
            return true;
        }
        // Bounded, because damaged parent links could form a loop; a misaligned link ends the
        // climb before it is followed.
        for (int up = 0; again != 0 && top != nullptr && up < kMaxDepth; ++up) {
            const avl_node_t *p = parent(top);
            if (p == nullptr || (reinterpret_cast<std::uintptr_t>(p) & 7u) != 0) {
                break;
            }
            top = p;
        }
        found = search(
            top, AVL_SEARCH_EXACT, [&](const avl_node_t *n) { return compare(key_node, n); }, &status,
            limits_for(root, -1).height);
        return found != nullptr;
    });
    return found;
}

uint32_t avl_walk(const avl_node_t *root, avl_walk_fn callback, void *ctx) {
    if (callback == nullptr) {
        return AVL_E_INVAL;
    }
    // No count is at hand, so the budget comes from the window's size, or is kWalkBudget outside
    // the windows. A null root gives 0 without a callback.
    return walk(root, limits_for(root, -1), [&](avl_node_t *n) { return callback(n, ctx); });
}

}  // extern "C"

namespace plat::testing {

std::uint32_t avl_tree_setup(avl_tree_t *tree, std::uint32_t payload_size, std::uint32_t compare_id,
                             const char *compare_name) {
    if (tree == nullptr || compare_id >= kMaxCompareIds) {
        return AVL_E_INVAL;
    }
    std::memset(tree, 0, sizeof *tree);
    tree->payload_size = payload_size;
    // The payload size rounded up to 8, so a payload of 20 puts the node at 24.
    tree->node_offset = static_cast<std::uint32_t>(avl_tree_object_size(payload_size) - sizeof(avl_node_t));
    tree->compare_id = compare_id;
    if (compare_name != nullptr) {
        // The field was zeroed and its last byte is left alone, so a longer name is cut and still
        // terminated.
        std::strncpy(tree->compare_name, compare_name, sizeof tree->compare_name - 1);
    }
    // Set after the other fields; until then tree_ok refuses the tree.
    tree->magic = kTreeMagic;
    return 0;
}

std::uint32_t avl_tree_insert(avl_tree_t *tree, void *object) {
    if (!tree_ok(tree) || object == nullptr) {
        return AVL_E_INVAL;
    }
    avl_compare_fn cmp = resolve(tree);
    if (cmp == nullptr) {
        return AVL_E_NO_COMPARE;
    }
    avl_node_t *dup =
        plat::avl::insert(&tree->root, node_of(tree, object), [&](const avl_node_t *a, const avl_node_t *b) {
            return cmp(object_of(tree, a), object_of(tree, b));
        });
    // The equal object stays in place, the new one was not linked, and the count does not move.
    if (dup != nullptr) {
        return AVL_E_EXISTS;
    }
    ++tree->count;
    return 0;
}

std::uint32_t avl_tree_remove(avl_tree_t *tree, void *object) {
    // An empty tree is refused, so the count cannot wrap below 0. The object must be in this tree;
    // it is not looked up.
    if (!tree_ok(tree) || object == nullptr || tree->count == 0) {
        return AVL_E_INVAL;
    }
    erase(&tree->root, node_of(tree, object));
    --tree->count;
    return 0;
}

avl_node_t *avl_insert(avl_node_t **root, avl_node_t *node, avl_compare_fn compare) {
    return plat::avl::insert(root, node,
                             [&](const avl_node_t *a, const avl_node_t *b) { return compare(a, b); });
}

void avl_remove(avl_node_t **root, avl_node_t *node) { erase(root, node); }

namespace {

// Returns the subtree's height, 0 when empty, or -1 with the reason in *why. The depth test ends
// the recursion on links that loop.
int check(const avl_node_t *n, const avl_node_t *p, avl_compare_fn cmp, int depth, std::string *why) {
    if (n == nullptr) {
        return 0;
    }
    if (depth > kMaxDepth) {
        *why = "too deep";
        return -1;
    }
    if (parent(n) != p) {
        *why = "parent link";
        return -1;
    }
    if (n->left != nullptr && cmp(n->left, n) != kBefore) {
        *why = "left child out of order";
        return -1;
    }
    if (n->right != nullptr && cmp(n->right, n) != kAfter) {
        *why = "right child out of order";
        return -1;
    }
    // Both sides are checked before either result is used, so when both fail *why holds the right
    // side's reason.
    const int hl = check(n->left, n, cmp, depth + 1, why);
    const int hr = check(n->right, n, cmp, depth + 1, why);
    if (hl < 0 || hr < 0) {
        return -1;
    }
    // The heights just measured must match the stored balance and differ by at most one.
    if (hr - hl != balance(n) || hr - hl > 1 || hl - hr > 1) {
        *why = "balance";
        return -1;
    }
    return 1 + (hl > hr ? hl : hr);
}

}  // namespace

int avl_check(const avl_node_t *root, avl_compare_fn compare, std::string *why) {
    std::string local;
    std::string *w = why != nullptr ? why : &local;
    // Local order plus in-order order together give the global order.
    int h = check(root, nullptr, compare, 0, w);
    if (h < 0) {
        return -1;
    }
    // check() compares each node with its own children and so misses a deeper fault: under root 10
    // with left child 5, a 12 to the right of 5 passes there, but the walk meets 5, 12, 10.
    const avl_node_t *prev = nullptr;
    bool ordered = true;
    const std::uint32_t st = walk(root, limits_for(root, -1), [&](avl_node_t *n) {
        ordered = prev == nullptr || compare(prev, n) == kBefore;
        prev = n;
        return ordered ? 0 : 1;
    });
    // A walk stopped by the visitor returns 0, so a wrong order shows in `ordered` and not in st.
    if (!ordered || st != 0) {
        *w = !ordered ? "in-order sequence" : "walk";
        return -1;
    }
    return h;
}

}  // namespace plat::testing
