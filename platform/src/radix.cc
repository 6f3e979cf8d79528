// Radix tree over bit strings (path-compressed binary trie), kept in shared memory.
//
// Structure. Every internal node (rt_inode, 56 bytes, from the caller's allocator) stands for a
// prefix: the first `bit` bits of its key. A node's children extend its prefix: child d has a
// longer prefix whose bit number `bit` is d. A link (child, top, a slot's boundary) names either
// an internal node or, with its low bit set, a leaf entry: an entry with nothing below it hangs
// straight from its parent, without a node of its own (most entries of a routing table). A node
// carries at most one entry (the caller's rt_node with exactly that prefix). Invariants:
//   - bit numbers (an entry's: its key length) grow strictly along every path, so a path has at
//     most 193 links;
//   - a node without entry has two children, a node with entry at least one (an entry without
//     children is a leaf), so a tree of n entries has fewer than n nodes;
//   - `key` points at the key bytes of an entry at or below the node; `kw` holds the node's
//     first 64 prefix bits (bits past `bit` zero), so short keys (IPv4) are matched without
//     touching the key bytes (a leaf's prefix is its own key);
//   - a carried entry has magic kEntryMagic and owner = its node; a leaf entry kLeafMagic and
//     owner = the node it hangs from (none at the top).
// Lookup descends by the key's bit at each node's `bit`, collecting the nodes with an entry on
// the way, and checks the key against the prefixes only once at the end: the deepest node or
// leaf reached gives the number of leading bits that match, and the answer is the deepest collected
// node whose prefix is not longer than that. Writers publish a new subtree with one store, so a
// lock-free reader sees either the old or the new shape.
//
// Lookup table (root->accel). The binary trie stays the one source of truth; for trees of 512
// entries or more a table indexed by the first S key bits (S = bit width of the entry count,
// 10..20, so about one slot per entry) lets a lookup skip the top S levels, where the dependent
// cache and TLB misses are. Slot s is one 64-bit word of two 32-bit references (signed, from the
// table's address, 0 = none):
//   - low half: the topmost link whose prefix extends s (bit >= S, first S bits = s, parent's
//     bit < S or no parent): the boundary of s, a node or a leaf (distance in 8-byte units times
//     two plus the leaf bit, so within 8 GiB);
//   - high half: the longest entry of length <= S that covers s (what a lookup answers when
//     nothing below the boundary matches), in 8-byte units.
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

// A link (child, top, boundary of a slot) names an internal node, or, with its low bit set, an
// entry that has nothing below it (a leaf entry).
using Ref = std::uintptr_t;

