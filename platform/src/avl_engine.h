// The balanced-tree engine shared by the AVL and WAVL services: nodes of 24 bytes (left, right,
// parent with the balance in its two low bits) embedded in the caller's objects. The trees keep
// the AVL rule (subtree heights differ by at most one), which also satisfies the WAVL rank rule.
//
// Readers are bounded, since a tree in a window is written by another process and may be
// damaged (a child link back to itself, to an ancestor, or to the root):
//  - a descent stops at the height limit of a balanced tree that fits in the memory holding it
//    (Limits::height), and reports the damage;
//  - a walk charges every visited node to a budget: the tree's node count with some slack when
//    the tree keeps one, else the most nodes that fit in that memory (Limits::visits);
//  - a walk and an in-order step check that the root has no parent, every child they enter
//    against its parent link, and every climb against the parent's child links (exactly one
//    must be the node left). Then no node can be entered twice, so damage shows at the first
//    bad link; the budget stands behind that.
//
// Readers in other processes search and step through a tree without the window lock while its
// writer changes it under the lock. A rotation moves nodes between branches, and a removed node
// loses its links, so a search at that moment can miss a node that never left. Every writer
// counts its changes, begun and ended, in the window that holds the tree (one pair per window);
// a search or step whose answer could be the work of a change (not found, a non-exact answer,
// a bad link) is made again until it ran while no change was in flight or began. A writer
// changing faster than a reader can search would starve it: a reader that found no quiet moment
// in a few tries marks the window, and while the mark is fresh the writer leaves a short quiet
// moment before each change (bounded, so a reader that died marking costs the writer little).
// A writer killed inside a change holds readers back once, for a bounded time, after which they
// note that change as given up and read the tree as it was left; the next taker of a lock from a
// dead holder counts the change as ended. Walks that call back (avl_tree_walk, avl_walk) cannot
// try again: they run under the writer's lock.
#pragma once

#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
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
    n->parent_balance =
        (n->parent_balance & ~std::uintptr_t{3}) | static_cast<std::uintptr_t>(b < 0 ? 1 : (b > 0 ? 2 : 0));
}

// A node a reader enters from `above` (null: the root): aligned, and its parent link names
// `above`. A link into the middle of a node, or a crossed branch, is damage.
inline bool linked_below(const avl_node_t *n, const avl_node_t *above) {
    return (reinterpret_cast<std::uintptr_t>(n) & 7u) == 0 && parent(n) == above;
}

}  // namespace plat::avl

namespace plat::detail {

// The change counters ([0] begun, [1] ended, [2] a starving reader's mark, [3] a change given up
// on) of the trees in the window holding `address` and
// the window's size, or null (and 0) outside the windows.
std::atomic<std::uint64_t> *tree_changes_holding(const void *address, std::uint64_t *window_size);

}  // namespace plat::detail

