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
//
// Lookup table (root->accel). The binary trie stays the one source of truth; for trees of 512
// entries or more a table indexed by the first S key bits (S = bit width of the entry count,
// 10..20, so about one slot per entry) lets a lookup skip the top S levels, where the dependent
// cache and TLB misses are. Slot s is one 64-bit word of two 32-bit references (signed, in 8-byte
// units from the table's address, 0 = none):
//   - low half: the top of the subtree of all nodes whose prefix extends s (bit >= S, first S
//     bits = s, parent's bit < S or no parent): the boundary node of s;
//   - high half: the longest entry of length <= S that covers s (what a lookup answers when
//     nothing below the boundary node matches).
// A lookup of at least S bits reads its slot, descends from the boundary node as above and falls
// back to the slot's entry. Writers (under the caller's lock) keep the slots exact: an insert or
// delete of length >= S changes at most the boundary node of its own slot, one of length <= S the
// entries of the 2^(S-len) slots it covers. Each slot is written with one release store, so a
// reader sees the old or the new pair; nodes and entries it may still name are freed through the
// caller's free function, which defers the release while readers run (as the trie's callers do).
// The table grows (rebuilt from the trie, then published with one store) when the entry count
// reaches the next power of two; a table or reference that cannot be had leaves the tree without
// table, never fails an operation.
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
constexpr int kTableBitsShift = 56;
constexpr std::uint32_t kAccelMinBits = 10;
constexpr std::uint32_t kAccelMaxBits = 20;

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

// ---- lookup table ----

// The table as root->accel names it: 1 << bits slots of 64 bits (a power of two in bytes).
struct Table {
    std::uint64_t *slot = nullptr;
    std::uint32_t bits = 0;
    explicit operator bool() const { return slot != nullptr; }
};

Table table_of(std::uint64_t word) {
    return {reinterpret_cast<std::uint64_t *>(word & ((std::uint64_t{1} << kTableBitsShift) - 1)),
            static_cast<std::uint32_t>(word >> kTableBitsShift)};
}

// The table a reader uses (acquire: its slots were written before it was published).
Table table(const rt_root_t *root) { return table_of(__atomic_load_n(&root->accel, __ATOMIC_ACQUIRE)); }

std::size_t slot_of(const Table &a, std::uint64_t first_word) {
    return static_cast<std::size_t>(first_word >> (64 - a.bits));
}

// A reference to p from the table: 32 bits, in 8-byte units; false when p cannot be named.
bool encode(const Table &a, const void *p, std::uint32_t *out) {
    if (p == nullptr) {
        *out = 0;
        return true;
    }
    const std::intptr_t d = reinterpret_cast<std::intptr_t>(p) - reinterpret_cast<std::intptr_t>(a.slot);
    if (d % 8 != 0 || d == 0 || d / 8 < INT32_MIN || d / 8 > INT32_MAX) {
        return false;
    }
    *out = static_cast<std::uint32_t>(static_cast<std::int32_t>(d / 8));
    return true;
}

template <class T>
T *decode(const Table &a, std::uint32_t ref) {
    if (ref == 0) {
        return nullptr;
    }
    const std::intptr_t d = std::intptr_t{static_cast<std::int32_t>(ref)} * 8;
    return reinterpret_cast<T *>(reinterpret_cast<std::intptr_t>(a.slot) + d);
}

void free_table(rt_root_t *root, const Table &a) {
    if (a && root->aux != nullptr && root->aux->free != nullptr) {
        root->aux->free(a.slot);
    }
}

void drop_accel(rt_root_t *root) {
    const Table a = table_of(root->accel);
    __atomic_store_n(&root->accel, std::uint64_t{0}, __ATOMIC_RELEASE);
    free_table(root, a);
}

