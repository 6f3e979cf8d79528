// Radix tree over bit strings (path-compressed binary trie), kept in shared memory.
//
// Structure. Every internal node (rt_inode, 56 bytes, from the caller's allocator) stands for a
// prefix: the first `bit` bits of its key. A node's children extend its prefix: child d has a
// longer prefix whose bit number `bit` is d. A node carries at most one entry (the caller's
// rt_node with exactly that prefix). Invariants:
//   - bit numbers grow strictly along every path, so a path has at most 193 nodes;
//   - a node without entry has two children (no useless node), so every subtree has an entry;
//   - `key` points at the key bytes of an entry at or below the node; `kw` holds the node's
//     first 64 prefix bits (bits past `bit` zero), so short keys (IPv4) are matched without
//     touching the key bytes;
//   - entry->owner is the node that carries it.
// Lookup descends by the key's bit at each node's `bit`, collecting the nodes with an entry on
// the way, and checks the key against the prefixes only once at the end: the deepest node
// reached gives the number of leading bits that match, and the answer is the deepest collected
// node whose prefix is not longer than that. Writers publish a new subtree with one store, so a
// lock-free reader sees either the old or the new shape.
#include "plat/radix.h"

#include <cstring>
#include <string>

#include "plat/testing_shm.h"

struct rt_inode {
    rt_inode *child[2];
    rt_inode *parent;
    rt_node_t *entry;
    const std::uint8_t *key;
    std::uint64_t kw;
    std::uint32_t bit;
    std::uint32_t magic;
};
static_assert(sizeof(rt_inode) == 56);

namespace {

constexpr std::uint32_t kInodeMagic = 0x52544e44;  // "RTND"
constexpr std::uint32_t kEntryMagic = 0x52544e45;
constexpr std::uint64_t kRootMagic = 0x5254524f4f54ull;
constexpr int kMaxPath = RT_MAX_KEY_BITS + 2;
constexpr int kWords = RT_MAX_KEY_BITS / 64;

struct Words {
    std::uint64_t w[kWords];
};

std::uint64_t mask_word(std::uint64_t v, std::uint32_t bits, int i) {
    const int lo = 64 * i;
    if (static_cast<int>(bits) <= lo) {
        return 0;
    }
    if (static_cast<int>(bits) >= lo + 64) {
        return v;
    }
    return v & ~(~std::uint64_t{0} >> (bits - lo));
}

Words load(const void *key, std::uint32_t bits) {
    std::uint8_t buf[kWords * 8] = {};
    std::memcpy(buf, key, (bits + 7) / 8);
    Words out;
    for (int i = 0; i < kWords; ++i) {
        std::uint64_t v = 0;
        for (int b = 0; b < 8; ++b) {
            v = (v << 8) | buf[8 * i + b];
        }
        out.w[i] = mask_word(v, bits, i);
    }
    return out;
}

inline unsigned bit_at(const Words &k, std::uint32_t i) {
    return static_cast<unsigned>(k.w[i >> 6] >> (63 - (i & 63))) & 1u;
}

// A node's prefix words; the key bytes are read only past the first 64 bits.
Words node_words(const rt_inode *n) {
    if (n->bit <= 64) {
        Words out{};
        out.w[0] = n->kw;
        return out;
    }
    return load(n->key, n->bit);
}

// Number of leading bits in which a and b agree, at most `limit`.
std::uint32_t common_bits(const Words &a, const Words &b, std::uint32_t limit) {
    for (int i = 0; i < kWords; ++i) {
        const std::uint64_t x = a.w[i] ^ b.w[i];
        if (x != 0) {
            const std::uint32_t c = 64 * i + static_cast<std::uint32_t>(__builtin_clzll(x));
            return c < limit ? c : limit;
        }
        if (64u * (i + 1) >= limit) {
            break;
        }
    }
    return limit;
}

bool root_ok(const rt_root_t *root) { return root != nullptr && root->magic == kRootMagic; }

// Publishes a pointer that lock-free readers may follow.
template <class T>
void publish(T **slot, T *value) {
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
}

rt_inode *new_inode(rt_root_t *root, std::uint32_t bit, const Words &k, const std::uint8_t *key) {
    if (root->aux == nullptr || root->aux->alloc == nullptr) {
        return nullptr;
    }
    auto *n = static_cast<rt_inode *>(root->aux->alloc(sizeof(rt_inode)));
    if (n == nullptr) {
        return nullptr;
    }
    std::memset(n, 0, sizeof *n);
    n->bit = bit;
    n->key = key;
    n->kw = mask_word(k.w[0], bit, 0);
    n->magic = kInodeMagic;
    ++root->inodes;
    return n;
}

void free_inode(rt_root_t *root, rt_inode *n) {
    n->magic = 0;
    --root->inodes;
    if (root->aux != nullptr && root->aux->free != nullptr) {
        root->aux->free(n);
    }
}

void attach(rt_root_t *root, rt_inode *n, rt_node_t *e, std::uint32_t bits) {
    e->owner = n;
    e->root = root;
    e->key_bits = bits;
    e->magic = kEntryMagic;
    publish(&n->entry, e);
    ++root->entries;
}

// Puts `now` where `old` hangs (under p, or at the top).
void replace(rt_root_t *root, rt_inode *p, rt_inode *old, rt_inode *now) {
    if (now != nullptr) {
        now->parent = p;
    }
    if (p == nullptr) {
        publish(&root->top, now);
    } else {
        publish(&p->child[p->child[1] == old ? 1 : 0], now);
    }
}

// First entry of a subtree in pre-order (bounded by the path length).
rt_node_t *first_entry(const rt_inode *n) {
    for (int steps = 0; n != nullptr && steps < kMaxPath; ++steps) {
        if (n->entry != nullptr) {
            return n->entry;
        }
        n = n->child[0] != nullptr ? n->child[0] : n->child[1];
    }
    return nullptr;
}

}  // namespace