namespace plat::avl {

// The counters a tree's changes go to: those of the window of its root word, else of its nodes.
inline std::atomic<std::uint64_t> *changes_of(const void *root_word, const void *node) {
    std::uint64_t size = 0;
    std::atomic<std::uint64_t> *c = plat::detail::tree_changes_holding(root_word, &size);
    return c != nullptr ? c : plat::detail::tree_changes_holding(node, &size);
}

inline std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A reader's mark stays fresh for kStarvingFreshNs; while it is, each change waits until the
// reader clears it or kQuietNs pass.
constexpr std::uint64_t kStarvingFreshNs = 1000000;
constexpr std::uint64_t kQuietNs = 20000;

inline void quiet_for_starving_reader(std::atomic<std::uint64_t> *changes) {
    const std::uint64_t mark = changes[2].load(std::memory_order_relaxed);
    if (mark == 0) [[likely]] {
        return;
    }
    const std::uint64_t start = now_ns();
    if (start > mark && start - mark > kStarvingFreshNs) {
        return;
    }
    while (changes[2].load(std::memory_order_relaxed) != 0 && now_ns() - start < kQuietNs) {
        __builtin_ia32_pause();
    }
}

// A writer's change, counted begun on construction and ended on destruction.
class Change {
public:
    Change(const void *root_word, const void *node) : c_(changes_of(root_word, node)) {
        if (c_ != nullptr) {
            quiet_for_starving_reader(c_);
            c_[0].fetch_add(1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
        }
    }
    ~Change() {
        if (c_ != nullptr) {
            c_[1].fetch_add(1, std::memory_order_release);
        }
    }
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;

private:
    std::atomic<std::uint64_t> *c_;
};

constexpr int kSpinTries = 8;
// A change in flight whose counters do not move for kStuckNs belongs to a writer that stopped
// (killed, or held off the processor that long): readers stop waiting for it.
constexpr std::uint64_t kStuckNs = 100000000;
// Safety net over everything else.
constexpr int kReadTries = 1 << 20;

// Runs `attempt(try)` (one search or step; it answers true when its answer holds whatever changed,
// as an exact match found does) until it holds or ran while no change was in flight or began.
// A writer that starves the reader is asked for a quiet moment; a change that stays in flight
// for kStuckNs is given up on (noted in [3], so that other readers do not wait for it again),
// and the tree is read as that writer left it.
template <class Attempt>
void read_settled(std::atomic<std::uint64_t> *changes, Attempt &&attempt) {
    if (changes == nullptr) {
        attempt(0);
        return;
    }
    std::uint64_t marked = 0;
    std::uint64_t stuck_at = 0;
    std::uint64_t stuck_since = 0;
    for (int i = 0;; ++i) {
        const std::uint64_t ended = changes[1].load(std::memory_order_acquire);
        const std::uint64_t begun = changes[0].load(std::memory_order_acquire);
        bool settled = attempt(i);
        std::atomic_thread_fence(std::memory_order_acquire);
        const bool still = changes[0].load(std::memory_order_relaxed) == begun;
        settled = settled || (still && (begun == ended || begun == changes[3].load(std::memory_order_relaxed)));
        if (!settled && still && begun != ended) {  // one change in flight, the same as before?
            const std::uint64_t now = now_ns();
            if (stuck_at != begun || changes[1].load(std::memory_order_relaxed) != ended) {
                stuck_at = begun;
                stuck_since = now;
            } else if (now - stuck_since > kStuckNs) {
                changes[3].store(begun, std::memory_order_relaxed);
                settled = true;
            }
        }
        if (settled || i + 1 >= kReadTries) {
            if (marked != 0) {  // the mark is taken back unless another reader's replaced it
                changes[2].compare_exchange_strong(marked, 0, std::memory_order_relaxed);
            }
            return;
        }
        if (i >= kSpinTries) {
            marked = now_ns() | 1;  // never 0
            changes[2].store(marked, std::memory_order_relaxed);
            if (stuck_at == begun && stuck_since != 0) {
                const timespec pause{0, 20000};
                nanosleep(&pause, nullptr);
            } else {
                sched_yield();
            }
        }
    }
}

// A link word that a writer may be storing: read once.
template <class T>
inline T *load_link(T *const *word) {
    return __atomic_load_n(word, __ATOMIC_RELAXED);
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
avl_node_t *search(const avl_node_t *root, int mode, Cmp &&cmp, std::uint32_t *status,
                   int max_depth = kMaxDepth) {
    const avl_node_t *n = root;
    const avl_node_t *found = nullptr;
    int depth = 0;
    if (mode != AVL_SEARCH_EXACT && mode != AVL_SEARCH_NEXT && mode != AVL_SEARCH_GE &&
        mode != AVL_SEARCH_FIRST) {
        *status = AVL_E_INVAL;
        return nullptr;
    }
    const avl_node_t *above = nullptr;
    for (; n != nullptr; ++depth) {
        if (depth == max_depth || !linked_below(n, above)) {
            *status = AVL_E_CORRUPT;
            return nullptr;
        }
        above = n;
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

// What a reader of one tree may spend before it calls the tree damaged.
struct Limits {
    int height;   // levels of a descent (or a climb)
    long visits;  // nodes of a walk
};

// Most nodes a walk visits in a tree outside the windows that keeps no count.
constexpr long kWalkBudget = long{1} << 28;

// Slack over a tree's own node count: the count is bumped after the node is linked, so a writer
// killed in between leaves it one short.
constexpr long kCountSlack = 128;

// Limits of a tree whose nodes lie in the memory that holds `root`: a shared-memory window
// (its size bounds the nodes), or process memory. `count` is the tree's node count, or -1 when
// the tree keeps none.
Limits limits_for(const void *root, long long count);
// The same for a tree in a window of `window` bytes (0: outside the windows).
Limits limits_in(std::uint64_t window, long long count);

// What a reader of the tree whose root word (or root node) lies at `where` needs, from one
// look-up of the window: its change counters (null outside the windows) and the height limit.
struct ReadSide {
    std::atomic<std::uint64_t> *changes;
    int height;
};
ReadSide read_side(const void *where);

// In-order neighbours within `root`'s tree. Null at the end, and null with *damaged set when a
// descent or climb passes the height limit or meets a link that its other end does not match.
const avl_node_t *first(const avl_node_t *root, int height, bool *damaged);
const avl_node_t *next(const avl_node_t *root, const avl_node_t *n, int height, bool *damaged);

// Walks in order, calling visit(node) until it returns nonzero: 0, or AVL_E_CORRUPT when the
// tree is damaged or has more nodes than the limits allow.
template <class Visit>
std::uint32_t walk(const avl_node_t *root, const Limits &limits, Visit &&visit) {
    bool damaged = false;
    long visits = limits.visits;
    for (const avl_node_t *n = first(root, limits.height, &damaged); n != nullptr;
         n = next(root, n, limits.height, &damaged)) {
        if (visits-- <= 0) {
            return AVL_E_CORRUPT;
        }
        if (visit(const_cast<avl_node_t *>(n)) != 0) {
            return 0;
        }
    }
    return damaged ? AVL_E_CORRUPT : 0;
}

}  // namespace plat::avl

namespace plat::detail {

// Size of the attached window whose bytes hold `address`, or 0 when none does (the window
// service answers; trees use it for their limits).
std::uint64_t window_size_holding(const void *address);

}  // namespace plat::detail