// Sets one half of slot s (0 boundary node, 1 entry); a reference that cannot be had drops the
// table.
void set_half(rt_root_t *root, std::size_t s, int half, const void *p) {
    const Table a = table_of(root->accel);
    std::uint32_t ref = 0;
    if (!encode(a, p, &ref)) {
        drop_accel(root);
        return;
    }
    std::uint64_t *slot = &a.slot[s];
    const std::uint64_t v = __atomic_load_n(slot, __ATOMIC_RELAXED);
    const std::uint64_t now =
        half == 0 ? (v & 0xffffffff00000000ull) | ref : (v & 0xffffffffull) | (std::uint64_t{ref} << 32);
    __atomic_store_n(slot, now, __ATOMIC_RELEASE);
}

// A node just placed (or moved) in the tree: if it is the boundary node of its slot, the slot
// names it.
void note_boundary(rt_root_t *root, const rt_inode *w) {
    const Table a = table_of(root->accel);
    if (!a || w->bit < a.bits || (w->parent != nullptr && w->parent->bit >= a.bits)) {
        return;
    }
    set_half(root, slot_of(a, w->kw), 0, w);
}

// The entries of the slots a prefix of `bits` <= S covers: an insert puts `now` where no entry or
// a shorter one is named, a delete replaces `old` by `now` (its nearest less specific entry).
void cover_slots(rt_root_t *root, std::uint64_t first_word, std::uint32_t bits, const rt_node_t *old,
                 const rt_node_t *now, bool insert) {
    const Table a = table_of(root->accel);
    if (!a || bits > a.bits) {
        return;
    }
    const std::size_t lo = slot_of(a, mask_word(first_word, bits, 0));
    const std::size_t n = std::size_t{1} << (a.bits - bits);
    for (std::size_t s = lo; s < lo + n && root->accel != 0; ++s) {
        const std::uint64_t v = __atomic_load_n(&a.slot[s], __ATOMIC_RELAXED);
        const rt_node_t *cur = decode<const rt_node_t>(a, static_cast<std::uint32_t>(v >> 32));
        if (insert ? (cur == nullptr || cur->key_bits < bits) : cur == old) {
            set_half(root, s, 1, now);
        }
    }
}

// Builds a table of 1 << bits slots from the tree; none when no memory or a reference fails.
Table build_accel(rt_root_t *root, std::uint32_t bits) {
    if (root->aux == nullptr || root->aux->alloc == nullptr) {
        return {};
    }
    const std::size_t count = std::size_t{1} << bits;
    const Table a{static_cast<std::uint64_t *>(root->aux->alloc(8 * count)), bits};
    if (!a || (reinterpret_cast<std::uintptr_t>(a.slot) >> kTableBitsShift) != 0) {
        free_table(root, a);
        return {};
    }
    std::uint64_t *slot = a.slot;
    std::memset(slot, 0, 8 * count);
    // Pre-order over the nodes above the boundary: an entry fills the slots it covers, and the
    // entries below it (longer) overwrite theirs afterwards.
    const rt_inode *stack[2 * (kAccelMaxBits + 2)];
    int sp = 0;
    if (root->top != nullptr) {
        stack[sp++] = root->top;
    }
    bool ok = true;
    while (sp > 0 && ok) {
        const rt_inode *n = stack[--sp];
        std::uint32_t ref = 0;
        if (n->entry != nullptr && n->bit <= bits) {
            ok = encode(a, n->entry, &ref);
            const std::size_t lo = slot_of(a, n->kw);
            const std::size_t span = std::size_t{1} << (bits - n->bit);
            for (std::size_t s = lo; s < lo + span; ++s) {
                slot[s] = (slot[s] & 0xffffffffull) | (std::uint64_t{ref} << 32);
            }
        }
        if (n->bit >= bits) {
            ok = ok && encode(a, n, &ref);
            std::uint64_t &v = slot[slot_of(a, n->kw)];
            v = (v & 0xffffffff00000000ull) | ref;
            continue;
        }
        for (int d = 1; d >= 0; --d) {  // child 0 on top: visited first
            if (n->child[d] != nullptr) {
                stack[sp++] = n->child[d];
            }
        }
    }
    if (!ok) {
        free_table(root, a);
        return {};
    }
    return a;
}

