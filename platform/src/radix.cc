// Radix tree over bit strings (path-compressed binary trie), kept in shared memory.
//
// Structure. Every internal node (rt_inode, 56 bytes, from the caller's allocator) stands for a
// prefix: the first `bit` bits of its key. A node's children extend its prefix: child d has a
// longer prefix whose bit number `bit` is d. A link (child, top, a slot's boundary) names either
// an internal node or, with its low bit set, a leaf entry: an entry with nothing below it hangs
// straight from its parent, without a node of its own (most entries of a routing table). A node
// carries at most one entry (the caller's rt_node with exactly that prefix). Invariants:
//   - bit numbers (an entry's: its key length) grow strictly along every path, so a path has at
//     most 193 links; every walk checks this and gives up (not found, or an error) when a
//     damaged tree breaks it, so a cycle never makes a walk hang;
//   - a node without entry has two children, a node with entry at least one (an entry without
//     children is a leaf), so a tree of n entries has fewer than n nodes;
//   - `key` points at the key bytes of an entry at or below the node; `kw` holds the node's
//     first 64 prefix bits (bits past `bit` zero), so short keys (IPv4) are matched without
//     touching the key bytes (a leaf's prefix is its own key);
//   - a carried entry has magic kEntryMagic and owner = its node; a leaf entry kLeafMagic and
//     owner = the node it hangs from (none at the top).
// The forward links (top, child, entry) are the truth; parent links, owners, entry magics, key
// pointers, the counters and the lookup table below are derived from them.
// Lookup descends by the key's bit at each node's `bit`, collecting the nodes with an entry on
// the way, and checks the key against the prefixes only once at the end: the deepest node or
// leaf reached gives the number of leading bits that match, and the answer is the deepest collected
// node whose prefix is not longer than that.
//
// Writers and crashes. Writers hold the caller's lock; readers hold nothing and load every field
// a writer may change with an atomic load. A writer may die at any instruction (the lock is
// robust), so every change is one store:
//   - an insert builds its new node(s) fully (children, parent, key, the new entry's owner and
//     magic) and links them with one release store; an existing link that moves below the new
//     node gets its parent link (or an extended leaf its owner and magic) after that store;
//   - a delete finds the entry from the top (never trusting the entry's own back-links), first
//     points the key pointers that name the entry's key at another key of their subtree, then
//     unlinks with one store (the entry, and a node that is no longer needed, at once), then
//     fixes the back-links of what moved up, and frees the unlinked node last;
//   - rt_clear detaches the whole tree with one store and then takes it apart bottom-up,
//     unlinking each piece before it is freed or handed to the destructor.
// So after a death the forward links always show the tree before or after the operation; only
// derived data can be stale. The root records the operation in progress (`op`, set before the
// change, cleared after) and the allocator settings the blocks it holds (`pending`: one
// allocated and not yet linked, one unlinked and not yet freed, or the detached tree of a
// clear). A writer that finds `op` set runs a repair pass first: a bounded walk from the top
// that checks the forward structure (bits grow, children on their side, magics), rewrites
// parent links, owners, magics and key pointers from it, recounts, frees a pending block that is
// unreachable (an unlinked node only while its magic shows it was not freed yet: free_inode
// clears the magic first), finishes an interrupted clear, and rebuilds the lookup table. A tree
// the walk finds damaged is refused (22) by writers and keeps its marker. What a death can still
// cost is a leak, never a double free: a block between its allocation and the pending record,
// an unlinked node between its cleared magic and the free, an old lookup table between the
// publication of its successor and its free, an entry of a clear between its unlink and the
// destructor.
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
// table, never fails an operation. A repair rebuilds it the same way.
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
// root->op: the writer operation in progress.
constexpr std::uint32_t kOpInsert = 1;
constexpr std::uint32_t kOpDelete = 2;
constexpr std::uint32_t kOpClear = 3;
constexpr std::uint32_t kOpRepair = 4;
constexpr int kFresh = 0;     // aux->pending: allocated, not yet linked
constexpr int kUnlinked = 1;  // unlinked, not yet freed; or the detached tree of a clear

struct Words {
    std::uint64_t w[kWords];
};