struct rt_inode {
    Ref child[2];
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
constexpr std::uint32_t kEntryMagic = 0x52544e45;  // entry carried by an internal node
constexpr std::uint32_t kLeafMagic = 0x52544e4c;   // leaf entry, hanging under `owner`
constexpr std::uint64_t kRootMagic = 0x5254524f4f54ull;
constexpr int kMaxPath = RT_MAX_KEY_BITS + 2;
constexpr int kWords = RT_MAX_KEY_BITS / 64;
constexpr int kTableBitsShift = 56;
constexpr std::uint32_t kAccelMinBits = 10;
constexpr std::uint32_t kAccelMaxBits = 20;
constexpr Ref kLeafTag = 1;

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

inline bool is_leaf(Ref r) { return (r & kLeafTag) != 0; }
inline rt_inode *inode_of(Ref r) { return reinterpret_cast<rt_inode *>(r); }
inline rt_node_t *leaf_of(Ref r) { return reinterpret_cast<rt_node_t *>(r & ~kLeafTag); }
inline Ref ref_of(const rt_inode *n) { return reinterpret_cast<Ref>(n); }
inline Ref ref_of(const rt_node_t *e) { return reinterpret_cast<Ref>(e) | kLeafTag; }

// A link a lock-free reader follows.
inline Ref follow(const Ref *link) { return __atomic_load_n(link, __ATOMIC_ACQUIRE); }
inline Ref top_of(const rt_root_t *root) {
    return reinterpret_cast<Ref>(__atomic_load_n(&root->top, __ATOMIC_ACQUIRE));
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

std::uint32_t ref_bit(Ref r) { return is_leaf(r) ? leaf_of(r)->key_bits : inode_of(r)->bit; }
Words ref_words(Ref r) {
    return is_leaf(r) ? load(leaf_of(r)->key, leaf_of(r)->key_bits) : node_words(inode_of(r));
}
std::uint64_t ref_word0(Ref r) {
    if (!is_leaf(r)) {
        return inode_of(r)->kw;
    }
    const rt_node_t *e = leaf_of(r);
    return load(e->key, e->key_bits < 64 ? e->key_bits : 64).w[0];
}
rt_inode *ref_parent(Ref r) { return is_leaf(r) ? leaf_of(r)->owner : inode_of(r)->parent; }
void set_parent(Ref r, rt_inode *p) {
    if (is_leaf(r)) {
        leaf_of(r)->owner = p;
    } else {
        inode_of(r)->parent = p;
    }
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

// Publishes a value that lock-free readers may follow.
template <class T>
void publish(T *slot, T value) {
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

// The entry carried by internal node n.
void attach(rt_root_t *root, rt_inode *n, rt_node_t *e, std::uint32_t bits) {
    e->owner = n;
    e->root = root;
    e->key_bits = bits;
    e->magic = kEntryMagic;
    publish(&n->entry, e);
    ++root->entries;
}

// A new leaf entry under p (not yet linked).
void make_leaf(rt_root_t *root, rt_inode *p, rt_node_t *e, std::uint32_t bits) {
    e->owner = p;
    e->root = root;
    e->key_bits = bits;
    e->magic = kLeafMagic;
    ++root->entries;
}

// Puts `now` where `old` hangs (under p, or at the top).
void replace(rt_root_t *root, rt_inode *p, Ref old, Ref now) {
    if (now != 0) {
        set_parent(now, p);
    }
    if (p == nullptr) {
        publish(&root->top, reinterpret_cast<rt_inode *>(now));
    } else {
        publish(&p->child[p->child[1] == old ? 1 : 0], now);
    }
}

// First entry of a subtree in pre-order (bounded by the path length).
rt_node_t *first_entry(Ref r) {
    for (int steps = 0; r != 0 && steps < kMaxPath; ++steps) {
        if (is_leaf(r)) {
            return leaf_of(r);
        }
        const rt_inode *n = inode_of(r);
        if (n->entry != nullptr) {
            return n->entry;
        }
        r = n->child[0] != 0 ? n->child[0] : n->child[1];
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

// A reference to entry p from the table: 32 bits, in 8-byte units; false when p cannot be named.
bool encode_entry(const Table &a, const void *p, std::uint32_t *out) {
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

rt_node_t *decode_entry(const Table &a, std::uint32_t ref) {
    if (ref == 0) {
        return nullptr;
    }
    const std::intptr_t d = std::intptr_t{static_cast<std::int32_t>(ref)} * 8;
    return reinterpret_cast<rt_node_t *>(reinterpret_cast<std::intptr_t>(a.slot) + d);
}

// A reference to link r from the table: the distance in 8-byte units times two, plus the leaf
// bit; false when r cannot be named.
bool encode_link(const Table &a, Ref r, std::uint32_t *out) {
    if (r == 0) {
        *out = 0;
        return true;
    }
    const std::intptr_t d =
        static_cast<std::intptr_t>(r & ~kLeafTag) - reinterpret_cast<std::intptr_t>(a.slot);
    constexpr std::intptr_t kMax = INT32_MAX / 2;
    if (d % 8 != 0 || d == 0 || d / 8 < -kMax || d / 8 > kMax) {
        return false;
    }
    *out = static_cast<std::uint32_t>(static_cast<std::int32_t>(d / 8 * 2 + (is_leaf(r) ? 1 : 0)));
    return true;
}

Ref decode_link(const Table &a, std::uint32_t ref) {
    if (ref == 0) {
        return 0;
    }
    const auto v = static_cast<std::int32_t>(ref);
    const std::intptr_t d = std::intptr_t{v >> 1} * 8;
    return static_cast<Ref>(reinterpret_cast<std::intptr_t>(a.slot) + d) | static_cast<Ref>(v & 1);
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

// Sets one half of slot s (0 boundary link, 1 entry) to an encoded reference.
void set_half(const Table &a, std::size_t s, int half, std::uint32_t ref) {
    std::uint64_t *slot = &a.slot[s];
    const std::uint64_t v = __atomic_load_n(slot, __ATOMIC_RELAXED);
    const std::uint64_t now =
        half == 0 ? (v & 0xffffffff00000000ull) | ref : (v & 0xffffffffull) | (std::uint64_t{ref} << 32);
    __atomic_store_n(slot, now, __ATOMIC_RELEASE);
}

// Slot s's boundary becomes r; a reference that cannot be had drops the table.
void set_boundary(rt_root_t *root, std::size_t s, Ref r) {
    const Table a = table_of(root->accel);
    std::uint32_t ref = 0;
    if (!encode_link(a, r, &ref)) {
        drop_accel(root);
        return;
    }
    set_half(a, s, 0, ref);
}

void set_entry(rt_root_t *root, std::size_t s, const rt_node_t *e) {
    const Table a = table_of(root->accel);
    std::uint32_t ref = 0;
    if (!encode_entry(a, e, &ref)) {
        drop_accel(root);
        return;
    }
    set_half(a, s, 1, ref);
}

// A link just placed (or moved) in the tree: if it is the boundary of its slot, the slot names
// it.
void note_boundary(rt_root_t *root, Ref w) {
    const Table a = table_of(root->accel);
    if (!a || ref_bit(w) < a.bits) {
        return;
    }
    const rt_inode *p = ref_parent(w);
    if (p != nullptr && p->bit >= a.bits) {
        return;
    }
    set_boundary(root, slot_of(a, ref_word0(w)), w);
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
        const rt_node_t *cur = decode_entry(a, static_cast<std::uint32_t>(v >> 32));
        if (insert ? (cur == nullptr || cur->key_bits < bits) : cur == old) {
            set_entry(root, s, now);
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
    // Pre-order over the links above the boundary: an entry fills the slots it covers, and the
    // entries below it (longer) overwrite theirs afterwards.
    Ref stack[2 * (kAccelMaxBits + 2)];
    int sp = 0;
    if (root->top != nullptr) {
        stack[sp++] = reinterpret_cast<Ref>(root->top);
    }
    bool ok = true;
    while (sp > 0 && ok) {
        const Ref r = stack[--sp];
        const std::uint32_t bit = ref_bit(r);
        const std::uint64_t w0 = ref_word0(r);
        const rt_node_t *e = is_leaf(r) ? leaf_of(r) : inode_of(r)->entry;
        std::uint32_t ref = 0;
        if (e != nullptr && bit <= bits) {
            ok = encode_entry(a, e, &ref);
            const std::size_t lo = slot_of(a, w0);
            const std::size_t span = std::size_t{1} << (bits - bit);
            for (std::size_t s = lo; s < lo + span; ++s) {
                slot[s] = (slot[s] & 0xffffffffull) | (std::uint64_t{ref} << 32);
            }
        }
        if (bit >= bits) {
            ok = ok && encode_link(a, r, &ref);
            std::uint64_t &v = slot[slot_of(a, w0)];
            v = (v & 0xffffffff00000000ull) | ref;
            continue;
        }
        if (is_leaf(r)) {
            continue;
        }
        for (int d = 1; d >= 0; --d) {  // child 0 on top: visited first
            if (inode_of(r)->child[d] != 0) {
                stack[sp++] = inode_of(r)->child[d];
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

// The lookup walk from r: the deepest entry on the path whose prefix the key matches, or
// `fallback` when none does.
rt_node_t *descend(Ref r, const Words &k, std::uint32_t bits, rt_node_t *fallback) {
    const rt_inode *cand[kMaxPath];
    int found = 0;
    const rt_inode *last = nullptr;
    rt_node_t *leaf = nullptr;
    for (int steps = 0; r != 0 && steps < kMaxPath; ++steps) {
        if (is_leaf(r)) {
            rt_node_t *e = leaf_of(r);
            if (e->key_bits <= bits) {
                leaf = e;
            }
            break;
        }
        const rt_inode *n = inode_of(r);
        if (n->bit > bits) {
            break;
        }
        last = n;
        cand[found] = n;
        found += __atomic_load_n(&n->entry, __ATOMIC_RELAXED) != nullptr;
        if (n->bit == bits) {
            break;
        }
        r = follow(&n->child[bit_at(k, n->bit)]);
    }
    // Every collected prefix is a prefix of the deepest one reached: compare the key once.
    std::uint32_t match = 0;
    if (leaf != nullptr) {
        match = common_bits(k, load(leaf->key, leaf->key_bits), leaf->key_bits);
        if (match == leaf->key_bits) {
            return leaf;
        }
    } else {
        if (found == 0) {
            return fallback;
        }
        match = common_bits(k, node_words(last), last->bit);
    }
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
    if (!root_ok(root) || node == nullptr || node->key == nullptr || bits > RT_MAX_KEY_BITS ||
        (reinterpret_cast<std::uintptr_t>(node) & 7) != 0) {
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
    Ref r = reinterpret_cast<Ref>(root->top);
    // A key of S bits or more starts at its slot's boundary: the levels above are known.
    if (const Table a = table_of(root->accel); a && bits >= a.bits) {
        if (const Ref b = decode_link(a, static_cast<std::uint32_t>(a.slot[slot_of(a, k.w[0])])); b != 0) {
            r = b;
            parent = ref_parent(b);
        }
    }
    for (int steps = 0; r != 0; ++steps) {
        if (steps == kMaxPath) {
            return 22;  // damaged tree
        }
        const Words nk = ref_words(r);
        const std::uint32_t nbit = ref_bit(r);
        const std::uint32_t limit = nbit < bits ? nbit : bits;
        const std::uint32_t c = common_bits(k, nk, limit);
        if (c == nbit) {  // r's prefix is a prefix of the key
            if (nbit == bits) {
                if (is_leaf(r) || inode_of(r)->entry != nullptr) {
                    return 17;
                }
                attach(root, inode_of(r), node, bits);
                return 0;
            }
            if (is_leaf(r)) {  // the key extends a leaf entry: it gets an internal node
                rt_node_t *e = leaf_of(r);
                rt_inode *x = new_inode(root, nbit, nk, e->key);
                if (x == nullptr) {
                    return 12;
                }
                make_leaf(root, x, node, bits);
                x->child[bit_at(k, nbit)] = ref_of(node);
                x->entry = e;
                x->parent = parent;
                e->magic = kEntryMagic;
                replace(root, parent, r, ref_of(x));
                e->owner = x;
                note_boundary(root, ref_of(x));
                note_boundary(root, ref_of(node));
                return 0;
            }
            parent = inode_of(r);
            r = parent->child[bit_at(k, parent->bit)];
            continue;
        }
        if (c == bits) {  // the key is a prefix of r's prefix: a node carrying it goes above r
            rt_inode *x = new_inode(root, bits, k, node->key);
            if (x == nullptr) {
                return 12;
            }
            x->child[bit_at(nk, bits)] = r;
            attach(root, x, node, bits);
            set_parent(r, x);
            replace(root, parent, r, ref_of(x));
            note_boundary(root, ref_of(x));
            return 0;
        }
        // The key leaves r's prefix at bit c: a fork at c with the new leaf and r.
        rt_inode *y = new_inode(root, c, k, node->key);
        if (y == nullptr) {
            return 12;
        }
        make_leaf(root, y, node, bits);
        y->child[bit_at(k, c)] = ref_of(node);
        y->child[bit_at(nk, c)] = r;
        set_parent(r, y);
        replace(root, parent, r, ref_of(y));
        note_boundary(root, ref_of(y));
        note_boundary(root, ref_of(node));
        return 0;
    }
    make_leaf(root, parent, node, bits);
    if (parent == nullptr) {
        publish(&root->top, reinterpret_cast<rt_inode *>(ref_of(node)));
    } else {
        publish(&parent->child[bit_at(k, parent->bit)], ref_of(node));
    }
    note_boundary(root, ref_of(node));
    return 0;
}

}  // namespace

extern "C" {

int rt_delete(rt_node_t *node) {
    if (node == nullptr || !root_ok(node->root)) {
        return 22;
    }
    rt_root_t *root = node->root;
    const Ref self = ref_of(node);
    const bool leaf = node->magic == kLeafMagic;
    if (leaf ? (node->owner == nullptr ? reinterpret_cast<Ref>(root->top) != self
                                       : node->owner->child[0] != self && node->owner->child[1] != self)
             : (node->magic != kEntryMagic || node->owner == nullptr || node->owner->entry != node)) {
        return 22;
    }
    const std::uint8_t *dead = node->key;
    const std::uint64_t dead_word = load(dead, node->key_bits).w[0];
    // The slots this entry covers fall back to its nearest less specific entry.
    cover_slots(root, dead_word, node->key_bits, node, rt_parent_node(node), false);
    --root->entries;
    // A boundary taken out hands its slot to the link that takes its place.
    const auto hand_over = [&](std::uint32_t old_bit, const rt_inode *above, Ref now) {
        const Table a = table_of(root->accel);
        if (a && old_bit >= a.bits && (above == nullptr || above->bit < a.bits)) {
            set_boundary(root, slot_of(a, dead_word), now);
        }
    };
    // An internal node left without entry and with one child, or with entry and no child, goes;
    // returns the lowest node that stays.
    const auto tidy = [&](rt_inode *p) -> rt_inode * {
        const int kids = (p->child[0] != 0) + (p->child[1] != 0);
        rt_inode *q = p->parent;
        if (p->entry == nullptr && kids <= 1) {
            const Ref rest = p->child[0] != 0 ? p->child[0] : p->child[1];
            replace(root, q, ref_of(p), rest);
            hand_over(p->bit, q, rest);
            free_inode(root, p);
            return q;
        }
        if (p->entry != nullptr && kids == 0) {  // its entry becomes a leaf
            rt_node_t *e = p->entry;
            e->magic = kLeafMagic;
            replace(root, q, ref_of(p), ref_of(e));
            hand_over(p->bit, q, ref_of(e));
            free_inode(root, p);
            return q;
        }
        return p;
    };
    rt_inode *from = nullptr;  // lowest node that may still name the dead key
    if (leaf) {
        rt_inode *p = node->owner;
        hand_over(node->key_bits, p, 0);
        if (p == nullptr) {
            publish(&root->top, static_cast<rt_inode *>(nullptr));
        } else {
            publish(&p->child[p->child[1] == self ? 1 : 0], Ref{0});
            from = tidy(p);
        }
    } else {
        rt_inode *x = node->owner;
        publish(&x->entry, static_cast<rt_node_t *>(nullptr));
        from = tidy(x);
    }
    const std::uint8_t *repl = nullptr;
    for (int steps = 0; from != nullptr && steps < kMaxPath; from = from->parent, ++steps) {
        if (from->key == dead) {
            if (repl == nullptr) {
                const rt_node_t *e = first_entry(ref_of(from));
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
        return descend(decode_link(a, static_cast<std::uint32_t>(v)), k, bits,
                       decode_entry(a, static_cast<std::uint32_t>(v >> 32)));
    }
    return descend(top_of(root), k, bits, nullptr);
}

rt_node_t *rt_search(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    const Words k = load(key, bits);
    Ref r = top_of(root);
    if (const Table a = table(root); a && bits >= a.bits) {
        const std::uint64_t v = __atomic_load_n(&a.slot[slot_of(a, k.w[0])], __ATOMIC_ACQUIRE);
        r = decode_link(a, static_cast<std::uint32_t>(v));
    }
    for (int steps = 0; r != 0 && !is_leaf(r) && inode_of(r)->bit < bits && steps < kMaxPath; ++steps) {
        r = follow(&inode_of(r)->child[bit_at(k, inode_of(r)->bit)]);
    }
    if (r == 0) {
        return nullptr;
    }
    if (is_leaf(r)) {
        rt_node_t *e = leaf_of(r);
        if (e->key_bits != bits || common_bits(k, load(e->key, bits), bits) != bits) {
            return nullptr;
        }
        return e;
    }
    const rt_inode *n = inode_of(r);
    if (n->bit != bits || common_bits(k, node_words(n), bits) != bits) {
        return nullptr;
    }
    return n->entry;
}

rt_node_t *rt_preorder_key_successor(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    const Words k = load(key, bits);
    Ref fallback = 0;  // the 1-side subtree passed by when going to the 0-side
    Ref r = top_of(root);
    for (int steps = 0; r != 0 && steps < kMaxPath; ++steps) {
        const std::uint32_t nbit = ref_bit(r);
        const std::uint32_t limit = nbit < bits ? nbit : bits;
        const std::uint32_t c = common_bits(k, ref_words(r), limit);
        if (c < limit) {  // diverged: the subtree is wholly after or wholly before the key
            if (bit_at(k, c) == 0) {
                return first_entry(r);
            }
            break;
        }
        if (nbit > bits) {  // extends the key: everything here is after it
            return first_entry(r);
        }
        if (is_leaf(r)) {  // the key itself or a prefix of it, with nothing below
            break;
        }
        const rt_inode *n = inode_of(r);
        if (nbit == bits) {  // the key itself: its descendants follow it
            const Ref next = n->child[0] != 0 ? n->child[0] : n->child[1];
            if (next != 0) {
                return first_entry(next);
            }
            break;
        }
        const unsigned d = bit_at(k, nbit);
        if (d == 0 && n->child[1] != 0) {
            fallback = n->child[1];
        }
        r = follow(&n->child[d]);
    }
    return first_entry(fallback);
}

rt_node_t *rt_parent_node(const rt_node_t *node) {
    if (node == nullptr || node->root == nullptr) {
        return nullptr;
    }
    const rt_inode *a = node->owner;
    if (node->magic != kLeafMagic && a != nullptr) {
        a = a->parent;
    }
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
    const Ref top = reinterpret_cast<Ref>(root->top);
    publish(&root->top, static_cast<rt_inode *>(nullptr));
    const auto drop_entry = [root](rt_node_t *e) {
        e->owner = nullptr;
        e->root = nullptr;
        e->magic = 0;
        --root->entries;
        if (root->aux != nullptr && root->aux->destructor != nullptr) {
            root->aux->destructor(e, root->aux->destructor_ctx);
        }
    };
    if (top == 0) {
        return;
    }
    if (is_leaf(top)) {
        drop_entry(leaf_of(top));
        return;
    }
    rt_inode *n = inode_of(top);
    // Post-order, detaching each child before descending; bounded by the link count.
    for (std::uint64_t budget = 2 * (root->inodes + root->entries) + kMaxPath; n != nullptr && budget > 0;
         --budget) {
        bool down = false;
        for (int d = 0; d < 2 && !down; ++d) {
            const Ref c = n->child[d];
            if (c != 0) {
                n->child[d] = 0;
                if (is_leaf(c)) {
                    drop_entry(leaf_of(c));
                } else {
                    n = inode_of(c);
                }
                down = true;
            }
        }
        if (down) {
            continue;
        }
        rt_inode *p = n->parent;
        if (n->entry != nullptr) {
            drop_entry(n->entry);
        }
        free_inode(root, n);
        n = p;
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

std::string check_link(Ref r, const rt_inode *p, const rt_root_t *root, int depth, std::uint64_t *entries,
                       std::uint64_t *inodes) {
    if (depth > kMaxPath) {
        return "path too long";
    }
    if (is_leaf(r)) {
        const rt_node_t *e = leaf_of(r);
        if (e->magic != kLeafMagic || e->owner != p || e->root != root) {
            return "leaf entry links";
        }
        ++*entries;
        return {};
    }
    const rt_inode *n = inode_of(r);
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
    const int kids = (n->child[0] != 0) + (n->child[1] != 0);
    if (n->entry != nullptr) {
        ++*entries;
        const rt_node_t *e = n->entry;
        if (e->magic != kEntryMagic || e->owner != n || e->root != root || e->key_bits != n->bit) {
            return "entry links";
        }
        if (common_bits(load(e->key, n->bit), nk, n->bit) != n->bit) {
            return "entry key differs from its node's prefix";
        }
        if (kids == 0) {
            return "entry without children not a leaf";
        }
    } else if (kids < 2) {
        return "node without entry and with fewer than two children";
    }
    bool key_owned = n->entry != nullptr && n->entry->key == n->key;
    for (unsigned d = 0; d < 2; ++d) {
        const Ref c = n->child[d];
        if (c == 0) {
            continue;
        }
        if (ref_bit(c) <= n->bit) {
            return "bit numbers do not grow";
        }
        const Words ck = ref_words(c);
        if (common_bits(ck, nk, n->bit) != n->bit || bit_at(ck, n->bit) != d) {
            return "child prefix";
        }
        std::string why = check_link(c, n, root, depth + 1, entries, inodes);
        if (!why.empty()) {
            return why;
        }
    }
    // The key pointer must name an entry of this subtree.
    if (!key_owned) {
        Ref stack[kMaxPath * 2];
        int sp = 0;
        stack[sp++] = r;
        while (sp > 0 && !key_owned) {
            const Ref m = stack[--sp];
            if (is_leaf(m)) {
                key_owned = leaf_of(m)->key == n->key;
                continue;
            }
            key_owned = inode_of(m)->entry != nullptr && inode_of(m)->entry->key == n->key;
            for (const Ref c : inode_of(m)->child) {
                if (c != 0 && sp < kMaxPath * 2) {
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
    const Ref top = reinterpret_cast<Ref>(root->top);
    if (top != 0) {
        std::string why = check_link(top, nullptr, root, 0, &entries, &inodes);
        if (!why.empty()) {
            return why;
        }
    }
    if (entries != root->entries || inodes != root->inodes) {
        return "counters";
    }
    // The lookup table names, for every slot, its boundary and the longest short entry.
    if (const Table a = table_of(root->accel); a) {
        if (a.bits < kAccelMinBits || a.bits > kAccelMaxBits) {
            return "lookup table size";
        }
        for (std::size_t s = 0; s < (std::size_t{1} << a.bits); ++s) {
            Words k{};
            k.w[0] = static_cast<std::uint64_t>(s) << (64 - a.bits);
            Ref m = top;
            while (m != 0 && !is_leaf(m) && inode_of(m)->bit < a.bits) {
                m = inode_of(m)->child[bit_at(k, inode_of(m)->bit)];
            }
            if (m != 0 && (ref_bit(m) < a.bits || slot_of(a, ref_word0(m)) != s)) {
                m = 0;
            }
            const std::uint64_t v = a.slot[s];
            if (decode_link(a, static_cast<std::uint32_t>(v)) != m) {
                return "lookup table slot " + std::to_string(s) + ": boundary";
            }
            if (decode_entry(a, static_cast<std::uint32_t>(v >> 32)) != descend(top, k, a.bits, nullptr)) {
                return "lookup table slot " + std::to_string(s) + ": entry";
            }
        }
    }
    return {};
}

}  // namespace plat::testing