// After an insert: the table grows with the entry count (each size tried once).
void grow_accel(rt_root_t *root) {
    std::uint32_t want = static_cast<std::uint32_t>(64 - __builtin_clzll(root->entries | 1));
    if (want < kAccelMinBits) {
        return;
    }
    want = want < kAccelMaxBits ? want : kAccelMaxBits;
    const Table old = table_of(root->accel);
    if ((old && old.bits >= want) || root->accel_tried >= want) {
        return;
    }
    root->accel_tried = want;
    const Table a = build_accel(root, want);
    if (!a) {
        return;  // the tree works without it
    }
    __atomic_store_n(&root->accel,
                     reinterpret_cast<std::uint64_t>(a.slot) | std::uint64_t{a.bits} << kTableBitsShift,
                     __ATOMIC_RELEASE);
    free_table(root, old);
}

int insert_at(rt_root_t *root, rt_node_t *node, const Words &k, std::uint32_t bits);

// The lookup walk from n: the deepest entry on the path whose prefix the key matches, or
// `fallback` when none does.
rt_node_t *descend(const rt_inode *n, const Words &k, std::uint32_t bits, rt_node_t *fallback) {
    const rt_inode *cand[kMaxPath];
    int found = 0;
    const rt_inode *last = nullptr;
    for (int steps = 0; n != nullptr && n->bit <= bits && steps < kMaxPath; ++steps) {
        last = n;
        cand[found] = n;
        found += __atomic_load_n(&n->entry, __ATOMIC_RELAXED) != nullptr;
        if (n->bit == bits) {
            break;
        }
        n = __atomic_load_n(&n->child[bit_at(k, n->bit)], __ATOMIC_ACQUIRE);
    }
    if (found == 0) {
        return fallback;
    }
    // Every collected node's prefix is a prefix of last's: compare the key once, with last.
    const std::uint32_t match = common_bits(k, node_words(last), last->bit);
    while (found > 0 && cand[found - 1]->bit > match) {
        --found;
    }
    if (found == 0) {
        return fallback;
    }
    rt_node_t *e = __atomic_load_n(&cand[found - 1]->entry, __ATOMIC_ACQUIRE);
    return e != nullptr ? e : fallback;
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
    const int rc = insert_at(root, node, k, bits);
    if (rc == 0) {
        cover_slots(root, k.w[0], bits, nullptr, node, true);
        grow_accel(root);
    }
    return rc;
}

}  // extern "C"

namespace {

int insert_at(rt_root_t *root, rt_node_t *node, const Words &k, std::uint32_t bits) {
    rt_inode *parent = nullptr;
    rt_inode *n = root->top;
    // A key of S bits or more starts at its slot's boundary node: the levels above are known.
    if (const Table a = table_of(root->accel); a && bits >= a.bits) {
        if (rt_inode *b = decode<rt_inode>(a, static_cast<std::uint32_t>(a.slot[slot_of(a, k.w[0])]));
            b != nullptr) {
            n = b;
            parent = b->parent;
        }
    }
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
            note_boundary(root, x);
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
        note_boundary(root, y);
        note_boundary(root, x);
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
    note_boundary(root, x);
    return 0;
}

}  // namespace