extern "C" {

void rt_aux_init(rt_aux_t *aux, rt_destructor_fn destructor, void *ctx) {
    if (aux == nullptr) {
        return;
    }
    aux->destructor = destructor;
    aux->destructor_ctx = ctx;
    aux->magic = kRootMagic;
}

void rt_mem_allocation_ext(rt_aux_t *aux, rt_alloc_fn alloc, rt_free_fn free) {
    if (aux == nullptr) {
        return;
    }
    aux->alloc = alloc;
    aux->free = free;
}

void rt_root_init(rt_root_t *root, rt_aux_t *aux) {
    if (root == nullptr) {
        return;
    }
    std::memset(root, 0, sizeof *root);
    root->aux = aux;
    root->magic = kRootMagic;
}

int rt_insert(rt_root_t *root, rt_node_t *node, uint32_t bits) {
    if (!root_ok(root) || node == nullptr || node->key == nullptr || bits > RT_MAX_KEY_BITS) {
        return 22;
    }
    const Words k = load(node->key, bits);
    rt_inode *parent = nullptr;
    rt_inode *n = root->top;
    for (int steps = 0; n != nullptr; ++steps) {
        if (steps == kMaxPath) {
            return 22;  // damaged tree
        }
        const Words nk = node_words(n);
        const std::uint32_t limit = n->bit < bits ? n->bit : bits;
        const std::uint32_t c = common_bits(k, nk, limit);
        if (c == n->bit) {  // n's prefix is a prefix of the key
            if (n->bit == bits) {
                if (n->entry != nullptr) {
                    return 17;
                }
                attach(root, n, node, bits);
                return 0;
            }
            parent = n;
            n = n->child[bit_at(k, n->bit)];
            continue;
        }
        // The key leaves n's prefix at bit c: a new node goes between parent and n.
        rt_inode *x = new_inode(root, bits, k, node->key);
        if (x == nullptr) {
            return 12;
        }
        if (c == bits) {  // the key is a prefix of n's prefix
            x->child[bit_at(nk, bits)] = n;
            attach(root, x, node, bits);
            n->parent = x;
            replace(root, parent, n, x);
            return 0;
        }
        rt_inode *y = new_inode(root, c, k, node->key);
        if (y == nullptr) {
            free_inode(root, x);
            return 12;
        }
        attach(root, x, node, bits);
        x->parent = y;
        y->child[bit_at(k, c)] = x;
        y->child[bit_at(nk, c)] = n;
        n->parent = y;
        replace(root, parent, n, y);
        return 0;
    }
    rt_inode *x = new_inode(root, bits, k, node->key);
    if (x == nullptr) {
        return 12;
    }
    attach(root, x, node, bits);
    x->parent = parent;
    if (parent == nullptr) {
        publish(&root->top, x);
    } else {
        publish(&parent->child[bit_at(k, parent->bit)], x);
    }
    return 0;
}

int rt_delete(rt_node_t *node) {
    if (node == nullptr || node->magic != kEntryMagic || node->owner == nullptr ||
        node->owner->entry != node || !root_ok(node->root)) {
        return 22;
    }
    rt_root_t *root = node->root;
    rt_inode *x = node->owner;
    const std::uint8_t *dead = node->key;
    publish(&x->entry, static_cast<rt_node_t *>(nullptr));
    --root->entries;
    rt_inode *from = x;  // lowest node that may still name the dead key
    if (x->child[0] == nullptr || x->child[1] == nullptr) {
        rt_inode *only = x->child[0] != nullptr ? x->child[0] : x->child[1];
        rt_inode *p = x->parent;
        replace(root, p, x, only);
        free_inode(root, x);
        from = p;
        // A parent without entry left with one child is no longer needed.
        if (only == nullptr && p != nullptr && p->entry == nullptr) {
            rt_inode *rest = p->child[0] != nullptr ? p->child[0] : p->child[1];
            if (rest != nullptr && (p->child[0] == nullptr || p->child[1] == nullptr)) {
                from = p->parent;
                replace(root, p->parent, p, rest);
                free_inode(root, p);
            }
        }
    }
    const std::uint8_t *repl = nullptr;
    for (int steps = 0; from != nullptr && steps < kMaxPath; from = from->parent, ++steps) {
        if (from->key == dead) {
            if (repl == nullptr) {
                const rt_node_t *e = first_entry(from);
                repl = e != nullptr ? e->key : nullptr;
            }
            from->key = repl;
        }
    }
    node->owner = nullptr;
    node->root = nullptr;
    node->magic = 0;
    return 0;
}

rt_node_t *rt_lookup(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    const Words k = load(key, bits);
    const rt_inode *cand[kMaxPath];
    int found = 0;
    const rt_inode *last = nullptr;
    const rt_inode *n = __atomic_load_n(&root->top, __ATOMIC_ACQUIRE);
    for (int steps = 0; n != nullptr && n->bit <= bits && steps < kMaxPath; ++steps) {
        last = n;
        cand[found] = n;
        found += n->entry != nullptr;
        if (n->bit == bits) {
            break;
        }
        n = __atomic_load_n(&n->child[bit_at(k, n->bit)], __ATOMIC_ACQUIRE);
    }
    if (found == 0) {
        return nullptr;
    }
    // Every collected node's prefix is a prefix of last's: compare the key once, with last.
    const std::uint32_t match = common_bits(k, node_words(last), last->bit);
    while (found > 0 && cand[found - 1]->bit > match) {
        --found;
    }
    return found > 0 ? cand[found - 1]->entry : nullptr;
}

rt_node_t *rt_search(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    const Words k = load(key, bits);
    const rt_inode *n = __atomic_load_n(&root->top, __ATOMIC_ACQUIRE);
    for (int steps = 0; n != nullptr && n->bit < bits && steps < kMaxPath; ++steps) {
        n = __atomic_load_n(&n->child[bit_at(k, n->bit)], __ATOMIC_ACQUIRE);
    }
    if (n == nullptr || n->bit != bits || common_bits(k, node_words(n), bits) != bits) {
        return nullptr;
    }
    return n->entry;
}

rt_node_t *rt_preorder_key_successor(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    const Words k = load(key, bits);
    const rt_inode *fallback = nullptr;  // the 1-side subtree passed by when going to the 0-side
    const rt_inode *n = root->top;
    for (int steps = 0; n != nullptr && steps < kMaxPath; ++steps) {
        const std::uint32_t limit = n->bit < bits ? n->bit : bits;
        const std::uint32_t c = common_bits(k, node_words(n), limit);
        if (c < limit) {  // diverged: the subtree is wholly after or wholly before the key
            if (bit_at(k, c) == 0) {
                return first_entry(n);
            }
            break;
        }
        if (n->bit > bits) {  // extends the key: everything here is after it
            return first_entry(n);
        }
        if (n->bit == bits) {  // the key itself: its descendants follow it
            const rt_inode *next = n->child[0] != nullptr ? n->child[0] : n->child[1];
            if (next != nullptr) {
                return first_entry(next);
            }
            break;
        }
        const unsigned d = bit_at(k, n->bit);
        if (d == 0 && n->child[1] != nullptr) {
            fallback = n->child[1];
        }
        n = n->child[d];
    }
    return first_entry(fallback);
}

rt_node_t *rt_parent_node(const rt_node_t *node) {
    if (node == nullptr || node->owner == nullptr) {
        return nullptr;
    }
    const rt_inode *a = node->owner->parent;
    for (int steps = 0; a != nullptr && steps < kMaxPath; a = a->parent, ++steps) {
        if (a->entry != nullptr) {
            return a->entry;
        }
    }
    return nullptr;
}

void rt_clear(rt_root_t *root) {
    if (!root_ok(root)) {
        return;
    }
    rt_inode *n = root->top;
    publish(&root->top, static_cast<rt_inode *>(nullptr));
    // Post-order, detaching each child before descending; bounded by the node count.
    for (std::uint64_t budget = 2 * root->inodes + kMaxPath; n != nullptr && budget > 0;
         --budget) {
        for (int d = 0; d < 2; ++d) {
            if (n->child[d] != nullptr) {
                rt_inode *c = n->child[d];
                n->child[d] = nullptr;
                n = c;
                goto next;
            }
        }
        {
            rt_inode *p = n->parent;
            if (rt_node_t *e = n->entry; e != nullptr) {
                e->owner = nullptr;
                e->root = nullptr;
                e->magic = 0;
                --root->entries;
                if (root->aux != nullptr && root->aux->destructor != nullptr) {
                    root->aux->destructor(e, root->aux->destructor_ctx);
                }
            }
            free_inode(root, n);
            n = p;
        }
    next:;
    }
}

int rn_key_cmp(const void *a, const void *b, uint32_t bits) {
    if (bits > RT_MAX_KEY_BITS) {
        bits = RT_MAX_KEY_BITS;
    }
    const Words ka = load(a, bits);
    const Words kb = load(b, bits);
    for (int i = 0; i < kWords; ++i) {
        if (ka.w[i] != kb.w[i]) {
            return ka.w[i] < kb.w[i] ? -1 : 1;
        }
    }
    return 0;
}

}  // extern "C"

