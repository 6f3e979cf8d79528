// Radix tree over bit strings (a path-compressed multibit trie of stride 6), kept in shared memory.
//
// Structure. The tree is a trie of nodes (rt_inode, from the caller's allocator). A node of depth
// d stands for a prefix of 6*d key bits, which it keeps after its 32-byte header (in
// ceil(6d / 64) words, big-endian bit order, the bits past 6d zero), and holds
//   - the entries (the caller's rt_node) of lengths 6d+1 .. 6d+6 that extend its prefix (at depth
//     0 also the entry of length 0): bit (1 << rl) - 1 + v of `in` for relative length rl and
//     the rl key bits v after the node's prefix (127 positions);
//   - its children: bit c of `ext` for the subtree of the next 6 key bits c;
// and, after the prefix words, the dense arrays: the child pointers in the order of `ext`, then
// the entry pointers in the order of `in`; the index of either is a popcount of the bits below
// it. A node of many children (32 or more when it is copied) is direct instead: `ext` is all
// ones and the child array has a pointer for each of the 64 groups, null where there is no child.
// Levels are skipped: a child is the first node of its subtree that holds an entry or where two
// paths part, of any depth below its parent's, so a long prefix costs one node, not one per 6
// bits. A walk that enters a node checks that the key extends the node's prefix.
// Invariants:
//   - a node's block size is 32 + 8 * (prefix words + children + entries) rounded up to 16; its
//     depth is more than its parent's and at most 31 (keys have at most 192 bits), the top's 0;
//     every walk checks the depth of each node it enters, so a damaged tree (a cycle) never makes
//     it hang;
//   - a child's prefix extends its parent's prefix and the 6 bits that lead to it;
//   - every node below the top holds an entry or two children (a node that would only pass one
//     child on is replaced by that child); the top holds something;
//   - an entry sits at the one place its key and length name, with magic kEntryMagic, root,
//     key_bits and its handle (the entry itself) set; nothing is derived from these back-links
//     without checking them against the tree. A deleted entry keeps root, key, length and handle
//     and gets magic kEntryGone (before the store that unlinks it), so that a walk standing on it
//     goes on from its key to the entries that follow (see rt_preorder_successor);
// The links from the top are the truth; entry fields, the counters and the lookup table below
// are derived from them.
// Damage. The tree is written by another process: every address read from it (a node link, an
// entry, an entry's key, root or handle, a pending block, the lookup table and its references) is
// checked before it is followed: aligned and inside the mapping of the window that holds the root,
// or of another window (this process's record of its windows, not the window's contents; a tree in
// process memory has no such bound), and, for a node, its magic where a writer reads it, its depth and its arrays
// inside the block. Damage makes a reader answer "not found" and a writer refuse with 22.
// Lookup descends by the key's 6-bit groups and keeps the longest entry position found in each
// node; the entry is read only at the end.
//
// Writers and crashes. Writers hold the caller's lock; readers hold nothing. A node is never
// changed in place once published, except for a child pointer (or root->top), which one store
// sets to a node built for the change: a copy of that child, a new node that holds it one level
// further down, the one child it passed on, or a new child in a direct node's empty slot (or null
// for a direct node's child that goes). Every insert or delete changes one link: the writer
// builds the new nodes (at most two) completely, then stores the one link with a release store,
// then frees what it replaced (at most two nodes, deepest first) through the caller's free
// function, which defers the release while readers run. Readers load every pointer they follow
// with an acquire load and read the nodes, which do not change.
// So after a death the links show the tree before or after the operation. The root records the
// operation in progress (`op`, set before the change, cleared after) and the allocator settings
// the blocks it holds (`pending`: the new node not yet published, the old node not yet freed, or
// the detached tree of a clear). A writer that finds `op` set runs a repair pass first: a
// bounded walk from the top that checks the structure, rewrites the entries' fields, recounts,
// frees what a pending block holds that the tree does not reach (a node only while its magic
// shows it was not freed yet: free_node clears it first), finishes an interrupted clear, and
// rebuilds the lookup table. A tree the walk finds damaged is refused (22) by writers and keeps
// its marker. What a death can still cost is a leak of one block, never a double free: a block
// between its allocation and the store that makes it reachable from the pending one, an old
// lookup table between the publication of its successor and its free.
//
// Lookup table (root->accel). For trees of 512 entries or more, a table indexed by the first S
// key bits (S = 12, or 18 from 32768 entries: a multiple of the stride) lets a lookup skip the
// top levels. Slot s is one 64-bit word of two 32-bit references (signed, in 8-byte units from
// the table's address, 0 = none):
//   - low half: the first node of depth S/6 or more on the path of s (its prefix starts with s;
//     a lookup checks the rest);
//   - high half: the longest entry of length <= S that covers s (what a lookup answers when
//     nothing below matches).
// Writers keep the slots exact: a node of depth S/6 or more lies under one slot, so an operation
// changes the node of its key's slot at most, and one of length <= S the entries of the
// 2^(S-len) slots it covers. Before its one store the writer holds those slots (entry half
// kRefFromTop: readers go from the top, right before and after the store), and after it writes
// them again from the tree, so a writer that dies anywhere leaves every slot answering as the
// tree does. Each slot is written with one release store; nodes and entries it may still name are
// freed through the deferred free.
// The table grows (rebuilt from the tree, then published with one store); a table or reference
// that cannot be had leaves the tree without table, never fails an operation. A repair rebuilds it.
#include "plat/radix.h"

#include <bit>
#include <cstring>
#include <string>
#include <unordered_set>

#include "plat/testing_shm.h"
#include "window_span.h"

// Node indexes are popcounts: the instruction, not a library call (x86-64 has had it since 2008).
#if defined(__x86_64__) && !defined(__POPCNT__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("popcnt")
#endif

struct rt_inode {
    std::uint64_t ext;    // children, by the next 6 key bits
    std::uint64_t in[2];  // entries, by position (1 << rl) - 1 + v
    std::uint32_t magic;
    std::uint16_t depth;
    std::uint16_t bytes;  // of the block
    // rt_inode *child[popcount(ext)]; rt_node_t *entry[popcount(in)];
};
static_assert(sizeof(rt_inode) == 32);

namespace {

constexpr std::uint32_t kInodeMagic = 0x52544d42;  // "RTMB"
constexpr std::uint32_t kEntryMagic = 0x52544e45;  // entry in a tree
constexpr std::uint32_t kEntryGone = 0x52544e47;   // entry taken out of the tree its root names
constexpr std::uint64_t kRootMagic = 0x5254524f4f54ull;
constexpr int kStride = 6;
constexpr int kMaxDepth = static_cast<int>(RT_MAX_KEY_BITS) / kStride - 1;  // 31: lengths up to 192
constexpr int kLevels = kMaxDepth + 1;
constexpr int kWords = RT_MAX_KEY_BITS / 64;
constexpr int kTableBitsShift = 56;
constexpr std::uint32_t kAccelSmall = 12;  // index bits of the table: multiples of the stride
constexpr std::uint32_t kAccelLarge = 18;
constexpr std::uint64_t kAccelSmallFrom = 512;  // entries from which each size is used
constexpr std::uint64_t kAccelLargeFrom = 32768;
// root->op: the writer operation in progress.
constexpr std::uint32_t kOpInsert = 1;
constexpr std::uint32_t kOpDelete = 2;
constexpr std::uint32_t kOpClear = 3;
constexpr std::uint32_t kOpRepair = 4;
constexpr int kFresh = 0;     // aux->pending: the new node, not yet published
constexpr int kUnlinked = 1;  // the replaced node, not yet freed; or the detached tree of a clear

struct Words {
    std::uint64_t w[kWords];
};

// Fields a writer changes while readers run are read and written atomically: relaxed for plain
// values, acquire/release for pointers whose target's contents the reader goes on to read.
// Where the blocks of a tree may lie: the mapping of the window that holds its root, or another
// window of this process (a tree whose allocator moved to another window); every address from the
// first page on for a tree in process memory. Each address read from the tree is checked before it
// is followed.
struct Span {
    std::uintptr_t lo;
    std::uintptr_t bytes;
    std::uintptr_t limit;  // (bytes - kSmallBlock) / 8: a small block at a lower offset lies inside
    // `need` bytes at p lie inside and p is 8-byte aligned. A block of at most kSmallBlock bytes in
    // the root's window: one compare (rotating the offset puts misaligned low bits at the top,
    // beyond any limit).
    bool holds(const void *p, std::size_t need) const {
        return __builtin_expect(std::rotr(reinterpret_cast<std::uintptr_t>(p) - lo, 3) <= limit, 1)
                   ? need <= kSmallBlock || holds_precisely(p, need)
                   : holds_precisely(p, need);
    }
    bool holds_precisely(const void *p, std::size_t need) const {
        const std::uintptr_t off = reinterpret_cast<std::uintptr_t>(p) - lo;
        return (reinterpret_cast<std::uintptr_t>(p) & 7) == 0 &&
               ((need <= bytes && off <= bytes - need) || plat::detail::in_a_window(p, need));
    }
    // `need` bytes at p, any alignment (key bytes).
    bool holds_bytes(const void *p, std::size_t need) const {
        return (need <= bytes && reinterpret_cast<std::uintptr_t>(p) - lo <= bytes - need) ||
               plat::detail::in_a_window(p, need);
    }
    static constexpr std::size_t kSmallBlock = 1600;  // the largest node
};
inline Span span_of(const void *p) {
    const plat::detail::AddressSpan s = plat::detail::window_span(p);
    return {s.lo, s.bytes, (s.bytes - Span::kSmallBlock) >> 3};
}
inline bool entry_in(const Span &sp, const rt_node_t *e) { return sp.holds(e, sizeof(rt_node_t)); }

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
    Words out{};
    const std::uint32_t bytes = (bits + 7) / 8;
    const auto *b = static_cast<const std::uint8_t *>(key);
    for (std::uint32_t i = 0; i < bytes; ++i) {
        out.w[i / 8] |= std::uint64_t{b[i]} << (56 - 8 * (i % 8));
    }
    for (int i = 0; i < kWords; ++i) {
        out.w[i] = mask_word(out.w[i], bits, i);
    }
    return out;
}