extern "C" {

int rt_delete(rt_node_t *node) {
    if (node == nullptr || node->magic != kEntryMagic || node->owner == nullptr ||
        node->owner->entry != node || !root_ok(node->root)) {
        return 22;
    }
    rt_root_t *root = node->root;
    rt_inode *x = node->owner;
    const std::uint8_t *dead = node->key;
    const std::uint64_t dead_word = load(dead, node->key_bits).w[0];
    // The slots this entry covers fall back to its nearest less specific entry.
    cover_slots(root, dead_word, node->key_bits, node, rt_parent_node(node), false);
    publish(&x->entry, static_cast<rt_node_t *>(nullptr));
    --root->entries;
    // A boundary node taken out hands its slot to the node that takes its place.
    const auto hand_over = [&](const rt_inode *old, const rt_inode *above, const rt_inode *now) {
        const Table a = table_of(root->accel);
        if (a && old->bit >= a.bits && (above == nullptr || above->bit < a.bits)) {
            set_half(root, slot_of(a, dead_word), 0, now);
        }
    };
    rt_inode *from = x;  // lowest node that may still name the dead key
    if (x->child[0] == nullptr || x->child[1] == nullptr) {
        rt_inode *only = x->child[0] != nullptr ? x->child[0] : x->child[1];
        rt_inode *p = x->parent;
        replace(root, p, x, only);
        hand_over(x, p, only);
        free_inode(root, x);
        from = p;
        // A parent without entry left with one child is no longer needed.
        if (only == nullptr && p != nullptr && p->entry == nullptr) {
            rt_inode *rest = p->child[0] != nullptr ? p->child[0] : p->child[1];
            if (rest != nullptr && (p->child[0] == nullptr || p->child[1] == nullptr)) {
                from = p->parent;
                replace(root, p->parent, p, rest);
                hand_over(p, p->parent, rest);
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
    if (const Table a = table(root); a && bits >= a.bits) {
        const std::uint64_t v = __atomic_load_n(&a.slot[slot_of(a, k.w[0])], __ATOMIC_ACQUIRE);
        return descend(decode<const rt_inode>(a, static_cast<std::uint32_t>(v)), k, bits,
                       decode<rt_node_t>(a, static_cast<std::uint32_t>(v >> 32)));
    }
    return descend(__atomic_load_n(&root->top, __ATOMIC_ACQUIRE), k, bits, nullptr);
}

rt_node_t *rt_search(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    const Words k = load(key, bits);
    const rt_inode *n = __atomic_load_n(&root->top, __ATOMIC_ACQUIRE);
    if (const Table a = table(root); a && bits >= a.bits) {
        const std::uint64_t v = __atomic_load_n(&a.slot[slot_of(a, k.w[0])], __ATOMIC_ACQUIRE);
        n = decode<const rt_inode>(a, static_cast<std::uint32_t>(v));
    }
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
    drop_accel(root);
    root->accel_tried = 0;
    rt_inode *n = root->top;
    publish(&root->top, static_cast<rt_inode *>(nullptr));
    // Post-order, detaching each child before descending; bounded by the node count.
    for (std::uint64_t budget = 2 * root->inodes + kMaxPath; n != nullptr && budget > 0; --budget) {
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
    // The lookup table names, for every slot, its boundary node and the longest short entry.
    if (const Table a = table_of(root->accel); a) {
        if (a.bits < kAccelMinBits || a.bits > kAccelMaxBits) {
            return "lookup table size";
        }
        for (std::size_t s = 0; s < (std::size_t{1} << a.bits); ++s) {
            Words k{};
            k.w[0] = static_cast<std::uint64_t>(s) << (64 - a.bits);
            const rt_inode *m = root->top;
            while (m != nullptr && m->bit < a.bits) {
                m = m->child[bit_at(k, m->bit)];
            }
            if (m != nullptr && slot_of(a, m->kw) != s) {
                m = nullptr;
            }
            const std::uint64_t v = a.slot[s];
            if (decode<const rt_inode>(a, static_cast<std::uint32_t>(v)) != m) {
                return "lookup table slot " + std::to_string(s) + ": boundary node";
            }
            if (decode<rt_node_t>(a, static_cast<std::uint32_t>(v >> 32)) !=
                descend(root->top, k, a.bits, nullptr)) {
                return "lookup table slot " + std::to_string(s) + ": entry";
            }
        }
    }
    return {};
}

}  // namespace plat::testing
