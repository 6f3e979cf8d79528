// The Patricia trie: the default gtrie implementation, kept whole in the shared-memory window of
// its protocol so that the FIB manager builds it and every process walks the same nodes.
//
// Structure. The tree itself is the platform radix tree (rt_*): a path-compressed multibit trie
// (6 key bits per level) over bit-string keys whose entry nodes we allocate and whose nodes it
// allocates through our per-protocol allocator (and frees through the background free, as
// lock-free readers may still read a node it replaced). Each caller leaf has a 48-byte header in
// front of it (key length, up to 24 key bytes, `tl_ptr`); each leaf in the tree has one 64-byte
// entry node (the radix library's 24 bytes, a key pointer, the leaf header, a copy of the key). A
// lookup reads of it only the leaf header pointer. The radix library's nodes (multiples of 16
// bytes) come from pools of their own, apart from the entry nodes and leaves, so that the nodes a
// lookup walks lie close together.
//
// Invariants.
//  - A leaf is in the tree exactly when its `tl_ptr` names its node; insert links node and leaf
//    both ways before publishing, remove clears `tl_ptr` under the locks once the radix library
//    has taken the node out. A delete the library refuses changes nothing: the node stays linked
//    and is never freed while the tree may still reach it.
//  - A node keeps its leaf link after it leaves the tree, until the background free takes it:
//    a lock-free reader that found the node while it was in the tree (a lookup that took it as
//    the longest match, a walk that took it as the next key) answers its leaf, which covered
//    the key at that moment, and a walk goes on from its key. A reader never takes a node for
//    "no route" or "end": clearing the link would turn a removal nearby into a miss of a route
//    in place. The links are written with release stores and read with acquire loads, as
//    lock-free readers follow them while a writer changes them.
//  - Nothing is freed at once: nodes, internal nodes, leaves and roots go to the FIB manager's
//    background free, so a reader that found a node may still read it.
//  - Writers take the packet lock, then the global window lock (none for a lock-free trie);
//    readers take only the global window lock, or nothing for a lock-free trie.
//  - Small blocks come from at most 16 fixed-size pools per protocol, created on first need.
//    A pool is found by name in every process, so its name says what it holds (radix nodes or
//    other blocks, protocol and block size) and never a number local to the process that
//    created it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "db_common.h"
#include "diag/report.h"
#include "fib_client.h"
#include "fib_debug.h"
#include "fib_gtrie.h"
#include "db/fib_gtrie_internal.h"
#include "fib_shm.h"
#include "plat/pagebay.h"
#include "plat/radix.h"
#include "plat/strsafe.h"
#include "plat/zerk.h"

FIB_DEFINE_PATH_COPY();

namespace {

constexpr uint32_t kHeaderBytes = 48;
constexpr uint32_t kKeyBytes = 24;
constexpr uint32_t kNodeBytes = 64;
constexpr uint32_t kRadixBlockBytes = 32;  // the smallest radix node
constexpr uint32_t kPoolMaxBlock = 128;
constexpr uint32_t kPoolsPerProtocol = 16;
constexpr uint32_t kProtocols = 3;
constexpr uint32_t kComponentId = 2333;

// Gtrie id -> protocol index of the root's window, the pools and the free functions.
constexpr uint8_t kIdProtocol[FIB_GTRIE_IDS] = {0, 1, 2, 1, 1, 0, 1, 0, 1, 0, 1, 2, 0, 1, 0, 0};

struct Node {
    rt_node_t rt;  // 0..23 the library's; 24 key pointer (-> key); 32 leaf header
    uint8_t key[kKeyBytes];
};
static_assert(sizeof(Node) == kNodeBytes);
static_assert(offsetof(Node, rt) + offsetof(rt_node_t, key) == 24);
static_assert(offsetof(Node, rt) + offsetof(rt_node_t, info) == 32);
static_assert(offsetof(Node, key) == 40);

struct LeafHeader {
    uint64_t unused;
    Node *tl_ptr;  // the node holding the leaf; null while out of the tree
    uint16_t key_bits;
    uint8_t pad18[2];
    uint8_t key[kKeyBytes];
    uint8_t pad44[4];
};
static_assert(sizeof(LeafHeader) == kHeaderBytes);
static_assert(offsetof(LeafHeader, tl_ptr) == 8);
static_assert(offsetof(LeafHeader, key_bits) == 16);
static_assert(offsetof(LeafHeader, key) == 20);

}  // namespace