Words masked(const Words &k, std::uint32_t bits) {
    Words out;
    for (int i = 0; i < kWords; ++i) {
        out.w[i] = mask_word(k.w[i], bits, i);
    }
    return out;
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

// The 6 key bits below depth d.
inline unsigned group(const Words &k, int d) {
    const int p = d * kStride;
    const int i = p >> 6;
    const int o = p & 63;
    std::uint64_t v = k.w[i] << o;
    if (o > 64 - kStride && i + 1 < kWords) {
        v |= k.w[i + 1] >> (64 - o);
    }
    return static_cast<unsigned>(v >> (64 - kStride));
}

// A key of at most 64 bits (IPv4 and shorter): what longest match reads of it fits one word, so
// the lookup takes it apart without the loops over words.
struct Word {
    std::uint64_t w[1];
};

inline Word load_word(const void *key, std::uint32_t bits) {
    const auto *b = static_cast<const std::uint8_t *>(key);
    std::uint64_t v = 0;
    if (bits == 32) {
        std::uint32_t x;
        std::memcpy(&x, b, 4);
        v = std::uint64_t{__builtin_bswap32(x)} << 32;
    } else {
        for (std::uint32_t i = 0; i < (bits + 7) / 8; ++i) {
            v |= std::uint64_t{b[i]} << (56 - 8 * i);
        }
    }
    return {{bits == 0 ? 0 : v & (~std::uint64_t{0} << (64 - bits))}};
}

inline unsigned group(const Word &k, int d) {
    const int p = d * kStride;
    return p >= 64 ? 0u : static_cast<unsigned>((k.w[0] << p) >> (64 - kStride));
}

// k with the 6 bits below depth d set to g.
Words with_group(Words k, int d, unsigned g) {
    for (int b = 0; b < kStride; ++b) {
        const int p = d * kStride + b;
        const std::uint64_t m = std::uint64_t{1} << (63 - (p & 63));
        k.w[p >> 6] = ((g >> (kStride - 1 - b)) & 1) != 0 ? k.w[p >> 6] | m : k.w[p >> 6] & ~m;
    }
    return k;
}

inline int pc(std::uint64_t x) { return __builtin_popcountll(x); }
// Words of a node's prefix (its first 6d key bits) kept after the header; clamped so that a
// damaged depth never moves the arrays out of reach of the size check.
inline int prefix_words(int d) { return (kStride * (d < 0 ? 0 : d > kMaxDepth ? kMaxDepth : d) + 63) / 64; }
inline const std::uint64_t *prefix_of(const rt_inode *n) {
    return reinterpret_cast<const std::uint64_t *>(n + 1);
}
inline rt_inode **kids(const rt_inode *n) {
    return reinterpret_cast<rt_inode **>(const_cast<std::uint64_t *>(prefix_of(n)) + prefix_words(n->depth));
}
inline rt_node_t **ents(const rt_inode *n) { return reinterpret_cast<rt_node_t **>(kids(n) + pc(n->ext)); }
inline int n_entries(const rt_inode *n) { return pc(n->in[0]) + pc(n->in[1]); }
// A direct node (ext all ones) has a pointer for each of the 64 children, null for none: a child
// comes and goes there with one store, without a copy of the node.
constexpr std::uint64_t kDirect = ~std::uint64_t{0};
constexpr int kDirectFrom = 32;  // children from which a copy is made direct
inline bool is_direct(const rt_inode *n) { return n->ext == kDirect; }
inline bool has_child(const rt_inode *n, unsigned g) {
    return ((n->ext >> g) & 1) != 0 && (!is_direct(n) || ld(&kids(n)[g]) != nullptr);
}
inline int child_index(const rt_inode *n, unsigned g) { return pc(n->ext & ((std::uint64_t{1} << g) - 1)); }
inline int child_count(const rt_inode *n) {
    if (!is_direct(n)) {
        return pc(n->ext);
    }
    int c = 0;
    for (int g = 0; g < 64; ++g) {
        c += ld(&kids(n)[g]) != nullptr;
    }
    return c;
}
// A child of n other than `not_this` (the first one met), or null.
inline rt_inode *other_child(const rt_inode *n, const rt_inode *not_this) {
    const int slots = pc(n->ext);
    for (int i = 0; i < slots; ++i) {
        rt_inode *c = ld(&kids(n)[i]);
        if (c != nullptr && c != not_this) {
            return c;
        }
    }
    return nullptr;
}
constexpr unsigned pos_of(unsigned rl, unsigned v) { return (1u << rl) - 1 + v; }
inline bool has_pos(const rt_inode *n, unsigned pos) { return ((n->in[pos >> 6] >> (pos & 63)) & 1) != 0; }
inline int pos_index(const rt_inode *n, unsigned pos) {
    return pos < 64 ? pc(n->in[0] & ((std::uint64_t{1} << pos) - 1))
                    : pc(n->in[0]) + pc(n->in[1] & ((std::uint64_t{1} << (pos - 64)) - 1));
}
inline std::size_t block_bytes(int depth, int children, int entries) {
    return (sizeof(rt_inode) + 8 * static_cast<std::size_t>(prefix_words(depth) + children + entries) + 15) &
           ~std::size_t{15};
}
inline std::size_t block_bytes(const rt_inode *n) { return block_bytes(n->depth, pc(n->ext), n_entries(n)); }
inline rt_inode *child_of(const rt_inode *n, unsigned g) { return acq(&kids(n)[child_index(n, g)]); }
inline rt_node_t *entry_at(const rt_inode *n, unsigned pos) { return ld(&ents(n)[pos_index(n, pos)]); }

// Where an entry of `bits` bits sits: the node depth and the position in it.
inline int depth_of(std::uint32_t bits) { return bits == 0 ? 0 : static_cast<int>(bits - 1) / kStride; }
inline unsigned position(const Words &k, std::uint32_t bits) {
    const int d = depth_of(bits);
    const unsigned rl = bits - static_cast<unsigned>(d * kStride);
    return pos_of(rl, group(k, d) >> (kStride - rl));
}

// A node a walk may enter below a node of depth `above` (-1 for the top): aligned and inside the
// tree's span, deeper than its parent (so every walk ends within kLevels nodes, even on a cycle),
// and its arrays inside its block and the span (so an index found by popcount never reads past
// it, whatever a damaged node says).
inline bool node_ok(const Span &sp, const rt_inode *n, int above) {
    if (!sp.holds(n, sizeof(rt_inode))) {
        return false;
    }
    const std::size_t need = block_bytes(n);
    return n->depth > above && n->depth <= kMaxDepth && need <= n->bytes && sp.holds(n, need);
}

// The number of leading bits, at most `limit`, in which key k and node n's prefix agree.
inline std::uint32_t agree(const rt_inode *n, const Words &k, std::uint32_t limit) {
    const std::uint64_t *p = prefix_of(n);
    const int words = prefix_words(n->depth);
    for (int i = 0; i < words; ++i) {
        const std::uint64_t x = k.w[i] ^ p[i];
        if (x != 0) {
            const std::uint32_t c = 64 * i + static_cast<std::uint32_t>(__builtin_clzll(x));
            return c < limit ? c : limit;
        }
    }
    return limit;
}
inline std::uint32_t agree(const rt_inode *n, const Word &k, std::uint32_t limit) {
    const std::uint64_t x = prefix_words(n->depth) == 0 ? 0 : k.w[0] ^ prefix_of(n)[0];
    const std::uint32_t c = x == 0 ? 64 : static_cast<std::uint32_t>(__builtin_clzll(x));
    return c < limit ? c : limit;
}
// True when key k extends node n's prefix (always for the top).
template <class Key>
inline bool on_path(const rt_inode *n, const Key &k) {
    const std::uint32_t bits = static_cast<std::uint32_t>(kStride * n->depth);
    return agree(n, k, bits) == bits;
}
inline bool key_bit(const Words &k, std::uint32_t i) { return ((k.w[i / 64] >> (63 - i % 64)) & 1) != 0; }

bool root_ok(const rt_root_t *root) { return root != nullptr && root->magic == kRootMagic; }
// A root a writer may work on: its settings, when it has any, inside its span.
bool writer_root_ok(const rt_root_t *root, const Span &sp) {
    return root_ok(root) && (root->aux == nullptr || sp.holds(root->aux, sizeof(rt_aux_t)));
}

// ---- counters and the operation in progress ----

void set_pending(rt_root_t *root, int which, void *block) {
    if (root->aux != nullptr) {
        st(&root->aux->pending[which], block);
        __atomic_thread_fence(__ATOMIC_RELEASE);  // recorded before what follows
    }
}
void *pending(const rt_root_t *root, int which) {
    return root->aux != nullptr ? root->aux->pending[which] : nullptr;
}
void count_bytes(rt_root_t *root, std::int64_t delta) {
    if (root->aux != nullptr) {
        root->aux->node_bytes += static_cast<std::uint64_t>(delta);
    }
}

bool repair(rt_root_t *root, const Span &sp);

// Starts a writer operation: repairs what a dead writer left, then marks the tree busy. False
// when the tree is damaged beyond repair.
bool begin_op(rt_root_t *root, const Span &sp, std::uint32_t op) {
    if (!writer_root_ok(root, sp)) {
        return false;
    }
    if (ld(&root->op) != 0 && !repair(root, sp)) {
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

rt_inode *alloc_node(rt_root_t *root, int depth, const Words &prefix, std::uint64_t ext, std::uint64_t in0,
                     std::uint64_t in1) {
    if (root->aux == nullptr || root->aux->alloc == nullptr) {
        return nullptr;
    }
    const std::size_t bytes = block_bytes(depth, pc(ext), pc(in0) + pc(in1));
    auto *n = static_cast<rt_inode *>(root->aux->alloc(bytes));
    if (n == nullptr) {
        return nullptr;
    }
    std::memset(n, 0, bytes);
    n->ext = ext;
    n->in[0] = in0;
    n->in[1] = in1;
    n->depth = static_cast<std::uint16_t>(depth);
    n->bytes = static_cast<std::uint16_t>(bytes);
    n->magic = kInodeMagic;
    const Words mine = masked(prefix, static_cast<std::uint32_t>(kStride * depth));
    std::memcpy(const_cast<std::uint64_t *>(prefix_of(n)), mine.w,
                8 * static_cast<std::size_t>(prefix_words(depth)));
    ++root->inodes;
    count_bytes(root, static_cast<std::int64_t>(bytes));
    return n;
}

// Frees a node no longer reachable: the cleared magic tells a repair that it is gone.
void free_node(rt_root_t *root, rt_inode *n) {
    const std::uint16_t bytes = n->bytes;
    st(&n->magic, std::uint32_t{0});
    __atomic_thread_fence(__ATOMIC_RELEASE);
    if (pending(root, kUnlinked) == n) {
        set_pending(root, kUnlinked, nullptr);
    }
    if (pending(root, kFresh) == n) {
        set_pending(root, kFresh, nullptr);
    }
    --root->inodes;
    count_bytes(root, -static_cast<std::int64_t>(bytes));
    if (root->aux != nullptr && root->aux->free != nullptr) {
        root->aux->free(n);
    }
}

// One change to a node: an entry position set or cleared, children added (up to two, by their
// 6 bits) or one removed.
struct Change {
    int set_pos = -1;
    rt_node_t *entry = nullptr;
    int clear_pos = -1;
    int add_child[2] = {-1, -1};
    rt_inode *child[2] = {nullptr, nullptr};
    int drop_child = -1;
};

// A copy of n, or a new node of depth d and the prefix of k, with one change, not yet reachable.
rt_inode *copy_node(rt_root_t *root, const rt_inode *n, int d, const Change &c, const Words &k = Words{}) {
    std::uint64_t ext = n != nullptr ? n->ext : 0;
    std::uint64_t in[2] = {n != nullptr ? n->in[0] : 0, n != nullptr ? n->in[1] : 0};
    for (const int g : c.add_child) {
        if (g >= 0) {
            ext |= std::uint64_t{1} << g;
        }
    }
    if (c.drop_child >= 0) {
        ext &= ~(std::uint64_t{1} << c.drop_child);
    }
    if (c.set_pos >= 0) {
        in[c.set_pos >> 6] |= std::uint64_t{1} << (c.set_pos & 63);
    }
    if (c.clear_pos >= 0) {
        in[c.clear_pos >> 6] &= ~(std::uint64_t{1} << (c.clear_pos & 63));
    }
    // A node with many children becomes direct (and stays so until it goes).
    const std::uint64_t shape = pc(ext) >= kDirectFrom && d < kMaxDepth ? kDirect : ext;
    Words prefix = k;
    if (n != nullptr) {
        std::memcpy(prefix.w, prefix_of(n), 8 * static_cast<std::size_t>(prefix_words(d)));
    }
    rt_inode *m = alloc_node(root, d, prefix, shape, in[0], in[1]);
    if (m == nullptr) {
        return nullptr;
    }
    rt_inode **dk = kids(m);
    for (std::uint64_t b = shape; b != 0; b &= b - 1) {
        const unsigned g = static_cast<unsigned>(__builtin_ctzll(b));
        rt_inode *kid = nullptr;
        if (static_cast<int>(g) == c.add_child[0] || static_cast<int>(g) == c.add_child[1]) {
            kid = static_cast<int>(g) == c.add_child[0] ? c.child[0] : c.child[1];
        } else if (((ext >> g) & 1) != 0) {
            kid = kids(n)[child_index(n, g)];
        }
        *dk++ = kid;
    }
    rt_node_t **de = ents(m);
    for (unsigned w = 0; w < 2; ++w) {
        for (std::uint64_t b = in[w]; b != 0; b &= b - 1) {
            const unsigned pos = 64 * w + static_cast<unsigned>(__builtin_ctzll(b));
            *de++ = static_cast<int>(pos) == c.set_pos ? c.entry : ents(n)[pos_index(n, pos)];
        }
    }
    return m;
}

// The nodes on a key's path from the top down to depth `want` at most, with the link that names
// each; and where the path leaves the nodes k extends, the child met there (`off`, null when the
// last node has no child for k's next bits) and its link. False when the walk meets damage: a
// node whose depth, size or prefix does not fit where it is linked.
struct Path {
    rt_inode *node[kLevels];
    rt_inode **link[kLevels];
    int count = 0;  // nodes found
    rt_inode *off = nullptr;
    rt_inode **off_link = nullptr;
};

bool sound_at(const Span &sp, const rt_inode *n, int above) {
    return node_ok(sp, n, above) && n->magic == kInodeMagic && n->bytes == block_bytes(n) &&
           (above >= 0 || n->depth == 0);
}

bool walk(rt_root_t *root, const Span &sp, const Words &k, int want, Path *p) {
    rt_inode **link = &root->top;
    p->count = 0;
    p->off = nullptr;
    p->off_link = nullptr;
    int above = -1;
    while (rt_inode *n = *link) {
        // A child agrees with its parent's prefix and the bits that lead to it.
        const std::uint32_t parent_bits = static_cast<std::uint32_t>(kStride * (above + 1));
        if (!sound_at(sp, n, above) || agree(n, k, parent_bits) != parent_bits) {
            return false;
        }
        if (n->depth > want || !on_path(n, k)) {
            p->off = n;
            p->off_link = link;
            return true;
        }
        p->node[p->count] = n;
        p->link[p->count] = link;
        ++p->count;
        const unsigned g = group(k, n->depth);
        if (n->depth == want || !has_child(n, g)) {
            return true;
        }
        above = n->depth;
        link = &kids(n)[child_index(n, g)];
    }
    return true;
}

// ---- readers ----

// Positions of lengths 1..5 below a node that are prefixes of the next 6 key bits g (all in
// in[0]; a position of length 6 is 63 + g): the longest is the highest bit set of their mask.
struct PrefixMasks {
    std::uint64_t m[64];
};
constexpr PrefixMasks make_prefix_masks() {
    PrefixMasks p{};
    for (unsigned g = 0; g < 64; ++g) {
        for (unsigned rl = 1; rl < static_cast<unsigned>(kStride); ++rl) {
            p.m[g] |= std::uint64_t{1} << pos_of(rl, g >> (kStride - rl));
        }
    }
    return p;
}
constexpr PrefixMasks kPrefixMasks = make_prefix_masks();

// The longest entry position below node n (depth d) that the key's next bits match, at most `rl`
// of them (1..6; 0 also at the top); -1 when none.
inline int longest_in(const rt_inode *n, int d, unsigned g, int rl) {
    if (rl >= kStride) {
        if (has_pos(n, 63 + g)) {
            return static_cast<int>(63 + g);
        }
        rl = kStride - 1;
    }
    std::uint64_t m = n->in[0] & kPrefixMasks.m[g] & ((std::uint64_t{2} << pos_of(rl, (1u << rl) - 1)) - 1);
    if (d == 0) {
        m |= n->in[0] & 1;  // length 0
    }
    return m != 0 ? 63 - __builtin_clzll(m) : -1;
}

// Longest match from node n, deeper than `above`: the entry of the longest prefix of the key
// found on the way, or `fallback` when none. A node whose prefix the key leaves ends the way.
template <class Key>
rt_node_t *descend(const Span &sp, const rt_inode *n, int above, const Key &k, std::uint32_t bits,
                   rt_node_t *fallback) {
    const rt_inode *best = nullptr;
    int best_pos = 0;
    while (n != nullptr && node_ok(sp, n, above)) {
        const int d = n->depth;
        const int rl = static_cast<int>(bits) - d * kStride;
        if (rl < 0 || (rl == 0 && d > 0) || !on_path(n, k)) {
            break;
        }
        const unsigned g = group(k, d);
        if (const int pos = longest_in(n, d, g, rl); pos >= 0) {
            best = n;
            best_pos = pos;
        }
        if (rl <= kStride || !has_child(n, g)) {
            break;
        }
        above = d;
        n = child_of(n, g);
    }
    if (best == nullptr) {
        return fallback;
    }
    rt_node_t *e = entry_at(best, static_cast<unsigned>(best_pos));
    return e != nullptr && entry_in(sp, e) ? e : fallback;
}

// Exact match from node n, deeper than `above`.
rt_node_t *find_exact(const Span &sp, const rt_inode *n, int above, const Words &k, std::uint32_t bits) {
    const int want = depth_of(bits);
    while (n != nullptr && node_ok(sp, n, above)) {
        const int d = n->depth;
        if (d > want || !on_path(n, k)) {
            return nullptr;
        }
        if (d == want) {
            const unsigned pos = position(k, bits);
            rt_node_t *e = has_pos(n, pos) ? entry_at(n, pos) : nullptr;
            return e != nullptr && entry_in(sp, e) ? e : nullptr;
        }
        const unsigned g = group(k, d);
        if (!has_child(n, g)) {
            return nullptr;
        }
        above = d;
        n = child_of(n, g);
    }
    return nullptr;
}

// Pre-order of one node's contents: each entry position, followed by what extends it (longer
// positions, and for a 6-bit position the child of those bits).
struct Order {
    std::uint8_t kind[191];  // 0: entry position, 1: child
    std::uint8_t what[191];  // the position or the child's bits
    std::uint8_t of_pos[127];
    std::uint8_t of_child[64];
};

void order_visit(Order &o, int &i, unsigned rl, unsigned v) {
    const unsigned pos = pos_of(rl, v);
    o.kind[i] = 0;
    o.what[i] = static_cast<std::uint8_t>(pos);
    o.of_pos[pos] = static_cast<std::uint8_t>(i++);
    if (rl == kStride) {
        o.kind[i] = 1;
        o.what[i] = static_cast<std::uint8_t>(v);
        o.of_child[v] = static_cast<std::uint8_t>(i++);
        return;
    }
    order_visit(o, i, rl + 1, 2 * v);
    order_visit(o, i, rl + 1, 2 * v + 1);
}

const Order &order() {
    static const Order o = [] {
        Order x{};
        int i = 0;
        order_visit(x, i, 0, 0);
        return x;
    }();
    return o;
}

// The first item of n's pre-order after item i (-1: from the start), or -1.
int first_after(const rt_inode *n, int i) {
    const Order &o = order();
    for (int j = i + 1; j < 191; ++j) {
        if (o.kind[j] == 0 ? has_pos(n, o.what[j]) : has_child(n, o.what[j])) {
            return j;
        }
    }
    return -1;
}

// An item of a node: where a walk stands or goes on.
struct Item {
    const rt_inode *n;
    int i;
};

// The first entry in pre-order from item i of node n (a node a walk entered) on. A child that
// went between the two reads of its slot (a direct node's child taken out by a writer) is passed
// over, and the walk goes on with what follows it, in that node or, when nothing does, in the
// nodes above: a removal nearby never ends a walk early. Null when nothing follows in n's subtree
// (or on damage); bounded on a damaged tree.
rt_node_t *first_entry(const Span &sp, const rt_inode *n, int i) {
    const Order &o = order();
    Item up[kLevels];
    int depth = 0;
    for (int steps = 0; n != nullptr && steps < kLevels * 192; ++steps) {
        if (i < 0) {
            if (depth == 0) {
                return nullptr;
            }
            --depth;
            n = up[depth].n;
            i = first_after(n, up[depth].i);
            continue;
        }
        if (o.kind[i] == 0) {
            rt_node_t *e = entry_at(n, o.what[i]);
            return e != nullptr && entry_in(sp, e) ? e : nullptr;
        }
        const rt_inode *c = child_of(n, o.what[i]);
        if (c == nullptr) {
            i = first_after(n, i);  // taken out since first_after saw it
            continue;
        }
        if (depth == kLevels || !node_ok(sp, c, n->depth)) {
            return nullptr;
        }
        up[depth++] = {n, i};
        n = c;
        i = first_after(n, -1);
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

// The table of an accel word, or none when the word names no table a writer could have made (index
// bits other than 12 or 18, slots outside the tree's span).
Table table_of(const Span &sp, std::uint64_t word) {
    const Table a{reinterpret_cast<std::uint64_t *>(word & ((std::uint64_t{1} << kTableBitsShift) - 1)),
                  static_cast<std::uint32_t>(word >> kTableBitsShift)};
    const std::size_t need = std::size_t{8} << (a.bits == kAccelLarge ? kAccelLarge : kAccelSmall);
    if ((a.bits != kAccelSmall && a.bits != kAccelLarge) || !sp.holds(a.slot, need)) {
        return {};
    }
    return a;
}

// The table a reader uses (acquire: its slots were written before it was published).
Table table(const rt_root_t *root, const Span &sp) { return table_of(sp, acq(&root->accel)); }

std::size_t slot_of(const Table &a, std::uint64_t first_word) {
    return static_cast<std::size_t>(first_word >> (64 - a.bits));
}

// The entry half of a slot that an operation in progress holds: readers of that slot go from the
// top, which answers right before and after the operation's one store. No reference has it.
constexpr std::uint32_t kRefFromTop = 0x80000000u;

// A reference to p from the table: 32 bits, in 8-byte units; false when p cannot be named.
bool encode(const Table &a, const void *p, std::uint32_t *out) {
    if (p == nullptr) {
        *out = 0;
        return true;
    }
    const std::intptr_t d = reinterpret_cast<std::intptr_t>(p) - reinterpret_cast<std::intptr_t>(a.slot);
    if (d % 8 != 0 || d == 0 || d / 8 <= INT32_MIN || d / 8 > INT32_MAX) {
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

// Readers go without the table; a damaged accel word names no block to free.
void drop_accel(rt_root_t *root, const Span &sp) {
    const Table a = table_of(sp, root->accel);
    publish(&root->accel, std::uint64_t{0});
    free_table(root, a);
}

// A walk budget: nodes and entries of a sound tree, with room for counters that drifted.
std::uint64_t walk_budget(const rt_root_t *root) {
    return 2 * (root->entries + root->inodes) + (std::uint64_t{1} << 16);
}

// The node a slot of a table of `bits` index bits names for key k: the first node of depth
// bits / 6 or more on k's path, null when the path leaves the tree's nodes before. False on damage.
bool slot_node(const rt_root_t *root, const Span &sp, std::uint32_t bits, const Words &k, const rt_inode **node) {
    const int t = static_cast<int>(bits) / kStride;
    const rt_inode *n = root->top;
    int above = -1;
    while (n != nullptr) {
        if (!node_ok(sp, n, above) || n->magic != kInodeMagic) {
            return false;
        }
        const std::uint32_t mine = static_cast<std::uint32_t>(kStride * n->depth);
        const std::uint32_t limit = mine < bits ? mine : bits;
        if (agree(n, k, limit) != limit) {
            n = nullptr;  // the path leaves n's prefix
            break;
        }
        if (n->depth >= t) {
            break;
        }
        const unsigned g = group(k, n->depth);
        above = n->depth;
        n = has_child(n, g) ? kids(n)[child_index(n, g)] : nullptr;
    }
    *node = n;
    return true;
}

// The first key of slot s of a table of `bits` index bits.
Words slot_key(std::uint32_t bits, std::size_t s) {
    Words k{};
    k.w[0] = static_cast<std::uint64_t>(s) << (64 - bits);
    return k;
}

// Slot s from the tree: its node and its longest entry of at most `bits` bits. False on damage.
bool slot_from_tree(const rt_root_t *root, const Span &sp, std::uint32_t bits, std::size_t s,
                    const rt_inode **node, const rt_node_t **entry) {
    const Words k = slot_key(bits, s);
    *entry = descend(sp, root->top, -1, k, bits, nullptr);
    return slot_node(root, sp, bits, k, node);
}

// Slot s's entry half, with one store; its node half stays.
void set_entry_half(const Table &a, std::size_t s, std::uint32_t ref) {
    publish(&a.slot[s], (ld(&a.slot[s]) & std::uint64_t{0xffffffff}) | std::uint64_t{ref} << 32);
}

// Slot s of table a from the tree, with one store; false (nothing stored) on damage or a reference
// that cannot be had.
bool write_slot(const rt_root_t *root, const Span &sp, const Table &a, std::size_t s) {
    const rt_inode *n = nullptr;
    const rt_node_t *e = nullptr;
    std::uint32_t nref = 0;
    std::uint32_t eref = 0;
    if (!slot_from_tree(root, sp, a.bits, s, &n, &e) || !encode(a, n, &nref) || !encode(a, e, &eref)) {
        return false;
    }
    publish(&a.slot[s], nref | std::uint64_t{eref} << 32);
    return true;
}

// The slots whose answers a change of the entry k/bits may move: the slot of k (its node), and for
// a prefix of at most S bits every slot it covers (their entries). A node of depth S/6 or more
// lies under one slot, and shorter nodes are not named by slots.
struct SlotRange {
    std::size_t first = 0;
    std::size_t count = 0;
};
SlotRange slots_of(const Table &a, const Words &k, std::uint32_t bits) {
    if (!a) {
        return {};
    }
    if (bits > a.bits) {
        return {slot_of(a, k.w[0]), 1};
    }
    return {slot_of(a, mask_word(k.w[0], bits, 0)), std::size_t{1} << (a.bits - bits)};
}

// Before the one store of a change: its slots send readers to the top (each with one store), so
// that whenever the writer stops, a slot answers as the tree does.
void hold_slots(rt_root_t *root, const Span &sp, const Words &k, std::uint32_t bits) {
    const Table a = table_of(sp, root->accel);
    const SlotRange r = slots_of(a, k, bits);
    for (std::size_t s = r.first; s < r.first + r.count; ++s) {
        set_entry_half(a, s, kRefFromTop);
    }
}

// After the store: the held slots from the tree as it now stands (the table goes on damage). A
// prefix of at most S bits changes no node of depth S/6 or more: only the entries of its slots
// are found again.
void settle_slots(rt_root_t *root, const Span &sp, const Words &k, std::uint32_t bits) {
    const Table a = table_of(sp, root->accel);
    const SlotRange r = slots_of(a, k, bits);
    if (r.count == 0) {
        return;
    }
    bool ok = true;
    if (bits > a.bits) {
        ok = write_slot(root, sp, a, r.first);  // the one slot of a longer key
    } else {
        for (std::size_t s = r.first; ok && s < r.first + r.count; ++s) {
            std::uint32_t eref = 0;
            ok = encode(a, descend(sp, root->top, -1, slot_key(a.bits, s), a.bits, nullptr), &eref);
            if (ok) {
                set_entry_half(a, s, eref);
            }
        }
    }
    if (!ok) {
        drop_accel(root, sp);
    }
}

// Builds a table of 1 << bits slots from the tree; none when no memory, a reference fails or the
// tree is damaged.
Table build_accel(rt_root_t *root, const Span &sp, std::uint32_t bits) {
    if (root->aux == nullptr || root->aux->alloc == nullptr) {
        return {};
    }
    const std::size_t count = std::size_t{1} << bits;
    const Table a{static_cast<std::uint64_t *>(root->aux->alloc(8 * count)), bits};
    if (!a) {
        return {};
    }
    set_pending(root, kFresh, a.slot);
    bool ok = (reinterpret_cast<std::uintptr_t>(a.slot) >> kTableBitsShift) == 0 && sp.holds(a.slot, 8 * count);
    for (std::size_t s = 0; s < count && ok; ++s) {
        ok = write_slot(root, sp, a, s);
    }
    if (!ok) {
        set_pending(root, kFresh, nullptr);
        free_table(root, a);
        return {};
    }
    return a;
}

// Publishes a table of `bits` built from the tree in place of the old one.
void replace_accel(rt_root_t *root, const Span &sp, std::uint32_t bits) {
    const Table old = table_of(sp, root->accel);
    const Table a = build_accel(root, sp, bits);
    if (!a) {
        if (root->accel != 0) {
            drop_accel(root, sp);
        }
        return;
    }
    publish(&root->accel, reinterpret_cast<std::uint64_t>(a.slot) | std::uint64_t{a.bits} << kTableBitsShift);
    set_pending(root, kFresh, nullptr);
    free_table(root, old);
}

// After an insert: the table grows with the entry count (each size tried once).
void grow_accel(rt_root_t *root, const Span &sp) {
    const std::uint32_t want = root->entries >= kAccelLargeFrom   ? kAccelLarge
                               : root->entries >= kAccelSmallFrom ? kAccelSmall
                                                                  : 0;
    const Table old = table_of(sp, root->accel);
    if (want == 0 || (old && old.bits >= want) || root->accel_tried >= want) {
        return;
    }
    root->accel_tried = want;
    replace_accel(root, sp, want);
}

// ---- repair ----

struct Repair {
    rt_root_t *root;
    Span sp;
    std::uint64_t budget;
    std::uint64_t entries = 0;
    std::uint64_t inodes = 0;
    std::uint64_t bytes = 0;
    std::unordered_set<const void *> reached;
};

void fix_entry(rt_root_t *root, rt_node_t *e) {
    if (e->handle != e) {
        st(&e->handle, e);
    }
    if (e->magic != kEntryMagic) {
        st(&e->magic, kEntryMagic);
    }
    if (e->root != root) {
        st(&e->root, root);
    }
}

// A node's prefix as a key.
Words stored_prefix(const rt_inode *n) {
    Words k{};
    std::memcpy(k.w, prefix_of(n), 8 * static_cast<std::size_t>(prefix_words(n->depth)));
    return k;
}

// Why node n, linked below a node of depth `above` by the key bits `lead` (the parent's prefix
// and the child's 6 bits; nothing for the top), breaks the structure, or null.
const char *node_fault(const Span &sp, const rt_inode *n, int above, const Words &lead) {
    if (!sp.holds(n, sizeof(rt_inode))) {
        return "node address";
    }
    if (n->magic != kInodeMagic) {
        return "node magic";
    }
    if (!node_ok(sp, n, above) || (above < 0 && n->depth != 0)) {
        return "node depth";
    }
    if (n->bytes != block_bytes(n)) {
        return "node size";
    }
    const std::uint32_t lead_bits = static_cast<std::uint32_t>(kStride * (above + 1));
    // The prefix extends the parent's and the child's bits, and has no bits past its own.
    const Words own = stored_prefix(n);
    const Words clean = masked(own, static_cast<std::uint32_t>(kStride * n->depth));
    if (agree(n, lead, lead_bits) != lead_bits ||
        common_bits(own, clean, RT_MAX_KEY_BITS) != RT_MAX_KEY_BITS) {
        return "node prefix";
    }
    if (n->depth > 0 && (n->in[0] & 1) != 0) {
        return "length-0 entry below the top";
    }
    if (n->depth == kMaxDepth && n->ext != 0) {
        return "children past the longest key";
    }
    if (n->in[0] == 0 && n->in[1] == 0 && child_count(n) == 0) {
        return "empty node";
    }
    if (above >= 0 && n->in[0] == 0 && n->in[1] == 0 && child_count(n) < 2) {
        return "node that only passes one child on";
    }
    return nullptr;
}

// The entry at position pos of a node of depth d whose prefix is `prefix` belongs there.
// (The entry and its key bytes lie inside the span.)
bool entry_fits(const Span &sp, const rt_node_t *e, int d, unsigned pos, const Words &prefix) {
    unsigned rl = 0;
    while (pos + 1 >= (2u << rl)) {
        ++rl;
    }
    const unsigned v = pos + 1 - (1u << rl);
    const std::uint32_t bits = static_cast<std::uint32_t>(d * kStride) + rl;
    if (e == nullptr || !entry_in(sp, e) || ld(&e->key_bits) != bits || !sp.holds_bytes(e->key, (bits + 7) / 8)) {
        return false;
    }
    const Words want = masked(with_group(prefix, d, v << (kStride - rl)), bits);
    return common_bits(load(e->key, bits), want, bits) == bits;
}

bool repair_node(Repair &rp, rt_inode *n, int above, const Words &lead) {
    if (rp.budget-- == 0 || node_fault(rp.sp, n, above, lead) != nullptr || !rp.reached.insert(n).second) {
        return false;
    }
    ++rp.inodes;
    rp.bytes += n->bytes;
    const int d = n->depth;
    const Words prefix = stored_prefix(n);
    rt_node_t **es = ents(n);
    for (unsigned w = 0; w < 2; ++w) {
        for (std::uint64_t b = n->in[w]; b != 0; b &= b - 1) {
            const unsigned pos = 64 * w + static_cast<unsigned>(__builtin_ctzll(b));
            rt_node_t *e = es[pos_index(n, pos)];
            if (!entry_fits(rp.sp, e, d, pos, prefix)) {
                return false;
            }
            fix_entry(rp.root, e);
            ++rp.entries;
        }
    }
    for (std::uint64_t b = n->ext; b != 0; b &= b - 1) {
        const unsigned g = static_cast<unsigned>(__builtin_ctzll(b));
        rt_inode *c = kids(n)[child_index(n, g)];
        if (c == nullptr && is_direct(n)) {
            continue;
        }
        if (c == nullptr || !repair_node(rp, c, d, with_group(prefix, d, g))) {
            return false;
        }
    }
    return true;
}

// Frees what node n (out of the tree, deeper than `above`) holds that the tree does not reach.
void free_unreached(rt_root_t *root, const Span &sp, rt_inode *n, int above,
                    const std::unordered_set<const void *> &reached) {
    if (n == nullptr || reached.count(n) != 0 || !node_ok(sp, n, above) || n->magic != kInodeMagic ||
        n->bytes != block_bytes(n)) {
        return;
    }
    const int kc = pc(n->ext);
    for (int i = 0; i < kc; ++i) {
        free_unreached(root, sp, kids(n)[i], n->depth, reached);
    }
    free_node(root, n);
}

void drop_entry(rt_root_t *root, rt_node_t *e) {
    st(&e->magic, std::uint32_t{0});
    st(&e->handle, static_cast<rt_node_t *>(nullptr));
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
void destroy_detached(rt_root_t *root, const Span &span, rt_inode *top) {
    if (top == nullptr) {
        return;
    }
    rt_inode *path[kLevels + 1];
    int sp = 0;
    path[sp++] = top;
    for (std::uint64_t budget = walk_budget(root); sp > 0 && budget > 0; --budget) {
        rt_inode *n = path[sp - 1];
        if (!node_ok(span, n, sp > 1 ? path[sp - 2]->depth : -1) || n->magic != kInodeMagic) {
            return;  // damaged (or freed): leave it
        }
        const int kc = pc(n->ext);
        int i = 0;
        while (i < kc && ld(&kids(n)[i]) == nullptr) {
            ++i;
        }
        if (i < kc) {
            rt_inode *c = kids(n)[i];
            if (sp > kMaxDepth || !node_ok(span, c, n->depth) || c->magic != kInodeMagic) {
                return;  // damaged
            }
            path[sp++] = c;
            continue;
        }
        const int ne = n_entries(n);
        for (int j = 0; j < ne; ++j) {
            if (rt_node_t *e = ents(n)[j]; e != nullptr) {
                publish(&ents(n)[j], static_cast<rt_node_t *>(nullptr));
                if (entry_in(span, e)) {
                    drop_entry(root, e);
                }
            }
        }
        --sp;
        if (sp > 0) {
            rt_inode *p = path[sp - 1];
            const int pk = pc(p->ext);
            for (int j = 0; j < pk; ++j) {
                if (kids(p)[j] == n) {
                    publish(&kids(p)[j], static_cast<rt_inode *>(nullptr));
                }
            }
        } else {
            set_pending(root, kUnlinked, nullptr);
        }
        free_node(root, n);
    }
}

// See the top comment. The marker stays set while the tree is found damaged.
bool repair(rt_root_t *root, const Span &sp) {
    const std::uint32_t op = root->op;
    Repair rp{root, sp, walk_budget(root)};
    if (root->top != nullptr && !repair_node(rp, root->top, -1, Words{})) {
        return false;
    }
    // The node a dead writer built and never published, and the node it replaced and did not
    // free yet (with what they alone hold), or the detached tree of a clear.
    void *fresh = pending(root, kFresh);
    void *gone = pending(root, kUnlinked);
    set_pending(root, kFresh, nullptr);
    set_pending(root, kUnlinked, nullptr);
    // What they name is checked like a link: a block outside the span is left alone.
    const Table accel = table_of(sp, root->accel);
    if (fresh != nullptr && fresh != accel.slot && rp.reached.count(fresh) == 0 &&
        sp.holds(fresh, sizeof(rt_inode))) {
        auto *f = static_cast<rt_inode *>(fresh);
        if (f->magic == kInodeMagic) {
            free_unreached(root, sp, f, f->depth - 1, rp.reached);
        } else if (root->aux->free != nullptr) {
            root->aux->free(fresh);  // a lookup table under construction
        }
    }
    if (gone != nullptr && rp.reached.count(gone) == 0 && sp.holds(gone, sizeof(rt_inode))) {
        auto *g = static_cast<rt_inode *>(gone);
        if (op == kOpClear) {
            destroy_detached(root, sp, g);
        } else if (g->magic == kInodeMagic) {
            free_unreached(root, sp, g, g->depth - 1, rp.reached);
        }
    }
    root->entries = rp.entries;
    root->inodes = rp.inodes;
    if (root->aux != nullptr) {
        root->aux->node_bytes = rp.bytes;
    }
    // The table is rebuilt (slots an operation held included); a damaged accel word goes.
    if (accel) {
        st(&root->op, kOpRepair);
        replace_accel(root, sp, accel.bits);
    } else if (root->accel != 0) {
        publish(&root->accel, std::uint64_t{0});
    }
    return true;
}

// Longest match through the table when the key is long enough, else from the top.
template <class Key>
rt_node_t *lookup_in(const rt_root_t *root, const Key &k, std::uint32_t bits) {
    const Span sp = span_of(root);
    if (const Table a = table(root, sp); a && bits >= a.bits) {
        const std::uint64_t v = acq(&a.slot[slot_of(a, k.w[0])]);
        const std::uint32_t eref = static_cast<std::uint32_t>(v >> 32);
        if (eref != kRefFromTop) {
            rt_node_t *fallback = decode<rt_node_t>(a, eref);
            if (fallback != nullptr && !entry_in(sp, fallback)) {
                fallback = nullptr;
            }
            if (bits == a.bits) {
                return fallback;
            }
            return descend(sp, decode<const rt_inode>(a, static_cast<std::uint32_t>(v)),
                           static_cast<int>(a.bits) / kStride - 1, k, bits, fallback);
        }
    }
    return descend(sp, acq(&root->top), -1, k, bits, nullptr);
}

void make_entry(rt_root_t *root, rt_node_t *e, std::uint32_t bits) {
    st(&e->handle, e);
    st(&e->root, root);
    st(&e->key_bits, bits);
    st(&e->magic, kEntryMagic);
}

int insert_at(rt_root_t *root, const Span &sp, rt_node_t *node, const Words &k, std::uint32_t bits) {
    const int want = depth_of(bits);
    Path p;
    if (!walk(root, sp, k, want, &p)) {
        return 22;  // damaged tree
    }
    const unsigned pos = position(k, bits);
    rt_inode *last = p.count > 0 ? p.node[p.count - 1] : nullptr;  // the deepest node k extends
    if (last != nullptr && last->depth == want && has_pos(last, pos)) {
        return 17;
    }
    // One link changes. When the path reaches the entry's depth, the node there is replaced by a
    // copy with the entry. Otherwise the entry goes into a new node of its depth (`leaf`), which
    // hangs in a copy of the last node (or in the empty slot of a direct one, or under a new top);
    // and when the path meets a child k parts from, or one deeper than the entry, a new node at
    // the depth where they part (or at the entry's) takes its place and holds it, unchanged.
    Change put;
    put.set_pos = static_cast<int>(pos);
    put.entry = node;
    rt_inode *old = nullptr;  // the node replaced, freed after
    rt_inode **where = nullptr;
    rt_inode *fresh = nullptr;
    rt_inode *leaf = nullptr;
    if (last != nullptr && last->depth == want) {
        fresh = copy_node(root, last, want, put);
        old = last;
        where = p.link[p.count - 1];
    } else {
        int at = want;  // the depth of the node that takes the place of `p.off`
        Words off_prefix{};
        if (p.off != nullptr) {
            off_prefix = stored_prefix(p.off);
            const int parted = static_cast<int>(
                common_bits(k, off_prefix, static_cast<std::uint32_t>(kStride * p.off->depth)) / kStride);
            at = parted < want ? parted : want;
        }
        if (p.off != nullptr ? at < want : (last != nullptr || want > 0)) {
            leaf = copy_node(root, nullptr, want, put, k);
            if (leaf == nullptr) {
                return 12;
            }
            set_pending(root, kFresh, leaf);
        }
        if (p.off != nullptr) {
            Change x = at == want ? put : Change{};
            x.add_child[0] = static_cast<int>(group(off_prefix, at));
            x.child[0] = p.off;
            if (leaf != nullptr) {
                x.add_child[1] = static_cast<int>(group(k, at));
                x.child[1] = leaf;
            }
            fresh = copy_node(root, nullptr, at, x, k);
            where = p.off_link;
        } else if (last == nullptr) {
            Change top = want == 0 ? put : Change{};
            if (leaf != nullptr) {
                top.add_child[0] = static_cast<int>(group(k, 0));
                top.child[0] = leaf;
            }
            fresh = copy_node(root, nullptr, 0, top, k);
            where = &root->top;
        } else {
            const unsigned g = group(k, last->depth);
            if (is_direct(last)) {
                fresh = leaf;  // into the empty slot: no copy
                where = &kids(last)[g];
            } else {
                Change c;
                c.add_child[0] = static_cast<int>(g);
                c.child[0] = leaf;
                fresh = copy_node(root, last, last->depth, c);
                old = last;
                where = p.link[p.count - 1];
            }
        }
    }
    if (fresh == nullptr) {
        if (leaf != nullptr) {
            free_node(root, leaf);
        }
        return 12;
    }
    set_pending(root, kFresh, fresh);  // freed, with what it alone holds, by a repair while unpublished
    make_entry(root, node, bits);
    if (old != nullptr) {
        set_pending(root, kUnlinked, old);
    }
    hold_slots(root, sp, k, bits);
    publish(where, fresh);  // the one store
    ++root->entries;
    settle_slots(root, sp, k, bits);
    if (old != nullptr) {
        free_node(root, old);
    }
    return 0;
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
        aux->node_bytes = 0;
    }
}

int rt_insert(rt_root_t *root, rt_node_t *node, uint32_t bits) {
    if (root == nullptr || node == nullptr || bits > RT_MAX_KEY_BITS) {
        return 22;
    }
    // The entry lies where the tree's readers will look for it.
    const Span sp = span_of(root);
    if (!entry_in(sp, node) || node->key == nullptr || !sp.holds_bytes(node->key, (bits + 7) / 8)) {
        return 22;
    }
    if (!begin_op(root, sp, kOpInsert)) {
        return 22;
    }
    const Words k = load(node->key, bits);
    const int rc = insert_at(root, sp, node, k, bits);
    if (rc == 0) {
        grow_accel(root, sp);
    }
    end_op(root);
    return rc;
}

int rt_delete(rt_node_t *node) {
    if (node == nullptr) {
        return 22;
    }
    // The entry's root and key are read from shared memory: they must lie in the entry's window.
    const Span sp = span_of(node);
    rt_root_t *root = node->root;
    const std::uint32_t bits = node->key_bits;
    if (!sp.holds(root, sizeof(rt_root_t)) || bits > RT_MAX_KEY_BITS || node->key == nullptr ||
        !sp.holds_bytes(node->key, (bits + 7) / 8) || !begin_op(root, sp, kOpDelete)) {
        return 22;
    }
    const Words k = load(node->key, bits);
    const int want = depth_of(bits);
    const unsigned pos = position(k, bits);
    Path p;
    rt_inode *t = walk(root, sp, k, want, &p) && p.count > 0 ? p.node[p.count - 1] : nullptr;
    if (t == nullptr || t->depth != want || !has_pos(t, pos) || ents(t)[pos_index(t, pos)] != node) {
        end_op(root);
        return 22;
    }
    // One link changes. The entry's node is replaced by a copy without it; or, when that would
    // hold nothing but one child, by the child itself; or, when nothing, it goes from its parent,
    // which is replaced in the same way (its copy, its one other child, or nothing for a top
    // left empty). A child that goes from a direct node leaves its slot empty.
    const int i = p.count - 1;
    const int left = n_entries(t) - 1;
    const int children = child_count(t);
    rt_inode **where = p.link[i];
    rt_inode *fresh = nullptr;
    rt_inode *up_gone = nullptr;  // the parent, when it is replaced too
    bool copied = false;
    if (left > 0 || children >= 2 || (i == 0 && children == 1)) {
        Change c;
        c.clear_pos = static_cast<int>(pos);
        fresh = copy_node(root, t, want, c);
        copied = true;
    } else if (children == 1) {
        fresh = other_child(t, nullptr);
    } else if (i > 0) {
        rt_inode *up = p.node[i - 1];
        const unsigned g = group(k, up->depth);
        const bool up_empty = n_entries(up) == 0 && child_count(up) == 1;
        if (n_entries(up) == 0 && child_count(up) == 2 && i - 1 > 0) {
            fresh = other_child(up, t);
            where = p.link[i - 1];
            up_gone = up;
        } else if (up_empty && i - 1 == 0) {
            where = p.link[i - 1];  // the top, left empty
            up_gone = up;
        } else if (is_direct(up)) {
            where = &kids(up)[g];
        } else {
            Change c;
            c.drop_child = static_cast<int>(g);
            fresh = copy_node(root, up, up->depth, c);
            copied = true;
            where = p.link[i - 1];
            up_gone = up;
        }
    }
    if (copied) {
        if (fresh == nullptr) {
            end_op(root);
            return 12;
        }
        set_pending(root, kFresh, fresh);
    }
    set_pending(root, kUnlinked, up_gone != nullptr ? up_gone : t);
    hold_slots(root, sp, k, bits);
    // Marked before it goes (a repair marks it again while the tree still holds it): a walk that
    // stands on it from here on goes on from its key, which with its root and handle stays.
    publish(&node->magic, kEntryGone);
    publish(where, fresh);  // the one store
    --root->entries;
    settle_slots(root, sp, k, bits);
    // What went, deepest first: a repair follows only what has its magic intact.
    free_node(root, t);
    if (up_gone != nullptr) {
        free_node(root, up_gone);
    }
    end_op(root);
    return 0;
}

rt_node_t *rt_lookup(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    return bits <= 64 ? lookup_in(root, load_word(key, bits), bits) : lookup_in(root, load(key, bits), bits);
}

rt_node_t *rt_search(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    const Words k = load(key, bits);
    const Span sp = span_of(root);
    if (const Table a = table(root, sp); a && depth_of(bits) >= static_cast<int>(a.bits) / kStride) {
        const std::uint64_t v = acq(&a.slot[slot_of(a, k.w[0])]);
        if (static_cast<std::uint32_t>(v >> 32) != kRefFromTop) {
            return find_exact(sp, decode<const rt_inode>(a, static_cast<std::uint32_t>(v)),
                              static_cast<int>(a.bits) / kStride - 1, k, bits);
        }
    }
    return find_exact(sp, acq(&root->top), -1, k, bits);
}

namespace {

// Pre-order of keys: a prefix before its extensions, then 0 before 1.
bool preorder_before(const Words &a, std::uint32_t abits, const Words &b, std::uint32_t bbits) {
    const std::uint32_t m = abits < bbits ? abits : bbits;
    for (int i = 0; i < kWords; ++i) {
        const std::uint64_t x = mask_word(a.w[i], m, i);
        const std::uint64_t y = mask_word(b.w[i], m, i);
        if (x != y) {
            return x < y;
        }
    }
    return abits < bbits;
}

rt_node_t *successor_in(const rt_root_t *root, const void *key, uint32_t bits);

}  // namespace

// A caller walks the tree by asking for the successor of the last key it got: on a damaged tree
// an answer that does not follow the key would keep it going round, so only one that does is
// given.
rt_node_t *rt_preorder_key_successor(const rt_root_t *root, const void *key, uint32_t bits) {
    rt_node_t *next = successor_in(root, key, bits);
    if (next == nullptr) {
        return nullptr;
    }
    const std::uint32_t nbits = ld(&next->key_bits);
    const std::uint8_t *nkey = ld(&next->key);
    if (nbits > RT_MAX_KEY_BITS || nkey == nullptr || !span_of(root).holds_bytes(nkey, (nbits + 7) / 8) ||
        !preorder_before(load(key, bits), bits, load(nkey, nbits), nbits)) {
        return nullptr;
    }
    return next;
}

rt_node_t *rt_preorder_firstnode(const rt_root_t *root) {
    static const std::uint8_t kNoKey[1] = {0};
    if (root == nullptr) {
        return nullptr;
    }
    rt_node_t *dflt = rt_search(root, kNoKey, 0);
    return dflt != nullptr ? dflt : rt_preorder_key_successor(root, kNoKey, 0);
}

// The handle is read from memory another process writes: it counts only when it names an entry
// that sits in this tree at the place its own key names, or one that a delete took out of this
// tree (magic kEntryGone: a walk standing on an entry as it goes on to what follows its key), so
// a foreign or forged handle ends the walk instead of sending it back. The key successor never
// answers an entry before the key, so no entry comes twice and a walk ends within the tree's
// entries.
rt_node_t *rt_preorder_successor(const rt_root_t *root, const void *handle) {
    if (root == nullptr || handle == nullptr || (reinterpret_cast<std::uintptr_t>(handle) & 7) != 0) {
        return nullptr;
    }
    const Span sp = span_of(root);
    const auto *e = static_cast<const rt_node_t *>(handle);
    if (!entry_in(sp, e)) {
        return nullptr;
    }
    const std::uint32_t bits = ld(&e->key_bits);
    const std::uint8_t *key = ld(&e->key);
    // An entry that the search no longer finds was marked before it was unlinked: looked at
    // again after the search, its mark shows whether a delete took it out meanwhile.
    const std::uint32_t magic = acq(&e->magic);
    if ((magic != kEntryMagic && magic != kEntryGone) || ld(&e->root) != root || ld(&e->handle) != e ||
        key == nullptr || bits > RT_MAX_KEY_BITS || !sp.holds_bytes(key, (bits + 7) / 8) ||
        (magic == kEntryMagic && rt_search(root, key, bits) != e && acq(&e->magic) != kEntryGone)) {
        return nullptr;
    }
    return rt_preorder_key_successor(root, key, bits);
}

namespace {

rt_node_t *successor_in(const rt_root_t *root, const void *key, uint32_t bits) {
    if (root == nullptr || key == nullptr || bits > RT_MAX_KEY_BITS) {
        return nullptr;
    }
    const Order &o = order();
    const Words k = load(key, bits);
    const int want = depth_of(bits);
    const Span sp = span_of(root);
    // The items after the key on its path, shallowest first: the answer is the first entry of the
    // deepest, or, when a writer took all that follows there out meanwhile, of the next one up.
    Item after[kLevels + 1];
    int count = 0;
    const rt_inode *n = acq(&root->top);
    for (int above = -1; n != nullptr && node_ok(sp, n, above);
         above = n->depth, n = child_of(n, group(k, above))) {
        const int d = n->depth;
        // Where the key parts from n's prefix, or is itself a prefix of it, n's whole subtree
        // lies on one side of the key: after it when the key is shorter or has a 0 there.
        const std::uint32_t mine = static_cast<std::uint32_t>(kStride * d);
        const std::uint32_t limit = mine < bits ? mine : bits;
        const std::uint32_t same = agree(n, k, limit);
        if (same < limit || d > want) {
            if (same == limit || !key_bit(k, same)) {
                after[count++] = {n, first_after(n, -1)};
            }
            break;
        }
        const unsigned g = group(k, d);
        const int i = first_after(n, d == want ? o.of_pos[position(k, bits)] : o.of_child[g]);
        if (i >= 0) {
            after[count++] = {n, i};
        }
        if (d == want || !has_child(n, g)) {
            break;
        }
    }
    while (count > 0) {
        --count;
        if (rt_node_t *e = first_entry(sp, after[count].n, after[count].i); e != nullptr) {
            return e;
        }
    }
    return nullptr;
}

}  // namespace

rt_node_t *rt_parent_node(const rt_node_t *node) {
    if (node == nullptr) {
        return nullptr;
    }
    // The entry's root and key are read from shared memory: they must lie in the entry's window.
    const Span sp = span_of(node);
    const rt_root_t *root = ld(&node->root);
    const std::uint32_t bits = ld(&node->key_bits);
    const std::uint8_t *key = ld(&node->key);
    if (!sp.holds(root, sizeof(rt_root_t)) || bits == 0 || bits > RT_MAX_KEY_BITS || key == nullptr ||
        !sp.holds_bytes(key, (bits + 7) / 8)) {
        return nullptr;
    }
    // Only a shorter entry: a caller that climbs from parent to parent ends, whatever a damaged
    // entry says its length is.
    rt_node_t *up = lookup_in(root, load(key, bits - 1), bits - 1);
    return up != nullptr && ld(&up->key_bits) < bits ? up : nullptr;
}

void rt_clear(rt_root_t *root) {
    if (!root_ok(root)) {
        return;
    }
    // A damaged tree is still emptied as far as its walk can go (not with damaged settings: they
    // name the blocks a dead writer held).
    const Span sp = span_of(root);
    if (!writer_root_ok(root, sp)) {
        return;
    }
    if (!begin_op(root, sp, kOpClear)) {
        set_pending(root, kFresh, nullptr);
        set_pending(root, kUnlinked, nullptr);
        st(&root->op, kOpClear);
    }
    drop_accel(root, sp);
    root->accel_tried = 0;
    rt_inode *top = root->top;
    set_pending(root, kUnlinked, top);
    publish(&root->top, static_cast<rt_inode *>(nullptr));
    destroy_detached(root, sp, top);
    root->entries = 0;
    root->inodes = 0;
    if (root->aux != nullptr) {
        root->aux->node_bytes = 0;
    }
    end_op(root);
}

int rt_window_holds(const void *p, size_t bytes) {
    return (reinterpret_cast<std::uintptr_t>(p) & 7) == 0 && plat::detail::in_a_window(p, bytes) ? 1 : 0;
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

struct Counts {
    std::uint64_t entries = 0;
    std::uint64_t inodes = 0;
    std::uint64_t bytes = 0;
    std::uint64_t budget = 0;
};

std::string check_node(const rt_root_t *root, const Span &sp, const rt_inode *n, int above, const Words &lead,
                       Counts *c) {
    if (c->budget-- == 0) {
        return "more nodes than a tree of its counters has";
    }
    if (const char *why = node_fault(sp, n, above, lead); why != nullptr) {
        return why;
    }
    const int d = n->depth;
    const Words prefix = stored_prefix(n);
    ++c->inodes;
    c->bytes += n->bytes;
    for (unsigned w = 0; w < 2; ++w) {
        for (std::uint64_t b = n->in[w]; b != 0; b &= b - 1) {
            const unsigned pos = 64 * w + static_cast<unsigned>(__builtin_ctzll(b));
            const rt_node_t *e = ents(n)[pos_index(n, pos)];
            if (!entry_fits(sp, e, d, pos, prefix)) {
                return "entry key or length differs from its place";
            }
            if (e->magic != kEntryMagic || e->root != root || e->handle != e) {
                return "entry links";
            }
            ++c->entries;
        }
    }
    for (std::uint64_t b = n->ext; b != 0; b &= b - 1) {
        const unsigned g = static_cast<unsigned>(__builtin_ctzll(b));
        const rt_inode *ch = kids(n)[child_index(n, g)];
        if (ch == nullptr && is_direct(n)) {
            continue;
        }
        if (ch == nullptr) {
            return "missing child";
        }
        std::string why = check_node(root, sp, ch, d, with_group(prefix, d, g), c);
        if (!why.empty()) {
            return why;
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
    Counts c;
    c.budget = walk_budget(root);
    const Span sp = span_of(root);
    if (root->top != nullptr) {
        std::string why = check_node(root, sp, root->top, -1, Words{}, &c);
        if (!why.empty()) {
            return why;
        }
    }
    if (root->aux != nullptr && !sp.holds(root->aux, sizeof(rt_aux_t))) {
        return "settings address";
    }
    if (c.entries != root->entries || c.inodes != root->inodes ||
        (root->aux != nullptr && c.bytes != root->aux->node_bytes)) {
        return "counters";
    }
    // The lookup table names, for every slot, its node and the longest short entry.
    const Table a = table_of(sp, root->accel);
    if (root->accel != 0 && !a) {
        return "lookup table size or address";
    }
    if (a) {
        for (std::size_t s = 0; s < (std::size_t{1} << a.bits); ++s) {
            const rt_inode *n = nullptr;
            const rt_node_t *e = nullptr;
            if (!slot_from_tree(root, sp, a.bits, s, &n, &e)) {
                return "tree";
            }
            const std::uint64_t v = a.slot[s];
            if (decode<const rt_inode>(a, static_cast<std::uint32_t>(v)) != n) {
                return "lookup table slot " + std::to_string(s) + ": node";
            }
            if (decode<const rt_node_t>(a, static_cast<std::uint32_t>(v >> 32)) != e) {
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
    if (how == RtDamage::kCrossedBranch) {
        // The top node's last child link names its first child's subtree instead.
        rt_inode *top = root->top;
        if (top == nullptr) {
            return false;
        }
        const int slots = pc(top->ext);
        rt_inode **first = nullptr;
        rt_inode **last = nullptr;
        for (int i = 0; i < slots; ++i) {
            if (kids(top)[i] != nullptr) {
                first = first != nullptr ? first : &kids(top)[i];
                last = &kids(top)[i];
            }
        }
        if (first == last) {
            return false;
        }
        publish(last, *first);
        if (interrupted) {
            root->op = kOpDelete;
        }
        return true;
    }
    rt_inode *path[kLevels];
    int n = 0;
    for (rt_inode *r = root->top; r != nullptr && n < kLevels;) {
        path[n++] = r;
        rt_inode *next = nullptr;
        for (int i = 0; i < pc(r->ext) && next == nullptr; ++i) {
            next = kids(r)[i];
        }
        r = next;
    }
    if (n < 2) {
        return false;
    }
    rt_inode *deep = path[n - 2];  // has a child
    rt_inode **link = kids(deep);
    while (*link != path[n - 1]) {
        ++link;
    }
    switch (how) {
        case RtDamage::kChildToTop:
            publish(link, path[0]);
            break;
        case RtDamage::kChildToSelf:
            publish(link, deep);
            break;
        case RtDamage::kCrossedBranch:
            break;
        case RtDamage::kParentCycle: {
            // Derived data only (there are no parent links): an entry's back-links, which a
            // repair rewrites from the forward links.
            rt_inode *e = path[n - 1];
            if (n_entries(e) == 0) {
                return false;
            }
            st(&ents(e)[0]->magic, std::uint32_t{0});
            break;
        }
    }
    if (interrupted) {
        root->op = kOpDelete;
    }
    return true;
}

}  // namespace plat::testing