namespace plat::testing {

namespace {

std::string check_node(const rt_inode *n, const rt_inode *p, const rt_root_t *root, int depth,
                       std::uint64_t *entries, std::uint64_t *inodes) {
    if (depth > kMaxPath) {
        return "path too long";
    }
    if (n->magic != kInodeMagic) {
        return "node magic";
    }
    if (n->parent != p) {
        return "parent link";
    }
    ++*inodes;
    const Words nk = node_words(n);
    if (n->kw != mask_word(load(n->key, n->bit).w[0], n->bit, 0)) {
        return "cached prefix word";
    }
    if (n->entry != nullptr) {
        ++*entries;
        const rt_node_t *e = n->entry;
        if (e->owner != n || e->root != root || e->key_bits != n->bit) {
            return "entry links";
        }
        if (common_bits(load(e->key, n->bit), nk, n->bit) != n->bit) {
            return "entry key differs from its node's prefix";
        }
    } else if (n->child[0] == nullptr || n->child[1] == nullptr) {
        return "node without entry and with fewer than two children";
    }
    bool key_owned = n->entry != nullptr && n->entry->key == n->key;
    for (unsigned d = 0; d < 2; ++d) {
        const rt_inode *c = n->child[d];
        if (c == nullptr) {
            continue;
        }
        if (c->bit <= n->bit) {
            return "bit numbers do not grow";
        }
        const Words ck = node_words(c);
        if (common_bits(ck, nk, n->bit) != n->bit || bit_at(ck, n->bit) != d) {
            return "child prefix";
        }
        std::string why = check_node(c, n, root, depth + 1, entries, inodes);
        if (!why.empty()) {
            return why;
        }
    }
    // The key pointer must name an entry of this subtree.
    if (!key_owned) {
        const rt_inode *stack[kMaxPath * 2];
        int sp = 0;
        stack[sp++] = n;
        while (sp > 0 && !key_owned) {
            const rt_inode *m = stack[--sp];
            key_owned = m->entry != nullptr && m->entry->key == n->key;
            for (const rt_inode *c : m->child) {
                if (c != nullptr && sp < kMaxPath * 2) {
                    stack[sp++] = c;
                }
            }
        }
        if (!key_owned) {
            return "key pointer names no entry below";
        }
    }
    return {};
}

}  // namespace

std::string rt_check(const rt_root_t *root) {
    if (!root_ok(root)) {
        return "root";
    }
    std::uint64_t entries = 0;
    std::uint64_t inodes = 0;
    if (root->top != nullptr) {
        std::string why = check_node(root->top, nullptr, root, 0, &entries, &inodes);
        if (!why.empty()) {
            return why;
        }
    }
    if (entries != root->entries || inodes != root->inodes) {
        return "counters";
    }
    return {};
}

}  // namespace plat::testing