struct fib_gtrie_root_st {
    rt_aux_t aux;
    rt_root_t radix;
    uint32_t max_key_bits;
    uint32_t protocol;
    uint32_t lock_free;
    uint32_t pad180;
};
static_assert(sizeof(fib_gtrie_root_st) == 184);
static_assert(offsetof(fib_gtrie_root_st, radix) == 112);
static_assert(offsetof(fib_gtrie_root_st, max_key_bits) == 168);
static_assert(offsetof(fib_gtrie_root_st, protocol) == 172);
static_assert(offsetof(fib_gtrie_root_st, lock_free) == 176);

const uint32_t gtrie_leaf_size = kHeaderBytes;
uint32_t winidtouse[3];
uint32_t fib_hemlo_proto[4] = {12, 19, 13, 0};

namespace {

// ---- Allocation ----

struct Pool {
    pagebay_pool_t handle;
    uint32_t window;
    uint32_t block_size;
    bool radix;  // radix nodes only
};

std::mutex g_pool_mu;  // the pool table only grows; creation is serialised
Pool g_pools[kProtocols][kPoolsPerProtocol];
uint32_t g_pool_count[kProtocols];

void *zeroed(void *block, size_t size) {
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

void *big_alloc(size_t size, uint32_t p) { return zeroed(pagebay_malloc(winidtouse[p], size), size); }

void *pool_alloc(const Pool &pool) {
    void *block = nullptr;
    if (const uint32_t rc = pagebay_pool_malloc(pool.window, pool.handle, &block, 0); rc != 0) {
        errno = static_cast<int>(rc);
        return nullptr;
    }
    return zeroed(block, pool.block_size);
}


void *chunk_alloc(size_t size, uint32_t p, bool radix = false) {
    if (size > kPoolMaxBlock) {
        return big_alloc(size, p);
    }
    const uint32_t window = winidtouse[p];
    std::unique_lock lock(g_pool_mu);
    for (uint32_t i = 0; i < g_pool_count[p]; ++i) {
        if (g_pools[p][i].block_size == size && g_pools[p][i].window == window &&
            g_pools[p][i].radix == radix) {
            const Pool pool = g_pools[p][i];
            lock.unlock();
            return pool_alloc(pool);
        }
    }
    if (g_pool_count[p] == kPoolsPerProtocol) {
        lock.unlock();
        return big_alloc(size, p);
    }
    const uint32_t n = g_pool_count[p];
    // Another process (a restarted manager) finds the pool by this name, and the platform does
    // not tell the block size of a pool found by name: the name carries it.
    char name[32];
    std::snprintf(name, sizeof name, "patricia_%s_chunk-%u-%u", radix ? "radix" : "auto", p,
                  static_cast<uint32_t>(size));
    uint32_t entries = 0;
    if (const zerkno rc = fib_shm_get_pool_entries_per_block(fib::db::protocol_of_pkt_proto(fib_hemlo_proto[p]), size, &entries);
        rc != 0) {
        errno = static_cast<int>(rc);
        return nullptr;
    }
    Pool pool{0, window, static_cast<uint32_t>(size), radix};
    const uint32_t rc = pagebay_pool_create_v2(pool.window, name, pool.block_size, entries, &pool.handle);
    if (rc != 0 && rc != PAGEBAY_E_POOL_EXISTS) {
        errno = static_cast<int>(rc);
        return nullptr;
    }
    g_pools[p][n] = pool;
    g_pool_count[p] = n + 1;
    lock.unlock();
    return pool_alloc(pool);
}

template <uint32_t P>
void *radix_alloc(size_t size) {
    return chunk_alloc(size != 0 ? size : kRadixBlockBytes, P, /*radix=*/true);
}

template <uint32_t P>
void radix_free(void *block) {
    fib_gtrie_background_free(fib_hemlo_proto[P], block);
}

constexpr rt_alloc_fn kRadixAlloc[kProtocols] = {radix_alloc<0>, radix_alloc<1>, radix_alloc<2>};
constexpr rt_free_fn kRadixFree[kProtocols] = {radix_free<0>, radix_free<1>, radix_free<2>};

// ---- Leaves and nodes ----

LeafHeader *header_of(fib_gtrie_leaf_st *leaf) {
    return reinterpret_cast<LeafHeader *>(reinterpret_cast<uint8_t *>(leaf) - kHeaderBytes);
}

// The links between a node and its leaf header. Lock-free readers follow them while a writer
// changes them: acquire loads, release stores.
LeafHeader *info_of(const rt_node_t *node) {
    return static_cast<LeafHeader *>(__atomic_load_n(&node->info, __ATOMIC_ACQUIRE));
}
void set_info(rt_node_t *node, LeafHeader *hdr) { __atomic_store_n(&node->info, hdr, __ATOMIC_RELEASE); }
Node *node_of(const LeafHeader *hdr) { return __atomic_load_n(&hdr->tl_ptr, __ATOMIC_ACQUIRE); }
void set_node(LeafHeader *hdr, Node *node) { __atomic_store_n(&hdr->tl_ptr, node, __ATOMIC_RELEASE); }

fib_gtrie_leaf_st *leaf_of(const rt_node_t *node) {
    LeafHeader *hdr = node != nullptr ? info_of(node) : nullptr;
    if (hdr == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<fib_gtrie_leaf_st *>(reinterpret_cast<uint8_t *>(hdr) + kHeaderBytes);
}

// The root is read from a handle in shared memory, which another process writes: it is followed
// only when it lies whole and aligned in a window this process maps (the radix tree's own link
// check), names one of the protocols (the index of the pools and free functions) and its radix
// root names its settings, as root creation links them. Anything else (a wild, misaligned,
// foreign or self-referencing address) is refused as a missing root is (22).
bool root_ok(const fib_gtrie_root_st *root) {
    return rt_window_holds(root, sizeof *root) != 0 &&
           __atomic_load_n(&root->protocol, __ATOMIC_RELAXED) < kProtocols &&
           __atomic_load_n(&root->radix.aux, __ATOMIC_RELAXED) == &root->aux;
}

void set_err(zerkno *err, zerkno value) {
    if (err != nullptr) {
        *err = value;
    }
}

// ---- Locks ----

// The global window lock of a reader, skipped for a lock-free trie.
class ReadLock {
public:
    explicit ReadLock(const fib_gtrie_root_st *root)
        : take_(root->lock_free == 0), rc_(take_ ? fib_shm_lock_internal() : 0) {}
    ~ReadLock() {
        if (take_ && rc_ == 0) {
            fib_shm_unlock_internal();
        }
    }
    ReadLock(const ReadLock &) = delete;
    ReadLock &operator=(const ReadLock &) = delete;
    zerkno status() const { return rc_; }

private:
    bool take_;
    zerkno rc_;
};

// A writer's locks: the packet lock, then the global window lock unless lock-free.
class WriteLock {
public:
    explicit WriteLock(const fib_gtrie_root_st *root) {
        rc_ = fib_pak_lock();
        if (rc_ != 0) {
            return;
        }
        pak_ = true;
        if (root->lock_free == 0) {
            rc_ = fib_shm_lock_internal();
            global_ = rc_ == 0;
        }
    }
    ~WriteLock() {
        if (global_) {
            fib_shm_unlock_internal();
        }
        if (pak_) {
            fib_pak_unlock();
        }
    }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
    zerkno status() const { return rc_; }

private:
    zerkno rc_ = 0;
    bool pak_ = false;
    bool global_ = false;
};

// ---- Operations ----

void leaf_destructor(void *item, void *ctx) {
    auto *root = static_cast<fib_gtrie_root_st *>(ctx);
    if (root == nullptr) {
        FIB_FATAL("tr");
    }
    auto *node = static_cast<Node *>(item);
    // The leaf stays the caller's: it leaves the tree with its node, so it can be freed.
    if (LeafHeader *hdr = info_of(&node->rt); hdr != nullptr && node_of(hdr) == node) {
        set_node(hdr, nullptr);
    }
    fib_gtrie_background_free(fib_hemlo_proto[root->protocol], item);
}

void attach_functions(fib_gtrie_root_st *root) {
    rt_aux_init(&root->aux, leaf_destructor, root);
    rt_mem_allocation_ext(&root->aux, kRadixAlloc[root->protocol], kRadixFree[root->protocol]);
}

zerkno patricia_insert(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf) {
    if (!root_ok(root) || leaf == nullptr) {
        return EINVAL;
    }
    LeafHeader *hdr = header_of(leaf);
    if (Node *noted = node_of(hdr); noted != nullptr) {
        // A node the radix tree never took (its writer died before the insert, or in it before
        // the one store that links the entry, which may already be marked as the tree's) is
        // forgotten, and the insert goes on; a node in the tree is refused: a second node would
        // leave the first one dangling. Exact search agrees with the tree's links at every point
        // a writer can die.
        const WriteLock lock(root);
        if (lock.status() != 0) {
            return lock.status();
        }
        if (rt_search(&root->radix, hdr->key, hdr->key_bits) == &noted->rt) {
            return EINVAL;
        }
        set_node(hdr, nullptr);
        fib_gtrie_background_free(fib_hemlo_proto[root->protocol], noted);
    }
    auto *node = static_cast<Node *>(chunk_alloc(kNodeBytes, root->protocol));
    if (node == nullptr) {
        return ENOMEM;
    }
    std::memcpy(node->key, hdr->key, kKeyBytes);
    node->rt.key = node->key;
    set_info(&node->rt, hdr);  // the radix library publishes the node with a release store
    set_node(hdr, node);
    zerkno rc = 0;
    {
        const WriteLock lock(root);
        rc = lock.status();
        if (rc == 0) {
            rc = rt_insert(&root->radix, &node->rt, hdr->key_bits) == 0 ? 0 : EINVAL;
        }
    }
    if (rc != 0) {
        set_node(hdr, nullptr);  // the leaf stays out of the tree and can be freed or retried
        fib_gtrie_background_free(fib_hemlo_proto[root->protocol], node);
    }
    return rc;
}

zerkno patricia_remove(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf) {
    if (!root_ok(root) || leaf == nullptr || node_of(header_of(leaf)) == nullptr) {
        return EINVAL;
    }
    LeafHeader *hdr = header_of(leaf);
    const WriteLock lock(root);
    if (lock.status() != 0) {
        return lock.status();
    }
    Node *node = node_of(hdr);
    if (node == nullptr) {
        return EINVAL;  // removed by another writer while this one waited for the locks
    }
    // The node leaves the tree first: a refusal (a node the library does not find linked) then
    // changes nothing, and the node, which the tree may still reach, is not freed. A writer
    // killed between the tree change and the links (here, or in an insert before the node was
    // published) leaves a leaf that names a node out of the tree: the delete is refused, the
    // tree does not reach the node, and this remove finishes the unlink.
    if (const int rc = rt_delete(&node->rt);
        rc != 0 && rt_search(&root->radix, hdr->key, hdr->key_bits) == &node->rt) {
        return static_cast<zerkno>(rc);
    }
    // The node's leaf link stays: a reader still on the node answers the leaf it found.
    set_node(hdr, nullptr);
    fib_gtrie_background_free(fib_hemlo_proto[root->protocol], node);
    return 0;
}

// The readers share one shape: arguments checked, the read lock, one radix call. Searches
// report "not found" as ENOENT, walks (`walk`) as 0 with no leaf.
template <class Find>
fib_gtrie_leaf_st *read_op(const fib_gtrie_root_st *root, bool args_ok, zerkno *err, Find find,
                           bool walk = false) {
    if (!root_ok(root) || !args_ok || err == nullptr) {
        set_err(err, EINVAL);
        return nullptr;
    }
    const ReadLock lock(root);
    if (lock.status() != 0) {
        *err = lock.status();
        return nullptr;
    }
    fib_gtrie_leaf_st *leaf = leaf_of(find());
    *err = leaf != nullptr || walk ? 0 : ENOENT;
    return leaf;
}

fib_gtrie_leaf_st *patricia_exact_match(fib_gtrie_root_st *root, const uint8_t *key, uint32_t len,
                                        zerkno *err) {
    return read_op(root, key != nullptr, err, [&] { return rt_search(&root->radix, key, len); });
}

fib_gtrie_leaf_st *patricia_first_leaf(fib_gtrie_root_st *root, const uint8_t *key, uint32_t len, void *,
                                       zerkno *err) {
    static const uint8_t kZero[kKeyBytes] = {};
    const uint8_t *k = key != nullptr ? key : kZero;
    return read_op(
        root, key != nullptr || len == 0, err,
        [&] {
            rt_node_t *n = rt_search(&root->radix, k, len);
            return leaf_of(n) != nullptr ? n : rt_preorder_key_successor(&root->radix, k, len);
        },
        true);
}

fib_gtrie_leaf_st *patricia_next_leaf(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf, void *, zerkno *err) {
    return read_op(
        root, leaf != nullptr, err,
        [&] {
            const LeafHeader *hdr = header_of(leaf);
            return rt_preorder_key_successor(&root->radix, hdr->key, hdr->key_bits);
        },
        true);
}

fib_gtrie_leaf_st *patricia_less_specific(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf) {
    if (!root_ok(root) || leaf == nullptr || node_of(header_of(leaf)) == nullptr) {
        return nullptr;
    }
    const ReadLock lock(root);
    if (lock.status() != 0) {
        return nullptr;
    }
    const LeafHeader *hdr = header_of(leaf);
    const Node *node = node_of(hdr);
    if (node == nullptr) {
        return nullptr;
    }
    const rt_node_t *found = info_of(&node->rt) == hdr ? rt_parent_node(&node->rt)
                                                       : rt_lookup(&root->radix, hdr->key, hdr->key_bits);
    return leaf_of(found);
}

fib_gtrie_leaf_st *patricia_alloc_leaf(fib_gtrie_root_st *root, uint32_t size, zerkno *err) {
    if (!root_ok(root) || err == nullptr) {
        set_err(err, EINVAL);
        return nullptr;
    }
    auto *block = static_cast<uint8_t *>(chunk_alloc(size_t{size} + kHeaderBytes, root->protocol));
    if (block == nullptr) {
        *err = ENOMEM;
        return nullptr;
    }
    *err = 0;
    return reinterpret_cast<fib_gtrie_leaf_st *>(block + kHeaderBytes);
}

zerkno patricia_init_leaf(fib_gtrie_root_st *, fib_gtrie_leaf_st *leaf, const uint8_t *key, uint32_t len) {
    const uint32_t bytes = (len + 7) / 8;
    if (leaf == nullptr || key == nullptr || len > kKeyBytes * 8) {
        return EINVAL;
    }
    LeafHeader *hdr = header_of(leaf);
    std::memset(hdr->key, 0, kKeyBytes);
    std::memcpy(hdr->key, key, bytes);
    hdr->key_bits = static_cast<uint16_t>(len);
    return 0;
}

zerkno patricia_free_leaf(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf) {
    if (root == nullptr || leaf == nullptr) {
        return 0;
    }
    if (!root_ok(root)) {
        return EINVAL;
    }
    if (node_of(header_of(leaf)) != nullptr) {
        FIB_FATAL("!ftl->tl_ptr");
    }
    fib_gtrie_background_free(fib_hemlo_proto[root->protocol], header_of(leaf));
    return 0;
}

zerkno patricia_get_key(fib_gtrie_root_st *root, fib_gtrie_leaf_st *leaf, const uint8_t **key,
                        uint32_t *len) {
    if (root == nullptr || leaf == nullptr || key == nullptr || len == nullptr) {
        return EINVAL;
    }
    *key = header_of(leaf)->key;
    *len = header_of(leaf)->key_bits;
    return 0;
}

zerkno patricia_get_leaf_prefix(fib_gtrie_root_st *, fib_gtrie_leaf_st *leaf, fib_gtrie_leaf_key_st *rec) {
    if (leaf == nullptr || rec == nullptr) {
        return EINVAL;
    }
    rec->key = header_of(leaf)->key;
    rec->key_len = header_of(leaf)->key_bits;
    return 0;
}

uint32_t patricia_get_leaf_size(fib_gtrie_root_st *) { return kHeaderBytes; }

void patricia_set_leaf_size(fib_gtrie_root_st *) {}

fib_gtrie_root_st *patricia_root_init(const fib_gtrie_init_params_st *params, zerkno *err) {
    if (params == nullptr) {
        set_err(err, EINVAL);
        return nullptr;
    }
    if (params->gtrie_id >= FIB_GTRIE_IDS) {
        set_err(err, ENODEV);
        return nullptr;
    }
    const uint32_t p = kIdProtocol[params->gtrie_id];
    winidtouse[p] = params->window_id;
    auto *root = static_cast<fib_gtrie_root_st *>(
        zeroed(pagebay_malloc(winidtouse[p], sizeof(fib_gtrie_root_st)), sizeof(fib_gtrie_root_st)));
    if (root == nullptr) {
        set_err(err, ENOMEM);
        return nullptr;
    }
    root->max_key_bits = params->max_key_bits;
    root->lock_free = params->lock_free;
    root->protocol = p;
    attach_functions(root);
    rt_root_init(&root->radix, &root->aux);
    set_err(err, 0);
    return root;
}

zerkno patricia_root_reinit(const fib_gtrie_init_params_st *params, fib_gtrie_root_st *root) {
    if (root == nullptr || params == nullptr) {
        return EINVAL;
    }
    if (params->gtrie_id >= FIB_GTRIE_IDS) {
        return ENODEV;
    }
    if (!root_ok(root)) {
        return EINVAL;
    }
    winidtouse[kIdProtocol[params->gtrie_id]] = params->window_id;
    const bool take = root->lock_free == 0;
    if (take) {
        if (const zerkno rc = fib_shm_lock_internal(); rc != 0) {
            return rc;
        }
    }
    attach_functions(root);
    if (take) {
        fib_shm_unlock_internal();
    }
    return 0;
}

void patricia_root_cleanup(fib_gtrie_root_st *root) {
    if (!root_ok(root)) {
        return;
    }
    {
        const WriteLock lock(root);
        if (lock.status() != 0) {
            FIB_FATAL("0");
        }
        rt_clear(&root->radix);
    }
    fib_gtrie_background_free(fib_hemlo_proto[root->protocol], root);
}

void copy_name(char (&dst)[64], const char *src) {
    if (const int e = strncpy_s(dst, sizeof dst, src, sizeof dst - 1); e != 0) {
        FIB_REPORT("dst=%p dst_size=%zu src=%p errno %s(%#x)", static_cast<void *>(dst), sizeof dst,
                   static_cast<const void *>(src), zerk_strerror(static_cast<zerkno>(e)), e);
    }
}

void fill_factory(fib_gtrie_factory_st *f, uint32_t id, uint32_t component_id) {
    *f = fib_gtrie_factory_st{};
    f->gtrie_id = id;
    f->insert = patricia_insert;
    f->remove = patricia_remove;
    f->lookup = fib::db::patricia_lookup;
    f->exact_match = patricia_exact_match;
    f->alloc_leaf = patricia_alloc_leaf;
    f->init_leaf = patricia_init_leaf;
    f->leaf_free = patricia_free_leaf;
    f->get_key = patricia_get_key;
    f->get_leaf_prefix = patricia_get_leaf_prefix;
    f->set_leaf_size = patricia_set_leaf_size;
    f->get_leaf_size = patricia_get_leaf_size;
    f->first_leaf = patricia_first_leaf;
    f->next_leaf = patricia_next_leaf;
    f->less_specific = patricia_less_specific;
    f->init = patricia_root_init;
    f->re_init = patricia_root_reinit;
    f->cleanup = patricia_root_cleanup;
    copy_name(f->component_name, "fwd-core");
    copy_name(f->library_name, "libfwdcore.dll");
    f->valid = 1;
    f->component_id = component_id;
}

}  // namespace

void fib::db::patricia_window_closed(uint32_t window_id) {
    const std::lock_guard lock(g_pool_mu);
    for (uint32_t p = 0; p < kProtocols; ++p) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < g_pool_count[p]; ++i) {
            if (g_pools[p][i].window != window_id) {
                g_pools[p][kept++] = g_pools[p][i];
            }
        }
        g_pool_count[p] = kept;
    }
}

fib_gtrie_leaf_st *fib::db::patricia_lookup(fib_gtrie_root_st *root, const uint8_t *key, zerkno *err) {
    return read_op(root, key != nullptr, err,
                   [&] { return rt_lookup(&root->radix, key, root->max_key_bits); });
}

extern "C" {

void fib_gtrie_rtree_init_factory(fib_gtrie_factory_st *f, uint32_t id) {
    if (f != nullptr) {
        fill_factory(f, id, kComponentId);
    }
}

zerkno fib_gtrie_rtree_register(uint32_t id) {
    fib_gtrie_factory_st f;
    fill_factory(&f, id, 0);
    return fib_gtrie_reg_impl_internal(&f);
}

}  // extern "C"