// Fields a writer changes while readers run are read and written atomically: relaxed for plain
// values, acquire/release for pointers whose target's contents the reader goes on to read.
template <class T>
inline T ld(const T *p) {
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}
template <class T>
inline T acq(const T *p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <class T>
inline void st(T *p, T v) {
    __atomic_store_n(p, v, __ATOMIC_RELAXED);
}
// Publishes a value that lock-free readers may follow.
template <class T>
inline void publish(T *slot, T value) {
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
}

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
inline Ref follow(const Ref *link) { return acq(link); }
inline Ref top_of(const rt_root_t *root) { return reinterpret_cast<Ref>(acq(&root->top)); }

// A node's prefix words; the key bytes are read only past the first 64 bits.
Words node_words(const rt_inode *n) {
    if (n->bit <= 64) {
        Words out{};
        out.w[0] = n->kw;
        return out;
    }
    return load(acq(&n->key), n->bit);
}

std::uint32_t ref_bit(Ref r) { return is_leaf(r) ? ld(&leaf_of(r)->key_bits) : inode_of(r)->bit; }
Words ref_words(Ref r) {
    return is_leaf(r) ? load(leaf_of(r)->key, ld(&leaf_of(r)->key_bits)) : node_words(inode_of(r));
}
std::uint64_t ref_word0(Ref r) {
    if (!is_leaf(r)) {
        return inode_of(r)->kw;
    }
    const rt_node_t *e = leaf_of(r);
    const std::uint32_t bits = ld(&e->key_bits);
    return load(e->key, bits < 64 ? bits : 64).w[0];
}
rt_inode *ref_parent(Ref r) { return is_leaf(r) ? acq(&leaf_of(r)->owner) : acq(&inode_of(r)->parent); }
// A back-link of a link already in the tree (readers may look at it).
void set_parent(Ref r, rt_inode *p) {
    if (is_leaf(r)) {
        publish(&leaf_of(r)->owner, p);
    } else {
        publish(&inode_of(r)->parent, p);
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

// ---- the operation in progress ----

void set_pending(rt_root_t *root, int which, void *block) {
    if (root->aux != nullptr) {
        st(&root->aux->pending[which], block);
        __atomic_thread_fence(__ATOMIC_RELEASE);  // recorded before what follows
    }
}
void *pending(const rt_root_t *root, int which) {
    return root->aux != nullptr ? root->aux->pending[which] : nullptr;
}

bool repair(rt_root_t *root);

// Starts a writer operation: repairs what a dead writer left, then marks the tree busy. False
// when the tree is damaged beyond repair.
bool begin_op(rt_root_t *root, std::uint32_t op) {
    if (ld(&root->op) != 0 && !repair(root)) {
        return false;
    }
    set_pending(root, kFresh, nullptr);
    set_pending(root, kUnlinked, nullptr);
    st(&root->op, op);
    __atomic_thread_fence(__ATOMIC_RELEASE);  // the marker before any change
    return true;
}

void end_op(rt_root_t *root) {
    set_pending(root, kFresh, nullptr);
    set_pending(root, kUnlinked, nullptr);
    publish(&root->op, std::uint32_t{0});
}

rt_inode *new_inode(rt_root_t *root, std::uint32_t bit, const Words &k, const std::uint8_t *key) {
    if (root->aux == nullptr || root->aux->alloc == nullptr) {
        return nullptr;
    }
    auto *n = static_cast<rt_inode *>(root->aux->alloc(sizeof(rt_inode)));
    if (n == nullptr) {
        return nullptr;
    }
    set_pending(root, kFresh, n);  // freed by a repair while unreachable
    std::memset(n, 0, sizeof *n);
    n->bit = bit;
    n->key = key;
    n->kw = mask_word(k.w[0], bit, 0);
    n->magic = kInodeMagic;
    ++root->inodes;
    return n;
}

// Frees an unlinked node: the cleared magic tells a repair that it is gone.
void free_inode(rt_root_t *root, rt_inode *n) {
    st(&n->magic, std::uint32_t{0});
    __atomic_thread_fence(__ATOMIC_RELEASE);
    if (pending(root, kUnlinked) == n) {
        set_pending(root, kUnlinked, nullptr);
    }
    --root->inodes;
    if (root->aux != nullptr && root->aux->free != nullptr) {
        root->aux->free(n);
    }
}

// Fills the library's fields of a new entry (not yet linked) under `owner`.
void make_entry(rt_root_t *root, rt_inode *owner, rt_node_t *e, std::uint32_t bits, std::uint32_t magic) {
    st(&e->owner, owner);
    st(&e->root, root);
    st(&e->key_bits, bits);
    st(&e->magic, magic);
    ++root->entries;
}

// Puts `now` where `old` hangs (under p, or at the top): the one store of a change.
void link(rt_root_t *root, rt_inode *p, Ref old, Ref now) {
    if (p == nullptr) {
        publish(&root->top, reinterpret_cast<rt_inode *>(now));
    } else {
        publish(&p->child[p->child[1] == old ? 1 : 0], now);
    }
}

// First entry of a subtree in pre-order (bounded by the path length and growing bits).
rt_node_t *first_entry(Ref r) {
    std::int64_t above = -1;
    for (int steps = 0; r != 0 && steps < kMaxPath; ++steps) {
        if (static_cast<std::int64_t>(ref_bit(r)) <= above) {
            return nullptr;  // damaged
        }
        if (is_leaf(r)) {
            return leaf_of(r);
        }
        const rt_inode *n = inode_of(r);
        if (rt_node_t *e = acq(&n->entry); e != nullptr) {
            return e;
        }
        above = n->bit;
        const Ref c0 = follow(&n->child[0]);
        r = c0 != 0 ? c0 : follow(&n->child[1]);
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
Table table(const rt_root_t *root) { return table_of(acq(&root->accel)); }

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
    publish(&root->accel, std::uint64_t{0});
    free_table(root, a);
}

// Sets one half of slot s (0 boundary link, 1 entry) to an encoded reference.
void set_half(const Table &a, std::size_t s, int half, std::uint32_t ref) {
    std::uint64_t *slot = &a.slot[s];
    const std::uint64_t v = ld(slot);
    const std::uint64_t now =
        half == 0 ? (v & 0xffffffff00000000ull) | ref : (v & 0xffffffffull) | (std::uint64_t{ref} << 32);
    publish(slot, now);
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

// A link just placed (or moved) in the tree under `above`: if it is the boundary of its slot,
// the slot names it.
void note_boundary(rt_root_t *root, Ref w, const rt_inode *above) {
    const Table a = table_of(root->accel);
    if (!a || ref_bit(w) < a.bits) {
        return;
    }
    if (above != nullptr && above->bit >= a.bits) {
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
        const std::uint64_t v = ld(&a.slot[s]);
        const rt_node_t *cur = decode_entry(a, static_cast<std::uint32_t>(v >> 32));
        if (insert ? (cur == nullptr || cur->key_bits < bits) : cur == old) {
            set_entry(root, s, now);
        }
    }
}

// A walk budget: links of a sound tree, with room for counters that drifted.
std::uint64_t walk_budget(const rt_root_t *root) {
    return 2 * (root->entries + root->inodes) + (std::uint64_t{1} << 16);
}

// Builds a table of 1 << bits slots from the tree; none when no memory, a reference fails or the
// tree is damaged.
Table build_accel(rt_root_t *root, std::uint32_t bits) {
    if (root->aux == nullptr || root->aux->alloc == nullptr) {
        return {};
    }
    const std::size_t count = std::size_t{1} << bits;
    const Table a{static_cast<std::uint64_t *>(root->aux->alloc(8 * count)), bits};
    if (!a) {
        return {};
    }
    set_pending(root, kFresh, a.slot);
    if ((reinterpret_cast<std::uintptr_t>(a.slot) >> kTableBitsShift) != 0) {
        set_pending(root, kFresh, nullptr);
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
    for (std::uint64_t budget = walk_budget(root); sp > 0 && ok; --budget) {
        const Ref r = stack[--sp];
        const std::uint32_t bit = ref_bit(r);
        const std::uint64_t w0 = ref_word0(r);
        const rt_node_t *e = is_leaf(r) ? leaf_of(r) : inode_of(r)->entry;
        std::uint32_t ref = 0;
        if (budget == 0 || bit > RT_MAX_KEY_BITS) {
            ok = false;
            break;
        }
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
            const Ref c = inode_of(r)->child[d];
            if (c != 0) {
                if (ref_bit(c) <= bit || sp == static_cast<int>(sizeof stack / sizeof stack[0])) {
                    ok = false;  // damaged
                    break;
                }
                stack[sp++] = c;
            }
        }
    }
    if (!ok) {
        set_pending(root, kFresh, nullptr);
        free_table(root, a);
        return {};
    }
    return a;
}

// Publishes a table built from the tree in place of the old one.
void replace_accel(rt_root_t *root, std::uint32_t bits) {
    const Table old = table_of(root->accel);
    const Table a = build_accel(root, bits);
    if (!a) {
        if (old) {
            drop_accel(root);
        }
        return;
    }
    publish(&root->accel, reinterpret_cast<std::uint64_t>(a.slot) | std::uint64_t{a.bits} << kTableBitsShift);
    set_pending(root, kFresh, nullptr);
    free_table(root, old);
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
    publish(&root->accel, reinterpret_cast<std::uint64_t>(a.slot) | std::uint64_t{a.bits} << kTableBitsShift);
    set_pending(root, kFresh, nullptr);
    free_table(root, old);
}

// ---- repair ----

struct Repair {
    rt_root_t *root;
    std::uint64_t budget;
    std::uint64_t entries = 0;
    std::uint64_t inodes = 0;
    const void *watch[2];  // the pending blocks, and whether the walk met them
    bool seen[2] = {false, false};
};

void fix_entry(rt_root_t *root, rt_node_t *e, rt_inode *owner, std::uint32_t magic) {
    if (e->owner != owner) {
        publish(&e->owner, owner);
    }
    if (e->magic != magic) {
        st(&e->magic, magic);
    }
    if (e->root != root) {
        st(&e->root, root);
    }
}

// Checks the forward structure of the subtree at r (under p, below bit `above`) and rewrites its
// derived fields. Returns a key of an entry of the subtree, or null when it is damaged.
const std::uint8_t *repair_link(Repair &rp, Ref r, rt_inode *p, std::int64_t above, int depth) {
    if (rp.budget-- == 0 || depth > kMaxPath) {
        return nullptr;
    }
    if (is_leaf(r)) {
        rt_node_t *e = leaf_of(r);
        if (static_cast<std::int64_t>(e->key_bits) <= above || e->key_bits > RT_MAX_KEY_BITS ||
            e->key == nullptr) {
            return nullptr;
        }
        fix_entry(rp.root, e, p, kLeafMagic);
        ++rp.entries;
        return e->key;
    }
    rt_inode *n = inode_of(r);
    if (n->magic != kInodeMagic || static_cast<std::int64_t>(n->bit) <= above || n->bit > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        rp.seen[i] = rp.seen[i] || rp.watch[i] == n;
    }
    if (n->parent != p) {
        publish(&n->parent, p);
    }
    ++rp.inodes;
    const std::uint8_t *key = nullptr;
    if (rt_node_t *e = n->entry; e != nullptr) {
        if (e->key_bits != n->bit || e->key == nullptr) {
            return nullptr;
        }
        fix_entry(rp.root, e, n, kEntryMagic);
        ++rp.entries;
        key = e->key;
    }
    int kids = 0;
    for (unsigned d = 0; d < 2; ++d) {
        const Ref c = n->child[d];
        if (c == 0) {
            continue;
        }
        ++kids;
        const std::uint8_t *ck = repair_link(rp, c, n, n->bit, depth + 1);
        if (ck == nullptr) {
            return nullptr;
        }
        // The child lies on its side of this node's prefix.
        const Words w = load(ck, n->bit + 1);
        if (bit_at(w, n->bit) != d || mask_word(w.w[0], n->bit, 0) != n->kw) {
            return nullptr;
        }
        key = key != nullptr ? key : ck;
    }
    if (kids == 0 || (n->entry == nullptr && kids < 2)) {
        return nullptr;  // no state of a writer leaves such a node behind
    }
    if (n->key != key) {
        publish(&n->key, key);
    }
    return key;
}

void drop_entry(rt_root_t *root, rt_node_t *e) {
    st(&e->magic, std::uint32_t{0});
    st(&e->owner, static_cast<rt_inode *>(nullptr));
    st(&e->root, static_cast<rt_root_t *>(nullptr));
    if (root->entries > 0) {
        --root->entries;
    }
    if (root->aux != nullptr && root->aux->destructor != nullptr) {
        root->aux->destructor(e, root->aux->destructor_ctx);
    }
}

// Takes a detached tree apart bottom-up: each piece is unlinked before it goes, so a writer that
// dies here leaves a smaller detached tree (kept in pending) for the next one to finish.
void destroy_detached(rt_root_t *root, Ref top) {
    if (top == 0) {
        return;
    }
    if (is_leaf(top)) {
        set_pending(root, kUnlinked, nullptr);
        if (leaf_of(top)->magic == kLeafMagic) {
            drop_entry(root, leaf_of(top));
        }
        return;
    }
    rt_inode *path[kMaxPath];
    int sp = 0;
    path[sp++] = inode_of(top);
    for (std::uint64_t budget = walk_budget(root); sp > 0 && budget > 0; --budget) {
        rt_inode *n = path[sp - 1];
        if (n->magic != kInodeMagic) {
            return;  // damaged (or freed): leave it
        }
        const int d = n->child[0] != 0 ? 0 : 1;
        if (const Ref c = n->child[d]; c != 0) {
            if (ref_bit(c) <= n->bit) {
                return;  // damaged
            }
            if (is_leaf(c)) {
                publish(&n->child[d], Ref{0});
                drop_entry(root, leaf_of(c));
            } else if (sp < kMaxPath) {
                path[sp++] = inode_of(c);
            } else {
                return;
            }
            continue;
        }
        if (rt_node_t *e = n->entry; e != nullptr) {
            publish(&n->entry, static_cast<rt_node_t *>(nullptr));
            drop_entry(root, e);
        }
        --sp;
        if (sp > 0) {
            rt_inode *p = path[sp - 1];
            publish(&p->child[p->child[1] == ref_of(n) ? 1 : 0], Ref{0});
        } else {
            set_pending(root, kUnlinked, nullptr);
        }
        free_inode(root, n);
    }
}

// See the top comment. The marker stays set while the tree is found damaged.
bool repair(rt_root_t *root) {
    const std::uint32_t op = root->op;
    Repair rp{root, walk_budget(root), 0, 0, {pending(root, kFresh), pending(root, kUnlinked)}};
    const Ref top = reinterpret_cast<Ref>(root->top);
    if (top != 0) {
        if (repair_link(rp, top, nullptr, -1, 0) == nullptr) {
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            rp.seen[i] = rp.seen[i] || reinterpret_cast<Ref>(rp.watch[i]) == top;
        }
    }
    // A block the dead writer allocated and never linked.
    if (void *fresh = pending(root, kFresh);
        fresh != nullptr && !rp.seen[kFresh] && fresh != table_of(root->accel).slot) {
        set_pending(root, kFresh, nullptr);
        if (root->aux->free != nullptr) {
            root->aux->free(fresh);
        }
    }
    // A node it unlinked and did not free yet, or the detached tree of a clear.
    if (void *gone = pending(root, kUnlinked); gone != nullptr && !rp.seen[kUnlinked]) {
        const Ref g = reinterpret_cast<Ref>(gone);
        if (op == kOpClear) {
            destroy_detached(root, g);
        } else if (!is_leaf(g) && inode_of(g)->magic == kInodeMagic) {
            free_inode(root, inode_of(g));  // the counters are set below
        }
        set_pending(root, kUnlinked, nullptr);
    }
    root->entries = rp.entries;
    root->inodes = rp.inodes;
    if (const Table a = table_of(root->accel); a) {
        st(&root->op, kOpRepair);
        replace_accel(root, a.bits);
    }
    return true;
}

int insert_at(rt_root_t *root, rt_node_t *node, const Words &k, std::uint32_t bits);

// The lookup walk from r (below bit `above`): the deepest entry on the path whose prefix the key
// matches, or `fallback` when none does.
rt_node_t *descend(Ref r, std::int64_t above, const Words &k, std::uint32_t bits, rt_node_t *fallback) {
    const rt_inode *cand[kMaxPath];
    int found = 0;
    const rt_inode *last = nullptr;
    rt_node_t *leaf = nullptr;
    for (int steps = 0; r != 0 && steps < kMaxPath; ++steps) {
        if (is_leaf(r)) {
            rt_node_t *e = leaf_of(r);
            const std::uint32_t eb = ld(&e->key_bits);
            if (eb <= bits && static_cast<std::int64_t>(eb) > above) {
                leaf = e;
            }
            break;
        }
        const rt_inode *n = inode_of(r);
        if (n->bit > bits || static_cast<std::int64_t>(n->bit) <= above) {
            break;
        }
        last = n;
        cand[found] = n;
        found += ld(&n->entry) != nullptr;
        if (n->bit == bits) {
            break;
        }
        above = n->bit;
        r = follow(&n->child[bit_at(k, n->bit)]);
    }
    // Every collected prefix is a prefix of the deepest one reached: compare the key once.
    std::uint32_t match = 0;
    if (leaf != nullptr) {
        const std::uint32_t lb = ld(&leaf->key_bits);
        match = common_bits(k, load(leaf->key, lb), lb);
        if (match == lb) {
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
    rt_node_t *e = acq(&cand[found - 1]->entry);
    return e != nullptr ? e : fallback;
}

// The bit below which a slot's boundary hangs: its parent's, or none.
std::int64_t bit_above(Ref boundary) {
    const rt_inode *p = boundary != 0 ? ref_parent(boundary) : nullptr;
    return p != nullptr ? static_cast<std::int64_t>(p->bit) : -1;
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
    if (aux != nullptr) {
        aux->pending[kFresh] = nullptr;
        aux->pending[kUnlinked] = nullptr;
    }
}

int rt_insert(rt_root_t *root, rt_node_t *node, uint32_t bits) {
    if (!root_ok(root) || node == nullptr || node->key == nullptr || bits > RT_MAX_KEY_BITS ||
        (reinterpret_cast<std::uintptr_t>(node) & 7) != 0) {
        return 22;
    }
    if (!begin_op(root, kOpInsert)) {
        return 22;
    }
    const Words k = load(node->key, bits);
    const int rc = insert_at(root, node, k, bits);
    if (rc == 0) {
        cover_slots(root, k.w[0], bits, nullptr, node, true);
        grow_accel(root);
    }
    end_op(root);
    return rc;
}

}  // extern "C"

namespace {

int insert_at(rt_root_t *root, rt_node_t *node, const Words &k, std::uint32_t bits) {
    rt_inode *parent = nullptr;
    Ref r = reinterpret_cast<Ref>(root->top);
    std::int64_t above = -1;
    // A key of S bits or more starts at its slot's boundary: the levels above are known.
    if (const Table a = table_of(root->accel); a && bits >= a.bits) {
        if (const Ref b = decode_link(a, static_cast<std::uint32_t>(a.slot[slot_of(a, k.w[0])])); b != 0) {
            r = b;
            parent = ref_parent(b);
            above = bit_above(b);
        }
    }
    for (int steps = 0; r != 0; ++steps) {
        const std::uint32_t nbit = ref_bit(r);
        if (steps == kMaxPath || static_cast<std::int64_t>(nbit) <= above ||
            (!is_leaf(r) && inode_of(r)->magic != kInodeMagic)) {
            return 22;  // damaged tree
        }
        const Words nk = ref_words(r);
        const std::uint32_t limit = nbit < bits ? nbit : bits;
        const std::uint32_t c = common_bits(k, nk, limit);
        if (c == nbit) {  // r's prefix is a prefix of the key
            if (nbit == bits) {
                if (is_leaf(r) || inode_of(r)->entry != nullptr) {
                    return 17;
                }
                make_entry(root, inode_of(r), node, bits, kEntryMagic);
                publish(&inode_of(r)->entry, node);
                return 0;
            }
            if (is_leaf(r)) {  // the key extends a leaf entry: it gets an internal node
                rt_node_t *e = leaf_of(r);
                rt_inode *x = new_inode(root, nbit, nk, e->key);
                if (x == nullptr) {
                    return 12;
                }
                make_entry(root, x, node, bits, kLeafMagic);
                x->child[bit_at(k, nbit)] = ref_of(node);
                x->entry = e;
                x->parent = parent;
                link(root, parent, r, ref_of(x));
                // The extended entry's back-links follow (stale ones are repaired).
                publish(&e->owner, x);
                st(&e->magic, kEntryMagic);
                note_boundary(root, ref_of(x), parent);
                note_boundary(root, ref_of(node), x);
                return 0;
            }
            above = nbit;
            parent = inode_of(r);
            r = parent->child[bit_at(k, parent->bit)];
            continue;
        }
        if (c == bits) {  // the key is a prefix of r's prefix: a node carrying it goes above r
            rt_inode *x = new_inode(root, bits, k, node->key);
            if (x == nullptr) {
                return 12;
            }
            make_entry(root, x, node, bits, kEntryMagic);
            x->child[bit_at(nk, bits)] = r;
            x->entry = node;
            x->parent = parent;
            link(root, parent, r, ref_of(x));
            set_parent(r, x);
            note_boundary(root, ref_of(x), parent);
            return 0;
        }
        // The key leaves r's prefix at bit c: a fork at c with the new leaf and r.
        rt_inode *y = new_inode(root, c, k, node->key);
        if (y == nullptr) {
            return 12;
        }
        make_entry(root, y, node, bits, kLeafMagic);
        y->child[bit_at(k, c)] = ref_of(node);
        y->child[bit_at(nk, c)] = r;
        y->parent = parent;
        link(root, parent, r, ref_of(y));
        set_parent(r, y);
        note_boundary(root, ref_of(y), parent);
        note_boundary(root, ref_of(node), y);
        return 0;
    }
    make_entry(root, parent, node, bits, kLeafMagic);
    if (parent == nullptr) {
        publish(&root->top, reinterpret_cast<rt_inode *>(ref_of(node)));
    } else {
        publish(&parent->child[bit_at(k, parent->bit)], ref_of(node));
    }
    note_boundary(root, ref_of(node), parent);
    return 0;
}

// Where an entry sits, found from the top by its key: the internal nodes on the way (the last
// one carries it or, for a leaf entry, is the node it hangs from).
struct Place {
    rt_inode *path[kMaxPath];
    int depth = 0;
    bool leaf = false;
};

bool find_entry(const rt_root_t *root, const rt_node_t *node, const Words &k, std::uint32_t bits, Place *at) {
    Ref r = reinterpret_cast<Ref>(root->top);
    std::int64_t above = -1;
    for (int steps = 0; r != 0 && steps < kMaxPath; ++steps) {
        if (r == ref_of(node)) {
            at->leaf = true;
            return true;
        }
        if (is_leaf(r)) {
            return false;
        }
        rt_inode *n = inode_of(r);
        if (n->magic != kInodeMagic || static_cast<std::int64_t>(n->bit) <= above || n->bit > bits) {
            return false;
        }
        at->path[at->depth++] = n;
        if (n->bit == bits) {
            return n->entry == node;
        }
        above = n->bit;
        r = n->child[bit_at(k, n->bit)];
    }
    return false;
}

}  // namespace

extern "C" {

int rt_delete(rt_node_t *node) {
    if (node == nullptr || !root_ok(node->root) || node->key == nullptr || node->key_bits > RT_MAX_KEY_BITS) {
        return 22;
    }
    rt_root_t *root = node->root;
    if (!begin_op(root, kOpDelete)) {
        return 22;
    }
    const std::uint32_t bits = node->key_bits;
    const Words k = load(node->key, bits);
    Place at;
    if (!find_entry(root, node, k, bits, &at)) {
        end_op(root);
        return 22;
    }
    rt_inode *owner = at.depth > 0 ? at.path[at.depth - 1] : nullptr;  // carries it / it hangs from
    rt_inode *above = at.depth > 1 ? at.path[at.depth - 2] : nullptr;
    const int kids = owner == nullptr ? 0 : (owner->child[0] != 0) + (owner->child[1] != 0);
    // Another key of the owner's subtree that stays, for the key pointers that name this one.
    const std::uint8_t *repl = nullptr;
    if (owner != nullptr) {
        if (at.leaf && owner->entry != nullptr) {
            repl = owner->entry->key;
        } else {
            const Ref self = ref_of(node);
            for (const Ref c : owner->child) {
                if (c != 0 && c != self && repl == nullptr) {
                    const rt_node_t *e = first_entry(c);
                    repl = e != nullptr ? e->key : nullptr;
                }
            }
        }
        if (repl == nullptr || (!at.leaf && kids == 0)) {
            end_op(root);
            return 22;  // damaged tree
        }
    }
    // 1. The key pointers move off the entry's key while it is still in the tree.
    for (int i = 0; i < at.depth; ++i) {
        if (at.path[i]->key == node->key) {
            publish(&at.path[i]->key, repl);
        }
    }
    // The slots this entry covers fall back to its nearest less specific entry.
    const rt_node_t *less = nullptr;
    for (int i = at.depth - 1; i >= 0 && less == nullptr; --i) {
        less = at.path[i]->entry != node ? at.path[i]->entry : nullptr;
    }
    const std::uint64_t dead_word = k.w[0];
    cover_slots(root, dead_word, bits, node, less, false);
    // A boundary taken out hands its slot to the link that takes its place.
    const auto hand_over = [&](std::uint32_t old_bit, const rt_inode *up, Ref now) {
        const Table a = table_of(root->accel);
        if (a && old_bit >= a.bits && (up == nullptr || up->bit < a.bits)) {
            set_boundary(root, slot_of(a, dead_word), now);
        }
    };
    // 2. One store unlinks the entry, with the node that is no longer needed; 3. what moved up
    // gets its back-link; 4. the node goes.
    rt_inode *gone = nullptr;
    if (at.leaf && owner == nullptr) {
        publish(&root->top, static_cast<rt_inode *>(nullptr));
        hand_over(bits, nullptr, 0);
    } else if (at.leaf && owner->entry != nullptr && kids == 2) {
        publish(&owner->child[owner->child[1] == ref_of(node) ? 1 : 0], Ref{0});
        hand_over(bits, owner, 0);
    } else if (at.leaf && owner->entry != nullptr) {  // the owner's entry becomes a leaf
        rt_node_t *e = owner->entry;
        gone = owner;
        set_pending(root, kUnlinked, owner);
        link(root, above, ref_of(owner), ref_of(e));
        publish(&e->owner, above);
        st(&e->magic, kLeafMagic);
        hand_over(bits, owner, 0);
        hand_over(owner->bit, above, ref_of(e));
    } else if (at.leaf) {  // the owner forks: its other child takes its place
        const Ref rest = owner->child[owner->child[0] == ref_of(node) ? 1 : 0];
        gone = owner;
        set_pending(root, kUnlinked, owner);
        link(root, above, ref_of(owner), rest);
        set_parent(rest, above);
        hand_over(bits, owner, 0);
        hand_over(owner->bit, above, rest);
    } else if (kids == 2) {
        publish(&owner->entry, static_cast<rt_node_t *>(nullptr));
    } else {  // the owner keeps one child, which takes its place
        const Ref rest = owner->child[0] != 0 ? owner->child[0] : owner->child[1];
        gone = owner;
        set_pending(root, kUnlinked, owner);
        link(root, above, ref_of(owner), rest);
        set_parent(rest, above);
        hand_over(owner->bit, above, rest);
    }
    --root->entries;
    if (gone != nullptr) {
        free_inode(root, gone);
    }
    publish(&node->owner, static_cast<rt_inode *>(nullptr));
    st(&node->root, static_cast<rt_root_t *>(nullptr));
    st(&node->magic, std::uint32_t{0});
    end_op(root);
    return 0;
}

rt_node_t *rt_lookup(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    const Words k = load(key, bits);
    if (const Table a = table(root); a && bits >= a.bits) {
        const std::uint64_t v = acq(&a.slot[slot_of(a, k.w[0])]);
        const Ref b = decode_link(a, static_cast<std::uint32_t>(v));
        return descend(b, static_cast<std::int64_t>(a.bits) - 1, k, bits,
                       decode_entry(a, static_cast<std::uint32_t>(v >> 32)));
    }
    return descend(top_of(root), -1, k, bits, nullptr);
}

rt_node_t *rt_search(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    const Words k = load(key, bits);
    Ref r = top_of(root);
    std::int64_t above = -1;
    if (const Table a = table(root); a && bits >= a.bits) {
        const std::uint64_t v = acq(&a.slot[slot_of(a, k.w[0])]);
        r = decode_link(a, static_cast<std::uint32_t>(v));
        above = static_cast<std::int64_t>(a.bits) - 1;
    }
    for (int steps = 0; r != 0 && !is_leaf(r) && inode_of(r)->bit < bits; ++steps) {
        const rt_inode *n = inode_of(r);
        if (steps == kMaxPath || static_cast<std::int64_t>(n->bit) <= above) {
            return nullptr;  // damaged
        }
        above = n->bit;
        r = follow(&n->child[bit_at(k, n->bit)]);
    }
    if (r == 0) {
        return nullptr;
    }
    if (is_leaf(r)) {
        rt_node_t *e = leaf_of(r);
        if (ld(&e->key_bits) != bits || common_bits(k, load(e->key, bits), bits) != bits) {
            return nullptr;
        }
        return e;
    }
    const rt_inode *n = inode_of(r);
    if (n->bit != bits || common_bits(k, node_words(n), bits) != bits) {
        return nullptr;
    }
    return acq(&n->entry);
}

rt_node_t *rt_preorder_key_successor(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    const Words k = load(key, bits);
    Ref fallback = 0;  // the 1-side subtree passed by when going to the 0-side
    Ref r = top_of(root);
    std::int64_t above = -1;
    for (int steps = 0; r != 0 && steps < kMaxPath; ++steps) {
        const std::uint32_t nbit = ref_bit(r);
        if (static_cast<std::int64_t>(nbit) <= above) {
            return nullptr;  // damaged
        }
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
        const Ref c0 = follow(&n->child[0]);
        const Ref c1 = follow(&n->child[1]);
        if (nbit == bits) {  // the key itself: its descendants follow it
            const Ref next = c0 != 0 ? c0 : c1;
            if (next != 0) {
                return first_entry(next);
            }
            break;
        }
        const unsigned d = bit_at(k, nbit);
        if (d == 0 && c1 != 0) {
            fallback = c1;
        }
        above = nbit;
        r = d == 0 ? c0 : c1;
    }
    return first_entry(fallback);
}

rt_node_t *rt_parent_node(const rt_node_t *node) {
    if (node == nullptr || ld(&node->root) == nullptr) {
        return nullptr;
    }
    std::uint32_t below = ld(&node->key_bits);
    const rt_inode *a = acq(&node->owner);
    if (ld(&node->magic) != kLeafMagic && a != nullptr) {
        a = acq(&a->parent);
    }
    for (int steps = 0; a != nullptr && steps < kMaxPath; ++steps) {
        if (a->bit >= below) {
            return nullptr;  // damaged (bits shrink going up)
        }
        if (rt_node_t *e = acq(&a->entry); e != nullptr) {
            return e;
        }
        below = a->bit;
        a = acq(&a->parent);
    }
    return nullptr;
}

void rt_clear(rt_root_t *root) {
    if (!root_ok(root)) {
        return;
    }
    // A damaged tree is still emptied as far as its walk can go.
    if (!begin_op(root, kOpClear)) {
        set_pending(root, kFresh, nullptr);
        set_pending(root, kUnlinked, nullptr);
        st(&root->op, kOpClear);
    }
    drop_accel(root);
    root->accel_tried = 0;
    const Ref top = reinterpret_cast<Ref>(root->top);
    set_pending(root, kUnlinked, reinterpret_cast<void *>(top));
    publish(&root->top, static_cast<rt_inode *>(nullptr));
    destroy_detached(root, top);
    root->entries = 0;
    root->inodes = 0;
    end_op(root);
}

// A prefix test, not an order: nonzero when the first `bits` bits of a and b agree (always for
// 0 bits), 0 when they differ. Reads (bits + 7) / 8 bytes of each key.
int rn_key_cmp(const void *a, const void *b, uint32_t bits) {
    if (bits == 0) {
        return 1;
    }
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    const auto *x = static_cast<const std::uint8_t *>(a);
    const auto *y = static_cast<const std::uint8_t *>(b);
    const std::uint32_t whole = bits / 8;
    if (std::memcmp(x, y, whole) != 0) {
        return 0;
    }
    const std::uint32_t rest = bits % 8;
    const auto mask = static_cast<std::uint8_t>(0xff00u >> rest);
    return rest == 0 || ((x[whole] ^ y[whole]) & mask) == 0 ? 1 : 0;
}

}  // extern "C"

namespace plat::testing {

namespace {

std::string check_link(Ref r, const rt_inode *p, const rt_root_t *root, int depth, std::uint64_t *entries,
                       std::uint64_t *inodes, std::uint64_t *budget) {
    if (depth > kMaxPath) {
        return "path too long";
    }
    if ((*budget)-- == 0) {
        return "more links than a tree of its counters has";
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
        std::string why = check_link(c, n, root, depth + 1, entries, inodes, budget);
        if (!why.empty()) {
            return why;
        }
    }
    // The key pointer must name an entry of this subtree.
    if (!key_owned) {
        Ref stack[kMaxPath * 2];
        int sp = 0;
        stack[sp++] = r;
        for (std::uint64_t steps = walk_budget(root); sp > 0 && !key_owned && steps > 0; --steps) {
            const Ref m = stack[--sp];
            if (is_leaf(m)) {
                key_owned = leaf_of(m)->key == n->key;
                continue;
            }
            key_owned = inode_of(m)->entry != nullptr && inode_of(m)->entry->key == n->key;
            for (const Ref c : inode_of(m)->child) {
                if (c != 0 && sp < kMaxPath * 2 && ref_bit(c) > inode_of(m)->bit) {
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
    if (root->op != 0) {
        return "operation in progress (not repaired)";
    }
    std::uint64_t entries = 0;
    std::uint64_t inodes = 0;
    std::uint64_t budget = walk_budget(root);
    const Ref top = reinterpret_cast<Ref>(root->top);
    if (top != 0) {
        std::string why = check_link(top, nullptr, root, 0, &entries, &inodes, &budget);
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
            while (m != 0 && !is_leaf(m) && inode_of(m)->bit < a.bits) {  // bits grow: checked above
                m = inode_of(m)->child[bit_at(k, inode_of(m)->bit)];
            }
            if (m != 0 && (ref_bit(m) < a.bits || slot_of(a, ref_word0(m)) != s)) {
                m = 0;
            }
            const std::uint64_t v = a.slot[s];
            if (decode_link(a, static_cast<std::uint32_t>(v)) != m) {
                return "lookup table slot " + std::to_string(s) + ": boundary";
            }
            if (decode_entry(a, static_cast<std::uint32_t>(v >> 32)) !=
                descend(top, -1, k, a.bits, nullptr)) {
                return "lookup table slot " + std::to_string(s) + ": entry";
            }
        }
    }
    return {};
}

bool rt_damage(rt_root_t *root, RtDamage how, bool interrupted) {
    if (!root_ok(root)) {
        return false;
    }
    rt_inode *path[kMaxPath];
    int n = 0;
    for (Ref r = reinterpret_cast<Ref>(root->top); r != 0 && !is_leaf(r) && n < kMaxPath;) {
        path[n++] = inode_of(r);
        r = inode_of(r)->child[0] != 0 ? inode_of(r)->child[0] : inode_of(r)->child[1];
    }
    if (n < 2) {
        return false;
    }
    rt_inode *deep = path[n - 1];
    const int d = deep->child[1] != 0 ? 1 : 0;
    switch (how) {
        case RtDamage::kChildToTop:
            publish(&deep->child[d], ref_of(path[0]));
            break;
        case RtDamage::kChildToSelf:
            publish(&deep->child[d], ref_of(deep));
            break;
        case RtDamage::kParentCycle:
            publish(&path[0]->parent, deep);
            break;
    }
    if (interrupted) {
        root->op = kOpDelete;
    }
    return true;
}

}  // namespace plat::testing
